// UTF-8 is the ANSI code page of every thread on Linux, so every code page the component
// asks for (the ANSI, OEM and thread code pages) converts as UTF-8.
#include "kernel/kernel_standin.h"
#include "kernel/utf8.h"

#include <climits>
#include <cstdint>

namespace {

// Kept per thread, so a failure on one thread never overwrites the code another is about to read.
// A successful conversion leaves it as it was, so it means something only after a call has
// returned 0.
thread_local DWORD lastError = ERROR_SUCCESS;

using orvik::utf8::kReplacement;

bool IsUtf8CodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP ||
           codePage == CP_UTF8;
}

// The 0 it returns is the converters' failure result, so they can record the error and leave in
// one statement.
int FailWith(DWORD error)
{
    lastError = error;
    return 0;
}

// Collects output units: counts them when there is no buffer, else stores them and
// notices when the buffer is too small.
template <typename Unit>
class Output {
public:
    Output(Unit* buffer, int capacity) : buffer_(buffer), capacity_(capacity) {}

    bool Put(Unit unit)
    {
        // With a buffer, count_ stays at or below the int capacity_, so only the counting branch
        // needs its own guard against overflowing count_.
        if (buffer_ != nullptr) {
            if (count_ >= capacity_)
                return false;
            buffer_[count_] = unit;
        } else if (count_ == INT_MAX) {
            return false;
        }
        ++count_;
        return true;
    }
    int count() const { return count_; }
    bool counting() const { return buffer_ == nullptr; }

private:
    Unit* buffer_;
    int capacity_;
    int count_ = 0;
};

// A failed Put means too small a buffer, or (when only counting) a result beyond int.
int OutputFull(bool counting)
{
    return FailWith(counting ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
}

bool PutUtf8(Output<CHAR>& out, char32_t cp)
{
    return orvik::utf8::Encode(cp, [&out](unsigned value) { return out.Put(static_cast<CHAR>(static_cast<unsigned char>(value))); });
}

bool PutUtf16(Output<WCHAR>& out, char32_t cp)
{
    if (cp < 0x10000)
        return out.Put(static_cast<WCHAR>(cp));
    // U+1F600 becomes 0xF600 here; its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00.
    cp -= 0x10000;
    return out.Put(static_cast<WCHAR>(0xD800 + (cp >> 10))) &&
           out.Put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

UINT GetACP()
{
    return CP_UTF8;
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar)
{
    // Zero input units are an error, and -1 is the one negative length accepted. A zero output
    // size asks for the needed size, so only a positive one requires a buffer.
    if (!IsUtf8CodePage(CodePage) || lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr ||
        lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr))
        return FailWith(ERROR_INVALID_PARAMETER);
    if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0)
        return FailWith(ERROR_INVALID_FLAGS);

    // 64 bits wide, because a NUL-terminated string may run past INT_MAX units.
    std::int64_t length = cchWideChar;
    if (length == -1) {
        length = 0;
        while (lpWideCharStr[length] != 0)
            ++length;
        ++length; // the NUL is converted too
    }
    // A zero size selects counting even if the caller passed a pointer, which is then never
    // written.
    Output<CHAR> out(cbMultiByte == 0 ? nullptr : lpMultiByteStr, cbMultiByte);
    for (std::int64_t i = 0; i < length;) {
        char32_t cp = lpWideCharStr[i++];
        // i already stands past the first unit, so i < length keeps a high surrogate at the end
        // from reading beyond the input. The pair 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i < length && lpWideCharStr[i] >= 0xDC00 &&
            lpWideCharStr[i] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i++] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone surrogate uses up just its own unit; the one after it is examined afresh in
            // the next round.
            if ((dwFlags & WC_ERR_INVALID_CHARS) != 0)
                return FailWith(ERROR_NO_UNICODE_TRANSLATION);
            cp = kReplacement;
        }
        // Units stored before the buffer ran out stay there, though the call returns 0.
        if (!PutUtf8(out, cp))
            return OutputFull(out.counting());
    }
    return out.count();
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar)
{
    if (!IsUtf8CodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr))
        return FailWith(ERROR_INVALID_PARAMETER);
    if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0)
        return FailWith(ERROR_INVALID_FLAGS);

    const auto* text = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    std::int64_t length = cbMultiByte;
    if (length == -1) {
        length = 0;
        while (text[length] != 0)
            ++length;
        // The NUL counts as input, so the result includes a terminator; with an explicit length
        // none is added.
        ++length;
    }
    Output<WCHAR> out(cchWideChar == 0 ? nullptr : lpWideCharStr, cchWideChar);
    for (std::int64_t i = 0; i < length;) {
        bool valid = true;
        // Decode moves i forward itself. Without MB_ERR_INVALID_CHARS, whatever it returns for
        // malformed bytes is written like any other character.
        const char32_t cp = orvik::utf8::Decode(text, length, i, valid);
        if (!valid && (dwFlags & MB_ERR_INVALID_CHARS) != 0)
            return FailWith(ERROR_NO_UNICODE_TRANSLATION);
        if (!PutUtf16(out, cp))
            return OutputFull(out.counting());
    }
    return out.count();
}
