#!/usr/bin/env bash
# Installs BUILD_DIR as it ships (stripped, into a scratch prefix) and checks the installed files:
# the README's links resolve among the documents installed beside it; the binary carries no
# debugging sections, no symbols and no compiler identification; a static build needs no
# interpreter and no shared library; a 64-bit ARM binary loads on kernels with 16 KiB pages; and
# the installed binary runs.
#   install_test.sh BUILD_DIR OBJDUMP static|dynamic [LAUNCHER...]
# OBJDUMP is the target's objdump (it reads ELF and PE files alike); LAUNCHER runs the binary.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
build=$(realpath "$1") objdump=$2 linkage=$3
shift 3
launcher=("$@")
scratch work install

cmake --install "$build" --prefix "$work/usr" --strip >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
bin=$work/usr/bin/psidmv
[ -f "$bin.exe" ] && bin=$bin.exe
for f in "$bin" "$work/usr/share/man/man1/psidmv.1" "$work/usr/share/doc/psidmv/README.md" \
  "$work/usr/share/doc/psidmv/LICENSE"; do
  [ -f "$f" ] || fail "not installed: ${f#"$work"/}"
done
echo "installed: $(basename "$bin"), $(stat -c %s "$bin") bytes"
"$source_dir/tools/check_links.sh" "$work/usr/share/doc/psidmv" || status=1

sections=$("$objdump" -h "$bin" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
[ -n "$sections" ] || fail "no sections listed by $objdump"
extra=$(grep -E '^\.(debug_|zdebug_|comment$|symtab$|strtab$|stab)' <<<"$sections" | tr '\n' ' ')
[ -z "$extra" ] || fail "shipped with $extra"

if [ "$(head -c 4 "$bin" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
  headers=$(readelf -W -h -l -d "$bin")
  if [ "$linkage" = static ]; then
    ! grep -q -e 'Requesting program interpreter' -e NEEDED <<<"$headers" ||
      fail "the static build needs an interpreter or a shared library"
  fi
  if grep -q 'Machine: *AArch64' <<<"$headers"; then
    # A segment is mapped in whole pages: its file offset and its address must agree modulo the
    # page size, up to 16 KiB, the largest page the binary is built for.
    while read -r type offset vaddr _ _ _ _ align; do
      [ "$type" = LOAD ] || continue
      ((offset % 16384 == vaddr % 16384 && align >= 16384)) ||
        fail "a segment not aligned for 16 KiB pages: offset $offset, address $vaddr, align $align"
    done < <(readelf -W -l "$bin" | awk '$1 == "LOAD" { print $1, $2, $3, $4, $5, $6, $7, $NF }')
  fi
fi

"${launcher[@]}" "$bin" 2>"$work/usage"
[ $? = 1 ] && grep -q 'Usage: .*psidmv.* psidsong.dat $' "$work/usage" ||
  fail "installed psidmv: $(cat "$work/usage")"
passed_or_failed
