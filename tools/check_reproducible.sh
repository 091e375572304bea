#!/usr/bin/env bash
# Builds the source tree twice, from copies in two different directories, and checks that both
# builds make byte-identical binaries and, for the release preset, byte-identical Debian packages
# and RPMs (where rpmbuild is installed).
#   check_reproducible.sh [PRESET]
#   check_reproducible.sh release-artifacts
# The second form makes the whole release twice (tools/release.sh), from the commit checked out, in
# two different directories, compares every file, and leaves the files it checked in dist/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$preset" = release-artifacts ]; then
  for copy in first "second/is/deeper"; do
    mkdir -p "$work/$copy/tmp"
    TMPDIR=$work/$copy/tmp "$root/tools/release.sh" "$work/$copy/dist" >"$work/release.log" 2>&1 ||
      { cat "$work/release.log" >&2; exit 1; }
  done
  a=$work/first/dist b=$work/second/is/deeper/dist
  diff <(cd "$a" && ls) <(cd "$b" && ls) || { echo "the two releases hold different files" >&2; exit 1; }
  for file in $(cd "$a" && ls); do
    cmp "$a/$file" "$b/$file" || { echo "not reproducible: the two builds' $file differ" >&2; exit 1; }
  done
  rm -rf "$root/dist" && mv "$a" "$root/dist"
  echo "reproducible release: all $(ls "$root/dist" | wc -l) files the same from both directories, in dist/"
  exit 0
fi
generators=DEB
! command -v rpmbuild >/dev/null || generators="DEB;RPM"
for copy in first "second/is/deeper"; do
  mkdir -p "$work/$copy"
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 cp --parents -t "$work/$copy")
  (cd "$work/$copy" && cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build --preset "$preset" >/dev/null)
  if [ "$preset" = release ]; then
    (cd "$work/$copy/build/$preset" && cpack -G "$generators" -B "$work/$copy/package" >"$work/cpack.log" 2>&1) ||
      { cat "$work/cpack.log" >&2; exit 1; }
  fi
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
if [ "$preset" = release ]; then
  same package "package/$(cd "$work/first/package" && ls psidmv_*.deb)"
  [ "$generators" = DEB ] || same RPM "package/$(cd "$work/first/package" && ls psidmv-*.rpm)"
fi
