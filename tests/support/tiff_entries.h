// Little-endian TIFF files of one page built entry by entry, for fixtures no writer makes:
// strips that all point at one small strip, strip tables cut short.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvik_test {

struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 (SHORT) or 4 (LONG)
    std::vector<std::uint32_t> values;
};

// Where the caller's data begins: right after the 8-byte header.
inline constexpr std::uint32_t kTiffDataAt = 8;

// The header, `data`, then one directory of `entries` (in tag order); values that do not
// fit in their entry follow the directory. Further pages repeat the directory.
inline std::vector<std::uint8_t> TiffOfEntries(const std::vector<std::uint8_t>& data, std::vector<TiffEntry> entries,
                                               unsigned pages = 1)
{
    std::vector<std::uint8_t> out(kTiffDataAt + data.size());
    std::copy(data.begin(), data.end(), out.begin() + kTiffDataAt);
    auto put = [](std::vector<std::uint8_t>& to, std::uint32_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i)
            to.push_back(static_cast<std::uint8_t>(value >> 8 * i));
    };
    out[0] = out[1] = 'I';
    out[2] = 42;
    if (out.size() % 2)
        out.push_back(0);
    const auto directory = static_cast<std::uint32_t>(out.size());
    for (unsigned i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(directory >> 8 * i);
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    std::vector<std::uint8_t> outOfLine;
    std::uint32_t outOfLineAt = directory + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    put(out, static_cast<std::uint32_t>(entries.size()), 2);
    for (const TiffEntry& entry : entries) {
        const unsigned size = entry.type == 3 ? 2 : 4;
        put(out, entry.tag, 2);
        put(out, entry.type, 2);
        put(out, static_cast<std::uint32_t>(entry.values.size()), 4);
        std::vector<std::uint8_t> values;
        for (std::uint32_t value : entry.values)
            put(values, value, size);
        if (values.size() <= 4) {
            values.resize(4, 0);
            out.insert(out.end(), values.begin(), values.end());
            continue;
        }
        put(out, outOfLineAt + static_cast<std::uint32_t>(outOfLine.size()), 4);
        outOfLine.insert(outOfLine.end(), values.begin(), values.end());
    }
    const std::size_t next = out.size();
    put(out, 0, 4);
    out.insert(out.end(), outOfLine.begin(), outOfLine.end());
    const std::vector<std::uint8_t> copy(out.begin() + directory, out.begin() + static_cast<std::ptrdiff_t>(next));
    for (std::size_t page = 1, pointer = next; page < pages; ++page) {
        const auto at = static_cast<std::uint32_t>(out.size());
        for (unsigned i = 0; i < 4; ++i)
            out[pointer + i] = static_cast<std::uint8_t>(at >> 8 * i);
        out.insert(out.end(), copy.begin(), copy.end());
        pointer = out.size();
        put(out, 0, 4);
    }
    return out;
}

} // namespace orvik_test
