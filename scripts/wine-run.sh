#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and without a display, in a
# private Wine prefix (WINEPREFIX, by default build/windows/wine beside the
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

export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wine}"
export WINEARCH=win64
locale="${WENDREL_WINE_LOCALE-ja_JP.UTF-8}"
if [ -n "$locale" ]; then
  export LC_ALL="$locale"
fi
export WINEDEBUG=-all
# No window, no dialog: no display unless the caller names one for windowed
# programs (WENDREL_WINE_DISPLAY, e.g. an Xvfb's ":99"), and neither Mono nor
# Gecko is offered.
unset WAYLAND_DISPLAY
if [ -n "${WENDREL_WINE_DISPLAY:-}" ]; then
  export DISPLAY="$WENDREL_WINE_DISPLAY"
else
  unset DISPLAY
fi
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# The DLLs that a program not linked statically needs: the MinGW-w64 runtime
# (libstdc++, libgcc, winpthread) and the Windows libraries' prefix
# (WENDREL_WINDOWS_PREFIX, scripts/windows-libs.sh). Wine reads Windows paths;
# its drive Z: is the Linux root.
dll_path=""
add_dll_folder() {
  [ -d "$1" ] && dll_path="${dll_path:+$dll_path;}Z:$1"
  return 0
}
# WENDREL_WINE_BESIDE_ONLY=1 adds none: a packed program must find every DLL
# beside itself, as on a streamer's machine.
mingw_cxx="${WENDREL_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if [ -n "${WENDREL_WINE_BESIDE_ONLY:-}" ]; then
  :
elif command -v "$mingw_cxx" >/dev/null; then
  add_dll_folder "$(dirname "$("$mingw_cxx" -print-file-name=libstdc++-6.dll)")"
  add_dll_folder "$(dirname "$("$mingw_cxx" -print-file-name=libwinpthread-1.dll)")"
fi
if [ -n "${WENDREL_WINDOWS_PREFIX:-}" ] && [ -z "${WENDREL_WINE_BESIDE_ONLY:-}" ]; then
  add_dll_folder "$WENDREL_WINDOWS_PREFIX/bin"
fi
export WINEPATH="${dll_path}${WINEPATH:+;$WINEPATH}"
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
