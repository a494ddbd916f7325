#!/usr/bin/env bash
# Keeps the Windows code compiling without a Windows machine: MinGW-w64
# checks every translation unit that holds a Windows branch (its own "_WIN32"
# or one in a header of ours that it includes) or names a POSIX-only header,
# and needs no Qt, with the warnings of the real build turned into errors.
#
# Boost, OpenCV and GoogleTest are portable headers; the cross compiler gets
# them through a private folder of links, never the host's /usr/include, so
# that no Linux system header can stand in for a missing Windows one.
#
#   scripts/windows-check.sh            check every such file
#   scripts/windows-check.sh FILE...    check the given files only
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cxx="${WENDREL_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$cxx" >/dev/null; then
  echo "windows-check: $cxx is missing (Debian package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

sysroot="$(mktemp -d)"
trap 'rm -rf "$sysroot"' EXIT
# Generated OpenCV headers: opencv_modules.hpp lies in /usr/include/opencv4
# with the others; cvconfig.h (under the multiarch folder) is read only while
# OpenCV itself is built, so it is not needed here.
for dir in /usr/include/boost /usr/include/opencv4/opencv2 /usr/include/gtest /usr/include/gmock; do
  if [ ! -d "$dir" ]; then
    echo "windows-check: $dir is missing" >&2
    exit 1
  fi
  ln -s "$dir" "$sysroot/$(basename "$dir")"
done

# Our sources, outside the build folders.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while read -r f; do
      [ -f "$f" ] && printf '%s\n' "$f"
    done
  else
    find . -path './build*' -prune -o -path './.*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print |
      sed 's|^\./||'
  fi
}

# Left out: what needs Qt, and what builds on Linux only (the fuzz targets,
# with clang; the benchmarks, which the Windows presets do not build).
left_out() {  # file
  case "$1" in studio/model/* | tests/studio/model/*) ;; ui/* | studio/* | shell/* | tests/ui/* | tests/studio/* | tests/shell/* | Wendrel.cpp | fuzz/* | bench/*) return 0 ;; esac
  grep -q -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q|qt6?keychain/|ui/|studio/|shell/)' "$1"
}

# MinGW-w64 carries a few POSIX headers that Visual C++ lacks; our own files
# must not include them where they build for Windows.
posix_only_include='(unistd|pthread|dirent|dlfcn|strings|libgen|termios|poll|sys/(wait|socket|mman|select|time|ioctl|resource|un|uio))\.h'

# Headers with a Windows branch, then every header that includes one of
# them, until nothing new turns up.
mapfile -t all < <(sources)
declare -A windows_header=()
for f in "${all[@]}"; do
  [[ "$f" == *.h ]] && grep -q _WIN32 "$f" && windows_header["$f"]=1
done
changed=1
while ((changed)); do
  changed=0
  for f in "${all[@]}"; do
    [[ "$f" == *.h ]] || continue
    [ -n "${windows_header[$f]:-}" ] && continue
    for h in "${!windows_header[@]}"; do
      if grep -q -F "#include \"$h\"" "$f"; then
        windows_header["$f"]=1
        changed=1
        break
      fi
    done
  done
done

if (($#)); then
  units=("$@")
else
  units=()
  for f in "${all[@]}"; do
    [[ "$f" == *.cpp ]] || continue
    left_out "$f" && continue
    has_branch=0
    if grep -q _WIN32 "$f"; then
      has_branch=1
    elif grep -q -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*<$posix_only_include>" "$f"; then
      # A POSIX header without a Windows branch: the check below names it.
      has_branch=1
    else
      for h in "${!windows_header[@]}"; do
        if grep -q -F "#include \"$h\"" "$f"; then
          has_branch=1
          break
        fi
      done
    fi
    ((has_branch)) && units+=("$f")
  done
fi

if ((${#units[@]} == 0)); then
  echo "windows-check: no translation unit with a Windows branch" >&2
  exit 1
fi

flags=(
  -std=c++20 -fsyntax-only -Wall -Wextra -Werror
  -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DUNICODE -D_UNICODE
  -DBOOST_ASIO_NO_DEPRECATED
  -I"$root" -I"$root/tests" -isystem "$sysroot"
)

# The POSIX-only headers that the unit and our headers name, as the Windows
# side of their conditions leaves them: no system folder is searched, so the
# names come out as written, also where a library includes them before us.
included_posix_only() {  # unit
  "$cxx" -std=c++20 -M -MG -nostdinc -I"$root" -I"$root/tests" "$1" 2>/dev/null |
    tr ' \\' '\n\n' | grep -x -E "$posix_only_include" || true
}

failed=0
for unit in "${units[@]}"; do
  if "$cxx" "${flags[@]}" "$unit"; then
    found="$(included_posix_only "$unit")"
    if [ -z "$found" ]; then
      echo "windows-check: ok   $unit"
      continue
    fi
    for header in $found; do
      echo "$unit: <$header> is a POSIX header that Visual C++ does not have" >&2
    done
  fi
  echo "windows-check: FAIL $unit" >&2
  failed=1
done
exit "$failed"
