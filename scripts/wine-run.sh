#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without a display, in a
# private Wine prefix (WINEPREFIX, by default build/mingw/wine beside the
# checkout) and in the Japanese locale of most of the program's users (ANSI
# code page 932; WENDREL_WINE_LOCALE, "" for the caller's own), and exits with
# the program's exit code.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
#   scripts/wine-run.sh --init      create the prefix and wait until it is ready
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

wine="${WENDREL_WINE:-}"
if [ -z "$wine" ]; then
  # Debian's wine64 package puts the loader outside PATH.
  for candidate in wine64 /usr/lib/wine/wine64; do
    if command -v "$candidate" >/dev/null; then
      wine="$(command -v "$candidate")"
      break
    fi
  done
fi
if [ -z "$wine" ]; then
  echo "wine-run: wine64 is missing (Debian package wine64)" >&2
  exit 127
fi

export WINEPREFIX="${WINEPREFIX:-$root/build/mingw/wine}"
export WINEARCH=win64
locale="${WENDREL_WINE_LOCALE-ja_JP.UTF-8}"
if [ -n "$locale" ]; then
  export LC_ALL="$locale"
fi
export WINEDEBUG=-all
# No window, no dialog: no display, and neither Mono nor Gecko is offered.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$(dirname "$WINEPREFIX")"

if [ "${1:-}" = "--init" ]; then
  "$wine" wineboot --init
  # The prefix is complete once the server that built it has finished.
  server="$(dirname "$wine")/wineserver"
  [ -x "$server" ] || server=wineserver
  "$server" --wait
  exit 0
fi
exec "$wine" "$@"
