// The writers, one row each (save_tables.py, generated into "generated/save_tables.h"):
// `Save` chooses by the path's extension; the CLI and Python reach it through `Save`.
#pragma once

#include "generated/save_tables.h"
#include "orvik/imagefile.h"

namespace orvik {

using WriterRow = tables::Writer;

// The row whose extensions hold path's (compared without regard to ASCII case), or null.
const WriterRow* WriterForPath(const OLECHAR* path, UINT length);

} // namespace orvik
