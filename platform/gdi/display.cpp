// The display device context: the primary screen of the X server that DISPLAY names.
#include "gdi/gdi_model.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

using namespace gdi_model;

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// Logical pixels per inch: the desktop's font resolution where it sets one (Xft.dpi, what
// scaled desktops change), else Windows' 96.
int LogicalDpi(Display* display)
{
    const char* setting = XGetDefault(display, "Xft", "dpi");
    if (!setting)
        return 96;
    double dpi = std::strtod(setting, nullptr);
    return dpi >= 24 && dpi <= 2400 ? static_cast<int>(std::lround(dpi)) : 96;
}

DeviceCaps CapsOf(Display* display)
{
    int screen = DefaultScreen(display);
    int dpi = LogicalDpi(display);
    return {DisplayWidth(display, screen), DisplayHeight(display, screen), dpi, dpi};
}

// One channel of a true-colour pixel scaled to 8 bits, rounded (10-bit channels of 30-bit
// screens come out as the 8-bit colours they were made from).
struct Channel {
    unsigned long mask = 0;
    int shift = 0;
    unsigned long maximum = 1;

    explicit Channel(unsigned long m) : mask(m)
    {
        if (!mask)
            return;
        while (!((mask >> shift) & 1))
            ++shift;
        maximum = mask >> shift;
    }
    BYTE Of(unsigned long pixel) const
    {
        return mask ? static_cast<BYTE>((((pixel & mask) >> shift) * 255 + maximum / 2) / maximum) : 0;
    }
};

class DisplayDc final : public DeviceContext {
public:
    explicit DisplayDc(DisplayConnection display)
        : display_(std::move(display)), screen_(DefaultScreen(display_.get())), caps_(CapsOf(display_.get()))
    {
    }

    DeviceCaps Caps() override { return caps_; }

    bool CopyPixels(LONG x, LONG y, LONG w, LONG h, const Surface& target, LONG tx, LONG ty) override
    {
        Display* display = display_.get();
        Visual* visual = DefaultVisual(display, screen_);
        if (target.bitsPerPixel != 32 || (visual->c_class != TrueColor && visual->c_class != DirectColor))
            return false;
        // The screen as it is now: a request outside the root window would end the process.
        Window root = RootWindow(display, screen_);
        Window ignoredRoot;
        int ignoredX, ignoredY;
        unsigned int width, height, border, depth;
        if (!XGetGeometry(display, root, &ignoredRoot, &ignoredX, &ignoredY, &width, &height, &border, &depth))
            return false;
        Overlap o = Clip(x, y, w, h, static_cast<LONG>(width), static_cast<LONG>(height), tx, ty, target.width, target.height);
        if (o.w == 0)
            return true;
        std::unique_ptr<XImage, ImageDestroyer> image(
            XGetImage(display, root, o.x, o.y, static_cast<unsigned>(o.w), static_cast<unsigned>(o.h), AllPlanes, ZPixmap));
        if (!image)
            return false;
        XImage* im = image.get();
        bool direct = im->bits_per_pixel == 32 && im->byte_order == LSBFirst && im->red_mask == 0xff0000 &&
                      im->green_mask == 0xff00 && im->blue_mask == 0xff;
        Channel red(im->red_mask), green(im->green_mask), blue(im->blue_mask);
        for (LONG r = 0; r < o.h; ++r) {
            BYTE* out = target.Row(o.ty + r) + 4 * static_cast<std::ptrdiff_t>(o.tx);
            if (direct) {
                std::memcpy(out, im->data + static_cast<std::ptrdiff_t>(r) * im->bytes_per_line, 4 * static_cast<std::size_t>(o.w));
                continue;
            }
            for (LONG c = 0; c < o.w; ++c, out += 4) {
                unsigned long pixel = XGetPixel(im, c, r);
                out[0] = blue.Of(pixel);
                out[1] = green.Of(pixel);
                out[2] = red.Of(pixel);
                out[3] = 0;
            }
        }
        return true;
    }

private:
    DisplayConnection display_;
    int screen_;
    DeviceCaps caps_;
};

DisplayConnection OpenDisplay()
{
    // XOpenDisplay reads DISPLAY itself; without it there is nothing to open.
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    return DisplayConnection(XOpenDisplay(name));
}

} // namespace

namespace gdi_model {

DeviceCaps ScreenCaps()
{
    DisplayConnection display = OpenDisplay();
    return display ? CapsOf(display.get()) : DeviceCaps{};
}

} // namespace gdi_model

HDC CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR, const DEVMODEA*)
{
    if (!pwszDriver || strcasecmp(pwszDriver, "DISPLAY") != 0 || pwszDevice)
        return nullptr;
    DisplayConnection display = OpenDisplay();
    if (!display)
        return nullptr;
    return AddDc(std::make_shared<DisplayDc>(std::move(display)));
}
