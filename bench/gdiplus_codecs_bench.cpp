// Megapixels per second of the engine's BMP, PNG and JPEG decoders and encoders, and of
// the lock conversions the bridge uses, on a 4000 x 3000 picture.
#include "engine_bench_support.h"

namespace {

using namespace engine_bench;

// Photo-like: smooth gradients with some texture, so the compressors have work to do.
GpBitmap* Picture(PixelFormat format)
{
    return PictureBitmap(format, [](INT x, INT y, BYTE* p) {
        Gradients(x, y, p);
        p[2] = static_cast<BYTE>(((x ^ y) & 0x3F) + 96);
        p[3] = static_cast<BYTE>(255 - (x & 0x7F));
    });
}

struct Format {
    const char16_t* mime;
    PixelFormat pixels;
    const char* name;
};
constexpr Format kFormats[] = {
    {u"image/bmp", PixelFormat24bppRGB, "bmp"}, {u"image/png", PixelFormat32bppARGB, "png"}, {u"image/jpeg", PixelFormat24bppRGB, "jpg"}};

std::u16string Path(const char* name)
{
    return TempPath("engine_bench." + std::string(name));
}

void Encode(benchmark::State& state)
{
    const Engine engine;
    const Format& format = kFormats[state.range(0)];
    GpBitmap* bitmap = Picture(format.pixels);
    const CLSID clsid = EncoderFor(format.mime);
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
    const CLSID clsid = EncoderFor(format.mime);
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
