// The cursor file reader: every input decoded from its buffer, and whatever decodes is
// described and drawn as the USER calls do, so that the scaled frames are exercised too.
#include "user/cursor_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto file = user_cursor::DecodeCursorFile(std::span<const BYTE>(data, size));
    if (!file)
        return 0;
    HCURSOR cursor = user_cursor::AddCursor(std::move(*file));
    ICONINFO info{};
    if (GetIconInfo(cursor, &info)) {
        DeleteObject(info.hbmMask);
        DeleteObject(info.hbmColor);
    }
    // Drawn twice, partly off the picture's edges.
    HBITMAP picture = CreateBitmap(40, 40, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, picture);
    DrawIcon(dc, 0, 0, cursor);
    DrawIcon(dc, 20, -10, cursor);
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(picture);
    DestroyCursor(cursor);
    return 0;
}
