#!/usr/bin/env bash
# Packs the Windows build (scripts/windows-build.sh) into a zip a streamer can
# unpack: both programs, exactly the DLLs they import (read from the import
# tables, their own imports followed), Qt's Windows platform and style
# plugins, Qt's Japanese texts and a short Japanese README.
#
#   scripts/windows-zip.sh [OUT.zip]     default: build/windows/Wendrel-win64.zip
#
# Prints the zip's path, its size and the DLLs it holds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/windows"
out="${1:-$build/Wendrel-win64.zip}"
objdump="${WENDREL_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}"
cxx="${WENDREL_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

if ! prefix="$("$root/scripts/windows-libs.sh" --print-prefix)"; then
  echo "windows-zip: the Windows libraries are not built: run scripts/windows-libs.sh" >&2
  exit 3
fi
for program in Wendrel WendrelStudio; do
  [ -f "$build/$program.exe" ] || { echo "windows-zip: $build/$program.exe is missing: run scripts/windows-build.sh" >&2; exit 1; }
done
translations=/usr/share/qt6/translations
[ -f "$translations/qtbase_ja.qm" ] || { echo "windows-zip: $translations/qtbase_ja.qm is missing (qt6-translations-l10n)" >&2; exit 1; }

# Where a DLL may come from: the Windows libraries, the MinGW-w64 runtime.
# Anything else an import names is Windows' own.
dll_folders=("$prefix/bin"
  "$(dirname "$("$cxx" -print-file-name=libstdc++-6.dll)")"
  "$(dirname "$("$cxx" -print-file-name=libwinpthread-1.dll)")")
find_dll() {  # name -> path, or nothing
  local folder
  for folder in "${dll_folders[@]}"; do
    if [ -f "$folder/$1" ]; then printf '%s\n' "$folder/$1"; return; fi
  done
}
imports() {  # PE file -> the DLL names its import table names
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dist="$stage/Wendrel"
mkdir -p "$dist/platforms" "$dist/styles" "$dist/translations" "$dist/config" "$dist/image"
cp "$build/Wendrel.exe" "$build/WendrelStudio.exe" "$dist/"
cp "$prefix/plugins/platforms/qwindows.dll" "$dist/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
cp "$translations/qtbase_ja.qm" "$dist/translations/"
# Qt looks for its plugins and texts beside the program, not where it was built.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$dist/qt.conf"
sed 's/$/\r/' "$root/scripts/windows-readme-ja.txt" >"$dist/README-ja.txt"
if [ -d "$root/data" ]; then
  cp -r "$root/data/." "$dist/"
fi

# Every DLL that a program or plugin imports, and what those import in turn.
declare -A taken=()
queue=("$dist/Wendrel.exe" "$dist/WendrelStudio.exe" "$dist/platforms/qwindows.dll" "$dist/styles/qwindowsvistastyle.dll")
while ((${#queue[@]})); do
  file="${queue[0]}"
  queue=("${queue[@]:1}")
  while read -r name; do
    key="${name,,}"
    [ -n "${taken[$key]:-}" ] && continue
    taken[$key]=1
    path="$(find_dll "$name")"
    [ -n "$path" ] || continue  # Windows' own
    cp "$path" "$dist/$name"
    queue+=("$dist/$name")
  done < <(imports "$file")
done
"${WENDREL_MINGW_STRIP:-x86_64-w64-mingw32-strip}" --strip-unneeded \
  "$dist"/*.exe "$dist"/*.dll "$dist"/platforms/*.dll "$dist"/styles/*.dll

mkdir -p "$(dirname "$out")"
rm -f "$out"
(cd "$stage" && zip -q -r -X "$out" Wendrel)
printf '%s\n' "$out"
printf 'size: %s bytes\n' "$(stat -c %s "$out")"
printf 'DLLs: %s\n' "$(cd "$dist" && ls -1 *.dll platforms/*.dll styles/*.dll | tr '\n' ' ')"
