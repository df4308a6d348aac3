// Helpers for the PCX tests: decoded pictures in a comparable form, and the peer readers
// (Pillow, netpbm) run as separate programs.
#pragma once

#include "imagearray/image_array.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvik_test {

// A picture as red, green, blue bytes, top row first: the form peers print.
struct RgbPicture {
    long width = 0;
    long height = 0;
    std::vector<std::uint8_t> rgb;

    std::uint32_t at(long x, long yFromTop) const
    {
        const std::size_t i = 3 * (static_cast<std::size_t>(yFromTop) * width + x);
        return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
    bool operator==(const RgbPicture&) const = default;
};

// The colour channels of an Image array, top row first; alpha, when given, must be that
// value everywhere.
inline RgbPicture RgbOfImageArray(SAFEARRAY* array, std::optional<int> alpha = std::nullopt)
{
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    const BYTE* data = orvik::InspectImageArray(&array, &channels, &width, &height);
    RgbPicture picture;
    if (!data || channels != 4) {
        ADD_FAILURE() << "not an Image array";
        return picture;
    }
    picture.width = width;
    picture.height = height;
    bool alphaAsExpected = true;
    for (LONG y = height - 1; y >= 0; --y) {
        const BYTE* row = data + 4 * static_cast<std::size_t>(width) * y;
        for (LONG x = 0; x < width; ++x) {
            picture.rgb.push_back(row[4 * x + 2]);
            picture.rgb.push_back(row[4 * x + 1]);
            picture.rgb.push_back(row[4 * x]);
            alphaAsExpected = alphaAsExpected && (!alpha || row[4 * x + 3] == *alpha);
        }
    }
    EXPECT_TRUE(alphaAsExpected) << "alpha is not " << alpha.value_or(-1) << " everywhere";
    return picture;
}

// A command's standard output; nullopt when it cannot run or exits non-zero.
inline std::optional<std::string> RunCommand(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    return pclose(pipe) == 0 ? std::optional<std::string>(output) : std::nullopt;
}

inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Pillow is used through Debian's interpreter, where python3-pil is installed.
inline bool HavePillow()
{
    return RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null").has_value();
}

inline bool HaveProgram(const std::string& name)
{
    return RunCommand("command -v " + name + " >/dev/null 2>&1").has_value();
}

// The file as Pillow decodes it, converted to RGB; nullopt when Pillow refuses it.
inline std::optional<RgbPicture> PillowRgb(const std::string& file)
{
    const auto output = RunCommand(
        "/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert(\"RGB\"); "
        "sys.stdout.write(\"%d %d\\n\" % im.size); sys.stdout.flush(); sys.stdout.buffer.write(im.tobytes())' " +
        Quoted(file) + " 2>/dev/null");
    if (!output)
        return std::nullopt;
    const std::size_t newline = output->find('\n');
    RgbPicture picture;
    std::istringstream(output->substr(0, newline)) >> picture.width >> picture.height;
    picture.rgb.assign(output->begin() + static_cast<std::ptrdiff_t>(newline) + 1, output->end());
    return picture;
}

// A binary PPM (P6, maxval 255) as a picture.
inline std::optional<RgbPicture> ParsePpm(const std::string& ppm)
{
    std::istringstream in(ppm);
    std::string magic;
    int maxval = 0;
    RgbPicture picture;
    in >> magic >> picture.width >> picture.height >> maxval;
    if (magic != "P6" || maxval != 255 || !in.get())
        return std::nullopt;
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    picture.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(start), ppm.end());
    if (picture.rgb.size() != 3 * static_cast<std::size_t>(picture.width * picture.height))
        return std::nullopt;
    return picture;
}

} // namespace orvik_test
