// The stream on global memory as callers use it: write a file into it, seek back, read it
// out; growth, sizes, positions, ownership of the block and the interface table.
#include "com/com.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// Drives an IStream over a global memory block through its interface methods, then checks the
// memory functions beneath it directly. NewStream returns an owning pointer whose deleter calls
// Release, so a test's reference ends with its scope. SeekTo, StreamSize and ReadAll wrap the
// calls with their checks; they share the stream's single position, and ReadAll moves it to the
// end. Counting supplies bytes whose values show where they came from.
struct StreamRelease {
    void operator()(IStream* stream) const { stream->Release(); }
};
using StreamPtr = std::unique_ptr<IStream, StreamRelease>;

// With no block given, the stream allocates its own. deleteOnRelease decides whether the block is
// freed along with the stream or stays with the caller.
StreamPtr NewStream(HGLOBAL block = nullptr, BOOL deleteOnRelease = TRUE)
{
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(block, deleteOnRelease, &stream), S_OK);
    return StreamPtr(stream);
}

ULONGLONG SeekTo(IStream& stream, LONGLONG move, DWORD origin, HRESULT expected = S_OK)
{
    LARGE_INTEGER distance{};
    distance.QuadPart = move;
    ULARGE_INTEGER position{};
    // A marker value, so that a successful Seek which forgot to report its position would not pass
    // for position 0.
    position.QuadPart = 0xDEAD;
    EXPECT_EQ(stream.Seek(distance, origin, &position), expected);
    return position.QuadPart;
}

ULONGLONG StreamSize(IStream& stream)
{
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that the caller would have to free.
    EXPECT_EQ(stream.Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, DWORD{STGTY_STREAM});
    return stat.cbSize.QuadPart;
}

std::vector<BYTE> ReadAll(IStream& stream)
{
    SeekTo(stream, 0, STREAM_SEEK_SET);
    // Asks for 16 bytes more than the stream holds, so Read has to stop at the end by itself; the
    // short read still returns S_OK, and the count trims the buffer.
    std::vector<BYTE> bytes(static_cast<std::size_t>(StreamSize(stream)) + 16);
    ULONG read = 0;
    EXPECT_EQ(stream.Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    bytes.resize(read);
    return bytes;
}

std::vector<BYTE> Counting(std::size_t count)
{
    std::vector<BYTE> bytes(count);
    // Values start at 1 and wrap after 255 to 0, so the byte at index 96 is 97. The pattern
    // repeats every 256 bytes, which does not divide 1000, so a 1000-byte piece put in its
    // neighbour's place would show.
    std::iota(bytes.begin(), bytes.end(), BYTE{1});
    return bytes;
}

TEST(MemoryStream, WrittenPiecesReadBackWhole)
{
    StreamPtr stream = NewStream();
    EXPECT_EQ(StreamSize(*stream), 0u);
    const std::vector<BYTE> data = Counting(1 << 20);
    for (std::size_t at = 0; at < data.size(); at += 1000) {
        // 1048576 bytes make 1048 full pieces and a last one of 576, forcing the block to grow
        // many times.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(1000, data.size() - at));
        ULONG written = 0;
        ASSERT_EQ(stream->Write(data.data() + at, piece, &written), S_OK);
        ASSERT_EQ(written, piece);
    }
    EXPECT_EQ(StreamSize(*stream), data.size());
    // Moving by 0 from the current position is how a caller asks where the stream stands.
    EXPECT_EQ(SeekTo(*stream, 0, STREAM_SEEK_CUR), data.size());
    EXPECT_EQ(ReadAll(*stream), data);

    // At the end a read succeeds with nothing.
    BYTE byte = 0;
    ULONG read = 7;
    EXPECT_EQ(stream->Read(&byte, 1, &read), S_OK);
    EXPECT_EQ(read, 0u);
}

TEST(MemoryStream, SeeksFromEachOrigin)
{
    StreamPtr stream = NewStream();
    const std::vector<BYTE> data = Counting(100);
    ASSERT_EQ(stream->Write(data.data(), 100, nullptr), S_OK);

    EXPECT_EQ(SeekTo(*stream, 10, STREAM_SEEK_SET), 10u);
    EXPECT_EQ(SeekTo(*stream, 5, STREAM_SEEK_CUR), 15u);
    // Offsets from the end are added to the size: 100 - 4 = 96. The 8-byte read that follows
    // therefore gets 4 bytes and leaves the position at 100.
    EXPECT_EQ(SeekTo(*stream, -4, STREAM_SEEK_END), 96u);
    BYTE tail[8] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(tail, sizeof tail, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(tail[0], data[96]);

    // Before the start, and an unknown origin: refused, position kept.
    SeekTo(*stream, -101, STREAM_SEEK_END, STG_E_INVALIDFUNCTION);
    // The known origins are 0, 1 and 2, so 3 is unknown. The seek before it aimed at 100 - 101 =
    // -1.
    SeekTo(*stream, 0, 3, STG_E_INVALIDFUNCTION);
    EXPECT_EQ(SeekTo(*stream, 0, STREAM_SEEK_CUR), 100u);
}

TEST(MemoryStream, WritingPastTheEndLeavesZeroBytesBetween)
{
    StreamPtr stream = NewStream();
    // Seeking past the end of an empty stream is allowed. The write then makes the size 11: ten
    // zero bytes and the mark.
    SeekTo(*stream, 10, STREAM_SEEK_SET);
    const BYTE mark = 0xAB;
    ASSERT_EQ(stream->Write(&mark, 1, nullptr), S_OK);
    std::vector<BYTE> expected(11, 0);
    expected[10] = mark;
    EXPECT_EQ(ReadAll(*stream), expected);
}

TEST(MemoryStream, SetSizeKeepsThePosition)
{
    StreamPtr stream = NewStream();
    const std::vector<BYTE> data = Counting(50);
    ASSERT_EQ(stream->Write(data.data(), 50, nullptr), S_OK);
    ULARGE_INTEGER size{};
    size.QuadPart = 20;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    // The size is now 20 but the position stays at 50, beyond the end.
    EXPECT_EQ(SeekTo(*stream, 0, STREAM_SEEK_CUR), 50u);
    EXPECT_EQ(ReadAll(*stream), std::vector<BYTE>(data.begin(), data.begin() + 20));

    size.QuadPart = 30;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    // Bytes 20 to 29 must come back as zeros, not as the old values 21 to 30 that were cut off
    // when the stream shrank.
    std::vector<BYTE> grown(data.begin(), data.begin() + 20);
    grown.resize(30, 0);
    EXPECT_EQ(ReadAll(*stream), grown);
}

TEST(MemoryStream, TooLargeAGrowthIsRefusedAndChangesNothing)
{
    StreamPtr stream = NewStream();
    const std::vector<BYTE> data = Counting(4);
    ASSERT_EQ(stream->Write(data.data(), 4, nullptr), S_OK);
    SeekTo(*stream, 0xFFFFFF00ll, STREAM_SEEK_SET);
    // Starts at 9 so that the check for 0 proves the failed Write set the count itself.
    ULONG written = 9;
    EXPECT_EQ(stream->Write(data.data(), 4, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    ULARGE_INTEGER size{};
    // 8 GiB. The check accepts any failure code; what matters is that the four bytes survive both
    // refusals.
    size.QuadPart = 1ull << 33;
    EXPECT_TRUE(FAILED(stream->SetSize(size)));
    EXPECT_EQ(ReadAll(*stream), data);
}

TEST(MemoryStream, NullPointersAreRefused)
{
    // A non-null dummy that is not dereferenced here; Clone must overwrite it with null even
    // though it is not implemented.
    IStream* none = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    StreamPtr stream = NewStream();
    EXPECT_EQ(stream->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Clone(&none), E_NOTIMPL);
    EXPECT_EQ(none, nullptr);
}

TEST(MemoryStream, AnswersItsStreamInterfacesOnly)
{
    StreamPtr stream = NewStream();
    for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
        void* answer = nullptr;
        ASSERT_EQ(stream->QueryInterface(*iid, &answer), S_OK);
        EXPECT_EQ(answer, static_cast<void*>(stream.get()));
        // A successful QueryInterface adds a reference, which has to be given back or the count
        // check at the end would fail.
        static_cast<IUnknown*>(answer)->Release();
    }
    // Set to a non-null value first, so that null afterwards shows the refused query cleared it.
    void* answer = stream.get();
    EXPECT_EQ(stream->QueryInterface(IID_IDispatch, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
    // The count went back to the one reference the test holds.
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
}

TEST(MemoryStream, CopiesIntoAnotherStream)
{
    StreamPtr source = NewStream();
    const std::vector<BYTE> data = Counting(200000);
    ASSERT_EQ(source->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);
    SeekTo(*source, 1000, STREAM_SEEK_SET);
    StreamPtr target = NewStream();
    ULARGE_INTEGER count{};
    // The largest possible count means "to the end". Copying starts at the source's position,
    // 1000, so 199000 of the 200000 bytes move.
    count.QuadPart = ~0ull;
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    ASSERT_EQ(source->CopyTo(target.get(), count, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, data.size() - 1000);
    EXPECT_EQ(written.QuadPart, data.size() - 1000);
    EXPECT_EQ(ReadAll(*target), std::vector<BYTE>(data.begin() + 1000, data.end()));
}

TEST(MemoryStream, ReadsAGivenBlockAndLeavesItToTheCallerUnlessAsked)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<BYTE*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    bytes[0] = 7;
    bytes[1] = 8;
    bytes[2] = 9;
    GlobalUnlock(block);
    {
        StreamPtr stream = NewStream(block, FALSE);
        HGLOBAL under = nullptr;
        ASSERT_EQ(GetHGlobalFromStream(stream.get(), &under), S_OK);
        EXPECT_EQ(under, block);
        EXPECT_EQ(ReadAll(*stream), (std::vector<BYTE>{7, 8, 9}));
        // ReadAll left the position at 3, the end. A zero-length write succeeds without changing
        // anything, so the next byte lands at index 3 and the block grows to 4.
        ASSERT_EQ(stream->Write(bytes, 0, nullptr), S_OK);
        const BYTE more = 10;
        ASSERT_EQ(stream->Write(&more, 1, nullptr), S_OK);
    }
    // The stream is gone, the block stays with what it wrote.
    ASSERT_EQ(GlobalSize(block), 4u);
    // Locked anew because growing the block may have moved it, which would leave the earlier
    // pointer stale.
    bytes = static_cast<BYTE*>(GlobalLock(block));
    EXPECT_EQ(bytes[3], 10);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(MemoryStream, DeleteOnReleaseFreesTheBlock)
{
    HGLOBAL block = GlobalAlloc(GHND, 16);
    ASSERT_NE(block, nullptr);
    NewStream(block, TRUE).reset();
    // GlobalFree returns null on success and the handle on failure, so getting the handle back
    // means it no longer named a block.
    EXPECT_EQ(GlobalFree(block), block) << "the block was freed with the stream";
}

TEST(GlobalMemory, LockedBlocksKeepTheirPlace)
{
    HGLOBAL block = GlobalAlloc(GHND, 8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), 8u);
    ASSERT_NE(GlobalLock(block), nullptr);
    ASSERT_NE(GlobalLock(block), nullptr);
    // Two locks are held, so the block may not move and the growth is refused.
    EXPECT_EQ(GlobalReAlloc(block, 64, GMEM_MOVEABLE), nullptr);
    // Locks are counted. The first unlock leaves one and returns non-zero; the second drops the
    // last and returns FALSE with ERROR_SUCCESS; a third also returns FALSE, but with
    // ERROR_NOT_LOCKED. FALSE alone does not tell the last two apart, so the error code must be
    // read too.
    EXPECT_NE(GlobalUnlock(block), FALSE);
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GlobalUnlock(block), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // With no locks left the same growth succeeds, and the handle stays the same even if the
    // memory moves.
    EXPECT_EQ(GlobalReAlloc(block, 64, GMEM_MOVEABLE), block);
    EXPECT_EQ(GlobalSize(block), 64u);
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalSize(block), 0u);
    EXPECT_EQ(GlobalLock(block), nullptr);
}

} // namespace
