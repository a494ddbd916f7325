#!/usr/bin/env bash
# The release zip as a streamer gets it: packs it (scripts/windows-zip.sh),
# unpacks it into a folder whose name holds Japanese and a character outside
# the BMP, and runs the packed program under Wine against the real OBS of
# scripts/test-env.sh (the test PackedWindowsProgramE2eTest of the Debug
# build's ui_e2e_tests): settings typed and saved, 起動, a win counted in
# OBS. Leaves a screenshot of the display in build/windows/zip-scenario.png.
#
#   scripts/test-env.sh scripts/windows-zip-scenario.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/windows"
tests="$root/build/debug/tests/ui_e2e_tests"
[ -x "$tests" ] || { echo "windows-zip-scenario: $tests is missing: build the Debug build first" >&2; exit 1; }

zip_report="$("$root/scripts/windows-zip.sh")"
zip="${zip_report%%$'\n'*}"
work="$(mktemp -d)"
export WINEPREFIX="$build/wine"
source "$root/scripts/own-display.sh"
cleanup() {
  "$root/scripts/wine-run.sh" wineboot --end-session >/dev/null 2>&1 || true
  stop_own_display
  rm -rf "$work"
}
trap cleanup EXIT
start_own_display 1280x800

folder="$work/配信ツール🎮"
mkdir -p "$folder"
(cd "$folder" && unzip -q "$zip")
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"

export WENDREL_WINDOWS_APP="$folder/Wendrel"
export WENDREL_WINE_RUN="$root/scripts/wine-run.sh"
export WENDREL_WINE_DISPLAY="$own_display"
export WENDREL_WINE_BESIDE_ONLY=1
export WENDREL_SCENARIO_SCREENSHOT="$build/zip-scenario.png"
rm -f "$WENDREL_SCENARIO_SCREENSHOT"
log="$work/test.log"
QT_QPA_PLATFORM=offscreen "$tests" --gtest_filter='PackedWindowsProgramE2eTest.*' 2>&1 | tee "$log"
# A skip here means the real OBS was not found: the scenario did not run.
if grep -q '^\[  SKIPPED \]' "$log" || ! grep -q '^\[  PASSED  \] 1 test' "$log"; then
  echo "windows-zip-scenario: the scenario did not pass" >&2
  exit 1
fi
echo "windows-zip-scenario: screenshot in $WENDREL_SCENARIO_SCREENSHOT"
