// GDI+'s public imaging types, constants and identifiers, with GDI+'s names and values.
// Reached through "gdiplus/gdiplus.h" only.
#pragma once

#include "automation/automation.h"

#include <cstdint>

// Windows types GDI+'s declarations use that Automation does not bring.
using UINT_PTR = std::uintptr_t;
using PROPID = ULONG;
#ifndef VOID
// The guard keeps a definition made by an earlier header, so the two cannot clash.
#define VOID void
#endif
#define WINGDIPAPI
#define GDIPCONST const

namespace Gdiplus {

using REAL = float;
using INT16 = SHORT;
using UINT16 = WORD;
using ARGB = DWORD;
using PixelFormat = INT;

// ---- Status ------------------------------------------------------------------------------
enum Status {
    // Zero is success, so a Status tested as a condition is true on failure; compare it with Ok
    // instead.
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    // Covers more than a failed allocation: the GIF writer also raises it when its ARGB copy of
    // the picture would exceed kMaxPixelBytes.
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    // The GIF writer reports this when giflib cannot open, fill or close its output, which
    // includes a refused file write.
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20,
    ProfileNotFound = 21,
};
using GpStatus = Status;

// ---- Rectangles --------------------------------------------------------------------------
struct Rect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
    Rect() : X(0), Y(0), Width(0), Height(0) {}
    // Stores the numbers as given; a negative width or height is neither rejected nor normalised.
    Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
};
using GpRect = Rect;

// ---- Pixel formats -----------------------------------------------------------------------
// Bits 0-7 the format's index, 8-15 its bits per pixel, above that its flags.
#define PixelFormatIndexed ((INT)0x00010000)
#define PixelFormatGDI ((INT)0x00020000)
#define PixelFormatAlpha ((INT)0x00040000)
// Colours are already multiplied by alpha. Formats with this flag set PixelFormatAlpha as well, so
// a test for alpha alone does not tell the two kinds apart.
#define PixelFormatPAlpha ((INT)0x00080000)
#define PixelFormatExtended ((INT)0x00100000)
#define PixelFormatCanonical ((INT)0x00200000)
// Shares the value 0 with PixelFormatDontCare, so code receiving 0 cannot tell which was meant,
// and a switch cannot list both.
#define PixelFormatUndefined ((INT)0)
#define PixelFormatDontCare ((INT)0)
// Worked out: index 1, 1 << 8 = 0x100, plus the two flags 0x10000 and 0x20000, gives 0x00030101.
#define PixelFormat1bppIndexed ((INT)(1 | (1 << 8) | PixelFormatIndexed | PixelFormatGDI))
#define PixelFormat4bppIndexed ((INT)(2 | (4 << 8) | PixelFormatIndexed | PixelFormatGDI))
#define PixelFormat8bppIndexed ((INT)(3 | (8 << 8) | PixelFormatIndexed | PixelFormatGDI))
#define PixelFormat16bppGrayScale ((INT)(4 | (16 << 8) | PixelFormatExtended))
#define PixelFormat16bppRGB555 ((INT)(5 | (16 << 8) | PixelFormatGDI))
#define PixelFormat16bppRGB565 ((INT)(6 | (16 << 8) | PixelFormatGDI))
#define PixelFormat16bppARGB1555 ((INT)(7 | (16 << 8) | PixelFormatAlpha | PixelFormatGDI))
#define PixelFormat24bppRGB ((INT)(8 | (24 << 8) | PixelFormatGDI))
#define PixelFormat32bppRGB ((INT)(9 | (32 << 8) | PixelFormatGDI))
// Index 10 is 0x0A and 32 << 8 is 0x2000; with the alpha, GDI and canonical flags the value is
// 0x0026200A.
#define PixelFormat32bppARGB ((INT)(10 | (32 << 8) | PixelFormatAlpha | PixelFormatGDI | PixelFormatCanonical))
#define PixelFormat32bppPARGB ((INT)(11 | (32 << 8) | PixelFormatAlpha | PixelFormatPAlpha | PixelFormatGDI))
#define PixelFormat48bppRGB ((INT)(12 | (48 << 8) | PixelFormatExtended))
#define PixelFormat64bppARGB ((INT)(13 | (64 << 8) | PixelFormatAlpha | PixelFormatCanonical | PixelFormatExtended))
#define PixelFormat64bppPARGB ((INT)(14 | (64 << 8) | PixelFormatAlpha | PixelFormatPAlpha | PixelFormatExtended))
// One past the highest index, 14. It bounds the low byte of a format, not the whole value, which
// is far larger once size and flags are in.
#define PixelFormatMax ((INT)15)

// Masks out the size byte and shifts it down: 24bppRGB is 0x00021808, which leaves 0x1800 and then
// 24. PixelFormatUndefined gives 0, so the result must not be a divisor until the format is known.
// The GIF writer divides 8 by it for indexed formats to get pixels per byte: 8, 2 or 1.
constexpr UINT GetPixelFormatSize(PixelFormat format) { return (static_cast<UINT>(format) & 0xff00u) >> 8; }
// The comparison reduces the flag bit 0x00010000 to 0 or 1, so the result can be compared with
// TRUE.
constexpr BOOL IsIndexedPixelFormat(PixelFormat format) { return (format & PixelFormatIndexed) != 0; }
constexpr BOOL IsAlphaPixelFormat(PixelFormat format) { return (format & PixelFormatAlpha) != 0; }

// ---- Palettes ----------------------------------------------------------------------------
enum PaletteFlags {
    // The GIF decoder sets this when a frame has a transparent index and clears that entry's alpha
    // byte; otherwise it leaves the flags at 0.
    PaletteFlagsHasAlpha = 1,
    PaletteFlagsGrayScale = 2,
    PaletteFlagsHalftone = 4,
};

// Variable length: Count entries follow Flags and Count (GdipGetImagePaletteSize gives the
// whole size in bytes).
struct ColorPalette {
    UINT Flags;
    UINT Count;
    // Declared with one element only to give the array a place, so sizeof is too small for more
    // entries. The size needed is the two UINTs plus Count ARGBs: 8 + 4 * 256 = 1032 bytes for a
    // full 8-bit palette.
    ARGB Entries[1];
};

// ---- Images ------------------------------------------------------------------------------
enum ImageLockMode {
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
    ImageLockModeUserInputBuf = 4,
};

// Sixteen names share eight values, because a half turn equals flipping both axes. The low two
// bits count clockwise quarter turns and 4 adds a horizontal flip. Rotate90FlipXY is 90 + 180 =
// 270 degrees, hence 3, the same as Rotate270FlipNone. A switch may list only one name for each
// value.
enum RotateFlipType {
    RotateNoneFlipNone = 0,
    Rotate90FlipNone = 1,
    Rotate180FlipNone = 2,
    Rotate270FlipNone = 3,
    RotateNoneFlipX = 4,
    Rotate90FlipX = 5,
    Rotate180FlipX = 6,
    Rotate270FlipX = 7,
    Rotate180FlipXY = 0,
    Rotate270FlipXY = 1,
    RotateNoneFlipXY = 2,
    Rotate90FlipXY = 3,
    Rotate180FlipY = 4,
    Rotate270FlipY = 5,
    RotateNoneFlipY = 6,
    Rotate90FlipY = 7,
};

struct BitmapData {
    UINT Width;
    UINT Height;
    // Bytes from one row to the next, signed because a bottom-up bitmap steps backwards. Row y
    // starts at Scan0 + y * Stride, computed on a byte pointer.
    INT Stride;
    // Typed INT because the member has the same name as the PixelFormat alias and hides it inside
    // this struct.
    INT PixelFormat;
    VOID* Scan0;
    UINT_PTR Reserved;
};

// ---- Property items ----------------------------------------------------------------------
// value points at length bytes; GdipGetPropertyItem places them right after the item.
struct PropertyItem {
    PROPID id;
    // Counts bytes, not values: the GIF frame delays of ten frames, one Long each, make 40.
    ULONG length;
    WORD type;
    // Since it points into the item's own block, copying the bytes elsewhere leaves it aimed at
    // the old block until it is set again.
    VOID* value;
};

#define PropertyTagTypeByte ((WORD)1)
#define PropertyTagTypeASCII ((WORD)2)
#define PropertyTagTypeShort ((WORD)3)
#define PropertyTagTypeLong ((WORD)4)
// Each value is two 32-bit numbers, numerator then denominator, so it takes 8 bytes.
#define PropertyTagTypeRational ((WORD)5)
#define PropertyTagTypeUndefined ((WORD)7)
#define PropertyTagTypeSLONG ((WORD)9)
#define PropertyTagTypeSRational ((WORD)10)

#define PropertyTagNewSubfileType ((PROPID)0x00FE)
#define PropertyTagImageWidth ((PROPID)0x0100)
#define PropertyTagImageHeight ((PROPID)0x0101)
#define PropertyTagBitsPerSample ((PROPID)0x0102)
#define PropertyTagCompression ((PROPID)0x0103)
#define PropertyTagPhotometricInterp ((PROPID)0x0106)
#define PropertyTagDocumentName ((PROPID)0x010D)
#define PropertyTagImageDescription ((PROPID)0x010E)
#define PropertyTagEquipMake ((PROPID)0x010F)
#define PropertyTagEquipModel ((PROPID)0x0110)
#define PropertyTagOrientation ((PROPID)0x0112)
#define PropertyTagSamplesPerPixel ((PROPID)0x0115)
#define PropertyTagXResolution ((PROPID)0x011A)
#define PropertyTagYResolution ((PROPID)0x011B)
#define PropertyTagPageName ((PROPID)0x011D)
#define PropertyTagResolutionUnit ((PROPID)0x0128)
#define PropertyTagPageNumber ((PROPID)0x0129)
#define PropertyTagSoftwareUsed ((PROPID)0x0131)
#define PropertyTagDateTime ((PROPID)0x0132)
#define PropertyTagArtist ((PROPID)0x013B)
#define PropertyTagHostComputer ((PROPID)0x013C)
#define PropertyTagColorMap ((PROPID)0x0140)
#define PropertyTagExtraSamples ((PROPID)0x0152)
#define PropertyTagYCbCrPositioning ((PROPID)0x0213)
#define PropertyTagGamma ((PROPID)0x0301)
#define PropertyTagImageTitle ((PROPID)0x0320)
#define PropertyTagJPEGQuality ((PROPID)0x5010)
// One Long per frame, all frames in a single item, in hundredths of a second. The GIF decoder
// writes the low byte first, so a delay of 10 is stored as 0A 00 00 00.
#define PropertyTagFrameDelay ((PROPID)0x5100)
// The GIF decoder sets this only when the file carries a loop block; a count of 0 means repeating
// without end.
#define PropertyTagLoopCount ((PROPID)0x5101)
#define PropertyTagGlobalPalette ((PROPID)0x5102)
#define PropertyTagIndexBackground ((PROPID)0x5103)
#define PropertyTagIndexTransparent ((PROPID)0x5104)
#define PropertyTagPixelUnit ((PROPID)0x5110)
#define PropertyTagPixelPerUnitX ((PROPID)0x5111)
#define PropertyTagPixelPerUnitY ((PROPID)0x5112)
#define PropertyTagCopyright ((PROPID)0x8298)
#define PropertyTagExifIFD ((PROPID)0x8769)
#define PropertyTagICCProfile ((PROPID)0x8773)
#define PropertyTagGpsIFD ((PROPID)0x8825)
#define PropertyTagExifVer ((PROPID)0x9000)
#define PropertyTagExifDTOrig ((PROPID)0x9003)
#define PropertyTagExifDTDigitized ((PROPID)0x9004)

// ---- Encoders ----------------------------------------------------------------------------
enum EncoderParameterValueType {
    EncoderParameterValueTypeByte = 1,
    EncoderParameterValueTypeASCII = 2,
    EncoderParameterValueTypeShort = 3,
    EncoderParameterValueTypeLong = 4,
    EncoderParameterValueTypeRational = 5,
    EncoderParameterValueTypeLongRange = 6,
    EncoderParameterValueTypeUndefined = 7,
    EncoderParameterValueTypeRationalRange = 8,
    EncoderParameterValueTypePointer = 9,
};

enum EncoderValue {
    EncoderValueColorTypeCMYK = 0,
    EncoderValueColorTypeYCCK = 1,
    EncoderValueCompressionLZW = 2,
    EncoderValueCompressionCCITT3 = 3,
    EncoderValueCompressionCCITT4 = 4,
    EncoderValueCompressionRle = 5,
    EncoderValueCompressionNone = 6,
    EncoderValueScanMethodInterlaced = 7,
    EncoderValueScanMethodNonInterlaced = 8,
    EncoderValueVersionGif87 = 9,
    EncoderValueVersionGif89 = 10,
    EncoderValueRenderProgressive = 11,
    EncoderValueRenderNonProgressive = 12,
    EncoderValueTransformRotate90 = 13,
    EncoderValueTransformRotate180 = 14,
    EncoderValueTransformRotate270 = 15,
    EncoderValueTransformFlipHorizontal = 16,
    EncoderValueTransformFlipVertical = 17,
    EncoderValueMultiFrame = 18,
    EncoderValueLastFrame = 19,
    EncoderValueFlush = 20,
    EncoderValueFrameDimensionTime = 21,
    EncoderValueFrameDimensionResolution = 22,
    EncoderValueFrameDimensionPage = 23,
};

struct EncoderParameter {
    GUID Guid;
    // Counts values of the given Type, not bytes, unlike PropertyItem::length.
    ULONG NumberOfValues;
    ULONG Type;
    VOID* Value;
};

// Variable length: Count parameters.
struct EncoderParameters {
    UINT Count;
    // As with ColorPalette, one element stands for Count of them; three parameters need
    // sizeof(EncoderParameters) + 2 * sizeof(EncoderParameter).
    EncoderParameter Parameter[1];
};

enum ImageCodecFlags {
    ImageCodecFlagsEncoder = 0x00000001,
    ImageCodecFlagsDecoder = 0x00000002,
    ImageCodecFlagsSupportBitmap = 0x00000004,
    ImageCodecFlagsSupportVector = 0x00000008,
    ImageCodecFlagsSeekableEncode = 0x00000010,
    ImageCodecFlagsBlockingDecode = 0x00000020,
    ImageCodecFlagsBuiltin = 0x00010000,
    ImageCodecFlagsSystem = 0x00020000,
    ImageCodecFlagsUser = 0x00040000,
};

struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    WCHAR* CodecName;
    WCHAR* DllName;
    WCHAR* FormatDescription;
    WCHAR* FilenameExtension;
    WCHAR* MimeType;
    DWORD Flags;
    DWORD Version;
    // SigPattern and SigMask each hold SigCount runs of SigSize bytes. A file header matches a run
    // when every byte, ANDed with its mask byte, equals the pattern byte.
    DWORD SigCount;
    DWORD SigSize;
    BYTE* SigPattern;
    BYTE* SigMask;
};

// ---- Identifiers -------------------------------------------------------------------------
extern const GUID ImageFormatUndefined;
// Compare these identifiers by value, not by address, as callers may hold their own copies.
extern const GUID ImageFormatMemoryBMP;
extern const GUID ImageFormatBMP;
extern const GUID ImageFormatEMF;
extern const GUID ImageFormatWMF;
extern const GUID ImageFormatJPEG;
extern const GUID ImageFormatPNG;
extern const GUID ImageFormatGIF;
extern const GUID ImageFormatTIFF;
extern const GUID ImageFormatEXIF;
extern const GUID ImageFormatIcon;

// The GIF decoder reports this dimension for every file, including one with a single frame.
extern const GUID FrameDimensionTime;
extern const GUID FrameDimensionResolution;
extern const GUID FrameDimensionPage;

extern const GUID EncoderCompression;
extern const GUID EncoderColorDepth;
extern const GUID EncoderScanMethod;
extern const GUID EncoderVersion;
extern const GUID EncoderRenderMethod;
extern const GUID EncoderQuality;
extern const GUID EncoderTransformation;
extern const GUID EncoderLuminanceTable;
extern const GUID EncoderChrominanceTable;
extern const GUID EncoderSaveFlag;

// ---- Handles -----------------------------------------------------------------------------
// Opaque to callers; the engine alone makes them (its model lies behind them).
class GpImage {
public:
    // Copying through the base would slice off whatever the derived object holds, so handles
    // travel by pointer or reference.
    GpImage(const GpImage&) = delete;
    GpImage& operator=(const GpImage&) = delete;
    // Virtual so that deleting through a GpImage pointer runs the derived object's destructor.
    virtual ~GpImage();

protected:
    GpImage() = default;
};

// Deriving lets a bitmap handle go wherever an image handle is accepted; the other direction needs
// a cast. Its constructor is protected too, so only a further derived class can create one.
class GpBitmap : public GpImage {
protected:
    GpBitmap() = default;
};

// Incomplete here, so this header allows only pointers and references to it.
class GpGraphics;

} // namespace Gdiplus
