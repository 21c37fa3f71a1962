#!/usr/bin/env bash
# scripts/test's report and folder check under the shell options the script
# runs with: a long ctest log, missing folders and many written files.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/lib/stage-report.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# A log far larger than a pipe's buffer, so a reader that stops early would
# leave "sort" writing into a closed pipe.
for i in $(seq 1 3000); do
  printf '%d/3000 Test #%d: Suite.AVeryLongTestNameThatFillsTheLineLikeTheRealOnesDo%d ........................   Passed   %d.%02d sec\n' \
    "$i" "$i" "$i" $((i % 400)) $((i % 100))
done > "$tmp/ctest.log"
out=$(slowest "$tmp/ctest.log" "a stage") || fail "slowest returned $?"
[[ $(grep -c ' s  Suite\.' <<<"$out") == 10 ]] || fail "slowest did not print ten tests: $out"
[[ $(head -n 2 <<<"$out" | tail -n 1) == *"400.0 s  Suite."*"(Passed)" ]] || fail "slowest did not start with the longest: $out"
slowest "$tmp/missing.log" "no stage" >/dev/null || fail "a missing log failed"

mkdir -p "$tmp/data" "$tmp/cache"
touch "$tmp/marker"
written_since "$tmp/marker" "$tmp/no-data" "$tmp/no-cache" || fail "missing folders failed the check"
written_since "$tmp/marker" "$tmp/data" "$tmp/cache" || fail "untouched folders failed the check"

touch -d '-1 minute' "$tmp/marker"   # whatever the file system's time resolution
for i in $(seq 1 5000); do : > "$tmp/cache/thumb-$i"; done
set +e
msg=$(written_since "$tmp/marker" "$tmp/data" "$tmp/cache" 2>&1)
rc=$?
set -e
[[ $rc == 1 ]] || fail "written folders gave status $rc, not 1"
grep -q "the run wrote into the user's own folders" <<<"$msg" || fail "no message: $msg"
# A finished stage's tree is emptied but for the log the summary reads.
mkdir -p "$tmp/tree/app/sub" "$tmp/tree/.cmake"
: > "$tmp/tree/ctest.log"; : > "$tmp/tree/CMakeCache.txt"; : > "$tmp/tree/app/sub/a_test"; : > "$tmp/tree/.ninja_log"
retire_tree "$tmp/tree" || fail "retire_tree returned $?"
[[ $(ls -A "$tmp/tree") == ctest.log ]] || fail "retire_tree left: $(ls -A "$tmp/tree")"
retire_tree "$tmp/no-tree" || fail "a missing tree failed"
[[ -n $(free_disk "$tmp") ]] || fail "free_disk printed nothing"
[[ -n $(free_disk "$tmp/not/made/yet") ]] || fail "free_disk printed nothing for a folder still to be made"
echo "stage report checks passed"
