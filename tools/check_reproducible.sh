#!/usr/bin/env bash
# Builds the source tree twice, from copies in two different directories, and checks that both
# builds make byte-identical binaries and, for the release preset, byte-identical Debian packages
# and RPMs (where rpmbuild is installed).
#   check_reproducible.sh [PRESET]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
