// Picture objects over GDI bitmaps. A picture made from a handle has no original file, so
// it saves itself only as a memory copy: the bitmap's rows through GetDIBits, as a BMP file.
#include "ole/ole_standin.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

// Wraps a GDI bitmap, or nothing, in a reference-counted object that answers both as IPicture and
// through IDispatch. OleCreatePictureIndirect checks the description through NewPicture, then asks
// the new object for the wanted interface and drops its own reference. The size is worked out
// once, at construction, and the property getters and Invoke read the same fields. Saving reads
// the bitmap's rows afresh each time, builds the whole BMP in memory and writes it to the stream
// in one call.
const IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
const IID IID_IPictureDisp = {0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace {

// A HIMETRIC unit is a hundredth of a millimetre, so an inch of 25.4 mm holds 2540.
constexpr LONG kHimetricPerInch = 2540;
constexpr std::size_t kFileHeaderBytes = 14;
// SaveAsFile reports the size through a LONG, and this is the largest value a 32-bit one holds.
constexpr std::size_t kMaxFileBytes = 0x7fffffff;

// Pixels to HIMETRIC at `pixelsPerInch`, rounded to nearest.
LONG ToHimetric(LONG pixels, int pixelsPerInch)
{
    // The constructor passes 0 when it has no screen DC; the size is then 0 instead of a division
    // by zero.
    if (pixelsPerInch <= 0)
        return 0;
    // The product is taken in 64 bits because a million pixels already passes the 32-bit range.
    // For 100 pixels at 96 per inch: 254000 + 48 = 254048, divided by 96 gives 2646, where the
    // exact value is 2645.83.
    const std::int64_t scaled = std::int64_t{pixels} * kHimetricPerInch;
    return static_cast<LONG>((scaled + pixelsPerInch / 2) / pixelsPerInch);
}

// Writes the lowest byte first, as BMP headers need whatever the machine's own byte order. The
// vector must already reach at + bytes, since nothing here grows it.
void PutLittle(std::vector<BYTE>& out, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
}

// A BITMAPINFO with room for the two colours of a 1-bit DIB.
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];

    // BITMAPINFO declares a single colour, but a 1-bit DIB has two. The cast works because the
    // header comes first and the colours follow it directly, so GetDIBits writes the second colour
    // into this object and not past it.
    BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

// The bitmap as a BMP file in its own depth (1 or 32 bits a pixel), bottom-up rows; empty
// when its rows cannot be read.
std::vector<BYTE> BitmapFile(HBITMAP bitmap)
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return {};
    std::vector<BYTE> file;
    DibInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // With no buffer and a bit count of 0, GetDIBits only fills in the header. The height, depth
    // and image size used below come from this call.
    if (GetDIBits(dc, bitmap, 0, 0, nullptr, info.get(), DIB_RGB_COLORS) != 0) {
        const UINT rows = static_cast<UINT>(info.header.biHeight);
        // Only a 1-bit file carries a colour table, two entries of 4 bytes. The rows then start at
        // 14 + 40 + 8 = 62, and for 32 bits at 54.
        const std::size_t tableBytes = info.header.biBitCount == 1 ? sizeof info.colours : 0;
        const std::size_t offset = kFileHeaderBytes + sizeof(BITMAPINFOHEADER) + tableBytes;
        const std::size_t total = offset + info.header.biSizeImage;
        if (total <= kMaxFileBytes) {
            file.resize(total);
            // The rows go straight to their final place in the file. This call also fills the
            // colour table, so the header and colours are copied only after it. Fewer rows than
            // asked for counts as failure, and the file is emptied to say so.
            if (GetDIBits(dc, bitmap, 0, rows, file.data() + offset, info.get(), DIB_RGB_COLORS) ==
                static_cast<int>(rows)) {
                file[0] = 'B';
                file[1] = 'M';
                // The file size stands at byte 2 and the offset of the rows at byte 10. The
                // reserved bytes 6 to 9 between them keep the zeros that resize gave them.
                PutLittle(file, 2, static_cast<std::uint32_t>(total), 4);
                PutLittle(file, 10, static_cast<std::uint32_t>(offset), 4);
                // Copied bytewise because offset 14 is not aligned for the header's 32-bit fields.
                std::memcpy(file.data() + kFileHeaderBytes, &info.header, sizeof(BITMAPINFOHEADER));
                std::memcpy(file.data() + kFileHeaderBytes + sizeof(BITMAPINFOHEADER), info.colours, tableBytes);
            } else {
                file.clear();
            }
        }
    }
    DeleteDC(dc);
    return file;
}

// Names of the standard picture properties, as Invoke and GetIDsOfNames know them.
struct PictureProperty {
    const char* name;
    DISPID id;
};
constexpr PictureProperty kProperties[] = {
    {"Handle", DISPID_PICT_HANDLE}, {"hPal", DISPID_PICT_HPAL},     {"Type", DISPID_PICT_TYPE},
    {"Width", DISPID_PICT_WIDTH},   {"Height", DISPID_PICT_HEIGHT},
};

// A wide name that is too short fails at its terminator, so it is not read past its end; one that
// is too long fails the last test. "HANDLE" matches "Handle", "Handles" does not. Only A to Z are
// folded, so the result does not depend on the locale.
bool SameNameIgnoringCase(LPCOLESTR wide, const char* narrow)
{
    auto fold = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (; *narrow; ++wide, ++narrow)
        if (fold(*wide) != fold(static_cast<unsigned char>(*narrow)))
            return false;
    return *wide == 0;
}

// The value of a property put, as a 32-bit integer; false for a type that is not one.
bool IntegerArgument(const VARIANT& value, LONG& out)
{
    switch (value.vt) {
    case VT_I4:
    case VT_INT:
        out = value.lVal;
        return true;
    case VT_UI4:
    case VT_UINT:
        // An unsigned value keeps its 32 bits even when it turns negative here; PutProperty casts
        // it back to an unsigned handle.
        out = static_cast<LONG>(value.ulVal);
        return true;
    case VT_I2:
        out = value.iVal;
        return true;
    default:
        return false;
    }
}

// Both bases derive from IUnknown, so the object holds two IUnknown parts. The single AddRef,
// Release and QueryInterface here override both, which keeps one count whichever interface a
// caller holds. Callers must go through Release: it is what deletes the bitmap and the object.
class Picture final : public IPicture, public IPictureDisp {
public:
    // An empty picture of `type` (PICTYPE_NONE or PICTYPE_UNINITIALIZED).
    explicit Picture(SHORT type) : type_(type) {}
    // A bitmap picture of `width` x `height` pixels.
    Picture(HBITMAP bitmap, HPALETTE palette, LONG width, LONG height, bool owner)
        : type_(PICTYPE_BITMAP), bitmap_(bitmap), palette_(palette), owner_(owner)
    {
        // A memory DC made from no other DC is compatible with the screen and so gives its
        // resolution. Without one the picture is still made, with width and height 0.
        HDC screen = CreateCompatibleDC(nullptr);
        width_ = ToHimetric(width, screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0);
        height_ = ToHimetric(height, screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0);
        if (screen)
            DeleteDC(screen);
    }

    // Gives the bitmap back to the caller, for a creation that fails after all.
    void Disown() { owner_ = false; }

    // ---- IUnknown ----
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        // IUnknown is answered with the IPicture part whichever interface was asked, because COM
        // compares IUnknown pointers to tell whether two interfaces belong to one object. The
        // casts matter: the two parts lie at different addresses.
        if (riid == IID_IUnknown || riid == IID_IPicture)
            *ppvObject = static_cast<IPicture*>(this);
        else if (riid == IID_IDispatch || riid == IID_IPictureDisp)
            *ppvObject = static_cast<IPictureDisp*>(this);
        else {
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the members are gone after delete this. The atomic
        // decrement lets only one caller see zero. The bitmap goes only when owned; the palette is
        // not deleted at all.
        const ULONG left = --references_;
        if (left == 0) {
            if (owner_ && bitmap_)
                DeleteObject(bitmap_);
            delete this;
        }
        return left;
    }

    // ---- IPicture ----
    HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* pHandle) override { return Give(pHandle, HandleValue(bitmap_)); }
    HRESULT STDMETHODCALLTYPE get_hPal(OLE_HANDLE* phPal) override { return Give(phPal, HandleValue(palette_)); }
    HRESULT STDMETHODCALLTYPE get_Type(SHORT* pType) override { return Give(pType, type_); }
    HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* pWidth) override { return Give(pWidth, width_); }
    HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* pHeight) override { return Give(pHeight, height_); }

    HRESULT STDMETHODCALLTYPE Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC,
                                     OLE_XSIZE_HIMETRIC, OLE_YSIZE_HIMETRIC, LPCRECT) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE set_hPal(OLE_HANDLE hPal) override
    {
        // Only the stored handle changes: the former palette is not deleted, and the new one is
        // not selected or realized.
        palette_ = reinterpret_cast<HPALETTE>(static_cast<std::uintptr_t>(hPal));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_CurDC(HDC* phDC) override { return Give(phDC, HDC{}); }
    HRESULT STDMETHODCALLTYPE SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* pKeep) override { return Give(pKeep, keepOriginal_); }
    HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL keep) override
    {
        keepOriginal_ = keep;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PictureChanged() override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SaveAsFile(LPSTREAM pStream, BOOL fSaveMemCopy, LONG* pCbSize) override
    {
        if (!pStream)
            return E_POINTER;
        // An empty picture has nothing to write and succeeds before fSaveMemCopy is looked at.
        if (type_ != PICTYPE_BITMAP)
            return S_OK;
        if (!fSaveMemCopy)
            return E_FAIL;
        std::vector<BYTE> file;
        try {
            // An exception must not cross a COM method, so running out of memory becomes a result
            // code.
            file = BitmapFile(bitmap_);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Empty means that no DC was had, the rows could not be read, or the file would pass
        // kMaxFileBytes.
        if (file.empty())
            return E_FAIL;
        ULONG written = 0;
        const HRESULT result = pStream->Write(file.data(), static_cast<ULONG>(file.size()), &written);
        if (FAILED(result))
            return result;
        // A stream may succeed and yet take fewer bytes than offered; a cut-off file counts as
        // failure. The size is therefore reported only once everything is written.
        if (written != file.size())
            return E_FAIL;
        if (pCbSize)
            *pCbSize = static_cast<LONG>(written);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Attributes(DWORD* pDwAttr) override { return Give(pDwAttr, DWORD{0}); }

    // ---- IDispatch ----
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override { return Give(pctinfo, UINT{0}); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                            DISPID* rgDispId) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        if (!rgszNames || !rgDispId || cNames == 0)
            return E_INVALIDARG;
        // Only the first name can be a property; any further ones would name arguments and stay
        // DISPID_UNKNOWN. With two names the call fails even if the first is known, but that first
        // identifier is still filled in.
        for (UINT i = 0; i < cNames; ++i)
            rgDispId[i] = DISPID_UNKNOWN;
        for (const PictureProperty& property : kProperties)
            if (rgszNames[0] && SameNameIgnoringCase(rgszNames[0], property.name))
                rgDispId[0] = property.id;
        // The properties take no named arguments.
        return rgDispId[0] != DISPID_UNKNOWN && cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                                     VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) override
    {
        if (riid != IID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        if (!pDispParams)
            return E_INVALIDARG;
        // The get flag is tested first, so a call that combines it with other flags, such as the
        // method flag, is served as a get.
        if (wFlags & DISPATCH_PROPERTYGET)
            return GetProperty(dispIdMember, *pDispParams, pVarResult);
        if (wFlags & DISPATCH_PROPERTYPUT)
            return PutProperty(dispIdMember, *pDispParams, puArgErr);
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    // Value is deduced from both arguments, which must agree exactly. That is why callers write
    // UINT{0}, DWORD{0} or HDC{} and not a plain 0.
    template <typename Value>
    static HRESULT Give(Value* out, Value value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    // GDI handles are small numbers, so they fit the 32 bits of an OLE_HANDLE.
    static OLE_HANDLE HandleValue(const void* handle)
    {
        return static_cast<OLE_HANDLE>(reinterpret_cast<std::uintptr_t>(handle));
    }

    // The value is built in a local and copied out last, so a failed get leaves the caller's
    // VARIANT untouched. An unknown identifier is reported before a wrong argument count.
    HRESULT GetProperty(DISPID id, const DISPPARAMS& parameters, VARIANT* result) const
    {
        if (!result)
            return E_INVALIDARG;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        switch (id) {
        case DISPID_PICT_HANDLE:
            value.lVal = static_cast<LONG>(HandleValue(bitmap_));
            break;
        case DISPID_PICT_HPAL:
            value.lVal = static_cast<LONG>(HandleValue(palette_));
            break;
        case DISPID_PICT_TYPE:
            value.vt = VT_I2;
            value.iVal = type_;
            break;
        case DISPID_PICT_WIDTH:
            value.lVal = width_;
            break;
        case DISPID_PICT_HEIGHT:
            value.lVal = height_;
            break;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
        if (parameters.cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        // VariantInit releases nothing the VARIANT held before, so the caller must pass one that
        // owns nothing.
        VariantInit(result);
        *result = value;
        return S_OK;
    }

    HRESULT PutProperty(DISPID id, const DISPPARAMS& parameters, UINT* argumentError)
    {
        // The palette is the only property that can be set; the others are fixed at creation.
        if (id != DISPID_PICT_HPAL)
            return DISP_E_MEMBERNOTFOUND;
        if (parameters.cArgs != 1 || !parameters.rgvarg)
            return DISP_E_BADPARAMCOUNT;
        LONG handle = 0;
        if (!IntegerArgument(parameters.rgvarg[0], handle)) {
            // This is the index of the offending argument in rgvarg, and there is just one
            // argument.
            if (argumentError)
                *argumentError = 0;
            return DISP_E_TYPEMISMATCH;
        }
        return set_hPal(static_cast<OLE_HANDLE>(handle));
    }

    // Starts at 1 for the creator, which OleCreatePictureIndirect gives back with its Release.
    std::atomic<ULONG> references_{1};
    SHORT type_;
    HBITMAP bitmap_ = nullptr;
    HPALETTE palette_ = nullptr;
    bool owner_ = false;
    LONG width_ = 0;
    LONG height_ = 0;
    // Kept only to be read back; SaveAsFile does not consult it.
    BOOL keepOriginal_ = TRUE;
};

// The new picture for the description; null for one this stand-in does not make.
Picture* NewPicture(const PICTDESC* description, bool owner)
{
    if (!description)
        return new Picture(PICTYPE_UNINITIALIZED);
    if (description->cbSizeofstruct != sizeof(PICTDESC))
        return nullptr;
    if (description->picType == PICTYPE_NONE)
        return new Picture(PICTYPE_NONE);
    if (description->picType != PICTYPE_BITMAP)
        return nullptr;
    BITMAP shape{};
    // Only a handle that fills a whole BITMAP is taken, which also yields the pixel size. Refusal
    // comes before a Picture exists, so the bitmap stays the caller's.
    if (GetObjectA(description->bmp.hbitmap, sizeof shape, &shape) != sizeof shape)
        return nullptr;
    return new Picture(description->bmp.hbitmap, description->bmp.hpal, shape.bmWidth, shape.bmHeight, owner);
}

} // namespace

HRESULT OleCreatePictureIndirect(LPPICTDESC lpPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj)
{
    if (!lplpvObj)
        return E_POINTER;
    *lplpvObj = nullptr;
    Picture* picture = nullptr;
    try {
        picture = NewPicture(lpPictDesc, fOwn != FALSE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!picture)
        return E_INVALIDARG;
    // On success the count goes from 1 to 2 and the Release below leaves the caller's one
    // reference. On failure it stays 1 and that Release destroys the picture. Disown must come
    // first, or an owned bitmap would be deleted although the caller still has it.
    const HRESULT result = static_cast<IPicture*>(picture)->QueryInterface(riid, lplpvObj);
    if (FAILED(result))
        picture->Disown();
    static_cast<IPicture*>(picture)->Release();
    return result;
}
