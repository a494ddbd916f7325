#!/usr/bin/env bash
# A headless OBS Studio with obs-websocket for the end-to-end tests.
#   obs-headless.sh start DIR     start it; writes DIR/port, DIR/password, DIR/pid
#   obs-headless.sh stop DIR      stop it
#   obs-headless.sh kill DIR      end OBS at once with SIGKILL, as a crash would
#   obs-headless.sh restart DIR   start it again after stop or kill, with the same
#                                 port, password and HOME (what OBS saved stays)
# OBS gets its own HOME under DIR (generated global.ini and a 1920x1080
# profile), a random free port and a random password. It runs under xvfb-run
# inside the caller's D-Bus session (see test-env.sh). Clients connect to
# 127.0.0.1 only.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd="$1"
dir="$2"
wait_seconds="${WENDREL_OBS_START_SECONDS:-60}"

port_in_use() { ss -Htan "sport = :$1" 2>/dev/null | grep -q .; }

random_free_port() {
    local port
    for _ in $(seq 1 200); do
        port=$((20000 + (RANDOM << 15 | RANDOM) % 40000))
        if ! port_in_use "$port"; then echo "$port"; return 0; fi
    done
    echo "no free port found" >&2
    return 1
}

show_logs() {
    echo "---- OBS output ($dir/obs.out)" >&2
    tail -n 60 "$dir/obs.out" >&2 || true
    local log
    log="$(ls -t "$dir"/home/.config/obs-studio/logs/*.txt 2>/dev/null | head -n 1 || true)"
    if [ -n "$log" ]; then
        echo "---- OBS log ($log)" >&2
        tail -n 80 "$log" >&2 || true
    fi
}

# Children first (OBS exits at once on SIGTERM), so that xvfb-run can stop
# Xvfb and remove its temporary folder; then xvfb-run itself if need be.
stop_obs() {
    [ -f "$dir/pid" ] || return 0
    local pid child
    pid="$(cat "$dir/pid")"
    rm -f "$dir/pid"
    kill -0 "$pid" 2>/dev/null || return 0
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
        if [ "$(ps -o comm= -p "$child" 2>/dev/null)" != "Xvfb" ]; then kill -TERM "$child" 2>/dev/null || true; fi
    done
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do kill -KILL "$child" 2>/dev/null || true; done
    kill -TERM "$pid" 2>/dev/null || true
    sleep 0.5
    kill -KILL "$pid" 2>/dev/null || true
}

# SIGKILL to OBS itself (not to Xvfb); xvfb-run then ends by itself.
kill_obs() {
    [ -f "$dir/pid" ] || return 0
    local pid child
    pid="$(cat "$dir/pid")"
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do
        if [ "$(ps -o comm= -p "$child" 2>/dev/null)" != "Xvfb" ]; then kill -KILL "$child" 2>/dev/null || true; fi
    done
    stop_obs
}

start_obs() {
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        echo "OBS is already running for $dir" >&2
        return 1
    fi
    local home="$dir/home" port password
    if [ "${1:-}" = again ]; then
        port="$(cat "$dir/port")"
        launch_obs "$home" "$port"
        return
    fi
    port="$(random_free_port)"
    password="$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)"
    local config="$home/.config/obs-studio"
    mkdir -p "$config/basic/profiles/Wendrel" "$config/basic/scenes"
    ( umask 077
      cat >"$config/global.ini" <<INI
[General]
FirstRun=true
LastVersion=486539266
[Basic]
Profile=Wendrel
ProfileDir=Wendrel
SceneCollection=Wendrel
SceneCollectionFile=Wendrel
ConfigOnNewProfile=false
[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AuthRequired=true
ServerPassword=$password
AlertsEnabled=false
INI
      printf '%s' "$password" >"$dir/password" )
    cat >"$config/basic/profiles/Wendrel/basic.ini" <<INI
[General]
Name=Wendrel
[Video]
BaseCX=1920
BaseCY=1080
OutputCX=1920
OutputCY=1080
FPSType=0
FPSCommon=30
INI
    printf '%s' "$port" >"$dir/port"
    launch_obs "$home" "$port"
}

# Starts OBS with HOME $1 and waits until it answers on port $2.
launch_obs() {
    local home="$1" port="$2"
    ( cd "$dir" && exec env HOME="$home" LIBGL_ALWAYS_SOFTWARE=1 \
        xvfb-run -a -s "-screen 0 1920x1080x24" \
        obs --multi --disable-shutdown-check --disable-updater \
            --profile Wendrel --collection Wendrel >"$dir/obs.out" 2>&1 ) &
    echo $! >"$dir/pid"
    local pid=$!

    local start=$SECONDS
    while [ $((SECONDS - start)) -lt "$wait_seconds" ]; do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "OBS Studio ended before its WebSocket server answered" >&2
            show_logs
            rm -f "$dir/pid"
            return 1
        fi
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "OBS Studio answers on 127.0.0.1:$port after $((SECONDS - start)) s"
            return 0
        fi
        sleep 0.25
    done
    echo "OBS Studio did not answer on 127.0.0.1:$port within $wait_seconds s" >&2
    show_logs
    stop_obs
    return 1
}

case "$cmd" in
    start) start_obs ;;
    stop) stop_obs ;;
    kill) kill_obs ;;
    restart) start_obs again ;;
    *) usage ;;
esac
