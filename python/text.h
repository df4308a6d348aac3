// Python text across the interface: BSTRs in UTF-16, lone surrogates kept both ways, so
// that file names with bytes that are not UTF-8 (os.fsdecode's surrogate escapes) reach
// the file system unchanged.
#pragma once

#include "orvik/imagefile.h"

#include <pybind11/pybind11.h>

#include <memory>

namespace orvik_python {

namespace py = pybind11;

struct BstrRelease {
    void operator()(BSTR text) const { SysFreeString(text); }
};

// A BSTR that frees itself.
using Bstr = std::unique_ptr<OLECHAR, BstrRelease>;

// A str, or None for a null BSTR.
Bstr TextArgument(py::handle text);

// A str, bytes or os.PathLike, as os.fsdecode gives it; ValueError when it holds a NUL.
Bstr PathArgument(py::handle path);

// The text as a str, or None for a null BSTR.
py::object TextResult(BSTR text);

} // namespace orvik_python
