# Sourced by the test scripts, from the repository root: running CTest and
# Vitest and reading the counts they report.

# session_ctest LOG ARGS...: ctest with ARGS inside a private desktop session
# (scripts/with-test-session), its output shown and kept in LOG; ctest's exit
# status is left in ctest_status.
session_ctest() {
  local log=$1
  shift
  bash scripts/with-test-session ctest "$@" 2>&1 | tee "$log"
  ctest_status=${PIPESTATUS[0]}
}

# ctest_jobs: how many tests CTest runs at once. Most of them wait on child
# processes and the network, so a few more than two pay off on a larger
# machine; two cores keep two, which is what their timings were made for.
ctest_jobs() {
  local cores
  cores=$(nproc 2>/dev/null || echo 2)
  local jobs=$((cores / 3))
  [ "$jobs" -lt 2 ] && jobs=2
  [ "$jobs" -gt 6 ] && jobs=6
  echo "$jobs"
}

# ctest_counts LOG: prints "<passed> <failed>" from the summary CTest wrote to
# LOG; fails when there is none.
ctest_counts() {
  local summary total failed
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  [ -n "$summary" ] || return 1
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  echo "$((total - failed)) $failed"
}

# vitest_counts REPORT: prints "<passed> <failed>" from a Vitest JSON report;
# fails when there is none (a run that ended before writing it).
vitest_counts() {
  [ -s "$1" ] || return 1
  node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(`${r.numPassedTests} ${r.numFailedTests}`)' "$1"
}

# session_vitest CONFIG [WRAPPER...]: Vitest in ui/ with CONFIG inside a
# private desktop session, run through WRAPPER (such as xvfb-run) when given;
# prints "<N> passed, <M> failed" from its report and returns Vitest's status.
session_vitest() {
  local config=$1 report status counts passed failed
  shift
  report=$(mktemp)
  bash scripts/with-test-session "$@" \
    sh -c 'cd ui && exec npx vitest run --config "$1" --reporter=verbose --reporter=json --outputFile="$2"' \
    sh "$config" "$report"
  status=$?
  # A failed hook leaves its tests unrun; the exit status counts it then.
  if counts=$(vitest_counts "$report"); then
    read -r passed failed <<<"$counts"
    echo "$passed passed, $failed failed"
  else
    echo "0 passed, 1 failed"
  fi
  rm -f "$report"
  return "$status"
}

# gtest_counts LOG: prints "<passed> <failed>" from the summary a GoogleTest
# program wrote to LOG; fails when there is none (a run that ended early).
gtest_counts() {
  local passed failed
  passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\.\r?$/\1/p' "$1" | tail -1)
  [ -n "$passed" ] || return 1
  failed=$(sed -nE 's/^\[  FAILED  \] ([0-9]+) tests?, listed below:\r?$/\1/p' "$1" | tail -1)
  echo "$passed ${failed:-0}"
}

# summary_counts LOG: prints "<passed> <failed>" from the last line
# "N passed, M failed" in LOG (what scripts/suites and the journeys end
# with); fails when there is none.
summary_counts() {
  local last
  last=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -1)
  [ -n "$last" ] || return 1
  sed -E 's/^([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$last"
}
