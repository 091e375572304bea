#!/usr/bin/env bash
# Checks the files that tools/release.sh made in DIST: every one is there and in SHA256SUMS, each
# archive holds one folder with the binary, the man page, README.md, the pages of docs/, NEWS and
# LICENSE (the Windows zip its README for Windows as README.txt, NEWS.txt, LICENSE.txt and the
# pages in CRLF, and the manual as psidmv.html), and the links of each README there resolve (as
# they do in each package: tools/check_links.sh), each Linux
# binary is static, is built for the machine its name says and runs there (under qemu for ARM, on
# the oldest core each is built for: armhf's, the archive's and the package's, on an ARM1176, and
# for ARMv6 alone, tools/check_armv6.sh), each macOS binary passes tools/check_macho.sh (it cannot
# run here), every binary names the version (tools/check_version.sh),
# and each package is for the architecture its name says, the source RPM holding the source
# archive and psidmv.spec.
#   check_release.sh [DIST]
set -u
. "$(dirname "$0")/../tests/lib/test-lib.sh"
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath "${1:-$root/dist}")
read -r version _ < <("$root/tools/version.sh")
scratch work release

want="SHA256SUMS psidmv-$version-1.src.rpm psidmv-$version-1.x86_64.rpm
psidmv-$version-linux-aarch64.tar.gz psidmv-$version-linux-armhf.tar.gz
psidmv-$version-linux-x86_64.tar.gz psidmv-$version-macos-arm64.tar.gz
psidmv-$version-macos-x86_64.tar.gz psidmv-$version-windows-x86_64.zip psidmv-$version.tar.gz
psidmv_${version}-1_amd64.deb psidmv_${version}-1_arm64.deb psidmv_${version}-1_armhf.deb"
[ "$(cd "$dist" && ls | tr '\n' ' ')" = "$(tr '\n' ' ' <<<"$want")" ] ||
  fail "files: $(cd "$dist" && ls | tr '\n' ' ')"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "checksums"
[ "$(cut -d' ' -f3 "$dist/SHA256SUMS" | tr '\n' ' ')" = "$(cd "$dist" && ls | grep -vx SHA256SUMS |
  tr '\n' ' ')" ] || fail "SHA256SUMS does not list every file"

tar -xzf "$dist/psidmv-$version.tar.gz" -C "$work" || fail "source archive"
# binary NAME MACHINE LAUNCHER...: checks the archive of NAME and runs its binary.
binary() {
  local name=psidmv-$version-$1 machine=$2 exe=psidmv
  shift 2
  [[ $name == *windows* ]] && exe=psidmv.exe
  mkdir "$work/$name.x"
  if [[ $name == *windows* ]]; then
    (cd "$work/$name.x" && unzip -q "$dist/$name.zip") || fail "$name: unzip"
  else
    tar -xzf "$dist/$name.tar.gz" -C "$work/$name.x" || fail "$name: tar"
  fi
  local dir=$work/$name.x/$name texts=(LICENSE NEWS README.md psidmv.1) macho pages page
  pages=$(cd "$work/psidmv-$version" && ls docs/*.md)
  # The Windows zip holds the texts with CRLF line ends, and the manual in HTML.
  [[ $name == *windows* ]] && texts=(LICENSE.txt NEWS.txt README.txt psidmv.html)
  [ "$(cd "$work/$name.x" && find . | sort)" = "$(printf '%s\n' . "./$name" "${texts[@]/#/./$name/}" "./$name/$exe" \
    "./$name/docs" $(printf "./$name/%s\n" $pages) | sort)" ] ||
    fail "$name holds: $(cd "$work/$name.x" && find . | sort)"
  if [[ $name == *windows* ]]; then
    for f in packaging/README-windows.txt:README.txt NEWS:NEWS.txt LICENSE:LICENSE.txt $pages; do
      sed 's/$/\r/' "$work/psidmv-$version/${f%%:*}" | cmp -s - "$dir/${f#*:}" ||
        fail "$name: ${f#*:} is not the release's ${f%%:*}, in CRLF"
    done
    mandoc -Thtml "$work/psidmv-$version/src/psidmv.1" | cmp -s - "$dir/psidmv.html" ||
      fail "$name: manual"
  else
    for f in README.md NEWS LICENSE $pages; do
      cmp -s "$dir/$f" "$work/psidmv-$version/$f" || fail "$name: $f is not the release's"
    done
    cmp -s "$dir/psidmv.1" "$work/psidmv-$version/src/psidmv.1" || fail "$name: man page"
  fi
  "$root/tools/check_links.sh" "$dir" >/dev/null || fail "$name: $("$root/tools/check_links.sh" "$dir")"
  file -b "$dir/$exe" | grep -q "$machine" || fail "$name: $(file -b "$dir/$exe")"
  "$root/tools/check_version.sh" "$dir/$exe" >/dev/null || fail "$name: the version"
  if [[ $name == *macos* ]]; then
    macho=$("$root/tools/check_macho.sh" "${name##*-macos-}" "$dir/$exe") || fail "$name: $macho"
  fi
  (($#)) || return 0
  ! readelf -l "$dir/$exe" | grep -q 'program interpreter' || fail "$name: not static"
  "$@" "$dir/$exe" 2>"$work/usage"
  [ $? = 1 ] && grep -q ' Usage: .*psidmv psidsong.dat $' "$work/usage" ||
    fail "$name: does not run: $(cat "$work/usage")"
}
binary linux-x86_64 'ELF 64-bit LSB pie executable, x86-64' env
binary linux-aarch64 'ELF 64-bit LSB pie executable, ARM aarch64' env QEMU_CPU=cortex-a53 qemu-aarch64
binary linux-armhf 'ELF 32-bit LSB pie executable, ARM, EABI5' env QEMU_CPU=arm1176 qemu-arm
# Every Raspberry Pi runs the armhf files: the archive's binary and the package's are for ARMv6.
"$root/tools/check_armv6.sh" "$work/psidmv-$version-linux-armhf.x/psidmv-$version-linux-armhf/psidmv" >/dev/null ||
  fail "the armhf archive: $("$root/tools/check_armv6.sh" "$work/psidmv-$version-linux-armhf.x/psidmv-$version-linux-armhf/psidmv")"
binary macos-arm64 'Mach-O 64-bit arm64 executable'
binary macos-x86_64 'Mach-O 64-bit x86_64 executable'
binary windows-x86_64 'PE32+ executable (console) x86-64'

for arch in amd64 arm64 armhf; do
  deb=$dist/psidmv_${version}-1_$arch.deb
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: $(dpkg-deb -f "$deb" Architecture)"
  mkdir "$work/$arch" && dpkg-deb -x "$deb" "$work/$arch" || fail "$deb: dpkg-deb -x"
  "$root/tools/check_version.sh" "$work/$arch/usr/bin/psidmv" >/dev/null || fail "$deb: the version"
  "$root/tools/check_links.sh" "$work/$arch/usr/share/doc/psidmv" >/dev/null || fail "$deb: the README's links"
done
bin=$work/armhf/usr/bin/psidmv
"$root/tools/check_armv6.sh" "$bin" >/dev/null || fail "the armhf package: $("$root/tools/check_armv6.sh" "$bin")"
! readelf -l "$bin" | grep -q 'program interpreter' || fail "the armhf package's binary is not static"
env QEMU_CPU=arm1176 qemu-arm "$bin" 2>"$work/usage"
[ $? = 1 ] && grep -q ' Usage: .*psidmv psidsong.dat $' "$work/usage" ||
  fail "the armhf package's binary does not run on an ARM1176: $(cat "$work/usage")"
[ "$(rpm -qp --queryformat '%{ARCH}' "$dist/psidmv-$version-1.x86_64.rpm" 2>/dev/null)" = x86_64 ] ||
  fail "the RPM's architecture"
mkdir "$work/rpm" && (cd "$work/rpm" && rpm2cpio "$dist/psidmv-$version-1.x86_64.rpm" | cpio -id --quiet) &&
  "$root/tools/check_links.sh" "$work/rpm/usr/share/doc/psidmv" >/dev/null || fail "the RPM's README's links"
mkdir "$work/srpm" && (cd "$work/srpm" && rpm2cpio "$dist/psidmv-$version-1.src.rpm" | cpio -id --quiet) ||
  fail "the source RPM"
cmp -s "$work/srpm/psidmv-$version.tar.gz" "$dist/psidmv-$version.tar.gz" &&
  cmp -s "$work/srpm/psidmv.spec" "$work/psidmv-$version/psidmv.spec" ||
  fail "the source RPM holds: $(ls "$work/srpm")"

((status == 0)) && echo "release checked: $(ls "$dist" | wc -l) files" || echo "release check failed"
exit $status
