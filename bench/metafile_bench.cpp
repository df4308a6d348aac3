// Megapixels per second of metafile playback onto a 4000 x 3000 canvas: a placeable WMF
// of shapes and text (a chart's worth: polygons, ellipses, rectangles, lines, labels), and
// the plain WMF the metafile export writes, one SetDIBitsToDevice of the photo.
#include "engine_bench_support.h"

#include <fstream>

namespace {

using namespace engine_bench;

// Gathers WMF records as bytes. Add appends one record at a time; File closes the list and puts
// the headers in front, so it is called once, after the last Add.
class Records {
public:
    void Add(unsigned function, const std::vector<unsigned>& words, const std::vector<BYTE>& tail = {})
    {
        // A record's size counts 16-bit words, its own three included: two for the size, low word
        // first, and one for the function. The font record below has 8 words and a 12-byte tail,
        // so 3 + 8 + 6 = 17.
        Word(unsigned(3 + words.size() + (tail.size() + 1) / 2) & 0xffff).Word(unsigned(3 + words.size() + (tail.size() + 1) / 2) >> 16);
        Word(function);
        for (unsigned w : words)
            Word(w);
        bytes_.insert(bytes_.end(), tail.begin(), tail.end());
        // An odd tail gets a zero byte, to match the rounding up in the size.
        if (tail.size() % 2)
            bytes_.push_back(0);
    }
    // The file: an optional placeable header (box in pixels at 96 units an inch), the
    // metafile header, the records and the end record.
    std::vector<BYTE> File(bool placeable)
    {
        // The end record has no parameters, so its size is 3 words.
        Add(0x0000, {});
        Records head;
        if (placeable)
            head.Word(0xCDD7).Word(0x9AC6).Word(0).Word(0).Word(0).Word(kWidth).Word(kHeight).Word(96).Word(0).Word(0).Word(0);
        // The size covers the 9-word metafile header and the records, but not the placeable
        // header.
        const std::size_t words = 9 + bytes_.size() / 2;
        head.Word(1).Word(9).Word(0x0300).Word(words & 0xffff).Word(unsigned(words >> 16)).Word(0).Word(0).Word(0).Word(0);
        head.bytes_.insert(head.bytes_.end(), bytes_.begin(), bytes_.end());
        return head.bytes_;
    }

private:
    // Stores the low 16 bits, low byte first, and drops the rest, so a 32-bit value has to be
    // split by the caller.
    Records& Word(std::size_t w)
    {
        bytes_.push_back(static_cast<BYTE>(w));
        bytes_.push_back(static_cast<BYTE>(w >> 8));
        return *this;
    }
    std::vector<BYTE> bytes_;
};

std::vector<BYTE> Drawing()
{
    Records r;
    // The font takes object slot 0. Its height, 0xFFE0, is -32 as a signed 16-bit number.
    r.Add(0x02FB, {0xFFE0, 0, 0, 0, 400, 0, 0, 0}, {'D', 'e', 'j', 'a', 'V', 'u', ' ', 'S', 'a', 'n', 's', 0});
    r.Add(0x012D, {0});
    for (unsigned i = 0; i < 400; ++i) {
        // The bounds keep the shapes on the canvas: they reach at most 200 further right and 199
        // further down, so 3999 and 2998.
        const unsigned x = (i * 97) % 3800, y = (i * 61) % 2800;
        r.Add(0x02FC, {0, (i * 40) & 0xffff, i & 0xff, 0});
        r.Add(0x012D, {1});
        r.Add(0x0324, {4, x, y, x + 180, y + 20, x + 150, y + 190, x + 10, y + 160});
        // Rectangular bounds go in reverse order, bottom, right, top, left, and points as y before
        // x; the polygon above lists its points as x, y.
        r.Add(0x0418, {y + 150, x + 200, y, x + 60});
        r.Add(0x041B, {y + 120, x + 90, y + 40, x + 20});
        r.Add(0x0214, {y, x});
        r.Add(0x0213, {y + 199, x + 199});
        r.Add(0x0A32, {y + 100, x + 30, 6, 0}, {'L', 'a', 'b', 'e', 'l', ' '});
        // Deleting the brush frees slot 1 for the next pass's brush, so the index selected above
        // stays right.
        r.Add(0x01F0, {1});
    }
    return r.File(true);
}

// The metafile export's file: the photo as one bottom-up 32-bit DIB.
std::vector<BYTE> Bitmap()
{
    std::vector<BYTE> dib(40 + std::size_t{4} * kWidth * kHeight);
    // The fourth number packs two 16-bit fields, 1 plane and 32 bits per pixel, into 0x00200001.
    const std::uint32_t header[] = {40, kWidth, kHeight, 1 | 32u << 16, 0, 4u * kWidth * kHeight, 0, 0, 0, 0};
    for (std::size_t i = 0; i < std::size(header); ++i)
        for (int k = 0; k < 4; ++k)
            dib[4 * i + k] = static_cast<BYTE>(header[i] >> (8 * k));
    // A bottom-up DIB starts with the lowest row, so row 0 takes picture row 2999.
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x)
            Photo(x, kHeight - 1 - row, &dib[40 + 4 * (std::size_t(row) * kWidth + x)]);
    Records r;
    // This record is 3 + 9 + 24,000,020 = 24,000,032 words long, which needs the high word of the
    // size.
    r.Add(0x0D33, {0, kHeight, 0, 0, 0, kHeight, kWidth, 0, 0}, dib);
    return r.File(false);
}

void Play(benchmark::State& state, const std::vector<BYTE>& file, const char* name)
{
    const Engine engine;
    const std::string path = TempFile(name);
    // The stream is a temporary, so the file is flushed and closed before the first load.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const std::u16string wide = TempPath(name);
    for (auto _ : state) {
        GpBitmap* bitmap = nullptr;
        if (GdipCreateBitmapFromFile(wide.c_str(), &bitmap) != Ok)
            state.SkipWithError("load failed");
        GdipDisposeImage(bitmap);
    }
    std::filesystem::remove(path);
    CountMegapixels(state);
}

// The file's bytes are built as an argument, before Play starts its timed loop.
void Shapes(benchmark::State& state) { Play(state, Drawing(), "orvik_bench_shapes.wmf"); }
void Export(benchmark::State& state) { Play(state, Bitmap(), "orvik_bench_export.wmf"); }

} // namespace

BENCHMARK(Shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Unit(benchmark::kMillisecond);
