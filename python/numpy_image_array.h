// Image arrays as numpy arrays over the same memory, both ways.
#pragma once

#include "orvik/imagefile.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvik_python {

namespace py = pybind11;

// An Image array that a load handed out: numpy arrays over its pixels keep it alive, and
// the last of them to go destroys it.
class ImageArrayMemory {
public:
    explicit ImageArrayMemory(SAFEARRAY* array) noexcept;
    ImageArrayMemory(const ImageArrayMemory&) = delete;
    ImageArrayMemory& operator=(const ImageArrayMemory&) = delete;
    ~ImageArrayMemory();

    std::uintptr_t address() const;
    std::size_t size() const;
    // Image arrays held for Python right now, in the whole process.
    static std::size_t Live();

private:
    SAFEARRAY* array_;
    static std::atomic<std::size_t> live_;
};

// A numpy array (height, width, 4) over the pixels of a loaded Image array, which it owns
// from here on.
py::array ArrayOverImageArray(SAFEARRAY* array);

// An Image array descriptor over a numpy array's buffer, so that a save reads the pixels
// where they are. The descriptor is locked: the component cannot destroy what it was lent.
class BorrowedImageArray {
public:
    // Takes a C-contiguous uint8 array of shape (height, width, 4) as it is; another uint8
    // array of that shape is copied once; anything else raises TypeError.
    explicit BorrowedImageArray(py::handle image);
    BorrowedImageArray(const BorrowedImageArray&) = delete;
    BorrowedImageArray& operator=(const BorrowedImageArray&) = delete;
    ~BorrowedImageArray();

    SAFEARRAY* get() const { return descriptor_; }

private:
    py::array pixels_;
    SAFEARRAY* descriptor_ = nullptr;
};

// Turns an Image array's pixels (B, G, R, A, bottom row first) into R, G, B, A, top row
// first, in place. Takes a C-contiguous uint8 array of shape (height, width, 4).
void ToRgbaTopDown(py::array image);

// A new Image array (a numpy array of shape (height, width, 4), B, G, R, A, bottom row
// first) from a picture top row first: grey (height, width) or (height, width, 1), grey and
// alpha (..., 2), RGB (..., 3) or RGBA (..., 4), uint8, any strides.
py::array ImageArrayFromPicture(py::handle picture);

} // namespace orvik_python
