#!/usr/bin/env bash
# Makes the Wine prefix of the Windows tests (scripts/wine-run.sh) once: Wine
# sets it up, then the Windows UI fonts the programs ask for are mapped to
# fonts this machine has, since Debian's Wine brings no Japanese font and no
# Tahoma of its own in the prefix:
#   - "MS UI Gothic", "Yu Gothic UI", "Meiryo UI", "MS Gothic" -> Noto Sans CJK JP
#     (package fonts-noto-cjk, found by Wine through fontconfig);
#   - "MS Shell Dlg", the dialog font that Qt takes for the whole program,
#     -> Noto Sans CJK JP as well: in a Japanese prefix Wine names
#     "MS UI Gothic" for it, and Wine follows one substitute, not a chain, so
#     it would fall to the first font it finds (a math font, in which a Qt
#     line edit draws no text at all);
#   - Tahoma, Wine's UI font, from package fonts-wine, with Noto Sans CJK JP
#     linked behind it for the characters it lacks.
# Only for the tests' prefix: Windows has its own fonts. And a crash ends the
# program instead of starting Wine's debugger.
#
#   scripts/wine-prefix.sh PREFIX
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="$1"
# The stamp names the mapping it was made with: a prefix made with an older
# one is mapped again.
stamp="$WINEPREFIX/.wendrel-fonts"
mapping=2
[ "$(cat "$stamp" 2>/dev/null)" = "$mapping" ] && exit 0

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$root/scripts/wine-run.sh" --init 2>/dev/null
fi

fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
for f in tahoma.ttf tahomabd.ttf; do
  if [ ! -f "/usr/share/wine/fonts/$f" ]; then
    echo "wine-prefix: /usr/share/wine/fonts/$f is missing (Debian package fonts-wine)" >&2
    exit 1
  fi
  cp "/usr/share/wine/fonts/$f" "$fonts/"
done

reg() { "$root/scripts/wine-run.sh" reg "$@" >/dev/null 2>&1; }
substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
for face in "MS Shell Dlg" "MS UI Gothic" "Yu Gothic UI" "Meiryo UI" "MS Gothic" "MS PGothic" "Meiryo"; do
  reg add "$substitutes" /v "$face" /t REG_SZ /d "Noto Sans CJK JP" /f
done
# reg add separates the strings of a multi-string with "\0".
reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK JP' /f
# A program that crashes ends there, as a test run needs: no debugger is
# started to wait on it.
reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f || true
wineserver_of() { dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)"; }
"$(wineserver_of)/wineserver" --wait 2>/dev/null || wineserver --wait 2>/dev/null || true
printf '%s\n' "$mapping" >"$stamp"
