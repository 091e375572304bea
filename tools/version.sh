#!/usr/bin/env bash
# Prints the release that a source tree is, as "VERSION YYYY-MM-DD EPOCH": NEWS's newest release
# line, "psidmv VERSION (YYYY-MM-DD)", the one place where a release sets its version and day (as
# CMakeLists.txt reads it), and that day's midnight UTC in seconds since 1970, at which the
# release's files are dated.
#   version.sh [SOURCE]      SOURCE: the tree, by default the one this script is in
set -euo pipefail
news=${1:-$(dirname "$0")/..}/NEWS
line=$(grep -m 1 -E '^psidmv [0-9]+\.[0-9]+\.[0-9]+ \(20[0-9]{2}-[0-9]{2}-[0-9]{2}\)$' "$news") ||
  { echo "$news names no release as \"psidmv VERSION (YYYY-MM-DD)\"" >&2; exit 1; }
read -r _ version day <<<"${line//[()]/}"
echo "$version $day $(date -u -d "$day" +%s)"
