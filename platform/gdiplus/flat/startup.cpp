#include "gdiplus/flat/engine_state.h"
#include "gdiplus/gdiplus.h"

#include <mutex>
#include <set>

namespace {

// Objects on different threads start and stop the engine; this table is the only state
// they share, so it has a lock of its own.
struct StartTable {
    std::mutex lock;
    std::set<ULONG_PTR> tokens;
    ULONG_PTR nextToken = 1;
};

StartTable& Starts()
{
    static StartTable table;
    return table;
}

} // namespace

namespace gdiplus_engine {

bool EngineIsRunning()
{
    StartTable& table = Starts();
    std::lock_guard guard(table.lock);
    return !table.tokens.empty();
}

} // namespace gdiplus_engine

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output)
{
    if (!token || !input)
        return InvalidParameter;
    if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3)
        return UnsupportedGdiplusVersion;
    // The hooks exist only for callers that run the background thread themselves.
    if (input->SuppressBackgroundThread && !output)
        return InvalidParameter;
    if (output) {
        output->NotificationHook = nullptr;
        output->NotificationUnhook = nullptr;
    }
    StartTable& table = Starts();
    std::lock_guard guard(table.lock);
    *token = table.nextToken++;
    table.tokens.insert(*token);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token)
{
    StartTable& table = Starts();
    std::lock_guard guard(table.lock);
    table.tokens.erase(token);
}

} // namespace Gdiplus
