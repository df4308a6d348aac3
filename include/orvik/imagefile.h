// Orvik ImageFile: the ImageFile component's public interface.
//
// Pixels cross this interface as Image arrays: 3-dimensional safe arrays of bytes,
// 4 x width x height, blue, green, red, alpha per pixel, rows bottom-up.
#pragma once

#include "orvik/automation.h"

// A picture object (IPicture and IPictureDisp); OLE's headers define it.
struct IPictureDisp;

// <windows.h> maps LoadImage to LoadImageA/W; here it is always this interface's member.
#ifdef LoadImage
#undef LoadImage
#endif

// Members in interface order; every property's get precedes its put.
struct IImageFile : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE LoadImage(BSTR Path, SAFEARRAY** Image, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadPicture(IPictureDisp* Picture, SAFEARRAY** Image, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadScreenshot(SAFEARRAY** Image, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadFrame(BSTR Path, LONG Frame, SAFEARRAY** Image, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFrameCount(BSTR Path, LONG* Count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsBmp(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsGif(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsJpeg(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsPng(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsTiff(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsWmf(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsEmf(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsPcx(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsTga(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsRas(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsJ2k(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SavePicture(SAFEARRAY** Image, IPictureDisp** Picture, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveFrame(SAFEARRAY** Image, VARIANT_BOOL LastFrame, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_JpegQuality(LONG* Quality) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_JpegQuality(LONG Quality) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TiffCompression(LONG* Compression) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TiffCompression(LONG Compression) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TiffMultipaged(VARIANT_BOOL* Multipaged) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TiffMultipaged(VARIANT_BOOL Multipaged) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BitmapType(LONG* Type) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BitmapType(LONG Type) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoTitle(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoTitle(BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoDescription(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoDescription(BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoDateTime(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoDateTime(BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoAuthor(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoAuthor(BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoCopyright(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoCopyright(BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoEquipmentType(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoEquipmentType(BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoEquipmentModel(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoEquipmentModel(BSTR Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoVerticalResolution(double* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoVerticalResolution(double Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoHorizontalResolution(double* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_InfoHorizontalResolution(double Value) = 0;
};

// The extended interface, the coclass's default: IImageFile's table, then these members.
struct IImageFile2 : IImageFile {
    virtual HRESULT STDMETHODCALLTYPE Save(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadInfo(BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoWidth(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoHeight(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoFrameCount(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoFormat(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoBitsPerSample(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoHasAlpha(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoOrientation(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InfoColorProfile(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxPixels(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MaxPixels(LONG Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeepAlpha(VARIANT_BOOL* Keep) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_KeepAlpha(VARIANT_BOOL Keep) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_KeepMetadata(VARIANT_BOOL* Keep) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_KeepMetadata(VARIANT_BOOL Keep) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AutoOrient(VARIANT_BOOL* Apply) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AutoOrient(VARIANT_BOOL Apply) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PngCompression(LONG* Level) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PngCompression(LONG Level) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Lossless(VARIANT_BOOL* Lossless) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Lossless(VARIANT_BOOL Lossless) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsWebp(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveAsQoi(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success) = 0;
};

// Why a call failed, for callers that tell people: IImageFile's methods report only
// Success. Reached from the object through QueryInterface.
struct IImageFileDiagnostics : IUnknown {
    // The reason of this object's latest load or save that reported Success false, in
    // words a user can act on ("no reader recognises this file"); empty before any.
    virtual HRESULT STDMETHODCALLTYPE GetLastFailureReason(BSTR* Reason) = 0;
};

#if defined(_WIN32)
#define ORVIK_EXPORT // the module's .def file exports the entry points by their plain names
#else
#define ORVIK_EXPORT __attribute__((visibility("default")))
#endif

// The identifiers have one address in every unit where the language allows it (C++17).
#if __cplusplus >= 201703L
#define ORVIK_IDENTIFIER inline constexpr
#else
#define ORVIK_IDENTIFIER constexpr
#endif

extern "C" {
// {7DFC82E5-3186-4A11-942D-725540737B0E}
ORVIK_IDENTIFIER CLSID CLSID_ImageFile = {0x7dfc82e5, 0x3186, 0x4a11, {0x94, 0x2d, 0x72, 0x55, 0x40, 0x73, 0x7b, 0x0e}};
// {87682699-4637-4B25-9779-7792DB5B55BE}
ORVIK_IDENTIFIER IID IID_IImageFile = {0x87682699, 0x4637, 0x4b25, {0x97, 0x79, 0x77, 0x92, 0xdb, 0x5b, 0x55, 0xbe}};
// {5C0E4F7A-9B2D-4E61-A8C3-2F7D90B1E4A6}
ORVIK_IDENTIFIER IID IID_IImageFile2 = {0x5c0e4f7a, 0x9b2d, 0x4e61, {0xa8, 0xc3, 0x2f, 0x7d, 0x90, 0xb1, 0xe4, 0xa6}};
// {320ABA24-16DF-4789-AA31-8DF88948A6BC}
ORVIK_IDENTIFIER IID IID_IImageFileDiagnostics = {0x320aba24, 0x16df, 0x4789, {0xaa, 0x31, 0x8d, 0xf8, 0x89, 0x48, 0xa6, 0xbc}};
// {FA6B01BF-9C40-418F-B9F2-E575214D2F37}
ORVIK_IDENTIFIER GUID LIBID_OrvikImageFileLib = {0xfa6b01bf, 0x9c40, 0x418f, {0xb9, 0xf2, 0xe5, 0x75, 0x21, 0x4d, 0x2f, 0x37}};

}

#ifndef _WIN32
// The module's entry points (COM's own headers declare them on Windows).
extern "C" {
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
#endif

// A new ImageFile object through the module's class factory, for C++ callers linked with
// the module; callers that load it by its registration use CoCreateInstance.
inline HRESULT OrvikNewImageFile(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = DllGetClassObject(CLSID_ImageFile, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    factory->Release();
    return hr;
}
