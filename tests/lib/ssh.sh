# An sshd on 127.0.0.1 and sshfs mounted from it, for the scripts of tests/volumes. Source it
# after mount.sh; it needs $scratch (mount_scratch), root and a network namespace of the
# script's own (volume_preamble -n). It gives:
#   needs_sshfs            skips unless sshfs, ssh-keygen, sshd, /dev/fuse and the loopback
#                          device are there
#   sshd_serve [SFTP_OPTION]
#                          an sshd on a free port, $port, whose sftp runs with SFTP_OPTION (-R:
#                          only to read); its keys are in $keys
#   sshfs_serve DIR AT [SFTP_OPTION [SSHFS_OPTION]]
#                          such an sshd, and DIR from it mounted with sshfs at AT with
#                          SSHFS_OPTION (an -o option list)
# The keys are made once, in $scratch/ssh: the client trusts this host key alone, and the server
# this client key alone, for root alone, by key alone.

needs_sshfs() {
  needs sshfs ssh-keygen /usr/sbin/sshd
  needs_fuse
  needs_loopback
}

sshd_serve() {
  keys=$scratch/ssh
  port=$(free_port)
  if [ ! -e "$keys/client_key" ]; then
    mkdir -p "$keys" &&
      ssh-keygen -q -t ed25519 -N '' -C psidmv-test-host -f "$keys/host_key" &&
      ssh-keygen -q -t ed25519 -N '' -C psidmv-test-client -f "$keys/client_key" || return 1
  fi
  # Each server has files of its own: sshfs may still be reading them once it has mounted.
  printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$keys/host_key.pub")" \
    >"$keys/known_hosts.$port"
  cat >"$keys/sshd_config.$port" <<EOS
ListenAddress 127.0.0.1:$port
HostKey $keys/host_key
PidFile none
AuthorizedKeysFile $keys/client_key.pub
AuthenticationMethods publickey
PermitRootLogin prohibit-password
AllowUsers root
StrictModes no
UsePAM no
Subsystem sftp internal-sftp ${1-}
EOS
  mkdir -p /run/sshd # its privilege separation directory, which Debian's service makes too
  start servers "$scratch/sshd.$port.log" /usr/sbin/sshd -D -e -f "$keys/sshd_config.$port"
  await_port "$port" "${servers[-1]}" "$scratch/sshd.$port.log"
}

sshfs_serve() {
  local at=$2
  sshd_serve "${3-}" || return 1
  mkdir -p "$at"
  fuse_mount "$at" sshfs -f -F /dev/null -p "$port" \
    -o "IdentityFile=$keys/client_key,UserKnownHostsFile=$keys/known_hosts.$port" \
    -o "StrictHostKeyChecking=yes,BatchMode=yes${4:+,$4}" "root@127.0.0.1:$1" "$at"
}
