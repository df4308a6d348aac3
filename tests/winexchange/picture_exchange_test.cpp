// SavePicture and LoadPicture as a caller uses them: Image arrays to picture objects and
// back, pictures of other makers, and what a failure leaves.
#include "gdiplus_bridge/image_arrays.h"
#include "image_file_fixture.h"
#include "imagearray/image_array.h"
#include "ole/ole.h"

#include <memory>

namespace {

using bridge_test::Bgra;
using bridge_test::TestArray;

// Drives SavePicture and LoadPicture through the IImageFile interface, with real OLE picture
// objects between them. The fixture makes a new object for each test, and its Save and Load
// helpers check that the call itself returns S_OK, while the outcome arrives in a separate
// VARIANT_BOOL. Round trips compare pixels after saving and loading; the failure tests check that
// Save gives a null picture and that Load leaves the caller's array alone. Pictures are held in a
// unique_ptr that releases its reference.
struct ReleasePicture {
    void operator()(IPictureDisp* picture) const { picture->Release(); }
};
using Picture = std::unique_ptr<IPictureDisp, ReleasePicture>;

class PictureExchange : public testing::Test {
protected:
    void SetUp() override { object_.reset(orvik_test::NewImageFile()); }

    Picture Save(TestArray& image, VARIANT_BOOL expected = VARIANT_TRUE)
    {
        // The pointer value 1 and the success value 7 are results no call should give, so an
        // output left unwritten cannot pass for null, VARIANT_TRUE or VARIANT_FALSE.
        IPictureDisp* picture = reinterpret_cast<IPictureDisp*>(std::uintptr_t{1});
        VARIANT_BOOL success = 7;
        EXPECT_EQ(object_->SavePicture(image.ref(), &picture, &success), S_OK);
        EXPECT_EQ(success, expected);
        // Takes over the reference that SavePicture handed out; for a null picture the deleter is
        // not run.
        return Picture(picture);
    }

    // Leaves whatever the call puts in the array variable to the caller, who must take it over.
    VARIANT_BOOL Load(IPictureDisp* picture, SAFEARRAY** image)
    {
        VARIANT_BOOL success = 7;
        EXPECT_EQ(object_->LoadPicture(picture, image, &success), S_OK);
        return success;
    }

    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> object_;
};

// A property of the picture read as script hosts read it.
LONG Property(IPictureDisp* picture, DISPID id)
{
    DISPPARAMS none{};
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(picture->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr), S_OK);
    // The picture's type comes as a 16-bit value, its width and height as 32-bit ones.
    return value.vt == VT_I2 ? value.iVal : value.lVal;
}

// An automation object that answers as a picture's dispatch interface but has no IPicture.
struct NoPicture final : IPictureDisp {
    // Starts at 1 for the test's own hold. Release only counts and does not delete, because the
    // object lives on the stack.
    ULONG references = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        *object = nullptr;
        // A request for IPicture ends here with E_NOINTERFACE and a null object, since only the
        // three listed interfaces are answered.
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IPictureDisp)
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

// Pixels as hundredths of a millimetre, 2540 to the inch, rounded to the nearest. At 96 pixels per
// inch, 5 pixels give (12700 + 48) / 96 = 132.
LONG ScreenHimetric(LONG pixels, int index)
{
    HDC screen = CreateCompatibleDC(nullptr);
    const int perInch = GetDeviceCaps(screen, index);
    DeleteDC(screen);
    return static_cast<LONG>((pixels * 2540 + perInch / 2) / perInch);
}

TEST_F(PictureExchange, SavedPictureLoadsBackWithItsColoursOpaque)
{
    // Four channels, 5 wide and 3 high. The unequal sides and the colours that vary by column and
    // row make a flipped or transposed picture show up.
    TestArray image(4, 5, 3);
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 5; ++x)
            image.Set(x, y, {static_cast<BYTE>(40 * x), static_cast<BYTE>(70 * y), static_cast<BYTE>(200 - 9 * x), 255});
    // Half-transparent and transparent pixels keep their own colour: the alpha is dropped
    // before the white background could show.
    image.Set(1, 1, {10, 20, 30, 0x80});
    image.Set(4, 2, {200, 100, 50, 0});
    const std::vector<BYTE> before = image.Snapshot();

    Picture picture = Save(image);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(image.Snapshot(), before) << "the caller's array is not changed";
    EXPECT_EQ(Property(picture.get(), DISPID_PICT_TYPE), PICTYPE_BITMAP);
    EXPECT_EQ(Property(picture.get(), DISPID_PICT_WIDTH), ScreenHimetric(5, LOGPIXELSX));
    EXPECT_EQ(Property(picture.get(), DISPID_PICT_HEIGHT), ScreenHimetric(3, LOGPIXELSY));

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(Load(picture.get(), &raw), VARIANT_TRUE);
    TestArray loaded(raw);
    ASSERT_EQ(loaded.width(), 5);
    ASSERT_EQ(loaded.height(), 3);
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 5; ++x) {
            // Only the alpha may differ: {200, 100, 50, 0} at (4, 2) must come back as {200, 100,
            // 50, 255}.
            Bgra expected = image.At(x, y);
            expected.a = 255;
            EXPECT_EQ(loaded.At(x, y), expected) << x << "," << y;
        }
}

TEST_F(PictureExchange, PicturesOnePixelWideOrTallMakePictures)
{
    // A side of one pixel is the smallest case for row padding and row order.
    for (const auto& [width, height] : {std::pair<LONG, LONG>{1, 1}, {1, 7}, {7, 1}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TestArray image(4, width, height);
        for (LONG y = 0; y < height; ++y)
            for (LONG x = 0; x < width; ++x)
                image.Set(x, y, {static_cast<BYTE>(30 * x), static_cast<BYTE>(30 * y), 99, 255});
        Picture picture = Save(image);
        ASSERT_NE(picture, nullptr);
        SAFEARRAY* raw = nullptr;
        ASSERT_EQ(Load(picture.get(), &raw), VARIANT_TRUE);
        TestArray loaded(raw);
        // The whole arrays can be compared because every pixel was set with alpha 255, so dropping
        // the alpha changes nothing.
        EXPECT_EQ(loaded.Snapshot(), image.Snapshot());
    }
}

TEST_F(PictureExchange, ArraysTheConversionRefusesGiveNoPicture)
{
    TestArray threeChannels(3, 4, 4);
    TestArray twoDimensions(4, 4, 4, 2);
    // One array has three channels, the other only two dimensions; Save also checks that the
    // picture pointer was overwritten with null.
    for (TestArray* image : {&threeChannels, &twoDimensions})
        EXPECT_EQ(Save(*image, VARIANT_FALSE), nullptr);
    SAFEARRAY* none = nullptr;
    IPictureDisp* picture = nullptr;
    // Starts as true so that the failure has to be written.
    VARIANT_BOOL success = VARIANT_TRUE;
    EXPECT_EQ(object_->SavePicture(&none, &picture, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
    EXPECT_EQ(picture, nullptr);
    TestArray good(4, 2, 2);
    // With nowhere to put the picture, the call still returns S_OK and reports the failure through
    // success.
    EXPECT_EQ(object_->SavePicture(good.ref(), nullptr, &success), S_OK);
    EXPECT_EQ(success, VARIANT_FALSE);
}

TEST_F(PictureExchange, PicturesThatCannotBeReadLeaveTheArrayAsItWas)
{
    TestArray image(4, 2, 2);
    image.Set(0, 0, {1, 2, 3, 4});
    // The array's address is kept as well as its bytes, so that swapping in a new array with equal
    // content would be noticed.
    SAFEARRAY* held = *image.ref();
    const std::vector<BYTE> before = image.Snapshot();

    // PICTYPE_NONE makes a genuine picture object that holds no bitmap.
    PICTDESC empty{};
    empty.cbSizeofstruct = sizeof empty;
    empty.picType = PICTYPE_NONE;
    void* made = nullptr;
    ASSERT_EQ(OleCreatePictureIndirect(&empty, IID_IPictureDisp, TRUE, &made), S_OK);
    Picture nothing(static_cast<IPictureDisp*>(made));
    NoPicture withoutIPicture;

    // Three ways to fail: no object, a picture without a bitmap, and an object that refuses
    // IPicture. The same array goes through all three.
    for (IPictureDisp* picture : {static_cast<IPictureDisp*>(nullptr), nothing.get(),
                                  static_cast<IPictureDisp*>(&withoutIPicture)}) {
        EXPECT_EQ(Load(picture, image.ref()), VARIANT_FALSE);
        EXPECT_EQ(*image.ref(), held);
        EXPECT_EQ(image.Snapshot(), before);
    }
    // Back at the initial 1 after the failed load.
    EXPECT_EQ(withoutIPicture.references, 1u) << "every reference taken was released";
    TestArray source(4, 2, 2);
    Picture picture = Save(source);
    // Here the picture is good and the missing array variable is what makes the load fail.
    EXPECT_EQ(Load(picture.get(), nullptr), VARIANT_FALSE);
}

TEST_F(PictureExchange, LoadsAPictureOfAMonochromeBitmap)
{
    // Top row: white, black; bottom row: black, white.
    const BYTE rows[4] = {0x80, 0, 0x40, 0};
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_BITMAP;
    // CreateBitmap takes rows top first, each padded to 16 bits, hence two bytes per row for two
    // pixels. The leftmost pixel is the highest bit: 0x80 sets the first, 0x40 the second.
    description.bmp.hbitmap = CreateBitmap(2, 2, 1, 1, rows);
    void* made = nullptr;
    // TRUE makes the picture own the bitmap, so the test must not delete it.
    ASSERT_EQ(OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, &made), S_OK);
    Picture picture(static_cast<IPictureDisp*>(made));

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(Load(picture.get(), &raw), VARIANT_TRUE);
    TestArray loaded(raw);
    const Bgra white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // Array row 0 is the bottom, so the bitmap's top row is read at y = 1.
    EXPECT_EQ(loaded.At(0, 1), white);
    EXPECT_EQ(loaded.At(1, 1), black);
    EXPECT_EQ(loaded.At(0, 0), black);
    EXPECT_EQ(loaded.At(1, 0), white);
}

} // namespace
