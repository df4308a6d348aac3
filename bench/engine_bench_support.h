// What the engine and bridge benchmarks share besides bench_support.h: the engine started
// for one benchmark, bitmaps of the picture, and the encoders by MIME type.
#pragma once

#include "bench_support.h"
#include "gdiplus/gdiplus.h"

#include <string>
#include <vector>

namespace engine_bench {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using namespace orvik_bench;

// The engine started for one benchmark.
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

// A kWidth x kHeight bitmap of `format` whose pixels are set through a 32-bit ARGB lock.
template <typename Pixel = decltype(&Photo)>
GpBitmap* PictureBitmap(PixelFormat format, Pixel pixel = Photo)
{
    GpBitmap* bitmap = nullptr;
    GdipCreateBitmapFromScan0(kWidth, kHeight, 0, format, nullptr, &bitmap);
    BitmapData data{};
    GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data);
    FillPicture(static_cast<BYTE*>(data.Scan0), data.Stride, pixel);
    GdipBitmapUnlockBits(bitmap, &data);
    return bitmap;
}

inline CLSID EncoderFor(const std::u16string& mime)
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

} // namespace engine_bench
