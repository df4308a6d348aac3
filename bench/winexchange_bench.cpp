// Megapixels per second of the metafile saves and of a picture object's round trip.
#include "engine_bench_support.h"
#include "gdiplus_bridge/bitmap_conversion.h"
#include "imagearray/image_array.h"
#include "winexchange/metafile_export.h"
#include "winexchange/picture_exchange.h"

#include <filesystem>

namespace {

using namespace engine_bench;

SAFEARRAY* Picture()
{
    SAFEARRAY* array = orvik::CreateImageArray(kWidth, kHeight);
    FillPicture(static_cast<BYTE*>(array->pvData), std::ptrdiff_t{4} * kWidth, [](INT x, INT y, BYTE* p) {
        Gradients(x, y, p);
        p[2] = static_cast<BYTE>((x ^ y) & 0xFF);
        p[3] = static_cast<BYTE>(x & 0xFF);
    });
    return array;
}

void SaveMetafile(benchmark::State& state)
{
    const auto kind = static_cast<orvik::MetafileKind>(state.range(0));
    const std::u16string path = TempPath(kind == orvik::MetafileKind::Windows ? "orvik-bench.wmf" : "orvik-bench.emf");
    SAFEARRAY* image = Picture();
    for (auto _ : state)
        if (!orvik::SaveMetafile(&image, path.c_str(), kind))
            state.SkipWithError("save failed");
    SafeArrayDestroy(image);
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
    const Engine engine;
    SAFEARRAY* source = Picture();
    orvik::ConversionBuffer buffer;
    orvik::PaletteBuffer palette;
    const orvik::OwnedBitmap bitmap = orvik::CreateBitmapFromImageArray(&source, orvik::kBitmapTypeRgb32, buffer, palette);
    SAFEARRAY* image = nullptr;
    for (auto _ : state) {
        IPictureDisp* picture = nullptr;
        if (!orvik::BitmapToPicture(bitmap.get(), &picture) || !orvik::PictureToImageArray(picture, &image))
            state.SkipWithError("exchange failed");
        if (picture)
            picture->Release();
    }
    orvik::ClearImageArray(&image);
    SafeArrayDestroy(source);
    CountMegapixels(state);
}
BENCHMARK(PictureRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
