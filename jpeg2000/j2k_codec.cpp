// OpenJPEG keeps no process-wide state: there is no format registry to fill and empty, and
// message handlers and worker threads belong to each codec object. So nothing here is
// locked, and objects on different threads load and save JP2 files at the same time.
#include "jpeg2000/j2k_codec.h"

#include "imagearray/failure.h"
#include "imagearray/image_array.h"
#include "jpeg2000/jp2_boxes.h"
#include "jpeg2000/opj_bridge.h"
#include "kernel/file_service.h"

#include <openjpeg.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvik {
namespace {

// OpenJPEG's own workers share one decode or encode, one a core (code blocks are many even
// in a small picture); the call still ends before we return. The bound only keeps a machine
// of very many cores from starting more workers than a picture has work for.
constexpr int kMaxWorkerThreads = 32;

// The largest compression ratio handed to OpenJPEG: far below any quality's rate the
// code stream is headers only anyway.
constexpr double kMaxCompressionRatio = 1e7;

struct CodecDeleter {
    void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;

struct StreamDeleter {
    void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;

void DiscardMessage(const char*, void*) {}

// OpenJPEG's first error of one decode or encode. Its workers may report too: the first
// report claims the place, and the words are read once the call has ended.
class LibraryErrors {
public:
    static void Keep(const char* message, void* errors) { static_cast<LibraryErrors*>(errors)->Add(message); }

    // Notes the library's words, else `otherwise`, as the reason: "JPEG 2000: ...".
    void Note(const char* otherwise) const
    {
        NoteFailure("JPEG 2000: " + (first_.empty() ? std::string(otherwise) : first_));
    }

private:
    void Add(const char* message)
    {
        if (!message || claimed_.exchange(true))
            return;
        first_ = message;
        while (!first_.empty() && (first_.back() == '\n' || first_.back() == ' '))
            first_.pop_back();
        if (!first_.empty())
            first_[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(first_[0])));
    }

    std::atomic<bool> claimed_{false};
    std::string first_;
};

// The component prints nothing; errors are kept for the reason; worker threads are the
// library's to use.
void PrepareCodec(opj_codec_t* codec, LibraryErrors& errors)
{
    opj_set_info_handler(codec, DiscardMessage, nullptr);
    opj_set_warning_handler(codec, DiscardMessage, nullptr);
    opj_set_error_handler(codec, &LibraryErrors::Keep, &errors);
    if (opj_has_thread_support())
        opj_codec_set_threads(codec, std::clamp(opj_get_num_cpus(), 1, kMaxWorkerThreads));
}

// Keeps an array locked for as long as its data is used.
class ArrayLock {
public:
    explicit ArrayLock(SAFEARRAY* array) : array_(SUCCEEDED(SafeArrayLock(array)) ? array : nullptr) {}
    ArrayLock(const ArrayLock&) = delete;
    ArrayLock& operator=(const ArrayLock&) = delete;
    ~ArrayLock() { Unlock(); }
    explicit operator bool() const { return array_ != nullptr; }
    bool Unlock()
    {
        SAFEARRAY* array = std::exchange(array_, nullptr);
        return array != nullptr && SUCCEEDED(SafeArrayUnlock(array));
    }

private:
    SAFEARRAY* array_;
};

std::optional<std::string> FileNameOf(const OLECHAR* path)
{
    auto name = NarrowFileName(path);
    if (name && name->empty())
        name.reset();
    return name;
}

// OpenJPEG reads the file from the bytes of the one read. Positions past the end behave as
// in a file: the seek succeeds and the next read finds nothing.
struct MemorySource {
    std::span<const BYTE> bytes;
    std::uint64_t position = 0;

    std::size_t left() const { return position < bytes.size() ? bytes.size() - static_cast<std::size_t>(position) : 0; }
};

OPJ_SIZE_T ReadFromMemory(void* buffer, OPJ_SIZE_T size, void* user)
{
    auto& source = *static_cast<MemorySource*>(user);
    const std::size_t count = std::min<std::size_t>(size, source.left());
    if (count == 0)
        return static_cast<OPJ_SIZE_T>(-1); // the end
    std::memcpy(buffer, source.bytes.data() + source.position, count);
    source.position += count;
    return count;
}

OPJ_OFF_T SkipInMemory(OPJ_OFF_T distance, void* user)
{
    auto& source = *static_cast<MemorySource*>(user);
    if (distance < 0) {
        const std::uint64_t back = 0 - static_cast<std::uint64_t>(distance);
        if (back > source.position)
            return -1;
        source.position -= back;
    } else {
        const auto forward = static_cast<std::uint64_t>(distance);
        source.position = forward > UINT64_MAX - source.position ? UINT64_MAX : source.position + forward;
    }
    return distance;
}

OPJ_BOOL SeekInMemory(OPJ_OFF_T position, void* user)
{
    if (position < 0)
        return OPJ_FALSE;
    static_cast<MemorySource*>(user)->position = static_cast<std::uint64_t>(position);
    return OPJ_TRUE;
}

StreamPtr ReadStream(MemorySource& source)
{
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (stream) {
        opj_stream_set_user_data(stream.get(), &source, nullptr);
        opj_stream_set_user_data_length(stream.get(), source.bytes.size());
        opj_stream_set_read_function(stream.get(), ReadFromMemory);
        opj_stream_set_skip_function(stream.get(), SkipInMemory);
        opj_stream_set_seek_function(stream.get(), SeekInMemory);
    }
    return stream;
}

constexpr const char* kUnsupportedComponents =
    "JPEG 2000: only 1 to 4 unsigned components of one precision (grey or colour, with alpha) are supported";

bool DecodeInto(std::span<const BYTE> file, OPJ_CODEC_FORMAT format, BYTE* pixels, LONG width, LONG height,
                bool* opacityStored)
{
    CodecPtr codec(opj_create_decompress(format));
    if (!codec)
        return false;
    LibraryErrors errors;
    PrepareCodec(codec.get(), errors);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return false;
    MemorySource source{file};
    StreamPtr stream = ReadStream(source);
    if (!stream)
        return false;
    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &header);
    OpjImagePtr picture(header);
    if (!headerRead || !picture) {
        errors.Note("the code stream's header cannot be read");
        return false;
    }
    // A picture that cannot have an accepted shape is not decoded at all (a palette may
    // still turn one component into three), nor one whose grid as an Image array would
    // pass the limit: OpenJPEG would allocate its planes at that size.
    if (!ComponentsAlike(*picture)) {
        NoteFailure(kUnsupportedComponents);
        return false;
    }
    if (!CheckPictureLimit(std::int64_t{picture->x1} - picture->x0, std::int64_t{picture->y1} - picture->y0))
        return false;
    if (!opj_decode(codec.get(), stream.get(), picture.get()) || !opj_end_decompress(codec.get(), stream.get())) {
        errors.Note("the picture data cannot be decoded");
        return false;
    }
    if (!OpjImageToImageArray(*picture, pixels, width, height, opacityStored)) {
        NoteFailure(kUnsupportedComponents);
        return false;
    }
    return true;
}

// Writing goes to the output file's stream; OpenJPEG seeks back to complete the 'jp2c' box.
// The system's words for the first write or seek that failed are kept for the reason.
struct FileTarget {
    std::FILE* file;
    int error = 0;

    bool Went(bool done)
    {
        if (!done && error == 0)
            error = errno;
        return done;
    }
};

OPJ_SIZE_T WriteToFile(void* buffer, OPJ_SIZE_T size, void* target)
{
    auto& to = *static_cast<FileTarget*>(target);
    return to.Went(std::fwrite(buffer, 1, size, to.file) == size) ? size : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T SkipInFile(OPJ_OFF_T distance, void* target)
{
    auto& to = *static_cast<FileTarget*>(target);
    if (distance < LONG_MIN || distance > LONG_MAX ||
        !to.Went(std::fseek(to.file, static_cast<long>(distance), SEEK_CUR) == 0))
        return -1;
    return distance;
}

OPJ_BOOL SeekInFile(OPJ_OFF_T position, void* target)
{
    auto& to = *static_cast<FileTarget*>(target);
    return position >= 0 && position <= LONG_MAX && to.Went(std::fseek(to.file, static_cast<long>(position), SEEK_SET) == 0);
}

StreamPtr WriteStream(FileTarget& target)
{
    if (target.file == nullptr)
        return nullptr;
    StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
    if (stream) {
        opj_stream_set_user_data(stream.get(), &target, nullptr);
        opj_stream_set_write_function(stream.get(), WriteToFile);
        opj_stream_set_skip_function(stream.get(), SkipInFile);
        opj_stream_set_seek_function(stream.get(), SeekInFile);
    }
    return stream;
}

// Every level of the wavelet must keep at least one sample in each direction.
int ResolutionsFor(LONG width, LONG height)
{
    int resolutions = 1;
    for (LONG side = std::min(width, height); side > 1 && resolutions < 6; side /= 2)
        ++resolutions;
    return resolutions;
}

void SetEncoderParameters(opj_cparameters_t& parameters, LONG width, LONG height, LONG quality)
{
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    parameters.tcp_mct = 1;
    parameters.numresolution = ResolutionsFor(width, height);
    if (const auto rate = J2kRate(quality)) {
        parameters.irreversible = 1; // the 9/7 wavelet
        parameters.tcp_rates[0] = static_cast<float>(*rate > 1 / kMaxCompressionRatio ? 1 / *rate : kMaxCompressionRatio);
    } else {
        parameters.irreversible = 0; // the reversible 5/3 wavelet and no rate: lossless
        parameters.tcp_rates[0] = 0;
    }
}

bool Encode(const std::string& fileName, const BYTE* pixels, LONG width, LONG height, LONG quality, bool withOpacity)
{
    OpjImagePtr picture = ImageArrayToOpjImage(width, pixels, height, withOpacity);
    if (!picture)
        return false;
    CodecPtr codec(opj_create_compress(OPJ_CODEC_JP2));
    if (!codec)
        return false;
    LibraryErrors errors;
    PrepareCodec(codec.get(), errors);
    opj_cparameters_t parameters;
    SetEncoderParameters(parameters, width, height, quality);
    if (!opj_setup_encoder(codec.get(), &parameters, picture.get())) {
        errors.Note("the encoder refuses this picture");
        return false;
    }

    OutputFile output(fileName);
    FileTarget target{output.stream()};
    StreamPtr stream = WriteStream(target);
    if (!stream)
        return false;
    const bool encoded = opj_start_compress(codec.get(), picture.get(), stream.get()) &&
                         opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
    stream.reset();
    if (encoded && output.Commit())
        return true;
    // A write the system refused is the cause, whatever the library said after it.
    if (target.error != 0)
        NoteFailure(SystemErrorReason(std::error_code(target.error, std::generic_category())));
    if (output.error())
        NoteFailure(SystemErrorReason(output.error()));
    errors.Note("the picture cannot be encoded");
    return false;
}

} // namespace

std::optional<double> J2kRate(LONG quality)
{
    if (quality >= 100)
        return std::nullopt;
    // Four significant digits, rounded exactly as printf rounds them.
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", std::pow(10.0, (static_cast<double>(quality) - 100.0) * 0.04));
    return std::strtod(text, nullptr);
}

namespace {

// The whole file when it opens as a JP2 file or a bare code stream; nullopt otherwise, so
// that files of other kinds are not read whole.
std::optional<FileBytes> ReadJ2kFile(const OLECHAR* path)
{
    const auto fileName = FileNameOf(path);
    if (!fileName)
        return std::nullopt;
    InputFile file(*fileName);
    if (!file.isOpen())
        return std::nullopt;
    const std::vector<BYTE> start = file.ReadStart(kJp2LeadingBytes);
    if (!StartsAsJp2(start) && !StartsAsCodestream(start)) {
        if (StartsWithJp2Signature(start))
            NoteFailure("JPEG 2000: no file type box follows the signature box");
        return std::nullopt;
    }
    return file.ReadAll();
}

// A bare code stream has no boxes: its SIZ marker gives the size.
std::optional<Jp2Size> ReadSize(std::span<const BYTE> file)
{
    return StartsAsCodestream(file) ? ReadCodestreamSize(file) : ReadJp2Size(file);
}

} // namespace

bool J2kCodec::Load(const OLECHAR* path, SAFEARRAY** image, bool* opacityStored)
{
    if (image == nullptr)
        return false;
    ClearImageArray(image);
    try {
        const auto bytes = ReadJ2kFile(path);
        return bytes && Decode(*bytes, image, opacityStored);
    } catch (...) {
        ClearImageArray(image);
        return false;
    }
}

std::optional<PictureHeader> J2kCodec::ReadInfo(const OLECHAR* path)
{
    const auto bytes = ReadJ2kFile(path);
    if (!bytes)
        return std::nullopt;
    const auto size = ReadSize(*bytes);
    if (!size || !CheckPictureLimit(size->width, size->height))
        return std::nullopt;
    PictureHeader info;
    info.width = size->width;
    info.height = size->height;
    info.format = StartsAsCodestream(*bytes) ? "J2K" : "JP2";
    info.bitsPerSample = static_cast<LONG>(size->bits);
    // Grey or colour with one more component: its opacity.
    info.hasAlpha = size->components == 2 || size->components == 4;
    return info;
}

bool J2kCodec::Decode(std::span<const BYTE> file, SAFEARRAY** image, bool* opacityStored)
{
    if (image == nullptr)
        return false;
    ClearImageArray(image);
    try {
        const bool bare = StartsAsCodestream(file);
        const auto size = bare ? ReadCodestreamSize(file) : ReadJp2Size(file);
        if (!size) {
            NoteFailure(bare ? "JPEG 2000: the code stream has no size marker that gives pixels"
                             : "JPEG 2000: the file's boxes are damaged or lack the image header or code stream");
            return false;
        }
        if (size->width < 1 || size->height < 1) {
            NoteFailure("JPEG 2000: the picture has no pixels (" + std::to_string(size->width) + " x " +
                        std::to_string(size->height) + ")");
            return false;
        }
        *image = CreateImageArray(size->width, size->height);
        if (*image == nullptr)
            return false;
        bool decoded = false;
        {
            ArrayLock lock(*image);
            LONG channels = 0;
            LONG width = 0;
            LONG height = 0;
            BYTE* pixels = InspectImageArray(image, &channels, &width, &height);
            decoded = lock && pixels != nullptr && channels == 4 && DecodeInto(file, bare ? OPJ_CODEC_J2K : OPJ_CODEC_JP2, pixels, width, height, opacityStored);
            decoded = lock.Unlock() && decoded;
        }
        if (!decoded)
            ClearImageArray(image);
        return decoded;
    } catch (...) {
        ClearImageArray(image);
        return false;
    }
}

bool J2kCodec::Save(const OLECHAR* path, SAFEARRAY** image, LONG quality, bool withOpacity)
{
    try {
        const auto fileName = FileNameOf(path);
        if (!fileName || image == nullptr || *image == nullptr)
            return false;
        ArrayLock lock(*image);
        if (!lock)
            return false;
        LONG channels = 0;
        LONG width = 0;
        LONG height = 0;
        const BYTE* pixels = InspectImageArray(image, &channels, &width, &height);
        if (pixels == nullptr || channels != 4 || width < 1 || height < 1)
            return false;
        const bool encoded = Encode(*fileName, pixels, width, height, quality, withOpacity);
        return lock.Unlock() && encoded;
    } catch (...) {
        return false;
    }
}

} // namespace orvik
