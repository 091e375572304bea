#!/usr/bin/env bash
# psidmv on a full card, served as users serve one: FAT32 or exFAT through its FUSE driver, alone
# or under a layer (mergerfs, bindfs, sshfs), or through the kernel's driver; each run judged from
# the image once the driver has ended (tests/lib/card.sh). And sshfs to a share on a card, where
# a hard link cannot be made.
#   card_test.sh GROUP PSIDMV [LAUNCHER...]
#   card_test.sh --groups
# It needs root, loop devices and /dev/fuse, and runs in a mount and a network namespace of its
# own (tests/lib/mount.sh), where sshd listens on 127.0.0.1. Whatever fails, it unmounts, stops
# and detaches all it made. Exit 77: this machine lacks what GROUP needs. card-vfat and
# card-exfat-kernel need the kernel's drivers: kernel_test.sh runs them in a guest.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
. "$tests_dir/lib/mount.sh"
group_args "$@"
volume_preamble -n
mount_scratch
. "$tests_dir/lib/cases.sh"
. "$tests_dir/lib/ssh.sh"
. "$tests_dir/lib/card.sh"
tune last.sid '999999 last tune' || exit 1

group_card-fat() {
  needs_card fat
  needs_sshfs
  needs mergerfs bindfs
  card_cases fat 3 hidden subtype sdcard mergerfs-single bindfs sshfs-single
}
group_card-exfat() {
  needs_card exfat
  needs_sshfs
  needs mergerfs bindfs
  card_cases exfat 3 single hidden subtype sdcard mergerfs bindfs sshfs
}
# fusefat with its threads, where a loss is a matter of timing: 200 runs, and 20 each for
# mergerfs and sshfs over it against mv -n, in CI's run (PSIDMV_SOAK=full); else a tenth and a
# quarter, which still race the threads. PSIDMV_CARD_RUNS and PSIDMV_CARD_LAYER_RUNS set the runs
# for measuring by hand, and PSIDMV_CARD_SETTINGS names other settings to measure (mergerfs,
# sshfs over threaded fusefat).
group_card-threaded() {
  needs_card fat
  needs_sshfs
  needs mergerfs
  local layer_runs=${PSIDMV_CARD_LAYER_RUNS:-$(soak 20 5)}
  card_cases fat "${PSIDMV_CARD_RUNS:-$(soak 200 20)}" ${PSIDMV_CARD_SETTINGS:-threaded}
  card_no_worse fat mergerfs "$layer_runs"
  card_no_worse fat sshfs "$layer_runs"
}
group_card-vfat() {
  needs_card vfat
  card_cases vfat 3 kernel hidden
}
group_card-exfat-kernel() {
  needs_card exfat-kernel
  card_cases exfat-kernel 3 kernel hidden
}

# sshfs, links allowed, to a share on a card, a file system without hard links, where the link
# fails as if the place forbade it (EACCES, from the server's "permission denied"): psidmv
# renames there all the same, and still refuses a folder that the server may not write
# (bind-mounted read-only behind the share) and a share served only to be read (sftp -R).
group_sshfs-nolinks() {
  needs_card fat
  needs_card exfat
  needs_sshfs
  local kind before check
  for kind in fat exfat; do
    before=$failures
    card_image "$kind" roomy && card_serve "$kind" "$scratch/$kind-roomy.img" single &&
      mkdir "$card/ro" "$card/sealed" && tune ro.sid Moonrise && tune sealed.sid Moonrise &&
      cp "$scratch/ro.sid" "$card/ro/" && cp "$scratch/sealed.sid" "$card/sealed/" &&
      mount_at "$card/ro" mount --bind "$card/ro" "$card/ro" &&
      mount -o remount,bind,ro "$card/ro" && card_ssh "$card" "" "$mnt" reconnect &&
      card_ssh "$card" -R "$scratch/sealed" reconnect ||
      { fail "$kind: cannot serve the share"; unmount_all; continue; }
    cd "$mnt/full" || exit 1
    put tune.sid Moonrise
    run 0 "" tune.sid
    holds Moonrise.dat
    is Moonrise.dat tune.sid
    put second.sid Moonrise
    run 1 "Unable to rename file: second.sid" second.sid
    holds Moonrise.dat second.sid
    is Moonrise.dat tune.sid
    is second.sid second.sid
    passed "$kind behind sshfs: renamed, a taken name refused" "$before"
    before=$failures
    cd "$mnt/ro" || exit 1
    run 1 "Unable to rename file: ro.sid" ro.sid
    holds ro.sid
    is ro.sid ro.sid
    cd "$scratch/sealed/sealed" || exit 1
    run 1 "Unable to rename file: sealed.sid" sealed.sid
    holds sealed.sid
    is sealed.sid sealed.sid
    passed "$kind behind sshfs: a read-only folder and a read-only share refused" "$before"
    before=$failures
    [ "$(ls -A "$card/full" | tr '\n' ' ')" = "Moonrise.dat second.sid " ] ||
      fail "left on the card: $(ls -A "$card/full" | tr '\n' ' ')"
    unmount_all
    check=fsck.vfat
    [ "$kind" = fat ] || check=fsck.exfat
    "$check" -n "$scratch/image" >"$scratch/check.log" 2>&1 ||
      { cat "$scratch/check.log"; fail "$check finds the image damaged"; }
    passed "$kind behind sshfs: nothing stray or damaged" "$before"
  done
}

run_group
finish
