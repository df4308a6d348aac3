// Picture objects made from bitmap handles: ownership, the standard properties through
// IPicture and through Invoke, and the BMP file a picture saves of itself.
#include "com/com.h"
#include "ole/ole.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Small bitmaps with known bytes are wrapped in pictures by OleCreatePictureIndirect, then checked
// through properties, Invoke or a saved BMP stream. The own flag decides the cleanup: with TRUE
// the last Release deletes the bitmap, while with FALSE, or after a failed creation, the test
// still has to delete it. Asking for the bitmap's shape serves as the probe for whether a handle
// is still alive. File fields are put together byte by byte, so neither alignment nor the host's
// byte order matters.
std::uint32_t Little32(const BYTE* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A 32-bit bitmap whose pixel (x, y) from the top holds x + 16 y in blue, y in green,
// 0x80 in red and 0x40 in the fourth byte.
HBITMAP NumberedBitmap(int width, int height)
{
    // Sized first and filled in place: GCC 12's Release build mistrusts growing inserts.
    std::vector<BYTE> rows(4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows of 32-bit pixels need no padding, so with width 3 the pixel (1, 1) starts at
            // byte 4 * (1 * 3 + 1) = 16.
            BYTE* pixel = rows.data() + 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x);
            // The sum wraps at 256, so blue tells pixels apart only in small bitmaps; the 100 by
            // 37 one is used for its size alone.
            pixel[0] = static_cast<BYTE>(x + 16 * y);
            pixel[1] = static_cast<BYTE>(y);
            pixel[2] = 0x80;
            pixel[3] = 0x40;
        }
    // The bits have to be copied here, since rows ends with this function. The caller gets the
    // handle and must delete it or hand it to an owning picture.
    return CreateBitmap(width, height, 1, 32, rows.data());
}

PICTDESC BitmapDescription(HBITMAP bitmap)
{
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_BITMAP;
    description.bmp.hbitmap = bitmap;
    return description;
}

// Interface and iid must name the same interface, because the cast from void* checks nothing. The
// caller receives one reference, or null beside a failed expectation when creation fails.
template <class Interface>
Interface* NewPicture(HBITMAP bitmap, const IID& iid, BOOL own)
{
    PICTDESC description = BitmapDescription(bitmap);
    void* made = nullptr;
    EXPECT_EQ(OleCreatePictureIndirect(&description, iid, own, &made), S_OK);
    return static_cast<Interface*>(made);
}

bool IsBitmap(HBITMAP bitmap)
{
    BITMAP shape{};
    // GetObjectA returns the number of bytes it filled in, and 0 for a handle that is no longer an
    // object.
    return GetObjectA(bitmap, sizeof shape, &shape) == sizeof shape;
}

// HIMETRIC counts 2540 units to the inch, and adding half the divisor rounds to the nearest. At 96
// pixels per inch, 100 pixels give (254000 + 48) / 96 = 2646, where plain division would give
// 2645.
LONG ScreenHimetric(LONG pixels, int index)
{
    HDC screen = CreateCompatibleDC(nullptr);
    const int perInch = GetDeviceCaps(screen, index);
    DeleteDC(screen);
    return static_cast<LONG>((pixels * 2540 + perInch / 2) / perInch);
}

// What the picture saved into a fresh stream, and the size it reported.
std::vector<BYTE> SavedFile(IPicture* picture, LONG& reported)
{
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // A size of -1 cannot come from a real save, so callers can see whether SaveAsFile wrote the
    // value at all.
    reported = -1;
    EXPECT_EQ(picture->SaveAsFile(stream, TRUE, &reported), S_OK);
    HGLOBAL block = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(block));
    // The bytes are copied before the stream is released, because the stream was created with TRUE
    // and frees its block with itself. An empty block gives an empty vector.
    std::vector<BYTE> file(bytes, bytes + GlobalSize(block));
    GlobalUnlock(block);
    stream->Release();
    return file;
}

TEST(Picture, OwnedBitmapGoesWithTheLastRelease)
{
    HBITMAP bitmap = NumberedBitmap(3, 2);
    IPicture* picture = NewPicture<IPicture>(bitmap, IID_IPicture, TRUE);
    ASSERT_NE(picture, nullptr);
    IPictureDisp* display = nullptr;
    ASSERT_EQ(picture->QueryInterface(IID_IPictureDisp, reinterpret_cast<void**>(&display)), S_OK);
    // Both interfaces count on one object: creation gave one reference and QueryInterface a
    // second, so this Release leaves 1.
    EXPECT_EQ(picture->Release(), 1u);
    EXPECT_TRUE(IsBitmap(bitmap)) << "one reference is left";
    EXPECT_EQ(display->Release(), 0u);
    EXPECT_FALSE(IsBitmap(bitmap));
}

TEST(Picture, BitmapNotOwnedStaysWithTheCaller)
{
    HBITMAP bitmap = NumberedBitmap(3, 2);
    NewPicture<IPicture>(bitmap, IID_IPicture, FALSE)->Release();
    EXPECT_TRUE(IsBitmap(bitmap));
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(Picture, RefusedDescriptionsLeaveTheHandleToTheCaller)
{
    HBITMAP bitmap = NumberedBitmap(2, 2);
    PICTDESC wrongSize = BitmapDescription(bitmap);
    wrongSize.cbSizeofstruct = sizeof(PICTDESC) - 4;
    PICTDESC noBitmap = BitmapDescription(reinterpret_cast<HBITMAP>(std::uintptr_t{0x4}));
    PICTDESC icon = BitmapDescription(bitmap);
    icon.picType = PICTYPE_ICON;
    // Ownership is offered with TRUE each time, so the bitmap surviving to the end shows that a
    // refusal does not take it.
    for (PICTDESC* description : {&wrongSize, &noBitmap, &icon}) {
        // Starting from a non-null value shows that the failing call clears the pointer itself.
        void* made = reinterpret_cast<void*>(1);
        EXPECT_EQ(OleCreatePictureIndirect(description, IID_IPicture, TRUE, &made), E_INVALIDARG);
        EXPECT_EQ(made, nullptr);
    }
    // An interface the picture lacks fails the call; the handle is not taken either.
    PICTDESC good = BitmapDescription(bitmap);
    void* made = nullptr;
    EXPECT_EQ(OleCreatePictureIndirect(&good, IID_IStream, TRUE, &made), E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(IsBitmap(bitmap));
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(Picture, PropertiesDescribeTheBitmap)
{
    HBITMAP bitmap = NumberedBitmap(100, 37);
    IPicture* picture = NewPicture<IPicture>(bitmap, IID_IPicture, TRUE);
    OLE_HANDLE handle = 0;
    SHORT type = 0;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    ASSERT_EQ(picture->get_Handle(&handle), S_OK);
    ASSERT_EQ(picture->get_Type(&type), S_OK);
    ASSERT_EQ(picture->get_Width(&width), S_OK);
    ASSERT_EQ(picture->get_Height(&height), S_OK);
    EXPECT_EQ(reinterpret_cast<HBITMAP>(std::uintptr_t{handle}), bitmap);
    EXPECT_EQ(type, PICTYPE_BITMAP);
    // The sides differ, 100 and 37, so a swap of width and height would show.
    EXPECT_EQ(width, ScreenHimetric(100, LOGPIXELSX));
    EXPECT_EQ(height, ScreenHimetric(37, LOGPIXELSY));
    picture->Release();
}

TEST(Picture, DispatchReachesTheSameProperties)
{
    HBITMAP bitmap = NumberedBitmap(10, 20);
    IPictureDisp* picture = NewPicture<IPictureDisp>(bitmap, IID_IPictureDisp, TRUE);
    DISPPARAMS none{};
    struct Case {
        const char16_t* name;
        VARTYPE type;
        LONG value;
    };
    // HPAL and type differ in case from the usual hPal and Type, so the name lookup has to ignore
    // case.
    const Case cases[] = {
        {u"Handle", VT_I4, static_cast<LONG>(reinterpret_cast<std::uintptr_t>(bitmap))},
        {u"HPAL", VT_I4, 0},
        {u"type", VT_I2, PICTYPE_BITMAP},
        {u"Width", VT_I4, ScreenHimetric(10, LOGPIXELSX)},
        {u"Height", VT_I4, ScreenHimetric(20, LOGPIXELSY)},
    };
    for (const Case& c : cases) {
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        DISPID id = 99;
        ASSERT_EQ(picture->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        VARIANT result;
        VariantInit(&result);
        ASSERT_EQ(picture->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &result, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(result.vt, c.type);
        // The union member has to match the type: for VT_I2 only the 16-bit iVal is meaningful,
        // and the rest of lVal may hold anything.
        EXPECT_EQ(c.type == VT_I2 ? result.iVal : result.lVal, c.value);
    }

    // hPal is the one property a caller may set.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 0x1234;
    DISPID named = DISPID_PROPERTYPUT;
    // A property put passes the new value as a named argument whose id is DISPID_PROPERTYPUT,
    // hence one argument and one name.
    DISPPARAMS put{&value, &named, 1, 1};
    EXPECT_EQ(picture->Invoke(DISPID_PICT_HPAL, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(picture->Invoke(DISPID_PICT_WIDTH, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Reading the palette back through IPicture shows that both interfaces work on the same state.
    IPicture* same = nullptr;
    ASSERT_EQ(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&same)), S_OK);
    OLE_HANDLE palette = 0;
    EXPECT_EQ(same->get_hPal(&palette), S_OK);
    EXPECT_EQ(palette, 0x1234u);
    same->Release();

    LPOLESTR unknown = const_cast<LPOLESTR>(u"Render2");
    DISPID id = 0;
    EXPECT_EQ(picture->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(picture->Invoke(77, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    picture->Release();
}

TEST(Picture, SavesAColourBitmapAsA32BitBmpFile)
{
    IPicture* picture = NewPicture<IPicture>(NumberedBitmap(3, 2), IID_IPicture, TRUE);
    LONG reported = 0;
    const std::vector<BYTE> file = SavedFile(picture, reported);
    // The file header takes 14 bytes, the info header 40 and the pixels 3 * 2 * 4 = 24; there is
    // no colour table, so the pixels start at 54.
    ASSERT_EQ(file.size(), 14u + 40u + 24u);
    EXPECT_EQ(reported, static_cast<LONG>(file.size()));
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Little32(&file[2]), file.size());
    EXPECT_EQ(Little32(&file[10]), 54u);
    BITMAPINFOHEADER header{};
    // Copied out because offset 14 is not a multiple of 4, so the header cannot be read in place
    // as a struct.
    std::memcpy(&header, &file[14], sizeof header);
    EXPECT_EQ(header.biWidth, 3);
    EXPECT_EQ(header.biHeight, 2) << "bottom-up rows";
    EXPECT_EQ(header.biBitCount, 32);
    EXPECT_EQ(header.biCompression, DWORD{BI_RGB});
    // The bottom row (y 1) first, every byte of each pixel kept.
    const BYTE expected[] = {16, 1, 0x80, 0x40, 17, 1, 0x80, 0x40, 18, 1, 0x80, 0x40,
                             0,  0, 0x80, 0x40, 1,  0, 0x80, 0x40, 2,  0, 0x80, 0x40};
    EXPECT_EQ(std::vector<BYTE>(file.begin() + 54, file.end()), std::vector<BYTE>(std::begin(expected), std::end(expected)));

    // No original file stands behind a picture made from a handle.
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    reported = -1;
    EXPECT_EQ(picture->SaveAsFile(stream, FALSE, &reported), E_FAIL);
    // A refused save leaves the caller's size untouched.
    EXPECT_EQ(reported, -1);
    stream->Release();
    picture->Release();
}

TEST(Picture, SavesAMonochromeBitmapWithItsTwoColours)
{
    // CreateBitmap takes rows padded to 16 bits, so one pixel needs two bytes; the leftmost pixel
    // is the highest bit.
    const BYTE row[2] = {0x80, 0};
    IPicture* picture = NewPicture<IPicture>(CreateBitmap(1, 1, 1, 1, row), IID_IPicture, TRUE);
    LONG reported = 0;
    const std::vector<BYTE> file = SavedFile(picture, reported);
    // 14 + 40 header bytes, two colours of 4 bytes each, and one row padded to 4 bytes make 66;
    // the pixels start at 62.
    ASSERT_EQ(file.size(), 66u);
    EXPECT_EQ(Little32(&file[10]), 62u);
    EXPECT_EQ(file[14 + 14], 1) << "bit count";
    EXPECT_EQ(Little32(&file[54]), 0u) << "black";
    // A colour is stored as blue, green, red and a zero byte, so white reads as 0x00FFFFFF.
    EXPECT_EQ(Little32(&file[58]), 0x00FFFFFFu) << "white";
    EXPECT_EQ(file[62], 0x80) << "the pixel is white";
    picture->Release();
}

TEST(Picture, AnEmptyPictureSavesNothing)
{
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_NONE;
    void* made = nullptr;
    ASSERT_EQ(OleCreatePictureIndirect(&description, IID_IPicture, TRUE, &made), S_OK);
    auto* picture = static_cast<IPicture*>(made);
    LONG reported = -1;
    // SavedFile expects S_OK, so saving an empty picture counts as success although no byte and no
    // size is written.
    EXPECT_TRUE(SavedFile(picture, reported).empty());
    EXPECT_EQ(reported, -1);
    // PICTYPE_NONE is 0, so a different starting value shows that get_Type wrote it.
    SHORT type = 7;
    EXPECT_EQ(picture->get_Type(&type), S_OK);
    EXPECT_EQ(type, PICTYPE_NONE);
    picture->Release();
}

} // namespace
