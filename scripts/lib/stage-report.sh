# What scripts/test prints and checks around its stages. Sourced under
# "set -euo pipefail": nothing here may fail on a missing folder, nor on a
# reader that stops early (a pipe into "head" kills its writer with SIGPIPE,
# which pipefail turns into the script's exit status).

# The ten slowest tests of one ctest log
# (lines "N/M Test #K: name ......   Passed   3.21 sec").
slowest() {
  local log=$1 title=$2
  [[ -s "$log" ]] || return 0
  echo "== the ten slowest tests of $title"
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .*]*\([A-Za-z*]*[A-Za-z]\).* \([0-9.]*\) sec$/\3 \1 (\2)/p' "$log" |
    sort -rn | awk 'NR <= 10 { printf "%8.1f s  %s %s\n", $1, $2, $3 }'
}

# Fails (status 1, naming up to five paths) when anything under the given
# folders is newer than the marker file. Folders that do not exist are fine.
written_since() {
  local marker=$1; shift
  local dirs=() d
  for d in "$@"; do [[ -e "$d" ]] && dirs+=("$d"); done
  (( ${#dirs[@]} )) || return 0
  local written
  written=$(find "${dirs[@]}" -newer "$marker" 2>/dev/null | awk 'NR <= 5') || true
  [[ -z "$written" ]] && return 0
  echo "the run wrote into the user's own folders:" >&2
  echo "$written" >&2
  return 1
}

# Empties a finished stage's build tree but for its ctest log, which the
# summary reads at the end. A run on a clean clone needs no tree once its
# stage has passed, and the next stage's tree would otherwise join it on a
# disk that may not hold both (the AddressSanitizer tree alone is about 10 GB).
retire_tree() {
  local dir=$1
  [[ -d "$dir" ]] || return 0
  find "$dir" -mindepth 1 -maxdepth 1 ! -name ctest.log -exec rm -rf {} +
}

# The space left on the file system that holds (or will hold) a folder,
# as df prints it ("11G").
free_disk() {
  local dir=$1
  while [[ ! -e "$dir" ]]; do dir=$(dirname "$dir"); done
  df -h --output=avail "$dir" | awk 'NR == 2 { print $1 }'
}
