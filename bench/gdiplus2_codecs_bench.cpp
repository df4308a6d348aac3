// Megapixels per second of the engine's TIFF and GIF decoders and encoders on a 4000 x 3000
// picture: TIFF uncompressed, LZW and CCITT group 4 (1 bit), GIF from colours (reduced to a
// palette) and from an indexed bitmap (kept as it is).
#include "engine_bench_support.h"

namespace {

using namespace engine_bench;

// Smooth gradients with texture for colour formats; text-like blots for 1 bit.
GpBitmap* Picture(PixelFormat format)
{
    // Pixels are written through a 32-bit lock whatever the format, so the callback tells the
    // formats apart itself.
    return PictureBitmap(format, [format](INT x, INT y, BYTE* p) {
        if (format == PixelFormat1bppIndexed) {
            // Integer division makes cells of 7 x 11 pixels that share one level. At (7, 22) the
            // product is 1 * 2 = 2, below 4, so black; at (14, 22) it is 4, so white.
            const BYTE level = ((x / 7) * (y / 11)) % 13 < 4 ? 0 : 255;
            p[0] = p[1] = p[2] = level;
        } else {
            Gradients(x, y, p);
            // The mask leaves 0 to 63, so red stays between 96 and 159 and the cast loses nothing.
            p[2] = static_cast<BYTE>(((x ^ y) & 0x3F) + 96);
        }
        p[3] = 255;
    });
}

// One row is one benchmark argument. The name serves both as the label and as the end of the
// scratch file's name, so it must be unique and valid in a path.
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
    // Looks the encoder up by MIME type, so an Engine must already be alive when a Save is made.
    explicit Save(const Case& c) : clsid_(EncoderFor(c.mime)), path_(TempPath("engine2_bench." + std::string(c.name)))
    {
        parameters_.Count = 1;
        // The parameter holds the address of compression_, not its value, so the assignment on the
        // next line still reaches the encoder. A copied Save would point into the object it was
        // copied from.
        parameters_.Parameter[0] = {EncoderCompression, 1, EncoderParameterValueTypeLong, &compression_};
        compression_ = c.compression;
        block_ = c.compression ? &parameters_ : nullptr;
    }
    Status operator()(GpBitmap* bitmap) const { return GdipSaveImageToFile(bitmap, path_.c_str(), &clsid_, block_); }
    const std::u16string& path() const { return path_; }

private:
    CLSID clsid_;
    std::u16string path_;
    LONG compression_ = 0;
    EncoderParameters parameters_{};
    const EncoderParameters* block_ = nullptr;
};

void Encode(benchmark::State& state)
{
    const Engine engine;
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    // The picture and the Save are made before the loop, which leaves only the saving in the
    // measured time.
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

// The range is inclusive and covers the five rows of kCases; a row added there needs a higher
// bound here and for Decode.
BENCHMARK(Encode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
