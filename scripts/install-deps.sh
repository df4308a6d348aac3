#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev                  # libFuzzer targets, sanitizer runtimes
  g++-mingw-w64-i686                        # the component for 32-bit Windows
  mingw-w64-tools libwine-dev               # widl and the standard IDL imports for the type library
  wine wine32:i386                          # the Windows build's tests
  googletest dpkg-dev                       # GoogleTest sources and dpkg-source for the cross builds
  libpng-dev libjpeg62-turbo-dev libtiff-dev libgif-dev libopenjp2-7-dev
  libdeflate-dev zlib1g-dev                 # PNG deflate in parallel bands; zlib walks their seams
  libisal-dev                               # fast streaming inflate of large RGB PNG image data
  libwebp-dev libqoi-dev                    # WebP (still and animated) and QOI
  libx11-dev libcli11-dev nlohmann-json3-dev
  man-db lintian                            # the man page's check; the Debian package's check
  python3-setuptools python3-wheel python3-pip  # pip install ./python through CMake
  libcairo2-dev fonts-dejavu-core          # metafile drawing, its fallback font
  libwmf-bin fonts-urw-base35 librsvg2-bin  # reference WMF renderer (wmf2svg, its fonts, rsvg-convert)
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-xserver-utils                    # screen capture tests
  python3 python3-pil python3-numpy         # peer reader (Pillow)
  pybind11-dev python3-pybind11 python3-pytest python3-dask python3-distributed  # the orvik Python module
  python3-mypy                              # the orvik stub checked against a typical script
  imagemagick netpbm libopenjp2-tools libtiff-tools libimage-exiftool-perl
  libjpeg-turbo-progs                       # cjpeg/djpeg: the one-stream JPEG files and pixels the banded ones match
  libwmf-bin                                # independent reader of the Windows metafiles written
  webp                                      # dwebp, webpmux: the reference WebP decoder and muxer
)

# wine32 is an i386 package.
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
[ -z "${need_i386:-}" ] || "${sudo_cmd[@]}" dpkg --add-architecture i386
"${sudo_cmd[@]}" apt-get update -qq
# (debconf's notice that it delays configuration without apt-utils is no news.)
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
  2> >(grep -v '^debconf: delaying package configuration' >&2)
