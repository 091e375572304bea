#!/usr/bin/env bash
# Builds the source tree twice, from copies in two different directories, and checks that both
# builds make byte-identical binaries.
#   check_reproducible.sh [PRESET]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for copy in first "second/is/deeper"; do
  mkdir -p "$work/$copy"
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 cp --parents -t "$work/$copy")
  (cd "$work/$copy" && cmake --preset "$preset" -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build --preset "$preset" --target psidmv >/dev/null)
done
a=$work/first/build/$preset/psidmv b=$work/second/is/deeper/build/$preset/psidmv
if cmp "$a" "$b"; then
  echo "reproducible: $(sha256sum <"$a" | cut -c1-16)… from both directories"
else
  echo "not reproducible: the two builds differ" >&2
  exit 1
fi
