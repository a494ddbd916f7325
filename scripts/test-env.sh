#!/usr/bin/env bash
# Runs a command inside the services the tests need:
#   - a temporary HOME and XDG_RUNTIME_DIR;
#   - a private D-Bus session with gnome-keyring's Secret Service, unlocked;
#   - a headless OBS Studio with obs-websocket on a free loopback port
#     (WENDREL_OBS_PORT / WENDREL_OBS_PASSWORD; WENDREL_REQUIRE_OBS=1 makes the
#     end-to-end tests fail rather than skip when it is not there;
#     WENDREL_OBS_HEADLESS names scripts/obs-headless.sh for tests that need
#     an OBS of their own);
#   - Qt on the offscreen platform.
# Everything started here is stopped when the command ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ -z "${WENDREL_TEST_ENV_INNER:-}" ]; then
  work="$(mktemp -d /tmp/wendrel-test-env.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/runtime"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" WENDREL_TEST_WORK="$work"
  export WENDREL_TEST_ENV_INNER=1
  dbus-run-session -- "$0" "$@" </dev/null
  exit $?
fi

# Inside the session bus.
printf '%s' "wendrel-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null

export QT_QPA_PLATFORM=offscreen
obs_dir="$WENDREL_TEST_WORK/obs"
"$root/scripts/obs-headless.sh" start "$obs_dir"
trap '"$root/scripts/obs-headless.sh" stop "$obs_dir" || true; pkill -P $$ gnome-keyring-d 2>/dev/null || true' EXIT
export WENDREL_OBS_PORT="$(cat "$obs_dir/port")"
export WENDREL_OBS_PASSWORD="$(cat "$obs_dir/password")"
export WENDREL_REQUIRE_OBS=1
# For tests that start, kill and restart an OBS of their own.
export WENDREL_OBS_HEADLESS="$root/scripts/obs-headless.sh"
"$@"
