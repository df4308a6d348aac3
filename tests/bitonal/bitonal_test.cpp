#include "bitonal/bitonal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Pixels = std::vector<BYTE>;

struct Rgb {
    BYTE r, g, b;
};

Pixels Uniform(int width, int height, Rgb colour, BYTE alpha = 255)
{
    Pixels pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = colour.b;
        pixels[i + 1] = colour.g;
        pixels[i + 2] = colour.r;
        pixels[i + 3] = alpha;
    }
    return pixels;
}

void Paint(Pixels& pixels, int width, int x, int y, Rgb colour)
{
    BYTE* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    pixel[0] = colour.b;
    pixel[1] = colour.g;
    pixel[2] = colour.r;
}

// Level of pixel (x, y) after the reduction: 0 or 255 (its blue byte).
int LevelAt(const Pixels& pixels, int width, int x, int y)
{
    return pixels[(static_cast<std::size_t>(y) * width + x) * 4];
}

double ShareOfWhite(const Pixels& pixels)
{
    std::size_t white = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        white += pixels[i] == 255;
    return static_cast<double>(white) / static_cast<double>(pixels.size() / 4);
}

Pixels Reduced(Pixels pixels, int width, int height)
{
    orvik::ReduceToBitonal(pixels.data(), width, height);
    return pixels;
}

// The diffusion written out literally: a 256-counter histogram, a level index table filled
// on demand, two lines of three 16-bit values per pixel, and a packed row.
Pixels Literal(Pixels pixels, int width, int height)
{
    auto luminance = [](int r, int g, int b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; };
    std::uint32_t histogram[256] = {};
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        ++histogram[luminance(pixels[i + 2], pixels[i + 1], pixels[i])];
    std::uint64_t darkHalf = 0, lightHalf = 0;
    for (int y = 0; y < 256; ++y)
        (y < 128 ? darkHalf : lightHalf) += histogram[y];
    std::uint16_t levels[2] = {0, 255};
    if (lightHalf > darkHalf)
        std::swap(levels[0], levels[1]);
    std::int32_t table[256];
    std::fill(std::begin(table), std::end(table), -1);
    auto indexFor = [&](int y) {
        if (table[y] < 0) {
            const int d0 = (y - levels[0]) * (y - levels[0]);
            const int d1 = (y - levels[1]) * (y - levels[1]);
            table[y] = d1 < d0 ? 1 : 0;
        }
        return table[y];
    };
    struct Entry {
        std::int16_t rgb[3];
    };
    std::vector<Entry> current(width), next(width);
    auto fill = [&](std::vector<Entry>& line, int row) {
        for (int x = 0; x < width; ++x) {
            const BYTE* p = &pixels[(static_cast<std::size_t>(row) * width + x) * 4];
            line[x] = {{p[2], p[1], p[0]}};
        }
    };
    auto add = [](Entry& entry, int amount) {
        for (std::int16_t& v : entry.rgb)
            v = static_cast<std::int16_t>(v + amount);
    };
    fill(current, 0);
    std::vector<BYTE> packed((width + 7) / 8);
    for (int r = 0; r < height; ++r) {
        if (r < height - 1)
            fill(next, r + 1);
        std::fill(packed.begin(), packed.end(), 0);
        for (int x = 0; x < width; ++x) {
            const Entry& entry = current[x];
            const int y = std::clamp(luminance(entry.rgb[0], entry.rgb[1], entry.rgb[2]), 0, 255);
            const int k = indexFor(y);
            packed[x / 8] |= static_cast<BYTE>(k << (7 - x % 8));
            const int e = y - levels[k];
            if (x < width - 1)
                add(current[x + 1], e * 7 / 16);
            if (r < height - 1) {
                if (x > 0)
                    add(next[x - 1], e * 3 / 16);
                add(next[x], e * 5 / 16);
                if (x < width - 1)
                    add(next[x + 1], e / 16);
            }
        }
        for (int x = 0; x < width; ++x) {
            const BYTE v = (packed[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
            BYTE* p = &pixels[(static_cast<std::size_t>(r) * width + x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 0;
        }
        std::swap(current, next);
    }
    return pixels;
}

TEST(ReduceToBitonal, MatchesTheLiteralDiffusionOnNoiseAndGradients)
{
    std::mt19937 random(7);
    const struct {
        int width, height;
    } sizes[] = {{2, 2}, {3, 5}, {8, 3}, {13, 7}, {64, 9}, {1, 4}, {5, 1}};
    for (const auto& size : sizes) {
        for (int picture = 0; picture < 3; ++picture) {
            Pixels pixels(static_cast<std::size_t>(size.width) * size.height * 4);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                // Noise, a dark-leaning and a light-leaning gradient with noise.
                const int base = picture == 0 ? 0 : picture == 1 ? static_cast<int>(i % 97) : 160;
                pixels[i] = static_cast<BYTE>(std::min(255, base + static_cast<int>(random() % (picture == 0 ? 256 : 96))));
            }
            SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << " picture " << picture);
            EXPECT_EQ(Reduced(pixels, size.width, size.height), Literal(pixels, size.width, size.height));
        }
    }
}

// A picture of pure black and pure white takes a shortcut past the diffusion; it must give
// what the diffusion gives, whichever level dominates, for widths on and off a byte, and a
// single other pixel anywhere must send the picture back through the diffusion.
TEST(ReduceToBitonal, TwoLevelPicturesMatchTheLiteralDiffusion)
{
    std::mt19937 random(11);
    const struct {
        int width, height;
    } sizes[] = {{2, 2}, {7, 3}, {8, 8}, {17, 5}, {64, 4}, {1, 3}, {3, 1}};
    const Rgb black{0, 0, 0};
    const Rgb white{255, 255, 255};
    for (const auto& size : sizes) {
        for (int whitePercent : {5, 50, 95}) {
            Pixels pixels = Uniform(size.width, size.height, black, 200);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    if (static_cast<int>(random() % 100) < whitePercent)
                        Paint(pixels, size.width, x, y, white);
            SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", " << whitePercent << "% white");
            EXPECT_EQ(Reduced(pixels, size.width, size.height), Literal(pixels, size.width, size.height));
            // One pixel of another colour, in the last row (the one read last) or the first.
            for (const Rgb other : {Rgb{128, 128, 128}, Rgb{255, 255, 254}, Rgb{1, 0, 0}}) {
                Pixels mixed = pixels;
                Paint(mixed, size.width, size.width - 1, static_cast<int>(random() % 2) * (size.height - 1), other);
                EXPECT_EQ(Reduced(mixed, size.width, size.height), Literal(mixed, size.width, size.height));
            }
        }
    }
}

// Large pictures are read in bands side by side: a two-level picture must still give what
// the diffusion gives, and a pixel of another colour in the last band alone (or in the
// first) must still send the whole picture through the diffusion.
TEST(ReduceToBitonal, LargeTwoLevelPicturesReadInBandsMatchTheLiteralDiffusion)
{
    const int width = 3001, height = 2100; // about 25 MB of pixels: three bands
    const Rgb black{0, 0, 0};
    const Rgb white{255, 255, 255};
    std::mt19937 random(13);
    for (int whitePercent : {10, 90}) {
        Pixels pixels = Uniform(width, height, black);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (static_cast<int>(random() % 100) < whitePercent)
                    Paint(pixels, width, x, y, white);
        SCOPED_TRACE(::testing::Message() << whitePercent << "% white");
        EXPECT_EQ(Reduced(pixels, width, height), Literal(pixels, width, height));
        if (whitePercent == 10) {
            for (const int row : {height - 1, 0}) {
                Pixels mixed = pixels;
                Paint(mixed, width, width / 2, row, {200, 200, 200});
                EXPECT_EQ(Reduced(mixed, width, height), Literal(mixed, width, height)) << "grey in row " << row;
            }
        }
    }
}

TEST(ReduceToBitonal, TheDominantLevelComesOutBlack)
{
    const Rgb white{255, 255, 255}, black{0, 0, 0};
    const int w = 20, h = 10;

    // A white page with black text: white is index 0, so the page turns black and the text
    // white, with no error left to diffuse.
    Pixels page = Uniform(w, h, white);
    Paint(page, w, 3, 4, black);
    Paint(page, w, 4, 4, black);
    page = Reduced(page, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(LevelAt(page, w, x, y), y == 4 && (x == 3 || x == 4) ? 255 : 0) << x << "," << y;

    // A black picture with white text keeps its look.
    Pixels dark = Uniform(w, h, black);
    Paint(dark, w, 7, 2, white);
    dark = Reduced(dark, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(LevelAt(dark, w, x, y), x == 7 && y == 2 ? 255 : 0) << x << "," << y;

    // Equal halves: black stays index 0.
    Pixels halves = Uniform(w, h, black);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            Paint(halves, w, x, y, white);
    halves = Reduced(halves, w, h);
    EXPECT_EQ(LevelAt(halves, w, 0, 0), 0);
    EXPECT_EQ(LevelAt(halves, w, w - 1, h - 1), 255);

    // Uniform pictures of either extreme take the dominant level everywhere.
    EXPECT_EQ(ShareOfWhite(Reduced(Uniform(w, h, white), w, h)), 0.0);
    EXPECT_EQ(ShareOfWhite(Reduced(Uniform(w, h, black), w, h)), 0.0);
}

TEST(ReduceToBitonal, MidGreysDitherToAboutEqualShares)
{
    const int w = 64, h = 64;
    // 128 puts every pixel in the light half (white is index 0, shown black); 127 in the
    // dark half. Either way about half the pixels take each level.
    for (BYTE grey : {BYTE{127}, BYTE{128}}) {
        const Pixels out = Reduced(Uniform(w, h, {grey, grey, grey}), w, h);
        const double white = ShareOfWhite(out);
        EXPECT_GT(white, 0.45) << int{grey};
        EXPECT_LT(white, 0.55) << int{grey};
    }
}

TEST(ReduceToBitonal, EveryPixelEndsBlackOrWhiteWithAlphaZero)
{
    const int w = 11, h = 3; // width not a multiple of 8
    Pixels pixels = Uniform(w, h, {90, 140, 200}, 255);
    pixels[3] = 17;
    pixels = Reduced(pixels, w, h);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        EXPECT_TRUE(pixels[i] == 0 || pixels[i] == 255);
        EXPECT_EQ(pixels[i + 1], pixels[i]);
        EXPECT_EQ(pixels[i + 2], pixels[i]);
        EXPECT_EQ(pixels[i + 3], 0);
    }
}

TEST(ReduceToBitonal, ErrorFlowsFromRowZeroUpwardAndRightwardInTheLastRow)
{
    const int w = 9, h = 4;
    const Pixels base = Uniform(w, h, {100, 100, 100});
    const Pixels before = Reduced(base, w, h);

    // Row 0 takes error only from its own left side: rows above it cannot change it.
    Pixels above = base;
    for (int y = 1; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Paint(above, w, x, y, {30, 30, 30});
    const Pixels afterAbove = Reduced(above, w, h);
    for (int x = 0; x < w; ++x)
        EXPECT_EQ(LevelAt(afterAbove, w, x, 0), LevelAt(before, w, x, 0)) << x;

    // The last row passes error only to its right: a change there reaches no other row
    // and nothing to its left.
    Pixels last = base;
    Paint(last, w, 4, h - 1, {0, 0, 0});
    const Pixels afterLast = Reduced(last, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (y < h - 1 || x < 4) {
                EXPECT_EQ(LevelAt(afterLast, w, x, y), LevelAt(before, w, x, y)) << x << "," << y;
            }
    bool changedToTheRight = false;
    for (int x = 5; x < w; ++x)
        changedToTheRight |= LevelAt(afterLast, w, x, h - 1) != LevelAt(before, w, x, h - 1);
    EXPECT_TRUE(changedToTheRight);
}

} // namespace
