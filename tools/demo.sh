#!/usr/bin/env bash
# Makes a sample tune in DIR and lets psidmv rename it, showing the folder before and after.
#   demo.sh PSIDMV DIR
set -eu
psidmv=$(realpath "$1")
. "$(dirname "$0")/make_sid.sh"
rm -rf "$2" && mkdir -p "$2" && cd "$2"
make_sid sample.sid 'Moonrise'
echo "before: $(ls)"
echo "$ psidmv sample.sid"
status=0
"$psidmv" sample.sid || status=$?
echo "exit status $status"
echo "after:  $(ls)   (in $PWD)"
# /usr/local is root's: a user installs there with sudo, as the README says.
sudo=sudo
((EUID != 0)) || sudo=
echo "psidmv is $psidmv; to put it on the PATH: ${sudo:+$sudo }cmake --install $(dirname "$psidmv") --prefix /usr/local"
