# Starts the local service from a bench build on a free port with its own data
# and catalog folders; sets service_pid and service_base. Stopped on exit by
# the caller's trap through stop_service.
start_service() {
  local build=$1 data=$2 catalog=$3 log=$4
  "$build/devservice/morvane-devservice" --port 0 --data "$data" --catalog "$catalog" >"$log" 2>&1 &
  service_pid=$!
  local waited=0
  until service_base=$(grep -o 'https://127.0.0.1:[0-9]*/api/v1' "$log" 2>/dev/null); do
    kill -0 "$service_pid" 2>/dev/null || { echo "the local service did not start:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.2
    waited=$((waited + 1))
    [[ $waited -lt 3000 ]] || { echo "the local service did not start in 10 minutes" >&2; exit 1; }
  done
}

stop_service() {
  if [[ -n ${service_pid:-} ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
