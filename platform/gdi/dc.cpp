// Memory device contexts, selection, block transfers and device capabilities.
#include "gdi/gdi_model.h"

#include <mutex>
#include <optional>

namespace gdi_model {

namespace {

// Which bitmap sits in which DC is shared between threads, like the handles.
std::mutex& SelectionLock()
{
    static std::mutex lock;
    return lock;
}

class MemoryDc final : public DeviceContext {
public:
    explicit MemoryDc(std::optional<DeviceCaps> caps) : caps_(caps)
    {
        // A new DC starts with the default bitmap, so bitmap_ is there for the other methods,
        // which use it without a null check.
        const StockBitmap& stock = DefaultBitmap();
        bitmapHandle_ = stock.handle;
        bitmap_ = stock.bitmap;
    }

    ~MemoryDc() override
    {
        {
            // Releases the bitmap's claim, so that it can be selected into another DC or deleted.
            // Stock bitmaps carry no claim, as several DCs may hold one at once.
            std::lock_guard guard(SelectionLock());
            if (!bitmap_->stock)
                bitmap_->selectedInto = nullptr;
        }
        if (privateBitmap_)
            RemoveBitmap(privateBitmap_);
    }

    // A bitmap made for this DC alone, whose handle goes with the DC.
    void KeepPrivateBitmap(HBITMAP handle) { privateBitmap_ = handle; }

    Surface* RasterTarget() override { return &bitmap_->surface; }

    bool CopyPixels(LONG x, LONG y, LONG w, LONG h, const Surface& target, LONG tx, LONG ty) override
    {
        CopySurface(bitmap_->surface, x, y, w, h, target, tx, ty);
        return true;
    }

    DeviceCaps Caps() override
    {
        // The screen is asked once at most; later calls return the stored answer.
        if (!caps_)
            caps_ = ScreenCaps();
        return *caps_;
    }

    bool Monochrome() const override { return bitmap_->surface.bitsPerPixel == 1; }

    // The previous bitmap's handle, or null when `bitmap` is selected elsewhere.
    HBITMAP Select(HBITMAP handle, const std::shared_ptr<Bitmap>& bitmap)
    {
        std::lock_guard guard(SelectionLock());
        // Must come before the test for another owner: the current bitmap is already claimed by
        // this DC and would otherwise be refused.
        if (bitmap.get() == bitmap_.get())
            return handle;
        if (!bitmap->stock && bitmap->selectedInto)
            return nullptr;
        // Selection is exclusive for bitmaps that are not stock. The old one is released and the
        // new one claimed under the same lock, so another thread's Select cannot see a half-made
        // exchange.
        if (!bitmap_->stock)
            bitmap_->selectedInto = nullptr;
        if (!bitmap->stock)
            bitmap->selectedInto = this;
        HBITMAP previous = bitmapHandle_;
        bitmapHandle_ = handle;
        bitmap_ = bitmap;
        return previous;
    }

private:
    // Filled in from the screen on first use when the DC was made without a reference DC.
    std::optional<DeviceCaps> caps_;
    HBITMAP bitmapHandle_;
    std::shared_ptr<Bitmap> bitmap_;
    HBITMAP privateBitmap_ = nullptr;
};

} // namespace

// Returns a DC that draws straight into the given bitmap, or null if there is none or a DC already
// holds it. The bitmap gets a handle because Select works with handles; the DC's destructor
// removes that handle again.
HDC CreateMemoryDcOver(std::shared_ptr<Bitmap> bitmap)
{
    if (!bitmap || bitmap->selectedInto)
        return nullptr;
    auto dc = std::make_shared<MemoryDc>(std::nullopt);
    HBITMAP handle = AddBitmap(bitmap);
    dc->Select(handle, bitmap);
    dc->KeepPrivateBitmap(handle);
    return AddDc(std::move(dc));
}

} // namespace gdi_model

using namespace gdi_model;

HDC CreateCompatibleDC(HDC hdc)
{
    std::optional<DeviceCaps> caps;
    if (hdc) {
        auto reference = FindDc(hdc);
        if (!reference)
            return nullptr;
        // The capabilities are copied, so the new DC does not need the reference DC afterwards.
        // Without a reference they stay empty until Caps() is first called.
        caps = reference->Caps();
    }
    return AddDc(std::make_shared<MemoryDc>(caps));
}

BOOL DeleteDC(HDC hdc)
{
    return RemoveDc(hdc) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC hdc, int index)
{
    auto dc = FindDc(hdc);
    if (!dc)
        return 0;
    DeviceCaps caps = dc->Caps();
    switch (index) {
    case HORZRES:
        return caps.horzRes;
    case VERTRES:
        return caps.vertRes;
    case BITSPIXEL:
        return 32;
    case PLANES:
        return 1;
    case LOGPIXELSX:
        return caps.logPixelsX;
    case LOGPIXELSY:
        return caps.logPixelsY;
    default:
        return 0;
    }
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    auto dc = FindDc(hdc);
    if (!dc || cx < 0 || cy < 0)
        return nullptr;
    // An empty size yields the shared default bitmap's handle instead of a new bitmap.
    if (cx == 0 || cy == 0)
        return DefaultBitmap().handle;
    // The depth follows what the DC holds now: with a 1-bit bitmap selected into a memory DC the
    // result is 1-bit too, so the order of SelectObject and this call matters.
    auto bitmap = Bitmap::Allocate(cx, cy, dc->Monochrome() ? 1 : 32);
    return bitmap ? AddBitmap(std::move(bitmap)) : nullptr;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    // Pens, brushes and fonts are tried first and can go into any kind of DC. Bitmaps need a
    // memory DC; the cast below gives null for others.
    if (IsDrawingObject(h)) {
        auto dc = FindDc(hdc);
        return dc ? SelectDrawingObject(*dc, h) : nullptr;
    }
    auto dc = std::dynamic_pointer_cast<MemoryDc>(FindDc(hdc));
    auto bitmap = FindBitmap(h);
    if (!dc || !bitmap)
        return nullptr;
    return dc->Select(static_cast<HBITMAP>(h), bitmap);
}

BOOL DeleteObject(HGDIOBJ ho)
{
    if (IsDrawingObject(ho))
        return DeleteDrawingObject(ho);
    // Held from the lookup to the removal, so that no Select can claim the bitmap after it was
    // found unselected.
    std::lock_guard guard(SelectionLock());
    auto bitmap = FindBitmap(ho);
    if (!bitmap || bitmap->selectedInto)
        return FALSE;
    // Deleting a stock bitmap reports success but leaves it in place for its other users.
    if (!bitmap->stock)
        RemoveBitmap(ho);
    return TRUE;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    auto target = FindDc(hdc);
    auto source = FindDc(hdcSrc);
    if (rop != SRCCOPY || !target || !source || cx < 0 || cy < 0)
        return FALSE;
    Surface* pixels = target->RasterTarget();
    if (!pixels)
        return FALSE;
    // The source does the copying, since it knows where its pixels come from; the target only
    // supplies its surface.
    return source->CopyPixels(x1, y1, cx, cy, *pixels, x, y) ? TRUE : FALSE;
}
