// Megapixels per second of the engine's BMP, PNG and JPEG decoders and encoders, and of
// the lock conversions the bridge uses, on a 4000 x 3000 picture.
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

void CountMegapixels(benchmark::State& state)
{
    state.counters["Mpx/s"] = benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Photo-like: smooth gradients with some texture, so the compressors have work to do.
GpBitmap* Picture(PixelFormat format)
{
    GpBitmap* bitmap = nullptr;
    GdipCreateBitmapFromScan0(kWidth, kHeight, 0, format, nullptr, &bitmap);
    BitmapData data{};
    GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data);
    for (INT y = 0; y < kHeight; ++y) {
        BYTE* p = static_cast<BYTE*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride;
        for (INT x = 0; x < kWidth; ++x, p += 4) {
            p[0] = static_cast<BYTE>(x * 255 / kWidth);
            p[1] = static_cast<BYTE>(y * 255 / kHeight);
            p[2] = static_cast<BYTE>(((x ^ y) & 0x3F) + 96);
            p[3] = static_cast<BYTE>(255 - (x & 0x7F));
        }
    }
    GdipBitmapUnlockBits(bitmap, &data);
    return bitmap;
}

CLSID Encoder(int index)
{
    UINT count = 0, size = 0;
    GdipGetImageEncodersSize(&count, &size);
    std::vector<BYTE> buffer(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    GdipGetImageEncoders(count, size, codecs);
    return codecs[index].Clsid;
}

// Encoders by their place in the list: BMP 0, JPEG 1, PNG 4.
struct Format {
    int encoder;
    PixelFormat pixels;
    const char* name;
};
constexpr Format kFormats[] = {{0, PixelFormat24bppRGB, "bmp"}, {4, PixelFormat32bppARGB, "png"}, {1, PixelFormat24bppRGB, "jpg"}};

std::u16string Path(const char* name)
{
    const std::string path = (std::filesystem::temp_directory_path() / ("engine_bench." + std::string(name))).string();
    return std::u16string(path.begin(), path.end());
}

void Encode(benchmark::State& state)
{
    const Engine engine;
    const Format& format = kFormats[state.range(0)];
    GpBitmap* bitmap = Picture(format.pixels);
    const CLSID clsid = Encoder(format.encoder);
    const std::u16string path = Path(format.name);
    for (auto _ : state) {
        if (GdipSaveImageToFile(bitmap, path.c_str(), &clsid, nullptr) != Ok)
            state.SkipWithError("save failed");
    }
    GdipDisposeImage(bitmap);
    CountMegapixels(state);
}

void Decode(benchmark::State& state)
{
    const Engine engine;
    const Format& format = kFormats[state.range(0)];
    const std::u16string path = Path(format.name);
    GpBitmap* source = Picture(format.pixels);
    const CLSID clsid = Encoder(format.encoder);
    GdipSaveImageToFile(source, path.c_str(), &clsid, nullptr);
    GdipDisposeImage(source);
    for (auto _ : state) {
        GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromFile(path.c_str(), &bitmap) != Ok)
            state.SkipWithError("load failed");
        GdipDisposeImage(bitmap);
    }
    CountMegapixels(state);
}

// Locking as the bridge does: the bitmap's format read as 24-bit RGB or 32-bit ARGB.
void Lock(benchmark::State& state)
{
    const Engine engine;
    GpBitmap* bitmap = Picture(static_cast<PixelFormat>(state.range(0)));
    const auto into = static_cast<PixelFormat>(state.range(1));
    for (auto _ : state) {
        BitmapData data{};
        if (GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, into, &data) != Ok)
            state.SkipWithError("lock failed");
        benchmark::DoNotOptimize(data.Scan0);
        GdipBitmapUnlockBits(bitmap, &data);
    }
    GdipDisposeImage(bitmap);
    CountMegapixels(state);
}

BENCHMARK(Encode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Lock)
    ->Args({PixelFormat32bppRGB, PixelFormat24bppRGB})
    ->Args({PixelFormat8bppIndexed, PixelFormat32bppARGB})
    ->Args({PixelFormat64bppARGB, PixelFormat32bppARGB})
    ->Args({PixelFormat32bppPARGB, PixelFormat32bppARGB})
    ->Unit(benchmark::kMillisecond);

} // namespace
