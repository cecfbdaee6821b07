# Sourced by the test scripts: a virtual display of their own.

# start_virtual_display WIDTHxHEIGHT: starts Xvfb on a display number nobody
# uses (Xvfb picks it) and exports DISPLAY; its process id is left in
# display_pid for the caller to end. Fails when Xvfb does not come up.
start_virtual_display() {
  local number_file number=""
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 100); do
    number=$(head -1 "$number_file")
    [ -n "$number" ] && break
    kill -0 "$display_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$number_file"
  [ -n "$number" ] || return 1
  export DISPLAY=":$number"
}
