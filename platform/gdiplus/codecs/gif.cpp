// GIF through giflib: frames along FrameDimensionTime, each the whole logical screen as an
// animation viewer shows it; still pictures written with their own palette or a reduced one.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/model/pixels.h"
#include "gdiplus/codecs/quantize.h"
#include "gdiplus/model/zeroed_storage.h"

#include "base/byte_reader.h"
#include "base/sizes.h"
#include "kernel/file_service.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace gdiplus_engine {

namespace {

// ---- Reading: the container walk and the LZW decoder are our own ---------------------------

using orvik::ByteReader;
using orvik::Little16;

// Moves past a chain of data sub-blocks and its terminator; false when the file ends first.
bool SkipSubBlocks(ByteReader& reader)
{
    for (;;) {
        const std::optional<BYTE> length = reader.u8();
        if (!length)
            return false;
        if (*length == 0)
            return true;
        if (!reader.take(*length))
            return false;
    }
}

// The reader standing at `offset` of the file.
ByteReader ReaderAt(std::span<const BYTE> file, std::size_t offset)
{
    ByteReader reader(file);
    reader.seek(offset);
    return reader;
}

constexpr BYTE kExtensionIntroducer = 0x21;
constexpr BYTE kImageSeparator = 0x2c;
constexpr BYTE kGraphicControlLabel = 0xf9;
constexpr BYTE kApplicationLabel = 0xff;
constexpr BYTE kColourTableFlag = 0x80;
constexpr BYTE kInterlaceFlag = 0x40;

// The bytes of a colour table that a packed field announces; empty when it announces none.
std::span<const BYTE> TakeColourTable(ByteReader& cursor, BYTE packed)
{
    if (!(packed & kColourTableFlag))
        return {};
    const std::size_t bytes = std::size_t{3} << ((packed & 7) + 1);
    const BYTE* table = cursor.take(bytes);
    return table ? std::span<const BYTE>(table, bytes) : std::span<const BYTE>{};
}

// A frame as the file describes it: where it lies, how it is shown and where its data is.
struct FrameRecord {
    UINT left = 0, top = 0, width = 0, height = 0;
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    int delay = 0;
    bool interlaced = false;
    std::span<const BYTE> table;  // its own colour table; empty when it has none
    std::size_t data = 0;         // where its LZW stream starts (the minimum code size)
};

// The part of a frame inside the screen; empty when none is.
struct Area {
    UINT left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return left >= right || top >= bottom; }
};

Area Clip(const FrameRecord& record, UINT screenWidth, UINT screenHeight)
{
    return {std::min(record.left, screenWidth), std::min(record.top, screenHeight),
            std::min(record.left + record.width, screenWidth), std::min(record.top + record.height, screenHeight)};
}

// Rows in the order an interlaced image stores them.
class RowOrder {
public:
    RowOrder(UINT height, bool interlaced) : height_(height), interlaced_(interlaced) {}
    // The picture row of the image's `n`th stored row.
    UINT operator()(UINT n) const
    {
        if (!interlaced_)
            return n;
        static constexpr UINT kStart[4] = {0, 4, 2, 1};
        static constexpr UINT kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            const UINT rows = height_ > kStart[pass] ? (height_ - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
            if (n < rows)
                return kStart[pass] + n * kStep[pass];
            n -= rows;
        }
        return height_;
    }

private:
    UINT height_;
    bool interlaced_;
};

// The colour table a frame is drawn with: its own, else the file's, else greys.
std::vector<ARGB> TableOf(const FrameRecord& record, std::span<const BYTE> screenTable)
{
    const std::span<const BYTE> bytes = record.table.empty() ? screenTable : record.table;
    std::vector<ARGB> table;
    if (bytes.empty()) {
        for (ARGB level = 0; level < 256; ++level)
            table.push_back(0xff000000u | level << 16 | level << 8 | level);
        return table;
    }
    for (std::size_t i = 0; i + 2 < bytes.size() && i < 3 * 256; i += 3)
        table.push_back(0xff000000u | ARGB{bytes[i]} << 16 | ARGB{bytes[i + 1]} << 8 | bytes[i + 2]);
    return table;
}

// The indices of one image from its LZW stream. A stream that goes on after the code table
// is full without a clear code keeps using the full table, as the format allows.
class LzwDecoder {
    static constexpr const char* kBadCode = "GIF: the picture data holds a code that names no entry";

public:
    // `stream` starts at the minimum code size byte; throws for one outside 1 to 11 (codes
    // of at most 12 bits).
    explicit LzwDecoder(ByteReader stream) : stream_(stream)
    {
        const std::optional<BYTE> minimum = stream_.u8();
        Require(minimum && *minimum >= 1 && *minimum <= 11, Gdiplus::GenericError,
                "GIF: the picture data starts with a code size outside 1 to 11");
        minimumSize_ = *minimum;
        clear_ = 1u << minimumSize_;
        for (unsigned code = 0; code < std::min(clear_, 256u); ++code) {
            first_[code] = static_cast<BYTE>(code);
            last_[code] = static_cast<BYTE>(code);
            length_[code] = 1;
        }
        Reset();
    }

    // Decodes width x height indices into the rows `sink.Row(n)` gives for stored row n
    // (width bytes each) and calls `sink.Done(n)` after each. Fails when the stream ends or
    // breaks before the last pixel.
    template <typename Sink>
    void Decode(UINT width, UINT height, Sink& sink)
    {
        UINT n = 0, x = 0;
        BYTE* row = sink.Row(0);
        const auto put = [&](const BYTE* string, std::size_t length) {
            while (length > 0) {
                const std::size_t count = std::min<std::size_t>(length, width - x);
                std::memcpy(row + x, string, count);
                string += count;
                length -= count;
                x += static_cast<UINT>(count);
                if (x == width) {
                    sink.Done(n);
                    x = 0;
                    if (++n == height)
                        return;
                    row = sink.Row(n);
                }
            }
        };
        unsigned previous = kNoCode;
        while (n < height) {
            const unsigned code = NextCode();
            Require(code != kNoCode && code != clear_ + 1, Gdiplus::GenericError,
                    "GIF: the picture data ends before its last pixel");
            if (code == clear_) {
                Reset();
                previous = kNoCode;
                continue;
            }
            // Past 255 a literal names no palette entry.
            Require(code < 256 || code > clear_, Gdiplus::GenericError, kBadCode);
            if (previous == kNoCode) {
                Require(code < clear_, Gdiplus::GenericError, kBadCode);
                const BYTE index = static_cast<BYTE>(code);
                put(&index, 1);
                previous = code;
                continue;
            }
            Require(code <= next_, Gdiplus::GenericError, kBadCode);
            if (next_ < kCodes) {
                // The new entry: the previous string and the first byte of this one (of the
                // previous string itself when this code is the entry being made).
                prefix_[next_] = static_cast<std::uint16_t>(previous);
                first_[next_] = first_[previous];
                last_[next_] = code == next_ ? first_[previous] : first_[code];
                length_[next_] = static_cast<std::uint16_t>(length_[previous] + 1);
                if (++next_ == 1u << codeSize_ && codeSize_ < 12)
                    ++codeSize_;
            }
            put(Expand(code), length_[code]);
            previous = code;
        }
    }

private:
    static constexpr unsigned kCodes = 4096;
    static constexpr unsigned kNoCode = 0xffffffffu;

    void Reset()
    {
        codeSize_ = minimumSize_ + 1;
        next_ = clear_ + 2;
    }

    // The string of `code`, written back to front at the end of the scratch buffer.
    const BYTE* Expand(unsigned code)
    {
        BYTE* out = string_ + kCodes;
        for (; code >= clear_; code = prefix_[code])
            *--out = last_[code];
        *--out = static_cast<BYTE>(code);
        return out;
    }

    // The next code from the data sub-blocks; kNoCode when they end first.
    unsigned NextCode()
    {
        while (bitCount_ < codeSize_) {
            if (blockLeft_ == 0) {
                const std::optional<BYTE> length = stream_.u8();
                if (!length || *length == 0)
                    return kNoCode;
                blockLeft_ = *length;
            }
            const std::optional<BYTE> value = stream_.u8();
            if (!value)
                return kNoCode;
            --blockLeft_;
            bits_ |= std::uint32_t{*value} << bitCount_;
            bitCount_ += 8;
        }
        const unsigned code = bits_ & ((1u << codeSize_) - 1);
        bits_ >>= codeSize_;
        bitCount_ -= codeSize_;
        return code;
    }

    ByteReader stream_;
    unsigned minimumSize_ = 0;
    unsigned clear_ = 0;
    unsigned codeSize_ = 0;
    unsigned next_ = 0;
    std::uint32_t bits_ = 0;
    unsigned bitCount_ = 0;
    unsigned blockLeft_ = 0;
    std::uint16_t prefix_[kCodes] = {};
    BYTE first_[kCodes] = {};
    BYTE last_[kCodes] = {};
    std::uint16_t length_[kCodes] = {};
    BYTE string_[kCodes] = {};
};

// The file's screen and frames, walked once: every complete frame with its control block,
// and the animation's loop count. A frame cut short ends the walk; the frames before it
// stand.
struct Walk {
    UINT screenWidth = 0, screenHeight = 0;
    std::span<const BYTE> screenTable;
    std::vector<FrameRecord> frames;
    int loops = -1;
};

constexpr std::size_t kScreenDescriptorEnd = 13;

// The logical screen; throws for a file too short or without a screen size.
Walk ReadScreen(ByteReader& cursor)
{
    const BYTE* screen = cursor.take(kScreenDescriptorEnd);
    Require(screen != nullptr, Gdiplus::InvalidParameter, "GIF: the file ends inside its screen descriptor");
    Walk walk;
    walk.screenWidth = Little16(screen + 6);
    walk.screenHeight = Little16(screen + 8);
    Require(walk.screenWidth > 0 && walk.screenHeight > 0, Gdiplus::InvalidParameter,
            "GIF: the logical screen is 0 pixels wide or high");
    walk.screenTable = TakeColourTable(cursor, screen[10]);
    Require(!(screen[10] & kColourTableFlag) || !walk.screenTable.empty(), Gdiplus::InvalidParameter,
            "GIF: the file ends inside its colour table");
    return walk;
}

// Reads an extension's blocks; false when the file ends inside them.
bool ReadExtension(ByteReader& cursor, FrameRecord& next, int& loops)
{
    const std::optional<BYTE> label = cursor.u8();
    const std::optional<BYTE> length = label ? cursor.u8() : std::nullopt;
    if (!length)
        return false;
    const BYTE* block = cursor.take(*length);
    if (!block)
        return false;
    if (label == kGraphicControlLabel && *length >= 4) {
        next.disposal = (block[0] >> 2) & 7;
        next.delay = static_cast<int>(Little16(block + 1));
        next.transparent = (block[0] & 1) ? block[3] : NO_TRANSPARENT_COLOR;
    }
    const bool loopBlock = label == kApplicationLabel && *length == 11 &&
                           (std::memcmp(block, "NETSCAPE2.0", 11) == 0 || std::memcmp(block, "ANIMEXTS1.0", 11) == 0);
    if (loopBlock) {
        ByteReader peek = cursor;
        const std::optional<BYTE> subLength = peek.u8();
        const BYTE* sub = subLength && *subLength >= 3 ? peek.take(*subLength) : nullptr;
        if (sub && sub[0] == 1)
            loops = static_cast<int>(Little16(sub + 1));
    }
    return *length == 0 || SkipSubBlocks(cursor);
}

// Reads an image's descriptor, colour table and data; false when the file ends inside them.
bool ReadImage(ByteReader& cursor, FrameRecord& record)
{
    const BYTE* descriptor = cursor.take(9);
    if (!descriptor)
        return false;
    record.left = Little16(descriptor);
    record.top = Little16(descriptor + 2);
    record.width = Little16(descriptor + 4);
    record.height = Little16(descriptor + 6);
    record.interlaced = descriptor[8] & kInterlaceFlag;
    if ((descriptor[8] & kColourTableFlag) && (record.table = TakeColourTable(cursor, descriptor[8])).empty())
        return false;
    record.data = cursor.position();
    return cursor.take(1) && SkipSubBlocks(cursor);
}

Walk WalkFile(std::span<const BYTE> file)
{
    ByteReader cursor(file);
    Walk walk = ReadScreen(cursor);
    FrameRecord next;
    // The trailer, or anything else that is no block, ends the walk.
    for (std::optional<BYTE> introducer = cursor.u8(); introducer; introducer = cursor.u8()) {
        if (*introducer == kImageSeparator) {
            if (!ReadImage(cursor, next))
                break;
            walk.frames.push_back(next);
            next = FrameRecord{};
        } else if (*introducer != kExtensionIntroducer || !ReadExtension(cursor, next, walk.loops)) {
            break;
        }
    }
    return walk;
}

// Palette lookups for whole composed screens: opaque colours to their entries.
class ReverseTable {
public:
    ReverseTable(const std::vector<ARGB>& table, int transparent)
    {
        for (std::size_t i = table.size(); i-- > 0;)
            if (static_cast<int>(i) != transparent)
                Insert(table[i] & 0xffffffu, static_cast<BYTE>(i));
    }
    bool Find(std::uint32_t rgb, BYTE& index) const
    {
        for (unsigned slot = Hash(rgb); keys_[slot] != 0; slot = (slot + 1) & (kSlots - 1))
            if (keys_[slot] == rgb + 1) {
                index = values_[slot];
                return true;
            }
        return false;
    }

private:
    static constexpr unsigned kSlots = 1024;
    static unsigned Hash(std::uint32_t rgb) { return (rgb * 2654435761u) >> 22; }
    void Insert(std::uint32_t rgb, BYTE index)
    {
        unsigned slot = Hash(rgb);
        while (keys_[slot] != 0 && keys_[slot] != rgb + 1)
            slot = (slot + 1) & (kSlots - 1);
        keys_[slot] = rgb + 1;
        values_[slot] = index;
    }
    std::uint32_t keys_[kSlots] = {};
    BYTE values_[kSlots] = {};
};

void SetPalette(Frame& frame, std::vector<ARGB> table, int transparent)
{
    if (transparent >= 0) {
        // The transparent index may lie beyond a short table; it still means transparent.
        if (static_cast<std::size_t>(transparent) >= table.size())
            table.resize(static_cast<std::size_t>(transparent) + 1, 0xff000000u);
        table[static_cast<std::size_t>(transparent)] &= 0x00ffffffu;
        frame.paletteFlags = Gdiplus::PaletteFlagsHasAlpha;
    } else {
        frame.paletteFlags = 0;
    }
    frame.palette = std::move(table);
}

class GifDecoder final : public Decoder {
public:
    explicit GifDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file))
    {
        Walk walk = WalkFile(Bytes());
        RequireFitsImageArray(walk.screenWidth, walk.screenHeight);
        Require(!walk.frames.empty(), Gdiplus::InvalidParameter, "GIF: the file holds no whole image");
        screenWidth_ = walk.screenWidth;
        screenHeight_ = walk.screenHeight;
        screenTable_ = walk.screenTable;
        frames_ = std::move(walk.frames);
        loops_ = walk.loops;
    }

    const GUID& FrameDimension() const override { return Gdiplus::FrameDimensionTime; }
    UINT FrameCount() const override { return static_cast<UINT>(frames_.size()); }

    void DecodeFrame(UINT index, Frame& frame) override
    {
        Require(index < frames_.size());
        const FrameRecord& first = frames_[0];
        // A first frame that covers the screen is the picture itself, indices and all.
        if (index == 0 && CoversScreen(first))
            DecodeFirst(frame);
        else
            Compose(index, frame);
        SetProperties(frame.properties);
    }

    // Only a first frame that covers the screen is the picture as it is stored; the others
    // show their format once composed.
    bool DescribeHeaders(UINT index, Frame& frame) override
    {
        const FrameRecord& first = frames_[0];
        if (index != 0 || !CoversScreen(first))
            return false;
        frame.Describe(screenWidth_, screenHeight_, PixelFormat8bppIndexed);
        SetPalette(frame, TableOf(first, screenTable_), first.transparent);
        SetProperties(frame.properties);
        return true;
    }

private:
    bool CoversScreen(const FrameRecord& record) const
    {
        return record.left == 0 && record.top == 0 && record.width == screenWidth_ && record.height == screenHeight_;
    }

    // Stored rows straight into the frame's rows.
    struct FrameRows {
        Frame& frame;
        RowOrder order;
        BYTE* Row(UINT n) { return frame.Row(order(n)); }
        void Done(UINT) {}
    };

    // Stored rows through one row buffer, painted onto the screen.
    struct ScreenRows {
        GifDecoder& decoder;
        const FrameRecord& record;
        Area area;
        RowOrder order;
        BYTE* Row(UINT) { return decoder.row_.data(); }
        void Done(UINT n) { decoder.Paint(record, area, record.top + order(n)); }
    };

    void DecodeFirst(Frame& frame)
    {
        const FrameRecord& record = frames_[0];
        frame.Allocate(screenWidth_, screenHeight_, PixelFormat8bppIndexed);
        SetPalette(frame, TableOf(record, screenTable_), record.transparent);
        FrameRows rows{frame, RowOrder(screenHeight_, record.interlaced)};
        LzwDecoder(ReaderAt(Bytes(), record.data)).Decode(screenWidth_, screenHeight_, rows);
    }

    // The screen after frame `index`, composed from the start or from the frame last composed.
    void Compose(UINT index, Frame& frame)
    {
        if (!screen_ || composed_ > index) {
            screen_ = ZeroedStorage(std::size_t{screenWidth_} * screenHeight_ * 4);  // transparent until painted
            composed_ = 0;
        }
        while (composed_ <= index)
            ComposeNext();
        Emit(frame);
    }

    BYTE* ScreenAt(UINT x, UINT y) { return screen_.data() + 4 * (std::size_t{y} * screenWidth_ + x); }

    // Undoes what the previous frame's disposal asks for, then paints the next frame. A
    // frame of zero area draws nothing.
    void ComposeNext()
    {
        if (composed_ > 0) {
            const FrameRecord& previous = frames_[composed_ - 1];
            const Area area = Clip(previous, screenWidth_, screenHeight_);
            if (!area.Empty() && (previous.disposal == DISPOSE_BACKGROUND || previous.disposal == DISPOSE_PREVIOUS)) {
                const std::size_t rowBytes = 4 * std::size_t{area.right - area.left};
                for (UINT y = area.top; y < area.bottom; ++y) {
                    BYTE* row = ScreenAt(area.left, y);
                    if (previous.disposal == DISPOSE_BACKGROUND)
                        std::memset(row, 0, rowBytes);
                    else
                        std::memcpy(row, saved_.data() + (y - area.top) * rowBytes, rowBytes);
                }
            }
        }
        const FrameRecord& record = frames_[composed_];
        const Area area = Clip(record, screenWidth_, screenHeight_);
        if (record.disposal == DISPOSE_PREVIOUS && !area.Empty()) {
            const std::size_t rowBytes = 4 * std::size_t{area.right - area.left};
            saved_.resize(rowBytes * (area.bottom - area.top));
            for (UINT y = area.top; y < area.bottom; ++y)
                std::memcpy(saved_.data() + (y - area.top) * rowBytes, ScreenAt(area.left, y), rowBytes);
        }
        table_ = TableOf(record, screenTable_);
        if (record.width > 0 && record.height > 0) {
            row_.resize(record.width);
            ScreenRows rows{*this, record, area, RowOrder(record.height, record.interlaced)};
            LzwDecoder(ReaderAt(Bytes(), record.data)).Decode(record.width, record.height, rows);
        }
        ++composed_;
    }

    // Paints the decoded row buffer as row `y` of the screen where it lies inside `area`.
    void Paint(const FrameRecord& record, const Area& area, UINT y)
    {
        if (area.Empty() || y < area.top || y >= area.bottom)
            return;
        BYTE* out = ScreenAt(area.left, y);
        const BYTE* in = row_.data() + (area.left - record.left);
        for (UINT x = area.left; x < area.right; ++x, out += 4) {
            const int value = *in++;
            if (value == record.transparent)
                continue;
            const ARGB colour = static_cast<std::size_t>(value) < table_.size() ? table_[value] : 0xff000000u;
            std::memcpy(out, &colour, 4);
        }
    }

    // The composed screen, as indices into the last frame's table where they reach every
    // pixel, else as 32-bit ARGB.
    void Emit(Frame& frame)
    {
        const int transparent = frames_[composed_ - 1].transparent;
        const ReverseTable reverse(table_, transparent);
        frame.Allocate(screenWidth_, screenHeight_, PixelFormat8bppIndexed);
        const BYTE* in = screen_.data();
        for (UINT y = 0; y < screenHeight_; ++y) {
            BYTE* out = frame.Row(y);
            for (UINT x = 0; x < screenWidth_; ++x, in += 4) {
                BYTE index = static_cast<BYTE>(transparent);
                const bool found = in[3] == 0 ? transparent >= 0
                                              : reverse.Find(std::uint32_t{in[2]} << 16 | std::uint32_t{in[1]} << 8 | in[0], index);
                if (!found) {
                    EmitArgb(frame);
                    return;
                }
                out[x] = index;
            }
        }
        SetPalette(frame, table_, transparent);
    }

    // After the last frame the screen itself becomes the frame (its rows are 32-bit ARGB
    // already): no second screen-sized buffer. Before it, the screen stays for the frames
    // that compose on it, and the frame gets a copy.
    void EmitArgb(Frame& frame)
    {
        frame.Describe(screenWidth_, screenHeight_, PixelFormat32bppARGB);
        if (composed_ == frames_.size()) {
            frame.AdoptDescribed(PixelStorage(screen_.release()));
            composed_ = 0;
            return;
        }
        frame.AllocateDescribed();
        const std::size_t rowBytes = 4 * std::size_t{screenWidth_};
        for (UINT y = 0; y < screenHeight_; ++y)
            std::memcpy(frame.Row(y), screen_.data() + y * rowBytes, rowBytes);
    }

    void SetProperties(PropertyStore& items) const
    {
        std::vector<BYTE> delays;
        for (const FrameRecord& record : frames_)
            for (int shift : {0, 8, 16, 24})
                delays.push_back(static_cast<BYTE>(static_cast<unsigned>(record.delay) >> shift));
        items.Set(PropertyTagFrameDelay, PropertyTagTypeLong, delays.data(), delays.size());
        if (loops_ >= 0)
            items.SetShort(PropertyTagLoopCount, static_cast<WORD>(loops_));
    }

    UINT screenWidth_ = 0;
    UINT screenHeight_ = 0;
    std::span<const BYTE> screenTable_;
    std::vector<FrameRecord> frames_;
    int loops_ = -1;
    // The composition so far: frames before composed_ are painted.
    UINT composed_ = 0;
    ZeroedStorage screen_;
    std::vector<BYTE> saved_;
    std::vector<ARGB> table_;
    std::vector<BYTE> row_;
};

bool RecognisesGif(std::span<const BYTE> head)
{
    return head.size() >= 6 && std::memcmp(head.data(), "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') &&
           head[5] == 'a';
}

std::unique_ptr<Decoder> OpenGifDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<GifDecoder>(std::move(file));
}

// ---- Writing -----------------------------------------------------------------------------

int WriteOutput(GifFileType* gif, const GifByteType* data, int size)
{
    auto& out = *static_cast<orvik::OutputFile*>(gif->UserData);
    return out.Write(data, static_cast<std::size_t>(size)) ? size : 0;
}

struct GifWriterCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

struct MapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// An indexed frame keeps its indices and palette; entries with alpha below 128 all become
// the one transparent entry GIF has.
IndexedPicture FromIndexed(const Frame& frame)
{
    IndexedPicture picture;
    picture.palette = frame.palette;
    if (picture.palette.empty())
        picture.palette = DefaultPalette(frame.format);
    BYTE remap[256];
    for (unsigned i = 0; i < 256; ++i) {
        remap[i] = static_cast<BYTE>(i);
        if (i < picture.palette.size() && (picture.palette[i] >> 24) < 128) {
            if (picture.transparent < 0)
                picture.transparent = static_cast<int>(i);
            remap[i] = static_cast<BYTE>(picture.transparent);
        }
    }
    const unsigned bits = Gdiplus::GetPixelFormatSize(frame.format);
    const unsigned perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    picture.indices.resize(std::size_t{frame.width} * frame.height);
    BYTE* out = picture.indices.data();
    for (UINT y = 0; y < frame.height; ++y) {
        const BYTE* row = frame.Row(y);
        for (UINT x = 0; x < frame.width; ++x)
            *out++ = remap[(row[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & mask];
    }
    return picture;
}

IndexedPicture FromColours(const Frame& frame)
{
    // 32-bit rows are reduced where they lie; others through a copy in straight ARGB.
    if (frame.format == PixelFormat32bppARGB || frame.format == PixelFormat32bppRGB)
        return ReduceColours({frame.scan0, frame.width, frame.height, frame.stride, frame.format == PixelFormat32bppRGB});
    const std::size_t rowBytes = 4 * std::size_t{frame.width};
    const std::optional<std::size_t> bytes = orvik::CheckedProduct(rowBytes, frame.height, kMaxPixelBytes);
    Require(bytes.has_value(), Gdiplus::OutOfMemory);
    std::vector<BYTE> pixels(*bytes);
    const RowConverter convert = PickRowConverter(frame.format, PixelFormat32bppARGB);
    const ConversionPalette palette = MakeConversionPalette(frame);
    for (UINT y = 0; y < frame.height; ++y)
        convert(frame.Row(y), 0, pixels.data() + y * rowBytes, 0, frame.width, palette);
    return ReduceColours({pixels.data(), frame.width, frame.height, static_cast<std::ptrdiff_t>(rowBytes), false});
}

// Raises giflib's words for `error` unless `written`.
void RequireWritten(bool written, int error)
{
    if (written)
        return;
    const char* words = GifErrorString(error);
    ThrowStatus(Gdiplus::Win32Error, std::string("GIF: ") + (words ? words : "the library failed"));
}

class GifEncoder final : public Encoder {
public:
    explicit GifEncoder(orvik::OutputFile& out) : out_(out) {}

    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters*) override
    {
        if (frame.width > 0xffff || frame.height > 0xffff)
            ThrowStatus(Gdiplus::InvalidParameter, "GIF: a picture is at most 65,535 pixels wide and high, not " +
                                                       orvik::GroupedCount(frame.width) + " x " +
                                                       orvik::GroupedCount(frame.height));
        const IndexedPicture picture =
            Gdiplus::IsIndexedPixelFormat(frame.format) ? FromIndexed(frame) : FromColours(frame);

        // A colour table holds a power of two of entries, at least two.
        int size = 2;
        while (static_cast<std::size_t>(size) < picture.palette.size())
            size *= 2;
        std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
        for (std::size_t i = 0; i < picture.palette.size(); ++i)
            colours[i] = {static_cast<GifByteType>(picture.palette[i] >> 16), static_cast<GifByteType>(picture.palette[i] >> 8),
                          static_cast<GifByteType>(picture.palette[i])};
        const std::unique_ptr<ColorMapObject, MapFreer> map(GifMakeMapObject(size, colours.data()));
        Require(map != nullptr, Gdiplus::OutOfMemory);

        int error = 0;
        std::unique_ptr<GifFileType, GifWriterCloser> gif(EGifOpen(&out_, WriteOutput, &error));
        RequireWritten(gif != nullptr, error);
        EGifSetGifVersion(gif.get(), picture.transparent >= 0);
        bool ok = EGifPutScreenDesc(gif.get(), static_cast<int>(frame.width), static_cast<int>(frame.height), 8, 0,
                                    map.get()) == GIF_OK;
        if (ok && picture.transparent >= 0) {
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, picture.transparent};
            GifByteType block[4];
            const std::size_t length = EGifGCBToExtension(&control, block);
            ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif.get(), 0, 0, static_cast<int>(frame.width), static_cast<int>(frame.height),
                                    false, nullptr) == GIF_OK;
        for (UINT y = 0; ok && y < frame.height; ++y)
            ok = EGifPutLine(gif.get(), const_cast<GifPixelType*>(picture.indices.data() + std::size_t{y} * frame.width),
                             static_cast<int>(frame.width)) == GIF_OK;
        const int putError = ok ? 0 : gif->Error;
        // Closing writes the trailer.
        const bool closed = EGifCloseFile(gif.release(), &error) == GIF_OK;
        RequireWritten(ok, putError);
        RequireWritten(closed, error);
    }

private:
    orvik::OutputFile& out_;
};

std::unique_ptr<Encoder> CreateGifEncoder(orvik::OutputFile& out) { return std::make_unique<GifEncoder>(out); }

} // namespace

extern const Codec kGifCodec = {&RecognisesGif, &OpenGifDecoder, &CreateGifEncoder};

} // namespace gdiplus_engine
