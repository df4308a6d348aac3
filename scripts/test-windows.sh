#!/usr/bin/env bash
# Builds the Windows module and its tests (scripts/build-windows.sh) and runs them under
# Wine in a private 32-bit prefix created afresh in build-windows/wine: no display, no
# messages from Wine itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh

export WINEPREFIX=$PWD/build-windows/wine WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no .NET or HTML engine installers
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
stop_wine
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w

ctest --test-dir build-windows/cmake --output-on-failure -j "$(nproc)"
