// Engine-internal: the record types and GDI constants of Windows metafiles (WMF) and
// enhanced metafiles (EMF), by their published names.
#pragma once

#include <cstdint>

namespace gdiplus_engine::metafile {

// WMF record functions (the low byte is the record's number, the high byte its size hint).
enum WmfFunction : std::uint16_t {
    // The high byte often matches the record's count of 16-bit parameters: kMetaLineTo, 0x0213,
    // carries two and kMetaArc, 0x0817, carries eight. It is no length to rely on, since
    // kMetaPolygon, 0x0324, is followed by as many points as the record says. The low bytes in
    // this list are all different.
    kMetaEof = 0x0000,
    kMetaSaveDc = 0x001E,
    kMetaRealizePalette = 0x0035,
    kMetaSetPalEntries = 0x0037,
    kMetaCreatePalette = 0x00F7,
    kMetaSetBkMode = 0x0102,
    kMetaSetMapMode = 0x0103,
    kMetaSetRop2 = 0x0104,
    kMetaSetRelAbs = 0x0105,
    kMetaSetPolyFillMode = 0x0106,
    kMetaSetStretchBltMode = 0x0107,
    kMetaSetTextCharExtra = 0x0108,
    kMetaRestoreDc = 0x0127,
    kMetaInvertRegion = 0x012A,
    kMetaPaintRegion = 0x012B,
    kMetaSelectClipRegion = 0x012C,
    kMetaSelectObject = 0x012D,
    kMetaSetTextAlign = 0x012E,
    kMetaResizePalette = 0x0139,
    kMetaDibCreatePatternBrush = 0x0142,
    kMetaSetLayout = 0x0149,
    kMetaDeleteObject = 0x01F0,
    kMetaCreatePatternBrush = 0x01F9,
    kMetaSetBkColor = 0x0201,
    kMetaSetTextColor = 0x0209,
    kMetaSetTextJustification = 0x020A,
    kMetaSetWindowOrg = 0x020B,
    kMetaSetWindowExt = 0x020C,
    kMetaSetViewportOrg = 0x020D,
    kMetaSetViewportExt = 0x020E,
    kMetaOffsetWindowOrg = 0x020F,
    kMetaOffsetViewportOrg = 0x0211,
    kMetaLineTo = 0x0213,
    kMetaMoveTo = 0x0214,
    kMetaOffsetClipRgn = 0x0220,
    kMetaFillRegion = 0x0228,
    kMetaSetMapperFlags = 0x0231,
    kMetaSelectPalette = 0x0234,
    kMetaCreatePenIndirect = 0x02FA,
    kMetaCreateFontIndirect = 0x02FB,
    kMetaCreateBrushIndirect = 0x02FC,
    kMetaPolygon = 0x0324,
    kMetaPolyline = 0x0325,
    kMetaScaleWindowExt = 0x0410,
    kMetaScaleViewportExt = 0x0412,
    kMetaExcludeClipRect = 0x0415,
    kMetaIntersectClipRect = 0x0416,
    kMetaEllipse = 0x0418,
    kMetaFloodFill = 0x0419,
    kMetaRectangle = 0x041B,
    kMetaSetPixel = 0x041F,
    kMetaFrameRegion = 0x0429,
    kMetaAnimatePalette = 0x0436,
    kMetaTextOut = 0x0521,
    kMetaPolyPolygon = 0x0538,
    kMetaExtFloodFill = 0x0548,
    kMetaRoundRect = 0x061C,
    kMetaPatBlt = 0x061D,
    kMetaEscape = 0x0626,
    kMetaCreateRegion = 0x06FF,
    kMetaArc = 0x0817,
    kMetaPie = 0x081A,
    kMetaChord = 0x0830,
    kMetaBitBlt = 0x0922,
    kMetaDibBitBlt = 0x0940,
    kMetaExtTextOut = 0x0A32,
    kMetaStretchBlt = 0x0B23,
    kMetaDibStretchBlt = 0x0B41,
    kMetaSetDibToDev = 0x0D33,
    kMetaStretchDib = 0x0F43,
};

// EMF record types.
enum EmfType : std::uint32_t {
    // The numbers have gaps (13, 16, 50 to 53 and others), so a switch over a record's type needs
    // a path for values with no name here.
    kEmrHeader = 1,
    kEmrPolyBezier = 2,
    kEmrPolygon = 3,
    kEmrPolyline = 4,
    kEmrPolyBezierTo = 5,
    kEmrPolylineTo = 6,
    kEmrPolyPolyline = 7,
    kEmrPolyPolygon = 8,
    kEmrSetWindowExtEx = 9,
    kEmrSetWindowOrgEx = 10,
    kEmrSetViewportExtEx = 11,
    kEmrSetViewportOrgEx = 12,
    kEmrEof = 14,
    kEmrSetPixelV = 15,
    kEmrSetMapMode = 17,
    kEmrSetBkMode = 18,
    kEmrSetPolyFillMode = 19,
    kEmrSetRop2 = 20,
    kEmrSetTextAlign = 22,
    kEmrSetTextColor = 24,
    kEmrSetBkColor = 25,
    kEmrOffsetClipRgn = 26,
    kEmrMoveToEx = 27,
    kEmrExcludeClipRect = 29,
    kEmrIntersectClipRect = 30,
    kEmrScaleViewportExtEx = 31,
    kEmrScaleWindowExtEx = 32,
    kEmrSaveDc = 33,
    kEmrRestoreDc = 34,
    kEmrSetWorldTransform = 35,
    kEmrModifyWorldTransform = 36,
    kEmrSelectObject = 37,
    kEmrCreatePen = 38,
    kEmrCreateBrushIndirect = 39,
    kEmrDeleteObject = 40,
    kEmrAngleArc = 41,
    kEmrEllipse = 42,
    kEmrRectangle = 43,
    kEmrRoundRect = 44,
    kEmrArc = 45,
    kEmrChord = 46,
    kEmrPie = 47,
    kEmrSelectPalette = 48,
    kEmrCreatePalette = 49,
    kEmrLineTo = 54,
    kEmrArcTo = 55,
    kEmrPolyDraw = 56,
    kEmrSetArcDirection = 57,
    kEmrSetMiterLimit = 58,
    kEmrBeginPath = 59,
    kEmrEndPath = 60,
    kEmrCloseFigure = 61,
    kEmrFillPath = 62,
    kEmrStrokeAndFillPath = 63,
    kEmrStrokePath = 64,
    kEmrFlattenPath = 65,
    kEmrWidenPath = 66,
    kEmrSelectClipPath = 67,
    kEmrAbortPath = 68,
    kEmrGdiComment = 70,
    kEmrFillRgn = 71,
    kEmrFrameRgn = 72,
    kEmrInvertRgn = 73,
    kEmrPaintRgn = 74,
    kEmrExtSelectClipRgn = 75,
    kEmrBitBlt = 76,
    kEmrStretchBlt = 77,
    kEmrMaskBlt = 78,
    kEmrPlgBlt = 79,
    kEmrSetDiBitsToDevice = 80,
    kEmrStretchDiBits = 81,
    kEmrExtCreateFontIndirectW = 82,
    kEmrExtTextOutA = 83,
    kEmrExtTextOutW = 84,
    // These carry their points as pairs of 16-bit integers instead of 32-bit ones. From
    // kEmrPolyBezier16 to kEmrPolyPolygon16 each is its 32-bit twin plus 83: polygon 3 becomes 86.
    // The rule stops there, as kEmrPolyDraw is 56 and kEmrPolyDraw16 is 92.
    kEmrPolyBezier16 = 85,
    kEmrPolygon16 = 86,
    kEmrPolyline16 = 87,
    kEmrPolyBezierTo16 = 88,
    kEmrPolylineTo16 = 89,
    kEmrPolyPolyline16 = 90,
    kEmrPolyPolygon16 = 91,
    kEmrPolyDraw16 = 92,
    kEmrCreateMonoBrush = 93,
    kEmrCreateDibPatternBrushPt = 94,
    kEmrExtCreatePen = 95,
    kEmrPolyTextOutA = 96,
    kEmrPolyTextOutW = 97,
    kEmrSmallTextOut = 108,
    kEmrAlphaBlend = 114,
    kEmrTransparentBlt = 116,
    kEmrGradientFill = 118,
};

// Mapping modes.
enum MapMode : int {
    // The modes from kMmLoMetric to kMmTwips count y upwards, so their mapping mirrors the page
    // and Device::ArcSegment has to turn its arcs round. The last two take their scale from the
    // window and viewport extents.
    kMmText = 1,
    kMmLoMetric = 2,
    kMmHiMetric = 3,
    kMmLoEnglish = 4,
    kMmHiEnglish = 5,
    kMmTwips = 6,
    kMmIsotropic = 7,
    kMmAnisotropic = 8,
};

// Pen styles, end caps and joins.
enum PenStyle : std::uint32_t {
    // A style word packs three fields: line style in the low four bits, then end cap, then join.
    // 0x2201 is a dashed line with flat caps and mitred joins. A cap or join field of zero means
    // round, which has no name here.
    kPsSolid = 0,
    kPsDash = 1,
    kPsDot = 2,
    kPsDashDot = 3,
    kPsDashDotDot = 4,
    kPsNull = 5,
    kPsInsideFrame = 6,
    kPsUserStyle = 7,
    kPsAlternate = 8,
    // Mask before comparing: the styles are numbers, not flags, so kPsDashDot (3) has the bits of
    // both kPsDash and kPsDot.
    kPsStyleMask = 0x0F,
    kPsEndCapSquare = 0x0100,
    kPsEndCapFlat = 0x0200,
    kPsEndCapMask = 0x0F00,
    kPsJoinBevel = 0x1000,
    kPsJoinMiter = 0x2000,
    kPsJoinMask = 0xF000,
};

// Brush styles and hatches.
enum BrushStyle : std::uint32_t {
    // These are plain numbers, not bits to combine. kBsNull paints nothing, which differs from a
    // solid brush in the background colour.
    kBsSolid = 0,
    kBsNull = 1,
    kBsHatched = 2,
    kBsPattern = 3,
    kBsDibPattern = 5,
    kBsDibPatternPt = 6,
};
enum HatchStyle : std::uint32_t {
    kHsHorizontal = 0,
    kHsVertical = 1,
    kHsFDiagonal = 2,
    kHsBDiagonal = 3,
    kHsCross = 4,
    kHsDiagCross = 5,
};

// Binary raster operations of pens and brushes.
enum Rop2 : int {
    // Each value less one is a truth table, with bit 2 * pen + destination holding the result.
    // kR2CopyPen is 13, so 12 or binary 1100: set wherever the pen is set. kR2Not is 6, so 0101:
    // set where the destination is clear, whatever the pen.
    kR2Black = 1,
    kR2NotCopyPen = 4,
    kR2Not = 6,
    kR2XorPen = 7,
    kR2MaskPen = 9,
    kR2Nop = 11,
    kR2CopyPen = 13,
    kR2MergePen = 15,
    kR2White = 16,
};

// Ternary raster operations of bitmap records.
enum Rop3 : std::uint32_t {
    // Bits 16 to 23 are the truth table, built from pattern 0xF0, source 0xCC and destination
    // 0xAA. kPatInvert has 0x5A, which is 0xF0 xor 0xAA, so it needs no source bitmap. The low
    // word is part of the code too, so compare all 32 bits.
    kSrcCopy = 0x00CC0020,
    kPatCopy = 0x00F00021,
    kPatInvert = 0x005A0049,
    kDstInvert = 0x00550009,
    kBlackness = 0x00000042,
    kWhiteness = 0x00FF0062,
};

// Under kOpaque, Device::Text fills the characters' cell with the background colour before it
// draws them.
enum BackgroundMode : int { kTransparent = 1, kOpaque = 2 };
// kAlternate fills by the even-odd rule, kWinding by the nonzero winding rule.
enum PolyFillMode : int { kAlternate = 1, kWinding = 2 };
// Device::ArcSegment compares with kClockwise alone, so a direction of any other value runs
// counter-clockwise.
enum ArcDirection : int { kCounterClockwise = 1, kClockwise = 2 };

// Text alignment and ExtTextOut options.
enum TextAlign : std::uint32_t {
    // Horizontal and vertical placement are fields, not flags: kTaCenter contains the bit of
    // kTaRight, and kTaBaseline that of kTaBottom. Apply the masks first, as Device::Text does. A
    // field of zero means left or top.
    kTaUpdateCp = 0x0001,
    kTaRight = 0x0002,
    kTaCenter = 0x0006,
    kTaHorizontalMask = 0x0006,
    kTaBottom = 0x0008,
    kTaBaseline = 0x0018,
    kTaVerticalMask = 0x0018,
};
// These are separate bits and may be combined: Device::Text handles kEtoOpaque and kEtoClipped
// independently, both on the run's rectangle.
enum TextOption : std::uint32_t { kEtoOpaque = 0x0002, kEtoClipped = 0x0004, kEtoNoRect = 0x0100, kEtoSmallChars = 0x0200 };

// AlphaBlend's format flag: the source carries premultiplied alpha.
constexpr std::uint8_t kAcSrcAlpha = 0x01;

// Region combinations (ExtSelectClipRgn, SelectClipPath).
enum RegionMode : std::uint32_t { kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5 };

// ModifyWorldTransform modes.
enum WorldTransformMode : std::uint32_t { kMwtIdentity = 1, kMwtLeftMultiply = 2, kMwtRightMultiply = 3, kMwtSet = 4 };

// PolyDraw point types.
enum PointType : std::uint8_t { kPtCloseFigure = 0x01, kPtLineTo = 0x02, kPtBezierTo = 0x04, kPtMoveTo = 0x06 };

// Colour usage of DIBs.
enum ColourUsage : std::uint32_t { kDibRgbColours = 0, kDibPalColours = 1 };

// Stock objects (EMF object indices with the high bit set).
constexpr std::uint32_t kStockObject = 0x80000000;
// The value in a record is one of these combined with kStockObject: 0x80000005 is the null brush.
// Without the high bit, 5 would be an index into the file's own objects.
enum StockObject : std::uint32_t {
    kWhiteBrush = 0,
    kLtGrayBrush = 1,
    kGrayBrush = 2,
    kDkGrayBrush = 3,
    kBlackBrush = 4,
    kNullBrush = 5,
    kWhitePen = 6,
    kBlackPen = 7,
    kNullPen = 8,
    kDcBrush = 18,
    kDcPen = 19,
};

} // namespace gdiplus_engine::metafile
