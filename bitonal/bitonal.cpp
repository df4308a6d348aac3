#include "bitonal/bitonal.h"

#include "imagearray/failure.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace orvik {
namespace {

constexpr int kLightHalf = 128;

int Luminance(const BYTE* pixel)
{
    return (299 * pixel[2] + 587 * pixel[1] + 114 * pixel[0] + 500) / 1000;
}

// A line of the diffusion. Every pixel receives the same error on red, green and blue, and
// the luminance weights sum to 1000, so an entry's luminance is its pixel's luminance plus
// the error it has received: one value per pixel carries what three would. One spare entry
// on each side takes the error that would leave the row, so the inner loop has no edge tests.
class DiffusionLine {
public:
    explicit DiffusionLine(std::size_t width) : values_(width + 2) {}

    void Fill(const BYTE* row, std::size_t width)
    {
        values_.front() = 0;
        values_.back() = 0;
        std::int16_t* line = at();
        for (std::size_t x = 0; x < width; ++x, row += 4)
            line[x] = static_cast<std::int16_t>(Luminance(row));
    }

    // Entry 0; entries -1 and width are the spares.
    std::int16_t* at() { return values_.data() + 1; }

private:
    std::vector<std::int16_t> values_;
};

// Rewrites each row of the buffer from its decisions once the diffusion is past it.
class InPlaceRows final : public BitonalRows {
public:
    InPlaceRows(BYTE* pixels, std::size_t width) : pixels_(pixels), width_(width) {}

    void TakeRow(LONG row, const BYTE* decisions) override
    {
        BYTE* pixel = pixels_ + static_cast<std::size_t>(row) * width_ * 4;
        for (std::size_t x = 0; x < width_; ++x, pixel += 4) {
            const BYTE level = (decisions[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            pixel[0] = level;
            pixel[1] = level;
            pixel[2] = level;
            pixel[3] = 0;
        }
    }

private:
    BYTE* pixels_;
    std::size_t width_;
};

constexpr std::uint32_t kRgbMask = 0x00FFFFFF;

// A picture of pure black and pure white: which pixels are white, packed eight to a byte
// (the row's first pixel in the most significant bit), and how many.
struct TwoLevelPicture {
    std::vector<BYTE> whiteBits;
    std::int64_t whites = 0;
};

// Whether the pixel is pure white (1) or pure black (0); sets `others` when it is
// neither. Counts the whites.
inline unsigned WhiteBit(const BYTE* pixel, unsigned& others, std::int64_t& whites)
{
    std::uint32_t value = 0;
    std::memcpy(&value, pixel, 4);
    const std::uint32_t rgb = value & kRgbMask;
    others |= static_cast<unsigned>(rgb != 0 && rgb != kRgbMask);
    const unsigned white = rgb == kRgbMask;
    whites += white;
    return white;
}

// The picture's white pixels when every pixel is pure black or pure white; nothing
// otherwise. Stops at the first row that holds any other colour, so a photograph costs
// about one row.
std::optional<TwoLevelPicture> ReadTwoLevelPicture(const BYTE* pixels, std::size_t width, std::size_t height)
{
    TwoLevelPicture picture;
    const std::size_t rowBytes = (width + 7) / 8;
    for (std::size_t r = 0; r < height; ++r) {
        const BYTE* pixel = pixels + 4 * width * r;
        unsigned others = 0;
        picture.whiteBits.resize(rowBytes * (r + 1));
        BYTE* bits = picture.whiteBits.data() + rowBytes * r;
        std::size_t x = 0;
        for (; x + 8 <= width; x += 8, pixel += 32) {
            unsigned byte = 0;
            for (std::size_t i = 0; i < 8; ++i)
                byte = byte << 1 | WhiteBit(pixel + 4 * i, others, picture.whites);
            bits[x >> 3] = static_cast<BYTE>(byte);
        }
        if (x < width) {
            const std::size_t used = width - x;
            unsigned byte = 0;
            for (std::size_t i = 0; i < used; ++i)
                byte = byte << 1 | WhiteBit(pixel + 4 * i, others, picture.whites);
            bits[x >> 3] = static_cast<BYTE>(byte << (8 - used));
        }
        if (others)
            return std::nullopt;
    }
    return picture;
}

std::int64_t LightHalfCount(const BYTE* pixels, std::size_t width, std::size_t height)
{
    std::int64_t light = 0;
    const BYTE* end = pixels + 4 * width * height;
    for (const BYTE* pixel = pixels; pixel != end; pixel += 4)
        light += Luminance(pixel) >= kLightHalf;
    return light;
}

// Pure black and pure white pixels sit on a level: they leave no error, so every pixel
// takes the index of its own level and the diffusion reduces to the rows' white bits,
// inverted when white is index 0.
void HandTwoLevelRows(const TwoLevelPicture& picture, std::size_t width, std::size_t height, unsigned whiteIndex,
                      BitonalRows& rows)
{
    const std::size_t rowBytes = (width + 7) / 8;
    std::vector<BYTE> decisions(rowBytes);
    const unsigned flip = whiteIndex == 0 ? 0xFF : 0;
    // The bits past the last pixel stay 0.
    const unsigned lastMask = width & 7 ? 0xFF00u >> (width & 7) : 0xFF;
    for (std::size_t r = 0; r < height; ++r) {
        const BYTE* bits = picture.whiteBits.data() + rowBytes * r;
        for (std::size_t i = 0; i < rowBytes; ++i)
            decisions[i] = static_cast<BYTE>(bits[i] ^ flip);
        decisions[rowBytes - 1] = static_cast<BYTE>(decisions[rowBytes - 1] & lastMask);
        rows.TakeRow(static_cast<LONG>(r), decisions.data());
    }
}

void Diffuse(const BYTE* pixels, std::size_t width, std::size_t height, BitonalRows& rows)
{
    const std::size_t rowBytes = 4 * width;

    const std::optional<TwoLevelPicture> twoLevel = ReadTwoLevelPicture(pixels, width, height);
    const std::int64_t light = twoLevel ? twoLevel->whites : LightHalfCount(pixels, width, height);
    const std::int64_t dark = static_cast<std::int64_t>(width * height) - light;

    // Index 0 is the dominant level. Each luminance takes the nearer level, white from the
    // light half on, and its index follows from which level dominates: worked out inline, so
    // that no table read lengthens the chain from one pixel to the next.
    const unsigned whiteIndex = light > dark ? 0 : 1;
    if (twoLevel) {
        HandTwoLevelRows(*twoLevel, width, height, whiteIndex, rows);
        return;
    }

    DiffusionLine current(width);
    DiffusionLine next(width);
    std::vector<BYTE> decisions((width + 7) / 8);

    current.Fill(pixels, width);
    for (std::size_t r = 0; r < height; ++r) {
        // The last row's next line is never filled: the error written there goes nowhere.
        if (r + 1 < height)
            next.Fill(pixels + (r + 1) * rowBytes, width);
        std::int16_t* here = current.at();
        // below[x] is the entry left of pixel x in the next line.
        std::int16_t* below = next.at() - 1;
        unsigned bits = 0;
        // The error for the right neighbour stays in a register: only this pixel adds to it
        // in this row.
        int right = 0;
        for (std::size_t x = 0; x < width; ++x) {
            const int y = std::clamp<int>(here[x] + right, 0, 255);
            const bool white = y >= kLightHalf;
            const unsigned k = white ? whiteIndex : 1 - whiteIndex;
            const int e = white ? y - 255 : y;
            right = e * 7 / 16;
            below[x] = static_cast<std::int16_t>(below[x] + e * 3 / 16);
            below[x + 1] = static_cast<std::int16_t>(below[x + 1] + e * 5 / 16);
            below[x + 2] = static_cast<std::int16_t>(below[x + 2] + e / 16);
            bits = bits << 1 | k;
            if ((x & 7) == 7) {
                decisions[x >> 3] = static_cast<BYTE>(bits);
                bits = 0;
            }
        }
        if (width & 7)
            decisions[width >> 3] = static_cast<BYTE>(bits << (8 - (width & 7)));
        rows.TakeRow(static_cast<LONG>(r), decisions.data());
        std::swap(current, next);
    }
}

} // namespace

void DiffuseToBitonal(const BYTE* pixels, LONG width, LONG height, BitonalRows& rows)
{
    if (width <= 0 || height <= 0)
        return;
    Require(pixels != nullptr);
    try {
        Diffuse(pixels, static_cast<std::size_t>(width), static_cast<std::size_t>(height), rows);
    } catch (const std::bad_alloc&) {
        Fail();
    }
}

void ReduceToBitonal(BYTE* pixels, LONG width, LONG height)
{
    if (width <= 0 || height <= 0)
        return;
    InPlaceRows rows(pixels, static_cast<std::size_t>(width));
    DiffuseToBitonal(pixels, width, height, rows);
}

} // namespace orvik
