// Python text across the interface: BSTRs in UTF-16, lone surrogates kept both ways, so
// that file names with bytes that are not UTF-8 (os.fsdecode's surrogate escapes) reach
// the file system unchanged.
#pragma once

#include "automation/automation.h"

#include <pybind11/pybind11.h>

namespace orvik_python {

namespace py = pybind11;

// A BSTR that frees itself.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(BSTR value) : value_(value) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    ~Bstr() { SysFreeString(value_); }

    BSTR get() const { return value_; }
    BSTR* out()
    {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }

private:
    BSTR value_ = nullptr;
};

// A str, or None for a null BSTR.
Bstr TextArgument(py::handle text);

// A str, bytes or os.PathLike, as os.fsdecode gives it.
Bstr PathArgument(py::handle path);

// The text as a str, or None for a null BSTR.
py::object TextResult(const Bstr& text);

} // namespace orvik_python
