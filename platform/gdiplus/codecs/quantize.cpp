/*
 * Turns a picture of 32-bit pixels into one palette index a pixel plus a palette of at most 256
 * entries. ReduceColours first tries to give each distinct opaque colour an entry of its own. When
 * there are too many, it sums the opaque pixels into a colour grid, cuts the grid into boxes,
 * takes a palette entry from each box's mean and dithers the pixels onto the result. Transparent
 * pixels stay out of the statistics and share one entry placed after the opaque ones, which is why
 * the palette must be complete before any pixel is given that number.
 */
#include "gdiplus/codecs/quantize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace gdiplus_engine {

namespace {

// Indices are stored as BYTE, so entry 255 is the last that can be named. A transparent entry
// counts towards this limit.
constexpr unsigned kMaxColours = 256;

// Pixels lie in memory as B,G,R; the top byte of the result is zero, so adding 1 to it can neither
// overflow nor give 0.
inline std::uint32_t Rgb(const BYTE* p) { return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]; }

// ---- Pictures with few colours -------------------------------------------------------------

// Colours to palette entries: open addressing over twice the palette's size and more.
class ColourTable {
public:
    // The colour's entry, a new one when there is room; false when the palette is full.
    bool Find(std::uint32_t rgb, unsigned limit, BYTE& index)
    {
        // The multiplication mixes the colour's bits upwards and the shift keeps the top kBits, a
        // slot from 0 to 1023.
        unsigned slot = (rgb * 2654435761u) >> (32 - kBits);
        // Keys are stored as colour + 1, so that 0 can mark a free slot and black is stored as 1.
        // With at most 256 of the 1024 slots filled, the probe is sure to reach a free one.
        while (keys_[slot] != 0) {
            if (keys_[slot] == rgb + 1) {
                index = values_[slot];
                return true;
            }
            slot = (slot + 1) & (kSlots - 1);
        }
        // Tested after the search, so colours already known are still found when the palette is
        // full.
        if (colours.size() >= limit)
            return false;
        keys_[slot] = rgb + 1;
        index = values_[slot] = static_cast<BYTE>(colours.size());
        colours.push_back(0xff000000u | rgb);
        return true;
    }

    // In order of first appearance; a colour's position here is the index kept in values_.
    std::vector<ARGB> colours;

private:
    static constexpr unsigned kBits = 10;
    static constexpr unsigned kSlots = 1u << kBits;
    std::array<std::uint32_t, kSlots> keys_{};
    std::array<BYTE, kSlots> values_{};
};

// Every pixel's own colour, when the picture has no more than fit beside the transparent
// entry it may need. False when it has more.
bool ExactColours(const ColourRows& rows, IndexedPicture& picture)
{
    const UINT width = rows.width, height = rows.height;
    ColourTable table;
    // On false, `picture` is left with its indices partly filled, so the caller has to reset it.
    bool anyTransparent = false;
    picture.indices.resize(std::size_t{width} * height);
    BYTE* out = picture.indices.data();
    for (UINT y = 0; y < height; ++y) {
        const BYTE* p = rows.Row(y);
        for (UINT x = 0; x < width; ++x, p += 4, ++out) {
            if (rows.Transparent(p)) {
                anyTransparent = true;
                continue;  // given the transparent entry below, once its number is known
            }
            if (!table.Find(Rgb(p), kMaxColours, *out))
                return false;
        }
    }
    // With 256 opaque colours the transparent entry would be number 256, which a BYTE cannot hold.
    if (anyTransparent && table.colours.size() == kMaxColours)
        return false;
    picture.palette = std::move(table.colours);
    // A second pass is needed because the entry's number is the count of opaque colours, known
    // only after the first. A wholly transparent picture ends with a palette of this one entry.
    if (anyTransparent) {
        picture.transparent = static_cast<int>(picture.palette.size());
        picture.palette.push_back(0);
        out = picture.indices.data();
        for (UINT y = 0; y < height; ++y) {
            const BYTE* p = rows.Row(y);
            for (UINT x = 0; x < width; ++x, p += 4, ++out)
                if (rows.Transparent(p))
                    *out = static_cast<BYTE>(picture.transparent);
        }
    }
    return true;
}

// ---- The median cut --------------------------------------------------------------------------

// Colour moments over a 32-level-per-channel grid, summed so that any box's totals come
// from its eight corners. Index 0 of each axis is the empty side of the first cell.
constexpr int kSide = 33;

struct Moments {
    // Declared first because the constructor sizes the other vectors from weight.size(), and
    // members are initialised in order of declaration.
    std::vector<std::int64_t> weight, red, green, blue;
    std::vector<double> squares;
    Moments()
        : weight(kSide * kSide * kSide), red(weight.size()), green(weight.size()), blue(weight.size()),
          squares(weight.size())
    {
    }
};

inline int Cell(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

// A box of the grid: low bounds exclusive, high bounds inclusive.
struct Box {
    // An axis with low 2 and high 5 covers cells 3, 4 and 5. Boxes that share a bound therefore
    // neither overlap nor leave a gap.
    int low[3];
    int high[3];
};

template <typename T>
T Volume(const Box& box, const std::vector<T>& m)
{
    // Inclusion and exclusion over running sums: the parts below each low bound are subtracted,
    // those taken off twice are added back, and the corner below all three is subtracted last. It
    // holds only once Histogram has accumulated the moments.
    const int r0 = box.low[0], r1 = box.high[0], g0 = box.low[1], g1 = box.high[1], b0 = box.low[2], b1 = box.high[2];
    return m[Cell(r1, g1, b1)] - m[Cell(r1, g1, b0)] - m[Cell(r1, g0, b1)] + m[Cell(r1, g0, b0)] -
           m[Cell(r0, g1, b1)] + m[Cell(r0, g1, b0)] + m[Cell(r0, g0, b1)] - m[Cell(r0, g0, b0)];
}

struct Totals {
    double weight, red, green, blue;
};

Totals TotalsOf(const Box& box, const Moments& m)
{
    return {double(Volume(box, m.weight)), double(Volume(box, m.red)), double(Volume(box, m.green)),
            double(Volume(box, m.blue))};
}

// The box's squared error around its mean.
double ErrorOf(const Box& box, const Moments& m)
{
    const Totals t = TotalsOf(box, m);
    if (t.weight <= 0)
        return 0;
    // Sum of squares less the squared sum over the count. Two pixels of red 0 and 10, otherwise
    // black, give 100 - 10 * 10 / 2 = 50, which is 25 for each around the mean of 5.
    return Volume(box, m.squares) - (t.red * t.red + t.green * t.green + t.blue * t.blue) / t.weight;
}

Moments Histogram(const ColourRows& rows)
{
    const UINT width = rows.width, height = rows.height;
    Moments m;
    for (UINT y = 0; y < height; ++y) {
        const BYTE* p = rows.Row(y);
        for (UINT x = 0; x < width; ++x, p += 4) {
            if (rows.Transparent(p))
                continue;
            // Levels 0 to 7 fall in cell 1 and 248 to 255 in cell 32. Index 0 stays empty, so
            // Volume can read a low bound of 0 as a zero sum.
            const int cell = Cell((p[2] >> 3) + 1, (p[1] >> 3) + 1, (p[0] >> 3) + 1);
            m.weight[cell] += 1;
            // The sums take the full 8-bit values, so a box's mean is finer than the grid's steps
            // of 8.
            m.red[cell] += p[2];
            m.green[cell] += p[1];
            m.blue[cell] += p[0];
            m.squares[cell] += double(p[2] * p[2] + p[1] * p[1] + p[0] * p[0]);
        }
    }
    // Running sums along each axis in turn.
    auto accumulate = [](auto& v) {
        // Ascending order matters: the neighbour added is already a running sum. After the three
        // passes, a cell holds the total of all cells at or below it on every axis.
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    v[Cell(r, g, b)] += v[Cell(r, g, b - 1)];
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    v[Cell(r, g, b)] += v[Cell(r, g - 1, b)];
        for (int r = 1; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b)
                    v[Cell(r, g, b)] += v[Cell(r - 1, g, b)];
    };
    accumulate(m.weight);
    accumulate(m.red);
    accumulate(m.green);
    accumulate(m.blue);
    accumulate(m.squares);
    return m;
}

// Splits `box` where the two halves' means lie furthest apart (which leaves the least
// squared error); false when it holds a single cell.
bool Cut(Box& box, Box& other, const Moments& m)
{
    const Totals whole = TotalsOf(box, m);
    double best = -1;
    int bestAxis = -1;
    int bestAt = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int at = box.low[axis] + 1; at < box.high[axis]; ++at) {
            Box half = box;
            half.high[axis] = at;
            const Totals a = TotalsOf(half, m);
            const double bw = whole.weight - a.weight;
            // A half without pixels is no split and would divide by zero. Boxes whose pixels all
            // share one cell thus find no cut, however wide their bounds.
            if (a.weight <= 0 || bw <= 0)
                continue;
            const double br = whole.red - a.red, bg = whole.green - a.green, bb = whole.blue - a.blue;
            // The squares' total is the same for every split, so the largest sum of these two
            // terms leaves the smallest combined error.
            const double score = (a.red * a.red + a.green * a.green + a.blue * a.blue) / a.weight +
                                 (br * br + bg * bg + bb * bb) / bw;
            if (score > best) {
                best = score;
                bestAxis = axis;
                bestAt = at;
            }
        }
    }
    if (bestAxis < 0)
        return false;
    // Copied before `box` shrinks, so that `other` keeps the old high bound. Cutting 0..32 at 10
    // gives cells 1 to 10 and 11 to 32.
    other = box;
    box.high[bestAxis] = bestAt;
    other.low[bestAxis] = bestAt;
    return true;
}

std::vector<ARGB> MedianCut(const Moments& m, unsigned colours)
{
    // `boxes` and `errors` run in parallel, entry for entry. The box with the largest error is cut
    // next, until the palette is full or no error is left, so fewer than `colours` entries may
    // come back.
    std::vector<Box> boxes{Box{{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}}};
    std::vector<double> errors{ErrorOf(boxes[0], m)};
    while (boxes.size() < colours) {
        const auto worst = std::max_element(errors.begin(), errors.end());
        if (*worst <= 0)
            break;
        const std::size_t i = static_cast<std::size_t>(worst - errors.begin());
        Box other{};
        if (!Cut(boxes[i], other, m)) {
            // Marks a box that cannot be cut as finished; otherwise it would be picked again
            // without end.
            errors[i] = 0;
            continue;
        }
        boxes.push_back(other);
        errors[i] = ErrorOf(boxes[i], m);
        errors.push_back(ErrorOf(other, m));
    }
    std::vector<ARGB> palette;
    for (const Box& box : boxes) {
        const Totals t = TotalsOf(box, m);
        if (t.weight <= 0)
            continue;
        // Adding 0.5 before truncation rounds to nearest: 127.6 becomes 128.
        auto mean = [&t](double sum) { return ARGB(std::clamp(sum / t.weight + 0.5, 0.0, 255.0)); };
        palette.push_back(0xff000000u | mean(t.red) << 16 | mean(t.green) << 8 | mean(t.blue));
    }
    return palette;
}

// ---- Error diffusion -------------------------------------------------------------------------

// The nearest palette entry to each cell of a 64-level-per-channel grid, found when first
// asked for.
class NearestEntry {
public:
    // Only the first `count` entries are candidates (the transparent one follows them).
    NearestEntry(const std::vector<ARGB>& palette, std::size_t count)
        : palette_(palette), count_(count), cache_(1u << 18, kUnknown)
    {
    }

    BYTE operator()(int r, int g, int b)
    {
        // Six bits a channel make an 18-bit index, matching the cache's size; the channels must be
        // within 0..255.
        const unsigned cell = unsigned(r >> 2) << 12 | unsigned(g >> 2) << 6 | unsigned(b >> 2);
        std::uint16_t& entry = cache_[cell];
        if (entry == kUnknown)
            entry = Search((r & ~3) + 2, (g & ~3) + 2, (b & ~3) + 2);
        return static_cast<BYTE>(entry);
    }

private:
    std::uint16_t Search(int r, int g, int b) const
    {
        unsigned best = 0;
        int bestDistance = 1 << 30;
        for (unsigned i = 0; i < count_; ++i) {
            const ARGB c = palette_[i];
            const int dr = int(c >> 16 & 0xff) - r, dg = int(c >> 8 & 0xff) - g, db = int(c & 0xff) - b;
            const int distance = dr * dr + dg * dg + db * db;
            // Strictly less, so the lower index wins a tie.
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        return static_cast<std::uint16_t>(best);
    }

    // Outside the range of palette indices, hence the 16-bit cache entries.
    static constexpr std::uint16_t kUnknown = 0xffff;
    const std::vector<ARGB>& palette_;
    std::size_t count_;
    std::vector<std::uint16_t> cache_;
};

// Floyd-Steinberg onto the palette, rows walked in alternate directions so that the error
// does not drift one way. Transparent pixels take the transparent entry and pass no error on.
void Diffuse(const ColourRows& rows, IndexedPicture& picture)
{
    const UINT width = rows.width, height = rows.height;
    // The transparent entry is left out because its colour bytes are zero, and dark pixels would
    // otherwise match it as black.
    NearestEntry nearest(picture.palette, picture.palette.size() - (picture.transparent >= 0 ? 1 : 0));
    picture.indices.resize(std::size_t{width} * height);
    // Errors carried to pixels not yet visited, three channels, with one spare pixel at each end.
    std::vector<float> current(3 * (std::size_t{width} + 2)), next(current.size());
    for (UINT y = 0; y < height; ++y) {
        const BYTE* row = rows.Row(y);
        BYTE* out = picture.indices.data() + std::size_t{y} * width;
        const bool forward = y % 2 == 0;
        // After the swap, `next` holds the errors of the row just finished, which must not reach
        // the row below a second time.
        std::fill(next.begin(), next.end(), 0.0f);
        for (UINT i = 0; i < width; ++i) {
            const UINT x = forward ? i : width - 1 - i;
            const BYTE* p = row + 4 * std::size_t{x};
            float* here = &current[3 * (std::size_t{x} + 1)];
            if (rows.Transparent(p)) {
                out[x] = static_cast<BYTE>(picture.transparent);
                // Error already carried to this pixel is dropped here.
                continue;
            }
            // Clamping keeps the lookup in range and stops error from piling up where the palette
            // cannot reach a colour.
            const float want[3] = {std::clamp(p[2] + here[0], 0.0f, 255.0f), std::clamp(p[1] + here[1], 0.0f, 255.0f),
                                   std::clamp(p[0] + here[2], 0.0f, 255.0f)};
            const BYTE index = nearest(int(want[0] + 0.5f), int(want[1] + 0.5f), int(want[2] + 0.5f));
            out[x] = index;
            const ARGB got = picture.palette[index];
            const float error[3] = {want[0] - float(got >> 16 & 0xff), want[1] - float(got >> 8 & 0xff),
                                    want[2] - float(got & 0xff)};
            // Mirrors the weights on rows walked right to left. An error of 16 passes 7 ahead, 3
            // below and behind, 5 below, and 1 below and ahead; at the row's ends the spare pixels
            // absorb what falls outside.
            const std::ptrdiff_t ahead = forward ? 3 : -3;
            float* below = &next[3 * (std::size_t{x} + 1)];
            for (int c = 0; c < 3; ++c) {
                here[ahead + c] += error[c] * (7.0f / 16);
                below[-ahead + c] += error[c] * (3.0f / 16);
                below[c] += error[c] * (5.0f / 16);
                below[ahead + c] += error[c] * (1.0f / 16);
            }
        }
        current.swap(next);
    }
}

} // namespace

IndexedPicture ReduceColours(const ColourRows& rows)
{
    const UINT width = rows.width, height = rows.height;
    IndexedPicture picture;
    if (ExactColours(rows, picture))
        return picture;
    // Discards the indices left by the failed exact attempt.
    picture = IndexedPicture{};
    bool anyTransparent = false;
    for (UINT y = 0; y < height && !anyTransparent; ++y) {
        const BYTE* p = rows.Row(y);
        for (UINT x = 0; x < width && !anyTransparent; ++x, p += 4)
            anyTransparent = rows.Transparent(p);
    }
    // One entry is held back when a transparent one must follow, keeping its number at 255 or
    // less.
    picture.palette = MedianCut(Histogram(rows), kMaxColours - (anyTransparent ? 1 : 0));
    if (anyTransparent) {
        picture.transparent = static_cast<int>(picture.palette.size());
        picture.palette.push_back(0);
    }
    Diffuse(rows, picture);
    return picture;
}

} // namespace gdiplus_engine
