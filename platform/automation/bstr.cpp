// BSTR: a 32-bit byte length, the characters, then a 16-bit NUL.
#include "automation/automation.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);
constexpr std::size_t kNulBytes = sizeof(OLECHAR);

// A BSTR points at its first character, so the length and the start of the allocation lie four
// bytes before it. The argument must not be null.
std::uint32_t* PrefixOf(BSTR bstr)
{
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(bstr) - kPrefixBytes);
}

// Allocates room for byteLength bytes of text; the bytes after the text are zero.
BSTR AllocateBytes(std::uint64_t byteLength)
{
    // Keeps the whole block within 32 bits, so the sum below cannot wrap even where size_t has 32
    // bits.
    if (byteLength > std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - kNulBytes)
        return nullptr;
    auto* block = static_cast<char*>(std::malloc(kPrefixBytes + byteLength + kNulBytes));
    if (!block)
        return nullptr;
    const auto length32 = static_cast<std::uint32_t>(byteLength);
    // The prefix leaves out itself and the NUL: three characters store 6 in a block of 4 + 6 + 2 =
    // 12 bytes.
    std::memcpy(block, &length32, sizeof length32);
    std::memset(block + kPrefixBytes + byteLength, 0, kNulBytes);
    return reinterpret_cast<BSTR>(block + kPrefixBytes);
}

std::size_t NulTerminatedLength(const OLECHAR* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

} // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // Widened before multiplying: 0x80000000 characters would otherwise wrap to 0 bytes.
    BSTR result = AllocateBytes(std::uint64_t{ui} * sizeof(OLECHAR));
    if (!result)
        return nullptr;
    if (strIn)
        std::memcpy(result, strIn, std::size_t{ui} * sizeof(OLECHAR));
    else
        std::memset(result, 0, std::size_t{ui} * sizeof(OLECHAR));
    return result;
}

BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    const std::size_t length = NulTerminatedLength(psz);
    if (length > std::numeric_limits<UINT>::max())
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(length));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len)
{
    BSTR result = AllocateBytes(len);
    if (!result)
        return nullptr;
    if (psz)
        std::memcpy(result, psz, len);
    else
        std::memset(result, 0, len);
    return result;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr)
        return FALSE;
    // Copied before the old string is freed, because psz may point into it.
    BSTR replacement = SysAllocString(psz);
    // A null psz is a valid request that leaves a null BSTR, not a failed allocation.
    if (psz && !replacement)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = replacement;
    return TRUE;
}

UINT SysStringByteLen(BSTR bstr)
{
    return bstr ? *PrefixOf(bstr) : 0;
}

UINT SysStringLen(BSTR pbstr)
{
    // An odd byte length rounds down: 5 bytes count as 2 characters.
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(PrefixOf(bstrString));
}
