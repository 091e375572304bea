# Makes PSID tune files for the tests, the demo and the benchmark. Source it, then:
#   make_sid FILE TITLE [SIGNATURE]
# TITLE is a printf format, so that it can hold any byte ('\000', '\n', '\377'). The file is a
# version 2 header of 124 bytes, with the title in its 32-byte field at offset 22, and a tiny
# program after it.
make_sid() {
  local file=$1 title=$2 signature=${3:-PSID}
  # signature, version 2, data offset 0x7c, load address 0 (in the data), init 0x1000,
  # play 0x1003, one song, song 1 first, speed flags 0
  printf '%s\000\002\000\174\000\000\020\000\020\003\000\001\000\001\000\000\000\000' \
    "$signature" >"$file" || return
  # shellcheck disable=SC2059 # the title is a format on purpose
  printf -- "$title" >>"$file"
  # Each text field is cut or padded with zero bytes to its 32 bytes; flags and reserved bytes
  # stay zero. The program: load address 0x1000, then RTS for init and for play.
  truncate -s 54 "$file" &&
    printf 'the psidmv authors' >>"$file" && truncate -s 86 "$file" &&
    printf '2026 the psidmv authors' >>"$file" && truncate -s 124 "$file" &&
    printf '\000\020\140\000\000\140' >>"$file"
}
