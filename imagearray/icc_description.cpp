/*
 * Gets a profile's description in two steps: the tag table yields the bytes of the 'desc' tag,
 * then the type signature opening those bytes decides how the text is decoded. The tag is a view
 * into the caller's profile, so nothing is copied until the text is built. Counts, sizes and
 * offsets come from the profile itself and are followed only through ByteReader; a value that
 * cannot be read leads to an empty description or to the text gathered so far.
 */
#include "imagearray/icc_description.h"

#include "base/byte_reader.h"

#include <cstdint>
#include <optional>

namespace orvik {
namespace {

// Five elements are four letters and the terminating zero. "desc" gives 0x64657363, the value
// big32 reads from those letters in a profile.
constexpr std::uint32_t Signature(const char (&name)[5])
{
    return std::uint32_t{static_cast<BYTE>(name[0])} << 24 | std::uint32_t{static_cast<BYTE>(name[1])} << 16 |
           std::uint32_t{static_cast<BYTE>(name[2])} << 8 | std::uint32_t{static_cast<BYTE>(name[3])};
}

constexpr std::size_t kHeaderBytes = 128;

// The bytes of the tag with this signature; empty when the table does not hold it.
std::span<const BYTE> FindTag(std::span<const BYTE> profile, std::uint32_t signature)
{
    ByteReader reader(profile);
    if (!reader.seek(kHeaderBytes))
        return {};
    const auto count = reader.big32();
    // An overstated count ends at the first entry that cannot be read.
    for (std::uint32_t i = 0; count && i < *count; ++i) {
        const auto tag = reader.big32();
        const auto offset = reader.big32();
        const auto size = reader.big32();
        if (!tag || !offset || !size)
            return {};
        if (*tag != signature)
            continue;
        // Offsets count from the start of the profile, not of the table. The first matching entry
        // decides, even when its range cannot be had.
        const BYTE* bytes = reader.at(*offset, *size);
        return bytes ? std::span<const BYTE>(bytes, *size) : std::span<const BYTE>();
    }
    return {};
}

// ASCII up to its first NUL; bytes beyond ASCII become '?'.
std::string AsciiText(ByteReader& reader, std::uint32_t count)
{
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto c = reader.u8();
        if (!c || *c == 0)
            break;
        text += *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    return text;
}

// Callers pass no surrogates and nothing above 0x10FFFF. U+00E9 takes the second branch: 0xC0 | 3
// and 0x80 | 0x29, so C3 A9.
void AppendUtf8(std::string& text, std::uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | code >> 6);
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | code >> 12);
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | code >> 18);
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16BE as UTF-8, up to a NUL; an unpaired surrogate becomes U+FFFD.
std::string Utf16Text(std::span<const BYTE> bytes)
{
    ByteReader reader(bytes);
    std::string text;
    while (const auto unit = reader.big16()) {
        if (*unit == 0)
            break;
        std::uint32_t code = *unit;
        if (code >= 0xD800 && code < 0xDC00) {
            const auto low = reader.big16();
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = low && *low >= 0xDC00 && *low < 0xE000 ? 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00) : 0xFFFD;
        } else if (code >= 0xDC00 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(text, code);
    }
    return text;
}

std::string LocalizedText(std::span<const BYTE> tag)
{
    ByteReader reader(tag);
    reader.skip(8); // type and reserved bytes
    const auto records = reader.big32();
    const auto recordBytes = reader.big32();
    // A shorter record could not hold its language, length and offset.
    if (!records || !recordBytes || *recordBytes < 12)
        return {};
    std::optional<std::span<const BYTE>> chosen;
    for (std::uint32_t i = 0; i < *records; ++i) {
        const std::size_t at = 16 + std::size_t{i} * *recordBytes;
        const BYTE* record = reader.at(at, 12);
        if (!record)
            break;
        const std::uint32_t length = Big32(record + 4);
        const BYTE* text = reader.at(Big32(record + 8), length);
        // A record whose text is out of range is passed over, so a later one can still be chosen.
        if (!text)
            continue;
        const bool english = record[0] == 'e' && record[1] == 'n';
        // With records de, fr, en: de is taken first, fr leaves it, en replaces it and ends the
        // search.
        if (!chosen || english)
            chosen = std::span<const BYTE>(text, length);
        if (english)
            break;
    }
    return chosen ? Utf16Text(*chosen) : std::string();
}

} // namespace

std::string IccProfileDescription(std::span<const BYTE> profile)
{
    const std::span<const BYTE> tag = FindTag(profile, Signature("desc"));
    ByteReader reader(tag);
    const auto type = reader.big32();
    // Without the tag, type is an empty optional, which equals neither signature.
    if (type == Signature("desc")) {
        reader.skip(4);
        const auto count = reader.big32();
        return count ? AsciiText(reader, *count) : std::string();
    }
    if (type == Signature("mluc"))
        return LocalizedText(tag);
    return {};
}

} // namespace orvik
