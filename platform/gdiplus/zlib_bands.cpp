#include "gdiplus/zlib_bands.h"

#include "gdiplus/image_model.h"
#include "gdiplus/parallel.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace gdiplus_engine {

namespace {

struct Band {
    std::vector<BYTE> deflated;
    std::uint32_t adler = 1;
    std::size_t rawBytes = 0;
};

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

void Compress(const std::vector<BYTE>& raw, int level, Band& band)
{
    const std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor(libdeflate_alloc_compressor(level));
    Require(compressor != nullptr, Gdiplus::OutOfMemory);
    band.deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), raw.size()));
    const std::size_t size =
        libdeflate_deflate_compress(compressor.get(), raw.data(), raw.size(), band.deflated.data(), band.deflated.size());
    Require(size != 0, Gdiplus::GenericError);
    band.deflated.resize(size);
    band.adler = libdeflate_adler32(1, raw.data(), raw.size());
    band.rawBytes = raw.size();
}

// Where the final block of a raw deflate stream begins, in bits from the stream's start,
// and how many bits of its last byte are unused.
struct StreamEnd {
    std::size_t finalBlockBit = 0;
    unsigned unusedBits = 0;
};

// libdeflate reports no block positions; zlib's inflate stops at every block boundary when
// asked, and says where it stands.
std::optional<StreamEnd> FindStreamEnd(const std::vector<BYTE>& deflated)
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::vector<BYTE> scratch(1 << 16);
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    StreamEnd end;
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        result = inflate(&z, Z_BLOCK);
        // At a boundary 64 tells whether the block just ended was the final one.
        const bool atBoundary = (z.data_type & 128) != 0;
        const bool afterFinal = (z.data_type & 64) != 0;
        const unsigned unused = static_cast<unsigned>(z.data_type & 7);
        if (result == Z_OK && atBoundary && !afterFinal)
            end.finalBlockBit = std::size_t{z.total_in} * 8 - unused;
        if (result == Z_OK && atBoundary && afterFinal)
            end.unusedBits = unused;
    }
    const bool whole = result == Z_STREAM_END && z.total_in == deflated.size();
    inflateEnd(&z);
    if (!whole)
        return std::nullopt;
    return end;
}

// Makes the band's stream go on into the next band's: its final block becomes an ordinary
// one, and an empty stored block after it brings the stream to a byte boundary.
void LeaveOpen(Band& band)
{
    const std::optional<StreamEnd> end = FindStreamEnd(band.deflated);
    Require(end.has_value(), Gdiplus::GenericError);
    band.deflated[end->finalBlockBit / 8] &= static_cast<BYTE>(~(1u << (end->finalBlockBit % 8)));
    // The stored block's three header bits are 0: they fit in the unused bits when there
    // are three, else they begin a byte of their own. LEN 0 and NLEN 0xFFFF follow.
    band.deflated.back() &= static_cast<BYTE>((1u << (8 - end->unusedBits)) - 1);
    if (end->unusedBits < 3)
        band.deflated.push_back(0);
    band.deflated.insert(band.deflated.end(), {0x00, 0x00, 0xFF, 0xFF});
}

void Put32Big(std::uint32_t value, BYTE* out)
{
    out[0] = static_cast<BYTE>(value >> 24);
    out[1] = static_cast<BYTE>(value >> 16);
    out[2] = static_cast<BYTE>(value >> 8);
    out[3] = static_cast<BYTE>(value);
}

} // namespace

void DeflateBands(std::size_t count, int level, const BandSource& source, const StreamSink& sink)
{
    std::vector<Band> bands(count);
    RunInParallel(count, [&](std::size_t index) {
        std::vector<BYTE> raw;
        source(index, raw);
        Compress(raw, level, bands[index]);
        if (index + 1 < count)
            LeaveOpen(bands[index]);
    });

    std::uint32_t adler = 1;
    for (const Band& band : bands)
        adler = static_cast<std::uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes)));
    // 32 KiB window, deflate, the default level's flag; 0x789C is a multiple of 31.
    const BYTE header[2] = {0x78, 0x9C};
    sink(header, sizeof header);
    for (const Band& band : bands)
        sink(band.deflated.data(), band.deflated.size());
    BYTE trailer[4];
    Put32Big(adler, trailer);
    sink(trailer, sizeof trailer);
}

} // namespace gdiplus_engine
