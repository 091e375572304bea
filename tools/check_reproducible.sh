#!/usr/bin/env bash
# Builds the source tree twice, from copies in two different directories, and checks that both
# builds make byte-identical binaries.
#   check_reproducible.sh [PRESET]
#   check_reproducible.sh release-artifacts
# The second form makes the whole release twice (tools/release.sh), once from the commit checked
# out and once from the source archive that the first made, unpacked in another directory,
# compares every file, and leaves the files it checked in dist/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$preset" = release-artifacts ]; then
  a=$work/first/dist b=$work/second/is/deeper/dist
  mkdir -p "$work/first/tmp" "$work/second/is/deeper/tmp"
  TMPDIR=$work/first/tmp "$root/tools/release.sh" "$a" >"$work/release.log" 2>&1 ||
    { cat "$work/release.log" >&2; exit 1; }
  read -r version _ < <("$root/tools/version.sh")
  tar -xzf "$a/psidmv-$version.tar.gz" -C "$work/second/is/deeper"
  (cd "$work/second/is/deeper/psidmv-$version" && TMPDIR=$work/second/is/deeper/tmp tools/release.sh "$b") \
    >"$work/release.log" 2>&1 || { cat "$work/release.log" >&2; exit 1; }
  diff <(cd "$a" && ls) <(cd "$b" && ls) || { echo "the two releases hold different files" >&2; exit 1; }
  for file in $(cd "$a" && ls); do
    cmp "$a/$file" "$b/$file" || { echo "not reproducible: the two builds' $file differ" >&2; exit 1; }
  done
  rm -rf "$root/dist" && mv "$a" "$root/dist"
  echo "reproducible release: all $(ls "$root/dist" | wc -l) files the same from the clone and" \
    "from its source archive, in dist/"
  exit 0
fi
for copy in first "second/is/deeper"; do
  mkdir -p "$work/$copy"
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 cp --parents -t "$work/$copy")
  (cd "$work/$copy" && cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build --preset "$preset" >/dev/null)
done
# same WHAT FILE: FILE is the same in both copies.
same() {
  local a=$work/first/$2 b=$work/second/is/deeper/$2
  if cmp "$a" "$b"; then
    echo "reproducible $1: $(sha256sum <"$a" | cut -c1-16)… from both directories"
  else
    echo "not reproducible: the two builds' $1 differ" >&2
    exit 1
  fi
}
same binary "build/$preset/psidmv"
