// UTF-8 is the ANSI code page of every thread on Linux, so every code page the component
// asks for (the ANSI, OEM and thread code pages) converts as UTF-8.
#include "kernel/kernel_standin.h"

#include <climits>
#include <cstdint>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

constexpr char32_t kReplacement = 0xFFFD;

bool IsUtf8CodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP ||
           codePage == CP_UTF8;
}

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
    auto put = [&out](unsigned value) { return out.Put(static_cast<CHAR>(static_cast<unsigned char>(value))); };
    if (cp < 0x80)
        return put(cp);
    if (cp < 0x800)
        return put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
    if (cp < 0x10000)
        return put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
    return put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) &&
           put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
}

bool PutUtf16(Output<WCHAR>& out, char32_t cp)
{
    if (cp < 0x10000)
        return out.Put(static_cast<WCHAR>(cp));
    cp -= 0x10000;
    return out.Put(static_cast<WCHAR>(0xD800 + (cp >> 10))) &&
           out.Put(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
}

// The well-formed range of the second byte after each lead byte; {0, 0} marks a byte that
// cannot start a sequence.
struct LeadByte {
    int continuationBytes;
    unsigned char secondLow;
    unsigned char secondHigh;
};

LeadByte ClassifyLead(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {1, 0x80, 0xBF};
    if (b == 0xE0)
        return {2, 0xA0, 0xBF};
    if (b == 0xED)
        return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {2, 0x80, 0xBF};
    if (b == 0xF0)
        return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {3, 0x80, 0xBF};
    if (b == 0xF4)
        return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

// Decodes one code point at text[i], advancing i. An ill-formed sequence gives
// kReplacement and consumes its maximal well-formed prefix (at least one byte).
char32_t DecodeUtf8(const unsigned char* text, std::int64_t length, std::int64_t& i, bool& valid)
{
    const unsigned char lead = text[i++];
    valid = true;
    if (lead < 0x80)
        return lead;
    const LeadByte kind = ClassifyLead(lead);
    if (kind.continuationBytes == 0 || i >= length || text[i] < kind.secondLow ||
        text[i] > kind.secondHigh) {
        valid = false;
        return kReplacement;
    }
    char32_t cp = lead & (0x3F >> kind.continuationBytes);
    for (int k = 0; k < kind.continuationBytes; ++k) {
        if (k > 0 && (i >= length || (text[i] & 0xC0) != 0x80)) {
            valid = false;
            return kReplacement;
        }
        cp = (cp << 6) | (text[i++] & 0x3F);
    }
    return cp;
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
    if (!IsUtf8CodePage(CodePage) || lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr ||
        lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr))
        return FailWith(ERROR_INVALID_PARAMETER);
    if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0)
        return FailWith(ERROR_INVALID_FLAGS);

    std::int64_t length = cchWideChar;
    if (length == -1) {
        length = 0;
        while (lpWideCharStr[length] != 0)
            ++length;
        ++length; // the NUL is converted too
    }
    Output<CHAR> out(cbMultiByte == 0 ? nullptr : lpMultiByteStr, cbMultiByte);
    for (std::int64_t i = 0; i < length;) {
        char32_t cp = lpWideCharStr[i++];
        if (cp >= 0xD800 && cp <= 0xDBFF && i < length && lpWideCharStr[i] >= 0xDC00 &&
            lpWideCharStr[i] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lpWideCharStr[i++] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if ((dwFlags & WC_ERR_INVALID_CHARS) != 0)
                return FailWith(ERROR_NO_UNICODE_TRANSLATION);
            cp = kReplacement;
        }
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
        ++length;
    }
    Output<WCHAR> out(cchWideChar == 0 ? nullptr : lpWideCharStr, cchWideChar);
    for (std::int64_t i = 0; i < length;) {
        bool valid = true;
        const char32_t cp = DecodeUtf8(text, length, i, valid);
        if (!valid && (dwFlags & MB_ERR_INVALID_CHARS) != 0)
            return FailWith(ERROR_NO_UNICODE_TRANSLATION);
        if (!PutUtf16(out, cp))
            return OutputFull(out.counting());
    }
    return out.count();
}
