/*
 * Finds the words for a failed load or save and hands the latest recorded reason to the caller as
 * a BSTR. The describing functions run after the failure and examine the path and the array
 * afresh, so they report the state at that moment. Each goes through its checks in a fixed order
 * and returns at the first that applies, ending with a general answer. Two of them use an empty
 * string to say that they have nothing to report.
 */
#include "component/diagnostics.h"

#include "component/image_file.h"

#include "imagearray/image_array.h"
#include "kernel/file_service.h"
#include "kernel/kernel.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

namespace orvik {

HRESULT FailureRecord::Get(BSTR* reason) const
{
    if (!reason)
        return E_POINTER;
    // The first conversion only counts UTF-16 units, which can be fewer than the bytes: "é" is two
    // bytes and one unit. Empty text skips both conversions, since MultiByteToWideChar treats a
    // length of 0 as an error, and still yields an allocated empty BSTR.
    const int units = reason_.empty() ? 0
                                      : MultiByteToWideChar(CP_UTF8, 0, reason_.data(),
                                                            static_cast<int>(reason_.size()), nullptr, 0);
    *reason = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (!*reason)
        return E_OUTOFMEMORY;
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, reason_.data(), static_cast<int>(reason_.size()), *reason, units);
    return S_OK;
}

HRESULT ImageFile::GetLastFailureReason(BSTR* Reason)
{
    const CallTurn turn(lock_);
    return failure_.Get(Reason);
}

void RequireWholePath(BSTR path)
{
    // The BSTR's stated length is searched, not the part before the first NUL. A null BSTR has
    // length 0, so it passes here and is left to the later checks.
    const UINT length = SysStringLen(path);
    if (std::find(path, path + length, OLECHAR{0}) != path + length)
        Fail("the file name holds a NUL character");
}

std::string DescribeLoadFailure(const OLECHAR* path)
{
    const std::optional<std::string> name = NarrowFileName(path);
    if (!name || name->empty())
        return "no file name";
    std::error_code error;
    // The overload with an error_code reports trouble through its result instead of throwing. One
    // status serves the three questions that follow, so they agree about the file.
    const std::filesystem::file_status status = std::filesystem::status(*name, error);
    if (!std::filesystem::exists(status))
        return "no such file";
    if (std::filesystem::is_directory(status))
        return "a folder, not a picture file";
    if (!std::filesystem::is_regular_file(status))
        return "not a regular file";
    if (!InputFile(*name).isOpen())
        return "cannot be opened for reading (permission denied?)";
    // On failure file_size returns the largest value of its type, not 0, so a file that cannot be
    // measured is not called empty.
    if (std::filesystem::file_size(*name, error) == 0)
        return "the file is empty";
    return "no reader recognises this file";
}

std::string DescribeEngineLoadStatus(Gdiplus::GpStatus status)
{
    using namespace Gdiplus;
    if (status == Ok || status == UnknownImageFormat || status == FileNotFound)
        return {};
    if (status == OutOfMemory)
        return "not enough memory for this picture";
    return "the engine cannot decode this picture (damaged, or of a kind it does not read)";
}

std::string DescribeArrayProblem(SAFEARRAY** image)
{
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
    // The shape has to be established first: the three numbers mean something only once the
    // inspection has succeeded.
    if (!InspectImageArray(image, &channels, &width, &height))
        return "not an Image array (a 3-dimensional array of bytes, 4 x width x height)";
    if (channels != 4)
        return "the array has " + std::to_string(channels) + " channels; an Image array has 4 (blue, green, red, alpha)";
    if (width < 1 || height < 1)
        return "the array holds no pixels";
    return {};
}

std::string DescribeSaveFailure(SAFEARRAY** image, const OLECHAR* path, const char* format)
{
    // The array comes before the destination, so with a bad array and a bad path the array is the
    // one reported.
    if (std::string problem = DescribeArrayProblem(image); !problem.empty())
        return problem;
    const std::optional<std::string> name = NarrowFileName(path);
    if (!name || name->empty())
        return "no file name";
    std::error_code error;
    if (std::filesystem::is_directory(*name, error))
        return "a folder, not a file name";
    // A bare name such as "h.png" has an empty parent and means the current folder, so there is no
    // folder to check; "out/h.png" has the parent "out".
    const std::filesystem::path parent = std::filesystem::path(*name).parent_path();
    if (!parent.empty() && !std::filesystem::is_directory(parent, error))
        return "no such folder: " + parent.string();
    // Creating the temporary file says what the system thinks of the destination; without
    // a commit it leaves nothing behind.
    const OutputFile probe(*name);
    if (!probe.ok())
        return SystemErrorReason(probe.error());
    return std::string("the ") + format + " writer failed";
}

} // namespace orvik
