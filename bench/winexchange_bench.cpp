// Megapixels per second of the metafile saves and of a picture object's round trip.
#include "codec_bench_support.h"
#include "engine_bench_support.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "imagearray/image_array.h"
#include "winexchange/metafile_export.h"
#include "winexchange/picture_exchange.h"

#include <filesystem>

namespace {

using namespace engine_bench;

void SaveMetafile(benchmark::State& state)
{
    // The benchmark argument is a plain integer, so the enum value registered with Arg below is
    // cast back here.
    const auto kind = static_cast<orvik::MetafileKind>(state.range(0));
    const std::u16string path = TempPath(kind == orvik::MetafileKind::Windows ? "orvik-bench.wmf" : "orvik-bench.emf");
    SAFEARRAY* image = orvik_bench::PictureArray();
    // Every iteration saves to the same path, so a single removal after the loop is enough.
    for (auto _ : state)
        if (!orvik::SaveMetafile(&image, path.c_str(), kind))
            state.SkipWithError("save failed");
    std::filesystem::remove(std::string(path.begin(), path.end()));
    CountMegapixels(state);
}
BENCHMARK(SaveMetafile)
    ->Arg(static_cast<int>(orvik::MetafileKind::Windows))
    ->Arg(static_cast<int>(orvik::MetafileKind::Enhanced))
    ->Unit(benchmark::kMillisecond);

// A picture made from an engine bitmap, then read back into an Image array.
void PictureRoundTrip(benchmark::State& state)
{
    // Declared first and so destroyed last: the engine outlives the bitmap and buffers below.
    const Engine engine;
    SAFEARRAY* source = orvik_bench::PictureArray();
    // The buffer and the palette are declared before the bitmap made with them, so they are still
    // alive when it is destroyed.
    orvik::ConversionBuffer buffer;
    orvik::PaletteBuffer palette;
    const orvik::OwnedBitmap bitmap = orvik::CreateBitmapFromImageArray(&source, orvik::kBitmapTypeRgb32, buffer, palette);
    // Starts null and is handed to each read in turn, so one clear after the loop suffices.
    SAFEARRAY* image = nullptr;
    for (auto _ : state) {
        IPictureDisp* picture = nullptr;
        if (!orvik::BitmapToPicture(bitmap.get(), &picture) || !orvik::PictureToImageArray(picture, &image))
            state.SkipWithError("exchange failed");
        // Also reached when the read fails after the picture was made, so that iteration's
        // reference is released too.
        if (picture)
            picture->Release();
    }
    orvik::ClearImageArray(&image);
    CountMegapixels(state);
}
BENCHMARK(PictureRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
