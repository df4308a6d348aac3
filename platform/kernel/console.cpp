// Standard handles and the console test over file descriptors.
#include "kernel/kernel.h"

#include <unistd.h>

#include <cstdint>

namespace {

// Descriptor n travels as handle n + 1, so that no standard handle is null.
HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor) + 1);
}

int DescriptorOf(HANDLE handle)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
}

} // namespace

HANDLE GetStdHandle(DWORD nStdHandle)
{
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return HandleOf(STDIN_FILENO);
    case STD_OUTPUT_HANDLE:
        return HandleOf(STDOUT_FILENO);
    case STD_ERROR_HANDLE:
        return HandleOf(STDERR_FILENO);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode)
{
    const int descriptor = DescriptorOf(hConsoleHandle);
    if (!lpMode || descriptor < 0 || isatty(descriptor) != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpMode = 0;
    return TRUE;
}
