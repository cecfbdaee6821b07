# Shared by the benchmark run scripts: builds the drivers and times commands.
# BENCH_BUILD_DIR overrides where they are built (default build/bench).

bench_build() {
  local build=${BENCH_BUILD_DIR:-build/bench}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF -DMORVANE_BUILD_BENCH=ON \
    "$@" >/dev/null
  echo "$build"
}

bench_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
  done
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# ratio OURS REFERENCE GOAL LABEL
ratio() { awk -v o="$1" -v r="$2" -v g="$3" -v l="$4" 'BEGIN { printf "%s: %.2fx (goal: at most %.2fx)\n", l, o / r, g }'; }
