// Megapixels per second of the conversions between engine bitmaps and Image arrays.
#include "codec_bench_support.h"
#include "engine_bench_support.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "imagearray/image_array.h"

namespace {

using namespace engine_bench;

void BitmapToImageArray(benchmark::State& state)
{
    // The engine is declared first, so it is destroyed last: the bitmap below must go before
    // GdiplusShutdown runs.
    const Engine engine;
    orvik::OwnedBitmap bitmap;
    GdipCreateBitmapFromScan0(kWidth, kHeight, 0, static_cast<PixelFormat>(state.range(0)), nullptr, bitmap.out());
    // One variable serves every pass and is cleared once after the loop, so only the first
    // conversion is handed a null array.
    SAFEARRAY* image = nullptr;
    for (auto _ : state) {
        if (!orvik::BitmapToImageArray(bitmap.get(), &image))
            state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(image);
    }
    orvik::ClearImageArray(&image);
    CountMegapixels(state);
}
BENCHMARK(BitmapToImageArray)
    ->Arg(PixelFormat24bppRGB)
    ->Arg(PixelFormat32bppARGB)
    ->Arg(PixelFormat8bppIndexed)
    ->Unit(benchmark::kMillisecond);

void CreateBitmapFromImageArray(benchmark::State& state)
{
    const Engine engine;
    // This array is the shared static one, so it is not cleared here: a later user of PictureArray
    // would get the same pointer.
    SAFEARRAY* image = PictureArray();
    orvik::ConversionBuffer buffer;
    orvik::PaletteBuffer palette;
    for (auto _ : state) {
        try {
            // The returned object is a temporary that ends with this statement, so its destruction
            // is timed along with the conversion.
            benchmark::DoNotOptimize(
                orvik::CreateBitmapFromImageArray(&image, static_cast<LONG>(state.range(0)), buffer, palette).get());
        } catch (...) {
            state.SkipWithError("conversion failed");
        }
    }
    CountMegapixels(state);
}
// Type 0 copies no pixel: its time is the bitmap's creation alone.
BENCHMARK(CreateBitmapFromImageArray)->Arg(0)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

} // namespace
