# rclone's mounts of a local folder, for the scripts of tests/volumes. Source it after mount.sh;
# it needs $scratch (mount_scratch) and root. It gives:
#   needs_rclone           skips unless rclone and /dev/fuse are there
#   rclone_mount COMMAND REMOTE AT CACHE LOG [OPTION...]
#                          `rclone COMMAND` (mount or mount2) of the folder REMOTE at AT, with its
#                          cache in the folder CACHE, its log in LOG and OPTION..., and no
#                          configuration file; the teardown ends it

needs_rclone() {
  needs rclone
  needs_fuse
}

rclone_mount() {
  local command=$1 remote=$2 at=$3 cache=$4 log=$5
  shift 5
  start daemons "$log" rclone "$command" "$remote" "$at" --config /dev/null --cache-dir "$cache" "$@"
  await_mount "$at" "$log" "$at with rclone $command $*"
}
