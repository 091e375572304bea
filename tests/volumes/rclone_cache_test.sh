#!/usr/bin/env bash
# psidmv on rclone's mounts in each of their cache modes (see below), each mounted afresh from a
# local folder, side by side, in a mount namespace of its own (tests/lib/mount.sh).
#   rclone_cache_test.sh GROUP PSIDMV [LAUNCHER...]
#   rclone_cache_test.sh --groups
# It needs root and /dev/fuse, and the group rclone-faults Debian's strace. Whatever fails, it
# unmounts and stops all it made. Exit 77: this machine lacks what it needs.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
. "$tests_dir/lib/mount.sh"
group_args "$@"
volume_preamble
mount_scratch
. "$tests_dir/lib/cases.sh"
. "$tests_dir/lib/rclone.sh"

# rclone in each of its cache modes, through both of its mounts, with the write-back of cached
# writes after a second (and once after rclone's default five seconds): tunes that were on the
# remote before the mount (one of them read-only there) and one written through it, renamed each.
# Each must be whole under its new name, and the old name gone, in every view: the mount at once,
# the mount past the write-back, the remote after the unmount, and the mount and the remote again
# after a remount with the same cache folder, past its write-back. With its write cache, rclone
# uploads a file made through it a moment later from its cached copy; a tune renamed over it that
# is not in that cache leaves the upload of that copy pending over it. The settings are mounted
# side by side, so that one wait serves them all.
rclone_settings=()
for rclone_mode in off minimal writes full; do
  rclone_settings+=("$rclone_mode mount 1s" "$rclone_mode mount2 1s")
done
rclone_settings+=("writes mount 5s")
rclone_tunes=(before.sid readonly.sid through.sid)
rclone_names=(Before.dat 'Read only.dat' Through.dat)
# setting_mount K: mounts the remote of setting K at its own folder.
setting_mount() {
  local -a s
  read -r -a s <<<"${rclone_settings[$1]}"
  local dir=$scratch/rclone$1 wb=()
  [ "${s[2]}" = 5s ] || wb=(--vfs-write-back "${s[2]}")
  rclone_mount "${s[1]}" "$dir/remote" "$dir/mnt" "$dir/cache" "$dir/log" \
    --vfs-cache-mode "${s[0]}" "${wb[@]}"
}
# rclone_holds K WHERE VIEW: the folder WHERE (of setting K) holds each tune whole under its new
# name and nothing else; VIEW names it for a failure. Counts the failures of setting K.
rclone_holds() {
  local before=$failures i got
  got=$(cd "$2" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "$(printf '%s\n' "${rclone_names[@]}" | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "${rclone_settings[$1]}: $3 holds $got"
  for i in "${!rclone_tunes[@]}"; do
    cmp -s "$2/${rclone_names[i]}" "$scratch/${rclone_tunes[i]}" ||
      fail "${rclone_settings[$1]}: $3: ${rclone_names[i]} is not what ${rclone_tunes[i]} was" \
        "($(cmp -- "$2/${rclone_names[i]}" "$scratch/${rclone_tunes[i]}" 2>&1 | head -n 1))"
  done
  ((rclone_failed[$1] += failures - before))
}
# rclone_views WAIT VIEW: waits WAIT seconds, past the longest write-back, then checks each mount.
rclone_views() {
  local k
  sleep "$1"
  for k in "${!rclone_settings[@]}"; do
    rclone_holds "$k" "$scratch/rclone$k/mnt" "$2"
  done
}
# rclone_remotes VIEW: unmounts all and checks each remote.
rclone_remotes() {
  local k
  unmount_all
  for k in "${!rclone_settings[@]}"; do
    rclone_holds "$k" "$scratch/rclone$k/remote" "$1"
  done
}

group_rclone-cache() {
  needs_rclone
  local k dir before tune setting saved where
  tune before.sid Before && tune readonly.sid 'Read only' && tune through.sid Through || exit 1
  rclone_failed=()
  for k in "${!rclone_settings[@]}"; do
    rclone_failed[k]=0
    dir=$scratch/rclone$k
    mkdir -p "$dir/remote" "$dir/cache" "$dir/mnt" &&
      cp "$scratch/before.sid" "$scratch/readonly.sid" "$dir/remote" &&
      chmod 0444 "$dir/remote/readonly.sid" || exit 1
    setting_mount "$k"
  done
  for k in "${!rclone_settings[@]}"; do
    before=$failures
    cd "$scratch/rclone$k/mnt" || exit 1
    cp "$scratch/through.sid" . || fail "${rclone_settings[k]}: cannot put through.sid"
    for tune in "${rclone_tunes[@]}"; do
      run 0 "" "$tune"
    done
    ((rclone_failed[k] += failures - before))
    rclone_holds "$k" . "the mount at once"
  done
  cd "$scratch" || exit 1
  rclone_views 7 "the mount past the write-back"
  rclone_remotes "the remote after the unmount"
  for k in "${!rclone_settings[@]}"; do
    setting_mount "$k"
  done
  rclone_views 7 "the mount again, past the write-back"
  rclone_remotes "the remote after the second unmount"
  for k in "${!rclone_settings[@]}"; do
    ((rclone_failed[k])) || { ((++passes)) && echo "ok ${rclone_settings[k]}"; }
  done
  # A mount that checks permissions, where the user may write the folder but not the tune: the
  # tune cannot be put into the write cache, and is refused, whole under its old name. The user
  # is nobody, in a folder below /tmp, which TMPDIR may not be for others.
  if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    before=$failures
    setting="writes mount 1s, --default-permissions, a tune that its user may not write"
    share_dir share && chmod 755 "$share" &&
      mkdir "$share/remote" "$share/cache" "$share/mnt" && cp "$psidmv" "$share/psidmv" &&
      chmod 755 "$share/psidmv" && cp "$scratch/before.sid" "$share/remote/before.sid" || exit 1
    rclone_mount mount "$share/remote" "$share/mnt" "$share/cache" "$share/log" \
      --vfs-cache-mode writes --vfs-write-back 1s --allow-other --default-permissions --umask 0 \
      --dir-perms 0777 --file-perms 0644
    cd "$share/mnt" || exit 1
    saved=("$psidmv" "${launcher[@]}")
    psidmv=$share/psidmv launcher=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    run 1 "Unable to rename file: before.sid" before.sid
    psidmv=${saved[0]} launcher=("${saved[@]:1}")
    sleep 2
    for where in "$share/mnt" unmount "$share/remote"; do
      [ "$where" != unmount ] || { cd / && unmount_all && continue; }
      [ "$(ls -A "$where")" = before.sid ] || fail "$setting: $where holds $(ls -A "$where")"
      cmp -s "$where/before.sid" "$scratch/before.sid" || fail "$setting: $where: the tune changed"
    done
    passed "$setting: refused" "$before"
  fi
}

# rclone's write cache takes a tune in at the third way's open for reading and writing, where it
# fetches the tune from the remote; a remote that fails there answers EIO, and a full cache disk
# ENOSPC. Faulted with strace at exactly that open of the tune (-P counts only the calls on it:
# the probe's open is the first, that open the second), at that open and the next one on the
# tune, and at the first read through that open, each in `rclone mount` with the write cache
# (writes and full, write-back after a second), on a tune put on the remote before the mount. A run that says status 0 must have renamed the tune, one that says status 1 its
# message, and left it under its old name; either way the tune must be whole under that one
# name, with nothing beside it (no reservation), in every view: the mount at once, past the
# write-back, the remote after the unmount, and the mount again past a remount's write-back
# with the same cache folder, and the remote after that.
rclone_fault_modes=(writes full)
rclone_faults=(openat:error=EIO:when=2 openat:error=ENOSPC:when=2 openat:error=EIO:when=2..3
  read:error=EIO:when=2)
# fault_mount M: mounts the remote of mode M at its own folder.
fault_mount() {
  local dir=$scratch/fault-$1
  rclone_mount mount "$dir/remote" "$dir/mnt" "$dir/cache" "$dir/log" --vfs-cache-mode "$1" \
    --vfs-write-back 1s
}
# fault_holds M WHERE VIEW: the folder WHERE (of mode M) holds each faulted tune whole under the
# name that its run left it, and nothing else; VIEW names it for a failure.
fault_holds() {
  local i got want=() name
  for i in "${!rclone_faults[@]}"; do
    want+=("${fault_left[$1 $i]}")
  done
  got=$(cd "$2" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "$(printf '%s\n' "${want[@]}" | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "$1: $3 holds $got"
  for i in "${!rclone_faults[@]}"; do
    name=${fault_left[$1 $i]}
    cmp -s "$2/$name" "$scratch/fault$i.sid" ||
      fail "$1, ${rclone_faults[i]}: $3: $name is not the tune" \
        "($(cmp -- "$2/$name" "$scratch/fault$i.sid" 2>&1 | head -n 1))"
  done
}
# fault_views VIEW: each mode's mount, past the write-back.
fault_views() {
  local m
  sleep 5
  for m in "${rclone_fault_modes[@]}"; do
    fault_holds "$m" "$scratch/fault-$m/mnt" "$1"
  done
}
# fault_remotes VIEW: unmounts all and checks each remote.
fault_remotes() {
  local m
  unmount_all
  for m in "${rclone_fault_modes[@]}"; do
    fault_holds "$m" "$scratch/fault-$m/remote" "$1"
  done
}

group_rclone-faults() {
  needs_rclone
  needs strace
  ((${#launcher[@]} == 0)) || skip "strace faults the native binary only"
  strace -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace is not allowed)"
  local m i dir status err before=$failures
  declare -gA fault_left=()
  for i in "${!rclone_faults[@]}"; do
    tune "fault$i.sid" "Fault $i" || exit 1
  done
  for m in "${rclone_fault_modes[@]}"; do
    dir=$scratch/fault-$m
    mkdir -p "$dir/remote" "$dir/cache" "$dir/mnt" && cp "$scratch"/fault?.sid "$dir/remote" ||
      exit 1
    fault_mount "$m"
  done
  for m in "${rclone_fault_modes[@]}"; do
    cd "$scratch/fault-$m/mnt" || exit 1
    for i in "${!rclone_faults[@]}"; do
      # strace says how it resolved the path of -P; the rest is psidmv's. LeakSanitizer cannot
      # run under a tracer: a sanitized build checks for leaks elsewhere.
      timeout "$hang_seconds" env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq -o /dev/null -P "fault$i.sid" -e "inject=${rclone_faults[i]}" \
        "$psidmv" "fault$i.sid" >"$scratch/out" 2>"$scratch/err" </dev/null
      status=$?
      err=$(grep -v '^strace: Requested path' "$scratch/err")
      case $status:$err in
        0:) fault_left[$m $i]="Fault $i.dat" ;;
        "1:Unable to rename file: fault$i.sid") fault_left[$m $i]=fault$i.sid ;;
        *)
          fail "$m, ${rclone_faults[i]}: status $status, said '$err'"
          fault_left[$m $i]=fault$i.sid
          ;;
      esac
      [ ! -s "$scratch/out" ] || fail "$m, ${rclone_faults[i]}: wrote to standard output"
    done
    fault_holds "$m" . "the mount at once"
  done
  cd "$scratch" || exit 1
  fault_views "the mount past the write-back"
  fault_remotes "the remote after the unmount"
  for m in "${rclone_fault_modes[@]}"; do
    fault_mount "$m"
  done
  fault_views "the mount again, past the write-back"
  fault_remotes "the remote after the second unmount"
  passed "every fault at the tune's open and read, in modes ${rclone_fault_modes[*]}" "$before"
}

run_group
finish
