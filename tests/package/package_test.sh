#!/usr/bin/env bash
# Makes the Debian package of the build, unpacks it and runs what it holds from there: the
# command on the bundled sample and the orvik module under Debian's python3. Then lintian
# must report no error.
# usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION PYTHON
set -euo pipefail
build=$1 source=$2 version=$3 python=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$scratch/out/orvik-imagefile_${version}_$(dpkg --print-architecture).deb
test -f "$deb" || fail "no $(basename "$deb") among:" $(ls "$scratch/out")

depends=$(dpkg-deb -f "$deb" Depends)
for library in libpng16-16 libjpeg62-turbo libtiff6 libopenjp2-7; do
  [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/imagefile usr/lib/libimagefile.so.${version%%.*} usr/include/orvik/imagefile.h \
            usr/lib/pkgconfig/orvik-imagefile.pc usr/lib/cmake/OrvikImageFile/OrvikImageFileConfig.cmake \
            usr/share/man/man1/imagefile.1.gz usr/share/doc/orvik-imagefile/copyright; do
  test -e "$root/$file" || fail "the package lacks /$file"
done

export LD_LIBRARY_PATH=$root/usr/lib
[ "$("$root/usr/bin/imagefile" --version | head -1)" = "imagefile $version" ] || fail "imagefile --version"
"$root/usr/bin/imagefile" convert "$source/samples/sample.tga" "$scratch/sample.png"
"$root/usr/bin/imagefile" info "$scratch/sample.png" | grep -q '^width: ' || fail "the packaged command's info"
if [ "$python" = ON ]; then
  packages=$root/usr/lib/python3/dist-packages
  [ "$(cd "$scratch" && PYTHONPATH=$packages /usr/bin/python3 -c 'import orvik; print(orvik.__file__, orvik.__version__)')" \
    = "$packages/orvik/__init__.py $version" ] || fail "the packaged orvik module"
fi

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>&1 || true
if grep '^E: ' "$scratch/lintian.txt"; then fail "lintian reports errors"; fi
echo "packaged: $(basename "$deb")"
