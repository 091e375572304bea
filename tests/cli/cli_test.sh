#!/usr/bin/env bash
# Black-box tests of the built psidmv: for each case, the exit status, the exact bytes on standard
# error, an empty standard output, and what the directory holds afterwards.
#   cli_test.sh GROUP PSIDMV [LAUNCHER...]
#   cli_test.sh --groups
# LAUNCHER, if given, runs the binary (an emulator for a cross build). PSIDMV_TARGET=windows says
# that the binary is a Windows one. Exit 77: the group cannot run on this machine. --groups lists
# the groups, for the build to make one test of each.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
group_args "$@"
scratch base cli
passed=0 failed=0 n=0

usage_text() {
  printf ' Usage: %s psidsong.dat \n psidmv (c) 2026 the psidmv authors \n%s\n' "$1" \
    ' Report problems to whoever gave you psidmv '
}
windows=0
[ "${PSIDMV_TARGET-}" != windows ] || windows=1
if ((windows)); then
  usage=$(usage_text "Z:${psidmv//\//\\}")$'\n' # the program sees its path as Windows names it
else
  usage=$(usage_text "$psidmv")$'\n'
fi

# posix_only WHAT WHY: false, after saying so, where the binary is a Windows one.
posix_only() {
  ((windows)) || return 0
  printf 'skip %s: %s\n' "$1" "$2"
  return 1
}

# needs_script: exits as skipped where script(1), which makes a pseudo-terminal, is missing.
needs_script() {
  command -v script >/dev/null && return
  skip "script is not installed, for a pseudo-terminal (Debian: bsdutils)"
}

fail() {
  printf 'FAIL %s: %s\n' "$case" "$*"
  bad=1
}

# begin NAME: starts a case in a fresh empty directory, which becomes the current one.
begin() {
  case=$1 bad=0
  dir=$base/case$((++n))
  mkdir "$dir" && cd "$dir" || exit 1
}

end() {
  if ((bad)); then
    ((++failed))
  else
    ((++passed))
    printf 'ok %s\n' "$case"
  fi
}

# A console or a pipe must be psidmv's own standard error, which wine_run.sh would catch in a
# file: under wine, such a case runs wine itself, with its own messages off, takes out what wine
# says all the same, and tries again, at most three times, while psidmv says nothing (every such
# case expects a message), since that is wine failing to start it.
bare=("${launcher[@]}")
((!windows)) || bare=(env WINEDEBUG=-all "$PSIDMV_WINE")
. "$(dirname "$0")/../windows/wine_lines.sh"

# on_terminal ARG: runs psidmv with ARG on a pseudo-terminal (script(1)), which wine makes a
# console of; what it shows goes to $base/tty, its status to `status`. A pseudo-terminal ends each
# line with a carriage return too; wine's console adds one more, and hides the cursor while it
# writes: both are taken out.
on_terminal() {
  local try
  if ! command -v script >/dev/null; then
    fail "no script(1) to make a pseudo-terminal"
  fi
  for try in 1 2 3; do
    SHELL=/bin/sh PSIDMV="$psidmv" LAUNCH="${bare[*]}" ARG=$1 \
      timeout "$hang_seconds" script -qec '$LAUNCH "$PSIDMV" "$ARG" >out' /dev/null >"$base/tty" </dev/null
    status=$?
    ((!windows)) || without_wine_lines "$base/tty"
    [ ! -s "$base/tty" ] || break
  done
  if ((windows)); then
    sed -i 's/\x1b\[?25[lh]//g; s/\r\r$/\r/' "$base/tty"
  fi
}

# run STATUS STDERR ARG...: runs psidmv with ARG..., expecting STATUS and exactly STDERR. A run
# that hangs is ended after a minute. The command in the array as_user, if set, runs it as
# another user.
as_user=()
run() {
  local want_status=$1 want_err=$2
  shift 2
  "${as_user[@]}" timeout "$hang_seconds" "${launcher[@]}" "$psidmv" "$@" >"$base/out" 2>"$base/err" </dev/null
  ended "$?" "$want_status" "$want_err"
}

# ended STATUS WANT_STATUS WANT_STDERR: a run that ended with STATUS had to end with WANT_STATUS,
# write exactly WANT_STDERR ($base/err) and nothing on standard output ($base/out).
ended() {
  printf '%s' "$3" >"$base/want"
  (($1 == $2)) || fail "status $1, expected $2"
  cmp -s "$base/err" "$base/want" ||
    fail "standard error: $(od -An -c "$base/err" | tr -s ' \n' ' ')"
  [ ! -s "$base/out" ] || fail "wrote to standard output"
}

# run_with REDIRECTION STATUS STDERR ARG...: run, with standard input or standard error closed
# ('<&-' or '2>&-') instead of standard input from /dev/null.
run_with() {
  local redirection=$1 want_status=$2 want_err=$3
  shift 3
  : >"$base/err"
  case $redirection in
    '<&-') timeout "$hang_seconds" "${launcher[@]}" "$psidmv" "$@" >"$base/out" 2>"$base/err" <&- ;;
    '2>&-') timeout "$hang_seconds" "${launcher[@]}" "$psidmv" "$@" >"$base/out" 2>&- </dev/null ;;
  esac
  ended "$?" "$want_status" "$want_err"
}

# holds ENTRY...: the case's directory holds exactly these entries, subdirectories included.
holds() {
  local got want
  got=$(find . -mindepth 1 -printf '%P\0' | LC_ALL=C sort -z | od -An -c)
  want=$( (($# == 0)) || printf '%s\0' "$@" | LC_ALL=C sort -z | od -An -c)
  [ "$got" = "$want" ] || fail "holds $(find . -mindepth 1 -printf '[%P] '), expected $*"
}

# is_tune FILE TITLE: FILE holds exactly the tune that `make_sid FILE TITLE` makes.
is_tune() {
  make_sid "$base/expected" "$2"
  cmp -s -- "$1" "$base/expected" || fail "$1 is not the tune titled $2"
}

group_usage() {
  begin "no argument"
  make_sid tune.sid Moonrise
  run 1 "$usage"
  holds tune.sid
  end

  begin "two arguments"
  make_sid tune.sid Moonrise
  run 1 "$usage" tune.sid tune.sid
  holds tune.sid
  end

  begin "three arguments"
  make_sid tune.sid Moonrise
  run 1 "$usage" tune.sid tune.sid tune.sid
  holds tune.sid
  end
}

group_messages() {
  needs_script
  begin "empty argument"
  run 1 $'Unable to open file: \n' ""
  end

  begin "missing file"
  run 1 $'Unable to open file: nothing.sid\n' nothing.sid
  holds
  end

  begin "directory"
  mkdir tunes
  run 1 $'Unable to open file: tunes\n' tunes
  holds tunes
  end

  if posix_only "path echoed unchanged, whatever its bytes" "wine converts the arguments"; then
    begin "path echoed unchanged, whatever its bytes"
    run 1 $'Unable to open file: %s%n \377\t\n' $'%s%n \377\t'
    end
  fi

  begin "control bytes of the path escaped on a terminal"
  # A Windows name holds characters, not bytes: no byte that is no part of UTF-8 gets there.
  tune=$'tune\033]0;owned\a\t\177 \xc2\x9b\x9b\\033 caf\xc3\xa9 caf\xe9.sid'
  want='Unable to open file: tune\\033]0;owned\\007\\011\\177 \\302\\233\\233\\\\033 caf\303\251 caf\\351.sid\r\n'
  if ((windows)); then
    tune=$'tune\033]0;owned\a\t\177 \xc2\x9b\\033 caf\xc3\xa9 \xcf\x84\xe6\x9b\xb2.sid'
    want='Unable to open file: tune\\033]0;owned\\007\\011\\177 \\302\\233\\\\033 caf\303\251 \317\204\346\233\262.sid\r\n'
  fi
  on_terminal "$tune"
  ((status == 1)) || fail "status $status on a terminal"
  # shellcheck disable=SC2059
  printf "$want" >"$base/want"
  cmp -s "$base/tty" "$base/want" || fail "on the terminal: $(od -An -c "$base/tty" | tr -s ' \n' ' ')"
  [ ! -s out ] || fail "wrote to standard output"
  end

  begin "long path echoed whole"
  long=$(printf 'd%.0s' {1..5000})
  run 1 "Unable to open file: $long/tune.sid"$'\n' "$long/tune.sid"
  end

  # A console takes at most 4096 bytes a write: the euro sign takes the last byte of the first
  # write and two of the next, and shows as itself, not as three unknown characters. Wine's console
  # breaks the lines it shows and moves its cursor: only the text counts.
  begin "character cut by the end of a console write shown whole"
  long=$(printf 'x%.0s' {1..4074})€.sid
  on_terminal "$long"
  ((status == 1)) || fail "status $status on a terminal"
  shown=$(sed 's/\x1b\[[?0-9;]*[A-Za-z]//g' "$base/tty" | tr -d '\r\n')
  [ "$shown" = "Unable to open file: $long" ] || fail "on the terminal: ${shown: -20}"
  end

  for signature in RSID psid PSI ''; do
    begin "signature '$signature'"
    make_sid tune.sid Moonrise "$signature"
    [ -n "$signature" ] || : >tune.sid
    [ "$signature" != PSI ] || printf PSI >tune.sid
    cp tune.sid "$base/before"
    run 2 $'Not a real playsid file: tune.sid \n' tune.sid
    holds tune.sid
    cmp -s tune.sid "$base/before" || fail "tune.sid changed"
    end
  done

  begin "FIFO with no writer does not hang"
  mkfifo fifo
  run 2 $'Not a real playsid file: fifo \n' fifo
  holds fifo
  end

  begin "wildcards are no pattern"
  make_sid a.sid Moonrise
  run 1 $'Unable to open file: *.sid\n' '*.sid'
  holds a.sid
  end

  begin "placeholder title"
  make_sid tune.sid '???'
  run 1 $'Real name unknown for: tune.sid\n' tune.sid
  holds tune.sid
  is_tune tune.sid '???'
  end
}

group_descriptors() {
  # With standard input closed the tune opens as descriptor 0, and with standard error closed as
  # descriptor 2, where a message would go: neither may change what happens to the files.
  begin "standard input closed"
  make_sid tune.sid Moonrise
  run_with '<&-' 0 "" tune.sid
  holds Moonrise.dat
  is_tune Moonrise.dat Moonrise
  end

  begin "standard input closed, not a tune"
  make_sid tune.sid Moonrise RSID
  run_with '<&-' 2 $'Not a real playsid file: tune.sid \n' tune.sid
  holds tune.sid
  end

  # valgrind reports on standard error, and wine_run.sh gives the program one of its own.
  case ${launcher[0]-} in
    *valgrind | bash) echo "skip standard error closed: the launcher needs standard error"; return ;;
  esac
  begin "standard error closed, not a tune"
  make_sid tune.sid Moonrise RSID
  cp tune.sid "$base/before"
  run_with '2>&-' 2 "" tune.sid
  holds tune.sid
  cmp -s tune.sid "$base/before" || fail "tune.sid changed"
  end

  begin "standard error closed, name taken"
  make_sid tune.sid Moonrise
  make_sid Moonrise.dat Other
  run_with '2>&-' 1 "" tune.sid
  holds tune.sid Moonrise.dat
  is_tune tune.sid Moonrise
  is_tune Moonrise.dat Other
  end
}

group_rename() {
  # file|title|name: the file titled so becomes name.dat, byte for byte. Title and name are
  # printf formats.
  while IFS='|' read -r file title name; do
    begin "$file titled '$title'"
    make_sid "$file" "$title"
    name=$(printf -- "$name.dat")
    run 0 "" "$file"
    holds "$name"
    is_tune "$name" "$title"
    end
  done <<'CASES'
tune.sid|Moonrise|Moonrise
tune.prg|Moonrise|Moonrise
tune|Moonrise|Moonrise
Moonrise|Moonrise|Moonrise
tune.sid| Moon  rise | Moon  rise 
tune.sid||
tune.sid|\000Moonrise|
tune.sid|Moon\000rise|Moon
tune.sid|ABCDEFGHIJKLMNOPQRSTUVWX|ABCDEFGHIJKLMNOPQRSTUVWX
tune.sid|ABCDEFGHIJKLMNOPQRSTUVWXYZ012345|ABCDEFGHIJKLMNOPQRSTUVWX
tune.sid|%%s%%n|%%s%%n
tune.sid|-n|-n
CASES

  begin "file of 22 bytes"
  make_sid tune.sid Moonrise
  truncate -s 22 tune.sid
  run 0 "" tune.sid
  holds .dat
  end

  begin "file from a subdirectory lands in the current one"
  mkdir sub
  make_sid sub/tune.sid Moonrise
  run 0 "" sub/tune.sid
  holds sub Moonrise.dat
  is_tune Moonrise.dat Moonrise
  end

  begin "absolute path"
  mkdir sub
  make_sid sub/tune.sid Moonrise
  run 0 "" "$dir/sub/tune.sid"
  holds sub Moonrise.dat
  end
}

group_targets() {
  for kind in file directory symlink "dangling symlink"; do
    [ "$kind" = file ] || [ "$kind" = directory ] ||
      posix_only "target exists: $kind" "no POSIX symbolic links on Windows" || continue
    begin "target exists: $kind"
    make_sid tune.sid Moonrise
    case $kind in
      file) make_sid Moonrise.dat Other ;;
      directory) mkdir Moonrise.dat ;;
      symlink) make_sid other Other && ln -s other Moonrise.dat ;;
      "dangling symlink") ln -s nowhere Moonrise.dat ;;
    esac
    ls -ld --time-style=+ Moonrise.dat >"$base/before"
    run 1 $'Unable to rename file: tune.sid\n' tune.sid
    is_tune tune.sid Moonrise
    ls -ld --time-style=+ Moonrise.dat | cmp -s - "$base/before" || fail "Moonrise.dat changed"
    [ "$kind" != file ] || is_tune Moonrise.dat Other
    end
  done

  begin "title with a slash moves nothing"
  mkdir AC
  make_sid tune.sid 'AC/DC'
  run 1 $'Unable to rename file: tune.sid\n' tune.sid
  holds AC tune.sid
  end

  begin "title of a slash only"
  make_sid tune.sid '/'
  run 1 $'Unable to rename file: tune.sid\n' tune.sid
  holds tune.sid
  end

  for path in Moonrise.dat ./Moonrise.dat absolute; do
    begin "already named so: $path"
    [ "$path" != absolute ] || path=$dir/Moonrise.dat
    make_sid Moonrise.dat Moonrise
    run 0 "" "$path"
    holds Moonrise.dat
    is_tune Moonrise.dat Moonrise
    end
  done

  begin "hard link of the file already named so"
  make_sid Moonrise.dat Moonrise
  ln Moonrise.dat tune.sid
  run 0 "" tune.sid
  holds Moonrise.dat tune.sid
  is_tune tune.sid Moonrise
  end

  begin "two tunes of one title: the second is refused"
  mkdir a b
  make_sid a/tune.sid Moonrise
  make_sid b/tune.sid Moonrise
  run 0 "" a/tune.sid
  run 1 $'Unable to rename file: b/tune.sid\n' b/tune.sid
  holds a b b/tune.sid Moonrise.dat
  end
}

# The path names exactly the file given, at any depth: a name that ends in dots or blanks is not
# the name without them (Windows' own reading of a path drops them), and neither the path's
# length nor the current directory's is limited (Windows' own reading stops at 260 units).
group_paths() {
  local end
  for end in . ' ' '. .'; do
    begin "'tune.sid$end' beside 'tune.sid'"
    make_sid "tune.sid$end" Moonrise
    make_sid tune.sid Other
    run 0 "" "tune.sid$end"
    holds Moonrise.dat tune.sid
    is_tune Moonrise.dat Moonrise
    is_tune tune.sid Other
    end

    begin "'tune.sid$end' missing, 'tune.sid' there"
    make_sid tune.sid Moonrise
    run 1 "Unable to open file: tune.sid$end"$'\n' "tune.sid$end"
    holds tune.sid
    end
  done

  # 36 folders of ten units: a path of 400 units from the case's directory.
  local deep
  deep=$(printf 'folder%04d/' {1..36})tune.sid
  begin "path of ${#deep} units"
  mkdir -p "$(dirname "$deep")"
  make_sid "$deep" Moonrise
  run 0 "" "$deep"
  [ -e Moonrise.dat ] || fail "no Moonrise.dat"
  [ ! -e "$deep" ] || fail "$deep is left"
  end

  # Wine starts no program in a current directory of more than about 256 units: one just short
  # of that, with a new name that takes its full path past 260.
  begin "new name whose full path passes 260 units"
  local title=ABCDEFGHIJKLMNOPQRSTUVWX
  while (($(pwd | wc -m) < 230)); do
    mkdir folder && cd folder || exit 1
  done
  make_sid tune.sid "$title"
  run 0 "" tune.sid
  holds "$title.dat"
  is_tune "$title.dat" "$title"
  end

  ((!windows)) || windows_paths
}

# The path forms of Windows alone. A current directory set in the extended form, whose name ends
# in a dot, is tested in the unit tests: cmd gives the programs it starts such a directory
# without its dot.
windows_paths() {
  local here path
  begin "'\\??\\' path, as the extended form: 'tune.sid.' beside 'tune.sid'"
  here=Z:${PWD//\//\\}
  make_sid tune.sid. Moonrise
  make_sid tune.sid Other
  run 0 "" "\\??\\$here\\tune.sid."
  holds Moonrise.dat tune.sid
  is_tune Moonrise.dat Moonrise
  is_tune tune.sid Other
  end

  # On NTFS "tune.sid:s" is the stream "s" of tune.sid; wine makes a file of that name.
  local form
  for form in tune.sid:s 'tune.sid::$DATA:s' '\\?\HERE\tune.sid:s'; do
    begin "'$form', a stream's name, refused"
    path=${form//HERE/Z:${PWD//\//\\}}
    make_sid "${path##*\\}" Moonrise
    make_sid tune.sid Other
    run 1 "Unable to open file: $path"$'\n' "$path"
    holds "${path##*\\}" tune.sid
    is_tune "${path##*\\}" Moonrise
    is_tune tune.sid Other
    end
  done

  # "C:tune.sid" is relative to C:'s own current directory, which cmd keeps (in the variable
  # "=C:") when it changes drives, not to the process's current directory on Z:.
  begin "'C:tune.sid' in C:'s current directory"
  local drive_c
  if ! drive_c=$(realpath -e "${WINEPREFIX:-$HOME/.wine}/dosdevices/c:") ||
    ! drive_c=$(mktemp -d "$drive_c/psidmv-cli.XXXXXX"); then
    fail "no folder on wine's drive C:"
  fi
  make_sid "$drive_c/tune.sid" Moonrise
  make_sid tune.sid Other
  here=Z:${PWD//\//\\}
  timeout "$hang_seconds" "${launcher[@]}" cmd /c "cd /d C:\\${drive_c##*/} & cd /d $here & Z:${psidmv//\//\\} C:tune.sid" \
    >"$base/out" 2>"$base/err" </dev/null
  ended "$?" 0 ""
  holds Moonrise.dat tune.sid
  is_tune Moonrise.dat Moonrise
  is_tune tune.sid Other
  [ -z "$(ls -A "$drive_c")" ] || fail "left on C: $(ls -A "$drive_c")"
  rm -rf "$drive_c"
  end
}

# Names that one platform takes and the other refuses: title|POSIX name|Windows name, printf
# formats, "-" for a refusal.
group_names() {
  local title posix win name
  while IFS='|' read -r title posix win; do
    begin "title '$title'"
    make_sid tune.sid "$title"
    name=$posix
    ((!windows)) || name=$win
    if [ "$name" = - ]; then
      run 1 $'Unable to rename file: tune.sid\n' tune.sid
      holds tune.sid
    else
      name=$(printf -- "$name.dat"; echo x)
      name=${name%x}
      run 0 "" tune.sid
      holds "$name"
    fi
    end
  done <<'CASES'
Line\nbreak|Line\n|-
AC\\DC|AC\\DC|-
a:b|a:b|-
x<y|x<y|-
CON|CON|-
nul.txt|nul.txt|-
Com1|Com1|-
lpt9 |lpt9 |-
COM10|COM10|COM10
CONSOLE|CONSOLE|CONSOLE
CONIN$|CONIN$|-
conout$.txt|conout$.txt|-
COM0|COM0|-
lpt0|lpt0|-
COM\271|COM\271|-
Lpt\262 |Lpt\262 |-
com\263.x|com\263.x|-
COM\2710|COM\2710|COM\302\2710
\200\377 caf\303\251|\200\377 caf\303\251|\342\202\254\303\277 caf\303\203\302\251
caf\351|caf\351|caf\303\251
caf\351s|caf\351s|caf\303\251s
\201\100\215\217\220\235|\201\100\215\217\220\235|\302\201\100\302\215\302\217\302\220\302\235
\225\\x|\225\\x|-
a?b|a?b|-
\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200|\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200\200|\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254\342\202\254
CASES
}

# A title means the same whatever the machine's code page or locale: on Windows its bytes are
# Windows-1252 text, on POSIX they are the name's bytes. So the names above come out the same
# under a Japanese locale, in which wine takes code page 932 (where 0xE9 and 0x81 begin
# characters of two bytes, and 0x95 0x5C is one character).
group_codepages() {
  local japanese=ja_JP.UTF-8
  if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
    skip "no $japanese locale here (Debian: locales, then locale-gen)"
  fi
  export LANG=$japanese LC_ALL=$japanese
  if ((windows)); then
    needs_script
    # Japanese has code page 932 for both ANSI and the console, and chcp tells the console's.
    begin "wine runs in code page 932 under $japanese"
    local try
    for try in 1 2 3; do
      SHELL=/bin/sh LAUNCH="${bare[*]}" timeout "$hang_seconds" script -qec '$LAUNCH cmd /c chcp' /dev/null \
        >"$base/tty" </dev/null
      [ ! -s "$base/tty" ] || break
    done
    grep -aq ': *932' "$base/tty" || fail "chcp says: $(tr -d '\r\033' <"$base/tty")"
    end
    ((failed == 0)) || return
  fi
  group_names
}

# Paths of any characters name exactly the file that the user named, whatever the code page: no
# name turns into a look-alike's (on Windows the ANSI calls made Omega of Ωmega and a slash of a
# fullwidth one), and a message gives the path as it was written.
group_unicode() {
  begin "Ωmega.sid beside Omega.sid"
  make_sid Ωmega.sid 'Greek tune'
  make_sid Omega.sid 'Other tune'
  run 0 "" Ωmega.sid
  holds 'Greek tune.dat' Omega.sid
  is_tune 'Greek tune.dat' 'Greek tune'
  is_tune Omega.sid 'Other tune'
  end

  begin "a fullwidth slash is no slash"
  mkdir x
  make_sid x/y.sid Inner
  make_sid x／y.sid Outer
  run 0 "" x／y.sid
  holds x x/y.sid Outer.dat
  is_tune x/y.sid Inner
  is_tune Outer.dat Outer
  end

  local file
  for file in τραγούδι.sid 曲.sid 'Ωmega ／ τραγούδι 曲 🎵.sid' 'κατάλογος/曲.sid'; do
    begin "path $file"
    mkdir κατάλογος
    make_sid "$file" Moonrise
    run 0 "" "$file"
    holds Moonrise.dat κατάλογος
    is_tune Moonrise.dat Moonrise
    end
  done

  begin "message into a file: the path in UTF-8"
  run 1 $'Unable to open file: λείπει/曲 🎵 ／ \t%s.sid\n' $'λείπει/曲 🎵 ／ \t%s.sid'
  end

  begin "message into a pipe: the path in UTF-8"
  make_sid τραγούδι.sid Moonrise RSID
  local try
  for try in 1 2 3; do
    {
      timeout "$hang_seconds" "${bare[@]}" "$psidmv" τραγούδι.sid 2>&1 >"$base/out" </dev/null
      echo $? >"$base/status"
    } | timeout "$hang_seconds" cat >"$base/err"
    ((!windows)) || without_wine_lines "$base/err"
    [ ! -s "$base/err" ] || break
  done
  read -r status <"$base/status"
  ((status == 2)) || fail "status $status"
  printf 'Not a real playsid file: τραγούδι.sid \n' | cmp -s - "$base/err" ||
    fail "standard error: $(od -An -c "$base/err" | tr -s ' \n' ' ')"
  [ ! -s "$base/out" ] || fail "wrote to standard output"
  holds τραγούδι.sid
  end
}

group_volumes() {
  local shm=/dev/shm other
  if [ ! -d "$shm" ] || [ "$(stat -c %d "$shm")" = "$(stat -c %d "$base")" ]; then
    skip "$shm is missing or on the same volume as $base"
  fi
  TMPDIR=$shm scratch other cli
  begin "file on another volume"
  make_sid "$other/tune.sid" Moonrise
  run 1 "Unable to rename file: $other/tune.sid"$'\n' "$other/tune.sid"
  holds
  is_tune "$other/tune.sid" Moonrise
  end
}

group_permissions() {
  if ((windows)); then
    skip "no setpriv, and no POSIX permissions, on Windows"
  fi
  # The cases need a user for whom the directory is not writable: as root, drop to nobody.
  if ((EUID == 0)); then
    if ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
      skip "cannot run as an unprivileged user here"
    fi
    # TMPDIR may be a folder of root's own that nobody else can enter (a root shell's private
    # one): the cases run in a folder below /tmp, and the user gets a TMPDIR of its own in it,
    # for what a launcher such as valgrind writes there.
    rm -rf "$base"
    TMPDIR=/tmp scratch base cli
    chmod 755 "$base" && mkdir -m 1777 "$base/tmp" || exit 1
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env TMPDIR="$base/tmp")
    cp "$psidmv" "$base/psidmv" && chmod 755 "$base/psidmv"
    psidmv=$base/psidmv
  fi
  owned_by_runner() { ((EUID != 0)) || chown -R 65534:65534 "$@"; }

  begin "directory that cannot be written"
  chmod 755 .
  mkdir mine
  make_sid mine/tune.sid Moonrise
  owned_by_runner mine
  ((EUID == 0)) || chmod 555 .
  run 1 $'Unable to rename file: mine/tune.sid\n' mine/tune.sid
  holds mine mine/tune.sid
  chmod 755 .
  end

  begin "file that cannot be read"
  chmod 777 .
  make_sid tune.sid Moonrise
  chmod 000 tune.sid
  ((EUID == 0)) || chmod 777 .
  run 1 $'Unable to open file: tune.sid\n' tune.sid
  holds tune.sid
  end

  if ((EUID == 0)); then
    begin "someone else's file in a sticky directory"
    chmod 1777 .
    make_sid tune.sid Moonrise
    run 1 $'Unable to rename file: tune.sid\n' tune.sid
    holds tune.sid
    is_tune tune.sid Moonrise
    end
  fi

  begin "renamed as that user where allowed"
  chmod 755 .
  owned_by_runner .
  make_sid tune.sid Moonrise
  owned_by_runner tune.sid
  run 0 "" tune.sid
  holds Moonrise.dat
  end
  as_user=()
}

# A file system mounted read-only, made in a mount namespace of the test's own; as any user other
# than root, in a user namespace of its own too, where the user is root.
group_readonly() {
  if ((windows)); then
    skip "wine's server would stay outside the mount namespace"
  fi
  needs unshare mount umount
  local unshare=(unshare -m --propagation private)
  ((EUID == 0)) || unshare+=(-r)
  if ! "${unshare[@]}" true 2>/dev/null; then
    skip "cannot make a ${unshare[4]:+user and }mount namespace here"
  fi
  rm -rf "$base"
  exec "${unshare[@]}" bash "$0" inside_readonly "$psidmv" "${launcher[@]}"
}

# The volume is a tmpfs, made read-only by a bind remount: that changes the mount alone and passes
# no options of the file system. A plain remount passes again those that mount(8) reads from the
# table of mounts, where a tmpfs mounted in a user namespace names its owner by the initial
# namespace's number (uid=1000, or 65534 for nobody); the remount reads that number as one of this
# namespace, which maps 0 alone, and fails with EINVAL.
inside_readonly() {
  local ro=$base/ro
  at_exit 'cd / && umount "$base/ro" 2>/dev/null'
  mkdir "$ro" || exit 1
  if ! mount -t tmpfs -o size=1m tmpfs "$ro" 2>"$base/mount.err"; then
    skip "cannot mount a tmpfs in the namespace: $(head -n 1 "$base/mount.err")"
  fi
  make_sid "$ro/tune.sid" Moonrise
  if ! mount -o remount,bind,ro "$ro" 2>"$base/mount.err"; then
    skip "cannot remount a tmpfs read-only in the namespace: $(head -n 1 "$base/mount.err")"
  fi
  begin "read-only file system"
  cd "$ro" || exit 1
  run 1 $'Unable to rename file: tune.sid\n' tune.sid
  holds tune.sid
  is_tune tune.sid Moonrise
  end
}

case $group in
  inside_*) "$group" ;;
  *) "group_$group" ;;
esac
printf '%d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
