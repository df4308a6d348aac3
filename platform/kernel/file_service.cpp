#include "kernel/file_service.h"

#include "kernel/kernel.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

namespace orvik {

std::optional<std::string> NarrowFileName(const OLECHAR* path)
{
    if (path == nullptr)
        return std::nullopt;
    // The size is asked first: a UTF-8 character of the first plane takes three bytes, so
    // no fixed bytes-per-unit guess fits every path.
    const int size = WideCharToMultiByte(CP_THREAD_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string name(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, path, -1, name.data(), size, nullptr, nullptr) != size)
        return std::nullopt;
    name.resize(static_cast<std::size_t>(size) - 1); // the converted NUL
    return name;
}

InputFile::InputFile(const std::string& name)
{
    // Only regular files: a folder or a device would give no size or no end.
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::path(name), error))
        file_ = std::fopen(name.c_str(), "rb");
}

InputFile::~InputFile()
{
    Close();
}

bool InputFile::isOpen() const
{
    return file_ != nullptr;
}

void InputFile::Close()
{
    if (file_ != nullptr)
        std::fclose(file_);
    file_ = nullptr;
}

std::vector<BYTE> InputFile::ReadStart(std::size_t size)
{
    std::vector<BYTE> bytes(size);
    std::size_t got = 0;
    if (file_ != nullptr && size != 0 && std::fseek(file_, 0, SEEK_SET) == 0)
        got = std::fread(bytes.data(), 1, size, file_);
    bytes.resize(got);
    return bytes;
}

std::optional<std::vector<BYTE>> InputFile::ReadAll()
{
    if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0)
        return std::nullopt;
    const long size = std::ftell(file_);
    if (size < 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        return std::nullopt;
    try {
        std::vector<BYTE> bytes(static_cast<std::size_t>(size));
        const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file_);
        if (std::ferror(file_))
            return std::nullopt;
        bytes.resize(got); // a file that shrank meanwhile gives what it had
        return bytes;
    } catch (...) {
        return std::nullopt; // too large to hold
    }
}

std::optional<std::vector<BYTE>> ReadWholeFile(const std::string& name)
{
    InputFile file(name);
    return file.ReadAll();
}

namespace {

std::string FolderOf(const std::string& path)
{
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\:");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::uint64_t RandomSeed()
{
    std::uint64_t seed = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // The clock alone still differs between saves; exclusive creation settles the rest.
    }
    return seed;
}

std::string HexSuffix(std::uint64_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (char& digit : text) {
        digit = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

} // namespace

OutputFile::OutputFile(const std::string& destination) : destination_(destination)
{
    if (destination.empty())
        return;
    const std::string folder = FolderOf(destination);
    std::mt19937_64 random(RandomSeed() ^ reinterpret_cast<std::uintptr_t>(this));
    for (int attempt = 0; attempt < 64; ++attempt) {
        temporary_ = folder + ".imagefile-" + HexSuffix(random()) + ".tmp";
        errno = 0;
        stream_ = std::fopen(temporary_.c_str(), "wbx");
        if (stream_ != nullptr) {
            created_ = true;
            return;
        }
        if (errno != EEXIST)
            break; // no folder, no permission: another name will not help
    }
    temporary_.clear();
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr)
        std::fclose(stream_);
    if (created_ && !committed_)
        std::remove(temporary_.c_str());
}

bool OutputFile::ok() const
{
    return created_ && !failed_ && !committed_;
}

bool OutputFile::Write(const void* data, std::size_t size)
{
    if (!ok() || stream_ == nullptr)
        return false;
    if (size != 0 && std::fwrite(data, 1, size, stream_) != size)
        failed_ = true;
    return !failed_;
}

std::FILE* OutputFile::stream()
{
    return ok() ? stream_ : nullptr;
}

const std::string& OutputFile::temporaryName() const
{
    return temporary_;
}

bool OutputFile::CloseStream()
{
    if (stream_ != nullptr) {
        if (std::fflush(stream_) != 0 || std::ferror(stream_))
            failed_ = true;
        if (std::fclose(stream_) != 0)
            failed_ = true;
        stream_ = nullptr;
    }
    return ok();
}

bool OutputFile::Commit()
{
    if (!CloseStream())
        return false;
    std::error_code error;
    const std::filesystem::path target(destination_);
    // A replaced file keeps its permissions.
    const auto status = std::filesystem::status(target, error);
    if (!error && std::filesystem::is_regular_file(status))
        std::filesystem::permissions(temporary_, status.permissions(), error);
    error.clear();
    std::filesystem::rename(temporary_, target, error);
    if (error) {
        failed_ = true;
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace orvik
