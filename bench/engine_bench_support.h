// What the engine and bridge benchmarks share: the engine started for one benchmark, a
// 4000 x 3000 picture filled pixel by pixel, the encoders by MIME type, scratch paths, and
// the count in megapixels per second.
#pragma once

#include "gdiplus/gdiplus.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace engine_bench {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

constexpr INT kWidth = 4000;
constexpr INT kHeight = 3000;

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

inline void CountMegapixels(benchmark::State& state)
{
    state.counters["Mpx/s"] = benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Sets every pixel of a kWidth x kHeight picture of 4-byte pixels, rows `stride` bytes
// apart: pixel(x, y, p) writes blue, green, red and alpha at p.
template <typename Pixel>
void FillPicture(BYTE* first, std::ptrdiff_t stride, Pixel pixel)
{
    for (INT y = 0; y < kHeight; ++y) {
        BYTE* p = first + static_cast<std::ptrdiff_t>(y) * stride;
        for (INT x = 0; x < kWidth; ++x, p += 4)
            pixel(x, y, p);
    }
}

// Blue and green as gradients across and down the picture, the start of every photo-like
// picture the benchmarks make.
inline void Gradients(INT x, INT y, BYTE* p)
{
    p[0] = static_cast<BYTE>(x * 255 / kWidth);
    p[1] = static_cast<BYTE>(y * 255 / kHeight);
}

// A kWidth x kHeight bitmap of `format` whose pixels are set through a 32-bit ARGB lock.
template <typename Pixel>
GpBitmap* PictureBitmap(PixelFormat format, Pixel pixel)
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

// A file of that name in the system's temporary folder.
inline std::u16string TempPath(const std::string& name)
{
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    return std::u16string(path.begin(), path.end());
}

} // namespace engine_bench
