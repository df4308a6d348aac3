#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as another project would: every
# installed header compiles alone at each standard, the include flags of pkg-config and
# of the CMake package name the prefix's include/ folder alone, a consumer builds both
# ways and runs, and the command, the man page and the Python package are under the
# prefix with the project's version.
# usage: install_test.sh BUILD_DIR SOURCE_DIR CXX VERSION PYTHON
set -euo pipefail
build=$1 source=$2 cxx=$3 version=$4 python=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "$*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/share/man/man1/imagefile.1.gz" || fail "no man page"
soname=$(readelf -d "$prefix/lib/libimagefile.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libimagefile.so.${version%%.*}" ] || fail "SONAME is '$soname'"

# Headers: only include/orvik/, each one standing alone.
headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
outside=$(echo "$headers" | grep -v '^orvik/[^/]*\.h$' || true)
[ -z "$outside" ] || fail "installed outside include/orvik/:" $outside
for header in $headers; do
  for standard in c++14 c++17 c++20; do
    echo "#include <$header>" >"$scratch/alone.cpp"
    "$cxx" -std=$standard -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" "$scratch/alone.cpp" \
      || fail "$header does not compile alone at $standard"
  done
done

cp "$source/samples/sample.tga" "$scratch/sample.tga"
[ "$("$prefix/bin/imagefile" --version | head -1)" = "imagefile $version" ] || fail "imagefile --version"
expected="loaded yes, width $("$prefix/bin/imagefile" info "$scratch/sample.tga" | sed -n 's/^width: //p')"

# pkg-config
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion orvik-imagefile)" = "$version" ] || fail "pkg-config version"
cflags=$(pkg-config --cflags orvik-imagefile)
cflags=${cflags% }
[ "$(realpath "${cflags#-I}")" = "$(realpath "$prefix/include")" ] || fail "pkg-config --cflags is '$cflags'"
"$cxx" -std=c++20 "$source/tests/install/consumer.cpp" $(pkg-config --cflags --libs orvik-imagefile) \
  -Wl,-rpath,"$prefix/lib" -o "$scratch/by-pkg-config"
[ "$("$scratch/by-pkg-config" "$scratch/sample.tga")" = "$expected" ] || fail "pkg-config consumer"

# find_package
mkdir "$scratch/project"
cat >"$scratch/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(OrvikImageFile $version EXACT REQUIRED)
get_target_property(include_dirs Orvik::ImageFile INTERFACE_INCLUDE_DIRECTORIES)
file(WRITE \${CMAKE_BINARY_DIR}/include_dirs.txt "\${include_dirs}")
add_executable(consumer "$source/tests/install/consumer.cpp")
target_link_libraries(consumer PRIVATE Orvik::ImageFile)
CMAKE
cmake -S "$scratch/project" -B "$scratch/project/build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
include_dirs=$(cat "$scratch/project/build/include_dirs.txt")
[ "$(realpath "$include_dirs")" = "$(realpath "$prefix/include")" ] || fail "INTERFACE_INCLUDE_DIRECTORIES is '$include_dirs'"
cmake --build "$scratch/project/build" >/dev/null
[ "$("$scratch/project/build/consumer" "$scratch/sample.tga")" = "$expected" ] || fail "find_package consumer"

# The Python package, when the build has it: under the prefix, nowhere else.
if [ "$python" = ON ]; then
  packages=$prefix/lib/python3/dist-packages
  [ "$(cd "$scratch" && PYTHONPATH=$packages /usr/bin/python3 -c 'import orvik; print(orvik.__file__, orvik.__version__)')" \
    = "$packages/orvik/__init__.py $version" ] || fail "the orvik package under the prefix"
fi
echo "installed and consumed: $expected"
