// orvik.Picture: a standard picture object (IPictureDisp) held for Python.
#pragma once

#include "ole/ole.h" // IPicture: the public header declares only the interface it passes
#include "orvik/imagefile.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>

namespace orvik_python {

// A picture object that SavePicture made: the handle holds one reference and gives it
// back when Python lets go of it. A call that makes a picture writes it into received().
class PictureHandle {
public:
    PictureHandle() noexcept;
    PictureHandle(const PictureHandle&) = delete;
    PictureHandle& operator=(const PictureHandle&) = delete;
    ~PictureHandle();

    IPictureDisp** received() { return &picture_; }
    IPictureDisp* get() const { return picture_; }
    // Handles alive in the whole process right now.
    static std::size_t Live();

private:
    IPictureDisp* picture_ = nullptr;
    static std::atomic<std::size_t> live_;
};

void BindPicture(pybind11::module_& module);

} // namespace orvik_python
