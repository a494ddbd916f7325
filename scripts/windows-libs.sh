#!/usr/bin/env bash
# Builds the libraries of the Windows build that Debian carries for Linux
# only -- libjpeg-turbo, libpng, OpenCV (core, imgproc, imgcodecs) and Qt's
# qtbase -- with Debian's MinGW-w64 and cmake/mingw-w64-toolchain.cmake, from
# Debian's own source packages (with Debian's patches) in the versions of the
# Linux build, into one prefix outside the checkout:
#
#   ${WENDREL_WINDOWS_CACHE:-/var/cache/wendrel/windows}/<key>/prefix
#
# <key> names the Qt and OpenCV versions and ends in a hash of all four source
# versions, of this script and of the toolchain file, so that changing any of
# them starts a new cache (the folders of older keys stay until removed by
# hand).
# Beside prefix/ lie src/ (the unpacked sources), build/ (the build folder of
# the library under way), logs/ (everything the tools printed) and stamps/:
# a library's stamp is written once it is installed, and a rerun skips the
# libraries that have one and resumes the others (ninja picks up a configured
# build folder where it stopped). The stamp "complete" comes last.
#
#   scripts/windows-libs.sh                 build what is missing (as root);
#                                           the last line on stdout is the prefix
#   scripts/windows-libs.sh --print-prefix  print the prefix if it is complete,
#                                           else print nothing and exit 1
#
# Progress goes to stderr, one line at a time. Everything runs at nice 19
# with one job per core, so that other work on the machine comes first.
set -euo pipefail
shopt -s inherit_errexit
umask 022

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$root/scripts/$(basename "${BASH_SOURCE[0]}")"
toolchain="$root/cmake/mingw-w64-toolchain.cmake"
cache_root="${WENDREL_WINDOWS_CACHE:-/var/cache/wendrel/windows}"
triple=x86_64-w64-mingw32
mingw_root="/usr/$triple"
qt_host_cmake=/usr/lib/x86_64-linux-gnu/cmake
zlib_include="$mingw_root/include"
zlib_library="$mingw_root/lib/libz.a"
jobs="$(nproc)"
library_count=4
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Set once by main as soon as the versions are known: the cache folder of
# this key, its prefix, and the private apt state of the source index.
top=""
prefix=""
apt_state=""
apt_options=()

say() { printf 'windows-libs: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# "source-package source-version" behind apt's candidate of a binary package.
candidate_source_of() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | awk '
    /^$/ { done = 1 }
    done { next }
    /^Package:/ { package = $2 }
    /^Version:/ { version = $2 }
    /^Source:/ { source = $2; if ($3 ~ /^\(/) { source_version = $3; gsub(/[()]/, "", source_version) } }
    END {
      if (version == "") exit 1
      print (source != "" ? source : package), (source_version != "" ? source_version : version)
    }'
}

# The same of the installed version, else of the candidate.
source_of() {
  if installed "$1"; then
    dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"
  else
    candidate_source_of "$1"
  fi
}

# 1:2.1.5-2 -> 2.1.5, 4.6.0+dfsg-12 -> 4.6.0
upstream_version() {
  local v="${1#*:}"
  v="${v%-*}"
  printf '%s\n' "${v%%[+~]*}"
}

# Host packages the builds need; installed when missing (root only).
needed_packages=(
  cmake ninja-build nasm dpkg-dev xz-utils perl
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  qt6-base-dev-tools qt6-base-dev
)
ensure_packages() {
  local missing=() p
  for p in "${needed_packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Waits for another apt (an install running in the background) to finish.
  local lock=(-o DPkg::Lock::Timeout=3600)
  apt-get "${lock[@]}" update -q </dev/null >&2
  apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}" </dev/null >&2
}

# resolve_versions ARRAY: fills the associative ARRAY with the source package
# and version of each library (jpeg, png, opencv, qt: NAME_package,
# NAME_version). They are those of the Linux build's packages, so that both
# builds behave alike. Qt's must match its host tools (moc, rcc, uic)
# exactly. For libjpeg-turbo and libpng it is apt's candidate: the archive
# keeps the latest (security) revision only, which an older installed one may
# lag behind.
# shellcheck disable=SC2034 # out is the caller's array, filled by name
resolve_versions() {
  local -n out="$1"
  local name how binary line package version
  while read -r name how binary; do
    line="$("$how" "$binary")" || die "no version of $binary known to apt"
    read -r package version <<<"$line"
    out[${name}_package]="$package"
    out[${name}_version]="$version"
  done <<'EOF'
jpeg candidate_source_of libjpeg62-turbo-dev
png candidate_source_of libpng-dev
opencv source_of libopencv-dev
qt source_of qt6-base-dev-tools
EOF
}

# versions_summary ARRAY: "package version", one library a line.
versions_summary() {
  local -n of="$1"
  local name
  for name in jpeg png opencv qt; do
    printf '%s %s\n' "${of[${name}_package]}" "${of[${name}_version]}"
  done
}

# cache_key ARRAY: the name of the cache folder of these versions.
cache_key() {
  local -n of="$1"
  local hash
  hash="$(
    {
      versions_summary "$1"
      sha256sum <"$self"
      sha256sum <"$toolchain"
    } | sha256sum | cut -c1-12
  )"
  printf 'qt%s-opencv%s-%s\n' "$(upstream_version "${of[qt_version]}")" \
    "$(upstream_version "${of[opencv_version]}")" "$hash"
}

# --- sources ---------------------------------------------------------------

cleanup() {
  if [ -n "$apt_state" ]; then rm -rf "$apt_state"; fi
}

# Debian's source index in a private apt state, leaving the machine's
# package sources as they are; the suites of the updates are there too, since
# the installed version may come from one of them. Read once per run, when a
# source is first needed.
source_index() {
  [ ! -f "$apt_state/sources.list" ] || return 0
  mkdir -p "$apt_state/lists/partial" "$apt_state/cache" "$apt_state/download"
  local codename
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  cat >"$apt_state/sources.list" <<EOF
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
EOF
  # apt downloads as its own unprivileged user.
  chmod 755 "$apt_state"
  if id _apt >/dev/null 2>&1; then chown -R _apt "$apt_state/lists" "$apt_state/download"; fi
  say "reading Debian's source index"
  apt-get "${apt_options[@]}" update </dev/null >>"$top/logs/sources.log" 2>&1 ||
    fail "reading Debian's source index" "$top/logs/sources.log"
}

# Other revisions of the same upstream version in the source index, newest
# first.
other_revisions() { # PACKAGE VERSION
  local v
  apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u -r -V |
    while read -r v; do
      if [ "$v" != "$2" ] && [ "${v%-*}" = "${2%-*}" ]; then printf '%s\n' "$v"; fi
    done
}

# fetch_source [--exact] PACKAGE VERSION [FIXUP]: prints the folder of the
# unpacked source, with Debian's patches applied; FIXUP (a
# function) may then change the tree before it is put in place. The mirror
# may have dropped the files of a revision it still lists; then, unless
# --exact, another Debian revision of the same upstream version will do
# (debian/changelog in the folder tells which one it is).
fetch_source() {
  local exact=0
  if [ "$1" = --exact ]; then
    exact=1
    shift
  fi
  local package="$1" version="$2" fixup="${3:-}"
  local folder="$top/src/$package"
  if [ -d "$folder" ]; then
    printf '%s\n' "$folder"
    return 0
  fi
  source_index
  local log="$top/logs/sources.log" download="$apt_state/download" tries=("$version") v got=""
  if ((!exact)); then mapfile -t -O 1 tries < <(other_revisions "$package" "$version"); fi
  for v in "${tries[@]}"; do
    say "fetching the source package $package $v"
    rm -f "$download"/*
    if (cd "$download" && apt-get "${apt_options[@]}" source --download-only "$package=$v" </dev/null) >>"$log" 2>&1; then
      got="$v"
      break
    fi
    say "$package $v cannot be fetched"
  done
  [ -n "$got" ] || fail "fetching $package $version" "$log"
  rm -rf "$folder.partial"
  # apt has checked the files against the signed index.
  dpkg-source --no-check -x "$download/${package}_${got#*:}.dsc" "$folder.partial" \
    >>"$log" 2>&1 || fail "unpacking $package $got" "$log"
  if [ -n "$fixup" ]; then "$fixup" "$folder.partial"; fi
  mv "$folder.partial" "$folder"
  rm -f "$download"/*
  if [ "$got" != "$version" ]; then say "note: $package $got instead of $version"; fi
  printf '%s %s (built)\n' "$package" "$got" >>"$top/versions"
  printf '%s\n' "$folder"
}

# --- building --------------------------------------------------------------

fail() {
  say "FAILED: $1; the last lines of $2:"
  tail -n 60 "$2" >&2 || true
  exit 1
}

# run LOG WHAT COMMAND...: runs at low priority, output to LOG.
run() {
  local log="$1" what="$2"
  shift 2
  printf '\n$ %s\n' "$*" >>"$log"
  nice -n 19 "$@" </dev/null >>"$log" 2>&1 || fail "$what" "$log"
}

# build LOG LABEL FOLDER: ninja at low priority, its output to LOG and a
# progress line at every twentieth of the way.
build() {
  local log="$1" label="$2" folder="$3"
  printf '\n$ ninja -C %s -j%s\n' "$folder" "$jobs" >>"$log"
  say "$label: building (ninja, $jobs jobs)"
  local shown line step total share
  if ! nice -n 19 ninja -C "$folder" -j"$jobs" </dev/null 2>&1 | {
    shown=-1
    while IFS= read -r line; do
      printf '%s\n' "$line" >>"$log"
      if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
        step="${BASH_REMATCH[1]}" total="${BASH_REMATCH[2]}"
        share=$((step * 20 / total))
        if ((share != shown)); then
          shown=$share
          say "$label: building (ninja $step/$total)"
        fi
      fi
    done
  }; then
    fail "$label: building" "$log"
  fi
}

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# library INDEX NAME LABEL CONFIGURE_FUNCTION ARGUMENTS...: configures (unless
# a configured build folder is there to resume), builds and installs one
# library, then writes its stamp and removes its build folder.
# CONFIGURE_FUNCTION gets FOLDER LOG LABEL ARGUMENTS...
library() {
  local label="[$1/$library_count] $3" name="$2" configure="$4"
  shift 4
  local stamp="$top/stamps/$name" folder="$top/build/$name" log="$top/logs/$name.log"
  if [ -f "$stamp" ]; then
    say "$label: installed already ($(cat "$stamp"))"
    return
  fi
  local started=$SECONDS
  if [ -f "$folder/.configured" ]; then
    say "$label: resuming the build in $folder"
  else
    rm -rf "$folder"
    mkdir -p "$folder"
    : >"$log"
    "$configure" "$folder" "$log" "$label" "$@"
    touch "$folder/.configured"
  fi
  build "$log" "$label" "$folder"
  say "$label: installing into $prefix"
  run "$log" "$label: installing" cmake --install "$folder"
  local took=$((SECONDS - started))
  printf 'built in %s (%d s) on %s\n' "$(minutes "$took")" "$took" "$(date -u +%FT%TZ)" >"$stamp"
  rm -rf "$folder"
  say "$label: done in $(minutes "$took")"
}

cmake_configure() { # LOG LABEL SOURCE FOLDER ARGUMENTS...
  local log="$1" label="$2" source="$3" folder="$4"
  shift 4
  say "$label: configuring"
  run "$log" "$label: configuring" cmake -S "$source" -B "$folder" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWENDREL_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    "${launcher[@]}" "$@"
}

configure_jpeg() { # FOLDER LOG LABEL PACKAGE VERSION
  local source
  source="$(fetch_source "$4" "$5")"
  # Static only, so that find_package(JPEG) cannot pick an import library;
  # the SIMD code needs nasm.
  cmake_configure "$2" "$3" "$source" "$1" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
}

configure_png() { # FOLDER LOG LABEL PACKAGE VERSION
  local source
  source="$(fetch_source "$4" "$5")"
  # Against the static zlib of libz-mingw-w64-dev.
  cmake_configure "$2" "$3" "$source" "$1" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON \
    -DZLIB_INCLUDE_DIR="$zlib_include" -DZLIB_LIBRARY="$zlib_library"
}

configure_opencv() { # FOLDER LOG LABEL PACKAGE VERSION
  local source
  source="$(fetch_source "$4" "$5")"
  # Debian's tarball has no 3rdparty/: nothing is bundled or downloaded, every
  # optional backend is off, and the image formats are the JPEG and PNG
  # libraries of this prefix.
  cmake_configure "$2" "$3" "$source" "$1" \
    -DBUILD_LIST=core,imgproc,imgcodecs -DBUILD_SHARED_LIBS=OFF \
    -DOPENCV_DOWNLOAD_TRIES_LIST= -DENABLE_PRECOMPILED_HEADERS=OFF \
    -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
    -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_java=OFF \
    -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_js=OFF \
    -DBUILD_opencv_world=OFF -DBUILD_PACKAGE=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF \
    -DOPENCV_PYTHON_SKIP_DETECTION=ON \
    -DBUILD_ZLIB=OFF -DZLIB_INCLUDE_DIR="$zlib_include" -DZLIB_LIBRARY="$zlib_library" \
    -DWITH_JPEG=ON -DBUILD_JPEG=OFF \
    -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
    -DWITH_PNG=ON -DBUILD_PNG=OFF \
    -DPNG_PNG_INCLUDE_DIR="$prefix/include" -DPNG_LIBRARY="$prefix/lib/libpng16.a" \
    -DWITH_IPP=OFF -DBUILD_IPP_IW=OFF -DWITH_ITT=OFF -DBUILD_ITT=OFF \
    -DWITH_OPENCL=OFF -DWITH_OPENCL_SVM=OFF -DWITH_OPENCLAMDFFT=OFF -DWITH_OPENCLAMDBLAS=OFF \
    -DWITH_OPENCL_D3D11_NV=OFF -DWITH_DIRECTX=OFF -DWITH_VA=OFF -DWITH_VA_INTEL=OFF \
    -DWITH_WEBP=OFF -DBUILD_WEBP=OFF -DWITH_TIFF=OFF -DBUILD_TIFF=OFF \
    -DWITH_JASPER=OFF -DBUILD_JASPER=OFF -DWITH_OPENJPEG=OFF -DBUILD_OPENJPEG=OFF \
    -DWITH_OPENEXR=OFF -DBUILD_OPENEXR=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_IMGCODEC_HDR=OFF \
    -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF \
    -DWITH_PROTOBUF=OFF -DBUILD_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_QUIRC=OFF \
    -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF -DWITH_OPENMP=OFF -DWITH_TBB=OFF -DBUILD_TBB=OFF \
    -DWITH_PTHREADS_PF=OFF -DWITH_HPX=OFF -DWITH_CUDA=OFF -DWITH_OPENVX=OFF -DWITH_HALIDE=OFF \
    -DWITH_FFMPEG=OFF -DWITH_GSTREAMER=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF \
    -DWITH_1394=OFF -DWITH_V4L=OFF -DWITH_OBSENSOR=OFF \
    -DWITH_GTK=OFF -DWITH_QT=OFF -DWITH_WIN32UI=OFF -DWITH_VTK=OFF -DWITH_OPENGL=OFF \
    -DWITH_ONNX=OFF -DWITH_TIMVX=OFF -DWITH_LIBREALSENSE=OFF -DWITH_OPENNI2=OFF
}

# Debian's qtbase has no src/3rdparty/wintab (hence no tablet events), and
# with Direct2D off the Windows platform plugin still refers to the
# DirectWrite font database, which is built only with Direct2D: the two uses
# get the same guard as the database, so that qwindows.dll links whichever
# way directwrite3 is set.
qt_fixup() {
  local file="$1/src/plugins/platforms/windows/qwindowsintegration.cpp" guard='#if QT_CONFIG(directwrite3)'
  [ "$(grep -c -x -F "$guard" "$file")" = 2 ] || die "qtbase: $file no longer looks as expected"
  sed -i "s/^$guard\$/$guard \&\& QT_CONFIG(direct2d)/" "$file"
}

configure_qt() { # FOLDER LOG LABEL PACKAGE VERSION
  local source
  source="$(fetch_source --exact "$4" "$5" qt_fixup)"
  local ccache=()
  if ((${#launcher[@]})); then ccache=(-ccache); fi
  say "$3: configuring"
  # The cross compilers come from the toolchain file; moc, rcc and uic are
  # the host's (qt6-base-dev-tools) of the very same version.
  (cd "$1" && run "$2" "$3: configuring" "$source/configure" \
    -prefix "$prefix" -qt-host-path /usr -xplatform win32-g++ \
    -release -shared -nomake examples -nomake tests "${ccache[@]}" \
    -no-opengl -no-dbus -no-feature-vulkan -no-feature-sql -no-feature-network \
    -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
    -no-icu -qt-zlib -qt-libpng -no-libjpeg -no-freetype -qt-harfbuzz -qt-pcre \
    -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3 \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWENDREL_WINDOWS_PREFIX="$prefix" \
    -DQT_HOST_PATH_CMAKE_DIR="$qt_host_cmake")
  # What the program needs from this build.
  local cache="$1/CMakeCache.txt" feature
  for feature in widgets style_windowsvista; do
    grep -q "^QT_FEATURE_$feature:INTERNAL=ON" "$cache" ||
      fail "$3: configured without the feature $feature" "$2"
  done
  local target targets
  targets="$(ninja -C "$1" -t targets all)"
  for target in plugins/platforms/qwindows.dll plugins/styles/qwindowsvistastyle.dll; do
    grep -q "^$target:" <<<"$targets" ||
      fail "$3: $target is not part of the build" "$2"
  done
  if grep -q "^QT_FEATURE_directwrite3:INTERNAL=OFF" "$cache"; then
    say "$3: configured (DirectWrite 3 off; qwindows.dll and qwindowsvistastyle.dll in the build)"
  else
    say "$3: configured (DirectWrite 3 on, the source guard keeps qwindows.dll linking)"
  fi
  if [ -f "$1/config.summary" ]; then cat "$1/config.summary" >>"$2"; fi
}

# The whole run is one function, read before it starts, so that editing this
# file cannot upset a run under way.
main() {
  local mode=build
  case "${1:-}" in
    "") ;;
    --print-prefix) mode=print ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$self"
      exit 0
      ;;
    *) die "unknown argument '$1' (try --help)" ;;
  esac

  [ -f "$toolchain" ] || die "$toolchain is missing"

  local -A versions=()
  if [ "$mode" = print ]; then
    resolve_versions versions 2>/dev/null || exit 1
    top="$cache_root/$(cache_key versions)"
    prefix="$top/prefix"
    if [ -f "$top/stamps/complete" ]; then
      printf '%s\n' "$prefix"
      exit 0
    fi
    exit 1
  fi

  [ "$(id -u)" -eq 0 ] || die "this builds into $cache_root and installs packages: run it as root"
  ensure_packages
  resolve_versions versions
  local summary
  summary="$(versions_summary versions)"
  top="$cache_root/$(cache_key versions)"
  prefix="$top/prefix"
  readonly top prefix
  mkdir -p "$top/stamps" "$top/src" "$top/build" "$top/logs" "$prefix"
  [ -f "$top/versions" ] || printf '%s\n' "$summary" >"$top/versions"

  exec 9>"$top/lock"
  flock -n 9 || die "another run is building $top"

  if [ -f "$top/stamps/complete" ]; then
    say "complete already: $top"
    printf '%s\n' "$prefix"
    exit 0
  fi

  # A try_run() or a test started through the toolchain's emulator gets its
  # own Wine prefix here, never one in the checkout.
  export WINEPREFIX="$top/wine"
  if ((${#launcher[@]})); then
    # Lets ccache cache compilations that use a precompiled header (Qt), and
    # reuse its results in the folder of a new key.
    export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
    export CCACHE_BASEDIR="$top"
  fi

  apt_state="$(mktemp -d)"
  trap cleanup EXIT
  readonly apt_state
  apt_options=(
    -q -o "Dir::Etc::SourceList=$apt_state/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
  )
  readonly apt_options
  say "cache $top"
  say "sources: $(printf '%s' "$summary" | tr '\n' ';' | sed 's/;/; /g; s/; $//')"
  local -A upstream=()
  local name
  for name in jpeg png opencv qt; do
    upstream[$name]="$(upstream_version "${versions[${name}_version]}")"
  done
  library 1 libjpeg-turbo "libjpeg-turbo ${upstream[jpeg]}" configure_jpeg \
    "${versions[jpeg_package]}" "${versions[jpeg_version]}"
  library 2 libpng "libpng ${upstream[png]}" configure_png \
    "${versions[png_package]}" "${versions[png_version]}"
  library 3 opencv "OpenCV ${upstream[opencv]}" configure_opencv \
    "${versions[opencv_package]}" "${versions[opencv_version]}"
  library 4 qtbase "Qt ${upstream[qt]} qtbase" configure_qt \
    "${versions[qt_package]}" "${versions[qt_version]}"

  date -u +%FT%TZ >"$top/stamps/complete"
  say "complete: $top"
  printf '%s\n' "$prefix"
}

main "$@"
exit
