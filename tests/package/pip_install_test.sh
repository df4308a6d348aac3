#!/usr/bin/env bash
# pip builds the orvik package through CMake (in this build folder, so nothing is built
# twice) with the system's setuptools and no network, and installs it where it is told;
# the package imports from there with the project's version.
# usage: pip_install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

ORVIK_CMAKE_BUILD_DIR=$build /usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps --no-index \
  --target "$scratch/site" "$source/python" 2> >(grep -v "Running pip as the 'root' user" >&2)
installed=$(cd "$scratch" && PYTHONPATH=$scratch/site /usr/bin/python3 -c \
  'import orvik, importlib.metadata as m; print(orvik.__file__, orvik.__version__, m.version("orvik"))')
[ "$installed" = "$scratch/site/orvik/__init__.py $version $version" ] || { echo "installed: $installed"; exit 1; }
echo "pip installed orvik $version"
