// orvik.ImageFile: the members of IImageFile, with Image arrays as numpy arrays.
#pragma once

#include <pybind11/pybind11.h>

namespace orvik_python {

void BindImageFile(pybind11::module_& module);

} // namespace orvik_python
