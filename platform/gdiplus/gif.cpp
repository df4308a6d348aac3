// GIF through giflib: frames along FrameDimensionTime, each the whole logical screen as an
// animation viewer shows it; still pictures written with their own palette or a reduced one.
#include "gdiplus/codec.h"
#include "gdiplus/pixels.h"
#include "gdiplus/quantize.h"
#include "gdiplus/zeroed_storage.h"

#include "kernel/file_service.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace gdiplus_engine {

namespace {

// ---- Reading -----------------------------------------------------------------------------

struct MemoryCursor {
    // `position` stays between 0 and bytes.size(), which keeps the subtraction in ReadMemory from
    // wrapping. The span is a view: the file's bytes must outlive the cursor.
    std::span<const BYTE> bytes;
    std::size_t position = 0;
};

// giflib's read callback. At the end of the data it returns fewer bytes than asked, or 0, which
// giflib takes as a read failure; with 10 bytes left and 16 asked for, it copies 10 and returns
// 10.
int ReadMemory(GifFileType* gif, GifByteType* out, int size)
{
    auto& cursor = *static_cast<MemoryCursor*>(gif->UserData);
    if (size <= 0)
        return 0;
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(size), cursor.bytes.size() - cursor.position);
    std::memcpy(out, cursor.bytes.data() + cursor.position, count);
    cursor.position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifReader = std::unique_ptr<GifFileType, GifCloser>;

// A frame as the file describes it: where it lies and how it is shown.
struct FrameRecord {
    int left = 0, top = 0, width = 0, height = 0;
    // Until a control block says otherwise the frame is left in place and has no transparent
    // index; NO_TRANSPARENT_COLOR is -1, which no pixel value equals.
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    int delay = 0;
};

// The part of a frame inside the screen; empty when none is.
struct Area {
    UINT left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return left >= right || top >= bottom; }
};

// Sums in long long and clamps each edge on its own. On a screen 100 wide, a frame at left 90 with
// width 20 gives 90 to 100, and one at left 120 gives 100 to 100, which is empty.
Area Clip(const FrameRecord& record, UINT screenWidth, UINT screenHeight)
{
    auto clamp = [](long long value, UINT limit) { return static_cast<UINT>(std::clamp<long long>(value, 0, limit)); };
    return {clamp(record.left, screenWidth), clamp(record.top, screenHeight),
            clamp(static_cast<long long>(record.left) + record.width, screenWidth),
            clamp(static_cast<long long>(record.top) + record.height, screenHeight)};
}

// Rows in the order an interlaced image stores them.
class RowOrder {
public:
    RowOrder(int height, bool interlaced) : height_(height), interlaced_(interlaced) {}
    // The picture row of the image's `n`th stored row.
    int operator()(int n) const
    {
        if (!interlaced_)
            return n;
        // The four passes store every 8th row from 0, every 8th from 4, every 4th from 2 and every
        // 2nd from 1. For height 10 they hold 2, 1, 2 and 5 rows, so stored row 3 skips the first
        // two passes and is picture row 2.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        static constexpr int kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            const int rows = height_ > kStart[pass] ? (height_ - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
            if (n < rows)
                return kStart[pass] + n * kStep[pass];
            n -= rows;
        }
        return height_;
    }

private:
    int height_;
    bool interlaced_;
};

// The colour table a frame is drawn with: its own, else the file's, else greys.
std::vector<ARGB> TableOf(const GifFileType* gif)
{
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    std::vector<ARGB> table;
    // Without a usable table each index stands for a grey of the same level, 0 black to 255 white.
    if (!map || !map->Colors || map->ColorCount <= 0) {
        for (ARGB level = 0; level < 256; ++level)
            table.push_back(0xff000000u | level << 16 | level << 8 | level);
        return table;
    }
    // All entries are opaque here; transparency belongs to the frame and is applied by SetPalette
    // and ComposeNext. The table never exceeds 256 entries, which ReverseTable counts on.
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        const GifColorType& c = map->Colors[i];
        table.push_back(0xff000000u | ARGB{c.Red} << 16 | ARGB{c.Green} << 8 | c.Blue);
    }
    return table;
}

// Rewinds the cursor and reads the header through it. The reader keeps the cursor's address, so
// the cursor must outlive it and serve no other reader meanwhile.
GifReader OpenReader(MemoryCursor& cursor)
{
    cursor.position = 0;
    int error = 0;
    GifReader gif(DGifOpen(&cursor, ReadMemory, &error));
    Require(gif != nullptr);
    return gif;
}

// Moves on to the next image and reads its descriptor; false at the end of the file.
bool NextImage(GifFileType* gif)
{
    // Extensions are stepped over block by block, as their contents were already gathered by
    // WalkFile; the next record starts only after the last block. On success the reader stands at
    // the image's first row, and the caller has to read all rows before the next call.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE)
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            return DGifGetImageDesc(gif) == GIF_OK;
        if (type != EXTENSION_RECORD_TYPE)
            return false;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK)
            return false;
        while (block)
            if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                return false;
    }
}

// Walks the file's records once: every complete frame with its control block, and the
// animation's loop count. A frame cut short ends the walk; the frames before it stand.
struct Walk {
    std::vector<FrameRecord> frames;
    // -1 means no loop block was found, as distinct from a stored count of 0.
    int loops = -1;
};

Walk WalkFile(GifFileType* gif)
{
    Walk walk;
    FrameRecord next;
    bool loopBlockNext = false;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE)
            break;
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK)
                break;
            next.left = gif->Image.Left;
            next.top = gif->Image.Top;
            next.width = gif->Image.Width;
            next.height = gif->Image.Height;
            int codeSize = 0;
            GifByteType* block = nullptr;
            // Steps through the compressed blocks without unpacking them, just to learn that they
            // are all there.
            bool complete = DGifGetCode(gif, &codeSize, &block) == GIF_OK;
            while (complete && block)
                complete = DGifGetCodeNext(gif, &block) == GIF_OK;
            if (!complete)
                break;
            walk.frames.push_back(next);
            // A control block covers one image only, so the next frame starts from the defaults.
            next = FrameRecord{};
            continue;
        }
        if (type != EXTENSION_RECORD_TYPE)
            break;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK)
            break;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                next.disposal = control.DisposalMode;
                next.transparent = control.TransparentColor;
                next.delay = control.DelayTime;
            }
        }
        // Set anew for each extension, so the loop count is looked for only in the blocks right
        // after one of these two 11-byte names.
        loopBlockNext = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                        (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
        bool readable = true;
        while (readable && block) {
            readable = DGifGetExtensionNext(gif, &block) == GIF_OK;
            if (readable && block && loopBlockNext && block[0] >= 3 && block[1] == 1) {
                // Low byte first: a block of 3, 1, 5, 0 sets `loops` to 5.
                walk.loops = block[2] | block[3] << 8;
                loopBlockNext = false;
            }
        }
        if (!readable)
            break;
    }
    return walk;
}

// Palette lookups for whole composed screens: opaque colours to their entries.
class ReverseTable {
public:
    // Inserts from the last entry down, so that among equal colours the lowest index wins: with
    // white at 3 and 7, index 3 overwrites 7. The transparent entry is left out, or an opaque
    // pixel of its colour would vanish.
    ReverseTable(const std::vector<ARGB>& table, int transparent)
    {
        for (std::size_t i = table.size(); i-- > 0;)
            if (static_cast<int>(i) != transparent)
                Insert(table[i] & 0xffffffu, static_cast<BYTE>(i));
    }
    // Probes from the hash slot until the colour or an empty slot turns up. At most 256 of the
    // 1024 slots are filled, so an empty one is always met; on false `index` is unchanged.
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
    // Keeps the top 10 bits of the 32-bit product, a slot from 0 to 1023.
    static unsigned Hash(std::uint32_t rgb) { return (rgb * 2654435761u) >> 22; }
    void Insert(std::uint32_t rgb, BYTE index)
    {
        unsigned slot = Hash(rgb);
        while (keys_[slot] != 0 && keys_[slot] != rgb + 1)
            slot = (slot + 1) & (kSlots - 1);
        // Stored plus one, because 0 marks an empty slot and black is 0.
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
        // Only the alpha is cleared; the colour stays. With 4 entries and transparent index 5 the
        // table has grown to 6, entry 4 being opaque black.
        table[static_cast<std::size_t>(transparent)] &= 0x00ffffffu;
        frame.paletteFlags = Gdiplus::PaletteFlagsHasAlpha;
    } else {
        frame.paletteFlags = 0;
    }
    frame.palette = std::move(table);
}

class GifDecoder final : public Decoder {
public:
    // Checks the file once, up front: later calls rely on a positive screen size and at least one
    // complete frame. The walk's reader uses cursor_ too, but is closed before the constructor
    // returns, leaving the cursor to Compose.
    explicit GifDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file))
    {
        cursor_.bytes = Bytes();
        GifReader gif = OpenReader(cursor_);
        Require(gif->SWidth > 0 && gif->SHeight > 0);
        screenWidth_ = static_cast<UINT>(gif->SWidth);
        screenHeight_ = static_cast<UINT>(gif->SHeight);
        Require(std::size_t{screenWidth_} * screenHeight_ <= kMaxPixelBytes, Gdiplus::OutOfMemory);
        Walk walk = WalkFile(gif.get());
        Require(!walk.frames.empty());
        frames_ = std::move(walk.frames);
        loops_ = walk.loops;
    }

    const GUID& FrameDimension() const override { return Gdiplus::FrameDimensionTime; }
    UINT FrameCount() const override { return static_cast<UINT>(frames_.size()); }

    // Chooses between two routes: direct decoding keeps the file's own indices, while anything
    // else is composed onto the screen. The properties describe the whole animation and are the
    // same for each frame.
    void DecodeFrame(UINT index, Frame& frame) override
    {
        Require(index < frames_.size());
        const FrameRecord& first = frames_[0];
        // A first frame that covers the screen is the picture itself, indices and all.
        if (index == 0 && first.left == 0 && first.top == 0 && static_cast<UINT>(first.width) == screenWidth_ &&
            static_cast<UINT>(first.height) == screenHeight_)
            DecodeFirst(frame);
        else
            Compose(index, frame);
        SetProperties(frame.properties);
    }

private:
    void DecodeFirst(Frame& frame)
    {
        // A cursor of its own: the composition's reader may stand anywhere in the file.
        MemoryCursor cursor{Bytes()};
        GifReader gif = OpenReader(cursor);
        Require(NextImage(gif.get()));
        frame.Allocate(screenWidth_, screenHeight_, PixelFormat8bppIndexed);
        SetPalette(frame, TableOf(gif.get()), frames_[0].transparent);
        const RowOrder order(static_cast<int>(screenHeight_), gif->Image.Interlace);
        for (UINT n = 0; n < screenHeight_; ++n)
            Require(DGifGetLine(gif.get(), frame.Row(static_cast<UINT>(order(static_cast<int>(n)))),
                                static_cast<int>(screenWidth_)) == GIF_OK,
                    Gdiplus::GenericError);
    }

    // The screen after frame `index`, composed from the start or from the frame last composed.
    void Compose(UINT index, Frame& frame)
    {
        // composed_ counts the painted frames. After frame 3 it is 4: asking for frame 5 paints 4
        // and 5, while frame 3 or an earlier one starts over, since painting cannot be undone.
        if (!reader_ || composed_ > index) {
            const std::size_t bytes = std::size_t{screenWidth_} * screenHeight_;
            Require(bytes <= kMaxPixelBytes / 4, Gdiplus::OutOfMemory);
            reader_.reset();
            reader_ = OpenReader(cursor_);
            screen_ = ZeroedStorage(bytes * 4);  // transparent until a frame paints it
            composed_ = 0;
        }
        while (composed_ <= index)
            ComposeNext();
        Emit(frame);
    }

    // Four bytes a pixel, rows without padding, in the order blue, green, red, alpha that a
    // little-endian ARGB value has in memory.
    BYTE* ScreenAt(UINT x, UINT y) { return screen_.data() + 4 * (std::size_t{y} * screenWidth_ + x); }

    // Undoes what the previous frame's disposal asks for, then paints the next frame.
    void ComposeNext()
    {
        // Disposal waits until the next frame is wanted; done any sooner, it would remove the
        // frame from the screen before Emit copies it.
        if (composed_ > 0) {
            const FrameRecord& previous = frames_[composed_ - 1];
            const Area area = Clip(previous, screenWidth_, screenHeight_);
            if (!area.Empty() && (previous.disposal == DISPOSE_BACKGROUND || previous.disposal == DISPOSE_PREVIOUS)) {
                const std::size_t rowBytes = 4 * std::size_t{area.right - area.left};
                for (UINT y = area.top; y < area.bottom; ++y) {
                    BYTE* row = ScreenAt(area.left, y);
                    // Background here means transparent, not the file's background colour.
                    // `saved_` was filled from the same area before the previous frame was
                    // painted.
                    if (previous.disposal == DISPOSE_BACKGROUND)
                        std::memset(row, 0, rowBytes);
                    else
                        std::memcpy(row, saved_.data() + (y - area.top) * rowBytes, rowBytes);
                }
            }
        }
        GifFileType* gif = reader_.get();
        Require(NextImage(gif), Gdiplus::GenericError);
        const FrameRecord& record = frames_[composed_];
        const Area area = Clip(record, screenWidth_, screenHeight_);
        // Must come before painting: these are the pixels the next call puts back.
        if (record.disposal == DISPOSE_PREVIOUS && !area.Empty()) {
            const std::size_t rowBytes = 4 * std::size_t{area.right - area.left};
            saved_.resize(rowBytes * (area.bottom - area.top));
            for (UINT y = area.top; y < area.bottom; ++y)
                std::memcpy(saved_.data() + (y - area.top) * rowBytes, ScreenAt(area.left, y), rowBytes);
        }
        table_ = TableOf(gif);
        const RowOrder order(record.height, gif->Image.Interlace);
        row_.resize(static_cast<std::size_t>(record.width));
        for (int n = 0; n < record.height; ++n) {
            // Rows outside the screen are read as well, because the data can only be unpacked in
            // sequence and the next record follows the last row.
            Require(DGifGetLine(gif, row_.data(), record.width) == GIF_OK, Gdiplus::GenericError);
            const long long y = static_cast<long long>(record.top) + order(n);
            if (y < area.top || y >= area.bottom)
                continue;
            BYTE* out = ScreenAt(area.left, static_cast<UINT>(y));
            for (UINT x = area.left; x < area.right; ++x, out += 4) {
                const int value = row_[x - static_cast<UINT>(record.left)];
                if (value == record.transparent)
                    continue;
                // An index past the table is drawn as opaque black instead of reading beyond it.
                const ARGB colour = static_cast<std::size_t>(value) < table_.size() ? table_[value] : 0xff000000u;
                std::memcpy(out, &colour, 4);
            }
        }
        ++composed_;
    }

    // The composed screen, as indices into the last frame's table where they reach every
    // pixel, else as 32-bit ARGB.
    void Emit(Frame& frame)
    {
        const int transparent = frames_[composed_ - 1].transparent;
        // Only the last frame's table is at hand, so a colour left by an earlier frame may have no
        // entry in it.
        const ReverseTable reverse(table_, transparent);
        frame.Allocate(screenWidth_, screenHeight_, PixelFormat8bppIndexed);
        const BYTE* in = screen_.data();
        for (UINT y = 0; y < screenHeight_; ++y) {
            BYTE* out = frame.Row(y);
            for (UINT x = 0; x < screenWidth_; ++x, in += 4) {
                BYTE index = static_cast<BYTE>(transparent);
                // A transparent pixel needs a transparent index, which `index` already holds; if
                // the frame has none, `transparent` is -1 and the whole screen goes out as ARGB.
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

    void EmitArgb(Frame& frame)
    {
        frame.Allocate(screenWidth_, screenHeight_, PixelFormat32bppARGB);
        const std::size_t rowBytes = 4 * std::size_t{screenWidth_};
        for (UINT y = 0; y < screenHeight_; ++y)
            std::memcpy(frame.Row(y), screen_.data() + y * rowBytes, rowBytes);
    }

    void SetProperties(PropertyStore& items) const
    {
        std::vector<BYTE> delays;
        // One 32-bit value per frame, low byte first: a delay of 10 becomes 10, 0, 0, 0.
        for (const FrameRecord& record : frames_)
            for (int shift : {0, 8, 16, 24})
                delays.push_back(static_cast<BYTE>(static_cast<unsigned>(record.delay) >> shift));
        items.Set(PropertyTagFrameDelay, PropertyTagTypeLong, delays.data(), delays.size());
        if (loops_ >= 0)
            items.SetShort(PropertyTagLoopCount, static_cast<WORD>(loops_));
    }

    // Declared before reader_, which points at it, so it is destroyed after it.
    MemoryCursor cursor_;
    UINT screenWidth_ = 0;
    UINT screenHeight_ = 0;
    std::vector<FrameRecord> frames_;
    int loops_ = -1;
    // The composition so far: the reader stands after frame composed_ - 1.
    GifReader reader_;
    UINT composed_ = 0;
    ZeroedStorage screen_;
    std::vector<BYTE> saved_;
    std::vector<ARGB> table_;
    std::vector<GifPixelType> row_;
};

// Accepts GIF87a and GIF89a. The length test comes first, as the rest reads six bytes.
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
    // Returning 0 instead of `size` is how a failed write reaches giflib, whose write callback
    // this is.
    return out.Write(data, static_cast<std::size_t>(size)) ? size : 0;
}

// Covers the paths that leave early; AddFrame releases the handle before its own close so that it
// is not closed twice.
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
    // Maps the frame's index to the output index. If entries 2 and 5 have alpha below 128, 2
    // becomes the transparent entry and both map to 2; others map to themselves.
    BYTE remap[256];
    for (unsigned i = 0; i < 256; ++i) {
        remap[i] = static_cast<BYTE>(i);
        if (i < picture.palette.size() && (picture.palette[i] >> 24) < 128) {
            if (picture.transparent < 0)
                picture.transparent = static_cast<int>(i);
            remap[i] = static_cast<BYTE>(picture.transparent);
        }
    }
    // Pixels are packed from the high bits down. With 4 bits, perByte is 2 and the mask 15: pixel
    // 2 is the high half of byte 1 and pixel 3 its low half.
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
    const std::size_t rowBytes = 4 * std::size_t{frame.width};
    Require(rowBytes <= kMaxPixelBytes / frame.height, Gdiplus::OutOfMemory);
    std::vector<BYTE> pixels(rowBytes * frame.height);
    const RowConverter convert = PickRowConverter(frame.format, PixelFormat32bppARGB);
    const ConversionPalette palette = MakeConversionPalette(frame);
    for (UINT y = 0; y < frame.height; ++y)
        convert(frame.Row(y), 0, pixels.data() + y * rowBytes, 0, frame.width, palette);
    return ReduceColours(pixels.data(), frame.width, frame.height, static_cast<std::ptrdiff_t>(rowBytes));
}

class GifEncoder final : public Encoder {
public:
    explicit GifEncoder(orvik::OutputFile& out) : out_(out) {}

    // Writes a complete GIF, header to trailer, in this one call and ignores the encoder
    // parameters.
    void AddFrame(const Frame& frame, const Gdiplus::EncoderParameters*) override
    {
        Require(frame.width <= 0xffff && frame.height <= 0xffff);
        const IndexedPicture picture =
            Gdiplus::IsIndexedPixelFormat(frame.format) ? FromIndexed(frame) : FromColours(frame);

        // A colour table holds a power of two of entries, at least two.
        int size = 2;
        // 5 colours give a table of 8, the last 3 black; a single colour gives 2.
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
        Require(gif != nullptr, Gdiplus::Win32Error);
        // Control extensions belong to GIF89a, so transparency picks that version; it has to be
        // set before the screen descriptor, which writes the header.
        EGifSetGifVersion(gif.get(), picture.transparent >= 0);
        bool ok = EGifPutScreenDesc(gif.get(), static_cast<int>(frame.width), static_cast<int>(frame.height), 8, 0,
                                    map.get()) == GIF_OK;
        if (ok && picture.transparent >= 0) {
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, picture.transparent};
            GifByteType block[4];
            const std::size_t length = EGifGCBToExtension(&control, block);
            ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) == GIF_OK;
        }
        // No table of its own: the image uses the one from the screen descriptor.
        ok = ok && EGifPutImageDesc(gif.get(), 0, 0, static_cast<int>(frame.width), static_cast<int>(frame.height),
                                    false, nullptr) == GIF_OK;
        for (UINT y = 0; ok && y < frame.height; ++y)
            ok = EGifPutLine(gif.get(), const_cast<GifPixelType*>(picture.indices.data() + std::size_t{y} * frame.width),
                             static_cast<int>(frame.width)) == GIF_OK;
        // Closing writes the trailer.
        ok = EGifCloseFile(gif.release(), &error) == GIF_OK && ok;
        // Closing stands left of `&& ok`, so it also runs after an earlier failure, and a failure
        // at either point fails the frame.
        Require(ok, Gdiplus::Win32Error);
    }

private:
    orvik::OutputFile& out_;
};

std::unique_ptr<Encoder> CreateGifEncoder(orvik::OutputFile& out) { return std::make_unique<GifEncoder>(out); }

} // namespace

const Codec kGifCodec = {&RecognisesGif, &OpenGifDecoder, &CreateGifEncoder};

} // namespace gdiplus_engine
