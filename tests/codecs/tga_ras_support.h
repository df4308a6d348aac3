// What the TGA and Sun Raster tests share: decoding and encoding in memory, a picture of
// runs, and the peer readers of their kind.
#pragma once

#include "codecs/byte_writer.h"
#include "support/peer_support.h"

namespace orvik_test {

// Runs a codec's Decode on bytes; nullopt when it refuses them (the variable then null).
template <typename Codec>
std::optional<Picture> DecodeBytes(const std::vector<BYTE>& file)
{
    SAFEARRAY* image = orvik::CreateImageArray(2, 2); // a stale array the decode must replace
    if (!Codec::Decode(file, &image)) {
        EXPECT_EQ(image, nullptr);
        return std::nullopt;
    }
    return TakePicture(&image);
}

template <typename Codec>
std::optional<std::vector<BYTE>> EncodeBytes(LONG width, LONG height, const std::vector<BYTE>& bgra)
{
    std::vector<BYTE> file;
    const orvik::ByteSink sink = [&file](const BYTE* data, std::size_t size) {
        file.insert(file.end(), data, data + size);
        return true;
    };
    if (!Codec::Encode(width, height, bgra.data(), sink))
        return std::nullopt;
    return file;
}

// A picture whose pixels make runs of many lengths (1, 2, 127 to 129, 300) that cross rows,
// with alpha varying independently.
inline std::vector<BYTE> RunsPicture(LONG width, LONG height)
{
    static const int kRuns[] = {1, 1, 2, 1, 3, 300, 1, 127, 2, 128, 129, 1, 1, 5, 300};
    std::vector<BYTE> bgra;
    std::uint32_t state = 12345;
    std::size_t run = 0;
    int left = 0;
    BYTE value[4] = {};
    for (std::size_t i = 0; i < std::size_t{4} * width * height; i += 4) {
        if (left == 0) {
            left = kRuns[run++ % std::size(kRuns)];
            for (BYTE& b : value) {
                state = state * 1103515245u + 12345u;
                b = static_cast<BYTE>(state >> 16);
            }
        }
        --left;
        bgra.insert(bgra.end(), value, value + 4);
    }
    return bgra;
}

// Expects Pillow and the netpbm converter (tgatoppm, rasttopnm) to read the file as ours;
// false when neither is installed.
inline bool ExpectPeersAgree(const std::string& name, const Picture& ours, const std::string& netpbmTool)
{
    int peers = 0;
    if (HavePillow()) {
        ++peers;
        const auto pillow = ReadWithPillow(name);
        EXPECT_TRUE(pillow) << "Pillow";
        EXPECT_EQ(pillow ? CompareWithPeer(ours, *pillow) : "", "") << "Pillow";
    }
    if (HaveProgram(netpbmTool) && HaveProgram("ppmtoppm")) {
        ++peers;
        const auto netpbm = ReadWithNetpbm(netpbmTool, name);
        EXPECT_TRUE(netpbm) << netpbmTool;
        EXPECT_EQ(netpbm ? CompareWithPeer(ours, *netpbm) : "", "") << netpbmTool;
    }
    return peers > 0;
}

} // namespace orvik_test
