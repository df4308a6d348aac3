#!/usr/bin/env bash
# Builds the component for 32-bit Windows with mingw-w64 into build-windows/: the
# cross-built libraries it links (scripts/build-windows-deps.sh), then the module
# build-windows/imagefile.dll (copied up from the CMake build in build-windows/cmake) and the
# test programs the Windows tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows-deps.sh
prefix=$PWD/build-windows/deps/prefix
build=build-windows/cmake

PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR= \
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
cp "$build/component/imagefile.dll" build-windows/imagefile.dll
