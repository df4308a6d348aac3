// Megapixels per second of the engine's decoders and encoders, and of the lock conversions
// the bridge uses, on a 4000 x 3000 picture: BMP, PNG, JPEG (at 75 and 90); TIFF uncompressed, LZW and
// CCITT group 4 (1 bit); GIF from colours (reduced to a palette) and from an indexed
// bitmap (kept as it is).
#include "engine_bench_support.h"

namespace {

using namespace engine_bench;

// The photo for colour formats, its alpha varied where the format keeps it; text-like
// blots for 1 bit.
GpBitmap* Picture(PixelFormat format)
{
    return PictureBitmap(format, [format](INT x, INT y, BYTE* p) {
        Photo(x, y, p);
        if (format == PixelFormat1bppIndexed)
            p[0] = p[1] = p[2] = ((x / 7) * (y / 11)) % 13 < 4 ? 0 : 255;
        else if (IsAlphaPixelFormat(format))
            p[3] = static_cast<BYTE>(255 - (x & 0x7F));
    });
}

struct Case {
    const char* name;
    const char16_t* mime;
    PixelFormat pixels;
    GUID parameter; // with `value`; none when the value is 0
    LONG value;
};
const Case kCases[] = {
    {"bmp", u"image/bmp", PixelFormat24bppRGB, {}, 0},
    {"png", u"image/png", PixelFormat32bppARGB, {}, 0},
    {"jpg", u"image/jpeg", PixelFormat24bppRGB, {}, 0},
    {"none.tif", u"image/tiff", PixelFormat24bppRGB, EncoderCompression, EncoderValueCompressionNone},
    {"lzw.tif", u"image/tiff", PixelFormat24bppRGB, EncoderCompression, EncoderValueCompressionLZW},
    {"g4.tif", u"image/tiff", PixelFormat1bppIndexed, EncoderCompression, EncoderValueCompressionCCITT4},
    {"colours.gif", u"image/gif", PixelFormat24bppRGB, {}, 0},
    {"indexed.gif", u"image/gif", PixelFormat8bppIndexed, {}, 0},
    {"q90.jpg", u"image/jpeg", PixelFormat24bppRGB, EncoderQuality, 90},
};
const int kLastCase = static_cast<int>(std::size(kCases)) - 1;

class Save {
public:
    explicit Save(const Case& c) : clsid_(EncoderFor(c.mime)), path_(TempPath("engine_bench." + std::string(c.name)))
    {
        parameters_.Count = 1;
        parameters_.Parameter[0] = {c.parameter, 1, EncoderParameterValueTypeLong, &value_};
        value_ = c.value;
        block_ = c.value ? &parameters_ : nullptr;
    }
    Status operator()(GpBitmap* bitmap) const { return GdipSaveImageToFile(bitmap, path_.c_str(), &clsid_, block_); }
    const std::u16string& path() const { return path_; }

private:
    CLSID clsid_;
    std::u16string path_;
    LONG value_ = 0;
    EncoderParameters parameters_{};
    const EncoderParameters* block_ = nullptr;
};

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
        // Single-frame files are decoded when their pixels are first asked for.
        BitmapData data{};
        if (GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, c.pixels, &data) != Ok)
            state.SkipWithError("decode failed");
        GdipBitmapUnlockBits(bitmap, &data);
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

BENCHMARK(Encode)->DenseRange(0, kLastCase)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->DenseRange(0, kLastCase)->Unit(benchmark::kMillisecond);
BENCHMARK(Lock)
    ->Args({PixelFormat32bppRGB, PixelFormat24bppRGB})
    ->Args({PixelFormat8bppIndexed, PixelFormat32bppARGB})
    ->Args({PixelFormat64bppARGB, PixelFormat32bppARGB})
    ->Args({PixelFormat32bppPARGB, PixelFormat32bppARGB})
    ->Unit(benchmark::kMillisecond);

} // namespace
