#!/usr/bin/env bash
# Builds the Windows module and its tests (scripts/build-windows.sh) and runs them under
# Wine in a private 32-bit prefix created afresh in build-windows/wine (no display, no
# messages from Wine itself): the cross-built tests through ctest, then registration with
# regsvr32 read back with reg query, a VBScript run by cscript whose every line is compared,
# and the files it wrote compared with the Linux build's (byte for byte for the own writers,
# pixel for pixel for the engine's lossless formats and the WMF), then unregistration.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/build-windows.sh

# The Linux build's command-line tool makes the reference files.
linux=build/release
[ -x "$linux/cli/imagefile" ] || {
  cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$linux" -j "$(nproc)" --target imagefile_cli >/dev/null
}
cli=$root/$linux/cli/imagefile

export WINEPREFIX=$root/build-windows/wine WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no .NET or HTML engine installers
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
stop_wine
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w

echo "== cross-built tests"
# A test program that Wine itself brings down (seen now and then at process exit on a
# loaded machine) gets one more run; a test that fails on its own merits fails both.
ctest --test-dir build-windows/cmake --output-on-failure -j "$(nproc)" --repeat until-pass:2

failed=0
fail() { echo "FAILED: $*"; failed=1; }
# Expected text without its comment lines.
expected() { grep -v '^#' "$1"; }

# The registry keys of the table, with the module's own path shown as [module path].
module=$(winepath -w build-windows/imagefile.dll)
registered_keys() {
  local key found
  while read -r key; do
    if found=$(wine reg query "HKCR\\$key" /s 2>/dev/null); then echo "$found"; else echo "(no key $key)"; fi
  done <tests/windows/registration.keys | tr -d '\r' |
    MODULE=$module awk '{
      folder = ENVIRON["MODULE"]; sub(/\\[^\\]*$/, "", folder)
      while ((i = index($0, ENVIRON["MODULE"])) > 0) $0 = substr($0, 1, i - 1) "[module path]" substr($0, i + length(ENVIRON["MODULE"]))
      while ((i = index($0, folder)) > 0) $0 = substr($0, 1, i - 1) "[module folder]" substr($0, i + length(folder))
      print }'
}

echo "== regsvr32"
wine regsvr32 /s build-windows/imagefile.dll || fail "regsvr32"
diff -u <(expected tests/windows/registration.expected) <(registered_keys) || fail "registered keys"

echo "== VBScript"
work=build-windows/script
rm -rf "$work"
mkdir -p "$work"
cp samples/sample.tga tests/windows/imagefile.vbs "$work/"
corpus=$(sed -n 's/^ORVIK_CORPUS_DIR:PATH=//p' build-windows/cmake/CMakeCache.txt)
cp "$corpus/cur/deerstalker.cur" "$work/cursor.cur"
(cd "$work" && wine cscript //nologo imagefile.vbs) | tr -d '\r' >"$work/output.txt"
diff -u <(expected tests/windows/imagefile.expected) "$work/output.txt" || fail "VBScript steps"
( # (a failure inside counts through the subshell's status)
  cd "$work"
  for ext in pcx tga ras jp2; do
    "$cli" convert sample.tga "linux.$ext" --jpeg-quality 100 --no-alpha
    cmp -s "linux.$ext" "out.$ext" || fail "out.$ext differs from the Linux build's"
  done
  "$cli" convert sample.tga linux.pam
  "$cli" convert sample.tga linux-back.tga
  # (An EMF that Wine's GDI recorded frames one pixel less than the picture: the Linux
  # reading of it is one pixel smaller, so only its WMF twin is compared.)
  for ext in bmp png tif wmf; do
    "$cli" convert "out.$ext" "windows-$ext.pam"
    cmp -s linux.pam "windows-$ext.pam" || fail "out.$ext has other pixels than the Linux build's"
  done
  "$cli" convert cursor.cur linux-cursor.tga
  cmp -s linux-cursor.tga back-cursor.tga || fail "the cursor has other pixels than in the Linux build"
  for back in back-out.bmp.tga back-out.png.tga back-out.tif.tga back-out.pcx.tga back-out.tga.tga \
    back-out.ras.tga back-out.jp2.tga back-out.webp.tga back-out.qoi.tga back-page-2.tga; do
    cmp -s linux-back.tga "$back" || fail "$back has other pixels than the Linux build's"
  done
  exit "$failed"
) || failed=1

echo "== regsvr32 /u"
wine regsvr32 /s /u build-windows/imagefile.dll || fail "regsvr32 /u"
diff -u <(expected tests/windows/unregistration.expected) <(registered_keys) || fail "keys left after /u"
for parent in CLSID AppID; do
  wine reg query "HKCR\\$parent" >/dev/null 2>&1 || fail "the parent key $parent went"
done

[ "$failed" -eq 0 ] && echo "Windows tests passed"
exit "$failed"
