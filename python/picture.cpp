/*
 * Holds COM picture objects for Python and exposes three of their properties. Each PictureHandle
 * owns at most one reference, released by its destructor, and a shared atomic counter follows the
 * number of handles. The property getters are lambdas made by one template, which asks the held
 * object for IPicture on each read.
 */
#include "python/picture.h"

#include <new>
#include <stdexcept>
#include <string>

namespace orvik_python {

namespace py = pybind11;

std::atomic<std::size_t> PictureHandle::live_{0};

PictureHandle::PictureHandle() noexcept
{
    // Counts handles, not pictures: one that has received no picture yet is included.
    ++live_;
}

PictureHandle::~PictureHandle()
{
    if (picture_)
        picture_->Release();
    --live_;
}

std::size_t PictureHandle::Live()
{
    return live_;
}

namespace {

// One of IPicture's read-only properties of the held picture.
template <typename Value>
auto PictureProperty(HRESULT (STDMETHODCALLTYPE IPicture::*get)(Value*), const char* name)
{
    // The getter is captured as a member pointer, so one body serves properties of different value
    // types.
    return [get, name](const PictureHandle& handle) {
        IPicture* picture = nullptr;
        HRESULT hr = handle.get()->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&picture));
        Value value{};
        if (SUCCEEDED(hr) && picture) {
            hr = (picture->*get)(&value);
            // Released before the checks below can throw. After this the pointer is only compared
            // with null.
            picture->Release();
        }
        // pybind11 turns this into MemoryError, the other failures into RuntimeError.
        if (hr == E_OUTOFMEMORY)
            throw std::bad_alloc();
        if (FAILED(hr) || !picture)
            throw std::runtime_error(std::string("the picture does not tell its ") + name);
        return value;
    };
}

} // namespace

void BindPicture(py::module_& module)
{
    py::class_<PictureHandle>(module, "Picture",
                              "A standard picture object, as ImageFile.SavePicture makes it and "
                              "ImageFile.LoadPicture takes it; released with the last reference to it.")
        .def_property_readonly("Type", PictureProperty(&IPicture::get_Type, "Type"),
                               "The picture's type: 1 for a bitmap.")
        .def_property_readonly("Width", PictureProperty(&IPicture::get_Width, "Width"),
                               "Width in HIMETRIC units (0.01 mm) at the screen's resolution.")
        .def_property_readonly("Height", PictureProperty(&IPicture::get_Height, "Height"),
                               "Height in HIMETRIC units (0.01 mm) at the screen's resolution.");
    module.def("live_pictures", &PictureHandle::Live, "How many picture objects Python holds in this process now.");
}

} // namespace orvik_python
