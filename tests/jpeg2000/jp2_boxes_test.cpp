// The box walk that finds the picture size, over files rebuilt from a small valid JP2 file.
#include "j2k_test_support.h"

#include "jpeg2000/jp2_boxes.h"

namespace {

using namespace j2k_test;

// The sides differ so that a swapped width and height cannot pass.
constexpr LONG kWidth = 5;
constexpr LONG kHeight = 4;

// The boxes of a small file written by the codec, to be put together in other ways.
struct Parts {
    Bytes signature; // the whole 'jP  ' box
    Bytes fileType;  // payloads from here on
    Bytes imageHeader;
    Bytes colour;
    Bytes codestream;
};

// Works on a copy, so the other fields stay as the codec wrote them. The height comes first, in
// the box as in the parameters.
Bytes ImageHeader(const Parts& parts, std::uint32_t height, std::uint32_t width)
{
    Bytes header = parts.imageHeader;
    Put32(header, 0, height);
    Put32(header, 4, width);
    return header;
}

Bytes WithPsotZero(const Parts& parts)
{
    Bytes codestream = parts.codestream;
    // Psot lies behind the marker, the segment length and the tile index, two bytes apiece. A
    // value of 0 means that the tile-part runs to the end of the code stream.
    Put32(codestream, FirstTilePart(codestream) + 6, 0);
    return codestream;
}

// The kind applies to the outer box; the two boxes inside keep plain headers.
Bytes HeaderBox(const Parts& p, Header kind = Header::Plain)
{
    return BoxBytes("jp2h", Join({BoxBytes("ihdr", p.imageHeader), BoxBytes("colr", p.colour)}), kind);
}

Bytes Lead(const Parts& p)
{
    return Join({p.signature, BoxBytes("ftyp", p.fileType)});
}

// The size and the loading are stated separately because the walk can find a size in a file that
// the codec then refuses. A row that loads must have a size, since the test compares the loaded
// picture with it.
struct WalkCase {
    const char* name;
    // The rows are functions because the parts do not exist until a test has had the codec write
    // its file.
    std::function<Bytes(const Parts&)> build;
    std::optional<std::pair<LONG, LONG>> size; // what ReadJp2Size gives
    bool loads;                                // whether J2kCodec::Load accepts it too
};

const std::vector<WalkCase>& Cases()
{
    // Built on the first call and then kept, so the rows are ready when the suite below is
    // instantiated.
    static const std::vector<WalkCase> cases = {
        {"AsWritten", [](const Parts& p) { return Join({Lead(p), HeaderBox(p), BoxBytes("jp2c", p.codestream)}); },
         std::pair{kWidth, kHeight}, true},
        {"CodestreamToEndOfFile",
         [](const Parts& p) { return Join({Lead(p), HeaderBox(p), BoxBytes("jp2c", p.codestream, Header::ToEndOfFile)}); },
         std::pair{kWidth, kHeight}, true},
        {"PsotZeroWithEocAtTheEnd",
         [](const Parts& p) {
             // The code stream still ends with its EOC marker, which is then also the end of the
             // file.
             return Join({Lead(p), HeaderBox(p), BoxBytes("jp2c", WithPsotZero(p), Header::ToEndOfFile)});
         },
         std::pair{kWidth, kHeight}, true},
        {"PsotZeroWithoutEocAtTheEnd",
         [](const Parts& p) {
             // The box runs to the end of the file, so the two zero bytes become part of it and
             // its last two bytes are no longer the EOC marker.
             return Join({Lead(p), HeaderBox(p), BoxBytes("jp2c", WithPsotZero(p), Header::ToEndOfFile), Bytes{0, 0}});
         },
         std::nullopt, false},
        {"CodestreamToEndOfFileWithoutEoc",
         [](const Parts& p) {
             // Drops the two bytes of the EOC marker. Psot keeps its value here, and the file is
             // refused all the same.
             const Bytes cut(p.codestream.begin(), p.codestream.end() - 2);
             return Join({Lead(p), HeaderBox(p), BoxBytes("jp2c", cut, Header::ToEndOfFile)});
         },
         std::nullopt, false},
        {"ExtendedLengthCodestreamBox",
         [](const Parts& p) {
             return Join({Lead(p), HeaderBox(p), BoxBytes("jp2c", p.codestream, Header::ExtendedLength)});
         },
         std::pair{kWidth, kHeight}, true},
        {"ExtendedLengthHeaderBox",
         [](const Parts& p) {
             // The boxes inside start at byte 16 of this box instead of byte 8.
             return Join({Lead(p), HeaderBox(p, Header::ExtendedLength), BoxBytes("jp2c", p.codestream)});
         },
         std::pair{kWidth, kHeight}, true},
        // The sub-box's 16 header bytes count in full, or the walk lands inside the 'jp2c' header.
        {"ExtendedLengthSubBoxAheadOfImageHeader",
         [](const Parts& p) {
             const Bytes header = BoxBytes(
                 "jp2h", Join({BoxBytes("colr", p.colour, Header::ExtendedLength), BoxBytes("ihdr", p.imageHeader)}));
             return Join({Lead(p), header, BoxBytes("jp2c", p.codestream)});
         },
         std::pair{kWidth, kHeight}, true},
        {"ImageHeaderInASecondHeaderBox",
         [](const Parts& p) {
             // The first 'jp2h' box holds just a colour box, so the walk has to go on to the
             // second one. The codec refuses such a file although the walk finds its size.
             return Join({Lead(p), BoxBytes("jp2h", BoxBytes("colr", p.colour)), HeaderBox(p),
                          BoxBytes("jp2c", p.codestream)});
         },
         std::pair{kWidth, kHeight}, false},
        {"SecondHeaderBoxOpeningWithImageHeaderWins",
         [](const Parts& p) {
             // The first image header says 5 x 4 and the second 9 x 7. The later one counts, and
             // the loaded array is expected at 9 x 7 as well, though the code stream is unchanged.
             return Join({Lead(p), HeaderBox(p), BoxBytes("jp2h", BoxBytes("ihdr", ImageHeader(p, 7, 9))),
                          BoxBytes("jp2c", p.codestream)});
         },
         std::pair{LONG{9}, LONG{7}}, true},
        {"NoCodestreamBox", [](const Parts& p) { return Join({Lead(p), HeaderBox(p)}); }, std::nullopt, false},
        {"NoHeaderBox", [](const Parts& p) { return Join({Lead(p), BoxBytes("jp2c", p.codestream)}); }, std::nullopt,
         false},
        {"TwoCompatibilityEntries",
         [](const Parts& p) {
             const Bytes fileType = Join({p.fileType, Bytes{'j', 'p', 'x', ' '}});
             return Join({p.signature, BoxBytes("ftyp", fileType), HeaderBox(p), BoxBytes("jp2c", p.codestream)});
         },
         std::pair{kWidth, kHeight}, true},
        // A longer 'ftyp' box is taken when its list names JP2, as files that are also JPX do.
        {"ThreeCompatibilityEntries",
         [](const Parts& p) {
             const Bytes fileType = Join({p.fileType, Bytes{'j', 'p', 'x', ' ', 'j', 'p', 'x', 'b'}});
             return Join({p.signature, BoxBytes("ftyp", fileType), HeaderBox(p), BoxBytes("jp2c", p.codestream)});
         },
         std::pair{kWidth, kHeight}, true},
        {"LongFileTypeListingJp2Last",
         [](const Parts& p) {
             // The brand is not JP2 and the list has 41 entries with 'jp2 ' at the very end, so
             // the whole payload of 8 + 41 * 4 = 172 bytes has to be searched.
             Bytes fileType = {'j', 'p', 'x', ' ', 0, 0, 0, 0};
             for (int entry = 0; entry < 40; ++entry)
                 fileType = Join({fileType, Bytes{'j', 'p', 'x', 'b'}});
             fileType = Join({fileType, Bytes{'j', 'p', '2', ' '}});
             return Join({p.signature, BoxBytes("ftyp", fileType), HeaderBox(p), BoxBytes("jp2c", p.codestream)});
         },
         std::pair{kWidth, kHeight}, true},
        {"ThreeCompatibilityEntriesWithoutJp2",
         [](const Parts& p) {
             // As long as a list of three entries that would be accepted, but none of them is 'jp2
             // '.
             const Bytes fileType = {'j', 'p', 'x', ' ', 0, 0, 0, 0, 'j', 'p', 'x', ' ',
                                     'j', 'p', 'x', 'b', 'j', 'p', 'x', ' '};
             return Join({p.signature, BoxBytes("ftyp", fileType), HeaderBox(p), BoxBytes("jp2c", p.codestream)});
         },
         std::nullopt, false},
        {"WrongSignature",
         [](const Parts& p) {
             Bytes signature = p.signature;
             // Byte 11 is the last of the signature box: 8 header bytes and a payload of 4.
             signature[11] ^= 0xFF;
             return Join({signature, BoxBytes("ftyp", p.fileType), HeaderBox(p), BoxBytes("jp2c", p.codestream)});
         },
         std::nullopt, false},
        {"FileTypeNotSecond",
         [](const Parts& p) {
             // The boxes are all there and intact; the order alone makes the file fail.
             return Join({p.signature, HeaderBox(p), BoxBytes("ftyp", p.fileType), BoxBytes("jp2c", p.codestream)});
         },
         std::nullopt, false},
        // HEIGHT and WIDTH need 8 bytes.
        {"ImageHeaderTooShortForWidth",
         [](const Parts& p) {
             const Bytes shortHeader(p.imageHeader.begin(), p.imageHeader.begin() + 7);
             return Join({Lead(p), BoxBytes("jp2h", BoxBytes("ihdr", shortHeader)), BoxBytes("jp2c", p.codestream)});
         },
         std::nullopt, false},
        {"InvalidBoxLengthEndsTheWalkBeforeTheHeader",
         [](const Parts& p) {
             Bytes invalid = BoxBytes("free", Bytes{});
             // A length below the 8 bytes of the header itself cannot be stepped over. The walk
             // stops there and never reaches the 'jp2h' box behind it.
             Put32(invalid, 0, 7);
             return Join({Lead(p), invalid, HeaderBox(p), BoxBytes("jp2c", p.codestream)});
         },
         std::nullopt, false},
        // Seeking past the end is no error: the walk just ends there.
        {"TrailingBoxLongerThanTheFile",
         [](const Parts& p) {
             Bytes trailing = BoxBytes("free", Bytes{1, 2, 3, 4});
             // The box really has 12 bytes. It stands last, so the header and code stream have
             // been found before the walk gets to it.
             Put32(trailing, 0, 100000);
             return Join({Lead(p), HeaderBox(p), BoxBytes("jp2c", p.codestream), trailing});
         },
         std::pair{kWidth, kHeight}, true},
        {"ZeroWidth",
         [](const Parts& p) {
             // The walk reports the width as it stands in the box, and it is Load that turns the
             // zero down.
             return Join({Lead(p), BoxBytes("jp2h", BoxBytes("ihdr", ImageHeader(p, kHeight, 0))),
                          BoxBytes("jp2c", p.codestream)});
         },
         std::pair{LONG{0}, kHeight}, false},
        {"HeightBeyondSigned32Bits",
         [](const Parts& p) {
             // Read as a signed 32-bit number, 0x80000000 is -2147483648. The walk passes that on,
             // and Load refuses the file.
             return Join({Lead(p), BoxBytes("jp2h", BoxBytes("ihdr", ImageHeader(p, 0x80000000u, kWidth))),
                          BoxBytes("jp2c", p.codestream)});
         },
         std::pair{kWidth, LONG{INT32_MIN}}, false},
    };
    return cases;
}

class PartsTest : public ScratchTest {
protected:
    // A 5 x 4 file written by the codec, taken apart.
    Parts MakeParts()
    {
        Picture picture(kWidth, kHeight);
        PaintPhotograph(picture);
        const orvik_test::OleString path = WidePath("base.jp2");
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(orvik::J2kCodec().Save(path.c_str(), picture.ref(), 100));
        const Bytes file = ReadBytes(Path("base.jp2"));
        const std::vector<Box> boxes = SplitBoxes(file);
        // The image header and colour boxes lie inside 'jp2h', so its payload is split a second
        // time.
        const std::vector<Box> header = SplitBoxes(Find(boxes, "jp2h").payload);
        // The values follow the order of the fields in Parts. The signature is wrapped as a whole
        // box again, while the others stay bare payloads for the cases to wrap.
        return {BoxBytes("jP  ", Find(boxes, "jP  ").payload), Find(boxes, "ftyp").payload,
                Find(header, "ihdr").payload, Find(header, "colr").payload, Find(boxes, "jp2c").payload};
    }
};

class BoxWalkTest : public PartsTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(BoxWalkTest, SizeAndLoad)
{
    const Parts parts = MakeParts();
    // The cases patch and cut this payload at fixed offsets. If the box had not been found it
    // would be empty, and those writes would fall outside it.
    ASSERT_EQ(parts.imageHeader.size(), 14u);
    WriteBytes(Path("case.jp2"), GetParam().build(parts));

    const auto size = orvik::ReadJp2Size(ReadBytes(Path("case.jp2")));
    // This has to be an ASSERT: the lines below read the expected size whenever one was found,
    // which is valid only if both are present.
    ASSERT_EQ(size.has_value(), GetParam().size.has_value());
    if (size) {
        EXPECT_EQ(size->width, GetParam().size->first);
        EXPECT_EQ(size->height, GetParam().size->second);
    }

    Picture loaded;
    const orvik_test::OleString path = WidePath("case.jp2");
    EXPECT_EQ(orvik::J2kCodec().Load(path.c_str(), loaded.ref()), GetParam().loads);
    if (GetParam().loads) {
        EXPECT_EQ(loaded.width(), GetParam().size->first);
        EXPECT_EQ(loaded.height(), GetParam().size->second);
    } else {
        // A refused file must leave the picture without an array.
        EXPECT_EQ(loaded.get(), nullptr);
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, BoxWalkTest, ::testing::ValuesIn(Cases()),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(BoxWalk, EmptyFile)
{
    EXPECT_FALSE(orvik::ReadJp2Size({}));
    EXPECT_FALSE(orvik::ReadCodestreamSize({}));
}

// A code stream whose grid as an Image array would pass the limit is not decoded, whatever
// the 'ihdr' box says: OpenJPEG would allocate its planes at the grid's size.
TEST_F(PartsTest, CodestreamGridBeyondTheArrayLimitIsRefused)
{
    const Parts parts = MakeParts();
    for (const bool bare : {false, true}) {
        SCOPED_TRACE(bare ? "bare code stream" : "JP2");
        // 46341 is the smallest side whose square, 2147488281, exceeds 2^31 - 1, even before the
        // four bytes per pixel are counted. The tile is made as large as the grid, so the stream
        // does not claim a multitude of tiles.
        Bytes stream = parts.codestream;
        Put32(stream, 8, 46341);  // Xsiz
        Put32(stream, 12, 46341); // Ysiz
        Put32(stream, 24, 46341); // XTsiz: one tile
        Put32(stream, 28, 46341); // YTsiz
        WriteBytes(Path("huge.jp2"), bare ? stream : Join({Lead(parts), HeaderBox(parts), BoxBytes("jp2c", stream)}));
        Picture loaded;
        const orvik_test::OleString path = WidePath("huge.jp2");
        EXPECT_FALSE(orvik::J2kCodec().Load(path.c_str(), loaded.ref()));
        EXPECT_EQ(loaded.get(), nullptr);
    }
}

// A bare code stream (.j2k, .j2c) loads like the JP2 file around it; its SIZ marker gives
// the size: the extent less the offset.
TEST_F(PartsTest, BareCodestreamsLoad)
{
    const Parts parts = MakeParts();
    Picture inBoxes;
    // MakeParts has left base.jp2 in the scratch folder, and the code stream in parts was cut from
    // that very file.
    const orvik_test::OleString jp2 = WidePath("base.jp2");
    ASSERT_TRUE(orvik::J2kCodec().Load(jp2.c_str(), inBoxes.ref()));
    EXPECT_FALSE(orvik::ReadJp2Size(parts.codestream)) << "no boxes";

    WriteBytes(Path("bare.j2k"), parts.codestream);
    Picture bare;
    const orvik_test::OleString path = WidePath("bare.j2k");
    ASSERT_TRUE(orvik::J2kCodec().Load(path.c_str(), bare.ref()));
    EXPECT_TRUE(SameColours(inBoxes, bare));

    // SIZ: marker, length and capabilities, then Xsiz, Ysiz, XOsiz, YOsiz from byte 8.
    const struct {
        const char* name;
        std::uint32_t right, bottom, left, top;
        // The offset grid gives 9 - 2 = 7 by 7 - 3 = 4. An offset equal to the extent or beyond it
        // leaves nothing, and 7 - 9 must not wrap round to a huge unsigned size.
        std::optional<std::pair<LONG, LONG>> size;
    } cases[] = {
        {"as written", kWidth, kHeight, 0, 0, std::pair{kWidth, kHeight}},
        {"offset grid", 9, 7, 2, 3, std::pair{LONG{7}, LONG{4}}},
        {"empty across", 4, 7, 4, 0, std::nullopt},
        {"empty down", 4, 7, 0, 9, std::nullopt},
        {"beyond 2^31 - 1", 0x90000000u, 7, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no patch carries over. These streams are not
        // decoded; just their size is read.
        Bytes stream = parts.codestream;
        Put32(stream, 8, c.right);
        Put32(stream, 12, c.bottom);
        Put32(stream, 16, c.left);
        Put32(stream, 20, c.top);
        const auto size = orvik::ReadCodestreamSize(stream);
        ASSERT_EQ(size.has_value(), c.size.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.size->first);
            EXPECT_EQ(size->height, c.size->second);
        }
    }
    // Twenty bytes end right before YOsiz, so the marker segment is cut short although Xsiz, Ysiz
    // and XOsiz are complete.
    EXPECT_FALSE(orvik::ReadCodestreamSize(Bytes(parts.codestream.begin(), parts.codestream.begin() + 20)));
}

} // namespace
