#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent and non-interactive; installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-qpa-plugins qtkeychain-qt6-dev libgl-dev
  qt6-translations-l10n
  libboost1.81-dev libboost-json1.81-dev
  libopencv-dev libjpeg62-turbo-dev libicu-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  obs-studio xvfb xauth dbus dbus-x11 gnome-keyring
  fonts-noto-cjk fonts-wine xdotool imagemagick zip
  g++-mingw-w64-x86-64-posix wine64 googletest locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Packages are missing and this is not root: run as root." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# The Windows tests run under Wine in the Japanese locale of most of the
# program's users (code page 932), which Wine takes from the Linux locale.
if ! locale -a 2>/dev/null | grep -q -i -x 'ja_JP\.utf-\?8'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "The locale ja_JP.UTF-8 is missing and this is not root: run as root." >&2
    exit 1
  fi
  # Through /etc/locale.gen, so that a later locale-gen keeps it.
  if grep -q -E '^#[[:space:]]*ja_JP\.UTF-8 UTF-8' /etc/locale.gen; then
    sed -i -E 's/^#[[:space:]]*(ja_JP\.UTF-8 UTF-8)/\1/' /etc/locale.gen
  else
    echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  fi
  locale-gen --keep-existing
fi

# ICU's sources for the Windows build (no ICU for MinGW-w64 in Debian).
"$(dirname "${BASH_SOURCE[0]}")/icu-source.sh" >/dev/null
