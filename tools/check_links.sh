#!/usr/bin/env bash
# Checks that every link of the texts that ship in DIR leads somewhere in DIR: each relative
# Markdown link of each *.md file names a file beside it (and, after a '#', one of that file's
# headings), and each docs page that a README.txt names (docs\NAME.md, as the Windows zip's text
# writes it) is there. Links to a web address, if any, are not followed.
#   check_links.sh DIR
set -u
export LC_ALL=C
dir=$1
[ -d "$dir" ] || { echo "FAIL: no folder $dir"; exit 1; }
status=0 links=0

# anchors FILE: the anchors of FILE's headings, as GitHub makes them: lower case, blanks as '-',
# and no punctuation but '-' and '_'. Headings in a code block are none.
anchors() {
  tr -d '\r' <"$1" | awk '/^```/ { code = !code } !code && /^#+ / { sub(/^#+ /, ""); print }' |
    tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

while IFS= read -r -d '' text; do
  base=$(dirname "$text")
  # The links of each line outside code blocks and code spans: ](target) with no scheme.
  while IFS= read -r target; do
    links=$((links + 1))
    file=${target%%#*} anchor=
    [[ $target == *"#"* ]] && anchor=${target#*#}
    [ -n "$file" ] && path=$base/$file || path=$text
    if [ ! -f "$path" ]; then
      echo "FAIL: ${text#"$dir"/} links $target: no ${path#"$dir"/}"
      status=1
    elif [ -n "$anchor" ] && ! anchors "$path" | grep -qxF -- "$anchor"; then
      echo "FAIL: ${text#"$dir"/} links $target: no such heading in ${path#"$dir"/}"
      status=1
    fi
  done < <(tr -d '\r' <"$text" | awk '/^```/ { code = !code; next } !code && !/^    / {
      gsub(/`[^`]*`/, ""); while (match($0, /\]\([^)]*\)/)) {
        print substr($0, RSTART + 2, RLENGTH - 3); $0 = substr($0, RSTART + RLENGTH) } }' |
    grep -vE '^[a-z]+:')
done < <(find "$dir" -name '*.md' -type f -print0)

while IFS= read -r -d '' text; do
  while IFS= read -r page; do
    links=$((links + 1))
    [ -f "$(dirname "$text")/${page//\\//}" ] || {
      echo "FAIL: ${text#"$dir"/} names $page, which is not there"
      status=1
    }
  done < <(grep -oE 'docs\\[a-z]+\.md' "$text" | sort -u)
done < <(find "$dir" -name 'README.txt' -type f -print0)

((links > 0)) || { echo "FAIL: no links in $dir"; status=1; }
((status == 0)) && echo "links of $dir: $links, each resolves"
exit $status
