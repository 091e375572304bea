#!/usr/bin/env bash
# kernel_log.sh's reading of a guest's console, on the reports that Debian's 6.1 and 6.12 kernels
# print: each case is a console, the line that kernel_fault must name (none: no fault), and
# whether kernel_stalls must find a stall.
#   kernel_log_test.sh
set -u
. "$(dirname "$0")/kernel_log.sh"
failed=0 passed=0
work=$(mktemp -d "${TMPDIR:-/tmp}/psidmv-kernel-log.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

boot='[    0.000000] Linux version 6.1.0-61-amd64 (debian-kernel@lists.debian.org)
[    0.112000] rcu: Preemptible hierarchical RCU implementation.
[    0.112001] rcu: 	RCU restricting CPUs from NR_CPUS=8192 to nr_cpu_ids=2.
[    1.792801] Invalid ELF header magic: != ELF'
soft_lockup='[   52.123456] watchdog: BUG: soft lockup - CPU#1 stuck for 26s! [mkfs.f2fs:312]
[   52.124000] Modules linked in: f2fs crc32_generic loop overlay 9p 9pnet_virtio virtio_pci
[   52.125000] CPU: 1 PID: 312 Comm: mkfs.f2fs Not tainted 6.1.0-61-amd64 #1  Debian 6.1.197-1
[   52.125100] Hardware name: QEMU Standard PC (i440FX + PIIX, 1996), BIOS 1.16.2-debian-1.16.2-1
[   52.125200] RIP: 0010:clear_page_erms+0x7/0x10
[   52.125400] RSP: 0018:ffffb1c0c03a7c30 EFLAGS: 00000246
[   52.126000] Call Trace:
[   52.126100]  <TASK>
[   52.126200]  get_page_from_freelist+0x6c4/0x1170
[   52.126900]  </TASK>'
rcu_stall='[  120.000000] rcu: INFO: rcu_preempt detected stalls on CPUs/tasks:
[  120.000001] rcu: 	1-...!: (1 GPs behind) idle=4a2c/0/0x1 softirq=2403/2404 fqs=0
[  120.000002] 	(detected by 0, t=21002 jiffies, g=1234, q=56 ncpus=2)
[  120.000003] Sending NMI from CPU 0 to CPUs 1:
[  120.000004] NMI backtrace for cpu 1
[  120.000005] CPU: 1 PID: 0 Comm: swapper/1 Not tainted 6.1.0-61-amd64 #1  Debian 6.1.197-1
[  120.000006] RIP: 0010:default_idle+0xb/0x10
[  120.000007] Call Trace:
[  120.000008]  <TASK>
[  120.000009]  default_idle_call+0x2e/0xe0
[  120.000010]  </TASK>
[  120.000011] rcu: rcu_preempt kthread timer wakeup didn'"'"'t happen for 20999 jiffies! g1234 f0x0
[  120.000012] rcu: 	Possible timer handling issue on cpu=1 timer-softirq=1234
[  120.000013] rcu: rcu_preempt kthread starved for 21000 jiffies! g1234 f0x0 ->cpu=1
[  120.000014] rcu: 	Unless rcu_preempt kthread gets sufficient CPU time, OOM is now expected behavior.
[  120.000015] rcu: RCU grace-period kthread stack dump:
[  120.000016] task:rcu_preempt     state:I stack:0     pid:15    ppid:2      flags:0x00004000
[  120.000017] Call Trace:
[  120.000018]  <TASK>
[  120.000019]  __schedule+0x34d/0x9e0
[  120.000020]  </TASK>'
self_stall='[   88.000000] rcu: INFO: rcu_preempt self-detected stall on CPU
[   88.000001] rcu: 	0-....: (20997 ticks this GP) idle=1b5c/1/0x4000000000000000
[   88.000002] 	(t=21000 jiffies g=3045 q=88 ncpus=2)
[   88.000003] CPU: 0 PID: 455 Comm: bash Not tainted 6.12.122+deb12-amd64 #1  Debian 6.12.122-1~deb12u1
[   88.000004] RIP: 0010:native_safe_halt+0xb/0x10
[   88.000005] Call Trace:
[   88.000006]  <IRQ>
[   88.000007]  rcu_sched_clock_irq+0x46b/0xb90
[   88.000008]  </IRQ>
[   88.000009]  <TASK>
[   88.000010]  do_syscall_64+0x82/0x190
[   88.000011]  </TASK>'
hung_task='[  245.000000] INFO: task kworker/u4:2:87 blocked for more than 120 seconds.
[  245.000001]       Not tainted 6.1.0-61-amd64 #1 Debian 6.1.197-1
[  245.000002] "echo 0 > /proc/sys/kernel/hung_task_timeout_secs" disables this message.
[  245.000003] task:kworker/u4:2    state:D stack:0     pid:87    ppid:2      flags:0x00004000
[  245.000004] Workqueue: writeback wb_workfn (flush-7:0)
[  245.000005] Call Trace:
[  245.000006]  <TASK>
[  245.000007]  __schedule+0x34d/0x9e0
[  245.000008]  </TASK>'
null_oops='[   33.000000] BUG: kernel NULL pointer dereference, address: 0000000000000008
[   33.000001] #PF: supervisor read access in kernel mode
[   33.000004] Oops: 0000 [#1] PREEMPT SMP NOPTI
[   33.000005] CPU: 0 PID: 400 Comm: psidmv Not tainted 6.1.0-61-amd64 #1  Debian 6.1.197-1
[   33.000006] RIP: 0010:ksmbd_vfs_rename+0x40/0x1c0 [ksmbd]
[   33.000007] Call Trace:
[   33.000008]  <TASK>'
gpf='[   40.000000] general protection fault, probably for non-canonical address 0xdead000000000122: 0000 [#1] PREEMPT SMP NOPTI
[   40.000001] CPU: 1 PID: 77 Comm: kworker/1:2 Not tainted 6.1.0-61-amd64 #1  Debian 6.1.197-1
[   40.000002] RIP: 0010:f2fs_evict_inode+0x1a2/0x5a0 [f2fs]'
bug_at='[   41.000000] kernel BUG at fs/udf/inode.c:1234!
[   41.000001] invalid opcode: 0000 [#1] PREEMPT SMP NOPTI'
warning='[   42.000000] WARNING: CPU: 1 PID: 345 at fs/ntfs3/frecord.c:567 ni_write_inode+0x12/0x34 [ntfs3]
[   42.000001] Modules linked in: ntfs3 loop overlay 9p
[   42.000002] Call Trace:
[   42.000003]  <TASK>
[   42.000004]  </TASK>'
dump_stack='[   43.000000] ntfs3: loop0: ino=5, "$MFT" mft corrupted
[   43.000001] CPU: 0 PID: 501 Comm: psidmv Not tainted 6.12.122+deb12-amd64 #1  Debian 6.12.122-1~deb12u1
[   43.000002] Call Trace:
[   43.000003]  <TASK>
[   43.000004]  dump_stack_lvl+0x5d/0x80
[   43.000005]  </TASK>'
panic='[    0.400000] ..MP-BIOS bug: 8254 timer not connected to IO-APIC
[    0.410000] Kernel panic - not syncing: IO-APIC + timer doesn'"'"'t work!  Boot with apic=debug'
user_gpf='[   44.000000] traps: mkfs.vfat[612] general protection fault ip:7f1e2c0a1b2c sp:7ffd1e2f3a40 error:0 in libc.so.6[7f1e2c000000+155000]'
job='guest: cannot load 9p.ko
ok 12 renamed whole'

# check NAME FAULT STALL PART...: the console of the PARTs, one after the other, and then the
# line not yet ended `unended` (none where it is empty), as a console read while it is written.
unended=''
check() {
  local name=$1 fault=$2 stall=$3 got_fault got_stall
  shift 3
  printf '%s\n' "$@" >"$work/console.log"
  printf '%s' "$unended" >>"$work/console.log"
  got_fault=$(kernel_fault "$work/console.log") || got_fault=none
  kernel_stalls "$work/console.log" >/dev/null && got_stall=yes || got_stall=no
  if [ "$got_fault:$got_stall" = "$fault:$stall" ]; then
    ((++passed))
  else
    echo "FAIL: $name: fault at $got_fault, stall $got_stall; wanted $fault, $stall"
    ((++failed))
  fi
}
check 'a clean boot and job' none no "$boot" "$job"
check 'a soft lockup' none yes "$boot" "$soft_lockup" "$job"
check 'an RCU stall, with the traces of each processor and the RCU thread' none yes "$boot" "$rcu_stall"
check 'a self-detected RCU stall, its trace in an interrupt' none yes "$boot" "$self_stall"
check 'a task blocked for long' none yes "$boot" "$hung_task"
check 'stalls, one after the other' none yes "$soft_lockup" "$hung_task" "$soft_lockup" "$rcu_stall"
check 'a program'"'"'s general protection fault' none no "$boot" "$user_gpf"
check 'an empty console' none no ''
check 'a driver'"'"'s NULL pointer' 5 no "$boot" "$null_oops"
check 'a general protection fault' 5 no "$boot" "$gpf"
check 'a kernel BUG at' 5 no "$boot" "$bug_at"
check 'a WARNING' 5 no "$boot" "$warning"
check 'a trace with no stall before it' 7 no "$boot" "$dump_stack"
check 'a panic at boot' 2 no "$panic"
check 'an oops after a soft lockup' 15 yes "$boot" "$soft_lockup" "$null_oops"
check 'a trace after a soft lockup and the job'"'"'s lines' 19 yes "$boot" "$soft_lockup" "$job" "$dump_stack"
check 'an oops inside a stall'"'"'s report' 11 yes "$boot" "$(head -n 6 <<<"$rcu_stall")" "$null_oops"
check 'a trace right after a soft lockup'"'"'s' 13 yes "$soft_lockup" "$dump_stack"
unended='[  198.954423] watchdog: BUG: '
check 'a stall'"'"'s first line, not yet ended' none no "$boot" "$job"
check 'an oops before a line not yet ended' 5 no "$boot" "$null_oops"
unended='[   33.000000] BUG: kernel NULL pointer dereference, address: 0000000000000008'
check 'an oops'"'"'s first line, not yet ended, counts once it ends' none no "$boot"
unended=''
echo "$passed passed, $failed failed"
((failed == 0))
