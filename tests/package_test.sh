#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR and checks what it holds and that its psidmv runs.
#   package_test.sh BUILD_DIR VERSION
set -u
build=$(realpath "$1") version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || {
    echo "skip: $tool is not installed"
    exit 77
  }
done
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/psidmv_*.deb) || exit 1
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{ print $1, $NF }' >"$work/contents"
for entry in "-rwxr-xr-x ./usr/bin/psidmv" "-rw-r--r-- ./usr/share/man/man1/psidmv.1" \
  "-rw-r--r-- ./usr/share/doc/psidmv/README.md"; do
  grep -qxF -- "$entry" "$work/contents" || fail "no '$entry' in: $(cat "$work/contents")"
done
[ "$(dpkg-deb -f "$deb" Package)" = psidmv ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section"
# A static build needs nothing; a dynamic one needs the C library and nothing else.
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in "" | "libc6 "*) ;; *) fail "depends on '$depends'" ;; esac
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/psidmv" 2>"$work/usage"
[ $? = 1 ] && grep -q '^ Usage: .*psidmv psidsong.dat $' "$work/usage" || fail "packaged psidmv"
tag="\\\$VER: psidmv ${version%.*} ([0-9][0-9].[0-9][0-9].[0-9][0-9])"
strings "$work/root/usr/bin/psidmv" | grep -qx "$tag" ||
  fail "no version tag in the stripped binary"
((status == 0)) && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
