// Bitmaps decoded from streams: the stream's bytes are copied out once and decoded as a
// file's, so the bitmap never goes back to the stream.
#include "com/com.h"
#include "gdiplus/codecs/codec.h"
#include "gdiplus/flat/engine_state.h"
#include "gdiplus/flat/flat_call.h"
#include "gdiplus/gdiplus.h"

namespace {

using gdiplus_engine::Require;

// Streams longer than a 32-bit host can hold are not read.
constexpr ULONGLONG kMaxStreamBytes = 0x7fffffff;

// The stream's whole content, read from its start whatever its position.
orvik::FileBytes ReadFromStart(IStream& stream)
{
    LARGE_INTEGER start{};
    Require(SUCCEEDED(stream.Seek(start, STREAM_SEEK_SET, nullptr)));
    STATSTG stat{};
    Require(SUCCEEDED(stream.Stat(&stat, STATFLAG_NONAME)));
    Require(stat.cbSize.QuadPart <= kMaxStreamBytes, Gdiplus::OutOfMemory);
    orvik::FileBytes bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ULONG got = 0;
        Require(SUCCEEDED(stream.Read(bytes.data() + filled, static_cast<ULONG>(bytes.size() - filled), &got)));
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace

namespace Gdiplus {
namespace DllExports {

GpStatus WINGDIPAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap)
{
    return gdiplus_engine::FlatCall([&] {
        Require(stream && bitmap);
        *bitmap = nullptr;
        Require(gdiplus_engine::EngineIsRunning(), GdiplusNotInitialized);
        *bitmap = gdiplus_engine::DecodeFile(std::make_shared<const gdiplus_engine::FileBytes>(ReadFromStart(*stream))).release();
        return Ok;
    });
}

} // namespace DllExports
} // namespace Gdiplus
