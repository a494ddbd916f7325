#!/usr/bin/env bash
# Sourced, not run: start_own_display WIDTHxHEIGHT starts an Xvfb on a free
# display number and returns once it takes connections, leaving its number
# in own_display (":N") and its process in own_display_pid; stop_own_display
# ends it. The caller's EXIT trap calls stop_own_display.
start_own_display() {
  local number=$(( 90 + RANDOM % 400 ))
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
    number=$((number + 1))
  done
  Xvfb ":$number" -screen 0 "$1x24" -nolisten tcp >/dev/null 2>&1 &
  own_display_pid=$!
  own_display=":$number"
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && break
    sleep 0.1
  done
}

stop_own_display() {
  if [ -n "${own_display_pid:-}" ]; then
    kill "$own_display_pid" 2>/dev/null
    wait "$own_display_pid" 2>/dev/null || true
  fi
}
