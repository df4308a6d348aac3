// Icon files (resource type 1) with BMP and PNG entries: the entry a viewer shows (the
// largest, then the deepest, of those intact) as 32-bit ARGB, its AND mask making pixels
// transparent.
// Cursor files (resource type 2) are not icons to the engine.
#include "gdiplus/codecs/codec.h"
#include "gdiplus/codecs/packed_dib.h"

#include "dib/icon_entry.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace gdiplus_engine {

namespace {

constexpr const char* kIcon = "icon";

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;

bool RecognisesIcon(std::span<const BYTE> head)
{
    return head.size() >= kDirectoryBytes + kEntryBytes && Little16(head.data()) == 0 && Little16(head.data() + 2) == 1 &&
           Little16(head.data() + 4) > 0;
}

// One entry's picture, as its own header (not the directory, which writers fill carelessly)
// describes it.
struct Entry {
    std::span<const BYTE> data;
    dib::EntryHeader header;
    std::uint64_t Area() const { return std::uint64_t{header.width} * header.height; }
};

class IconDecoder final : public Decoder {
public:
    explicit IconDecoder(std::shared_ptr<const FileBytes> file) : Decoder(std::move(file))
    {
        const std::span<const BYTE> bytes = Bytes();
        Require(RecognisesIcon(bytes), Gdiplus::UnknownImageFormat);
        const dib::Directory directory = WithEngineStatus(kIcon, [&] { return dib::ReadDirectory(bytes); });
        // Entries outside the file or with a header past reading are damaged and passed over.
        std::optional<dib::DibError> damage;
        for (const dib::DirectoryEntry& listed : directory.entries) {
            if (listed.bytes == 0 || listed.offset > bytes.size() || listed.bytes > bytes.size() - listed.offset)
                continue;
            const std::span<const BYTE> data = bytes.subspan(listed.offset, listed.bytes);
            try {
                entries_.push_back({data, dib::ReadEntryHeader(data)});
            } catch (const dib::DibError& error) {
                damage = error;
            }
        }
        if (entries_.empty() && damage)
            ThrowDibError(kIcon, *damage);
        Require(!entries_.empty(), Gdiplus::InvalidParameter, "icon: no entry of its directory lies within the file");
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.Area() != b.Area() ? a.Area() > b.Area() : a.header.bitCount > b.header.bitCount;
        });
    }

    // The best entry whose pixels decode (as 32-bit ARGB, its AND mask making pixels
    // transparent); the next best where they do not.
    void DecodeFrame(UINT index, Frame& frame) override
    {
        Require(index == 0);
        StatusError last{Gdiplus::InvalidParameter, {}};
        for (const Entry& entry : entries_) {
            try {
                RequireFitsImageArray(entry.header.width, entry.header.height);
                Frame decoded;
                decoded.Allocate(entry.header.width, entry.header.height, PixelFormat32bppARGB);
                WithEngineStatus(kIcon, [&] { return dib::DecodeEntry(entry.data, entry.header, decoded.scan0, decoded.stride); });
                frame = std::move(decoded);
                return;
            } catch (StatusError& error) {
                last = std::move(error);
            }
        }
        throw last;
    }

private:
    std::vector<Entry> entries_;  // best first
};

std::unique_ptr<Decoder> OpenIconDecoder(std::shared_ptr<const FileBytes> file)
{
    return std::make_unique<IconDecoder>(std::move(file));
}

} // namespace

extern const Codec kIconCodec = {&RecognisesIcon, &OpenIconDecoder, nullptr};

} // namespace gdiplus_engine
