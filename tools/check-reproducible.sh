#!/usr/bin/env bash
# Builds the Debian package twice from the last commit, in two fresh clones at different paths,
# under a different time zone and umask, without ccache, and compares the two .deb (and the two
# -dbgsym .ddeb) files byte for byte. Uncommitted changes are not part of it.
#   check-reproducible.sh [JOBS]      (make package-check)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
work=$(mktemp -d /tmp/corvane-repro-XXXXXX)
# Kept when the check fails, for a closer look (diffoscope).
trap 'if [ "${ok:-}" = yes ]; then rm -rf "$work"; else echo "check-reproducible: the builds stay in $work"; fi' EXIT
commit=$(git -C "$src" rev-parse HEAD)
echo "check-reproducible: two package builds of $commit in $work"

trees=("$work/a/corvane" "$work/second/build-path/corvane")
build() {  # build TREE TZ UMASK
  git clone -q --no-local "$src" "$1"
  git -C "$1" checkout -q "$commit"
  (cd "$1" && umask "$3" && TZ=$2 CCACHE_DISABLE=1 make package JOBS="$jobs" >"$1.log" 2>&1) ||
    { tail -40 "$1.log"; echo "check-reproducible: the build in $1 failed"; return 1; }
}
# The two builds run side by side: neither waits for the other's slow steps.
start=$(date +%s)
build "${trees[0]}" UTC 022 &
one=$!
build "${trees[1]}" Pacific/Kiritimati 002 &
two=$!
built=0
wait "$one" || built=1
wait "$two" || built=1
[ "$built" -eq 0 ] || exit 1
echo "check-reproducible: built twice in $(($(date +%s) - start)) s"

failures=0
for pattern in 'corvane_*.deb' 'corvane-dbgsym_*.ddeb'; do
  one=$(ls "${trees[0]}"/build/package/$pattern) two=$(ls "${trees[1]}"/build/package/$pattern)
  if cmp -s "$one" "$two"; then
    echo "ok   $(basename "$one") is the same in both ($(sha256sum <"$one" | cut -c1-16))"
    continue
  fi
  failures=$((failures + 1))
  echo "FAIL $(basename "$one") differs"
  if command -v diffoscope >/dev/null; then diffoscope "$one" "$two" | head -100; continue; fi
  for n in 1 2; do
    f=$([ $n = 1 ] && echo "$one" || echo "$two")
    mkdir -p "$work/x$n/DEBIAN"
    dpkg-deb -x "$f" "$work/x$n" && dpkg-deb -e "$f" "$work/x$n/DEBIAN"
    dpkg-deb -c "$f" >"$work/list$n"
  done
  diff "$work/list1" "$work/list2" | head -20
  diff -rq "$work/x1" "$work/x2" | head -20
done
[ "$failures" -eq 0 ] && ok=yes
