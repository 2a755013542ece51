# Sourced by the end-to-end tests that wait on a program, a window or a server.
# wait_for SECONDS COMMAND...: runs the command every 0.1 s until it succeeds, then returns 0;
# 1 once the seconds have run out.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}
