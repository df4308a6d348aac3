// What the tests share: decoded pictures as plain values, the corpus and its manifest, and
// the independent readers (Pillow, netpbm, ImageMagick) that the tests compare with.
#pragma once

#include "imagearray/image_array.h"
#include "support/commands.h"
#include "support/corpus.h"
#include "support/files.h"
#include "support/utf16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvik_test {

// A decoded Image array: 4 bytes per pixel, row 0 at the bottom.
struct Picture {
    LONG width = 0;
    LONG height = 0;
    std::vector<BYTE> bgra;

    // 0xAARRGGBB of the pixel at column x, array row y (0 is the bottom row).
    std::uint32_t at(LONG x, LONG y) const
    {
        const BYTE* p = bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
    // Every pixel as 0xAARRGGBB, row 0 first.
    std::vector<std::uint32_t> all() const
    {
        std::vector<std::uint32_t> values;
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x)
                values.push_back(at(x, y));
        return values;
    }
};

// Takes the array the variable holds (and destroys it).
inline Picture TakePicture(SAFEARRAY** image)
{
    Picture picture;
    LONG channels = 0;
    const BYTE* data = orvik::InspectImageArray(image, &channels, &picture.width, &picture.height);
    EXPECT_NE(data, nullptr);
    if (data) {
        EXPECT_EQ(channels, 4);
        picture.bgra.assign(data, data + std::size_t{4} * picture.width * picture.height);
    }
    orvik::ClearImageArray(image);
    return picture;
}

using ManifestRow = ManifestRowOf<LONG>;

// The manifest rows whose file lies in one of the folders (e.g. "tga/", "broken/tga/").
inline std::vector<ManifestRow> ManifestRows(const std::vector<std::string>& folders)
{
    return ManifestRowsOf<LONG>(folders);
}

// A peer's reading: red, green, blue per pixel, top row first.
struct PeerPicture {
    LONG width = 0;
    LONG height = 0;
    std::vector<BYTE> rgb;

    // 0x00RRGGBB at column x of array row y (0 is the bottom row, as in Picture).
    std::uint32_t at(LONG x, LONG y) const
    {
        const BYTE* p = rgb.data() + (static_cast<std::size_t>(height - 1 - y) * width + x) * 3;
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    bool operator==(const PeerPicture&) const = default;
};

// "P6 width height 255" then the pixels.
inline std::optional<PeerPicture> ParsePpm(const std::string& ppm)
{
    std::istringstream in(ppm);
    std::string magic;
    int maxval = 0;
    PeerPicture picture;
    if (!(in >> magic >> picture.width >> picture.height >> maxval) || magic != "P6" || maxval != 255)
        return std::nullopt;
    in.get();
    picture.rgb.resize(std::size_t{3} * picture.width * picture.height);
    if (!in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size())))
        return std::nullopt;
    return picture;
}

inline std::optional<PeerPicture> ReadWithPillow(const std::string& path)
{
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "sys.stdout.buffer.write(b'P6 %d %d 255\\n' % im.size + im.tobytes())\n";
    const auto out = RunCommand(std::string(kPillowPython) + " -c \"" + script + "\" " + Quoted(path) + " 2>/dev/null");
    return out ? ParsePpm(*out) : std::nullopt;
}

// A netpbm converter (tgatoppm, rasttopnm) whose output ppmtoppm turns into a PPM.
inline std::optional<PeerPicture> ReadWithNetpbm(const std::string& tool, const std::string& path)
{
    const auto out = RunCommand(tool + " " + Quoted(path) + " 2>/dev/null | ppmtoppm 2>/dev/null");
    return out ? ParsePpm(*out) : std::nullopt;
}

inline std::optional<PeerPicture> ReadWithImageMagick(const std::string& path)
{
    const auto out = RunCommand(std::string(kImageMagick) + " " + Quoted(path) + " -depth 8 ppm:- 2>/dev/null");
    return out ? ParsePpm(*out) : std::nullopt;
}

// The pixels that differ in blue, green or red from the peer's (after mask is applied to
// both), as a short text for the failure message; empty when all agree.
inline std::string CompareWithPeer(const Picture& ours, const PeerPicture& peer, std::uint32_t mask = 0xFFFFFF)
{
    if (ours.width != peer.width || ours.height != peer.height)
        return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " against " +
               std::to_string(peer.width) + "x" + std::to_string(peer.height);
    std::size_t differ = 0;
    std::ostringstream first;
    for (LONG y = 0; y < ours.height; ++y)
        for (LONG x = 0; x < ours.width; ++x) {
            const std::uint32_t a = ours.at(x, y) & mask;
            const std::uint32_t b = peer.at(x, y) & mask;
            if (a != b && differ++ == 0)
                first << "first at (" << x << ", " << y << "): " << std::hex << a << " against " << b << std::dec;
        }
    return differ == 0 ? std::string() : std::to_string(differ) + " pixels differ, " + first.str();
}

// Pillow's reading with alpha, as an Image array would hold it (rows bottom-up); frame
// selects a page or animation frame.
inline std::optional<Picture> ReadWithPillowRgba(const std::string& path, int frame = 0)
{
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.seek(int(sys.argv[2]))\n"
        "im = im.convert('RGBA')\nsys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\n";
    const auto out = RunCommand(std::string(kPillowPython) + " -c \"" + script + "\" " + Quoted(path) + " " +
                                std::to_string(frame) + " 2>/dev/null");
    if (!out)
        return std::nullopt;
    Picture picture;
    const std::size_t header = out->find('\n');
    int width = 0;
    int height = 0;
    if (header == std::string::npos || std::sscanf(out->c_str(), "%d %d", &width, &height) != 2)
        return std::nullopt;
    picture.width = width;
    picture.height = height;
    const std::size_t bytes = std::size_t{4} * picture.width * picture.height;
    if (out->size() != header + 1 + bytes)
        return std::nullopt;
    picture.bgra.resize(bytes);
    const auto* rgba = reinterpret_cast<const BYTE*>(out->data() + header + 1);
    for (LONG y = 0; y < picture.height; ++y)
        for (LONG x = 0; x < picture.width; ++x) {
            const BYTE* from = rgba + (std::size_t(picture.height - 1 - y) * picture.width + x) * 4;
            BYTE* to = picture.bgra.data() + (std::size_t(y) * picture.width + x) * 4;
            to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
        }
    return picture;
}

} // namespace orvik_test
