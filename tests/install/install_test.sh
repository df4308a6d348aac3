#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a consumer against it both ways a
# client would: pkg-config and find_package(OrvikImageFile). Then runs both, and the
# installed command.
# usage: install_test.sh BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
build=$1 source=$2 cxx=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/share/man/man1/imagefile.1" || { echo "no man page"; exit 1; }
soname=$(readelf -d "$prefix/lib/libimagefile.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libimagefile.so.1 ] || { echo "SONAME is '$soname'"; exit 1; }

cp "$source/samples/sample.tga" "$scratch/sample.tga"
expected="loaded yes, width $("$prefix/bin/imagefile" info "$scratch/sample.tga" | sed -n 's/^width: //p')"

# pkg-config
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
"$cxx" -std=c++20 "$source/tests/install/consumer.cpp" $(pkg-config --cflags --libs orvik-imagefile) \
  -Wl,-rpath,"$prefix/lib" -o "$scratch/by-pkg-config"
[ "$("$scratch/by-pkg-config" "$scratch/sample.tga")" = "$expected" ] || { echo "pkg-config consumer"; exit 1; }

# find_package
mkdir "$scratch/project"
cat >"$scratch/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(OrvikImageFile 1 REQUIRED)
add_executable(consumer "$source/tests/install/consumer.cpp")
target_link_libraries(consumer PRIVATE Orvik::ImageFile)
CMAKE
cmake -S "$scratch/project" -B "$scratch/project/build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/project/build" >/dev/null
[ "$("$scratch/project/build/consumer" "$scratch/sample.tga")" = "$expected" ] || { echo "find_package consumer"; exit 1; }
echo "installed and consumed: $expected"
