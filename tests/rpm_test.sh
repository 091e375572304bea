#!/usr/bin/env bash
# Builds the RPM from BUILD_DIR, checks what it holds and says, installs it into a scratch root
# with rpm, runs the installed psidmv and removes the package again.
#   rpm_test.sh BUILD_DIR VERSION MAINTAINER [URL]
set -u
build=$(realpath "$1") version=$2 maintainer=$3 url=${4-}
for tool in cpack rpmbuild rpm; do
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

cpack -G RPM --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
package=$(ls "$work"/psidmv-*.rpm) || exit 1
echo "package: $(basename "$package")"
query() { rpm -qp --queryformat "$1" "$package" 2>/dev/null; }

arch=$(query '%{ARCH}')
[ "$(query '%{NAME} %{VERSION} %{RELEASE}')" = "psidmv $version 1" ] || fail "name, version, release"
[ "$(query '%{LICENSE}')" = MIT ] || fail "licence $(query '%{LICENSE}')"
[ "$(query '%{SUMMARY}')" = "Rename a PSID tune file after its title" ] || fail "summary"
query '%{DESCRIPTION}' | grep -q '^psidmv reads the title from the header of a PSID tune file' ||
  fail "description: $(query '%{DESCRIPTION}')"
[ "$(query '%{PACKAGER}')" = "$maintainer" ] || fail "packager $(query '%{PACKAGER}')"
[ "$(query '%{URL}')" = "${url:-(none)}" ] || fail "URL $(query '%{URL}')"
[ "$(query '%{PREFIXES}')" = "(none)" ] || fail "relocatable to $(query '%{PREFIXES}')"
# The one changelog entry is this version's, of the release's day; so are the build and the files.
[ "$(query '[%{CHANGELOGNAME}\n]')" = "$maintainer - $version-1" ] ||
  fail "changelog: $(query '[%{CHANGELOGNAME}\n]')"
[ "$(query '%{BUILDTIME}\n[%{FILEMTIMES}\n]' | sort -u)" = "$(query '%{BUILDTIME}')" ] ||
  fail "built at $(query '%{BUILDTIME}'), files of $(query '[%{FILEMTIMES} ]')"
[ "$(query '%{CHANGELOGTIME:day}')" = "$(query '%{BUILDTIME:day}')" ] ||
  fail "changelog of $(query '%{CHANGELOGTIME:day}'), built $(query '%{BUILDTIME:day}')"
query '%{CHANGELOGTEXT}' | grep -q '^- First release' || fail "changelog text"

# Exactly these files and directories, the directories being the package's own.
query '[%{FILEMODES:perms} %{FILENAMES}\n]' >"$work/contents"
cat >"$work/want" <<'EOF'
-rwxr-xr-x /usr/bin/psidmv
drwxr-xr-x /usr/share/doc/psidmv
-rw-r--r-- /usr/share/doc/psidmv/README.md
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

if command -v rpmlint >/dev/null; then
  # What the package cannot supply itself: the packager's signature and, where the packager
  # names none, the URL tag. And what Debian's rpmlint reports of every package: its settings
  # know no licence names and expect bzip2 for man pages, and rpmlint 2.4 looks up a binary's
  # man page by the page's section rather than its name.
  allowed="E: no-signature
W: invalid-license MIT
W: manpage-not-compressed bz2 /usr/share/man/man1/psidmv.1.gz
W: no-manual-page-for-binary psidmv"
  [ -n "$url" ] || allowed+=$'\nW: no-url-tag'
  rpmlint "$package" >"$work/rpmlint" 2>&1
  findings=$(sed -n "s/^psidmv\.$arch: \([EW]: \)/\1/p" "$work/rpmlint")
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
tag="\\\$VER: psidmv ${version%.*} ([0-9][0-9].[0-9][0-9].[0-9][0-9])"
strings "$root/usr/bin/psidmv" | grep -qx "$tag" || fail "no version tag in the packaged binary"
"${rpm[@]}" -e psidmv 2>"$work/erase.err" || fail "erase: $(cat "$work/erase.err")"
left=$(cd "$root" && find usr -path '*psidmv*')
[ -z "$left" ] || fail "left after removal: $left"

((status == 0)) && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
