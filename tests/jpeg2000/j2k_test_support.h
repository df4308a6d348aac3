// Shared by the JPEG 2000 tests: scratch folders, Image arrays made and compared, netpbm
// files for the peer tools, and JP2 boxes taken apart and put together again.
#pragma once

#include "imagearray/image_array.h"
#include "jpeg2000/j2k_codec.h"
#include "support/commands.h"
#include "support/scratch_folder.h"
#include "support/utf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace j2k_test {

using Bytes = std::vector<BYTE>;
namespace fs = std::filesystem;
using orvik_test::ReadBytes;
using orvik_test::Utf16;
using orvik_test::WriteBytes;

// A folder of its own for each test, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    fs::path Path(const std::string& name) const { return folder_ / name; }
    // Callers keep the returned string in a local while they use its c_str().
    orvik_test::OleString WidePath(const std::string& name) const { return Utf16(Path(name).string()); }

    // Members are initialised in the order they are declared, and folder_ reads scratch_, so
    // scratch_ must stay above it.
    orvik_test::ScratchFolder scratch_;
    const fs::path folder_ = scratch_.path();
};

// An owned Image array.
class Picture {
public:
    // An empty picture holds a null array and reports a size of 0 x 0. Tests pass one to Load and
    // check afterwards whether an array was put in.
    Picture() = default;
    Picture(LONG width, LONG height) : array_(orvik::CreateImageArray(width, height)) {}
    // Copying is ruled out because two destructors would then clear the same array.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { orvik::ClearImageArray(&array_); }

    // Load stores its new array through this pointer, while Save is handed an existing one.
    SAFEARRAY** ref() { return &array_; }
    SAFEARRAY* get() const { return array_; }
    // SAFEARRAY dimensions count from 1. The four channels of a pixel are the first, the columns
    // the second and the rows the third.
    LONG width() const { return Extent(2); }
    LONG height() const { return Extent(3); }
    BYTE* data() const { return array_ ? static_cast<BYTE*>(array_->pvData) : nullptr; }
    // Channel c (0 blue, 1 green, 2 red, 3 alpha) of the pixel x columns from the left and
    // y rows from the top of the picture.
    BYTE At(LONG x, LONG y, int c) const
    {
        // Rows are stored from the bottom up, so y is turned round first. In a picture of 5 x 4,
        // At(1, 0, 2) is byte (3 * 5 + 1) * 4 + 2 = 66. Coordinates are not checked, so callers
        // must stay inside the picture and must not call this on an empty one.
        return data()[(static_cast<std::size_t>(height() - 1 - y) * static_cast<std::size_t>(width()) + x) * 4 + c];
    }
    BYTE& At(LONG x, LONG y, int c)
    {
        return data()[(static_cast<std::size_t>(height() - 1 - y) * static_cast<std::size_t>(width()) + x) * 4 + c];
    }

private:
    LONG Extent(UINT dimension) const
    {
        // These starting values make the extent 0 if the bounds cannot be read.
        LONG lower = 0;
        LONG upper = -1;
        if (!array_)
            return 0;
        SafeArrayGetLBound(array_, dimension, &lower);
        SafeArrayGetUBound(array_, dimension, &upper);
        return upper - lower + 1;
    }
    SAFEARRAY* array_ = nullptr;
};

// A smooth picture with texture and hard edges, like a photograph; every byte defined.
inline void PaintPhotograph(Picture& picture)
{
    // The fixed seed gives the same picture on each run, and the unsigned arithmetic below wraps
    // in a defined way.
    std::uint32_t noise = 12345;
    for (LONG y = 0; y < picture.height(); ++y)
        for (LONG x = 0; x < picture.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The grain runs from -4 to 4. It is taken from the top byte because the low bits of
            // such a generator repeat after short periods.
            const double grain = static_cast<double>((noise >> 24) % 9) - 4.0;
            const double u = x / 37.0;
            const double v = y / 23.0;
            const double shade = 110 + 60 * std::sin(u) * std::cos(v) + 40 * std::sin((x + y) / 91.0);
            // Blocks of 64 x 48 pixels are marked along every third diagonal, and their borders
            // are the hard edges. A picture no larger than one block lies wholly inside the first
            // and has no such edge.
            const bool inside = (x / 64 + y / 48) % 3 == 0;
            const double channels[3] = {shade * 0.8 + grain + (inside ? 40 : 0), shade + grain,
                                        shade * 1.1 + grain - (inside ? 30 : 0)};
            // The clamp has to come before the cast, as converting a negative double to a BYTE is
            // undefined. The bounds allow it: a shade of 10 with grain -4 inside a block gives red
            // 11 - 4 - 30 = -23.
            for (int c = 0; c < 3; ++c)
                picture.At(x, y, c) = static_cast<BYTE>(std::clamp(channels[c], 0.0, 255.0));
            // The cast keeps the low byte, so alpha wraps: x = 20, y = 0 gives 260, stored as 4.
            picture.At(x, y, 3) = static_cast<BYTE>(x * 13 + y);
        }
}

// Peak signal-to-noise ratio over blue, green and red.
inline double Psnr(const Picture& a, const Picture& b)
{
    // The loops follow the size of a, so b must be at least as large.
    double sum = 0;
    std::size_t count = 0;
    for (LONG y = 0; y < a.height(); ++y)
        for (LONG x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c, ++count) {
                const double d = double(a.At(x, y, c)) - double(b.At(x, y, c));
                sum += d * d;
            }
    // Equal pictures have no error to divide by, so they give infinity, which passes any lower
    // bound in a test.
    return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(count) / sum);
}

// Blue, green and red of both pictures alike, and both of one size.
inline ::testing::AssertionResult SameColours(const Picture& expected, const Picture& actual)
{
    // The sizes are compared first so that the loops below cannot read outside the smaller
    // picture.
    if (expected.width() != actual.width() || expected.height() != actual.height())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                             << expected.width() << "x" << expected.height();
    for (LONG y = 0; y < expected.height(); ++y)
        for (LONG x = 0; x < expected.width(); ++x)
            for (int c = 0; c < 3; ++c)
                if (expected.At(x, y, c) != actual.At(x, y, c))
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << "," << y << ") channel " << c << ": " << int(actual.At(x, y, c))
                           << ", expected " << int(expected.At(x, y, c));
    return ::testing::AssertionSuccess();
}

// ---- peers ------------------------------------------------------------------------------

using orvik_test::HaveProgram;
using orvik_test::Quoted;
using orvik_test::RunQuietly;

// A command's standard output (standard error dropped); empty when it fails.
inline std::string Capture(const std::string& command)
{
    // As a failure looks like empty output, a test that some text is absent proves nothing by
    // itself. It needs a search beside it for text that must be present.
    return orvik_test::Output(command).value_or("");
}

// A netpbm picture (P5, P6 or P7) at its own depth.
struct Netpbm {
    int width = 0;
    int height = 0;
    int depth = 0; // samples per pixel
    int maxval = 0;
    std::vector<int> samples; // row-major from the top, depth per pixel
    int At(int x, int y, int c) const { return samples[(static_cast<std::size_t>(y) * width + x) * depth + c]; }
};

// The header is read word by word, and the samples start where the last word left the position.
// Other formats and files with too few sample bytes give nullopt.
inline std::optional<Netpbm> ReadNetpbm(const fs::path& path)
{
    const Bytes bytes = ReadBytes(path);
    std::size_t pos = 0;
    const auto token = [&]() {
        std::string word;
        while (pos < bytes.size()) {
            const char c = static_cast<char>(bytes[pos]);
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                // Exactly one white space character is taken behind a word. After the last header
                // word the position is then on the first sample; skipping further would swallow
                // samples whose value happens to be that of a blank or newline.
                ++pos;
                if (!word.empty())
                    return word;
            } else {
                word += c;
                ++pos;
            }
        }
        // At the end of the data this may be empty, which also ends the loop over the P7 keys when
        // ENDHDR is missing.
        return word;
    };
    Netpbm image;
    const std::string magic = token();
    if (magic == "P5" || magic == "P6") {
        image.depth = magic == "P5" ? 1 : 3;
        image.width = std::stoi(token());
        image.height = std::stoi(token());
        image.maxval = std::stoi(token());
    } else if (magic == "P7") {
        // The keys may come in any order. The value behind TUPLTYPE is read and dropped, so that
        // it is not taken for the next key.
        for (std::string key = token(); key != "ENDHDR" && !key.empty(); key = token()) {
            if (key == "WIDTH")
                image.width = std::stoi(token());
            else if (key == "HEIGHT")
                image.height = std::stoi(token());
            else if (key == "DEPTH")
                image.depth = std::stoi(token());
            else if (key == "MAXVAL")
                image.maxval = std::stoi(token());
            else if (key == "TUPLTYPE")
                token();
        }
    } else {
        return std::nullopt;
    }
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height * image.depth;
    // Netpbm stores samples in two bytes, high byte first, as soon as maxval exceeds 255. The
    // bytes 0x0F 0xA0 are thus 4000.
    const int sampleBytes = image.maxval > 255 ? 2 : 1;
    // This check keeps the loop below inside the data. Bytes beyond the last sample are ignored.
    if (bytes.size() < pos + count * sampleBytes)
        return std::nullopt;
    image.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        image.samples[i] = sampleBytes == 2 ? (bytes[pos + 2 * i] << 8) | bytes[pos + 2 * i + 1] : bytes[pos + i];
    return image;
}

// Depths 1 and 3 become P5 and P6. The rest become P7, where the tuple type suits depths 2 and 4.
// The caller must supply width * height * depth samples, as the count is not checked here.
inline void WriteNetpbm(const fs::path& path, const Netpbm& image)
{
    std::ostringstream header;
    if (image.depth == 1 || image.depth == 3)
        header << (image.depth == 1 ? "P5\n" : "P6\n") << image.width << " " << image.height << "\n"
               << image.maxval << "\n";
    else
        header << "P7\nWIDTH " << image.width << "\nHEIGHT " << image.height << "\nDEPTH " << image.depth
               << "\nMAXVAL " << image.maxval << "\nTUPLTYPE " << (image.depth == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA")
               << "\nENDHDR\n";
    const std::string text = header.str();
    Bytes bytes(text.begin(), text.end());
    for (int sample : image.samples) {
        if (image.maxval > 255)
            bytes.push_back(static_cast<BYTE>(sample >> 8));
        bytes.push_back(static_cast<BYTE>(sample));
    }
    WriteBytes(path, bytes);
}

// A sample of a precision given by maxval (2^p - 1), brought to 8 bits as the codec does.
inline BYTE ScaleTo8(int sample, int maxval)
{
    // Finds the smallest precision that can hold maxval: 255 gives 8, 4095 gives 12 and 65535
    // gives 16.
    int precision = 0;
    while ((1 << precision) - 1 < maxval)
        ++precision;
    // Deeper samples lose their low bits without rounding: 1011 of 4095 becomes 1011 >> 4 = 63.
    if (precision >= 8)
        return static_cast<BYTE>(sample >> (precision - 8));
    // Shallower samples are stretched over 0 to 255, and adding maxval / 2 rounds to the nearest:
    // 7 of 15 gives (1785 + 7) / 15 = 119.
    return static_cast<BYTE>((sample * 255 + maxval / 2) / maxval);
}

// The colours of a netpbm picture scaled to 8 bits match the loaded Image array.
inline ::testing::AssertionResult MatchesNetpbm(const Netpbm& expected, const Picture& actual)
{
    if (expected.width != actual.width() || expected.height != actual.height())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << ", expected "
                                             << expected.width << "x" << expected.height;
    // With one or two components the first serves as blue, green and red alike. Otherwise the
    // order is reversed, as netpbm has red first. A second grey or fourth colour component is not
    // compared.
    const bool grey = expected.depth <= 2;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const BYTE want = ScaleTo8(expected.At(x, y, grey ? 0 : 2 - c), expected.maxval);
                if (actual.At(x, y, c) != want)
                    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") channel " << c << ": "
                                                         << int(actual.At(x, y, c)) << ", expected " << int(want);
            }
    return ::testing::AssertionSuccess();
}

// ---- JP2 boxes --------------------------------------------------------------------------

struct Box {
    std::string type;
    Bytes payload;
};

// Box fields have the high byte first. All four bytes must lie inside the vector.
inline std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Overwrites four bytes in place and never lengthens the vector, so at + 4 must not exceed its
// size. 46341 is written as 0, 0, 0xB5, 0x05.
inline void Put32(Bytes& b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<BYTE>(value >> (24 - 8 * i));
}

// The boxes of a sequence of plain (LBox >= 8) boxes, as our own files have them.
inline std::vector<Box> SplitBoxes(const Bytes& bytes)
{
    std::vector<Box> boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        // The length counts the 8 header bytes too, so the payload has length - 8 bytes. Since a
        // 'jp2h' payload is a sequence of boxes as well, it can be passed to this function again.
        const std::size_t length = Get32(bytes, at);
        boxes.push_back({std::string(bytes.begin() + at + 4, bytes.begin() + at + 8),
                         Bytes(bytes.begin() + at + 8, bytes.begin() + at + length)});
        at += length;
    }
    return boxes;
}

// Returns the first box of the type. The reference points into the vector given, which has to
// outlive it.
inline const Box& Find(const std::vector<Box>& boxes, const std::string& type)
{
    for (const Box& box : boxes)
        if (box.type == type)
            return box;
    ADD_FAILURE() << "no box " << type;
    // ADD_FAILURE marks the test as failed but lets it run on, so something must be returned.
    // Being static, this empty box stays valid after the return.
    static const Box none;
    return none;
}

// The three ways a box states its length: in its first four bytes, in eight bytes behind the type
// announced by a 1, or as 0 for a box that runs to the end of the file.
enum class Header { Plain, ExtendedLength, ToEndOfFile };

inline Bytes BoxBytes(const std::string& type, const Bytes& payload, Header header = Header::Plain)
{
    const std::size_t headerBytes = header == Header::ExtendedLength ? 16 : 8;
    // The zeros matter: they are the length field of a box that runs to the end of the file, and
    // the upper half of an extended length.
    Bytes out(headerBytes + payload.size(), 0);
    // A box type is four characters.
    for (std::size_t i = 0; i < 4 && i < type.size(); ++i)
        out[4 + i] = static_cast<BYTE>(type[i]);
    if (header == Header::Plain) {
        Put32(out, 0, static_cast<std::uint32_t>(payload.size() + 8));
    } else if (header == Header::ExtendedLength) {
        // The extended length counts all 16 header bytes, so a payload of 100 bytes gives 116,
        // written to the low half at byte 12.
        Put32(out, 0, 1);
        Put32(out, 12, static_cast<std::uint32_t>(payload.size() + 16));
    }
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(headerBytes));
    return out;
}

inline Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The offset of the first SOT marker in a code stream, found by walking the main header.
inline std::size_t FirstTilePart(const Bytes& codestream)
{
    std::size_t at = 2; // behind SOC
    // A segment's length counts its own two bytes but not the two of the marker, hence the step of
    // 2 + length. A SIZ segment for three components has length 47, so the walk goes from 2 to 51.
    // Without an SOT marker the result is merely where the walk ended, so callers need a stream
    // that has one.
    while (at + 4 <= codestream.size() && !(codestream[at] == 0xFF && codestream[at + 1] == 0x90))
        at += 2 + ((codestream[at + 2] << 8) | codestream[at + 3]);
    return at;
}

} // namespace j2k_test
