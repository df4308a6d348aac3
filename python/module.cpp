// orvik._orvik: the native part of the orvik package.
#include "python/image_file_binding.h"
#include "python/numpy_image_array.h"
#include "python/picture.h"

namespace py = pybind11;
using orvik_python::ImageArrayMemory;

// Python finds the module through the init function this macro defines, so the name _orvik must
// match the name of the built extension file. The body runs at import, and an exception here makes
// the import fail.
PYBIND11_MODULE(_orvik, module)
{
    module.doc() = "The ImageFile component for Python: the native part of the orvik package.";
    // Before ImageFile, whose members take and return pictures.
    orvik_python::BindPicture(module);
    orvik_python::BindImageFile(module);

    // Registration is what lets ArrayOverImageArray cast its owner object to Python. No
    // constructor is bound, so Python code cannot make one itself.
    py::class_<ImageArrayMemory>(module, "ImageArrayMemory",
                                 "The Image array behind numpy arrays that a load returned: the base of those "
                                 "arrays, destroyed with the last of them.")
        .def_property_readonly("address", &ImageArrayMemory::address, "Address of the first pixel byte.")
        .def_property_readonly("size", &ImageArrayMemory::size, "Bytes of pixel data.");
    // Slices and other views of one loaded array share its owner, so together they count once.
    module.def("live_image_arrays", &ImageArrayMemory::Live,
               "How many Image arrays numpy arrays hold in this process now.");
    module.def("to_rgba_top_down", &orvik_python::ToRgbaTopDown, py::arg("image"),
               "Turns an Image array (B, G, R, A, bottom row first; C-contiguous) into R, G, B, A, top row first, "
               "in place.");
    module.def("image_array_from_picture", &orvik_python::ImageArrayFromPicture, py::arg("picture"),
               "A new Image array from a uint8 picture top row first: grey (h, w), or (h, w, n) with n = 1 grey, "
               "2 grey and alpha, 3 RGB, 4 RGBA.");
}
