/*
 * Converts GUIDs to and from their 38-character braced text form and defines three well-known
 * identifiers. Formatting goes through a narrow printf buffer that is then widened. Parsing checks
 * length and punctuation first, then reads the hex fields through ReadHex and HexValue into a
 * local GUID. That local is copied out at the end, so a failed parse leaves the caller's value
 * untouched.
 */
#include "automation/automation.h"

#include <cstdio>

const IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// Two braces, four hyphens and 32 hex digits: 2 + 4 + 32 = 38, without the terminator.
constexpr int kGuidChars = 38;

int HexValue(OLECHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads 2 * bytes hex digits at text[pos...]; false on a non-hex character.
bool ReadHex(LPCOLESTR text, int pos, int bytes, std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < 2 * bytes; ++i) {
        const int digit = HexValue(text[pos + i]);
        if (digit < 0)
            return false;
        // Most significant digit first: "1F" gives 1, then 1 << 4 | 15 = 31.
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return true;
}

} // namespace

int StringFromGUID2(REFGUID guid, LPOLESTR lpsz, int cchMax)
{
    // The text needs 39 characters with its terminator; a smaller buffer is left unwritten.
    if (!lpsz || cchMax < kGuidChars + 1)
        return 0;
    char narrow[kGuidChars + 1];
    std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    for (int i = 0; i <= kGuidChars; ++i)
        lpsz[i] = static_cast<OLECHAR>(narrow[i]);
    return kGuidChars + 1;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid)
{
    if (!lpsz || !pclsid)
        return E_INVALIDARG;
    // Finding an early terminator here keeps the fixed-position reads below inside the string.
    for (int i = 0; i < kGuidChars; ++i)
        if (lpsz[i] == 0)
            return E_INVALIDARG;
    if (lpsz[0] != u'{' || lpsz[9] != u'-' || lpsz[14] != u'-' || lpsz[19] != u'-' || lpsz[24] != u'-' ||
        lpsz[37] != u'}' || lpsz[38] != 0)
        return E_INVALIDARG;
    GUID parsed{};
    std::uint64_t v = 0;
    if (!ReadHex(lpsz, 1, 4, v))
        return E_INVALIDARG;
    parsed.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(lpsz, 10, 2, v))
        return E_INVALIDARG;
    parsed.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(lpsz, 15, 2, v))
        return E_INVALIDARG;
    parsed.Data3 = static_cast<std::uint16_t>(v);
    // Offsets of the byte pairs; 24 is skipped because a hyphen sits there.
    static constexpr int kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(lpsz, kBytePositions[i], 1, v))
            return E_INVALIDARG;
        parsed.Data4[i] = static_cast<std::uint8_t>(v);
    }
    *pclsid = parsed;
    return S_OK;
}
