/*
 * Converts Python text to BSTRs and back through UTF-16LE with surrogatepass, so a lone surrogate
 * survives either way. PathArgument first turns its path into a str and refuses a NUL, then hands
 * over to TextArgument. Where a CPython call fails, the Python exception it set is what the caller
 * sees.
 */
#include "python/text.h"

#include <limits>
#include <new>
#include <string>

namespace orvik_python {

Bstr TextArgument(py::handle text)
{
    if (text.is_none())
        return Bstr();
    if (!py::isinstance<py::str>(text))
        throw py::type_error("a str or None is needed, not " + py::str(py::type::of(text)).cast<std::string>());
    const py::object encoded =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass"));
    if (!encoded)
        throw py::error_already_set();
    const std::string bytes = py::bytes(encoded);
    if (bytes.size() / 2 > std::numeric_limits<UINT>::max())
        throw py::value_error("the text is too long");
    Bstr value(SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size())));
    if (!value.get())
        throw std::bad_alloc();
    return value;
}

Bstr PathArgument(py::handle path)
{
    const py::str name = py::module_::import("os").attr("fsdecode")(path);
    // The search gives -1 when there is no NUL but -2 with a Python error set, so the two negative
    // results are told apart.
    const Py_ssize_t nul = PyUnicode_FindChar(name.ptr(), 0, 0, PyUnicode_GetLength(name.ptr()), 1);
    if (nul == -2)
        throw py::error_already_set();
    if (nul >= 0)
        throw py::value_error("embedded null character"); // as open() says
    return TextArgument(name);
}

py::object TextResult(BSTR text)
{
    if (!text)
        return py::none();
    int byteOrder = -1; // little-endian, as OLECHARs are here
    // With the byte order fixed, a leading U+FEFF stays a character of the text instead of being
    // consumed as a byte order mark.
    PyObject* decoded = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text),
                                              static_cast<Py_ssize_t>(SysStringByteLen(text)),
                                              "surrogatepass", &byteOrder);
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(decoded);
}

} // namespace orvik_python
