#!/usr/bin/env bash
# Sourced, not run: what the build scripts share.
#   root            the checkout
#   jobs            the build's parallel jobs: one per core
#   use_ccache      the ccache set-up: the caller's CCACHE_DIR or the usual
#                   one, and paths relative to the checkout, so that another
#                   clone reuses the cache
#   stage TEXT...   a stage line of a long run: "== TEXT (HH:MM:SS)", UTC
#   windows_libs_time
#                   how long scripts/windows-libs.sh takes, for the lines
#                   that say it is needed
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
jobs="$(nproc)"
windows_libs_time="under 4 min on 15 cores, about 1.5 h on two"

use_ccache() {
  export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/ccache}"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
}

stage() { echo "== $* ($(date -u +%T))"; }
