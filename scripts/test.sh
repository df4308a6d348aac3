#!/usr/bin/env bash
# Builds and runs every test: a normal build, then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, with the fuzz targets run briefly over the corpus),
# then the compile check of the component for 32-bit Windows and the Windows build's tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== normal build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== sanitizer build"
CC=clang CXX=clang++ cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DORVIK_WERROR=ON -DORVIK_SANITIZE=ON \
  -DORVIK_FUZZ=ON -DORVIK_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== Windows compile check"
bash scripts/windows-compile-check.sh

echo "== Windows build under Wine"
bash scripts/test-windows.sh
