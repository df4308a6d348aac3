/*
 * Turns a strip into LZW codes by extending the current string while the table knows it, then
 * writing its code and adding the longer string. LzwTable finds strings by hashing, CodeWriter
 * packs the codes into bytes, and EncodeLzwStrip sets the code width and decides when the table
 * restarts.
 */
#include "gdiplus/codecs/tiff_lzw.h"

#include <algorithm>

namespace gdiplus_engine {

namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstCode = 258;
constexpr unsigned kFewestBits = 9;
constexpr unsigned kMostBits = 12;
constexpr unsigned kTableFull = (1u << kMostBits) - 2;
constexpr std::int64_t kRatioCheckGap = 10000;

// A key holds the generation in 12 bits, the byte in 8 and the prefix code in 12: generation 3,
// byte 65, prefix 258 make 3412226.
constexpr std::uint32_t kGenerationShift = 20;
constexpr std::uint32_t kLastGeneration = (1u << (32 - kGenerationShift)) - 1;

inline unsigned LargestCode(unsigned bits) { return (1u << bits) - 1; }

// Codes most significant bit first, as TIFF packs them.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<BYTE>& out) : out_(out) {}

    void Put(unsigned code)
    {
        // Fewer than 8 bits stay pending between calls. Code 256 in 9 bits gives 0x80 and leaves
        // one 0 bit; code 65 after it gives 0x10 and leaves 01.
        pending_ = pending_ << bits_ | code;
        count_ += bits_;
        while (count_ >= 8) {
            count_ -= 8;
            out_.push_back(static_cast<BYTE>(pending_ >> count_));
        }
        written_ += bits_;
    }
    void Finish()
    {
        if (count_ > 0)
            out_.push_back(static_cast<BYTE>(pending_ << (8 - count_)));
    }

    unsigned bits_ = kFewestBits;
    std::int64_t written_ = 0;  // code bits since the table last started

private:
    std::vector<BYTE>& out_;
    std::uint64_t pending_ = 0;
    unsigned count_ = 0;
};

// Input bytes per output bit, in 1/256ths.
std::int64_t Ratio(std::int64_t in, std::int64_t outBits)
{
    if (in > 0x007fffff) {
        const std::int64_t scaled = outBits >> 8;
        return scaled == 0 ? 0x7fffffff : in / scaled;
    }
    return (in << 8) / outBits;
}

} // namespace

LzwTable::LzwTable() : keys_(kSlots, 0), codes_(kSlots, 0) { Clear(); }

void LzwTable::Clear()
{
    // Generation 0 is never current, so zeroed keys read as free slots.
    if (generation_ == kLastGeneration) {
        std::fill(keys_.begin(), keys_.end(), 0);
        generation_ = 0;
    }
    ++generation_;
}

int LzwTable::Find(unsigned prefix, unsigned byte, std::size_t& slot) const
{
    const std::uint32_t key = generation_ << kGenerationShift | byte << kMostBits | prefix;
    // Fibonacci hashing spreads the neighbouring codes of one row over the whole table.
    std::size_t at = ((byte << kMostBits | prefix) * 0x9E3779B1u) >> (32 - kSlotBits);
    // A free slot ends the search: at most 3836 strings, codes 258 to 4093, share 16384 slots.
    while (keys_[at] >> kGenerationShift == generation_) {
        if (keys_[at] == key)
            return codes_[at];
        at = (at + 1) & (kSlots - 1);
    }
    slot = at;
    return -1;
}

void LzwTable::Add(std::size_t slot, unsigned prefix, unsigned byte, unsigned code)
{
    // The slot must come from a failed Find for this string, with no Add or Clear since.
    keys_[slot] = generation_ << kGenerationShift | byte << kMostBits | prefix;
    codes_[slot] = static_cast<std::uint16_t>(code);
}

// Bytes 65 65 65 become codes 256, 65, 258, 257.
void EncodeLzwStrip(const BYTE* data, std::size_t size, LzwTable& table, std::vector<BYTE>& out)
{
    CodeWriter writer(out);
    table.Clear();
    writer.Put(kClearCode);
    if (size == 0) {
        writer.Put(kEndCode);
        writer.Finish();
        return;
    }
    unsigned next = kFirstCode;
    std::int64_t taken = 1;  // bytes since the table last started
    std::int64_t checkpoint = kRatioCheckGap;
    std::int64_t ratio = 0;
    auto restart = [&] {
        table.Clear();
        ratio = 0;
        taken = 0;
        writer.written_ = 0;
        next = kFirstCode;
        // The clear code still goes out in the old width, which the decoder is reading; only then
        // does the width drop to 9.
        writer.Put(kClearCode);
        writer.bits_ = kFewestBits;
    };
    unsigned prefix = data[0];
    for (std::size_t i = 1; i < size; ++i) {
        const unsigned byte = data[i];
        ++taken;
        std::size_t slot = 0;
        const int code = table.Find(prefix, byte, slot);
        if (code >= 0) {
            prefix = static_cast<unsigned>(code);
            continue;
        }
        writer.Put(prefix);
        table.Add(slot, prefix, byte, next++);
        prefix = byte;
        // Tested before the width: next reaches 4094 before it could pass 4095, so codes stay
        // within 12 bits.
        if (next == kTableFull) {
            restart();
        } else if (next > LargestCode(writer.bits_)) {
            // Adding code 511 makes next 512, so the following code takes 10 bits.
            ++writer.bits_;
        } else if (taken >= checkpoint) {
            checkpoint = taken + kRatioCheckGap;
            const std::int64_t now = Ratio(taken, writer.written_);
            // An equal ratio restarts too. The restart leaves checkpoint alone, so the next check
            // may come more than 10000 bytes later.
            if (now <= ratio)
                restart();
            else
                ratio = now;
        }
    }
    writer.Put(prefix);
    // The decoder adds a string for that code too: the end code may need a wider field.
    ++next;
    if (next == kTableFull) {
        writer.written_ = 0;
        writer.Put(kClearCode);
        writer.bits_ = kFewestBits;
    } else if (next > LargestCode(writer.bits_)) {
        ++writer.bits_;
    }
    writer.Put(kEndCode);
    writer.Finish();
}

} // namespace gdiplus_engine
