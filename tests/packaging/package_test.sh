#!/usr/bin/env bash
# Checks a Debian package that debian/ made: what it holds and says, that the links of its README
# resolve among the documents installed, what lintian finds in it and
# in the .dsc and .changes beside it, the version and the hardening of its psidmv and, for this
# machine's architecture, that it runs.
#   package_test.sh DEB VERSION
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
needs dpkg-deb lintian
deb=$(realpath "$1") version=$2
scratch work deb
arch=$(dpkg-deb -f "$deb" Architecture)
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{ print $1, $NF }' | grep -v '/$' >"$work/contents"
cat >"$work/want" <<'LIST'
-rwxr-xr-x ./usr/bin/psidmv
-rw-r--r-- ./usr/share/doc/psidmv/NEWS.gz
-rw-r--r-- ./usr/share/doc/psidmv/README.md
-rw-r--r-- ./usr/share/doc/psidmv/changelog.Debian.gz
-rw-r--r-- ./usr/share/doc/psidmv/copyright
-rw-r--r-- ./usr/share/doc/psidmv/docs/building.md
-rw-r--r-- ./usr/share/doc/psidmv/docs/cost.md
-rw-r--r-- ./usr/share/doc/psidmv/docs/macos.md
-rw-r--r-- ./usr/share/doc/psidmv/docs/rename.md
-rw-r--r-- ./usr/share/doc/psidmv/docs/tests.md
-rw-r--r-- ./usr/share/doc/psidmv/docs/windows.md
-rw-r--r-- ./usr/share/lintian/overrides/psidmv
-rw-r--r-- ./usr/share/man/man1/psidmv.1.gz
LIST
diff "$work/want" "$work/contents" >"$work/diff" || fail "contents: $(cat "$work/diff")"
for field in "Package psidmv" "Version $version-1" "Section utils" "Multi-Arch foreign"; do
  [ "$(dpkg-deb -f "$deb" "${field% *}")" = "${field#* }" ] ||
    fail "${field% *}: $(dpkg-deb -f "$deb" "${field% *}")"
done
# A dynamic build needs the C library and nothing else; the static one (armhf's, for ARMv6:
# debian/rules) needs nothing.
dpkg-deb -x "$deb" "$work/root"
if readelf -l "$work/root/usr/bin/psidmv" | grep -q 'program interpreter'; then
  [[ $(dpkg-deb -f "$deb" Depends) == "libc6 (>= "*")" ]] || fail "depends on $(dpkg-deb -f "$deb" Depends)"
else
  [ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "static, but depends on $(dpkg-deb -f "$deb" Depends)"
fi

doc=$work/root/usr/share/doc/psidmv
zcat "$doc/changelog.Debian.gz" | grep -q "^psidmv ($version-1) " ||
  fail "changelog: $(zcat "$doc/changelog.Debian.gz" | head -n 1)"
zcat "$doc/NEWS.gz" | grep -q "^psidmv $version (" || fail "NEWS names no $version"
grep -q '^License: Expat$' "$doc/copyright" || fail "copyright"
"$source_dir/tools/check_links.sh" "$doc" || status=1
# Without a maintainer's address, the control file and the changelog both lack one. Beside the
# package, the source package's and the upload's files are checked too.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
known="bogus-mail-host-in-debian-changelog malformed-contact" # sorted, as lintian's tags below
[[ $maintainer == *"<"?*">"* ]] && known=
files=("$deb")
for f in "${deb%/*}/psidmv_$version-1.dsc" "${deb%/*}/psidmv_$version-1_$arch.changes"; do
  [ ! -e "$f" ] || files+=("$f")
done
tags=$(lintian --tag-display-limit 0 "${files[@]}" 2>/dev/null | sed -n 's/^[EW]: [^:]*: \([^ ]*\).*/\1/p' |
  sort -u | tr '\n' ' ')
[ "$tags" = "${known:+$known }" ] || fail "lintian: $tags"
echo "lintian on ${files[*]##*/}: ${tags:-nothing}"
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  "$work/root/usr/bin/psidmv" 2>"$work/usage"
  [ $? = 1 ] && grep -q '^ Usage: .*psidmv psidsong.dat $' "$work/usage" || fail "packaged psidmv"
fi
"$source_dir/tools/check_version.sh" "$work/root/usr/bin/psidmv" || status=1
"$source_dir/tools/check_hardening.sh" "$work/root/usr/bin/psidmv" >"$work/hardening" ||
  fail "hardening: $(cat "$work/hardening")"
((status == 0)) && echo "package checked" || echo "package check failed"
exit $status
