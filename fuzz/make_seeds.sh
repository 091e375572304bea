#!/usr/bin/env bash
# Writes the fuzzer's seed corpus into DIR: tune files of the titles that matter, each behind the
# two bytes that choose the faults.
#   make_seeds.sh DIR
set -eu
. "$(dirname "$0")/../tools/make_sid.sh"
mkdir -p "$1"
cd "$1"
n=0
seed() { # seed FLAGS-FORMAT TITLE [SIGNATURE]
  make_sid tune "$2" "${3-PSID}"
  { printf "$1"; cat tune; } >"seed$((++n))"
  rm tune
}
for title in Moonrise '???' '??? ' '' '\000Moon' 'Moon\000rise' 'Line\nbreak' \
  'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345' 'AC/DC' '\200\377\303\251'; do
  seed '\000\000' "$title"
done
seed '\000\000' Moonrise RSID
seed '\001\000' Moonrise
seed '\002\030' Moonrise
seed '\002\002' Moonrise
seed '\014\000' Moonrise
printf '\000\000PSID' >"seed$((++n))"
printf '\000\000PSI' >"seed$((++n))"
