#!/usr/bin/env bash
# Compiles every component source (everything outside platform/ but the tests, benchmarks
# and fuzz targets) with mingw-w64's i686 compiler against the real Windows headers, so
# that nothing Linux-only creeps into the component. Compile only: no link yet.
set -euo pipefail
cd "$(dirname "$0")/.."

# The component is built with the win32 threads flavour, which has no std::thread (no
# thread outlives a call there); the CLI's batch workers need the POSIX flavour.
component_compiler=i686-w64-mingw32-g++-win32
cli_compiler=i686-w64-mingw32-g++-posix
for compiler in "$component_compiler" "$cli_compiler"; do
  command -v "$compiler" >/dev/null || { echo "missing $compiler (scripts/install-deps.sh)"; exit 1; }
done

# Header-only and C libraries the component includes, without the rest of /usr/include.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
ln -s /usr/include/CLI "$shim/CLI"
ln -s /usr/include/nlohmann "$shim/nlohmann"
ln -s "$(ls -d /usr/include/openjpeg-* | sort -V | tail -n 1)"/* "$shim/"
ln -s /usr/include/webp "$shim/webp"
ln -s /usr/include/qoi.h "$shim/qoi.h"
# The writer and option tables that the build generates.
mkdir "$shim/generated"
python3 component/generate_save_tables.py component/imagefile.idl component/save_tables.py \
  --header "$shim/generated/save_tables.h"

mapfile -t sources < <(find component imagearray gdiplus_bridge codecs jpeg2000 bitonal winexchange cli \
  -name '*.cpp' 2>/dev/null | sort)
# What CMake defines for the CLI's --version.
defines=(-DIMAGEFILE_VERSION='"0"' -DIMAGEFILE_LIBRARIES='""')
status=0
for source in "${sources[@]}"; do
  compiler=$component_compiler
  [[ $source == cli/* ]] && compiler=$cli_compiler
  "$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I. -Iinclude -Iplatform -isystem "$shim" "${defines[@]}" \
    "$source" || { echo "windows compile failed: $source"; status=1; }
done
[ $status -eq 0 ] && echo "windows compile check: ${#sources[@]} sources"
exit $status
