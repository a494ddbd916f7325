#!/usr/bin/env bash
# Prints the folder of ICU's common library sources for the Windows build
# (cmake/mingw-dependencies.cmake compiles the few files it needs): Debian carries no
# ICU for MinGW-w64. The sources are those of Debian's icu source package in
# the version of the installed libicu-dev, so that both builds know the same
# Unicode version; they are fetched once, by root, into
# /usr/local/src/wendrel (WENDREL_SOURCE_CACHE).
set -euo pipefail

cache="${WENDREL_SOURCE_CACHE:-/usr/local/src/wendrel}"
read -r package version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' libicu-dev)
folder="$cache/$package-$version"
if [ -f "$folder/common/uchar.cpp" ]; then
  printf '%s\n' "$folder"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "icu-source: $folder is missing and this is not root: run scripts/install-deps.sh as root." >&2
  exit 1
fi

# Debian's source index in a private apt state, leaving the machine's
# package sources as they are.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache" "$work/src"
echo "deb-src http://deb.debian.org/debian $(. /etc/os-release && echo "$VERSION_CODENAME") main" >"$work/sources.list"
apt_options=(
  -q -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
)
# apt downloads as its own unprivileged user.
chmod 755 "$work"
if id _apt >/dev/null 2>&1; then chown -R _apt "$work/lists" "$work/src"; fi
apt-get "${apt_options[@]}" update </dev/null >&2
(cd "$work/src" && apt-get "${apt_options[@]}" source --download-only "$package=$version" </dev/null >&2)
# apt has checked the files against the signed index.
dpkg-source --no-check -x "$work/src/${package}_${version#*:}.dsc" "$work/src/$package" >/dev/null

mkdir -p "$cache"
rm -rf "$folder.partial"
mkdir "$folder.partial"
cp -r "$work/src/$package/source/common" "$work/src/$package/LICENSE" "$folder.partial/"
mv "$folder.partial" "$folder"
printf '%s\n' "$folder"
