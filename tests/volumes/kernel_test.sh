#!/usr/bin/env bash
# The file-system groups of fs_test.sh and card_test.sh that need the kernel's own drivers and
# servers (vfat, exfat, f2fs, udf, ext4 with case folding, cifs to smbd and to ksmbd, NFSv4 and
# NFSv3 to nfsd, ntfs3, hfs, the full cards on vfat and exfat), and davfs2 (which cannot list a
# folder on every kernel) to Apache's WebDAV server, run in a guest of Debian's own kernel
# (guest.sh), for a machine whose kernel has none of them or loads no modules.
#   kernel_test.sh GROUP PSIDMV
#   kernel_test.sh --groups
# GROUP is one of the groups that --groups lists, each the group of its name, run in a
# guest of its own; `all` runs every one of them of the default kernel (not those of
# NEWER_KERNEL_GROUPS, which take a kernel of their own) in one guest, one after the other. It prints each group's log and passes if each passed.
# The kernel comes from Debian 12's own package, the linux-image-6.1.0-*-amd64 that
# linux-image-amd64 depends on; for cifs-ksmbd, whose ksmbd oopses in that kernel, from Debian
# 12's newer 6.12, the linux-image-6.12.*-amd64 that linux-image-6.12-amd64 depends on (the newest
# of either there), and so for the other groups of NEWER_KERNEL_GROUPS. ksmbd's tools come from
# ksmbd-tools, which conflicts with samba and so is never installed here; the WebDAV server of
# davfs2's groups is Apache's, from apache2-bin, libapr1 and libaprutil1, unpacked too. All are
# downloaded into PSIDMV_GUEST_DEBS (/var/cache/psidmv/guest): the test uses no network. Get
# them with
#   mkdir -p /var/cache/psidmv/guest && cd /var/cache/psidmv/guest &&
#   for meta in linux-image-amd64 linux-image-6.12-amd64; do
#     apt-get download "$(apt-cache depends $meta | sed -n 's/.*Depends: //p')"; done &&
#   apt-get download ksmbd-tools apache2-bin libapr1 libaprutil1
# (.ci/run does so). Exit 77: no root, no qemu, busybox or package.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
GROUPS_IN_GUEST=(vfat vfat-udisks exfat f2fs udf ext4-casefold cifs nfs4 card-vfat
  card-exfat-kernel cifs-ksmbd ntfs3 ntfs3-udisks ntfs3-nocase nfs3 vfat-win95 vfat-latin1 hfs
  davfs2 davfs2-nolocks)
# The groups of Debian 12's 6.12 kernel: ksmbd's, which oopses in 6.1, and those added since,
# which were measured there (6.1 is built without ntfs3).
NEWER_KERNEL_GROUPS=(cifs-ksmbd ntfs3 ntfs3-udisks ntfs3-nocase nfs3 vfat-win95 vfat-latin1 hfs
  davfs2 davfs2-nolocks)
if [ "$1" = --groups ]; then
  printf '%s\n' "${GROUPS_IN_GUEST[@]}"
  exit 0
fi
group=$1
psidmv=$(realpath "$2")
[ "${PSIDMV_TARGET-}" != windows ] || skip "the guest runs Linux programs"
((EUID == 0)) || skip "the guest's mounts and servers need root"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (Debian: qemu-system-x86)"
debs=${PSIDMV_GUEST_DEBS:-/var/cache/psidmv/guest}
# newest_deb GLOB: the newest package in $debs whose file name matches GLOB, by Debian's order of
# versions; empty if there is none.
newest_deb() {
  ls "$debs"/$1 2>/dev/null |
    while read -r f; do dpkg-deb -f "$f" Version | tr '\n' ' '; echo "$f"; done |
    sort -V | tail -n 1 | cut -d' ' -f2
}
ksmbd_deb=$(newest_deb 'ksmbd-tools_*_amd64.deb')
apache_debs=()
for p in apache2-bin libapr1 libaprutil1; do
  deb=$(newest_deb "${p}_*_amd64.deb")
  [ -z "$deb" ] || apache_debs+=("$deb")
done
newer=0
printf '%s\n' "${NEWER_KERNEL_GROUPS[@]}" | grep -qx -- "$group" && newer=1
case $group in
  all)
    run=()
    for g in "${GROUPS_IN_GUEST[@]}"; do
      printf '%s\n' "${NEWER_KERNEL_GROUPS[@]}" | grep -qx -- "$g" || run+=("$g")
    done ;;
  cifs-ksmbd)
    [ -n "$ksmbd_deb" ] || skip "no ksmbd-tools package in $debs: apt-get download ksmbd-tools there"
    run=("$group") ;;
  hfs)
    # The guest runs this machine's programs: without them here, it would boot only to skip.
    command -v hformat >/dev/null || skip "hformat is not installed (Debian: hfsutils)"
    run=("$group") ;;
  davfs2*)
    ((${#apache_debs[@]} == 3)) ||
      skip "no apache2-bin, libapr1 and libaprutil1 packages in $debs: apt-get download them there"
    run=("$group") ;;
  *)
    printf '%s\n' "${GROUPS_IN_GUEST[@]}" | grep -qx -- "$group" || { echo "no such group: $group"; exit 2; }
    run=("$group") ;;
esac
# The kernel of the group: its package's file name, and the package that depends on it.
kernel=('linux-image-6.1.0-*-amd64' linux-image-amd64)
((!newer)) || kernel=('linux-image-6.12.*-amd64' linux-image-6.12-amd64)
kernel_deb=$(newest_deb "${kernel[0]}_*_amd64.deb")
[ -n "$kernel_deb" ] || skip "no ${kernel[0]} package in $debs: download it there with" \
  "apt-get download \"\$(apt-cache depends ${kernel[1]} | sed -n 's/.*Depends: //p')\", or" \
  "name its folder in PSIDMV_GUEST_DEBS"

scratch work kernel
trap 'exit 1' INT TERM
# The job: the tests and the binary, copied in, as the guest sees the host's /tmp not at all and
# the rest of its files read-only; each group's log and status come back beside them.
job=$work/job
mkdir -p "$job/tools" "$job/bin" || exit 1
cp -R "$tests_dir" "$job/tests" && cp "$source_dir/tools/make_sid.sh" "$job/tools/" &&
  cp "$psidmv" "$job/bin/psidmv" || exit 1
ksmbd_tools=
if [ -n "$ksmbd_deb" ]; then
  dpkg-deb -x "$ksmbd_deb" "$job/ksmbd" || exit 1
  ksmbd_tools=$job/ksmbd/usr/sbin
fi
apache=
if ((${#apache_debs[@]} == 3)); then
  for deb in "${apache_debs[@]}"; do dpkg-deb -x "$deb" "$job/apache" || exit 1; done
  apache=$job/apache
fi
{
  echo 'export PSIDMV_GUEST=1'
  # The emulated machine runs a process about 30 times slower than this one: the race and the
  # creating process, which the host's groups run in 5 rounds, get 2.
  echo "export PSIDMV_FS_STRESS_ROUNDS=${PSIDMV_FS_STRESS_ROUNDS:-2}"
  printf 'export PSIDMV_KSMBD_TOOLS=%q\n' "$ksmbd_tools"
  printf 'export PSIDMV_APACHE=%q\n' "$apache"
  # The scripts check for /dev/loop-control, which the loop module makes.
  echo 'modprobe loop'
  # ksmbd's share, made where its threads see it (see ksmbd_serve in tests/lib/samba.sh): a
  # folder of a small tmpfs, not its root, as ksmbd (6.12) lists a share whose folder is a mount
  # point as empty.
  echo 'export PSIDMV_KSMBD_SHARE=/run/psidmv-ksmbd/share'
  echo 'mkdir /run/psidmv-ksmbd && mount -t tmpfs -o size=16m tmpfs /run/psidmv-ksmbd && mkdir "$PSIDMV_KSMBD_SHARE"'
  printf 'job=%q\n' "$job"
  printf 'for group in'
  printf ' %q' "${run[@]}"
  echo '; do'
  echo '  start=$SECONDS'
  # The full cards are card_test.sh's groups, the rest fs_test.sh's.
  echo '  case $group in card-*) script=card_test.sh ;; *) script=fs_test.sh ;; esac'
  # Each line of the log with the seconds into the group, as the emulated machine is slow.
  echo '  bash "$job/tests/volumes/$script" "$group" "$job/bin/psidmv" 2>&1 |'
  echo '    while IFS= read -r line; do printf "%4d %s\n" "$((SECONDS - start))" "$line"; done >"$job/$group.log"'
  echo '  echo "${PIPESTATUS[0]}" >"$job/$group.status"'
  echo '  echo "$((SECONDS - start))" >"$job/$group.seconds"'
  echo 'done'
} >"$job/run"

start=$SECONDS
bash "$tests_dir/lib/guest.sh" "$kernel_deb" "$work" "$job" "${PSIDMV_GUEST_SECONDS:-2400}"
status=$?
((status != 77)) || exit 77
echo "the guest: $(basename "$kernel_deb"), $((SECONDS - start)) s"
failed=0 skipped=0
for g in "${run[@]}"; do
  echo "== $g ($(cat "$job/$g.seconds" 2>/dev/null || echo '?') s in the guest)"
  cat "$job/$g.log" 2>/dev/null
  group_status=$(cat "$job/$g.status" 2>/dev/null)
  case $group_status in
    0) ;;
    77) ((++skipped)) ;;
    *) ((++failed)); echo "FAIL: $g" ;;
  esac
done
((status == 0)) || { echo "FAIL: the guest's job ended with status $status"; exit 1; }
((failed == 0)) || exit 1
# A group skipped in the guest is skipped here too (the guest lacks what it needs).
((skipped < ${#run[@]})) ||
  skip "$(grep -h '^ *[0-9]* skip: \|^skip: ' "$job"/*.log 2>/dev/null | head -n 1 | sed "s/^ *[0-9]* //; s/^skip: //")"
exit 0
