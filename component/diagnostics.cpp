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
namespace {

// The kind of file its first bytes announce, for "damaged PNG data"; null when unknown.
const char* KindBySignature(const std::vector<BYTE>& start)
{
    struct Signature {
        const char* bytes;
        std::size_t size;
        const char* kind;
    };
    static constexpr Signature kSignatures[] = {
        {"\x89PNG", 4, "PNG"},  {"\xFF\xD8", 2, "JPEG"},        {"GIF8", 4, "GIF"},
        {"II*\0", 4, "TIFF"},   {"MM\0*", 4, "TIFF"},           {"BM", 2, "BMP"},
        {"\0\0\1\0", 4, "icon"}, {"\xD7\xCD\xC6\x9A", 4, "WMF"}, {"\1\0\0\0", 4, "EMF"},
        {"\0\0\0\x0CjP  ", 8, "JPEG 2000"}, {"\xFF\x4F\xFF\x51", 4, "JPEG 2000"}, {"\x59\xA6\x6A\x95", 4, "Sun Raster"},
    };
    for (const Signature& signature : kSignatures)
        if (start.size() >= signature.size && std::memcmp(start.data(), signature.bytes, signature.size) == 0)
            return signature.kind;
    return nullptr;
}

// A BMP file states its own size: a shorter file was cut off.
std::optional<std::string> TruncatedBmp(const std::vector<BYTE>& start, std::uintmax_t size)
{
    if (start.size() < 6 || start[0] != 'B' || start[1] != 'M')
        return std::nullopt;
    const std::uint32_t stated = start[2] | (start[3] << 8) | (start[4] << 16) | (std::uint32_t{start[5]} << 24);
    if (stated <= size)
        return std::nullopt;
    return TruncationReason(size, stated);
}

} // namespace

HRESULT FailureRecord::Get(BSTR* reason) const
{
    if (!reason)
        return E_POINTER;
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
    const std::filesystem::file_status status = std::filesystem::status(*name, error);
    if (!std::filesystem::exists(status))
        return "no such file";
    if (std::filesystem::is_directory(status))
        return "a folder, not a picture file";
    if (!std::filesystem::is_regular_file(status))
        return "not a regular file";
    InputFile file(*name);
    if (!file.isOpen())
        return "cannot be opened for reading (permission denied?)";
    const std::uintmax_t size = std::filesystem::file_size(*name, error);
    if (size == 0)
        return "the file is empty";
    const std::vector<BYTE> start = file.ReadStart(16);
    if (const auto truncated = TruncatedBmp(start, size))
        return *truncated;
    if (const char* kind = KindBySignature(start))
        return std::string("damaged or unsupported ") + kind + " data";
    return "no reader recognises this file";
}

std::string DescribeEngineLoadStatus(Gdiplus::GpStatus status, const OLECHAR* path)
{
    using namespace Gdiplus;
    if (status == Ok || status == UnknownImageFormat || status == FileNotFound)
        return {};
    if (status == OutOfMemory)
        return "not enough memory for this picture";
    const std::optional<std::string> name = NarrowFileName(path);
    InputFile file(name.value_or(std::string()));
    const std::vector<BYTE> start = file.ReadStart(16);
    std::error_code error;
    if (const auto truncated = TruncatedBmp(start, std::filesystem::file_size(name.value_or(""), error)))
        return *truncated;
    const char* kind = KindBySignature(start);
    return std::string("damaged or unsupported ") + (kind ? kind : "picture") + " data";
}

std::string DescribeArrayProblem(SAFEARRAY** image)
{
    LONG channels = 0;
    LONG width = 0;
    LONG height = 0;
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
    if (std::string problem = DescribeArrayProblem(image); !problem.empty())
        return problem;
    const std::optional<std::string> name = NarrowFileName(path);
    if (!name || name->empty())
        return "no file name";
    std::error_code error;
    if (std::filesystem::is_directory(*name, error))
        return "a folder, not a file name";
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
