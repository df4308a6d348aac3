// The control behaviour of ImageFile: its interfaces and COM identity, its extent and
// status, its persisted state in streams and storages, its design-time picture and its
// class information.
#include "image_file_fixture.h"

#include "com/com.h"
#include "gdi/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvik_test {
namespace {

// Checks an image file object as a control, from outside and through its COM interfaces. The
// fixture holds one new object per test; Query hands out further interfaces, each with a reference
// to be released. The persistence tests build streams byte by byte with StreamOf and use Extent to
// see whether a load took effect or was refused. The drawing test renders into a memory bitmap and
// measures the result through Pixels, and the last test walks from the coclass to its interfaces
// by type information.
const IID* const kInterfaces[] = {
    &IID_IUnknown, &IID_IImageFile, &IID_IDispatch, &IID_IViewObjectEx, &IID_IViewObject2, &IID_IViewObject,
    &IID_IOleInPlaceObjectWindowless, &IID_IOleInPlaceObject, &IID_IOleWindow, &IID_IOleInPlaceActiveObject,
    &IID_IOleControl, &IID_IOleObject, &IID_IPersistStreamInit, &IID_IPersist, &IID_IQuickActivate,
    &IID_IPersistStorage, &IID_IDataObject, &IID_IProvideClassInfo, &IID_IProvideClassInfo2,
};

// Returns a reference that the caller must release. Nothing ties Interface to iid, so the two have
// to agree; IUnknown goes with any iid, since every COM interface begins with its methods, and the
// identity test relies on that.
template <typename Interface>
Interface* Query(IUnknown* object, const IID& iid)
{
    void* found = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, &found), S_OK);
    return static_cast<Interface*>(found);
}

// Gives the reference back before returning, so the pointer serves for comparison and is valid
// only while another reference keeps the object alive. COM requires one object to answer with the
// same IUnknown pointer whichever interface is asked.
IUnknown* Identity(IUnknown* object)
{
    IUnknown* unknown = Query<IUnknown>(object, IID_IUnknown);
    unknown->Release();
    return unknown;
}

class ControlTest : public testing::Test {
protected:
    ~ControlTest() override { object_->Release(); }

    // Takes any object, not just the fixture's, and returns hundredths of a millimetre, the unit
    // of IOleObject extents.
    SIZEL Extent(IUnknown* object)
    {
        IOleObject* ole = Query<IOleObject>(object, IID_IOleObject);
        SIZEL size{};
        EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
        ole->Release();
        return size;
    }

    IImageFile* object_ = NewImageFile();
};

TEST_F(ControlTest, EveryInterfaceLeadsToEveryOtherAndToOneIdentity)
{
    IUnknown* identity = Identity(object_);
    for (const IID* from : kInterfaces) {
        IUnknown* start = Query<IUnknown>(object_, *from);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(Identity(start), identity);
        // With 19 interfaces this covers 361 ordered pairs, each of them there and back.
        for (const IID* to : kInterfaces) {
            IUnknown* reached = Query<IUnknown>(start, *to);
            ASSERT_NE(reached, nullptr);
            // Back again: the same interface pointer as asked for directly.
            IUnknown* back = Query<IUnknown>(reached, *from);
            EXPECT_EQ(back, start);
            back->Release();
            reached->Release();
        }
        start->Release();
    }
    // A non-null start value, so that the null found afterwards can only have been written by the
    // failing call.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(object_->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(object_->QueryInterface(IID_IStream, &none), E_NOINTERFACE);
}

TEST_F(ControlTest, AutoSizedExtentAndStatus)
{
    HDC screen = CreateCompatibleDC(nullptr);
    const LONG dpiX = GetDeviceCaps(screen, LOGPIXELSX);
    const LONG dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    DeleteDC(screen);
    const SIZEL initial = Extent(object_);
    // 160 by 20 pixels at 2540 units to the inch; adding half the divisor rounds to the nearest
    // unit. At 96 dpi the width is 406448 / 96 = 4233 and the height 50848 / 96 = 529.
    EXPECT_EQ(initial.cx, (2540 * 160 + dpiX / 2) / dpiX);
    EXPECT_EQ(initial.cy, (2540 * 20 + dpiY / 2) / dpiY);

    IOleObject* ole = Query<IOleObject>(object_, IID_IOleObject);
    SIZEL other{1000, 1000};
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &other), E_FAIL);
    // Success does not mean a new size: 5080 by 5080 is accepted, yet the extent read back is
    // still the initial one.
    SIZEL natural{5080, 5080};
    EXPECT_EQ(ole->SetExtent(DVASPECT_CONTENT, &natural), S_OK);
    const SIZEL after = Extent(object_);
    EXPECT_EQ(after.cx, initial.cx);
    EXPECT_EQ(after.cy, initial.cy);
    DWORD status = 0;
    ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 0x20591u);
    ole->Release();

    IOleWindow* window = Query<IOleWindow>(object_, IID_IOleWindow);
    HWND handle = reinterpret_cast<HWND>(1);
    EXPECT_EQ(window->GetWindow(&handle), E_FAIL);
    EXPECT_EQ(handle, nullptr);
    window->Release();
}

// The size comes from Stat because the global block may be larger than what was written to the
// stream. The block still belongs to the stream, so it is only locked for the copy and not freed
// here.
std::vector<BYTE> StreamBytes(IStream* stream)
{
    HGLOBAL block = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    const auto* data = static_cast<const BYTE*>(GlobalLock(block));
    std::vector<BYTE> bytes(data, data + stat.cbSize.QuadPart);
    GlobalUnlock(block);
    return bytes;
}

// Writing leaves the position at the end, so the seek is what lets Load read from the first byte.
// TRUE ties the memory to the stream's last release. Empty input gives an empty stream for Save to
// fill.
IStream* StreamOf(const std::vector<BYTE>& bytes)
{
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    return stream;
}

TEST_F(ControlTest, StreamHoldsTheVersionWordAndTheExtent)
{
    IPersistStreamInit* persist = Query<IPersistStreamInit>(object_, IID_IPersistStreamInit);
    IStream* saved = StreamOf({});
    ASSERT_EQ(persist->Save(saved, TRUE), S_OK);
    const SIZEL extent = Extent(object_);
    std::vector<BYTE> expected = {0x00, 0x07, 0, 0};
    for (LONG value : {extent.cx, extent.cy})
        for (int i = 0; i < 4; ++i)
            expected.push_back(static_cast<BYTE>(static_cast<DWORD>(value) >> (8 * i)));
    EXPECT_EQ(StreamBytes(saved), expected);
    saved->Release();
    persist->Release();

    // Another extent comes back in a new object; a newer version or a short stream is refused.
    IImageFile* loaded = NewImageFile();
    IPersistStreamInit* loader = Query<IPersistStreamInit>(loaded, IID_IPersistStreamInit);
    struct Case {
        std::vector<BYTE> bytes;
        HRESULT result;
        LONG cx;
    };
    // The order matters because one object takes all three: the first has version word 0x701
    // instead of 0x700 and the second ends inside the width, and both must leave the old extent in
    // place before the third sets 1000 by 2000.
    const Case cases[] = {
        {{0x01, 0x07, 0, 0, 0xe8, 0x03, 0, 0, 0xd0, 0x07, 0, 0}, E_FAIL, extent.cx},
        {{0x00, 0x07, 0, 0, 0xe8, 0x03}, E_FAIL, extent.cx},
        {{0x00, 0x07, 0, 0, 0xe8, 0x03, 0, 0, 0xd0, 0x07, 0, 0}, S_OK, 1000},
    };
    for (const Case& c : cases) {
        IStream* stream = StreamOf(c.bytes);
        EXPECT_EQ(loader->Load(stream), c.result);
        EXPECT_EQ(Extent(loaded).cx, c.cx);
        stream->Release();
    }
    EXPECT_EQ(Extent(loaded).cy, 2000);
    loader->Release();
    loaded->Release();
}

TEST_F(ControlTest, StorageRoundTripsTheExtent)
{
    IImageFile* source = NewImageFile();
    IPersistStreamInit* sourceStream = Query<IPersistStreamInit>(source, IID_IPersistStreamInit);
    // SetExtent leaves an auto-sized object as it is, so the distinctive extent comes in by
    // stream: 0x3039 is 12345 and 0x2710 is 10000.
    IStream* state = StreamOf({0x00, 0x07, 0, 0, 0x39, 0x30, 0, 0, 0x10, 0x27, 0, 0});
    ASSERT_EQ(sourceStream->Load(state), S_OK);
    state->Release();
    sourceStream->Release();

    IStorage* storage = nullptr;
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE, 0,
                               &storage),
              S_OK);
    IPersistStorage* saver = Query<IPersistStorage>(source, IID_IPersistStorage);
    // FALSE says this is not the storage the object was loaded from; SaveCompleted then ends the
    // period in which the object may not write to it.
    ASSERT_EQ(saver->Save(storage, FALSE), S_OK);
    EXPECT_EQ(saver->SaveCompleted(nullptr), S_OK);
    saver->Release();
    source->Release();

    IPersistStorage* loader = Query<IPersistStorage>(object_, IID_IPersistStorage);
    ASSERT_EQ(loader->Load(storage), S_OK);
    loader->Release();
    EXPECT_EQ(Extent(object_).cx, 12345);
    EXPECT_EQ(Extent(object_).cy, 10000);
    CLSID clsid{};
    IPersist* persist = Query<IPersist>(object_, IID_IPersist);
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_ImageFile));
    persist->Release();
    storage->Release();
}

// The 32-bit pixels of a w x h bitmap, top-down, as 0xRRGGBB.
std::vector<DWORD> Pixels(HDC dc, HBITMAP bitmap, LONG w, LONG h)
{
    BITMAPINFO info{};
    // The negative height asks for the top row first, so pixel (x, y) is at y * w + x.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<DWORD> pixels(static_cast<std::size_t>(w * h));
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), pixels.data(), &info, DIB_RGB_COLORS), h);
    // The fourth byte of a BI_RGB pixel carries no colour and may hold anything, so it is cleared
    // before comparison.
    for (DWORD& p : pixels)
        p &= 0xffffff;
    return pixels;
}

TEST_F(ControlTest, DrawsTheFrameAndTheCentredCaption)
{
    constexpr LONG w = 160;
    constexpr LONG h = 20;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(w, h, 1, 32, nullptr);
    HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
    IViewObject* view = Query<IViewObject>(object_, IID_IViewObject);
    const RECTL bounds = {0, 0, w, h};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    view->Release();
    // The DC's own pen and brush are back.
    EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), GetStockObject(BLACK_PEN));
    // SelectObject returns what was selected before, so a new DC's stock white brush comes back
    // only if Draw restored it.
    EXPECT_EQ(SelectObject(dc, GetStockObject(WHITE_BRUSH)), GetStockObject(WHITE_BRUSH));

    const std::vector<DWORD> pixels = Pixels(dc, bitmap, w, h);
    // The system's colours as the pixels hold them (0xRRGGBB): Wine's differ from Windows'.
    const auto pixelOf = [](DWORD colour) {
        // A COLORREF has red in its lowest byte, so the outer bytes change places: 0x0000ff, pure
        // red, becomes 0xff0000.
        return (colour & 0xff) << 16 | (colour & 0xff00) | (colour >> 16 & 0xff);
    };
    const DWORD frame = pixelOf(GetSysColor(COLOR_APPWORKSPACE));
    const DWORD background = pixelOf(GetSysColor(COLOR_BTNHIGHLIGHT));
    auto at = [&](LONG x, LONG y) { return pixels[static_cast<std::size_t>(y * w + x)]; };
    for (LONG x = 0; x < w; ++x) {
        EXPECT_EQ(at(x, 0), frame) << x;
        EXPECT_EQ(at(x, h - 1), frame) << x;
    }
    for (LONG y = 0; y < h; ++y) {
        EXPECT_EQ(at(0, y), frame) << y;
        EXPECT_EQ(at(w - 1, y), frame) << y;
    }
    // The box starts inside out; if no pixel differs, left stays 160 and right -1, and the
    // assertion below reports it.
    LONG left = w, right = -1, top = h, bottom = -1;
    for (LONG y = 1; y < h - 1; ++y) {
        for (LONG x = 1; x < w - 1; ++x) {
            // Caption pixels: black, or shades of it where the text is smoothed (Windows, Wine).
            if (at(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_LE(left, right) << "no caption drawn";
    EXPECT_GT(right - left, 60); // fifteen characters, not a dot
    // left + right + 1 is twice the caption's centre, so the limits allow one pixel off
    // horizontally and two vertically. A caption from 40 to 119 gives 160, exactly central.
    EXPECT_LE(std::abs((left + right + 1) - w), 2);
    EXPECT_LE(std::abs((top + bottom + 1) - h), 4);

    // A bitmap should not be deleted while it is selected into a DC, so the old one goes back
    // first.
    SelectObject(dc, previousBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST_F(ControlTest, ClassInformationIsTheCoclassWithoutEvents)
{
    IProvideClassInfo2* provide = Query<IProvideClassInfo2>(object_, IID_IProvideClassInfo2);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(provide->GetClassInfo(&coclass), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, CLSID_ImageFile));
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
    coclass->ReleaseTypeAttr(attributes);
    BSTR name = nullptr;
    BSTR documentation = nullptr;
    ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &documentation, nullptr, nullptr), S_OK);
    EXPECT_EQ(orvik_test::OleString(name), OLESTR("ImageFile"));
    EXPECT_EQ(orvik_test::OleString(documentation), OLESTR("ImageFile Class"));
    SysFreeString(name);
    SysFreeString(documentation);

    INT flags = 0;
    HREFTYPE reference = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &reference), S_OK);
    ITypeInfo* interfaceInfo = nullptr;
    // The reference is a number with meaning only to this type information, which turns it into
    // the interface's own.
    ASSERT_EQ(coclass->GetRefTypeInfo(reference, &interfaceInfo), S_OK);
    ASSERT_EQ(interfaceInfo->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IImageFile2));
    interfaceInfo->ReleaseTypeAttr(attributes);
    interfaceInfo->Release();
    // IImageFile is implemented too, not as the default.
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &reference), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(reference, &interfaceInfo), S_OK);
    ASSERT_EQ(interfaceInfo->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IImageFile));
    interfaceInfo->ReleaseTypeAttr(attributes);
    interfaceInfo->Release();
    coclass->Release();

    // Starts as another GUID, so the null one must come from the call: no default event interface,
    // reported as success.
    GUID source = IID_IDispatch;
    ASSERT_EQ(provide->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_TRUE(IsEqualGUID(source, IID_NULL));
    provide->Release();
}

} // namespace
} // namespace orvik_test
