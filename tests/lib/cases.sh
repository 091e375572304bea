# Counted checks of psidmv on a mounted volume, for the scripts of tests/volumes. Source it after
# test-lib.sh and mount.sh, once mount_scratch has made $scratch. It gives:
#   fail MESSAGE...        says "FAIL MESSAGE" and counts a failure (in place of test-lib's)
#   passed NAME BEFORE     one check passed, "ok NAME", if no failure came after the count BEFORE
#   finish                 the closing line "N passed, M failed", and exits 1 if any failed
#   run STATUS STDERR ARG...  one run of psidmv ($launcher, $psidmv) in the current directory,
#                          which must end with STATUS, say STDERR and write nothing else
#   holds ENTRY...         the current directory holds exactly these entries, spelt so
#   tune FILE TITLE        $scratch/FILE, a tune titled TITLE (a printf format) whose content
#                          names FILE
#   put FILE TITLE         that tune copied whole to FILE (see put)
#   is FILE ORIGINAL       FILE holds what the tune ORIGINAL held
#   listing DIR            every file below DIR with the hash of its content, sorted
# Where the mount writes back later (rclone), written_back names the folder behind $mnt, which
# put and is look at too; else it is empty.
written_back=''
passes=0 failures=0
fail() {
  printf 'FAIL %s\n' "$*"
  ((++failures))
}
passed() {
  ((failures > $2)) || { ((++passes)) && echo "ok $1"; }
}
finish() {
  printf '%d passed, %d failed\n' "$passes" "$failures"
  ((failures == 0))
  exit
}

run() {
  local want_status=$1 want_err=$2
  shift 2
  timeout "$hang_seconds" "${launcher[@]}" "$psidmv" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  local status=$?
  ((status == want_status)) || fail "status $status, expected $want_status"
  [ "$(cat "$scratch/err")" = "$want_err" ] || fail "said '$(cat "$scratch/err")'"
  [ ! -s "$scratch/out" ] || fail "wrote to standard output"
}

holds() {
  local got
  got=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')" ] || fail "holds $got"
}

tune() {
  make_sid "$scratch/$1" "$2" && printf '%s' "$1" >>"$scratch/$1"
}
# put FILE TITLE: made outside and copied in whole, as some of these file systems can neither
# append nor truncate; $scratch/FILE keeps its content for comparison. Where the mount writes
# back later, it returns once written back, or after two minutes: see written_back in
# stress_test.sh.
put() {
  tune "$1" "$2" && cp "$scratch/$1" "$1" || fail "cannot put $1"
  [ -z "$written_back" ] ||
    timeout 120 sh -c 'until cmp -s "$1" "$2"; do sleep 0.01; done' sh \
      "$written_back/$(realpath -m --relative-to="$mnt" "$1")" "$scratch/$1"
}

# is FILE ORIGINAL: where the mount writes back later, a failure says what the mount and the
# folder behind it hold, which may differ.
is() {
  cmp -s "$1" "$scratch/$2" && return 0
  local seen behind
  seen=$(cmp -- "$1" "$scratch/$2" 2>&1 | head -n 1)
  if [ -n "$written_back" ]; then
    behind=$(cmp -- "$written_back/$(realpath -m --relative-to="$mnt" "$1")" "$scratch/$2" 2>&1 |
      head -n 1)
    seen+="; behind the mount: ${behind:-the tune whole}"
  fi
  fail "$1 is not what $2 was ($seen)"
}

listing() {
  (cd "$1" && find . -type f -exec sha256sum -- {} + | LC_ALL=C sort -k 2)
}
