// VariantChangeType for the types Automation clients pass to IDispatch: numbers, Booleans,
// texts and interface pointers, with the en-US text forms.
#include "automation/automation.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

// A source value reduced to one of the forms the conversions start from.
struct Value {
    // Unsupported is the default, so an empty Value{} stands for a source that cannot be read.
    // Integer and Boolean both keep their number in integer.
    enum Kind { Empty, Integer, Real, Boolean, Text, Interface, Unsupported } kind = Unsupported;
    LONGLONG integer = 0;
    double real = 0;
    std::u16string text;
    // Borrowed from the source without AddRef, so it is good only while the source variant still
    // holds it.
    IUnknown* object = nullptr;
    VARTYPE interfaceType = VT_EMPTY;
};

// The value behind a variant, following one by-reference step and VARIANT references.
Value Read(const VARIANT& source)
{
    if (source.vt == (VT_VARIANT | VT_BYREF))
        return source.pvarVal ? Read(*source.pvarVal) : Value{};
    const bool reference = source.vt & VT_BYREF;
    if (reference && !source.byref)
        return {};
    Value value;
    // Only the by-reference bit is masked off. An array keeps its VT_ARRAY bit, matches no case
    // and stays Unsupported.
    switch (source.vt & ~VT_BYREF) {
    case VT_EMPTY:
        value.kind = reference ? Value::Unsupported : Value::Empty;
        break;
    case VT_I2:
        value.kind = Value::Integer;
        value.integer = reference ? *source.piVal : source.iVal;
        break;
    case VT_I4:
        value.kind = Value::Integer;
        value.integer = reference ? *source.plVal : source.lVal;
        break;
    case VT_UI1:
        value.kind = Value::Integer;
        value.integer = reference ? *source.pbVal : source.bVal;
        break;
    case VT_R8:
        value.kind = Value::Real;
        value.real = reference ? *source.pdblVal : source.dblVal;
        break;
    case VT_BOOL:
        value.kind = Value::Boolean;
        // Any nonzero value becomes -1, so a Boolean stored as 1 still converts to the number -1.
        value.integer = (reference ? *source.pboolVal : source.boolVal) ? -1 : 0;
        break;
    case VT_BSTR: {
        value.kind = Value::Text;
        const BSTR text = reference ? *source.pbstrVal : source.bstrVal;
        // A null BSTR is an empty text. The length comes from the BSTR itself, so embedded nulls
        // are kept.
        value.text.assign(text ? text : u"", SysStringLen(text));
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
        value.kind = Value::Interface;
        value.object = reference ? *source.ppunkVal : source.punkVal;
        value.interfaceType = static_cast<VARTYPE>(source.vt & ~VT_BYREF);
        break;
    default:
        break;
    }
    return value;
}

// One character outside ASCII refuses the whole text; dropping it could turn a non-number into a
// number.
std::optional<std::string> Ascii(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text) {
        if (c > 0x7f)
            return std::nullopt;
        narrow.push_back(static_cast<char>(c));
    }
    return narrow;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // For " 12 " first is 1 and the last non-blank is 2, giving 2 - 1 + 1 = 2 characters.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// word must be in lower-case letters: setting bit 0x20 folds only the text's side ('T' 0x54
// becomes 't' 0x74). Both must end together, so "tru" and "truer" do not match "true".
bool SameLetters(const std::string& text, const char* word)
{
    std::size_t i = 0;
    for (; word[i] && i < text.size(); ++i)
        if ((text[i] | 0x20) != word[i])
            return false;
    return !word[i] && i == text.size();
}

// A number in text: optional sign, digits with an optional decimal point, an optional
// exponent; surrounding blanks allowed. The whole text must be the number.
std::optional<double> ParseNumber(const std::u16string& text)
{
    const std::optional<std::string> ascii = Ascii(text);
    if (!ascii)
        return std::nullopt;
    const std::string trimmed = Trimmed(*ascii);
    // strtod alone would also accept "inf", "nan" and hexadecimal such as "0x10"; the character
    // filter keeps those out.
    if (trimmed.empty() || trimmed.find_first_not_of("+-.0123456789eE") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(trimmed.c_str(), &end);
    // Stopping early refuses "1-2" and "1.5e"; the finite check refuses "1e999", which strtod
    // turns into infinity.
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

HRESULT ToReal(const Value& value, double& real)
{
    switch (value.kind) {
    case Value::Empty:
        real = 0;
        return S_OK;
    case Value::Integer:
    case Value::Boolean:
        real = static_cast<double>(value.integer);
        return S_OK;
    case Value::Real:
        real = value.real;
        return S_OK;
    case Value::Text: {
        const std::optional<double> number = ParseNumber(value.text);
        if (!number)
            return DISP_E_TYPEMISMATCH;
        real = *number;
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Integers round half to even, as Automation rounds.
HRESULT ToInteger(const Value& value, LONGLONG low, LONGLONG high, LONGLONG& integer)
{
    // Whole numbers skip the detour through double and meet only the range check at the end.
    if (value.kind == Value::Integer || value.kind == Value::Boolean) {
        integer = value.integer;
    } else {
        double real = 0;
        const HRESULT hr = ToReal(value, real);
        if (FAILED(hr))
            return hr;
        // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
        real = std::nearbyint(real);
        // Checked before the cast, which is undefined for values that do not fit. Written as a
        // negation so that NaN fails too. For VT_I2, 32767.4 rounds to 32767 and passes, while
        // 32767.5 rounds to 32768 and overflows.
        if (!(real >= static_cast<double>(low) && real <= static_cast<double>(high)))
            return DISP_E_OVERFLOW;
        integer = static_cast<LONGLONG>(real);
    }
    return integer >= low && integer <= high ? S_OK : DISP_E_OVERFLOW;
}

HRESULT ToBoolean(const Value& value, VARIANT_BOOL& boolean)
{
    if (value.kind == Value::Text) {
        const std::optional<std::string> ascii = Ascii(value.text);
        // Text that is not ASCII becomes an empty word, matches neither name and ends as a type
        // mismatch in ToReal.
        const std::string word = ascii ? Trimmed(*ascii) : std::string();
        if (SameLetters(word, "true") || SameLetters(word, "false")) {
            boolean = SameLetters(word, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    // Everything else counts as a number: "0" is false, "2" is true, "yes" is a type mismatch.
    double real = 0;
    const HRESULT hr = ToReal(value, real);
    boolean = real != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}

// Widens byte by byte, which is right only for ASCII; the callers pass formatted numbers.
std::u16string Widened(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

HRESULT ToText(const Value& value, USHORT flags, std::u16string& text)
{
    char buffer[64];
    switch (value.kind) {
    case Value::Empty:
        text.clear();
        return S_OK;
    case Value::Text:
        text = value.text;
        return S_OK;
    case Value::Integer:
        text = Widened(std::to_string(value.integer));
        return S_OK;
    case Value::Boolean:
        if (flags & VARIANT_ALPHABOOL)
            text = value.integer ? u"True" : u"False";
        else
            text = value.integer ? u"-1" : u"0";
        return S_OK;
    case Value::Real:
        // Fifteen significant digits, the shortest form that keeps them.
        std::snprintf(buffer, sizeof buffer, "%.15G", value.real);
        // 0.1 + 0.2 comes out as "0.3", and 1e15 as "1E+15" because its exponent reaches the
        // precision.
        text = Widened(buffer);
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Builds the result in out without releasing anything it held, so out must own nothing on entry.
// Whatever is stored in out belongs to the caller.
HRESULT Convert(const Value& value, USHORT flags, VARTYPE vt, VARIANT& out)
{
    out.vt = vt;
    // A text or interface target that fails before being set is left null, with nothing to
    // release.
    out.llVal = 0;
    LONGLONG integer = 0;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_EMPTY:
        return S_OK;
    case VT_I2:
        hr = ToInteger(value, std::numeric_limits<SHORT>::min(), std::numeric_limits<SHORT>::max(), integer);
        // After a failure this stores a meaningless number; the caller goes by hr.
        out.iVal = static_cast<SHORT>(integer);
        return hr;
    case VT_I4:
        hr = ToInteger(value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), integer);
        out.lVal = static_cast<LONG>(integer);
        return hr;
    case VT_UI1:
        hr = ToInteger(value, 0, 255, integer);
        out.bVal = static_cast<BYTE>(integer);
        return hr;
    case VT_R8:
        return ToReal(value, out.dblVal);
    case VT_BOOL:
        return ToBoolean(value, out.boolVal);
    case VT_BSTR: {
        std::u16string text;
        hr = ToText(value, flags, text);
        if (FAILED(hr))
            return hr;
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return out.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // An empty source gives a null interface pointer, not an error.
        if (value.kind == Value::Empty) {
            out.punkVal = nullptr;
            return S_OK;
        }
        if (value.kind != Value::Interface)
            return DISP_E_TYPEMISMATCH;
        if (!value.object) {
            out.punkVal = nullptr;
            return S_OK;
        }
        // With the same interface type the pointer is shared and needs its own reference;
        // otherwise QueryInterface supplies one already counted.
        if (vt == value.interfaceType) {
            value.object->AddRef();
            out.punkVal = value.object;
            return S_OK;
        }
        // Any refusal by the object is reported as a type mismatch, whatever code it returned.
        return value.object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                            reinterpret_cast<void**>(&out.punkVal)) == S_OK
                   ? S_OK
                   : DISP_E_TYPEMISMATCH;
    // The requested type is at fault here, hence a different code from a source that does not fit.
    default:
        return DISP_E_BADVARTYPE;
    }
}

} // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    const Value value = Read(*pvarSrc);
    if (value.kind == Value::Unsupported)
        return DISP_E_TYPEMISMATCH;
    // The result is built aside, so a failed conversion leaves the destination as it was. On
    // success plain assignment hands over ownership, and converted must not be cleared afterwards.
    VARIANT converted{};
    HRESULT hr = Convert(value, wFlags, vt, converted);
    if (SUCCEEDED(hr))
        hr = VariantClear(pvargDest); // the source, if it is the destination, was read in full
    if (FAILED(hr)) {
        // Also reached when the conversion worked but the destination could not be cleared; the
        // new text or reference is then released here.
        VariantClear(&converted);
        return hr;
    }
    *pvargDest = converted;
    return S_OK;
}
