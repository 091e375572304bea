# The full cards, served and judged, for the scripts of tests/volumes (card_test.sh). Source it
# after cases.sh and ssh.sh; it needs $scratch and $mnt (mount_scratch), $scratch/last.sid (the
# tune `tune last.sid '999999 last tune'` makes), root, loop devices, /dev/fuse and, for the
# layers, a network namespace of the script's own. It gives:
#   needs_card KIND                  skips unless the tools and driver of a card of KIND are there
#   card_cases KIND RUNS SETTING...  each SETTING on a tight and a roomy card of KIND, the runs
#                                    of each judged from the image (see card_case)
#   card_no_worse KIND SETTING RUNS  psidmv against mv -n on a tight card
#   card_image, card_serve, card_ssh, card_layer, card_run, card_judge, card_case, card_setting:
#                                    the steps of those, each described where it is defined

# A full card, as psidmv often meets one: a FAT32 or exFAT image served by its FUSE driver at
# $card the way a user may run it (fusefat with several threads; the table of mounts hidden from
# psidmv; the driver under another type or program name), or behind a layer that serves the card
# at $mnt (mergerfs, bindfs, sshfs without hard links). Tight, every cluster is taken and the
# folder full/ has room for one more name; roomy, there is room. Each run renames a tune in
# other/ from full/, and the image, read once the driver has ended, must hold the tune whole
# under its old name or its new one, nothing else changed, and be clean. A file renamed over
# while the driver counts it open is hidden by the FUSE library, which takes the last free slot
# of a tight FAT folder, and fusefat then loses the tune: mv -f over an open file loses it in
# every fusefat setting. For measuring by hand: PSIDMV_CARD_TOOL=mv-open (that mv -f) or mv-n
# runs in place of psidmv (see card_test.sh for the runs and settings of the threaded group).
card=$scratch/card
card_tool=${PSIDMV_CARD_TOOL:-psidmv}
card_last='999999 last tune.dat'
# KIND: fat and exfat through their FUSE drivers, vfat and exfat-kernel through the kernel's.
needs_card() {
  case $1 in
    fat) needs fusefat mkfs.vfat fsck.vfat && needs_fuse ;;
    exfat) needs mount.exfat-fuse mkfs.exfat fsck.exfat && needs_fuse && needs_loop ;;
    vfat) needs mkfs.vfat fsck.vfat && needs_loop && needs_kernel vfat ;;
    exfat-kernel) needs mkfs.exfat fsck.exfat && needs_loop && needs_kernel exfat ;;
  esac
}
# card_image KIND ROOM: $scratch/KIND-ROOM.img, a card of KIND (fat, exfat) that is tight or
# roomy, holding other/last.sid, made once through the driver as it runs alone.
card_image() {
  local image=$scratch/image n
  rm -f "$image" && truncate -s 64M "$image" || return 1
  case $1 in
    fat | vfat) mkfs.vfat -F 32 "$image" >/dev/null || return 1 ;;
    *) mkfs.exfat "$image" >/dev/null || return 1 ;;
  esac
  card_serve "$1" "$image" single || return 1
  mkdir "$card/full" "$card/other" && cp "$scratch/last.sid" "$card/other/last.sid" || return 1
  if [ "$2" = tight ]; then
    dd if=/dev/zero of="$card/filler" bs=64k 2>/dev/null
    dd if=/dev/zero of="$card/filler2" bs=512 2>/dev/null
    # Names of the new name's length, until the folder can take no more; then one goes.
    for ((n = 0; n < 5000; n++)); do
      { : >"$card/full/$(printf 'filler name %04d.dat' "$n")"; } 2>/dev/null || break
    done
    ((n > 0 && n < 5000)) || { echo "FAIL: the full folder took $n names"; return 1; }
    rm "$card/full/$(printf 'filler name %04d.dat' $((n - 1)))"
    echo "  $1 tight: full/ took $n names, the card $(df --output=avail -B1 "$card" | tail -1) bytes more"
  fi
  unmount_all
  mv "$image" "$scratch/$1-$2.img"
}
# card_serve KIND IMAGE THREADS [PROGRAM [OPTION]]: serves a copy of IMAGE at $card with the driver
# of KIND, run as PROGRAM (a link to it), with the mount OPTION, on one thread or as many as it
# takes; the copy is $scratch/image.
card_serve() {
  local kind=$1 threads=$3 program=${4-} option=${5-}
  [ "$2" = "$scratch/image" ] || cp --sparse=always "$2" "$scratch/image" || return 1
  mkdir -p "$card"
  if [ "$kind" = vfat ] || [ "$kind" = exfat-kernel ]; then
    # The kernel's driver, vfat as udisks mounts it.
    local type=vfat options=shortname=mixed,utf8,flush
    [ "$kind" = vfat ] || type=exfat options=defaults
    attach "$scratch/image"
    mount_at "$card" mount -t "$type" -o "$options${option:+,$option}" "$loop" "$card"
  elif [ "$kind" = fat ]; then
    local single=()
    [ "$threads" = many ] || single=(-s)
    fuse_mount "$card" "${program:-fusefat}" -f "${single[@]}" -o "rw+${option:+,$option}" \
      "$scratch/image" "$card"
  else
    # exfat-fuse runs on one thread, and needs a block device.
    attach "$scratch/image"
    mount_at "$card" "${program:-mount.exfat-fuse}" ${option:+-o "$option"} "$loop" "$card"
  fi
}
# card_ssh DIR [SFTP_OPTION [AT [SSHFS_OPTION]]]: sshfs_serve of DIR at AT ($mnt), by default with
# disable_hardlink, so that the link fails at once, with ENOSYS.
card_ssh() {
  sshfs_serve "$1" "${3:-$mnt}" "${2-}" "${4-disable_hardlink}"
}
# card_layer LAYER: serves $card at $mnt through LAYER (none: $card is seen as it is); $view is
# where the card is seen.
card_layer() {
  view=$mnt
  case $1 in
    none) view=$card ;;
    # mergerfs refuses to create on a branch with less than 4 GiB free unless told otherwise.
    mergerfs) fuse_mount "$mnt" mergerfs -f -o minfreespace=0 "$card" "$mnt" ;;
    bindfs) fuse_mount "$mnt" bindfs -f "$card" "$mnt" ;;
    sshfs) card_ssh "$card" ;;
  esac
}
# card_state: what the card holds as seen, each entry with its size, but the tune.
card_state() {
  (cd "$view" && find . -mindepth 1 -not -path ./other/last.sid -not -path "./full/$card_last" \
    -printf '%P %s\n' | LC_ALL=C sort)
}
# card_run HOW: one run of the tool in full/, HOW the table of mounts is seen (hidden: not at
# all); its status is $status.
card_run() {
  local hide=()
  [ "$1" != hidden ] ||
    hide=(unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m none /proc && exec "$@"' sh)
  cd "$view/full" || return
  case $card_tool in
    psidmv) timeout "$hang_seconds" "${hide[@]}" "$psidmv" ../other/last.sid >"$scratch/out" 2>"$scratch/err" </dev/null ;;
    mv-open) (exec 3>"$card_last" && timeout "$hang_seconds" mv -f ../other/last.sid "$card_last") 2>"$scratch/err"
      [ ! -s "$scratch/err" ] || echo "    mv -f: $(cat "$scratch/err")" ;;
    mv-n) timeout "$hang_seconds" mv -n ../other/last.sid "$card_last" 2>"$scratch/err" ;;
  esac
  status=$?
  cd "$scratch" || exit 1
}
# card_judge KIND: what the last run did, as the image holds it once the driver has ended, read
# through the driver afresh: $outcome is renamed, refused, lost or what else went wrong. The card
# is left served at $view.
card_judge() {
  local old=0 new=0 check=fsck.vfat damage=''
  [ "$1" = fat ] || [ "$1" = vfat ] || check=fsck.exfat
  if ! "$check" -n "$scratch/image" >"$scratch/check.log" 2>&1 ||
    grep -qiE 'reclaim|wrong|differ|orphan|corrupt|error|dirty' "$scratch/check.log"; then
    damage=", the image damaged: $(grep -v '^fsck' "$scratch/check.log" | head -3 | tr '\n' ' ')"
  fi
  card_serve "$1" "$scratch/image" single && view=$card || { outcome="cannot serve the card"; return; }
  [ ! -e "$view/other/last.sid" ] || old=1
  [ ! -e "$view/full/$card_last" ] || new=1
  card_state >"$scratch/state.after"
  if ((old + new == 0)); then
    outcome=lost
  elif ((old + new == 2)); then
    if [ ! -s "$view/full/$card_last" ] && cmp -s "$view/other/last.sid" "$scratch/last.sid"; then
      outcome="kept, an empty file left at the new name"
    else
      outcome="under both names"
    fi
  elif ! cmp -s "$scratch/state.before" "$scratch/state.after"; then
    outcome="changed: $(diff "$scratch/state.before" "$scratch/state.after" | grep '^[<>]' | head -5 | tr '\n' ' ')"
  elif ((new)); then
    if ! cmp -s "$view/full/$card_last" "$scratch/last.sid"; then
      outcome="renamed, not whole"
    elif ((status != 0)) || [ -s "$scratch/err" ]; then
      outcome="renamed, status $status: $(cat "$scratch/err")"
    else
      outcome=renamed
    fi
  elif ! cmp -s "$view/other/last.sid" "$scratch/last.sid"; then
    outcome="refused, not whole"
  elif [ "$card_tool" = psidmv ] && { ((status != 1)) ||
    [ "$(cat "$scratch/err")" != "Unable to rename file: ../other/last.sid" ]; }; then
    outcome="refused, status $status: $(cat "$scratch/err")"
  else
    outcome=refused
  fi
  outcome+=$damage
}
# card_case KIND ROOM SETTING RUNS THREADS HOW LAYER [PROGRAM [OPTION]]: RUNS runs on a card of
# KIND and ROOM, served so (see card_serve, card_layer, card_run); the tune is put back after each
# rename, and a card that went wrong is made afresh. It passes if each run renamed or refused.
card_case() {
  local kind=$1 room=$2 setting=$3 runs=$4 threads=$5 how=$6 layer=$7 i before=$failures
  local template=$scratch/$1-$2.img
  local -A seen=()
  card_serve "$kind" "$template" single && view=$card && card_state >"$scratch/state.before" ||
    { fail "$kind $room, $setting: cannot serve the card"; return; }
  unmount_all
  for ((i = 0; i < runs; i++)); do
    card_serve "$kind" "$scratch/image" "$threads" "${@:8}" && card_layer "$layer" ||
      { fail "$kind $room, $setting: cannot serve the card"; unmount_all; return; }
    card_run "$how"
    unmount_all
    card_judge "$kind"
    seen[$outcome]=$((${seen[$outcome]-0} + 1))
    case $outcome in
      renamed) mv -- "$view/full/$card_last" "$view/other/last.sid" ;;
      refused) ;;
      *) cp --sparse=always "$template" "$scratch/image" ;;
    esac
    unmount_all
  done
  local summary='' judged='' o
  card_lost=0
  for o in "${!seen[@]}"; do
    summary+="${summary:+, }$o ${seen[$o]}"
    if [[ $o == lost* ]]; then
      ((card_lost += ${seen[$o]}))
      ((card_tolerate_loss)) && continue
    fi
    judged+="${judged:+, }$o ${seen[$o]}"
  done
  echo "  $kind $room, $setting ($card_tool, $runs runs): $summary"
  if [ "$card_tool" = psidmv ]; then
    [[ $judged =~ ^(renamed|refused)\ [0-9]+(,\ (renamed|refused)\ [0-9]+)?$ ]] ||
      [[ -z $judged && $card_tolerate_loss = 1 ]] || fail "$kind $room, $setting: $summary"
  fi
  passed "$kind $room, $setting" "$before"
}
# card_no_worse KIND SETTING RUNS: psidmv loses no more tunes than mv -n in RUNS runs each on a
# tight card of KIND in SETTING, but for one. A layer that itself creates a file by opening and
# closing it below (mergerfs, sshfs) may still have a threaded fusefat hide it, about once in
# 20,000 runs: that is fusefat's to mend (-o hard_remove), not the caller's. The one spared is for
# that, whatever RUNS: a few runs (a plain run's 5) still fail a psidmv that loses a tune in most
# runs, as mv -f over an open file does, and only many (CI's 20) one that loses in a few.
card_no_worse() {
  local mv_lost before=$failures
  card_tool=mv-n card_setting "$1" tight "$2" "$3"
  mv_lost=$card_lost
  card_tolerate_loss=1 card_setting "$1" tight "$2" "$3"
  ((card_lost <= mv_lost + 1)) || fail "$1 tight, $2: psidmv lost $card_lost, mv -n $mv_lost"
  passed "$1 tight, $2: no worse than mv -n" "$before"
}
card_tolerate_loss=0 card_lost=0
# card_cases KIND RUNS SETTINGS...: each SETTING (see card_setting) on a tight and a roomy card of
# KIND, RUNS runs on the tight one and one on the roomy.
card_cases() {
  local kind=$1 runs=$2 setting
  shift 2
  card_image "$kind" tight && card_image "$kind" roomy || { fail "cannot make the $kind cards"; return; }
  for setting; do
    card_setting "$kind" tight "$setting" "$runs"
    card_setting "$kind" roomy "$setting" 1
  done
}
# card_setting KIND ROOM SETTING RUNS: the settings by name.
card_setting() {
  local threads=many
  [ "$1" = fat ] || threads=single
  case $3 in
    threaded) card_case "$1" "$2" "$3" "$4" many table none ;;
    kernel) card_case "$1" "$2" "the kernel's driver" "$4" single table none ;;
    single) card_case "$1" "$2" "$3" "$4" single table none ;;
    hidden)
      # The sanitizers' run time reads its options and, at exit, the threads from /proc: a
      # sanitized build cannot run without it, whatever psidmv does.
      if grep -qa __asan_init "$psidmv"; then
        echo "  n/a $1 $2, the table of mounts hidden: a sanitized build needs /proc"
      else
        card_case "$1" "$2" "the table of mounts hidden" "$4" "$threads" hidden none
      fi ;;
    subtype) card_case "$1" "$2" "typed as another" "$4" "$threads" table none "" subtype=vfat ;;
    sdcard)
      ln -sf "$(command -v "$([ "$1" = fat ] && echo fusefat || echo mount.exfat-fuse)")" \
        "$scratch/sdcard" &&
        card_case "$1" "$2" "run as sdcard" "$4" "$threads" table none "$scratch/sdcard" ;;
    mergerfs | bindfs | sshfs)
      card_case "$1" "$2" "$3 over it" "$4" "$threads" table "$3" ;;
    mergerfs-single) card_case "$1" "$2" "mergerfs over it on one thread" "$4" single table mergerfs ;;
    sshfs-single) card_case "$1" "$2" "sshfs over it on one thread" "$4" single table sshfs ;;
  esac
}

