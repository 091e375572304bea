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
# emulated machine dearly. A guest whose kernel oopses is ended at once, and fails.
# qemu emulates the machine (TCG): no /dev/kvm is needed (a KVM guest was seen to hang at boot in
# a machine that is itself virtual). It gets 2 processors and 1.5 GiB, and SECONDS (1800) to end;
# a guest still running then is killed.
# Exit status: the job's, or 1 if the guest could not boot or ended before the job did (the
# console log says why); 77, with a line `skip: REASON`, if this machine lacks what it needs.
set -u
skip() {
  echo "skip: $*"
  exit 77
}
deb=$1 work=$2 job=$3 seconds=${4:-1800}
for c in qemu-system-x86_64 dpkg-deb depmod modprobe cpio gzip timeout; do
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
# The job's share keeps the guest's owners and modes as they are (security_model=none), since
# root writes it; multidevs=remap keeps inode numbers apart across the host's mounts.
timeout -k 10 "$seconds" qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp 2 -m 1536 \
  -nodefaults -no-reboot -display none -monitor none -nic none \
  -serial "file:$work/console.log" \
  -kernel "$kernel" -initrd "$work/initramfs.gz" -append 'console=ttyS0 panic=-1 quiet mitigations=off' \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$job,mount_tag=job,security_model=none,multidevs=remap" \
  >"$work/qemu.log" 2>&1 &
qemu=$!
# A kernel that has oopsed may leave its callers waiting for good on what the oops left locked (a
# share's client retries for ever): the guest is ended then, a few seconds later for the rest of
# the trace, and fails.
oops=0
while kill -0 "$qemu" 2>/dev/null; do
  if grep -qE '(BUG:|Oops:|Kernel panic)' "$work/console.log" 2>/dev/null; then
    oops=1
    sleep 5
    kill -TERM "$qemu" 2>/dev/null
    break
  fi
  sleep 1
done
wait "$qemu"
status=$?
if ((oops)); then
  sed -n '/\(BUG:\|Oops:\|Kernel panic\)/,$p' "$work/console.log" | head -n 60
  echo "FAIL: the guest's kernel oopsed"
  exit 1
fi
if [ ! -s "$job/status" ]; then
  ((status == 0)) || echo "qemu: status $status$( ((status == 124)) && echo ", killed after $seconds s")"
  cat "$work/qemu.log"
  tail -n 50 "$work/console.log"
  echo "FAIL: the guest ended before its job"
  exit 1
fi
exit "$(cat "$job/status")"
