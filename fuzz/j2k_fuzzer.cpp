// The JP2 box walk and decoding through OpenJPEG, over any bytes written to a file (both
// read files by name).
#include "jpeg2000/j2k_codec.h"
#include "jpeg2000/jp2_boxes.h"

#include "imagearray/image_array.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// Pictures beyond this many pixels are only walked, not decoded, to stay within the
// fuzzer's memory limit.
constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 24;

const std::string& ScratchFile()
{
    static const std::string name = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "j2k-fuzz-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0)
            std::abort();
        close(fd);
        return pattern;
    }();
    static const bool removedAtExit = std::atexit([] { std::remove(name.c_str()); }) == 0;
    (void)removedAtExit;
    return name;
}

std::u16string Wide(const std::string& name)
{
    return std::u16string(name.begin(), name.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& name = ScratchFile();
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return 0;

    const auto jp2Size = orvik::ReadJp2Size(name);
    if (!jp2Size || std::int64_t{jp2Size->width} * jp2Size->height > kMaxDecodedPixels)
        return 0;
    SAFEARRAY* image = nullptr;
    const std::u16string path = Wide(name);
    if (orvik::J2kCodec().Load(path.c_str(), &image)) {
        LONG channels = 0;
        LONG width = 0;
        LONG height = 0;
        if (!orvik::InspectImageArray(&image, &channels, &width, &height) || channels != 4 ||
            width != jp2Size->width || height != jp2Size->height)
            std::abort();
    } else if (image != nullptr) {
        std::abort();
    }
    orvik::ClearImageArray(&image);
    return 0;
}
