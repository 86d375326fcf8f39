# Timing helpers the whole-process benchmarks share; source it.

# Runs a command with its output dropped and prints its wall-clock time in ms.
elapsed_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# The median of the numbers on standard input, one a line.
median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Prints the wall-clock seconds of the command; its output goes to $work/out
# (shown when it fails), for a look at what it printed.
measure() {
  /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/out" 2>&1 || {
    cat "$work/out" >&2
    return 1
  }
  cat "$work/time"
}
