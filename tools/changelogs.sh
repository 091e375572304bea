#!/usr/bin/env bash
# Makes what NEWS gives the packages and the man page: a release sets its version and day in
# NEWS alone (a new "psidmv VERSION (YYYY-MM-DD)" line and its items), then runs `changelogs.sh
# write`.
#   changelogs.sh debian    debian/changelog, to standard output: each release as VERSION-1 for
#                           unstable
#   changelogs.sh rpm       the %changelog of psidmv.spec, to standard output
#   changelogs.sh write     writes debian/changelog, psidmv.spec's Version and %changelog, and the
#                           man page's date and version (.Dd, .Os)
#   changelogs.sh check [VERSION DAY]
#                           fails unless each of those is what NEWS makes, and, given a build's
#                           VERSION and DAY (YYYY-MM-DD), unless NEWS's newest release is that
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

# psidmv.spec and the man page on standard input, with NEWS's newest version and day.
rpm_spec() { sed -e "s/^Version:\( *\).*/Version:\1$version/" -e '/^%changelog$/q'; rpm; }
page() { sed -e "s/^\.Dd .*/.Dd $(date -u -d "$day" '+%B %-d, %Y')/" -e "s/^\.Os .*/.Os psidmv $version/"; }

write() {
  local new=$root/.changelogs.new
  debian >"$new" && mv "$new" "$root/debian/changelog"
  rpm_spec <"$root/psidmv.spec" >"$new" && mv "$new" "$root/psidmv.spec"
  page <"$root/src/psidmv.1" >"$new" && mv "$new" "$root/src/psidmv.1"
}

check() {
  local status=0
  [ $# -eq 0 ] || [ "$*" = "$version $day" ] ||
    { echo "NEWS's newest release is $version of $day, the build's $1 of $2"; status=1; }
  diff -u <(debian) "$root/debian/changelog" || { echo "debian/changelog is not NEWS's"; status=1; }
  diff -u <(rpm_spec <"$root/psidmv.spec") "$root/psidmv.spec" ||
    { echo "psidmv.spec's Version or %changelog is not NEWS's"; status=1; }
  diff -u <(page <"$root/src/psidmv.1") "$root/src/psidmv.1" ||
    { echo "the man page's .Dd or .Os is not NEWS's"; status=1; }
  ((status)) || echo "the changelogs, psidmv.spec and the man page are NEWS's, for $version"
  return $status
}

case ${1-} in
debian | rpm | write | check) read -r version day _ < <("$root/tools/version.sh"); "$@" ;;
*) echo "usage: changelogs.sh debian|rpm|write|check" >&2; exit 2 ;;
esac
