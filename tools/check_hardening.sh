#!/usr/bin/env bash
# Checks that an ELF binary carries the hardening the release build asks for.
#   check_hardening.sh BINARY [OBJECT...]
# A binary with no interpreter is taken for the static musl build: it must need no shared library
# and hold no glibc, and musl has no fortified calls to check. Its stack protector is looked for in
# the symbol table, so check it before stripping (a stripped one, as a package ships it, is not
# checked for it). Control-flow protection is checked in the
# OBJECTs: the linker keeps the property only if every input has it, and the C start-up files of
# Debian's C libraries do not. It is Intel's CET (IBT, SHSTK) on x86-64 and branch protection
# (BTI, PAC) on 64-bit ARM; other targets have none to check.
set -u
bin=$1
shift
status=0
check() { # check WHAT COMMAND...: COMMAND must succeed
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "yes: $what"
  else
    echo "NO:  $what"
    status=1
  fi
}
headers=$(readelf -W -h -l -d -n "$bin") || exit 1
check "position-independent executable" grep -Eq 'Type: +DYN|FLAGS_1.*PIE' <<<"$headers"
check "read-only relocations (RELRO)" grep -q GNU_RELRO <<<"$headers"
check "immediate binding (full RELRO)" grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$headers"
check "non-executable stack" grep -Eq 'GNU_STACK +(0x[0-9a-f]+ +){5}RW ' <<<"$headers"
if grep -q 'Requesting program interpreter' <<<"$headers"; then
  symbols=$(readelf -W --dyn-syms "$bin")
  check "stack protector" grep -q __stack_chk_fail <<<"$symbols"
  check "fortified libc calls" grep -Eq '__[a-z]+_chk' <<<"$symbols"
else
  check "static: needs no shared library" bash -c '! grep -q NEEDED <<<"$1"' _ "$headers"
  check "no glibc inside" bash -c '! strings -a "$1" | grep -Eq "GLIBC|GNU C Library"' _ "$bin"
  if readelf -W -S "$bin" | grep -q ' \.symtab '; then
    check "stack protector" grep -q __stack_chk_fail < <(readelf -W -s "$bin")
  else
    echo "n/a: stack protector (stripped: check the build's binary)"
  fi
  echo "n/a: fortified libc calls (musl has none)"
fi
case $(sed -n 's/^ *Machine: *//p' <<<"$headers") in
  *X86-64*) feature="x86 feature: IBT, SHSTK" ;;
  AArch64) feature="AArch64 feature: BTI, PAC" ;;
  *) feature= ;;
esac
if [ -z "$feature" ]; then
  (($# == 0)) || echo "n/a: control-flow protection (none on this architecture)"
else
  for object in "$@"; do
    check "control-flow protection (${feature#*: }) in $(basename "$object")" \
      grep -Fq "$feature" < <(readelf -n "$object")
  done
fi
exit $status
