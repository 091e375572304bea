#!/usr/bin/env bash
# Writes a package's changelog, made from NEWS, to standard output:
#   changelogs.sh debian    debian/changelog: each release as VERSION-1 for unstable
#   changelogs.sh rpm       the %changelog of psidmv.spec
#   changelogs.sh check     fails unless debian/changelog and psidmv.spec's %changelog are what
#                           NEWS makes, and NEWS's newest release is CMakeLists.txt's version of
#                           the day of its PSIDMV_RELEASE_EPOCH
# Each entry is signed by debian/control's Maintainer ("<>" where it names no address).
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
maintainer=$(sed -n 's/^Maintainer: //p' "$root/debian/control")
[[ $maintainer == *"<"*">"* ]] || maintainer+=" <>"

# The releases as "VERSION DATE" lines, then their items, one per line, each after a tab.
releases() {
  awk '/^psidmv [0-9.]+ \([0-9-]+\)$/ { gsub(/[()]/, ""); print $2, $3; next }
       /^\* / { if (item != "") print "\t" item; item = substr($0, 3); next }
       /^  [^ ]/ && item != "" { item = item " " substr($0, 3); next }
       /^$/ { if (item != "") print "\t" item; item = "" }
       END { if (item != "") print "\t" item }' "$root/NEWS"
}
# wrap WIDTH FIRST REST: the text on standard input, wrapped, after FIRST and then REST.
wrap() { fold -s -w "$1" | sed -e 's/ *$//' -e "1s/^/$2/" -e "1!s/^/$3/"; }

debian() {
  local version= date= line first=1
  while IFS= read -r line; do
    if [[ $line != $'\t'* ]]; then
      [ -z "$version" ] || printf '\n -- %s  %s\n' "$maintainer" "$(date -u -R -d "$date")"
      read -r version date <<<"$line"
      ((first)) || echo
      first=0
      printf 'psidmv (%s-1) unstable; urgency=medium\n\n' "$version"
    else
      wrap 74 '  * ' '    ' <<<"${line#$'\t'}"
    fi
  done < <(releases)
  printf '\n -- %s  %s\n' "$maintainer" "$(date -u -R -d "$date")"
}

rpm() {
  local line first=1 version date
  while IFS= read -r line; do
    if [[ $line != $'\t'* ]]; then
      read -r version date <<<"$line"
      ((first)) || echo
      first=0
      printf '* %s %s - %s-1\n' "$(date -u -d "$date" '+%a %b %d %Y')" "${maintainer% <>}" "$version"
    else
      wrap 76 '- ' '  ' <<<"${line#$'\t'}"
    fi
  done < <(releases)
}

check() {
  local status=0 cmakelists=$root/CMakeLists.txt newest version epoch
  newest=$(releases | head -n 1)
  version=$(sed -n 's/^project(psidmv VERSION \([0-9.]*\) .*/\1/p' "$cmakelists")
  epoch=$(sed -n 's/^set(PSIDMV_RELEASE_EPOCH \([0-9]*\))$/\1/p' "$cmakelists")
  [ "$newest" = "$version $(date -u -d "@$epoch" +%F)" ] ||
    { echo "NEWS's newest release is '$newest', CMakeLists.txt's $version of @$epoch"; status=1; }
  diff -u <(debian) "$root/debian/changelog" || { echo "debian/changelog is not NEWS's"; status=1; }
  diff -u <(rpm) <(sed -n '/^%changelog$/,$p' "$root/psidmv.spec" | tail -n +2) ||
    { echo "psidmv.spec's %changelog is not NEWS's"; status=1; }
  ((status)) || echo "the changelogs are NEWS's, for $version"
  return $status
}

case ${1-} in
debian | rpm | check) "$1" ;;
*) echo "usage: changelogs.sh debian|rpm|check" >&2; exit 2 ;;
esac
