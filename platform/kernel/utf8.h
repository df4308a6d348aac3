// UTF-8 encoding and decoding shared by the code-page calls and the file-name conversion.
#pragma once

#include <cstdint>

namespace orvik::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Hands the UTF-8 bytes of cp to put, stopping at the first put that fails.
template <typename Put>
bool Encode(char32_t cp, Put&& put)
{
    if (cp < 0x80)
        return put(cp);
    if (cp < 0x800)
        return put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
    if (cp < 0x10000)
        return put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
    return put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) && put(0x80 | ((cp >> 6) & 0x3F)) &&
           put(0x80 | (cp & 0x3F));
}

// The well-formed range of the second byte after each lead byte; no continuation bytes
// marks a byte that cannot start a sequence.
struct LeadByte {
    int continuationBytes;
    unsigned char secondLow;
    unsigned char secondHigh;
};

constexpr LeadByte ClassifyLead(unsigned char b)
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
// kReplacement with valid false and consumes its maximal well-formed prefix (at least
// one byte).
inline char32_t Decode(const unsigned char* text, std::int64_t length, std::int64_t& i, bool& valid)
{
    const unsigned char lead = text[i++];
    valid = true;
    if (lead < 0x80)
        return lead;
    const LeadByte kind = ClassifyLead(lead);
    if (kind.continuationBytes == 0 || i >= length || text[i] < kind.secondLow || text[i] > kind.secondHigh) {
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

} // namespace orvik::utf8
