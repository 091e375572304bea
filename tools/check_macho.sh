#!/usr/bin/env bash
# Checks what can be checked of a macOS build without a Mac:
#   check_macho.sh arm64|x86_64 BINARY
# BINARY is a 64-bit Mach-O position-independent executable for that CPU, that needs no library
# but libSystem, imports Darwin's no-replace rename (renamex_np or renameatx_np), runs on macOS 11
# (its LC_BUILD_VERSION asks for no later one) and names the version (tools/check_version.sh).
# The arm64 one must carry a valid code signature (tools/check_signature.py), as macOS runs no
# unsigned code on Apple silicon; Intel Macs run unsigned code. Needs llvm-objdump and llvm-nm
# (Debian: llvm-14).
set -u
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
arch=$1 bin=$2
objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump) nm=$(command -v llvm-nm-14 || command -v llvm-nm)
[ -n "$objdump" ] && [ -n "$nm" ] || { echo "FAIL: llvm-objdump and llvm-nm are not installed"; exit 1; }
status=0
fail() {
  echo "FAIL: $bin: $*"
  status=1
}
case $arch in
  arm64) cpu=ARM64 ;;
  x86_64) cpu=X86_64 ;;
  *) echo "usage: check_macho.sh arm64|x86_64 BINARY" >&2; exit 2 ;;
esac

# The header: magic, CPU type, subtype, caps, file type, load commands, their size, flags.
header=$("$objdump" --macho --private-header "$bin" | awk '$1 == "MH_MAGIC_64"')
read -r _ cpu_type _ _ file_type _ _ flags <<<"$header"
[ "$cpu_type" = "$cpu" ] || fail "CPU ${cpu_type:-none}, not $cpu"
[ "$file_type" = EXECUTE ] || fail "a ${file_type:-non-Mach-O} file, not an executable"
[[ " $flags " == *" PIE "* ]] || fail "not position-independent: $flags"

commands=$("$objdump" --macho --private-headers "$bin")
libraries=$("$objdump" --macho --dylibs-used "$bin" | tail -n +2 | awk '{ print $1 }')
[ "$libraries" = /usr/lib/libSystem.B.dylib ] || fail "links $(tr '\n' ' ' <<<"$libraries")"
imports=$("$nm" -u "$bin")
grep -Eqx '_renamex_np|_renameatx_np' <<<"$imports" ||
  fail "imports neither renamex_np nor renameatx_np"
minos=$(awk '$1 == "minos" { print $2 }' <<<"$commands")
[ -n "$minos" ] && printf '%s\n' "$minos" 11.0 | sort -V -C || fail "needs macOS ${minos:-?}, not 11"
signature=unsigned
if grep -q 'cmd LC_CODE_SIGNATURE' <<<"$commands"; then
  signature=$("$root/tools/check_signature.py" "$bin") || fail "$signature"
  signature=${signature#"$bin: "}
elif [ "$arch" = arm64 ]; then
  fail "no code signature, which Apple silicon needs"
fi
"$root/tools/check_version.sh" "$bin" >/dev/null || fail "the version: $("$root/tools/check_version.sh" "$bin")"

((status)) || echo "$bin: Mach-O 64-bit $arch PIE executable, $(stat -c %s "$bin") bytes," \
  "macOS $minos or later, links libSystem only, $signature; imports" \
  "$(sed 's/^_//' <<<"$imports" | paste -sd ' ')"
exit $status
