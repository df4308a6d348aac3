// The writers, one row each: the extensions that name a format and the member that saves
// it. `Save` chooses by this table; the CLI and Python reach it through `Save`.
#pragma once

#include "orvik/imagefile.h"

#include <span>

namespace orvik {

struct WriterRow {
    const char* format;                  // as reasons name it
    std::span<const char* const> extensions; // lower case, without the dot
    HRESULT (STDMETHODCALLTYPE IImageFile2::*save)(SAFEARRAY** Image, BSTR Path, VARIANT_BOOL* Success);
};

std::span<const WriterRow> Writers();

// The row whose extensions hold path's (compared without regard to ASCII case), or null.
const WriterRow* WriterForPath(const OLECHAR* path, UINT length);

} // namespace orvik
