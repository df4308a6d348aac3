// Helpers for the PCX tests: decoded pictures in the form the peer readers give theirs.
#pragma once

#include "imagearray/image_array.h"
#include "support/peer_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace orvik_test {

// A picture as red, green, blue bytes, top row first: the form peers print, read here
// from the top.
struct RgbPicture : PeerPicture {
    std::uint32_t at(LONG x, LONG yFromTop) const { return PeerPicture::at(x, height - 1 - yFromTop); }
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

} // namespace orvik_test
