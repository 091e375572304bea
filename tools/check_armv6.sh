#!/usr/bin/env bash
# Checks that each 32-bit ARM BINARY runs on ARMv6 with VFPv2, the ARM1176JZF-S of the first
# Raspberry Pi, the Pi Zero and the Zero W, for which a Raspberry Pi's 32-bit system is built: its
# build attributes (readelf -A), which the linker merges from every object it took, the C library,
# its start files and the compiler's run time among them, name no later architecture than ARMv6K
# (the ARM1176's ARMv6KZ), no Thumb-2, no floating point beyond VFPv2 and no NEON. musl's ARM code
# holds a barrier and a compare-and-swap for ARMv7 too, outside the attributes, which it calls
# only where the kernel reports ARMv7; the tests under qemu's ARM1176 run the rest.
#   check_armv6.sh BINARY...
set -u
status=0
for binary in "$@"; do
  attributes=$(readelf -A "$binary") || { echo "$binary: readelf -A failed"; status=1; continue; }
  tag() { sed -n "s/^ *Tag_$1: //p" <<<"$attributes"; }
  arch=$(tag CPU_arch) thumb=$(tag THUMB_ISA_use) fp=$(tag FP_arch) simd=$(tag Advanced_SIMD_arch)
  problems=
  case $arch in
    v4 | v4T | v5T | v5TE | v5TEJ | v6 | v6K | v6KZ) ;;
    *) problems+=" Tag_CPU_arch: ${arch:-none}" ;;
  esac
  case $thumb in '' | Thumb-1) ;; *) problems+=" Tag_THUMB_ISA_use: $thumb" ;; esac
  case $fp in VFPv1 | VFPv2) ;; *) problems+=" Tag_FP_arch: ${fp:-none}" ;; esac
  [ -z "$simd" ] || problems+=" Tag_Advanced_SIMD_arch: $simd"
  if [ -n "$problems" ]; then
    echo "$binary: needs more than ARMv6 with VFPv2:$problems"
    status=1
  else
    echo "$binary: ARMv6 with VFPv2 (Tag_CPU_arch: $arch, ${thumb:-no Thumb}, $fp)"
  fi
done
exit $status
