# The checks of the suites that run morvane-launcherctl's player commands as
# a player would. The caller sets `work` (a scratch folder), `ctl_command`
# (the program to run, as an array: on Linux the program, under Wine "wine"
# and the program) and `passed` and `failed`.

# start_service <devservice> <args...>: starts the local service on a port
# the system chooses, with its log in $work/service.log and its id in
# $service, and exports its address in MORVANE_TEST_API_BASE_URL, where the
# launcher of a test build looks for it; false when it is not listening
# within 30 s.
start_service() {
  "$@" --port 0 >"$work/service.log" 2>&1 &
  service=$!
  for _ in $(seq 1 300); do
    if grep -q '^listening on ' "$work/service.log"; then
      MORVANE_TEST_API_BASE_URL=$(sed -n 's/^listening on //p' "$work/service.log")
      export MORVANE_TEST_API_BASE_URL
      return 0
    fi
    sleep 0.1
  done
  cat "$work/service.log"
  return 1
}

# run <stdin text> <args...>: the exit status in $status, the streams in $out and $err.
run() {
  local input=$1; shift
  printf '%s' "$input" | "${ctl_command[@]}" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
pass() { passed=$((passed + 1)); echo "ok: $1"; }
fail() {
  failed=$((failed + 1))
  echo "FAILED: $1"
  echo "  exit ${status:-}"
  sed 's/^/  out: /' "$work/out" 2>/dev/null
  sed 's/^/  err: /' "$work/err" 2>/dev/null
}
# expect <description> <exit status> <stream> <grep -E pattern>...
expect() {
  local what=$1 want=$2 stream=$3; shift 3
  local text
  [ "$stream" = out ] && text=$out || text=$err
  if [ "$status" -ne "$want" ]; then fail "$what"; return; fi
  for pattern in "$@"; do
    if ! grep -qE -- "$pattern" <<<"$text"; then fail "$what (no '$pattern')"; return; fi
  done
  pass "$what"
}
