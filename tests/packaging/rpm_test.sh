#!/usr/bin/env bash
# Checks the RPMs that psidmv.spec made (rpmbuild -ta): what the binary RPM holds and says, that
# the source RPM holds the source archive and psidmv.spec, that the links of the README resolve
# among the documents installed, what rpmlint finds in both; then installs
# the binary RPM into a scratch root with rpm, runs the installed psidmv and removes it again.
#   rpm_test.sh RPM SRPM VERSION PACKAGER
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
needs rpm rpm2cpio cpio
package=$(realpath "$1") srpm=$(realpath "$2") version=$3 maintainer=$4
scratch work rpm
echo "package: $(basename "$package"), $(basename "$srpm")"
query() { rpm -qp --queryformat "$1" "$package" 2>/dev/null; }

arch=$(query '%{ARCH}')
[ "$(query '%{NAME} %{VERSION} %{RELEASE}')" = "psidmv $version 1" ] || fail "name, version, release"
[ "$(query '%{LICENSE}')" = MIT ] || fail "licence $(query '%{LICENSE}')"
[ "$(query '%{SUMMARY}')" = "Rename a PSID tune file after its title" ] || fail "summary"
query '%{DESCRIPTION}' | grep -q '^psidmv reads the title from the header of a PSID tune file' ||
  fail "description: $(query '%{DESCRIPTION}')"
[ "$(query '%{PACKAGER}')" = "$maintainer" ] || fail "packager $(query '%{PACKAGER}')"
[ "$(query '%{PREFIXES}')" = "(none)" ] || fail "relocatable to $(query '%{PREFIXES}')"
# The newest changelog entry is this version's, of the release's day; so are the build and the
# files, as psidmv.spec takes the time from the changelog.
[[ "$(query '%{CHANGELOGNAME}')" == *" - $version-1" ]] || fail "changelog: $(query '%{CHANGELOGNAME}')"
[ "$(query '%{BUILDTIME}\n[%{FILEMTIMES}\n]' | sort -u)" = "$(query '%{BUILDTIME}')" ] ||
  fail "built at $(query '%{BUILDTIME}'), files of $(query '[%{FILEMTIMES} ]')"
[ "$(query '%{CHANGELOGTIME:day}')" = "$(query '%{BUILDTIME:day}')" ] ||
  fail "changelog of $(query '%{CHANGELOGTIME:day}'), built $(query '%{BUILDTIME:day}')"
# The changelog is NEWS's: the newest release's first item.
first=$(sed -n "/^psidmv $version (/,/^\* /{/^\* /s/^\* //p}" "$source_dir/NEWS")
[ -n "$first" ] || fail "NEWS has no item for $version"
query '%{CHANGELOGTEXT}' | grep -qF -- "- $first" || fail "changelog text: $(query '%{CHANGELOGTEXT}')"
[ "$(rpm -qp --queryformat '%{SOURCERPM}' "$package" 2>/dev/null)" = "${srpm##*/}" ] ||
  fail "made from $(rpm -qp --queryformat '%{SOURCERPM}' "$package" 2>/dev/null)"
[ "$(rpm -qpl "$srpm" 2>/dev/null | tr '\n' ' ')" = "psidmv-$version.tar.gz psidmv.spec " ] ||
  fail "the source RPM holds $(rpm -qpl "$srpm" 2>/dev/null)"

# Exactly these files and directories, the directories being the package's own, beside the
# build-id links that a distribution's rpmbuild may add.
query '[%{FILEMODES:perms} %{FILENAMES}\n]' | grep -v ' /usr/lib/\.build-id' >"$work/contents"
cat >"$work/want" <<'EOF'
-rwxr-xr-x /usr/bin/psidmv
drwxr-xr-x /usr/share/doc/psidmv
-rw-r--r-- /usr/share/doc/psidmv/NEWS
-rw-r--r-- /usr/share/doc/psidmv/README.md
drwxr-xr-x /usr/share/doc/psidmv/docs
-rw-r--r-- /usr/share/doc/psidmv/docs/building.md
-rw-r--r-- /usr/share/doc/psidmv/docs/cost.md
-rw-r--r-- /usr/share/doc/psidmv/docs/macos.md
-rw-r--r-- /usr/share/doc/psidmv/docs/rename.md
-rw-r--r-- /usr/share/doc/psidmv/docs/tests.md
-rw-r--r-- /usr/share/doc/psidmv/docs/windows.md
drwxr-xr-x /usr/share/licenses/psidmv
-rw-r--r-- /usr/share/licenses/psidmv/LICENSE
-rw-r--r-- /usr/share/man/man1/psidmv.1.gz
EOF
diff "$work/want" "$work/contents" >"$work/diff" || fail "contents: $(cat "$work/diff")"
[ "$(rpm -qp --licensefiles "$package" 2>/dev/null)" = /usr/share/licenses/psidmv/LICENSE ] ||
  fail "licence file not marked as one"
# A dynamic build needs the C library and nothing else.
other=$(query '[%{REQUIRES}\n]' | grep -v -e '^libc\.so\.6(' -e '^rtld(GNU_HASH)$' -e '^rpmlib(')
[ -z "$other" ] || fail "requires $other"

mkdir "$work/unpacked" && (cd "$work/unpacked" && rpm2cpio "$package" | cpio -idm --quiet) ||
  fail "rpm2cpio"
gzip -t "$work/unpacked/usr/share/man/man1/psidmv.1.gz" 2>/dev/null || fail "man page not gzip"
"$source_dir/tools/check_links.sh" "$work/unpacked/usr/share/doc/psidmv" || status=1

if command -v rpmlint >/dev/null; then
  # What the package cannot supply itself: the packager's signature, and the URL tag and a
  # Source0 that is one, as the project publishes at no address. What Debian's rpmlint reports of
  # every package: its settings know no licence names, expect bzip2 for man pages and a BuildRoot
  # tag (which rpm ignores since 4.6), and rpmlint 2.4 looks up a binary's man page by the
  # page's section rather than its name. The pages of docs/ ship whole beside a binary of some
  # 30 KiB, so that the README's links resolve: they are most of the package, whatever share.
  allowed="E: no-signature
W: package-with-huge-docs
W: no-url-tag
W: invalid-license MIT
W: manpage-not-compressed bz2 /usr/share/man/man1/psidmv.1.gz
W: no-manual-page-for-binary psidmv
W: no-buildroot-tag
W: invalid-url Source0: psidmv-$version.tar.gz"
  rpmlint "$package" "$srpm" >"$work/rpmlint" 2>&1
  findings=$(sed -n "s/^psidmv\(\.$arch\|\.src\|\.spec\): \([EW]: \)/\2/p" "$work/rpmlint" |
    sed 's/^\(W: package-with-huge-docs\) [0-9]*%$/\1/')
  grep -qx 'E: no-signature' <<<"$findings" || fail "rpmlint did not run: $(cat "$work/rpmlint")"
  extra=$(grep -vxF -f <(echo "$allowed") <<<"$findings")
  [ -z "$extra" ] || fail "rpmlint: $extra"
fi

# Installed into an empty root: its package database knows no C library (this machine's belongs
# to dpkg), so the dependencies are not checked (--nodeps); psidmv then runs with the host's.
root=$work/root
rpm=(rpm --root "$root" --dbpath /var/lib/rpm)
mkdir "$root" && "${rpm[@]}" --initdb || fail "rpm --initdb"
"${rpm[@]}" -i --nodeps "$package" 2>"$work/install.err" || fail "install: $(cat "$work/install.err")"
"${rpm[@]}" -V --nodeps psidmv || fail "the installed files differ from the package"
"$root/usr/bin/psidmv" 2>"$work/usage"
[ $? = 1 ] && grep -q '^ Usage: .*psidmv psidsong.dat $' "$work/usage" || fail "installed psidmv"
"$source_dir/tools/check_version.sh" "$root/usr/bin/psidmv" || status=1
"$source_dir/tools/check_hardening.sh" "$root/usr/bin/psidmv" >"$work/hardening" ||
  fail "hardening: $(cat "$work/hardening")"
"${rpm[@]}" -e psidmv 2>"$work/erase.err" || fail "erase: $(cat "$work/erase.err")"
left=$(cd "$root" && find usr -path '*psidmv*')
[ -z "$left" ] || fail "left after removal: $left"

((status == 0)) && echo "RPMs checked" || echo "RPM check failed"
exit $status
