// J2kCodec: the quality rule, saving and loading back, refused arrays, the destination
// after a failed save, colour spaces, the 'ihdr' size, damaged files and two threads.
#include "j2k_test_support.h"

#include "jpeg2000/jp2_boxes.h"

#include <climits>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace j2k_test;

TEST(J2kQuality, RateTable)
{
    const struct {
        LONG quality;
        std::optional<double> rate;
    } cases[] = {
        {INT_MAX, std::nullopt}, {150, std::nullopt}, {100, std::nullopt}, {99, 0.912}, {90, 0.3981},
        {75, 0.1},               {50, 0.01},          {0, 0.0001},         {-25, 1e-05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        const auto rate = orvik::J2kRate(c.quality);
        ASSERT_EQ(rate.has_value(), c.rate.has_value());
        if (rate) {
            EXPECT_DOUBLE_EQ(*rate, *c.rate);
        }
    }
    // Far below 0 the rate still is a number a text could hold.
    const auto lowest = orvik::J2kRate(INT_MIN);
    // So small a power may underflow to 0, which is accepted; a missing rate would mean lossless,
    // and a NaN would fail the comparison.
    ASSERT_TRUE(lowest);
    EXPECT_GE(*lowest, 0.0);
}

// Names are taken relative to the scratch folder. Save and Load make a new codec for each call, so
// a loaded picture can owe nothing to state kept from the save.
class J2kCodecTest : public ScratchTest {
protected:
    bool Save(Picture& picture, const std::string& name, LONG quality)
    {
        const orvik_test::OleString path = WidePath(name);
        return orvik::J2kCodec().Save(path.c_str(), picture.ref(), quality);
    }
    bool Load(const std::string& name, Picture& picture)
    {
        const orvik_test::OleString path = WidePath(name);
        return orvik::J2kCodec().Load(path.c_str(), picture.ref());
    }
    // The names in the scratch folder.
    std::vector<std::string> Listing() const
    {
        // Sorted because a directory iterator promises no order. Comparing the full list also
        // reveals temporary files left behind under unknown names.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(J2kCodecTest, LosslessRoundTripKeepsBlueGreenRed)
{
    // Besides an ordinary size these are single pixels, columns and rows, which leave the wavelet
    // transform little or nothing to split. Quality 150 has to be as lossless as 100.
    const struct {
        LONG width, height, quality;
    } cases[] = {{67, 45, 100}, {67, 45, 150}, {1, 1, 100}, {1, 7, 100}, {9, 1, 100}, {300, 2, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " quality " << c.quality);
        Picture original(c.width, c.height);
        PaintPhotograph(original);
        ASSERT_TRUE(Save(original, "round.jp2", c.quality));
        Picture loaded;
        ASSERT_TRUE(Load("round.jp2", loaded));
        EXPECT_TRUE(SameColours(original, loaded));
        EXPECT_EQ(loaded.At(0, 0, 3), 0) << "alpha is the caller's to set";
    }
}

TEST_F(J2kCodecTest, WritesJp2WhateverTheExtension)
{
    Picture original(8, 6);
    PaintPhotograph(original);
    ASSERT_TRUE(Save(original, "picture.png", 100));
    const Bytes file = ReadBytes(Path("picture.png"));
    const Bytes signature = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    ASSERT_GE(file.size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
    // Three unsigned 8-bit components, sRGB by enumeration.
    const std::vector<Box> header = SplitBoxes(Find(SplitBoxes(file), "jp2h").payload);
    // The payload starts with height and width, four bytes each. Bytes 8 and 9 are the component
    // count, high byte first, and byte 10 is the bit depth less one, so 7 means 8 bits; its clear
    // top bit means unsigned.
    const Bytes& imageHeader = Find(header, "ihdr").payload;
    EXPECT_EQ(imageHeader[8], 0);
    EXPECT_EQ(imageHeader[9], 3);
    EXPECT_EQ(imageHeader[10], 7);
    // Method 1 (enumerated), precedence 0, approximation 0, then the colour space 16 in four
    // bytes.
    EXPECT_EQ(Find(header, "colr").payload, (Bytes{1, 0, 0, 0, 0, 0, 16}));
    Picture loaded;
    ASSERT_TRUE(Load("picture.png", loaded));
    EXPECT_TRUE(SameColours(original, loaded));
}

TEST_F(J2kCodecTest, LossyFilesShrinkWithQualityAndStayClose)
{
    Picture original(512, 384);
    PaintPhotograph(original);
    // Quality 75 stands for a rate of 0.1, so of these 589824 bytes about 58982 should remain. The
    // limits allow from about 41288 to 61931 bytes, boxes included.
    const double raw = 512.0 * 384 * 3;
    ASSERT_TRUE(Save(original, "q75.jp2", 75));
    const double size75 = static_cast<double>(fs::file_size(Path("q75.jp2")));
    EXPECT_GT(size75, raw * 0.07);
    EXPECT_LE(size75, raw * 0.105);
    Picture loaded;
    ASSERT_TRUE(Load("q75.jp2", loaded));
    EXPECT_GT(Psnr(original, loaded), 30.0);

    // Lower qualities never grow the file, down to a code stream of headers only.
    std::uintmax_t previous = static_cast<std::uintmax_t>(size75);
    for (LONG quality : {50, 0, -25, INT_MIN}) {
        SCOPED_TRACE(quality);
        ASSERT_TRUE(Save(original, "lower.jp2", quality));
        const std::uintmax_t size = fs::file_size(Path("lower.jp2"));
        // The step from 75 to 50 has to shrink the file. Later steps may give equal sizes, because
        // a file that is down to its headers cannot get smaller.
        EXPECT_TRUE(quality == 50 ? size < previous : size <= previous);
        previous = size;
        Picture low;
        EXPECT_TRUE(Load("lower.jp2", low));
        EXPECT_EQ(low.width(), 512);
    }
}

// Bounds are {extent, lower bound}, channels first. The caller destroys the array.
SAFEARRAY* NewArray(VARTYPE type, std::vector<SAFEARRAYBOUND> bounds)
{
    return SafeArrayCreate(type, static_cast<UINT>(bounds.size()), bounds.data());
}

TEST_F(J2kCodecTest, RefusedArraysLeaveTheDestinationAlone)
{
    // Each entry breaks one requirement. The two-dimensional array holds the same 64 bytes as a 4
    // x 4 picture, so only its shape can get it refused.
    const struct {
        const char* name;
        SAFEARRAY* array;
    } cases[] = {
        {"three channels", NewArray(VT_UI1, {{3, 0}, {4, 0}, {4, 0}})},
        {"long elements", NewArray(VT_I4, {{4, 0}, {4, 0}, {4, 0}})},
        {"two dimensions", NewArray(VT_UI1, {{4, 0}, {16, 0}})},
        {"zero width", NewArray(VT_UI1, {{4, 0}, {0, 0}, {4, 0}})},
        {"no array", nullptr},
    };
    // Known content at the destination: a save that opened or replaced the file before checking
    // the array would change these three bytes.
    WriteBytes(Path("kept.jp2"), Bytes{1, 2, 3});
    const orvik_test::OleString kept = WidePath("kept.jp2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SAFEARRAY* array = c.array;
        EXPECT_FALSE(orvik::J2kCodec().Save(kept.c_str(), &array, 100));
        // A refusal must not free or swap the array, which is still this test's to destroy.
        EXPECT_EQ(array, c.array);
        EXPECT_EQ(ReadBytes(Path("kept.jp2")), (Bytes{1, 2, 3}));
        if (array)
            SafeArrayDestroy(array);
    }
    // The array is good from here on, so the first two refusals are due to the path alone and the
    // third to the missing reference.
    Picture good(4, 4);
    EXPECT_FALSE(orvik::J2kCodec().Save(nullptr, good.ref(), 100));
    EXPECT_FALSE(orvik::J2kCodec().Save(OLESTR(""), good.ref(), 100));
    EXPECT_FALSE(orvik::J2kCodec().Save(kept.c_str(), nullptr, 100));
    EXPECT_EQ(Listing(), std::vector<std::string>{"kept.jp2"});
}

TEST_F(J2kCodecTest, LowerBoundsOtherThanZeroSaveAlike)
{
    Picture zero(6, 5);
    PaintPhotograph(zero);
    // Lower bounds change the indices but not the layout in memory, so the 120 bytes can be copied
    // straight across.
    SAFEARRAY* one = NewArray(VT_UI1, {{4, 1}, {6, 1}, {5, 1}});
    std::copy(zero.data(), zero.data() + 6 * 5 * 4, static_cast<BYTE*>(one->pvData));
    ASSERT_TRUE(Save(zero, "zero.jp2", 100));
    EXPECT_TRUE(orvik::J2kCodec().Save(WidePath("one.jp2").c_str(), &one, 100));
    SafeArrayDestroy(one);
    // Equal bytes, not just equal pictures: the lower bounds leave no trace in the file, and
    // saving the same colours twice gives the same result.
    EXPECT_EQ(ReadBytes(Path("zero.jp2")), ReadBytes(Path("one.jp2")));
}

TEST_F(J2kCodecTest, FailedSaveLeavesNoTemporaryFile)
{
    Picture picture(8, 8);
    PaintPhotograph(picture);
    // The file is complete before it can be put in place, and a folder cannot be replaced.
    fs::create_directory(Path("taken.jp2"));
    EXPECT_FALSE(Save(picture, "taken.jp2", 100));
    EXPECT_TRUE(fs::is_directory(Path("taken.jp2")));
    // Here the failure comes from a missing parent folder, which the save must not create; the
    // listing below would show it.
    EXPECT_FALSE(Save(picture, "no folder/picture.jp2", 100));
    EXPECT_EQ(Listing(), std::vector<std::string>{"taken.jp2"});

    // A successful save replaces what was there.
    WriteBytes(Path("old.jp2"), Bytes(100000, 7));
    ASSERT_TRUE(Save(picture, "old.jp2", 100));
    Picture loaded;
    EXPECT_TRUE(Load("old.jp2", loaded));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"old.jp2", "taken.jp2"}));
}

// The colour box of a file we wrote, declaring another enumerated colour space.
void SetEnumeratedColourSpace(const fs::path& path, BYTE space)
{
    Bytes file = ReadBytes(path);
    // The box type followed by its whole payload, as Save writes it. Index 10 is the last byte of
    // the four-byte colour space, the only one that has to change for small numbers. The lengths
    // stay the same, so no box header needs an update.
    const Bytes colr = {'c', 'o', 'l', 'r', 1, 0, 0, 0, 0, 0, 16};
    const auto at = std::search(file.begin(), file.end(), colr.begin(), colr.end());
    ASSERT_NE(at, file.end());
    *(at + 10) = space;
    WriteBytes(path, file);
}

TEST_F(J2kCodecTest, SyccBecomesRgb)
{
    // Y, Cb and Cr go into the file as the red, green and blue components.
    const int samples[][3] = {{128, 128, 128}, {200, 100, 180}, {30, 200, 60}, {255, 0, 255}, {0, 255, 0}, {90, 128, 220}};
    const LONG count = static_cast<LONG>(std::size(samples));
    Picture ycc(count, 1);
    // The array keeps blue, green, red, so component c belongs at channel 2 - c: Y goes to red at
    // index 2 and Cr to blue at index 0.
    for (LONG x = 0; x < count; ++x)
        for (int c = 0; c < 3; ++c)
            ycc.At(x, 0, 2 - c) = static_cast<BYTE>(samples[x][c]);
    // Saved lossless, so that the samples reach the decoder exactly and the differences below come
    // from the conversion alone.
    ASSERT_TRUE(Save(ycc, "ycc.jp2", 100));
    SetEnumeratedColourSpace(Path("ycc.jp2"), 18);

    Picture loaded;
    ASSERT_TRUE(Load("ycc.jp2", loaded));
    for (LONG x = 0; x < count; ++x) {
        // Cb and Cr are centred on 128. The sample {200, 100, 180} gives cb = -28 and cr = 52, so
        // red is 272.9 and is clamped to 255, green is 172.5 and blue 150.4. The tolerance of 1
        // leaves room for rounding.
        const double y = samples[x][0], cb = samples[x][1] - 128.0, cr = samples[x][2] - 128.0;
        const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(loaded.At(x, 0, 2 - c), std::clamp(rgb[c], 0.0, 255.0), 1.0) << "pixel " << x << " channel " << c;
    }
}

TEST_F(J2kCodecTest, OtherColourSpacesKeepTheirComponents)
{
    Picture original(5, 3);
    PaintPhotograph(original);
    ASSERT_TRUE(Save(original, "grey.jp2", 100));
    // 17 declares greyscale although the file has three components; they must come through
    // unchanged rather than be reduced to one or converted.
    SetEnumeratedColourSpace(Path("grey.jp2"), 17);
    Picture loaded;
    ASSERT_TRUE(Load("grey.jp2", loaded));
    EXPECT_TRUE(SameColours(original, loaded));
}

// A second 'jp2h' box opening with its own 'ihdr' sets the array size (the walk takes the
// later one), while OpenJPEG decodes by the first.
TEST_F(J2kCodecTest, ImageHeaderSizeDecidesTheArray)
{
    constexpr LONG kWidth = 5;
    constexpr LONG kHeight = 4;
    Picture original(kWidth, kHeight);
    PaintPhotograph(original);
    ASSERT_TRUE(Save(original, "base.jp2", 100));
    const std::vector<Box> boxes = SplitBoxes(ReadBytes(Path("base.jp2")));
    // Starts from the real header and replaces just the two sizes, so component count and depth
    // still agree with the code stream.
    Bytes imageHeader = Find(SplitBoxes(Find(boxes, "jp2h").payload), "ihdr").payload;

    // One size is larger than the 5 x 4 picture both ways, one smaller both ways, and one wider
    // but lower, so padding and cropping are tried apart and together.
    for (const auto& [width, height] : {std::pair<LONG, LONG>{9, 7}, {3, 2}, {8, 3}}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << height);
        // Height comes before width in the header.
        Put32(imageHeader, 0, static_cast<std::uint32_t>(height));
        Put32(imageHeader, 4, static_cast<std::uint32_t>(width));
        Bytes file;
        for (const Box& box : boxes) {
            // Placed right before the code stream and therefore after the original 'jp2h' box,
            // which makes it the later of the two.
            if (box.type == "jp2c")
                file = Join({file, BoxBytes("jp2h", BoxBytes("ihdr", imageHeader))});
            file = Join({file, BoxBytes(box.type, box.payload)});
        }
        WriteBytes(Path("sized.jp2"), file);
        Picture loaded;
        ASSERT_TRUE(Load("sized.jp2", loaded));
        ASSERT_EQ(loaded.width(), width);
        ASSERT_EQ(loaded.height(), height);
        // The picture's top-left part fills the first columns and the bottom rows.
        const LONG outWidth = std::min(width, kWidth);
        const LONG outHeight = std::min(height, kHeight);
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) {
                    // For 9 x 7 the offset is 7 - 4 = 3: rows 0 to 2 and columns 5 to 8 stay 0,
                    // and row 3 shows row 0 of the picture. For 3 x 2 the offset is 0 and the
                    // picture is simply cropped.
                    const LONG row = y - (height - outHeight);
                    const BYTE want = x < outWidth && row >= 0 ? original.At(x, row, c) : 0;
                    ASSERT_EQ(loaded.At(x, y, c), want) << "pixel (" << x << "," << y << ") channel " << c;
                }
    }
}

// Every cut of a file either fails, leaving the variable null, or gives the whole picture;
// byte changes anywhere never crash and never give an array of another size. Our own
// lossless file and corpus files of other kinds (lossy, 4 components, 12 and 16 bits).
TEST_F(J2kCodecTest, DamagedFilesFailCleanly)
{
    Picture original(40, 30);
    PaintPhotograph(original);
    ASSERT_TRUE(Save(original, "ours.jp2", 100));
    std::vector<fs::path> files = {Path("ours.jp2")};
    // Corpus files that are not there are skipped, so the test still runs with the file it made
    // itself.
    for (const char* name : {"made_hopper_rgb_r20.jp2", "rgb_trns_ycbc.jp2", "16bit.cropped.jp2", "made_hopper_12bit_gray.jp2"})
        if (fs::exists(fs::path(ORVIK_CORPUS_DIR) / "jp2" / name))
            files.push_back(fs::path(ORVIK_CORPUS_DIR) / "jp2" / name);

    for (const fs::path& source : files) {
        SCOPED_TRACE(source.filename().string());
        const Bytes whole = ReadBytes(source);
        WriteBytes(Path("whole.jp2"), whole);
        Picture reference;
        // The reference comes from the same codec, not from the painted picture, so that lossy and
        // converted files can be compared exactly.
        ASSERT_TRUE(Load("whole.jp2", reference));

        // Tries each length below 200, where the boxes and headers lie, then moves on in steps of
        // about a hundredth of the file to keep the number of loads bounded.
        for (std::size_t length = 0; length < whole.size(); length += length < 200 ? 1 : 1 + whole.size() / 100) {
            SCOPED_TRACE(length);
            WriteBytes(Path("cut.jp2"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
            Picture loaded;
            if (Load("cut.jp2", loaded))
                EXPECT_TRUE(SameColours(reference, loaded));
            else
                EXPECT_EQ(loaded.get(), nullptr);
        }

        // A fixed seed and unsigned wrap-around give the same damage on each run, so a failing
        // round can be repeated.
        std::uint32_t random = 2024;
        for (int round = 0; round < 120; ++round) {
            Bytes damaged = whole;
            // One to four bytes are changed, depending on the round.
            for (int change = 0; change < 1 + round % 4; ++change) {
                random = random * 1103515245u + 12345u;
                // Half the rounds hit the boxes and the main header.
                const std::size_t span = round % 2 ? std::min<std::size_t>(damaged.size(), 300) : damaged.size();
                // Position and value are taken from different bits of the number. The new byte may
                // happen to equal the old one, so a round can leave the file intact.
                damaged[(random >> 8) % span] = static_cast<BYTE>(random >> 3);
            }
            WriteBytes(Path("damaged.jp2"), damaged);
            Picture loaded;
            const bool loadedOk = Load("damaged.jp2", loaded);
            // Reads the size from the damaged bytes apart from the codec. It counts only if the
            // load succeeded: the array must then have the declared size, even where the damage
            // changed that declaration.
            const auto size = orvik::ReadJp2Size(damaged);
            if (loadedOk) {
                ASSERT_TRUE(size);
                EXPECT_EQ(loaded.width(), size->width);
                EXPECT_EQ(loaded.height(), size->height);
            } else {
                EXPECT_EQ(loaded.get(), nullptr);
            }
        }
    }
}

TEST_F(J2kCodecTest, OnlyRegularFilesAreRead)
{
    Picture loaded;
    EXPECT_FALSE(Load("no such file.jp2", loaded));
    EXPECT_FALSE(Load("", loaded)); // the folder itself
#ifndef _WIN32
    // Opening a FIFO that no one writes to would wait forever.
    ASSERT_EQ(mkfifo(Path("pipe.jp2").c_str(), 0600), 0);
    EXPECT_FALSE(Load("pipe.jp2", loaded));
#endif
    // One check for the refused loads above: none of them may have put an array into the shared
    // variable.
    EXPECT_EQ(loaded.get(), nullptr);
}

#ifndef _WIN32 // the Windows build's win32 thread model has no std::thread
TEST_F(J2kCodecTest, TwoThreadsLoadAndSaveAtOnce)
{
    // The threads have their own codec, pictures and file name, so what they could still disturb
    // in each other is state inside the codec or its library. The outcome goes out through ok, and
    // the first failure ends the rounds.
    const auto work = [this](int seed, bool& ok) {
        ok = true;
        for (int round = 0; round < 6 && ok; ++round) {
            Picture original(96 + seed, 64);
            PaintPhotograph(original);
            // Marks the picture by thread and round: thread 1 writes 40 to 45 and thread 2 writes
            // 80 to 85. The widths differ as well, 97 and 98, so data from the other thread or
            // from an earlier round would fail the lossless comparison.
            original.At(seed, round, 1) = static_cast<BYTE>(seed * 40 + round);
            const std::string name = "thread" + std::to_string(seed) + ".jp2";
            const orvik_test::OleString path = WidePath(name);
            orvik::J2kCodec codec;
            Picture lossless;
            ok = codec.Save(path.c_str(), original.ref(), 100) && codec.Load(path.c_str(), lossless.ref()) &&
                 SameColours(original, lossless);
            Picture lossy;
            ok = ok && codec.Save(path.c_str(), original.ref(), 75) && codec.Load(path.c_str(), lossy.ref()) &&
                 Psnr(original, lossy) > 30;
        }
    };
    bool first = false;
    bool second = false;
    // std::thread copies its arguments, so the flags need std::ref to be written in place. They
    // must outlive the threads and are read only after both joins.
    std::thread a(work, 1, std::ref(first));
    std::thread b(work, 2, std::ref(second));
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}
#endif

} // namespace
