#!/usr/bin/env bash
# Checks that each BINARY names NEWS's newest version to every command that reads one out
# of a binary, as a user runs it: SCCS's `what` (`sccs what`, Debian's cssc), RCS's `ident` (rcs)
# and `strings` for AmigaOS's $VER: tag (version.revision and the release's dd.mm.yy); and that
# the man page names it too.
#   check_version.sh BINARY...
# With OBJCOPY set (a binutils objcopy for the binaries' format), each is read as it ships, without
# its debugging information, which holds each tag once more.
# Exit 77: one of these commands is not installed, so nothing was checked.
set -u
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
read -r version day _ < <("$root/tools/version.sh") || exit 1
short=$(date -u -d "$day" +%d.%m.%y)
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
for tool in sccs ident strings; do
  command -v $tool >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
grep -qx "\.Os psidmv $version" "$root/src/psidmv.1" || fail "the man page's .Os names no $version"
shipped=$(mktemp) || exit 1
trap 'rm -f "$shipped"' EXIT
for binary in "$@"; do
  file=$binary
  if [ -n "${OBJCOPY-}" ]; then
    "$OBJCOPY" --strip-debug "$binary" "$shipped" || { fail "$binary: $OBJCOPY failed"; continue; }
    file=$shipped
  fi
  # Each command's whole answer, but for the file name it begins with.
  what=$(sccs what "$file" 2>&1 | tail -n +2)
  [ "$what" = "$(printf '\tpsidmv %s' "$version")" ] || fail "$binary: what says '$what'"
  id=$(ident "$file" 2>&1 | tail -n +2)
  [ "$id" = "     \$Id: psidmv $version $day \$" ] || fail "$binary: ident says '$id'"
  ver=$(strings -a "$file" | grep -F '$VER: ')
  [ "$ver" = "\$VER: psidmv ${version%.*} ($short)" ] || fail "$binary: strings shows '$ver'"
  ((status)) || echo "$binary: psidmv $version to what, ident and strings"
done
exit $status
