// Megapixels per second of the engine's TIFF and GIF decoders and encoders on a 4000 x 3000
// picture: TIFF uncompressed, LZW and CCITT group 4 (1 bit), GIF from colours (reduced to a
// palette) and from an indexed bitmap (kept as it is).
#include "gdiplus/gdiplus.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

constexpr INT kWidth = 4000;
constexpr INT kHeight = 3000;

class Engine {
public:
    Engine() { GdiplusStartup(&token_, &input_, nullptr); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { GdiplusShutdown(token_); }

private:
    GdiplusStartupInput input_;
    ULONG_PTR token_ = 0;
};

// Smooth gradients with texture for colour formats; text-like blots for 1 bit.
GpBitmap* Picture(PixelFormat format)
{
    GpBitmap* bitmap = nullptr;
    GdipCreateBitmapFromScan0(kWidth, kHeight, 0, format, nullptr, &bitmap);
    BitmapData data{};
    GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data);
    for (INT y = 0; y < kHeight; ++y) {
        BYTE* p = static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        for (INT x = 0; x < kWidth; ++x, p += 4) {
            if (format == PixelFormat1bppIndexed) {
                const BYTE level = ((x / 7) * (y / 11)) % 13 < 4 ? 0 : 255;
                p[0] = p[1] = p[2] = level;
            } else {
                p[0] = static_cast<BYTE>(x * 255 / kWidth);
                p[1] = static_cast<BYTE>(y * 255 / kHeight);
                p[2] = static_cast<BYTE>(((x ^ y) & 0x3F) + 96);
            }
            p[3] = 255;
        }
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return bitmap;
}

CLSID EncoderFor(const std::u16string& mime)
{
    UINT count = 0, size = 0;
    GdipGetImageEncodersSize(&count, &size);
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    GdipGetImageEncoders(count, size, codecs);
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType == mime)
            return codecs[i].Clsid;
    return {};
}

struct Case {
    const char* name;
    const char16_t* mime;
    PixelFormat pixels;
    LONG compression;  // 0: no parameters
};
constexpr Case kCases[] = {
    {"none.tif", u"image/tiff", PixelFormat24bppRGB, EncoderValueCompressionNone},
    {"lzw.tif", u"image/tiff", PixelFormat24bppRGB, EncoderValueCompressionLZW},
    {"g4.tif", u"image/tiff", PixelFormat1bppIndexed, EncoderValueCompressionCCITT4},
    {"colours.gif", u"image/gif", PixelFormat24bppRGB, 0},
    {"indexed.gif", u"image/gif", PixelFormat8bppIndexed, 0},
};

class Save {
public:
    explicit Save(const Case& c) : clsid_(EncoderFor(c.mime)), path_(Path(c.name))
    {
        parameters_.Count = 1;
        parameters_.Parameter[0] = {EncoderCompression, 1, EncoderParameterValueTypeLong, &compression_};
        compression_ = c.compression;
        block_ = c.compression ? &parameters_ : nullptr;
    }
    Status operator()(GpBitmap* bitmap) const { return GdipSaveImageToFile(bitmap, path_.c_str(), &clsid_, block_); }
    const std::u16string& path() const { return path_; }

private:
    static std::u16string Path(const char* name)
    {
        const std::string path = (std::filesystem::temp_directory_path() / ("engine2_bench." + std::string(name))).string();
        return std::u16string(path.begin(), path.end());
    }
    CLSID clsid_;
    std::u16string path_;
    LONG compression_ = 0;
    EncoderParameters parameters_{};
    const EncoderParameters* block_ = nullptr;
};

void CountMegapixels(benchmark::State& state)
{
    state.counters["Mpx/s"] = benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Encode(benchmark::State& state)
{
    const Engine engine;
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    GpBitmap* bitmap = Picture(c.pixels);
    const Save save(c);
    for (auto _ : state)
        if (save(bitmap) != Ok)
            state.SkipWithError("save failed");
    GdipDisposeImage(bitmap);
    CountMegapixels(state);
}

void Decode(benchmark::State& state)
{
    const Engine engine;
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    GpBitmap* source = Picture(c.pixels);
    const Save save(c);
    save(source);
    GdipDisposeImage(source);
    for (auto _ : state) {
        GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromFile(save.path().c_str(), &bitmap) != Ok)
            state.SkipWithError("load failed");
        GdipDisposeImage(bitmap);
    }
    CountMegapixels(state);
}

BENCHMARK(Encode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
