# Makes PSID tune files for the tests, the demo and the benchmark. Source it, then:
#   make_sid FILE TITLE [SIGNATURE]
#   make_sid_plain FILE TITLE [TAIL]
# The file is a version 2 header of 124 bytes with the title in its 32-byte field at offset 22,
# and a tiny program after it. For make_sid, TITLE is a printf format, so that it can hold any
# byte ('\000', '\n', '\377'), and is cut or padded with zero bytes to the field. make_sid_plain
# takes plain text of at most 32 bytes and starts no process, for making thousands of files; it
# writes the file in one go, with the plain text TAIL after the program, for file systems that
# cannot append.

# zero_padded TEXT SIZE: a printf format of TEXT followed by zero bytes up to SIZE bytes.
zero_padded() {
  local pad
  printf -v pad '%*s' $(($2 - ${#1})) ''
  printf '%s' "$1${pad// /\\000}"
}

# Offsets 0 to 21, a format taking the signature: version 2, data offset 0x7c, load address 0
# (in the data), init 0x1000, play 0x1003, one song, song 1 first, speed flags 0.
SID_HEAD='%s\000\002\000\174\000\000\020\000\020\003\000\001\000\001\000\000\000\000'
# Offset 54 on: author, released, flags and reserved bytes, then the program: load address
# 0x1000 and RTS for init and for play.
SID_TAIL="$(zero_padded 'the psidmv authors' 32)$(zero_padded '2026 the psidmv authors' 32)"
SID_TAIL+='\000\000\000\000\000\000\000\020\140\000\000\140'

make_sid() {
  local file=$1 title=$2
  # shellcheck disable=SC2059 # the parts are formats on purpose
  printf "$SID_HEAD" "${3-PSID}" >"$file" && printf -- "$title" >>"$file" &&
    truncate -s 54 "$file" && printf "$SID_TAIL" >>"$file"
}

make_sid_plain() {
  local LC_ALL=C
  # shellcheck disable=SC2059
  printf "$SID_HEAD%s$(zero_padded '' $((32 - ${#2})))$SID_TAIL%s" PSID "$2" "${3-}" >"$1"
}
