#!/usr/bin/env python3
"""Checks the layer rules of CONTRIBUTING.md: each folder's sources include only what its
row of the layer table allows, and LAYERS names the folders that table names.

A quoted include "prefix/..." names the folder it comes from by its first component (the
platform folders are on the include path by their own names, "orvik/" is include/orvik/,
"generated/" the tables the build generates). Outside platform/ an angle include must be
the standard library's, a compiler intrinsic header, or a library the row names.

Usage: check_layers.py SOURCE_DIR [--self-test]
  --self-test: also plants violations in memory and fails unless each is reported.
"""
import pathlib
import re
import sys
from collections import namedtuple

# folders: the rooms of one row; includes: what their quoted includes may name, as a
# folder prefix ("kernel/") or one file ("kernel/file_service.h"); libraries: angle
# includes allowed outside platform/ beyond the standard library ("name" or "prefix/").
Layer = namedtuple("Layer", "folders includes libraries", defaults=((),))

PLATFORM = ["base/", "automation/", "kernel/", "dib/", "gdi/", "gdiplus/", "user/", "ole/", "com/"]
FACILITIES = ["gdi/", "gdiplus/", "user/", "ole/", "com/"]
LOWER = ["imagearray/", "bitonal/", "codecs/", "jpeg2000/", "gdiplus_bridge/", "winexchange/"]

# The layer table of CONTRIBUTING.md, row by row; a layer includes itself and the rows above.
LAYERS = [
    Layer(["platform/base"], ["base/"]),
    Layer(["platform/automation"], ["base/", "automation/"]),
    Layer(["platform/kernel"], ["base/", "automation/", "kernel/"]),
    Layer(["platform/dib"], ["base/", "dib/"]),
    Layer(["platform/gdi", "platform/ole", "platform/com"], ["base/", "automation/", "kernel/", *FACILITIES]),
    Layer(["platform/gdiplus", "platform/user"], ["base/", "automation/", "kernel/", "dib/", *FACILITIES]),
    Layer(["imagearray"], [*PLATFORM, "imagearray/"]),
    Layer(["bitonal"], [*PLATFORM, "imagearray/", "bitonal/"]),
    Layer(["codecs"], [*PLATFORM, "imagearray/", "codecs/"], ["webp/", "qoi.h"]),
    Layer(["jpeg2000"], [*PLATFORM, "imagearray/", "jpeg2000/"], ["openjpeg.h"]),
    Layer(["gdiplus_bridge", "winexchange"], [*PLATFORM, *LOWER]),
    Layer(["include/orvik"], ["automation/", "com/", "ole/", "orvik/"],
          ["windows.h", "oleauto.h", "objbase.h", "olectl.h"]),
    Layer(["component"], [*PLATFORM, *LOWER, "component/", "orvik/", "generated/"]),
    Layer(["cli"], ["orvik/", "automation/automation.h", "kernel/file_service.h", "kernel/kernel.h", "base/",
                    "generated/", "cli/"], ["CLI/", "nlohmann/"]),
    Layer(["python"], ["orvik/", "ole/ole.h", "generated/", "python/"], ["pybind11/"]),
]

# Folders whose sources no layer rule binds: they test, measure or fuzz the layers.
UNBOUND = ["tests", "bench", "fuzz", "samples", "scripts", "docs", "build", "build-windows", "cmake", ".ci"]

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".c"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


def layer_of(path):
    for layer in LAYERS:
        for folder in layer.folders:
            if path == folder or path.startswith(folder + "/"):
                return layer
    return None


def allowed(entries, name):
    return any(name == entry or (entry.endswith("/") and name.startswith(entry)) for entry in entries)


def angle_allowed(layer, path, name):
    if path.startswith("platform/"):
        return True  # where the system's and libraries' headers belong
    standard = "/" not in name and "." not in name
    return standard or name.endswith("intrin.h") or allowed(layer.libraries, name)


def violations(sources):
    """sources: relative path -> text. One line per include that breaks its row."""
    found = []
    for path, text in sorted(sources.items()):
        layer = layer_of(path)
        if layer is None:
            if not any(path.startswith(folder + "/") for folder in UNBOUND):
                found.append(f"{path}: in no row of the layer table (add the folder to CONTRIBUTING.md's table "
                             "and to scripts/check_layers.py)")
            continue
        for quote, name in INCLUDE.findall(text):
            if quote == '"' and "/" in name and not allowed(layer.includes, name):
                found.append(f'{path}: includes "{name}", which its layer ({", ".join(layer.folders)}) may not')
            elif quote == "<" and not angle_allowed(layer, path, name):
                found.append(f"{path}: includes <{name}>, a header outside its layer's libraries")
    return found


def documented_folders(contributing):
    """The folders that the layer table of CONTRIBUTING.md names, one row a line."""
    table = contributing.split("| layer | holds | may include |", 1)[1].split("\n\n", 1)[0]
    folders = set()
    for row in table.splitlines()[2:]:
        names = [name.rstrip("/") for name in re.findall(r"`([^`]+)`", row.split("|")[1])]
        prefix = "platform/" if names and names[0].startswith("platform/") else ""
        folders.update(name if name.startswith(prefix) else prefix + name for name in names)
    return folders


def table_differences(contributing):
    """What CONTRIBUTING.md's layer table and LAYERS do not share."""
    documented = documented_folders(contributing)
    checked = {folder for layer in LAYERS for folder in layer.folders}
    return [f"CONTRIBUTING.md's layer table has {name}, LAYERS has not" for name in sorted(documented - checked)] + \
           [f"LAYERS has {name}, CONTRIBUTING.md's layer table has not" for name in sorted(checked - documented)]


def read_sources(root):
    return {path.relative_to(root).as_posix(): path.read_text(encoding="utf-8", errors="replace")
            for path in root.rglob("*") if path.suffix in SOURCE_SUFFIXES and path.is_file()}


def self_test(sources, contributing):
    """Each planted include and table row must be reported, and nothing else of the plant."""
    plants = {
        "codecs/planted_upward.cpp": '#include "component/image_file.h"\n',
        "platform/base/planted.h": '#include "kernel/kernel.h"\n',
        "component/planted_library.cpp": "#include <png.h>\n",
        "cli/planted_inner.cpp": '#include "gdiplus/gdiplus.h"\n',
        "newroom/planted.cpp": "#include <vector>\n",
    }
    reported = violations({**sources, **plants})
    missed = [path for path in plants if not any(line.startswith(path + ":") for line in reported)]
    fine = '#include "codecs/tga_codec.h"\n#include <vector>\n'
    allowed_plant = violations({**sources, "component/planted_fine.cpp": fine})
    planted_row = contributing.replace("| `component/` |", "| `newroom/` | planted | nothing |\n| `component/` |", 1)
    row_missed = [] if any("newroom" in line for line in table_differences(planted_row)) else \
        ["self-test: the planted row of the layer table was not reported"]
    return [f"self-test: the planted violation in {path} was not reported" for path in missed] + \
           [f"self-test: an allowed include was reported: {line}" for line in allowed_plant if "planted" in line] + \
           row_missed


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--self-test"):
        sys.exit(__doc__)
    root = pathlib.Path(sys.argv[1])
    sources = read_sources(root)
    contributing = (root / "CONTRIBUTING.md").read_text(encoding="utf-8")
    problems = table_differences(contributing) + violations(sources)
    if len(sys.argv) == 3:
        problems += self_test(sources, contributing)
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
