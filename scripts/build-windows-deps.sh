#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links statically, from Debian's sources:
# OpenJPEG from the openjpeg2 source package and libwebp from libwebp's (fetched with apt-get source through a
# private source list that mirrors the machine's Debian sources as deb-src), GoogleTest
# from the googletest package's /usr/src/googletest. Installs them into
# build-windows/deps/prefix; a finished library is not built again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build-windows/deps
prefix=$deps/prefix
toolchain=$root/cmake/i686-w64-mingw32.cmake
jobs=$(nproc)
mkdir -p "$deps" "$prefix"

cross_cmake() { # SOURCE BUILD ARGS...
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -Wno-dev -Wno-deprecated "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# The Debian sources of a package, unpacked with Debian's patches into $deps/src.
debian_source() { # PACKAGE
  local apt=$deps/apt
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$deps/src"
  local sources=(/etc/apt/sources.list.d/*.sources)
  [ -e "${sources[0]}" ] && sed 's/^Types:.*\bdeb\b.*/Types: deb-src/' "${sources[@]}" >"$apt/sources/debian.sources"
  local list=/etc/apt/sources.list
  [ -f "$list" ] && sed -n 's/^deb /deb-src /p' "$list" >"$apt/sources/debian.list"
  local options=(-qq -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  apt-get "${options[@]}" update
  (cd "$deps/src" && apt-get "${options[@]}" source "$1" >/dev/null 2>&1)
}

if [ ! -f "$prefix/lib/libopenjp2.a" ]; then
  ls -d "$deps"/src/openjpeg2-*/ >/dev/null 2>&1 || debian_source openjpeg2
  source_dir=$(ls -d "$deps"/src/openjpeg2-*/ | sort -V | tail -n 1)
  cross_cmake "$source_dir" "$deps/build/openjpeg" -DBUILD_CODEC=OFF -DBUILD_STATIC_LIBS=ON \
    -DBUILD_TESTING=OFF -DBUILD_PKGCONFIG_FILES=ON
fi

if [ ! -f "$prefix/lib/libwebp.a" ]; then
  ls -d "$deps"/src/libwebp-*/ >/dev/null 2>&1 || debian_source libwebp
  source_dir=$(ls -d "$deps"/src/libwebp-*/ | sort -V | tail -n 1)
  cross_cmake "$source_dir" "$deps/build/libwebp" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
    -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF
fi

# QOI's library is one header, the same on both systems.
mkdir -p "$prefix/include"
cp /usr/include/qoi.h "$prefix/include/qoi.h"

if [ ! -f "$prefix/lib/libgtest.a" ]; then
  # Without gthreads (the win32 thread model) there is no std::mutex: a port header of
  # ours, installed over GoogleTest's empty one, stands in where GoogleTest wants it.
  custom=$root/cmake/gtest-custom
  cross_cmake /usr/src/googletest "$deps/build/googletest" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON \
    -DCMAKE_CXX_FLAGS="-iquote $custom"
  cp "$custom/gtest/internal/custom/gtest-port.h" "$prefix/include/gtest/internal/custom/gtest-port.h"
fi
