/*
 * Implements the COM side of the object: its lifetime, its interfaces, its script calls and its
 * properties. QueryInterface searches one table, whose entries lead either to the object itself or
 * to its embedded control, and all of them share a single reference count. Script calls go through
 * a type description loaded on first need and arrive at the same property methods that direct
 * callers use. The properties pass through small helpers that take a turn of the object's lock, so
 * a script call holds nested turns. Most puts store what they are given, and a few refuse values
 * outside a range.
 */
#include "component/image_file.h"
#include "component/module.h"
#include "component/script_arguments.h"
#include "kernel/kernel.h"

#include <string>

namespace orvik {
namespace {

// The properties' gets and puts, each in a turn of the object's lock.
HRESULT GetText(ObjectLock& lock, const OwnedText& text, BSTR* out)
{
    const CallTurn turn(lock);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A null text goes out as a null BSTR with S_OK, which COM callers read as an empty string.
    // Other texts are copied by byte count, so one with an odd number of bytes or an embedded NUL
    // comes back whole.
    if (!text.get())
        return S_OK;
    *out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text.get()), SysStringByteLen(text.get()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PutText(ObjectLock& lock, OwnedText& text, BSTR value)
{
    const CallTurn turn(lock);
    return text.AssignUpToNul(value) ? S_OK : E_OUTOFMEMORY;
}

// A UTF-8 text as a new BSTR (empty, not null, for an empty text).
HRESULT GetUtf8Text(ObjectLock& lock, const std::string& text, BSTR* out)
{
    const CallTurn turn(lock);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const int bytes = static_cast<int>(text.size());
    // Asks for the size first, then converts into a string of just that size. MultiByteToWideChar
    // treats a length of 0 as an error, so empty text goes round both calls.
    const int units = bytes == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    *out = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (!*out)
        return E_OUTOFMEMORY;
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, *out, units);
    return S_OK;
}

// T is deduced from the field and from the out pointer, so both must have the same type. A bool
// field read as VARIANT_BOOL does not compile here and goes through GetSwitch.
template <typename T>
HRESULT GetValue(ObjectLock& lock, const T& value, T* out)
{
    const CallTurn turn(lock);
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Stores without any check; a property with a range tests it before calling this.
template <typename T>
HRESULT PutValue(ObjectLock& lock, T& value, T given)
{
    const CallTurn turn(lock);
    value = given;
    return S_OK;
}

// IImageFile2's switches, held as bool: any value but VARIANT_FALSE sets them.
HRESULT GetSwitch(ObjectLock& lock, const bool& value, VARIANT_BOOL* out)
{
    const CallTurn turn(lock);
    if (!out)
        return E_POINTER;
    *out = ToVariantBool(value);
    return S_OK;
}

HRESULT PutSwitch(ObjectLock& lock, bool& value, VARIANT_BOOL given)
{
    const CallTurn turn(lock);
    // Compared with VARIANT_FALSE rather than VARIANT_TRUE, which is -1: callers in C++ often pass
    // 1, and that has to switch the option on as well.
    value = given != VARIANT_FALSE;
    return S_OK;
}

} // namespace

GdiplusSession::GdiplusSession()
{
    // Not examined: without an engine every later engine call fails, and so do the methods.
    Gdiplus::GdiplusStartup(&token_, &input_, nullptr);
}

GdiplusSession::~GdiplusSession()
{
    // Ends the start this object made, identified by its token. The class cannot be copied, so no
    // second holder can shut down the same token.
    Gdiplus::GdiplusShutdown(token_);
}

ImageFile::ImageFile()
{
    // Counts this object against the module until the destructor's UnlockModule; the two calls
    // have to stay paired.
    LockModule();
    // Runs over the text fields of info_ that have properties below. A further text property needs
    // its field in this list to start out like the others.
    for (OwnedText* text : {&info_.title, &info_.description, &info_.dateTime, &info_.author, &info_.copyright,
                            &info_.equipmentType, &info_.equipmentModel})
        text->Assign(nullptr, 0);
}

ImageFile::~ImageFile()
{
    // Before the buffers and, last of all, the engine start (members) go.
    ReleasePendingTiff();
    // Null unless a dispatch call has loaded it.
    if (typeInfo_)
        typeInfo_->Release();
    UnlockModule();
}

void ImageFile::ReleasePendingTiff()
{
    // Does nothing when no document is open. Otherwise the members of the page go in reverse order
    // of declaration: the bitmap first, then the pixels it lies over, then the file it holds open.
    pendingTiff_.reset();
}

// ---- IUnknown --------------------------------------------------------------------------

// The interfaces the object answers, in the order it answers them. IUnknown is always
// the IImageFile pointer, so every interface leads back to one identity.
struct ImageFile::InterfaceEntry {
    // A reference to the system's or the library's IID constant, so an entry has to name an object
    // that lives as long as the table.
    const IID& iid;
    void* (*find)(ImageFile& object);
};

// A class with several COM bases has a separate address for each, and the caller will use the void
// pointer as exactly the interface it asked for. The casts adjust the address before the type is
// lost. Via names the path where a direct cast would be ambiguous: IUnknown, for one, is a base of
// both IImageFile2 and IImageFileDiagnostics.
template <typename Interface, typename Via>
void* ImageFile::AsInterface(ImageFile& object)
{
    return static_cast<Interface*>(static_cast<Via*>(&object));
}

// The same adjustment, starting from the embedded control. The pointer leads into a member of this
// object, so it is valid only while the object lives.
template <typename Interface, typename Via>
void* ImageFile::ControlInterface(ImageFile& object)
{
    return static_cast<Interface*>(static_cast<Via*>(&object.control_));
}

// The search compares whole IIDs and knows nothing of inheritance, so base interfaces need entries
// of their own: without the IViewObject line a request for it would fail, although IViewObjectEx
// derives from it.
const ImageFile::InterfaceEntry ImageFile::kInterfaces[] = {
    {IID_IUnknown, AsInterface<IUnknown, IImageFile>},
    {IID_IImageFile, AsInterface<IImageFile>},
    {IID_IImageFile2, AsInterface<IImageFile2>},
    {IID_IDispatch, AsInterface<IDispatch, IImageFile2>},
    {IID_IImageFileDiagnostics, AsInterface<IImageFileDiagnostics>},
    {IID_IViewObjectEx, ControlInterface<IViewObjectEx>},
    {IID_IViewObject2, ControlInterface<IViewObject2, IViewObjectEx>},
    {IID_IViewObject, ControlInterface<IViewObject, IViewObjectEx>},
    {IID_IOleInPlaceObjectWindowless, ControlInterface<IOleInPlaceObjectWindowless>},
    {IID_IOleInPlaceObject, ControlInterface<IOleInPlaceObject, IOleInPlaceObjectWindowless>},
    {IID_IOleWindow, ControlInterface<IOleWindow, IOleInPlaceObjectWindowless>},
    {IID_IOleInPlaceActiveObject, ControlInterface<IOleInPlaceActiveObject>},
    {IID_IOleControl, ControlInterface<IOleControl>},
    {IID_IOleObject, ControlInterface<IOleObject>},
    {IID_IPersistStreamInit, ControlInterface<IPersistStreamInit>},
    {IID_IPersist, ControlInterface<IPersist, IPersistStreamInit>},
    {IID_IQuickActivate, ControlInterface<IQuickActivate>},
    {IID_IPersistStorage, ControlInterface<IPersistStorage>},
    {IID_IDataObject, ControlInterface<IDataObject>},
    {IID_IProvideClassInfo, ControlInterface<IProvideClassInfo, IProvideClassInfo2>},
    {IID_IProvideClassInfo2, ControlInterface<IProvideClassInfo2>},
};

HRESULT ImageFile::QueryInterface(REFIID riid, void** ppvObject)
{
    // The out pointer is cleared before the search, so that a caller who is refused holds null, as
    // COM requires.
    if (!ppvObject)
        return E_POINTER;
    *ppvObject = nullptr;
    for (const InterfaceEntry& entry : kInterfaces) {
        if (IsEqualGUID(riid, entry.iid)) {
            *ppvObject = entry.find(*this);
            // Counted on this object even when the pointer leads into control_: the control is a
            // member, and keeping the whole object alive keeps it alive too.
            AddRef();
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

ULONG ImageFile::AddRef()
{
    // Atomic and outside the lock, so references can be taken on any thread while another call
    // holds its turn. The count starts at 1, which is the creator's own reference.
    return ++references_;
}

ULONG ImageFile::Release()
{
    // The result is kept in a local because references_ no longer exists after the delete. Testing
    // this value, rather than reading the count again, also means that just one of several
    // releasing threads sees 0.
    const ULONG remaining = --references_;
    if (remaining == 0)
        delete this;
    return remaining;
}

// ---- IDispatch: served from the type library's description of IImageFile2 ---------------

ITypeInfo* ImageFile::DispatchTypeInfo()
{
    // The pointer is lent, without an AddRef for the caller, and stays valid while the object
    // lives. The callers below take their turn of the lock first, so two threads cannot both load
    // it and lose a reference.
    if (typeInfo_)
        return typeInfo_;
    ITypeLib* typeLib = nullptr;
    if (FAILED(LoadModuleTypeLib(&typeLib)))
        return nullptr;
    typeLib->GetTypeInfoOfGuid(IID_IImageFile2, &typeInfo_);
    // Only the description is kept; the library reference was needed just to look it up. If the
    // lookup gave nothing, typeInfo_ is still null and the next call tries again.
    typeLib->Release();
    return typeInfo_;
}

HRESULT ImageFile::GetTypeInfoCount(UINT* pctinfo)
{
    // No turn of the lock is needed, since the answer is constant and touches no field.
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

HRESULT ImageFile::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo)
{
    const CallTurn turn(lock_);
    if (!ppTInfo)
        return E_POINTER;
    *ppTInfo = nullptr;
    // One description is announced by GetTypeInfoCount, so 0 is the only index.
    if (iTInfo != 0)
        return DISP_E_BADINDEX;
    ITypeInfo* info = DispatchTypeInfo();
    if (!info)
        return E_OUTOFMEMORY;
    // The caller receives a reference of its own to release; typeInfo_ keeps the one it has.
    info->AddRef();
    *ppTInfo = info;
    return S_OK;
}

HRESULT ImageFile::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    const CallTurn turn(lock_);
    // COM reserves riid in this call and in Invoke, and it has to be IID_NULL.
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = DispatchTypeInfo();
    return info ? DispGetIDsOfNames(info, rgszNames, cNames, rgDispId) : E_OUTOFMEMORY;
}

HRESULT ImageFile::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    const CallTurn turn(lock_);
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = DispatchTypeInfo();
    if (!info)
        return E_OUTOFMEMORY;
    // Has to be a named local that outlives the call below, because DispInvoke works on what
    // arguments.get() returns.
    ScriptArguments arguments(info, dispIdMember, wFlags, pDispParams);
    // DispInvoke takes an untyped pointer and calls through its function table at the offsets the
    // description gives. The cast must therefore name IImageFile2, the interface that info
    // describes. The method it reaches takes a second turn of the lock, nested in this one.
    return DispInvoke(static_cast<IImageFile2*>(this), info, dispIdMember, wFlags, arguments.get(), pVarResult, pExcepInfo,
                      puArgErr);
}

// ---- Properties: puts store unchanged, gets return exact copies --------------------------

HRESULT ImageFile::get_JpegQuality(LONG* Quality) { return GetValue(lock_, jpegQuality_, Quality); }
// There is no range check: a put of 500 succeeds and reads back as 500, so code that uses the
// value cannot assume a sensible quality.
HRESULT ImageFile::put_JpegQuality(LONG Quality) { return PutValue(lock_, jpegQuality_, Quality); }
HRESULT ImageFile::get_TiffCompression(LONG* Compression) { return GetValue(lock_, tiffCompression_, Compression); }
HRESULT ImageFile::put_TiffCompression(LONG Compression) { return PutValue(lock_, tiffCompression_, Compression); }
HRESULT ImageFile::get_TiffMultipaged(VARIANT_BOOL* Multipaged) { return GetValue(lock_, tiffMultipaged_, Multipaged); }
// Held as the raw VARIANT_BOOL, unlike the switches further down: a put of 1 reads back as 1, not
// as VARIANT_TRUE.
HRESULT ImageFile::put_TiffMultipaged(VARIANT_BOOL Multipaged) { return PutValue(lock_, tiffMultipaged_, Multipaged); }
HRESULT ImageFile::get_BitmapType(LONG* Type) { return GetValue(lock_, bitmapType_, Type); }
HRESULT ImageFile::put_BitmapType(LONG Type) { return PutValue(lock_, bitmapType_, Type); }

HRESULT ImageFile::get_InfoTitle(BSTR* Value) { return GetText(lock_, info_.title, Value); }
// PutText's failure is always E_OUTOFMEMORY, and this holds for the other text properties too.
HRESULT ImageFile::put_InfoTitle(BSTR Value) { return PutText(lock_, info_.title, Value); }
HRESULT ImageFile::get_InfoDescription(BSTR* Value) { return GetText(lock_, info_.description, Value); }
HRESULT ImageFile::put_InfoDescription(BSTR Value) { return PutText(lock_, info_.description, Value); }
HRESULT ImageFile::get_InfoDateTime(BSTR* Value) { return GetText(lock_, info_.dateTime, Value); }
HRESULT ImageFile::put_InfoDateTime(BSTR Value) { return PutText(lock_, info_.dateTime, Value); }
HRESULT ImageFile::get_InfoAuthor(BSTR* Value) { return GetText(lock_, info_.author, Value); }
HRESULT ImageFile::put_InfoAuthor(BSTR Value) { return PutText(lock_, info_.author, Value); }
HRESULT ImageFile::get_InfoCopyright(BSTR* Value) { return GetText(lock_, info_.copyright, Value); }
HRESULT ImageFile::put_InfoCopyright(BSTR Value) { return PutText(lock_, info_.copyright, Value); }
HRESULT ImageFile::get_InfoEquipmentType(BSTR* Value) { return GetText(lock_, info_.equipmentType, Value); }
HRESULT ImageFile::put_InfoEquipmentType(BSTR Value) { return PutText(lock_, info_.equipmentType, Value); }
HRESULT ImageFile::get_InfoEquipmentModel(BSTR* Value) { return GetText(lock_, info_.equipmentModel, Value); }
HRESULT ImageFile::put_InfoEquipmentModel(BSTR Value) { return PutText(lock_, info_.equipmentModel, Value); }

HRESULT ImageFile::get_InfoVerticalResolution(double* Value)
{
    return GetValue(lock_, info_.verticalResolution, Value);
}
HRESULT ImageFile::put_InfoVerticalResolution(double Value)
{
    return PutValue(lock_, info_.verticalResolution, Value);
}
HRESULT ImageFile::get_InfoHorizontalResolution(double* Value)
{
    return GetValue(lock_, info_.horizontalResolution, Value);
}
HRESULT ImageFile::put_InfoHorizontalResolution(double Value)
{
    return PutValue(lock_, info_.horizontalResolution, Value);
}

// The properties that read header_ have no puts. Each get takes its own turn, so if another thread
// runs ReadInfo between two gets, the width and the height can come from different files.
HRESULT ImageFile::get_InfoWidth(LONG* Value) { return GetValue(lock_, header_.width, Value); }
HRESULT ImageFile::get_InfoHeight(LONG* Value) { return GetValue(lock_, header_.height, Value); }
HRESULT ImageFile::get_InfoFrameCount(LONG* Value) { return GetValue(lock_, header_.frames, Value); }
HRESULT ImageFile::get_InfoFormat(BSTR* Value) { return GetUtf8Text(lock_, header_.format, Value); }
HRESULT ImageFile::get_InfoBitsPerSample(LONG* Value) { return GetValue(lock_, header_.bitsPerSample, Value); }
HRESULT ImageFile::get_InfoHasAlpha(VARIANT_BOOL* Value) { return GetSwitch(lock_, header_.hasAlpha, Value); }
HRESULT ImageFile::get_InfoOrientation(LONG* Value) { return GetValue(lock_, header_.orientation, Value); }
HRESULT ImageFile::get_InfoColorProfile(BSTR* Value) { return GetUtf8Text(lock_, header_.colorProfile, Value); }

HRESULT ImageFile::get_MaxPixels(LONG* Value) { return GetValue(lock_, maxPixels_, Value); }
HRESULT ImageFile::put_MaxPixels(LONG Value)
{
    // Larger pictures than an Image array holds are refused anyway.
    if (Value < 1 || Value > kMaxImageArrayPixels)
        return E_INVALIDARG;
    return PutValue(lock_, maxPixels_, Value);
}

HRESULT ImageFile::get_KeepAlpha(VARIANT_BOOL* Keep) { return GetSwitch(lock_, keepAlpha_, Keep); }
HRESULT ImageFile::put_KeepAlpha(VARIANT_BOOL Keep) { return PutSwitch(lock_, keepAlpha_, Keep); }
HRESULT ImageFile::get_KeepMetadata(VARIANT_BOOL* Keep) { return GetSwitch(lock_, keepMetadata_, Keep); }
HRESULT ImageFile::put_KeepMetadata(VARIANT_BOOL Keep) { return PutSwitch(lock_, keepMetadata_, Keep); }
HRESULT ImageFile::get_AutoOrient(VARIANT_BOOL* Apply) { return GetSwitch(lock_, autoOrient_, Apply); }
HRESULT ImageFile::put_AutoOrient(VARIANT_BOOL Apply) { return PutSwitch(lock_, autoOrient_, Apply); }
HRESULT ImageFile::get_PngCompression(LONG* Level) { return GetValue(lock_, pngCompression_, Level); }
HRESULT ImageFile::put_PngCompression(LONG Level)
{
    // IImageFile2's properties refuse what they cannot honour, unlike IImageFile's.
    if (Level < kPngCompressionDefault || Level > kPngCompressionMax)
        return E_INVALIDARG;
    return PutValue(lock_, pngCompression_, Level);
}
HRESULT ImageFile::get_Lossless(VARIANT_BOOL* Lossless) { return GetSwitch(lock_, lossless_, Lossless); }
HRESULT ImageFile::put_Lossless(VARIANT_BOOL Lossless) { return PutSwitch(lock_, lossless_, Lossless); }

} // namespace orvik
