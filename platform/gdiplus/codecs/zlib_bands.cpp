#include "gdiplus/codecs/zlib_bands.h"

#include "gdiplus/model/image_model.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace gdiplus_engine {

namespace {

struct Band {
    std::vector<BYTE> deflated;
    std::uint32_t adler = 1;
    std::size_t rawBytes = 0;
    bool done = false;
    std::exception_ptr failure;
};

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

void Compress(const std::vector<BYTE>& raw, libdeflate_compressor* compressor, Band& band)
{
    band.deflated.resize(libdeflate_deflate_compress_bound(compressor, raw.size()));
    const std::size_t size =
        libdeflate_deflate_compress(compressor, raw.data(), raw.size(), band.deflated.data(), band.deflated.size());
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

// Bands are taken in order by a few workers and written in order as they complete; a
// worker runs at most this many bands per worker ahead of the writer, which bounds the
// memory held by bands not yet written.
constexpr std::size_t kMostWorkers = 4;
constexpr std::size_t kRunAhead = 2;

class BandPipeline {
public:
    BandPipeline(std::size_t count, int level, const BandSource& source)
        : bands_(count), level_(level), source_(source)
    {
    }

    // Compresses bands until none is left (or the pipeline stops); `bounded` keeps it
    // within kRunAhead bands per worker of the writer.
    void Work(std::size_t workers, bool bounded)
    {
        const Compressor compressor(libdeflate_alloc_compressor(level_));
        std::vector<BYTE> raw;
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || next_ == bands_.size() || !bounded || next_ < written_ + kRunAhead * workers; });
                if (stopped_ || next_ == bands_.size())
                    return;
                index = next_++;
            }
            Band& band = bands_[index];
            try {
                Require(compressor != nullptr, Gdiplus::OutOfMemory);
                source_(index, raw);
                Compress(raw, compressor.get(), band);
                if (index + 1 < bands_.size())
                    LeaveOpen(band);
            } catch (...) {
                band.failure = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                band.done = true;
            }
            changed_.notify_all();
        }
    }

    // Band `index` once it is done; rethrows its failure.
    Band& Await(std::size_t index)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return bands_[index].done; });
        if (bands_[index].failure)
            std::rethrow_exception(bands_[index].failure);
        return bands_[index];
    }

    // The band is written: its memory goes, and the workers may run further ahead.
    void Written(std::size_t index)
    {
        {
            const std::lock_guard lock(mutex_);
            // A new vector, so that the storage goes (clearing would keep it).
            bands_[index].deflated = std::vector<BYTE>();
            written_ = index + 1;
        }
        changed_.notify_all();
    }

    void Stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    std::vector<Band> bands_;
    int level_;
    const BandSource& source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    std::size_t written_ = 0;
    bool stopped_ = false;
};

} // namespace

void DeflateBands(std::size_t count, int level, const BandSource& source, const StreamSink& sink)
{
    BandPipeline pipeline(count, level, source);
    const std::size_t workers = std::min({count, kMostWorkers, std::size_t{std::max(1u, std::thread::hardware_concurrency())}});
    std::vector<std::thread> threads;
    if (workers > 1) {
        try {
            for (std::size_t i = 0; i < workers; ++i)
                threads.emplace_back([&pipeline, workers] { pipeline.Work(workers, true); });
        } catch (...) {
            // Fewer threads than asked for: those there are do the work.
        }
    }
    if (threads.empty())
        pipeline.Work(1, false);

    auto join = [&threads] {
        for (std::thread& thread : threads)
            thread.join();
    };
    try {
        // 32 KiB window, deflate, the default level's flag; 0x789C is a multiple of 31.
        const BYTE header[2] = {0x78, 0x9C};
        sink(header, sizeof header);
        std::uint32_t adler = 1;
        for (std::size_t index = 0; index < count; ++index) {
            const Band& band = pipeline.Await(index);
            sink(band.deflated.data(), band.deflated.size());
            adler = static_cast<std::uint32_t>(adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes)));
            pipeline.Written(index);
        }
        BYTE trailer[4];
        Put32Big(adler, trailer);
        sink(trailer, sizeof trailer);
    } catch (...) {
        pipeline.Stop();
        join();
        throw;
    }
    join();
}

} // namespace gdiplus_engine
