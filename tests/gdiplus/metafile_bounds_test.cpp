// Metafiles whose numbers ask for far more than their picture: huge world transforms and
// viewport scales, long dotted lines, paths of millions of points. Each is drawn within a
// few seconds and little more memory than its picture and file; what lands on the canvas
// is drawn as it would be at any scale.
#include "metafile_support.h"
#include "support/sanitizer.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace format_test {
namespace {

using MetafileBounds = EngineTest;

constexpr int kSide = 1000;  // the pictures' canvas, in pixels

EmfRecord EmfWorldTransform(float scale, float dx, float dy)
{
    return {35, Writer().F32(scale).F32(0).F32(0).F32(scale).F32(dx).F32(dy).bytes};
}

EmfRecord EmfEllipse(int l, int t, int r, int b) { return EmfInts(42, {l, t, r, b}); }

// A circle of ten units scaled by `scale`, its leftmost point at the canvas's centre: the
// canvas sees a sliver of its outline, a line down the middle.
std::vector<EmfRecord> HugeCircle(float scale)
{
    return {EmfWorldTransform(scale, kSide / 2, kSide / 2 - 5 * scale), EmfEllipse(0, 0, 10, 10)};
}

std::vector<BYTE> HugeCircles(float scale, int count)
{
    std::vector<EmfRecord> records = {EmfWorldTransform(scale, kSide / 2, kSide / 2 - 5 * scale)};
    for (int i = 0; i < count; ++i)
        records.push_back(EmfEllipse(0, 0, 10, 10));
    return Emf(0, 0, kSide, kSide, records);
}

// A placeable WMF whose viewport extent five META_SCALEVIEWPORTEXT records multiply by
// 32767 each, then an ellipse.
std::vector<BYTE> ScaledViewportWmf()
{
    const Placeable box{0, 0, kSide, kSide, 96};
    std::vector<WmfRecord> records;
    for (int i = 0; i < 5; ++i)
        records.push_back({0x0412, {1, 32767, 1, 32767}, {}});
    records.push_back({0x0418, {10, 10, 0, 0}, {}});
    return Wmf(records, &box);
}

// `count` one-pixel dotted lines across +-8,000,000 units, one a row.
std::vector<BYTE> DottedLines(int count, int width)
{
    std::vector<EmfRecord> records = {EmfInts(38, {1, 2 /* PS_DOT */, width, 0, 0}), EmfSelect(1)};
    for (int i = 0; i < count; ++i) {
        records.push_back(EmfInts(27, {-8000000, i % kSide}));
        records.push_back(EmfInts(54, {8000000, i % kSide}));
    }
    return Emf(0, 0, kSide, kSide, records);
}

// A 16-bit points record (EMR_POLYLINE16 and its kin) of `count` points zigzagging over the
// canvas's top rows.
EmfRecord Zigzag(std::uint32_t type, std::uint32_t count)
{
    Writer w;
    w.S32(0).S32(0).S32(kSide).S32(kSide).U32(count);
    for (std::uint32_t i = 0; i < count; ++i)
        w.U16(i % kSide).U16(i % 2 ? 20 : 10);
    return {type, std::move(w.bytes)};
}

std::vector<BYTE> LongPolyline(std::uint32_t count) { return Emf(0, 0, kSide, kSide, {Zigzag(87, count)}); }

std::string Drawn(const std::vector<BYTE>& file)
{
    Bitmap bitmap;
    EXPECT_EQ(LoadBytes(file, bitmap), Ok);
    return bitmap ? Ascii(bitmap.get()) : std::string();
}

// Whether every row of the picture is white but for black at x 499 or 500.
bool IsMiddleLine(const std::string& picture)
{
    const std::size_t rowBytes = kSide + 1;
    if (picture.size() != rowBytes * kSide)
        return false;
    for (std::size_t y = 0; y < std::size_t{kSide}; ++y) {
        const std::string row = picture.substr(y * rowBytes, kSide);
        const std::size_t first = row.find('#'), last = row.rfind('#');
        if (first == std::string::npos || first < 499 || last > 500 || row.find('?') != std::string::npos)
            return false;
    }
    return true;
}

TEST_F(MetafileBounds, AHugeCircleDrawsTheSliverOnItsCanvas)
{
    // Ten units scaled by a million: the circle's device coordinates pass the 24-bit range
    // of the rasterizer, but the part on the canvas is a straight line down its middle.
    EXPECT_TRUE(IsMiddleLine(Drawn(Emf(0, 0, kSide, kSide, HugeCircle(1e6f)))));
}

using Corners = std::vector<std::pair<int, int>>;

// Whether the centre of pixel (x, y), logical point (x, y), lies within a pixel of an edge.
bool NearAnEdge(const Corners& corners, int x, int y)
{
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const auto [ax, ay] = corners[i];
        const auto [bx, by] = corners[(i + 1) % corners.size()];
        const double dx = bx - ax, dy = by - ay;
        const double along = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        if (std::hypot(ax + along * dx - x, ay + along * dy - y) < 1)
            return true;
    }
    return false;
}

TEST_F(MetafileBounds, PolygonsOfManyEdgesCoverThePixelsThatSmallOnesDo)
{
    // A triangle and a five-pointed star whose first edge runs back and forth thousands of
    // times: past 65536 edges the fill is counted row by row, and covers the pixels that
    // Cairo covers for the plain polygon in either mode.
    const std::vector<Corners> shapes = {{{3, 2}, {36, 9}, {12, 37}}, {{20, 2}, {31, 36}, {3, 14}, {37, 14}, {9, 36}}};
    auto polygon = [](const Corners& corners, std::uint32_t returns, int mode) {
        Corners points = {corners[0]};
        for (std::uint32_t i = 0; i < returns; ++i)
            points.insert(points.end(), {corners[1], corners[0]});
        points.insert(points.end(), corners.begin() + 1, corners.end());
        Writer w;
        w.S32(0).S32(0).S32(40).S32(40).U32(std::uint32_t(points.size()));
        for (const auto& [x, y] : points)
            w.U16(Word(x)).U16(Word(y));
        // The black brush, the null pen, the fill mode (1 alternate, 2 winding), the polygon.
        return Emf(0, 0, 40, 40, {EmfSelect(kStock | 4), EmfSelect(kStock | 8), EmfInts(19, {mode}), {86, w.bytes}});
    };
    for (const auto& corners : shapes) {
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::to_string(corners.size()) + " corners, mode " + std::to_string(mode));
            const std::string plain = Drawn(polygon(corners, 0, mode)), many = Drawn(polygon(corners, 40000, mode));
            ASSERT_EQ(many.size(), plain.size());
            EXPECT_NE(plain.find('#'), std::string::npos);
            // Pixels whose centres lie on an edge, or by the crossing of two, may go either way.
            for (std::size_t i = 0; i < plain.size(); ++i) {
                const int x = int(i % 41), y = int(i / 41);
                EXPECT_TRUE(many[i] == plain[i] || NearAnEdge(corners, x, y)) << "pixel " << x << ", " << y;
            }
        }
    }
}

TEST_F(MetafileBounds, ARecordThatFailsEndsThePictureWithWhatWasDrawn)
{
    // A black box, then a StretchDIBits whose bitmap header says 65535 x 65535 pixels with
    // four bytes of rows, then a box that is never reached.
    Writer header;
    header.U32(40).U32(65535).U32(65535).U16(1).U16(24).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0xffffffffu);
    const std::vector<BYTE> file = Emf(0, 0, 8, 4, {EmfBlackInk()[0], EmfBlackInk()[1], EmfRectangle(1, 1, 3, 3),
                                                    EmfDibRecord(true, 0, 0, 8, 4, 65535, 65535, header.bytes),
                                                    EmfRectangle(5, 1, 7, 3)});
    EXPECT_EQ(Drawn(file), "........\n.##.....\n.##.....\n........\n");
}

#ifndef _WIN32
using orvik_test::kUnderAddressSanitizer;

TEST_F(MetafileBounds, HostileNumbersFinishInSecondsWithinTheirPictureAndFile)
{
    // Fills and path brackets still hold their whole path, in Cairo's copies of it: their time
    // is bounded, their memory not yet.
    const struct {
        const char* name;
        std::function<std::vector<BYTE>()> make;
        bool withinMemory = true;
    } cases[] = {
        {"circle at 1e23", [] { return Emf(0, 0, kSide, kSide, HugeCircle(1e23f)); }},
        {"circle at 1e30", [] { return Emf(0, 0, kSide, kSide, HugeCircle(1e30f)); }},
        {"1000 circles at 1e30", [] { return HugeCircles(1e30f, 1000); }},
        {"five viewport scales", ScaledViewportWmf},
        {"6000 dotted lines", [] { return DottedLines(6000, 0); }},
        {"6000 dotted lines 2 wide", [] { return DottedLines(6000, 2); }},
        {"10^7-point polyline", [] { return LongPolyline(10'000'000); }},
        {"10^7-point polygon", [] { return Emf(0, 0, kSide, kSide, {Zigzag(86, 10'000'000)}); }, false},
        {"10^7-point path stroked",
         [] {
             return Emf(0, 0, kSide, kSide,
                        {EmfInts(59, {}), Zigzag(89, 10'000'000), EmfInts(60, {}), EmfInts(64, {0, 0, kSide, kSide})});
         },
         false},
    };
    ScratchFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("hostile");
        std::uint64_t fileBytes = 0;
        {
            const std::vector<BYTE> bytes = c.make();
            fileBytes = bytes.size();
            orvik_test::WriteBytes(path, bytes);
        }  // the child starts without the fixture in memory
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);  // a picture that runs away fails the case instead of the whole run
            Bitmap bitmap;
            const bool drawn = Load(path, bitmap) == Ok && WidthOf(bitmap.get()) == UINT{kSide} &&
                               Locked(bitmap.get(), PixelFormat32bppRGB).size() == 4u * kSide * kSide;
            _exit(drawn ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(child, &status, 0, &usage), child);
        // Processor time, which other work on the machine does not stretch as it does the clock's.
        const double seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the picture did not load, or took a minute";
        EXPECT_LT(seconds, kUnderAddressSanitizer ? 30.0 : 5.0) << "seconds of processor time (the sanitizers slow it down)";
        if (c.withinMemory && !kUnderAddressSanitizer) {
            // The array, the copy of it the test locks, the file and 64 MiB.
            const std::uint64_t peakBytes = std::uint64_t(usage.ru_maxrss) * 1024;
            EXPECT_LE(peakBytes, 8ull * kSide * kSide + fileBytes + (64ull << 20));
        }
    }
}
#endif

} // namespace
} // namespace format_test
