#!/usr/bin/env bash
# Reads the resources back from the built Windows executable: the version must be the project's
# in every place Windows shows it, the names and copyright as the project gives them, and the
# manifest must ask for what psidmv needs.
#   resources_test.sh EXE WINDRES VERSION LICENSE
set -u
exe=$1 windres=$2 version=$3 license=$4
rc=$("$windres" -i "$exe" -O rc) || { echo "FAIL: $windres cannot read $exe"; exit 1; }
failed=0
# has WHAT TEXT: the resources hold the line TEXT (leading blanks aside).
has() {
  if grep -qxF -- "$2" <<<"$(sed 's/^ *//' <<<"$rc")"; then
    echo "ok $1"
  else
    echo "FAIL $1: no line '$2'"
    failed=1
  fi
}
IFS=. read -r major minor patch <<<"$version"
copyright=$(grep -m1 '^Copyright ' "$license")
has "file version" "FILEVERSION $major, $minor, $patch, 0"
has "product version" "PRODUCTVERSION $major, $minor, $patch, 0"
has "file version text" "VALUE \"FileVersion\", \"$version\""
has "product version text" "VALUE \"ProductVersion\", \"$version\""
has "product name" 'VALUE "ProductName", "psidmv"'
has "description" 'VALUE "FileDescription", "Rename a PSID tune file after its title"'
has "copyright" "VALUE \"LegalCopyright\", \"$copyright\""
has "manifest" '1 24 /* RT_MANIFEST */'
manifest=$(sed -n '/^1 24 /,/^END/p' <<<"$rc")
for want in 'level=""asInvoker""' '>true</longPathAware>' 'Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""'; do
  if grep -qF -- "$want" <<<"$manifest"; then
    echo "ok manifest $want"
  else
    echo "FAIL manifest: no $want"
    failed=1
  fi
done
((failed == 0))
