// Cursor files written by the tests: .cur/.ico files with BMP or PNG entries, and .ani
// files around them.
#pragma once

#include "support/scratch_folder.h"

#include <png.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace cursor_fixture {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void Put32(Bytes& out, std::uint32_t value)
{
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

inline void PutTag(Bytes& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// A picture described top-down, one value per pixel: a palette index for 1, 4 and 8 bits,
// 0xRRGGBB (with 0xAA000000 alpha at 32 bits) otherwise; `transparent` gives the AND mask.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> values;
    std::vector<bool> transparent;
};

// A uniform picture of `value`, transparent where `isTransparent(x, y)`.
template <class Predicate>
Picture MakePicture(int width, int height, std::uint32_t value, Predicate isTransparent)
{
    Picture p{width, height, {}, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            p.values.push_back(value);
            p.transparent.push_back(isTransparent(x, y));
        }
    return p;
}

// A BMP entry: header of twice the height, colour table, XOR rows and AND rows bottom-up.
inline Bytes BmpEntry(const Picture& p, int bitCount, const std::vector<std::uint32_t>& palette = {})
{
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(p.width));
    Put32(out, static_cast<std::uint32_t>(2 * p.height));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bitCount));
    for (int i = 0; i < 4; ++i)
        Put32(out, 0); // compression BI_RGB, image size, resolution
    Put32(out, static_cast<std::uint32_t>(palette.size()));
    Put32(out, 0);
    for (std::uint32_t c : palette)
        Put32(out, c & 0xffffff);
    std::size_t colourRow = (static_cast<std::size_t>(p.width) * bitCount + 31) / 32 * 4;
    std::size_t maskRow = (static_cast<std::size_t>(p.width) + 31) / 32 * 4;
    for (int y = p.height - 1; y >= 0; --y) {
        Bytes row(colourRow, 0);
        for (int x = 0; x < p.width; ++x) {
            std::uint32_t v = p.values[static_cast<std::size_t>(y) * p.width + x];
            std::size_t bit = static_cast<std::size_t>(x) * bitCount;
            switch (bitCount) {
            case 1:
            case 4:
            case 8:
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bitCount - bit % 8));
                break;
            case 16: {
                unsigned v555 = ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31);
                row[bit / 8] = static_cast<std::uint8_t>(v555);
                row[bit / 8 + 1] = static_cast<std::uint8_t>(v555 >> 8);
                break;
            }
            default:
                for (int b = 0; b < bitCount / 8; ++b)
                    row[bit / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = p.height - 1; y >= 0; --y) {
        Bytes row(maskRow, 0);
        for (int x = 0; x < p.width; ++x)
            if (p.transparent[static_cast<std::size_t>(y) * p.width + x])
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// A PNG entry of the picture's 0xAARRGGBB values.
inline Bytes PngEntry(const Picture& p)
{
    std::vector<std::uint8_t> bgra;
    for (std::uint32_t v : p.values)
        bgra.insert(bgra.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr);
    out.resize(size);
    return out;
}

struct Entry {
    Bytes data;
    unsigned hotX = 0;
    unsigned hotY = 0;
    int width = 32; // as the directory states it (256 written as 0)
    int height = 32;
};

// A .cur file (type 2) or .ico file (type 1) of the entries, in order.
inline Bytes IconFile(const std::vector<Entry>& entries, unsigned type = 2)
{
    Bytes out;
    Put16(out, 0);
    Put16(out, type);
    Put16(out, static_cast<unsigned>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        out.push_back(static_cast<std::uint8_t>(e.width));
        out.push_back(static_cast<std::uint8_t>(e.height));
        out.push_back(0);
        out.push_back(0);
        Put16(out, e.hotX);
        Put16(out, e.hotY);
        Put32(out, static_cast<std::uint32_t>(e.data.size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const Entry& e : entries)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

inline void PutChunk(Bytes& out, const char* tag, const Bytes& data)
{
    PutTag(out, tag);
    Put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() % 2)
        out.push_back(0);
}

// An .ani file of the frames (each a .cur file), with a 'seq ' chunk when steps are given.
inline Bytes AnimatedCursor(const std::vector<Bytes>& frames, const std::vector<std::uint32_t>& steps = {},
                            std::uint32_t flags = 1)
{
    Bytes header;
    Put32(header, 36);
    Put32(header, static_cast<std::uint32_t>(frames.size()));
    Put32(header, static_cast<std::uint32_t>(steps.empty() ? frames.size() : steps.size()));
    for (int i = 0; i < 4; ++i)
        Put32(header, 0); // width, height, bit count, planes
    Put32(header, 10);    // rate in jiffies
    Put32(header, flags | (steps.empty() ? 0 : 2));
    Bytes list;
    PutTag(list, "fram");
    for (const Bytes& f : frames)
        PutChunk(list, "icon", f);
    Bytes body;
    PutTag(body, "ACON");
    PutChunk(body, "anih", header);
    if (!steps.empty()) {
        Bytes seq;
        for (std::uint32_t s : steps)
            Put32(seq, s);
        PutChunk(body, "seq ", seq);
    }
    PutChunk(body, "LIST", list);
    Bytes out;
    PutChunk(out, "RIFF", body);
    return out;
}

// A folder of fixture files, removed with everything in it when the object goes.
class TempFolder {
public:
    // Writes the bytes to a new file in the folder and returns its name.
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const std::string path = folder_.file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    orvik_test::ScratchFolder folder_;
};

} // namespace cursor_fixture
