# Measurements of one process, for the benchmark and the instruction check. Source it.
# Each function runs CMD... in the current directory and prints one number.

# instructions CMD...: the instructions CMD executes, counted by callgrind (repeatable), in this
# environment, or in an empty one if BARE is set (the start-up reads the environment: the more it
# holds, the more a run costs, the empty program's as much as psidmv's).
instructions() {
  local log pre=()
  [ -z "${BARE-}" ] || pre=(env -i)
  log=$(mktemp) || return
  "${pre[@]}" "$(command -v valgrind)" --tool=callgrind --callgrind-out-file=/dev/null \
    --log-file="$log" "$@" >/dev/null 2>&1 </dev/null
  sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$log" | tr -d ,
  rm -f "$log"
}

# syscalls CMD...: the system calls CMD makes, its children included.
syscalls() {
  local log
  log=$(mktemp) || return
  strace -f -c -o "$log" "$@" >/dev/null 2>&1 </dev/null
  awk '$NF == "total" { print $4 }' "$log"
  rm -f "$log"
}

# peak_kib CMD...: the most memory CMD holds at once (maximum resident set size, KiB).
peak_kib() {
  local log
  log=$(mktemp) || return
  /usr/bin/time -f %M -o "$log" "$@" >/dev/null 2>&1 </dev/null
  tail -n 1 "$log"
  rm -f "$log"
}

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# within A B LIMIT: succeeds if A / B is at most LIMIT.
within() { awk -v a="$1" -v b="$2" -v l="$3" 'BEGIN { exit !(a / b <= l) }'; }
