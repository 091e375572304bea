#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR and checks what it holds and that its psidmv runs.
#   package_test.sh BUILD_DIR VERSION MAINTAINER
set -u
build=$(realpath "$1") version=$2 maintainer=$3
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
for entry in "-rwxr-xr-x ./usr/bin/psidmv" "-rw-r--r-- ./usr/share/man/man1/psidmv.1.gz" \
  "-rw-r--r-- ./usr/share/doc/psidmv/README.md" "-rw-r--r-- ./usr/share/doc/psidmv/copyright" \
  "-rw-r--r-- ./usr/share/doc/psidmv/changelog.gz"; do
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

! grep -q -e LICENSE -e 'psidmv\.1$' "$work/contents" || fail "plain licence or man page packed"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "maintainer"

dpkg-deb -x "$deb" "$work/root"
zcat "$work/root/usr/share/doc/psidmv/changelog.gz" | grep -q "^psidmv ($version) " ||
  fail "changelog: $(zcat "$work/root/usr/share/doc/psidmv/changelog.gz" | head -n 1)"
grep -q '^License: Expat$' "$work/root/usr/share/doc/psidmv/copyright" || fail "copyright"
if command -v lintian >/dev/null; then
  # Without a maintainer's address, the control file and the changelog both lack one.
  known="malformed-contact bogus-mail-host-in-debian-changelog"
  [[ $maintainer == *"<"*">"* ]] && known=
  tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null | awk '/^[EW]: / { print $3 }' | sort -u |
    tr '\n' ' ')
  [ "$tags" = "$(printf '%s\n' $known | sort -u | tr '\n' ' ')" ] || fail "lintian: $tags"
fi
"$work/root/usr/bin/psidmv" 2>"$work/usage"
[ $? = 1 ] && grep -q '^ Usage: .*psidmv psidsong.dat $' "$work/usage" || fail "packaged psidmv"
tag="\\\$VER: psidmv ${version%.*} ([0-9][0-9].[0-9][0-9].[0-9][0-9])"
strings "$work/root/usr/bin/psidmv" | grep -qx "$tag" ||
  fail "no version tag in the stripped binary"
((status == 0)) && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
