#!/usr/bin/env bash
# Boots Debian's own kernel in qemu, with this machine's userland, and runs one job there: for
# the file systems and servers that this machine's kernel cannot load (vfat, exfat, f2fs, udf,
# cifs, ksmbd, nfsd...), which the guest kernel loads from its own package with modprobe.
#   guest.sh KERNEL_DEB WORK JOB [SECONDS]
# KERNEL_DEB is a linux-image-*-amd64 package (never installed: dpkg-deb unpacks it); WORK an
# empty folder of the caller's, which the caller removes: it gets the unpacked kernel, the
# initramfs and the guest's console, console.log. JOB is a folder holding the script `run`, which
# the guest runs with bash as root, in JOB, at the same path: JOB is shared read-write with the
# guest, and is how the job's results come out. The rest of this machine's root is the guest's
# root, read-only, with a tmpfs over it for writes (gone with the guest), and fresh proc, sys,
# dev, /run and /tmp (this machine's /tmp is hidden there: a job takes what it needs from there in
# JOB); the package's modules are at /lib/modules. So the programs and the build are at the same
# paths in the guest as here, and run on the guest's kernel.
# The guest has no network device at all: its servers can reach nothing but its loopback. It runs
# without the kernel's mitigations of speculative execution, which guard nothing here and cost an
# emulated machine dearly, and without the kernel's check of the timer at boot, which an emulated
# timer on a busy host fails (the kernel then panics: "IO-APIC + timer doesn't work").
# A guest whose kernel fails before its init runs (on a busy host, in its own start-up) boots again,
# twice at the most. A guest whose kernel oopses later is ended at once, and its job runs once more
# in a fresh guest, which fails where the kernel oopses again; one whose kernel only reports that
# it was kept from running (a soft lockup, an RCU stall: tests/lib/kernel_log.sh) runs on, and
# says so.
# qemu emulates the machine (TCG): no /dev/kvm is needed (a KVM guest was seen to hang at boot in
# a machine that is itself virtual). It gets 2 processors and PSIDMV_GUEST_MEMORY MiB (1024), and
# SECONDS (1800) to end; a guest still running then is killed.
# Its memory is taken whole at its start (-mem-prealloc), and only where this machine has it free
# with room to spare: a guest waits for it, up to PSIDMV_GUEST_WAIT seconds (1800), one guest
# admitted at a time across the machine (a lock in /run/lock), so that guests started together,
# by any number of runs, never count the same free memory, nor what a guest running is still to
# take, and none is later killed by the OOM killer for want of memory that it was promised. Where
# this machine lets a process lower its OOM score (CAP_SYS_RESOURCE), the guest's leaves that
# memory out: it ranks as qemu's own size.
# Exit status: the job's, or 1 if the guest could not boot or ended before the job did (the
# console log says why), or never got its memory; 77, with a line `skip: REASON`, if this machine
# lacks what it needs.
set -u
skip() {
  echo "skip: $*"
  exit 77
}
deb=$1 work=$2 job=$3 seconds=${4:-1800}
memory=${PSIDMV_GUEST_MEMORY:-1024} wait_limit=${PSIDMV_GUEST_WAIT:-1800}
. "$(dirname "$0")/kernel_log.sh"
for c in qemu-system-x86_64 dpkg-deb depmod modprobe cpio gzip flock; do
  command -v "$c" >/dev/null || skip "$c is not installed"
done
busybox=$(command -v busybox) || skip "busybox is not installed (Debian: busybox-static)"
# The initramfs has no C library: its busybox must be the static one.
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' ||
  skip "$busybox is not linked statically (Debian: busybox-static)"
[ -f "$deb" ] || skip "no kernel package $deb"
[ -f "$job/run" ] || { echo "no job $job/run"; exit 2; }
job=$(realpath "$job") work=$(realpath "$work")

dpkg-deb -x "$deb" "$work/kernel" || { echo "cannot unpack $deb"; exit 1; }
kernel=$(ls "$work"/kernel/boot/vmlinuz-* 2>/dev/null | head -n 1)
[ -n "$kernel" ] || { echo "$deb holds no kernel"; exit 1; }
version=${kernel##*/vmlinuz-}
modules=$work/kernel/lib/modules
# The package leaves the module index to its installation.
depmod -b "$work/kernel" "$version" || exit 1

# The initramfs: busybox, the modules that reach the two shares and the overlay, in the order of
# their dependencies, and init.
initramfs=$work/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys,modules,lower,rw,root} || exit 1
cp "$busybox" "$initramfs/bin/busybox" || exit 1
for m in virtio_pci 9pnet_virtio 9p overlay; do
  modprobe -d "$work/kernel" -S "$version" --show-depends "$m" ||
    { echo "the kernel has no module $m"; exit 1; }
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' >"$work/order" || exit 1
while read -r m; do
  cp "$m" "$initramfs/modules/" && echo "${m##*/}" >>"$initramfs/modules/order" || exit 1
done <"$work/order"
# The paths are written in, not passed on the kernel's command line, which would take them apart.
cat >"$initramfs/init" <<EOF
#!/bin/busybox sh
# PID 1 of the guest: mounts the root and the job's share, runs the job, powers off.
/bin/busybox --install -s /bin
export PATH=/bin
job='$job' modules='$modules'
say() { echo "guest: \$*" >/dev/console; }
mount -t devtmpfs devtmpfs /dev
say booted
mount -t proc proc /proc
mount -t sysfs sysfs /sys
while read -r m; do insmod "/modules/\$m" || say "cannot load \$m"; done </modules/order
# cache=loose: the root is read-only here and nothing changes it while the job runs, so the guest
# may keep what it read, which spares most of the slow trips to the host.
share='trans=virtio,version=9p2000.L,msize=512000'
mount -t 9p -o "\$share,ro,cache=loose" host /lower || { say "cannot mount the host's root"; poweroff -f; }
mount -t tmpfs -o mode=755 tmpfs /rw && mkdir /rw/upper /rw/work &&
  mount -t overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work overlay /root ||
  { say "cannot make the root writable"; poweroff -f; }
mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
mount -t devtmpfs devtmpfs /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts devpts /root/dev/pts
mount -t tmpfs tmpfs /root/dev/shm
mount -t tmpfs -o mode=1777 tmpfs /root/tmp
mount -t tmpfs -o mode=755 tmpfs /root/run
mkdir -p /root/lib/modules && mount --bind "/lower\$modules" /root/lib/modules
mkdir -p "/root\$job" && mount -t 9p -o "\$share" job "/root\$job" || { say "cannot mount the job"; poweroff -f; }
# The new root becomes the root of PID 1 and of the kernel's own threads, which share it: the
# kernel then runs /sbin/modprobe of the host's to load a module it wants (a file system's, a
# cipher, a character set), and ksmbd finds its share's folder. The rest runs from the new root.
mkdir -p /root/run/guest && cp /bin/busybox /init2 /root/run/guest/ &&
  exec switch_root /root /run/guest/busybox sh /run/guest/init2 "\$job"
say "cannot switch to the root"
poweroff -f
EOF
cat >"$initramfs/init2" <<'EOF'
# What PID 1 runs on the new root: the job, then the power off. $1 is the job's folder.
/usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  TMPDIR=/tmp /bin/bash -c 'cd "$1" && exec bash ./run' run "$1" >/dev/console 2>&1 </dev/null
echo $? >"$1/status"
sync
umount "$1"
/run/guest/busybox poweroff -f
EOF
chmod 755 "$initramfs/init" || exit 1
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz" || exit 1

rm -f "$job/status"
# What qemu takes beside the guest's memory, in MiB: its cache of translated code, which it would
# else let grow to a whole GiB as the guest runs (seen at 2 GiB a qemu under load), held to
# code_cache; its own code and data.
code_cache=256 qemu_own=128
# What an admission leaves free for the rest of the machine (tests beside the guests, compilers
# of other runs), which may grow as much once the guest runs.
reserve=1024
# A qemu takes its guest's memory at once, but its code cache and its own parts grow later: each
# guest running is listed in the folder `promises` (a file named by qemu's pid, holding the MiB
# it may take in all), and what it may still take counts as taken for the next admission, which
# else sees free what an earlier guest is still to take (seen: 18 guests admitted, then a qemu
# killed by the OOM killer once their code caches grew).
locks=/run/lock
[ -w "$locks" ] || locks=${TMPDIR:-/tmp}
promises=$locks/psidmv-guests
# promised: prints the MiB that the guests running may still take beyond what they hold, and
# forgets each whose qemu has ended.
promised() {
  local f pid took held sum=0
  for f in "$promises"/*; do
    [ -f "$f" ] || continue
    pid=${f##*/} held=
    read -r took <"$f" 2>/dev/null
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = qemu-system-x86 ] &&
      held=$(awk '$1 == "VmRSS:" { print int($2 / 1024) }' "/proc/$pid/status" 2>/dev/null)
    [ -n "$held" ] || { rm -f "$f"; continue; }
    ((took > held)) && sum=$((sum + took - held))
  done
  echo "$sum"
}
# admit: waits until this machine has the guest's memory free beside what qemu itself takes,
# what the guests running may still take, and a reserve for the rest of the machine, and returns
# holding the admission's lock on descriptor 9; fails after wait_limit seconds.
admit() {
  local need=$((memory + code_cache + qemu_own + reserve)) waited=$SECONDS available said=0
  mkdir -p "$promises" && exec 9>>"$locks/psidmv-guest.lock" || return 1
  while :; do
    flock -w "$wait_limit" 9 || break
    available=$(($(awk '$1 == "MemAvailable:" { print int($2 / 1024) }' /proc/meminfo) - $(promised)))
    if ((available >= need)); then
      ((!said)) || echo "the guest got its memory after $((SECONDS - waited)) s"
      return 0
    fi
    flock -u 9
    ((said++)) || echo "the guest waits for $need MiB of memory; $available MiB are free"
    ((SECONDS - waited < wait_limit)) || break
    sleep 5
  done
  echo "FAIL: the guest did not get $need MiB of memory in $wait_limit s (${available:-?} MiB free)"
  return 1
}
total=$(awk '$1 == "MemTotal:" { print int($2 / 1024) }' /proc/meminfo)
# end_guest: qemu gets ten seconds to end on SIGTERM before it is killed.
end_guest() {
  local i
  kill -TERM "$qemu" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$qemu" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$qemu" 2>/dev/null
}
# boot: starts the guest once it is admitted, and waits for it to end: sets qemu, status, oops
# and late. A kernel that has oopsed may leave its callers waiting for good on what the oops left
# locked (a share's client retries for ever): the guest is ended then, a few seconds later for the
# rest of the trace. So is a guest still running after its time.
boot() {
  admit || exit 1
  rm -f "$work/console.log"
  # The job's share keeps the guest's owners and modes as they are (security_model=none), since
  # root writes it; multidevs=remap keeps inode numbers apart across the host's mounts.
  (
    echo "$((-memory * 1000 / total))" >/proc/self/oom_score_adj 2>/dev/null
    exec qemu-system-x86_64 -accel "tcg,thread=multi,tb-size=$code_cache" -cpu max -smp 2 -m "$memory" -mem-prealloc \
      -nodefaults -no-reboot -display none -monitor none -nic none \
      -serial "file:$work/console.log" \
      -kernel "$kernel" -initrd "$work/initramfs.gz" \
      -append 'console=ttyS0 panic=-1 quiet mitigations=off no_timer_check' \
      -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
      -virtfs "local,path=$job,mount_tag=job,security_model=none,multidevs=remap"
  ) >"$work/qemu.log" 2>&1 9>&- &
  qemu=$!
  echo "$((memory + code_cache + qemu_own))" >"$promises/$qemu"
  # The next guest is admitted once this one holds its memory, which it takes before it boots.
  while kill -0 "$qemu" 2>/dev/null && [ ! -s "$work/console.log" ] &&
    (($(awk '$1 == "VmRSS:" { print int($2 / 1024) }' "/proc/$qemu/status" 2>/dev/null || echo 0) < memory)); do
    sleep 0.2
  done
  flock -u 9
  exec 9>&-
  oops=0 late=0
  local deadline=$((SECONDS + seconds))
  while kill -0 "$qemu" 2>/dev/null; do
    if kernel_fault "$work/console.log" >/dev/null; then
      oops=1
      sleep 5
      end_guest
      break
    fi
    if ((SECONDS >= deadline)); then
      late=1
      end_guest
      break
    fi
    sleep 1
  done
  wait "$qemu"
  status=$?
  rm -f "$promises/$qemu"
}
# show_oops: the console from a little before the kernel's first fault.
show_oops() {
  local line
  line=$(kernel_fault "$work/console.log")
  tail -n "+$((line > 5 ? line - 5 : 1))" "$work/console.log" | head -n 60
}
# An emulated machine that fails before init runs (a kernel that panics in its own start-up, on
# a busy host, before any module of a job is loaded) is no fault of what the job tests: it is
# booted again, twice at the most, and says so. A kernel that oopses later runs the whole job
# once more in a fresh guest, and fails only where it oopses again: a driver's fault comes again
# with what the job does, while an emulated machine on a busy host was seen to oops once, in the
# guest's own overlay of its root (a call to address 0, with flags no processor sets).
for run in 1 2; do
  for boots in 1 2 3; do
    boot
    grep -q '^guest: booted' "$work/console.log" 2>/dev/null || ((late)) || ((boots == 3)) || {
      echo "the guest failed before its init ran (boot $boots), and boots again:"
      tail -n 5 "$work/console.log"
      continue
    }
    break
  done
  ((oops && run == 1)) || break
  show_oops
  echo "the guest's kernel oopsed (above): the job runs once more, in a fresh guest"
  rm -f "$job/status"
done
if ((oops)); then
  show_oops
  echo "FAIL: the guest's kernel oopsed, in both guests"
  exit 1
fi
if stalls=$(kernel_stalls "$work/console.log"); then
  echo "the guest's kernel reported stalls ($(wc -l <<<"$stalls")), no fault of a driver: this machine was short of processor time"
  head -n 5 <<<"$stalls"
fi
if [ ! -s "$job/status" ]; then
  ((status == 0)) || echo "qemu: status $status$( ((late)) && echo ", killed after $seconds s")"
  cat "$work/qemu.log"
  tail -n 50 "$work/console.log"
  echo "FAIL: the guest ended before its job"
  exit 1
fi
exit "$(cat "$job/status")"
