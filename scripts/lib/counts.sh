# Sourced by the test scripts, from the repository root: running CTest and
# reading what CTest and Vitest report as counts.

# session_ctest LOG ARGS...: ctest with ARGS inside a private desktop session
# (scripts/with-test-session), its output shown and kept in LOG; ctest's exit
# status is left in ctest_status.
session_ctest() {
  local log=$1
  shift
  bash scripts/with-test-session ctest "$@" 2>&1 | tee "$log"
  ctest_status=${PIPESTATUS[0]}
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
