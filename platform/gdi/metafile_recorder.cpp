// Metafile device contexts: the drawing calls append records in memory; closing puts the
// header before them, the end record after, and writes the file through the file service,
// so a file appears complete or not at all.
#include "gdi/gdi_model.h"
#include "gdi/handle_table.h"
#include "kernel/file_service.h"
#include "kernel/kernel.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace gdi_model {

namespace {

// Records are built in little-endian byte order whatever the host's.
class RecordBytes {
public:
    void U16(std::uint32_t value) { Put(value, 2); }
    void U32(std::uint32_t value) { Put(value, 4); }
    void S32(std::int32_t value) { Put(static_cast<std::uint32_t>(value), 4); }
    void Bytes(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const BYTE*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
    }
    std::vector<BYTE>& bytes() { return bytes_; }
    const std::vector<BYTE>& bytes() const { return bytes_; }

private:
    void Put(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes_.push_back(static_cast<BYTE>(value >> (8 * i)));
    }
    std::vector<BYTE> bytes_;
};

// A DIB as SetDIBitsToDevice receives it: where its header (with colour table) and its
// rows are, and how long each is.
struct DibParts {
    const BYTE* info;
    std::size_t infoBytes;
    const BYTE* bits;
    std::size_t bitsBytes;
};

// Only what a player can read back: uncompressed (or bit-field) rows of a known depth.
std::optional<DibParts> ReadDib(const BITMAPINFO* info, const void* bits, UINT lines)
{
    if (!info || !bits)
        return std::nullopt;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const WORD depth = header.biBitCount;
    const bool knownDepth = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    const bool fields = header.biCompression == 3 && (depth == 16 || depth == 32);
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0 || !knownDepth ||
        (header.biCompression != BI_RGB && !fields) || header.biClrUsed > 256)
        return std::nullopt;
    std::size_t colours = depth <= 8 ? (header.biClrUsed ? header.biClrUsed : std::size_t{1} << depth) : header.biClrUsed;
    const std::size_t infoBytes = header.biSize + (fields && header.biSize == sizeof(BITMAPINFOHEADER) ? 12 : 0) +
                                  4 * colours;
    const std::uint64_t stride = (std::uint64_t(header.biWidth) * depth + 31) / 32 * 4;
    const std::uint64_t bitsBytes = stride * lines;
    if (bitsBytes > kMaxBitmapBytes)
        return std::nullopt;
    return DibParts{reinterpret_cast<const BYTE*>(info), infoBytes, static_cast<const BYTE*>(bits),
                    static_cast<std::size_t>(bitsBytes)};
}

struct DibCall {
    LONG xDest, yDest, width, height, xSrc, ySrc;
    UINT startScan, lines;
    DibParts dib;
};

class MetafileRecorder : public DeviceContext {
public:
    // The output of a named file; false when it cannot be created. No name, no file.
    static bool OpenOutput(LPCSTR name, std::unique_ptr<orvik::OutputFile>& out)
    {
        if (!name)
            return true;
        out = std::make_unique<orvik::OutputFile>(name);
        return out->ok();
    }

    explicit MetafileRecorder(std::unique_ptr<orvik::OutputFile> out) : out_(std::move(out)) {}

    bool CopyPixels(LONG, LONG, LONG, LONG, const Surface&, LONG, LONG) override { return false; }

    // Appends the record of one SetDIBitsToDevice call; false (and the recording lost)
    // when it cannot be recorded.
    bool RecordDib(const DibCall& call)
    {
        if (lost_)
            return false;
        try {
            lost_ = !AppendDib(call);
        } catch (const std::bad_alloc&) {
            lost_ = true;
        }
        if (!lost_)
            ++records_;
        return !lost_;
    }

    // Ends the file and writes it; false when a record was lost or a write failed (a full
    // disk then the thread's last error, as GDI sets it).
    bool Complete()
    {
        if (lost_)
            return false;
        try {
            AppendEnd();
            const std::vector<BYTE> header = Header();
            const bool written = !out_ || (out_->Write(header.data(), header.size()) &&
                                           out_->Write(body_.bytes().data(), body_.bytes().size()) && out_->Commit());
            if (!written && out_->error() == std::errc::no_space_on_device)
                SetLastError(ERROR_DISK_FULL);
            return written;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

protected:
    virtual bool AppendDib(const DibCall& call) = 0;
    virtual void AppendEnd() = 0;
    // The header record, for the body as it stands.
    virtual std::vector<BYTE> Header() const = 0;

    RecordBytes body_;
    std::uint32_t records_ = 0;

private:
    std::unique_ptr<orvik::OutputFile> out_;
    bool lost_ = false;
};

// ---- Windows metafiles: 16-bit words, sizes counted in words ---------------------------

constexpr std::uint32_t kMetaSetDibToDev = 0x0D33;
constexpr std::uint32_t kMetaEof = 0x0000;
constexpr std::uint32_t kHeaderWords = 9;

bool Fits16(std::int64_t value)
{
    return value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
}
bool FitsExtent16(std::int64_t value) { return value >= 0 && value <= std::numeric_limits<std::int16_t>::max(); }

class WmfRecorder final : public MetafileRecorder {
public:
    using MetafileRecorder::MetafileRecorder;

    DeviceCaps Caps() override { return ScreenCaps(); }

private:
    bool AppendDib(const DibCall& c) override
    {
        if (!Fits16(c.xDest) || !Fits16(c.yDest) || !Fits16(c.xSrc) || !Fits16(c.ySrc) || !FitsExtent16(c.width) ||
            !FitsExtent16(c.height) || !FitsExtent16(c.startScan) || !FitsExtent16(c.lines))
            return false;
        // Odd DIB sizes are padded to a whole word.
        const std::uint64_t bytes = 6 + 9 * 2 + c.dib.infoBytes + c.dib.bitsBytes;
        const std::uint64_t words = (bytes + 1) / 2;
        if (words > std::numeric_limits<std::uint32_t>::max() / 2)
            return false;
        body_.U32(static_cast<std::uint32_t>(words));
        body_.U16(kMetaSetDibToDev);
        // Parameters in reverse order of the call's arguments, as the format keeps them.
        body_.U16(DIB_RGB_COLORS);
        for (std::int64_t value : {std::int64_t{c.lines}, std::int64_t{c.startScan}, std::int64_t{c.ySrc},
                                   std::int64_t{c.xSrc}, std::int64_t{c.height}, std::int64_t{c.width},
                                   std::int64_t{c.yDest}, std::int64_t{c.xDest}})
            body_.U16(static_cast<std::uint16_t>(value));
        body_.Bytes(c.dib.info, c.dib.infoBytes);
        body_.Bytes(c.dib.bits, c.dib.bitsBytes);
        if (bytes % 2)
            body_.bytes().push_back(0);
        largestRecord_ = std::max<std::uint64_t>(largestRecord_, words);
        return true;
    }

    void AppendEnd() override
    {
        body_.U32(3);
        body_.U16(kMetaEof);
    }

    std::vector<BYTE> Header() const override
    {
        RecordBytes header;
        header.U16(1);  // a metafile of records, as files hold them
        header.U16(kHeaderWords);
        header.U16(0x0300);  // the version that carries DIBs
        header.U32(static_cast<std::uint32_t>(kHeaderWords + body_.bytes().size() / 2));
        header.U16(0);  // objects
        header.U32(static_cast<std::uint32_t>(std::max<std::uint64_t>(largestRecord_, 3)));
        header.U16(0);
        return std::move(header.bytes());
    }

    std::uint64_t largestRecord_ = 0;
};

// ---- Enhanced metafiles: 32-bit records counted in bytes -------------------------------

constexpr std::uint32_t kEmrHeader = 1;
constexpr std::uint32_t kEmrEof = 14;
constexpr std::uint32_t kEmrSetDiBitsToDevice = 80;
constexpr std::uint32_t kEmfSignature = 0x464D4520;
constexpr std::uint32_t kEmfHeaderBytes = 108;
constexpr std::uint32_t kSetDibFixedBytes = 76;

// The reference device without a reference DC: a screen of fixed size at 96 dpi, so that
// the files do not depend on the display the recording ran beside.
constexpr DeviceCaps kReferenceDevice{1920, 1440, 96, 96};

// Inclusive bounds; empty while nothing was drawn.
struct Bounds {
    LONG left = 0, top = 0, right = -1, bottom = -1;
    bool empty() const { return right < left || bottom < top; }
    void Add(const Bounds& other)
    {
        if (other.empty())
            return;
        *this = empty() ? other
                        : Bounds{std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
                                 std::max(bottom, other.bottom)};
    }
};

class EmfRecorder final : public MetafileRecorder {
public:
    EmfRecorder(std::unique_ptr<orvik::OutputFile> out, DeviceCaps device, std::optional<RECT> frame)
        : MetafileRecorder(std::move(out)), device_(device), frame_(frame)
    {
    }

    DeviceCaps Caps() override { return device_; }

private:
    // Millimetres of the device along one axis, in micrometres.
    static std::int64_t Micrometres(int pixels, int perInch) { return std::int64_t{pixels} * 25400 / perInch; }

    static void PutRect(RecordBytes& out, LONG left, LONG top, LONG right, LONG bottom)
    {
        for (LONG value : {left, top, right, bottom})
            out.S32(value);
    }

    bool AppendDib(const DibCall& c) override
    {
        const std::uint64_t bytes = kSetDibFixedBytes + ((c.dib.infoBytes + 3) & ~std::size_t{3}) + c.dib.bitsBytes;
        if (bytes + kEmfHeaderBytes + 20 + body_.bytes().size() > std::numeric_limits<std::uint32_t>::max())
            return false;
        const std::uint32_t infoRoom = static_cast<std::uint32_t>((c.dib.infoBytes + 3) & ~std::size_t{3});
        const Bounds drawn{c.xDest, c.yDest, static_cast<LONG>(c.xDest + std::int64_t{c.width} - 1),
                           static_cast<LONG>(c.yDest + std::int64_t{c.height} - 1)};
        body_.U32(kEmrSetDiBitsToDevice);
        body_.U32(static_cast<std::uint32_t>((bytes + 3) & ~std::uint64_t{3}));
        PutRect(body_, drawn.left, drawn.top, drawn.right, drawn.bottom);
        for (LONG value : {c.xDest, c.yDest, c.xSrc, c.ySrc, c.width, c.height})
            body_.S32(value);
        body_.U32(kSetDibFixedBytes);
        body_.U32(static_cast<std::uint32_t>(c.dib.infoBytes));
        body_.U32(kSetDibFixedBytes + infoRoom);
        body_.U32(static_cast<std::uint32_t>(c.dib.bitsBytes));
        body_.U32(DIB_RGB_COLORS);
        body_.U32(c.startScan);
        body_.U32(c.lines);
        body_.Bytes(c.dib.info, c.dib.infoBytes);
        body_.bytes().resize(body_.bytes().size() + (infoRoom - c.dib.infoBytes), 0);
        body_.Bytes(c.dib.bits, c.dib.bitsBytes);
        body_.bytes().resize((body_.bytes().size() + 3) & ~std::size_t{3}, 0);
        bounds_.Add(drawn);
        return true;
    }

    void AppendEnd() override
    {
        body_.U32(kEmrEof);
        body_.U32(20);
        body_.U32(0);   // palette entries
        body_.U32(16);  // where they would start
        body_.U32(20);  // this record's size, again
        ++records_;
    }

    // The frame in 0.01 mm: the one given, else the drawing's bounds on the device, each
    // pixel covered whole.
    RECT Frame() const
    {
        if (frame_)
            return *frame_;
        if (bounds_.empty())
            return RECT{0, 0, -1, -1};
        auto across = [](LONG pixel, int pixels, std::int64_t micrometres) {
            return static_cast<LONG>(std::int64_t{pixel} * micrometres / 10 / pixels);
        };
        const std::int64_t wide = Micrometres(device_.horzRes, device_.logPixelsX);
        const std::int64_t high = Micrometres(device_.vertRes, device_.logPixelsY);
        return RECT{across(bounds_.left, device_.horzRes, wide), across(bounds_.top, device_.vertRes, high),
                    across(bounds_.right + 1, device_.horzRes, wide) - 1,
                    across(bounds_.bottom + 1, device_.vertRes, high) - 1};
    }

    std::vector<BYTE> Header() const override
    {
        const std::int64_t wide = Micrometres(device_.horzRes, device_.logPixelsX);
        const std::int64_t high = Micrometres(device_.vertRes, device_.logPixelsY);
        const RECT frame = Frame();
        RecordBytes header;
        header.U32(kEmrHeader);
        header.U32(kEmfHeaderBytes);
        PutRect(header, bounds_.left, bounds_.top, bounds_.right, bounds_.bottom);
        PutRect(header, frame.left, frame.top, frame.right, frame.bottom);
        header.U32(kEmfSignature);
        header.U32(0x00010000);  // version
        header.U32(static_cast<std::uint32_t>(kEmfHeaderBytes + body_.bytes().size()));
        header.U32(records_ + 1);  // the header counts itself
        header.U16(1);             // handles: only the reserved index 0
        header.U16(0);
        header.U32(0);  // description: none
        header.U32(0);
        header.U32(0);  // palette entries
        header.S32(device_.horzRes);
        header.S32(device_.vertRes);
        header.S32(static_cast<LONG>((wide + 500) / 1000));
        header.S32(static_cast<LONG>((high + 500) / 1000));
        header.U32(0);  // pixel format: none
        header.U32(0);
        header.U32(0);  // no OpenGL records
        header.U32(static_cast<std::uint32_t>(wide));
        header.U32(static_cast<std::uint32_t>(high));
        return std::move(header.bytes());
    }

    DeviceCaps device_;
    std::optional<RECT> frame_;
    Bounds bounds_;
};

// A closed metafile: what its handle names. The recorded bytes went to the file.
struct ClosedMetafile {};

// One table per kind of handle, so that a handle of one kind never closes the other.
template <class Handle>
HandleTable<ClosedMetafile>& Closed()
{
    static HandleTable<ClosedMetafile> table;
    return table;
}

template <class Recorder, class Handle>
Handle Close(HDC hdc)
{
    auto recorder = std::dynamic_pointer_cast<Recorder>(FindDc(hdc));
    if (!recorder)
        return nullptr;
    RemoveDc(hdc);
    if (!recorder->Complete())
        return nullptr;
    return AsHandle<Handle>(Closed<Handle>().Add(std::make_shared<ClosedMetafile>()));
}

} // namespace

} // namespace gdi_model

using namespace gdi_model;

HDC CreateMetaFileA(LPCSTR pszFile)
{
    try {
        std::unique_ptr<orvik::OutputFile> out;
        if (!MetafileRecorder::OpenOutput(pszFile, out))
            return nullptr;
        return AddDc(std::make_shared<WmfRecorder>(std::move(out)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HDC CreateEnhMetaFileA(HDC hdc, LPCSTR lpFilename, const RECT* lprc, LPCSTR)
{
    try {
        DeviceCaps device = kReferenceDevice;
        if (hdc) {
            auto reference = FindDc(hdc);
            if (!reference)
                return nullptr;
            const DeviceCaps caps = reference->Caps();
            if (caps.horzRes > 0 && caps.vertRes > 0 && caps.logPixelsX > 0 && caps.logPixelsY > 0)
                device = caps;
        }
        std::unique_ptr<orvik::OutputFile> out;
        if (!MetafileRecorder::OpenOutput(lpFilename, out))
            return nullptr;
        const std::optional<RECT> frame = lprc ? std::optional<RECT>(*lprc) : std::nullopt;
        return AddDc(std::make_shared<EmfRecorder>(std::move(out), device, frame));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                      UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse)
{
    auto recorder = std::dynamic_pointer_cast<MetafileRecorder>(FindDc(hdc));
    if (!recorder || ColorUse != DIB_RGB_COLORS || w > 0x7fffffff || h > 0x7fffffff)
        return 0;
    const std::optional<DibParts> dib = ReadDib(lpbmi, lpvBits, cLines);
    if (!dib)
        return 0;
    const DibCall call{xDest, yDest, static_cast<LONG>(w), static_cast<LONG>(h), xSrc, ySrc, StartScan, cLines, *dib};
    return recorder->RecordDib(call) ? static_cast<int>(cLines) : 0;
}

HMETAFILE CloseMetaFile(HDC hdc)
{
    return Close<WmfRecorder, HMETAFILE>(hdc);
}

HENHMETAFILE CloseEnhMetaFile(HDC hdc)
{
    return Close<EmfRecorder, HENHMETAFILE>(hdc);
}

BOOL DeleteMetaFile(HMETAFILE hmf)
{
    return Closed<HMETAFILE>().Remove(hmf) ? TRUE : FALSE;
}

BOOL DeleteEnhMetaFile(HENHMETAFILE hmf)
{
    return Closed<HENHMETAFILE>().Remove(hmf) ? TRUE : FALSE;
}
