#!/usr/bin/env bash
# Writes the source archive psidmv-VERSION.tar.gz (one folder, psidmv-VERSION) to OUT, from a
# clone's commit or from an unpacked source archive, with the same bytes from both: the files are
# sorted by name, owned by 0:0, dated at the release's day (tools/version.sh) and of mode 0644,
# or 0755 for those that may be run.
#   source_archive.sh OUT [COMMIT]
# In a clone the files are those of COMMIT (default HEAD), as git archive gives them; elsewhere
# they are every file of the source tree that .gitignore does not name (the folders of builds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "$1")
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
  [ "$(git -C "$root" rev-parse --show-toplevel)" = "$root" ]; then
  git -C "$root" archive --format=tar "$(git -C "$root" rev-parse --verify "${2:-HEAD}^{commit}")" |
    tar -xf - -C "$work/tree"
else
  [ -z "${2-}" ] || { echo "no git repository here to take commit $2 from" >&2; exit 1; }
  # git names the files that .gitignore leaves, from a repository made for that alone.
  git init -q --bare "$work/git"
  git --git-dir="$work/git" --work-tree="$root" ls-files -z --others --exclude-standard |
    (cd "$root" && xargs -0 -r cp --parents -t "$work/tree")
fi
read -r version _ epoch < <("$root/tools/version.sh" "$work/tree") || exit 1
mv "$work/tree" "$work/psidmv-$version"
(cd "$work" && find "psidmv-$version" -type f | sort) >"$work/files"
tar -C "$work" --no-recursion --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  --mode='u=rwX,go=rX' --format=gnu -cf - -T "$work/files" | gzip -9n >"$out"
