#!/usr/bin/env bash
# Builds every file of a release from one commit into DIST (default: dist/ in the repo):
#   psidmv-VERSION-linux-x86_64.tar.gz    static binaries (musl), one per architecture
#   psidmv-VERSION-linux-aarch64.tar.gz
#   psidmv-VERSION-linux-armhf.tar.gz     for ARMv6 and later (every Raspberry Pi), built with Zig
#   psidmv-VERSION-macos-arm64.tar.gz     macOS 11 or later, cross-built with Zig
#   psidmv-VERSION-macos-x86_64.tar.gz    (tools/zig_install.sh, run here if need be)
#   psidmv-VERSION-windows-x86_64.zip     the Windows executable, with the texts as Windows
#                                         reads them (below)
#   psidmv_VERSION-1_{amd64,arm64,armhf}.deb   from debian/, with dpkg-buildpackage; the armhf
#                                         one holds the static binary for ARMv6, built with Zig
#   psidmv-VERSION-1.x86_64.rpm           from psidmv.spec, with rpmbuild -ta
#   psidmv-VERSION-1.src.rpm
#   psidmv-VERSION.tar.gz                 the source (tools/source_archive.sh)
#   SHA256SUMS
# Each binary's archive holds the binary, the man page, README.md with the pages of docs/ that it
# links, NEWS and LICENSE in one folder; the Windows zip holds a README.txt for Windows instead.
#   release.sh [DIST [COMMIT]]
# It needs Debian's cmake, g++, make, musl-tools, g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf
# (whose binutils strip the ARMv6 binary), musl-dev:arm64, g++-mingw-w64-x86-64-posix, dpkg-dev,
# debhelper, rpm, zip, mandoc, and Zig, which tools/zig_install.sh fetches with npm unless it is
# there already: it names what is missing before it builds anything, and fails at once if Zig
# cannot be fetched.
# Its temporary files are in TMPDIR (default /tmp), and none is left behind (the RPMs' build:
# rpms below).
# In a clone, the commit (default HEAD) is exported with git, so that what is not committed takes
# no part; in an unpacked source archive, its files are taken. Everything is built from the source
# archive, in a fresh directory under TMPDIR. Nothing depends on the time of the build, on where it
# happens or on which of the two it starts from: the same source gives the same bytes
# (tools/check_reproducible.sh release-artifacts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$root/dist}")
export LC_ALL=C TZ=UTC
umask 022

# What the build needs, each as the command or file that shows it, and Debian's package of it.
missing=()
need() {
  if [[ $1 == /* ]]; then [ -e "$1" ] || missing+=("$2"); else command -v "$1" >/dev/null || missing+=("$2"); fi
}
need cmake cmake
need make make
need g++ g++
need musl-gcc musl-tools
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need arm-linux-gnueabihf-g++ g++-arm-linux-gnueabihf
need /usr/lib/aarch64-linux-musl/rcrt1.o musl-dev:arm64
need x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
need dpkg-buildpackage dpkg-dev
need dh debhelper
need rpmbuild rpm
need zip zip
need mandoc mandoc
need flock util-linux
"$root/tools/zig_install.sh" --check >/dev/null 2>&1 || need npm npm
if ((${#missing[@]})); then
  echo "release.sh needs what is not installed: ${missing[*]}" >&2
  echo "on Debian: apt-get install ${missing[*]}" >&2
  [[ ${missing[*]} != *:* ]] || echo "(after dpkg --add-architecture arm64)" >&2
  exit 1
fi
# Zig first, since it may need the network: without it, the release fails here, not after the
# builds.
# The armhf package's build finds it by PSIDMV_ZIG, as debhelper gives it a home of its own.
PSIDMV_ZIG=$("$root/tools/zig_install.sh") || { echo "release.sh: no Zig, so no macOS and ARMv6 builds" >&2; exit 1; }
export PSIDMV_ZIG

work=$(mktemp -d)
rpmtop=
trap 'rm -rf "$work" ${rpmtop:+"$rpmtop"}' EXIT
if [ -e "$root/.git" ]; then
  commit=$(git -C "$root" rev-parse --verify "${2:-HEAD}^{commit}")
  from="commit $commit"
  if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ] && [ -z "${2-}" ]; then
    echo "note: uncommitted changes take no part; building $commit" >&2
  fi
else
  [ -z "${2-}" ] || { echo "no git repository here to take commit $2 from" >&2; exit 1; }
  commit= from="the source in $root"
fi
"$root/tools/source_archive.sh" "$work/source.tar.gz" $commit
tar -xzf "$work/source.tar.gz" -C "$work"
src=$(echo "$work"/psidmv-*)
version=${src##*/psidmv-}
read -r _ _ epoch < <("$src/tools/version.sh")
export SOURCE_DATE_EPOCH=$epoch
rm -rf "$dist"
mkdir -p "$dist"
cp "$work/source.tar.gz" "$dist/psidmv-$version.tar.gz"

# build PRESET: configures and builds one preset without its tests; the log is shown on failure.
build() {
  echo "building $1" >&2
  (cd "$src" && cmake --preset "$1" -DBUILD_TESTING=OFF && cmake --build --preset "$1") \
    >"$work/$1.log" 2>&1 || { cat "$work/$1.log" >&2; exit 1; }
}

# archive PRESET NAME FORMAT: the build's installed binary, man page, README and licence, in one
# folder psidmv-VERSION-NAME, as tar.gz or zip, with fixed owners, modes, times and order.
archive() {
  local preset=$1 name=psidmv-$version-$2 format=$3 stage=$work/stage/$2
  cmake --install "$src/build/$preset" --prefix "$stage/usr" --strip >/dev/null
  mkdir -p "$stage/$name"
  cp "$stage"/usr/bin/psidmv* "$stage/usr/share/man/man1/psidmv.1" \
    "$stage/usr/share/doc/psidmv/"{README.md,NEWS,LICENSE} "$stage/$name/"
  cp -r "$stage/usr/share/doc/psidmv/docs" "$stage/$name/"
  chmod 0755 "$stage/$name" "$stage/$name/docs" "$stage/$name"/psidmv*
  chmod 0644 "$stage/$name/psidmv.1" "$stage/$name/README.md" "$stage/$name/NEWS" "$stage/$name/LICENSE" \
    "$stage/$name"/docs/*
  if [ "$format" = zip ]; then
    # Windows opens neither troff nor Markdown, and its older Notepad shows a text without carriage
    # returns on one line: the README is one for Windows, README.txt, and it, NEWS.txt,
    # LICENSE.txt and the pages of docs\ end their lines in CRLF; the manual is psidmv.html.
    (cd "$stage/$name" && cp "$src/packaging/README-windows.txt" README.md &&
      for f in README.md NEWS LICENSE; do sed 's/$/\r/' "$f" >"${f%.md}.txt" && rm "$f"; done &&
      for f in docs/*.md; do sed -i 's/$/\r/' "$f"; done &&
      mandoc -Thtml psidmv.1 >psidmv.html && rm psidmv.1)
  fi
  touch -h -d "@$epoch" "$stage/$name" "$stage/$name"/* "$stage/$name"/docs/*
  if [ "$format" = zip ]; then
    (cd "$stage" && zip -X -D -9 -q "$dist/$name.zip" "$name"/* "$name"/docs/*)
  else
    tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu -cf - "$name" |
      gzip -9n >"$dist/$name.tar.gz"
  fi
}

# ---- The packages: Debian's from debian/, the RPMs from psidmv.spec, each from the source archive.
# They are built without their tests, which CI runs (.ci/run), and without debugging packages.
jobs=$(nproc)
((jobs <= 4)) || jobs=4
# deb ARCH [OPTION...]: the Debian package for ARCH (cross-compiled where it is not this machine's),
# into DIST; the OPTIONs go to dpkg-buildpackage.
deb() {
  local dir=$work/deb-$1 arch=$1
  shift
  echo "building the Debian package for $arch" >&2
  mkdir "$dir" && cp "$dist/psidmv-$version.tar.gz" "$dir/psidmv_$version.orig.tar.gz"
  tar -xzf "$dir/psidmv_$version.orig.tar.gz" -C "$dir"
  (cd "$dir/psidmv-$version" && DEB_BUILD_OPTIONS="nocheck noddebs parallel=$jobs" \
    dpkg-buildpackage -a "$arch" "$@" -d -us -uc -b) >"$work/deb-$arch.log" 2>&1 ||
    { cat "$work/deb-$arch.log" >&2; exit 1; }
  cp "$dir/psidmv_$version-1_$arch.deb" "$dist/"
}
# rpms: the source and binary RPM, with rpmbuild -ta, into DIST. The build host is no real host's
# name, and no build-id links are added under /usr/lib (psidmv.spec dates the build and the
# files). The packager is the project, unless the one who builds sets PSIDMV_PACKAGER. The
# packages' headers keep the build's scripts with their paths, so rpmbuild must see one path on
# every build, named after the source alone: /tmp/psidmv-rpm-VERSION-HASH. It sees it in a mount
# namespace of its own (a user namespace too, where not root) in which a folder of the work
# folder, in TMPDIR, is bound over /tmp: so nothing is written to the real /tmp, and builds at
# once do not meet. Where the system grants no such namespace, rpmbuild works in that path of
# the real /tmp, one release at a time (a lock on /tmp itself, so that no lock file is left), and
# the path is removed when the script ends.
rpms() {
  echo "building the RPMs" >&2
  local name top ns=(unshare -m) rpmbuild
  name=psidmv-rpm-$version-$(sha256sum <"$dist/psidmv-$version.tar.gz" | cut -c1-16)
  top=/tmp/$name
  ((EUID == 0)) || ns=(unshare -r -m)
  rpmbuild=(rpmbuild -ta --nodeps --nocheck --with reproducible --define "_topdir $top"
    --define "_tmppath $top/tmp" --define "_smp_mflags -j$jobs" --define '_buildhost reproducible'
    --define '_build_id_links none' --define "packager ${PSIDMV_PACKAGER:-the psidmv authors}"
    "$top/psidmv-$version.tar.gz")
  mkdir -p "$work/rpm/$name/tmp" && cp "$dist/psidmv-$version.tar.gz" "$work/rpm/$name/"
  if "${ns[@]}" mount --bind "$work/rpm" /tmp 2>/dev/null; then
    "${ns[@]}" sh -c 'mount --bind "$1" /tmp && shift && exec "$@"' sh "$work/rpm" \
      env TMPDIR="$top/tmp" "${rpmbuild[@]}" >"$work/rpm.log" 2>&1 || { cat "$work/rpm.log" >&2; exit 1; }
    top=$work/rpm/$name
  else
    echo "note: no mount namespace here; the RPMs are built in $top" >&2
    exec 9</tmp
    flock 9
    rpmtop=$top
    rm -rf "$top" && mv "$work/rpm/$name" "$top"
    TMPDIR=$top/tmp "${rpmbuild[@]}" >"$work/rpm.log" 2>&1 || { cat "$work/rpm.log" >&2; exit 1; }
  fi
  cp "$top/RPMS/x86_64/psidmv-$version-1.x86_64.rpm" "$top/SRPMS/psidmv-$version-1.src.rpm" "$dist/"
  rm -rf "$top"
}
# ---- end of the packages

build musl && archive musl linux-x86_64 tar.gz
build musl-aarch64 && archive musl-aarch64 linux-aarch64 tar.gz
build musl-armv6 && archive musl-armv6 linux-armhf tar.gz
build macos-arm64 && archive macos-arm64 macos-arm64 tar.gz
build macos-x86_64 && archive macos-x86_64 macos-x86_64 tar.gz
build windows && archive windows windows-x86_64 zip
deb amd64 && deb arm64 && deb armhf -Ppkg.psidmv.armv6
rpms

(cd "$dist" && sha256sum -- * >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" SHA256SUMS)
echo "release $version from $from, in $dist:"
(cd "$dist" && ls -l --time-style=+ | tail -n +2 | awk '{ printf "  %8d  %s\n", $5, $NF }')
