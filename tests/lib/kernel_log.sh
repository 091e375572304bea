# What a guest's console says of its kernel (guest.sh; tests/lib/kernel_log_test.sh tests it).
# Source it. It gives:
#   kernel_fault LOG    prints the number of the first ended line of LOG that shows a fault of
#                       the kernel, a driver's or its own, and succeeds; fails where there is none
#   kernel_stalls LOG   prints the lines of LOG that say the kernel was kept from running (a soft
#                       lockup, a stall of RCU, a task blocked for long), and succeeds; fails
#                       where there is none
# A fault is an oops, a BUG: (but a soft lockup), a kernel BUG at, a general protection fault (but
# a program's, which the kernel's traps: line names), a kernel's WARNING, a panic, or a Call Trace:
# that no report of a stall leads. A stall is no fault of a
# driver: on a host short of processor time an emulated processor does not run for seconds, and
# the kernel's watchdogs take that for a lockup. Its report brings a trace of its own, or several
# (each processor's, the RCU thread's), each ended by </TASK>: such a trace is the stall's. A
# stall can hide a real lockup, but then the job hangs, and the guest's time limit fails it.

# The lines that begin a stall's report, or one more trace of it.
kernel_log_stall='watchdog: BUG: soft lockup|rcu: INFO: .*stall|rcu: .*kthread (starved|timer wakeup)|rcu: RCU grace-period kthread stack dump|rcu: Stack dump where RCU|NMI backtrace for cpu|INFO: task .* blocked for more than'
kernel_log_fault='BUG:|Oops:|kernel BUG at|general protection fault|WARNING: CPU:|Kernel panic|Call Trace:'

# The console is read while the guest writes it: a last line not yet ended is left for the next
# reading, as it may be the start of a stall's report ("watchdog: BUG: " before "soft lockup").
kernel_fault() {
  local lines
  lines=$(wc -l <"$1" 2>/dev/null) || return 1
  head -n "$lines" "$1" | awk -v stall="$kernel_log_stall" -v fault="$kernel_log_fault" '
    $0 ~ stall { in_stall = 1; next }
    /traps: .*\[[0-9]+\] general protection fault/ { next }
    /Call Trace:/ { if (in_stall) next }
    /<\/TASK>/ { in_stall = 0 }
    $0 ~ fault { print NR; found = 1; exit }
    END { exit !found }'
}

kernel_stalls() {
  grep -E "$kernel_log_stall" "$1" 2>/dev/null
}
