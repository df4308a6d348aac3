#include "cli/netpbm.h"

#include "base/byte_reader.h"
#include "base/run_parts.h"
#include "base/sizes.h"
#include "cli/interface.h"
#include "cli/pixel_rows.h"
#include "kernel/file_service.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string_view>
#include <system_error>
#include <vector>

namespace imagefile_cli {
namespace {

bool IsSpace(BYTE c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads header tokens of a netpbm file, skipping white space and comments.
class HeaderReader {
public:
    explicit HeaderReader(std::span<const BYTE> file) : in_(file) {}

    std::size_t position() const { return in_.position(); }
    bool atEnd() const { return in_.remaining() == 0; }

    void SkipSpaceAndComments()
    {
        while (const auto c = in_.peek()) {
            if (*c == '#')
                SkipWhile([](BYTE b) { return b != '\n'; });
            else if (IsSpace(*c))
                in_.skip(1);
            else
                break;
        }
    }

    std::string_view Word()
    {
        SkipSpaceAndComments();
        const BYTE* start = in_.rest().data();
        const std::size_t length = SkipWhile([](BYTE b) { return !IsSpace(b) && b != '#'; });
        return {reinterpret_cast<const char*>(start), length};
    }

    // A decimal number below 2^31; nullopt for anything else.
    std::optional<std::int64_t> Number()
    {
        const std::string_view word = Word();
        if (word.empty() || word.size() > 10)
            return std::nullopt;
        std::int64_t value = 0;
        for (char c : word) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        return value <= 0x7FFFFFFF ? std::optional<std::int64_t>(value) : std::nullopt;
    }

    // The one white-space byte that ends a P5/P6 header.
    bool EndOfHeader()
    {
        const auto c = in_.peek();
        return c && IsSpace(*c) && in_.skip(1);
    }

    // The rest of the current line (P7 headers are line based).
    void SkipLine()
    {
        SkipWhile([](BYTE b) { return b != '\n'; });
        in_.skip(1);
    }

private:
    // Moves over the bytes that keep holds for; how many there were.
    template <typename Keep>
    std::size_t SkipWhile(Keep keep)
    {
        const std::span<const BYTE> rest = in_.rest();
        const auto length = static_cast<std::size_t>(std::find_if_not(rest.begin(), rest.end(), keep) - rest.begin());
        in_.skip(length);
        return length;
    }

    orvik::ByteReader in_;
};

struct Geometry {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t depth = 0;
    std::int64_t maxval = 0;
};

bool ReadPamHeader(HeaderReader& header, Geometry& geometry, std::string& error)
{
    header.SkipLine(); // "P7"
    for (;;) {
        header.SkipSpaceAndComments();
        if (header.atEnd()) {
            error = "PAM header without ENDHDR";
            return false;
        }
        const std::string_view key = header.Word();
        if (key == "ENDHDR") {
            header.SkipLine();
            return true;
        }
        if (key == "TUPLTYPE") {
            header.SkipLine(); // the depth says how to read the tuples
            continue;
        }
        std::int64_t* field = key == "WIDTH"    ? &geometry.width
                              : key == "HEIGHT" ? &geometry.height
                              : key == "DEPTH"  ? &geometry.depth
                              : key == "MAXVAL" ? &geometry.maxval
                                                : nullptr;
        const auto number = field ? header.Number() : std::nullopt;
        if (!number) {
            error = "malformed PAM header";
            return false;
        }
        *field = *number;
    }
}

bool ReadHeader(std::span<const BYTE> file, Geometry& geometry, std::size_t& dataStart, std::string& error)
{
    HeaderReader header(file);
    const char kind = static_cast<char>(file[1]);
    if (kind == '7') {
        if (!ReadPamHeader(header, geometry, error))
            return false;
    } else {
        header.Word(); // the magic
        const auto width = header.Number();
        const auto height = header.Number();
        const auto maxval = header.Number();
        if (!width || !height || !maxval || !header.EndOfHeader()) {
            error = "malformed netpbm header";
            return false;
        }
        geometry = {*width, *height, kind == '5' ? 1 : 3, *maxval};
    }
    if (geometry.width < 1 || geometry.height < 1 || geometry.depth < 1 || geometry.depth > 4 ||
        geometry.maxval < 1 || geometry.maxval > 65535) {
        error = "unsupported netpbm size, depth or maximum value";
        return false;
    }
    if (!orvik::ImageArrayFits(geometry.width, geometry.height)) {
        error = orvik::PictureLimitReason(geometry.width, geometry.height);
        return false;
    }
    dataStart = header.position();
    return true;
}

// The samples after the header, at any offset from their start: from the bytes at hand, or
// read from the file (which several threads may do at once).
class SampleSource {
public:
    explicit SampleSource(std::span<const BYTE> held) : held_(held) {}
    SampleSource(orvik::InputFile& file, std::uint64_t dataStart) : file_(&file), dataStart_(dataStart) {}

    // Fills into with the bytes from offset on; false when the data ends first.
    bool Fill(std::uint64_t offset, std::span<BYTE> into) const
    {
        if (file_)
            return file_->ReadAt(dataStart_ + offset, into) == into.size();
        if (offset > held_.size() || held_.size() - offset < into.size())
            return false;
        std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return true;
    }

private:
    std::span<const BYTE> held_;
    orvik::InputFile* file_ = nullptr;
    std::uint64_t dataStart_ = 0;
};

// Turns rows of samples into rows of the Image array, the way picked once per file:
// samples of any other maximum than 255 are first scaled to 8 bits in place, then one
// loop per depth orders the channels.
class RowDecoder {
public:
    explicit RowDecoder(const Geometry& geometry)
        : width_(static_cast<std::size_t>(geometry.width)),
          samples_(width_ * static_cast<std::size_t>(geometry.depth)),
          wide_(geometry.maxval > 255),
          toBgra_(kToBgra[geometry.depth - 1])
    {
        if (geometry.maxval == 255)
            return;
        // One lookup per sample; values above the maximum saturate.
        const std::size_t maxval = static_cast<std::size_t>(geometry.maxval);
        scale_.assign(wide_ ? 65536 : 256, BYTE{255});
        for (std::size_t v = 0; v <= maxval; ++v)
            scale_[v] = static_cast<BYTE>((v * 255 + maxval / 2) / maxval);
    }

    std::size_t rowBytes() const { return samples_ * (wide_ ? 2 : 1); }

    // Decodes one row; its samples may be overwritten.
    void Decode(BYTE* samples, BYTE* pixels) const
    {
        if (wide_) {
            for (std::size_t i = 0; i < samples_; ++i)
                samples[i] = scale_[std::size_t{samples[2 * i]} << 8 | samples[2 * i + 1]];
        } else if (!scale_.empty()) {
            for (std::size_t i = 0; i < samples_; ++i)
                samples[i] = scale_[samples[i]];
        }
        toBgra_(samples, pixels, width_);
    }

private:
    using ToBgra = void (*)(const BYTE*, BYTE*, std::size_t);
    static constexpr ToBgra kToBgra[] = {GreyToBgra, GreyAlphaToBgra, RgbToBgra, SwapRedAndBlue};

    std::size_t width_;
    std::size_t samples_;
    bool wide_;
    ToBgra toBgra_;
    std::vector<BYTE> scale_; // empty when the samples are 8-bit already
};

// Pixels pass through a buffer of this many bytes of whole rows, which stays in the
// processor's cache.
constexpr std::size_t kBandBytes = 256 * 1024;

std::size_t RowsPerBand(std::size_t rowBytes, std::size_t height)
{
    return std::clamp<std::size_t>(kBandBytes / rowBytes, 1, height);
}

// Large pictures are decoded by a few worker threads, each a run of rows: filling a new
// array is mostly page faults, which the system serves on several cores at once (four
// threads take it about 2.5 times faster; more add little).
constexpr std::size_t kPixelsPerWorker = 1'000'000;
constexpr std::size_t kMostWorkers = 4;

std::size_t WorkersFor(std::size_t pixels)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(pixels / kPixelsPerWorker, 1, std::min(cores, kMostWorkers));
}

// Rows first to end (counted from the top) through band; false when the data ends first.
bool DecodeRows(const RowDecoder& decoder, const SampleSource& source, const ImageShape& image, std::size_t first,
                std::size_t end, std::span<BYTE> band)
{
    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::size_t height = static_cast<std::size_t>(image.height);
    const std::size_t rowBytes = decoder.rowBytes();
    const std::size_t bandRows = band.size() / rowBytes;
    for (std::size_t top = first; top < end; top += bandRows) {
        const std::size_t rows = std::min(bandRows, end - top);
        if (!source.Fill(std::uint64_t{top} * rowBytes, band.first(rows * rowBytes)))
            return false;
        for (std::size_t r = 0; r < rows; ++r)
            decoder.Decode(band.data() + r * rowBytes, image.pixels + 4 * width * (height - 1 - (top + r)));
    }
    return true;
}

SAFEARRAY* DecodePixels(const Geometry& geometry, const SampleSource& source, std::string& error)
{
    const std::size_t width = static_cast<std::size_t>(geometry.width);
    const std::size_t height = static_cast<std::size_t>(geometry.height);
    ImageVariable array;
    array.reset(NewImageArray(static_cast<LONG>(width), static_cast<LONG>(height)));
    const std::optional<ImageShape> image = InspectImage(array.get());
    if (!image) {
        error = "out of memory";
        return nullptr;
    }
    const RowDecoder decoder(geometry);
    const std::size_t rowBytes = decoder.rowBytes();
    const std::size_t workers = std::min(WorkersFor(width * height), height);
    const std::size_t bandBytes = RowsPerBand(rowBytes, height) * rowBytes;
    // Everything that may fail to allocate is had before a thread starts.
    const auto bands = std::make_unique_for_overwrite<BYTE[]>(workers * bandBytes);
    std::vector<char> decoded(workers, 0);
    const auto work = [&](std::size_t worker) {
        decoded[worker] = DecodeRows(decoder, source, *image, height * worker / workers, height * (worker + 1) / workers,
                                     {bands.get() + worker * bandBytes, bandBytes});
    };
    orvik::RunParts(workers, work);
    if (std::find(decoded.begin(), decoded.end(), 0) != decoded.end()) {
        error = "cannot read the file";
        return nullptr;
    }
    return array.release();
}

std::uint64_t DataBytes(const Geometry& geometry)
{
    return std::uint64_t(geometry.width) * std::uint64_t(geometry.height) * std::uint64_t(geometry.depth) *
           (geometry.maxval > 255 ? 2 : 1);
}

// The header of a file whose start is held, checked against the file's size: all the data
// it announces must be there.
bool ReadCheckedHeader(std::span<const BYTE> held, std::uint64_t fileSize, Geometry& geometry, std::size_t& dataStart,
                       std::string& error)
{
    if (!ReadHeader(held, geometry, dataStart, error))
        return false;
    const std::uint64_t needed = DataBytes(geometry);
    if (fileSize - dataStart < needed) {
        error = orvik::TruncationReason(fileSize, dataStart + needed);
        return false;
    }
    return true;
}

// The picture of a file of fileSize bytes whose start (the header at least) is held: the
// samples come from file when one is given, else from held.
SAFEARRAY* ReadNetpbm(std::span<const BYTE> held, orvik::InputFile* file, std::uint64_t fileSize,
                      std::string& error)
{
    Geometry geometry;
    std::size_t dataStart = 0;
    if (!ReadCheckedHeader(held, fileSize, geometry, dataStart, error))
        return nullptr;
    return file ? DecodePixels(geometry, SampleSource(*file, dataStart), error)
                : DecodePixels(geometry, SampleSource(held.subspan(dataStart)), error);
}

// A header that ends within this many bytes (all that are in use do) is read with the
// start of the file; a longer one takes a read of the whole file.
constexpr std::size_t kHeaderBlockBytes = 64 * 1024;

// True when the header read from block ends inside it, so that its fields are whole.
bool HeaderEndsWithin(std::span<const BYTE> block)
{
    Geometry geometry;
    std::size_t dataStart = 0;
    std::string error;
    return ReadHeader(block, geometry, dataStart, error) && dataStart < block.size();
}

// The start of an open netpbm file that holds its whole header (the whole file when the
// header is longer than the usual start); nullopt, and why, when there is none.
std::optional<orvik::FileBytes> ReadStartWithHeader(orvik::InputFile& file, std::string& error)
{
    const std::optional<std::uint64_t> size = file.Size();
    std::vector<BYTE> start = file.ReadStart(kHeaderBlockBytes);
    if (!size || !LooksLikeNetpbm(start)) {
        error = size ? "not a netpbm file" : "cannot read the file";
        return std::nullopt;
    }
    if (start.size() < *size && !HeaderEndsWithin(start)) {
        auto whole = file.ReadAll();
        if (!whole || whole->size() != *size) {
            error = "cannot read the file";
            return std::nullopt;
        }
        return whole;
    }
    return orvik::FileBytes(start.begin(), start.end());
}

// The rows of an Image array top-down as R, G, B, A, cut into bands of whole rows.
class TopDownBands {
public:
    explicit TopDownBands(const ImageShape& image)
        : image_(image),
          rowBytes_(4 * static_cast<std::size_t>(image.width)),
          height_(static_cast<std::size_t>(image.height)),
          bandRows_(RowsPerBand(rowBytes_, height_))
    {
    }

    std::size_t count() const { return (height_ + bandRows_ - 1) / bandRows_; }
    std::size_t largestBytes() const { return bandRows_ * rowBytes_; }
    std::size_t bytesOf(std::size_t band) const { return RowsOf(band) * rowBytes_; }

    // Band `band` into `into`, which holds largestBytes().
    void Convert(std::size_t band, BYTE* into) const
    {
        const std::size_t top = band * bandRows_;
        const std::size_t width = static_cast<std::size_t>(image_.width);
        for (std::size_t r = 0; r < RowsOf(band); ++r)
            SwapRedAndBlue(image_.pixels + rowBytes_ * (height_ - 1 - (top + r)), into + r * rowBytes_, width);
    }

private:
    std::size_t RowsOf(std::size_t band) const { return std::min(bandRows_, height_ - band * bandRows_); }

    ImageShape image_;
    std::size_t rowBytes_;
    std::size_t height_;
    std::size_t bandRows_;
};

using BandWriter = std::function<bool(const BYTE* data, std::size_t size)>;

// Each band converted and written in turn through one buffer.
bool WriteBandsInTurn(const TopDownBands& bands, const BandWriter& write)
{
    const auto buffer = std::make_unique_for_overwrite<BYTE[]>(bands.largestBytes());
    for (std::size_t band = 0; band < bands.count(); ++band) {
        bands.Convert(band, buffer.get());
        if (!write(buffer.get(), bands.bytesOf(band)))
            return false;
    }
    return true;
}

// Bands converted by a few threads, handed to the one writer in order. Band b goes
// through slot b % slots (twice as many slots as converters, so that each converter
// works on while its last band waits for the writer); a slot is refilled once its band
// is written.
class BandHandOff {
public:
    BandHandOff(const TopDownBands& bands, std::size_t converters)
        : bands_(bands),
          converters_(converters),
          slotBytes_(bands.largestBytes()),
          buffers_(std::make_unique_for_overwrite<BYTE[]>(2 * converters * slotBytes_)),
          ready_(2 * converters, 0)
    {
    }

    // Converter `converter`'s bands: converter, converter + converters, ...
    void Convert(std::size_t converter)
    {
        for (std::size_t band = converter; band < bands_.count(); band += converters_) {
            {
                std::unique_lock lock(mutex_);
                slotFreed_.wait(lock, [&] { return stopped_ || written_ + ready_.size() > band; });
                if (stopped_)
                    return;
            }
            bands_.Convert(band, SlotOf(band));
            Publish([&] { ready_[band % ready_.size()] = band + 1; }, bandReady_);
        }
    }

    // Every band to write, in order, as the converters finish them; false (the
    // converters stopped) at the first failed write.
    bool WriteAll(const BandWriter& write)
    {
        for (std::size_t band = 0; band < bands_.count(); ++band) {
            {
                std::unique_lock lock(mutex_);
                bandReady_.wait(lock, [&] { return ready_[band % ready_.size()] == band + 1; });
            }
            if (!write(SlotOf(band), bands_.bytesOf(band))) {
                Stop();
                return false;
            }
            Publish([&] { written_ = band + 1; }, slotFreed_);
        }
        return true;
    }

    void Stop()
    {
        Publish([&] { stopped_ = true; }, slotFreed_);
    }

private:
    BYTE* SlotOf(std::size_t band) const { return buffers_.get() + band % ready_.size() * slotBytes_; }

    // A change of the shared state, and a wake-up for those who wait on it.
    template <typename Change>
    void Publish(Change change, std::condition_variable& waiters)
    {
        {
            const std::lock_guard lock(mutex_);
            change();
        }
        waiters.notify_all();
    }

    const TopDownBands& bands_;
    std::size_t converters_;
    std::size_t slotBytes_;
    std::unique_ptr<BYTE[]> buffers_;
    std::mutex mutex_;
    std::condition_variable bandReady_; // the writer waits for its next band
    std::condition_variable slotFreed_; // converters wait for a slot to fill
    std::vector<std::size_t> ready_; // per slot: 1 + the band it holds, 0 for none
    std::size_t written_ = 0;        // bands before this one are written
    bool stopped_ = false;
};

// The bands converted by `converters` threads while this one writes; in turn when the
// threads cannot be had (before anything is written).
bool WriteBandsInParallel(const TopDownBands& bands, std::size_t converters, const BandWriter& write)
{
    BandHandOff handOff(bands, converters);
    std::vector<std::jthread> threads;
    threads.reserve(converters);
    try {
        for (std::size_t converter = 0; converter < converters; ++converter)
            threads.emplace_back([&handOff, converter] { handOff.Convert(converter); });
    } catch (const std::system_error&) {
        handOff.Stop();
        threads.clear(); // joined
        return WriteBandsInTurn(bands, write);
    }
    return handOff.WriteAll(write);
}

} // namespace

bool LooksLikeNetpbm(std::span<const BYTE> start)
{
    return start.size() >= 3 && start[0] == 'P' && (start[1] == '5' || start[1] == '6' || start[1] == '7') &&
           IsSpace(start[2]);
}

std::string NetpbmFormat(std::span<const BYTE> start)
{
    if (!LooksLikeNetpbm(start))
        return {};
    return start[1] == '5' ? "PGM" : start[1] == '6' ? "PPM" : "PAM";
}

SAFEARRAY* ReadNetpbm(std::span<const BYTE> file, std::string& error)
{
    if (!LooksLikeNetpbm(file)) {
        error = "not a netpbm file";
        return nullptr;
    }
    return ReadNetpbm(file, nullptr, file.size(), error);
}

SAFEARRAY* ReadNetpbm(orvik::InputFile& file, std::string& error)
{
    const std::optional<orvik::FileBytes> start = ReadStartWithHeader(file, error);
    if (!start)
        return nullptr;
    const std::uint64_t size = *file.Size();
    return start->size() == size ? ReadNetpbm(*start, nullptr, size, error) : ReadNetpbm(*start, &file, size, error);
}

bool ReadNetpbmSize(orvik::InputFile& file, LONG& width, LONG& height, std::string& error)
{
    const std::optional<orvik::FileBytes> start = ReadStartWithHeader(file, error);
    Geometry geometry;
    std::size_t dataStart = 0;
    if (!start || !ReadCheckedHeader(*start, *file.Size(), geometry, dataStart, error))
        return false;
    width = static_cast<LONG>(geometry.width);
    height = static_cast<LONG>(geometry.height);
    return true;
}

bool WritePam(SAFEARRAY* image, const std::string& name)
{
    const std::optional<ImageShape> shape = InspectImage(image);
    if (!shape)
        return false;
    const std::size_t width = static_cast<std::size_t>(shape->width);
    const std::size_t height = static_cast<std::size_t>(shape->height);
    orvik::OutputFile out(name);
    // Whole bands go to the system as they are: a stream buffer would split each in two.
    if (std::FILE* stream = out.stream())
        std::setvbuf(stream, nullptr, _IONBF, 0);
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    if (!out.Write(header.data(), header.size()))
        return false;
    const TopDownBands bands(*shape);
    const auto write = [&out](const BYTE* data, std::size_t size) { return out.Write(data, size); };
    const std::size_t converters = WorkersFor(width * height);
    if (!(converters > 1 ? WriteBandsInParallel(bands, converters, write) : WriteBandsInTurn(bands, write)))
        return false;
    return out.Commit();
}

} // namespace imagefile_cli
