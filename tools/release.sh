#!/usr/bin/env bash
# Builds every file of a release from one commit into DIST (default: dist/ in the repo):
#   psidmv-VERSION-linux-x86_64.tar.gz    static binaries (musl), one per architecture
#   psidmv-VERSION-linux-aarch64.tar.gz
#   psidmv-VERSION-linux-armhf.tar.gz
#   psidmv-VERSION-windows-x86_64.zip     the Windows executable, with the texts as Windows
#                                         reads them (below)
#   psidmv_VERSION_{amd64,arm64,armhf}.deb
#   psidmv-VERSION-1.x86_64.rpm
#   psidmv-VERSION.tar.gz                 the source
#   SHA256SUMS
# Each binary's archive holds the binary, the man page, README.md and LICENSE in one folder.
#   release.sh [DIST [COMMIT]]
# The commit (default HEAD) is exported with git and built in a fresh directory under TMPDIR, so
# that what is not committed takes no part. Nothing depends on the time of the build or on where
# it happens: the same commit gives the same bytes (tools/check_reproducible.sh release-artifacts).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$root/dist}")
commit=$(git -C "$root" rev-parse --verify "${2:-HEAD}^{commit}")
export LC_ALL=C TZ=UTC
umask 022

cmakelists=$(git -C "$root" show "$commit:CMakeLists.txt")
version=$(sed -n 's/^project(psidmv VERSION \([0-9.]*\) .*/\1/p' <<<"$cmakelists")
epoch=$(sed -n 's/^set(PSIDMV_RELEASE_EPOCH \([0-9]*\))$/\1/p' <<<"$cmakelists")
[ -n "$version" ] && [ -n "$epoch" ] || { echo "no version or release date in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH=$epoch
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ] && [ -z "${2-}" ]; then
  echo "note: uncommitted changes take no part; building $commit" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/psidmv-$version
git -C "$root" archive --format=tar --prefix="psidmv-$version/" "$commit" >"$work/source.tar"
tar -xf "$work/source.tar" -C "$work"
rm -rf "$dist"
mkdir -p "$dist"
gzip -9n <"$work/source.tar" >"$dist/psidmv-$version.tar.gz"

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
    "$stage/usr/share/doc/psidmv/README.md" "$stage/usr/share/doc/psidmv/LICENSE" "$stage/$name/"
  chmod 0755 "$stage/$name" "$stage/$name"/psidmv*
  chmod 0644 "$stage/$name/psidmv.1" "$stage/$name/README.md" "$stage/$name/LICENSE"
  if [ "$format" = zip ]; then
    # Windows opens neither troff nor Markdown, and its older Notepad shows a text without carriage
    # returns on one line: README.txt and LICENSE.txt end their lines in CRLF, and the manual is
    # psidmv.html.
    (cd "$stage/$name" && sed 's/$/\r/' README.md >README.txt && sed 's/$/\r/' LICENSE >LICENSE.txt &&
      mandoc -Thtml psidmv.1 >psidmv.html && rm README.md LICENSE psidmv.1)
  fi
  touch -h -d "@$epoch" "$stage/$name" "$stage/$name"/*
  if [ "$format" = zip ]; then
    (cd "$stage" && zip -X -D -9 -q "$dist/$name.zip" "$name"/*)
  else
    tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu -cf - "$name" |
      gzip -9n >"$dist/$name.tar.gz"
  fi
}

# package PRESET GENERATORS FILE...: the build's packages, which must be the FILEs, into DIST.
package() {
  local preset=$1 generators=$2
  shift 2
  (cd "$src/build/$preset" && cpack -G "$generators" -B "$work/packages/$preset") \
    >"$work/$preset-cpack.log" 2>&1 || { cat "$work/$preset-cpack.log" >&2; exit 1; }
  for file in "$@"; do
    cp "$work/packages/$preset/$file" "$dist/"
  done
}

build musl && archive musl linux-x86_64 tar.gz
build musl-aarch64 && archive musl-aarch64 linux-aarch64 tar.gz
build musl-armhf && archive musl-armhf linux-armhf tar.gz
build windows && archive windows windows-x86_64 zip
build release && package release "DEB;RPM" "psidmv_${version}_amd64.deb" "psidmv-$version-1.x86_64.rpm"
build aarch64 && package aarch64 DEB "psidmv_${version}_arm64.deb"
build armhf && package armhf DEB "psidmv_${version}_armhf.deb"

(cd "$dist" && sha256sum -- * >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" SHA256SUMS)
echo "release $version from $commit, in $dist:"
(cd "$dist" && ls -l --time-style=+ | tail -n +2 | awk '{ printf "  %8d  %s\n", $5, $NF }')
