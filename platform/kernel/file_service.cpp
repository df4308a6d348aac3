#include "kernel/file_service.h"

#include "base/run_parts.h"

#include "kernel/temporary_names.h"
#include "kernel/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace orvik {

std::optional<std::string> NarrowFileName(const OLECHAR* path)
{
    if (path == nullptr)
        return std::nullopt;
    std::string name;
    for (const OLECHAR* unit = path; *unit != 0; ++unit) {
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*++unit - 0xDC00);
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            name += static_cast<char>(cp - 0xDC00); // an escaped byte
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        utf8::Encode(cp, [&name](unsigned byte) {
            name += static_cast<char>(byte);
            return true;
        });
    }
    return name;
}

std::u16string WideFileName(const std::string& name)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const auto length = static_cast<std::int64_t>(name.size());
    std::u16string wide;
    wide.reserve(name.size());
    for (std::int64_t i = 0; i < length;) {
        const std::int64_t start = i;
        bool valid = true;
        const char32_t cp = utf8::Decode(bytes, length, i, valid);
        if (!valid) {
            for (std::int64_t k = start; k < i; ++k)
                wide += static_cast<char16_t>(0xDC00 + bytes[k]);
        } else if (cp < 0x10000) {
            wide += static_cast<char16_t>(cp);
        } else {
            wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return wide;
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

namespace {

// A large file is read in parts by a few threads at once: most of the cost of reading a
// file the system holds in memory is the page faults of the fresh buffer, which several
// cores serve together (eight take a 40 MB read from 16 ms to 5 ms here).
constexpr std::size_t kBytesPerReader = 4 << 20;
constexpr std::size_t kMostReaders = 8;
// Parts start on page boundaries, so no page is faulted by two threads.
constexpr std::size_t kPartAlignment = 4096;

std::size_t ReadersFor(std::size_t bytes)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(bytes / kBytesPerReader, 1, std::min(cores, kMostReaders));
}

// Fills `into` from the start of the file in `parts` parts at once; how many bytes from the
// start were read, up to the first part that came back short.
std::size_t ReadInParts(InputFile& file, std::span<BYTE> into, std::size_t parts)
{
    const std::size_t partBytes = (into.size() / parts + kPartAlignment - 1) / kPartAlignment * kPartAlignment;
    std::vector<std::size_t> wanted(parts), got(parts);
    const auto read = [&](std::size_t part) {
        const std::size_t begin = std::min(into.size(), part * partBytes);
        wanted[part] = std::min(partBytes, into.size() - begin);
        got[part] = file.ReadAt(begin, into.subspan(begin, wanted[part]));
    };
    RunParts(parts, read);
    std::size_t whole = 0;
    for (std::size_t part = 0; part < parts; ++part) {
        whole += got[part];
        if (got[part] < wanted[part])
            break;
    }
    return whole;
}

} // namespace

std::optional<FileBytes> InputFile::ReadAll()
{
    const std::optional<std::uint64_t> size = Size();
    if (!size || *size > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    try {
        FileBytes bytes(static_cast<std::size_t>(*size));
        const std::size_t got = bytes.empty() ? 0 : ReadInParts(*this, bytes, ReadersFor(bytes.size()));
        if (got < bytes.size()) {
            // A file that shrank meanwhile gives what it had; a failed read gives nothing.
            const std::optional<std::uint64_t> now = Size();
            if (!now || *now > got)
                return std::nullopt;
            bytes.resize(got);
        }
        return bytes;
    } catch (...) {
        return std::nullopt; // too large to hold
    }
}

std::optional<std::uint64_t> InputFile::Size()
{
    struct stat status{};
    if (file_ == nullptr || fstat(fileno(file_), &status) != 0 || status.st_size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

std::size_t InputFile::ReadAt(std::uint64_t offset, std::span<BYTE> into)
{
    std::size_t got = 0;
    while (file_ != nullptr && got < into.size()) {
        const ssize_t read = pread(fileno(file_), into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}

std::optional<FileBytes> ReadWholeFile(const std::string& name)
{
    InputFile file(name);
    return file.ReadAll();
}

namespace {

// True when the destination exists and this caller could not open it for writing.
bool RefusesWriting(const std::string& destination)
{
    return faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT;
}

std::string DescriptorName(int descriptor)
{
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// A stream of its own over the file of descriptor, which stays open for the helper; null
// when none can be made.
std::FILE* StreamBeside(int descriptor)
{
    const int streamDescriptor = dup(descriptor);
    std::FILE* stream = streamDescriptor < 0 ? nullptr : fdopen(streamDescriptor, "wb");
    if (stream == nullptr && streamDescriptor >= 0)
        close(streamDescriptor);
    return stream;
}

// What a terminal says to a save of picture data.
class TerminalCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "orvik-output"; }
    std::string message(int) const override { return "a terminal takes no binary picture data"; }
};

const std::error_category& TerminalRefusal()
{
    static const TerminalCategory category;
    return category;
}

// The file a destination names: a symbolic link is written through, so its target (after
// every link of a chain, relative ones from their own folder) is what gets replaced.
std::string ThroughLinks(const std::string& destination)
{
    std::filesystem::path path(destination);
    std::error_code error;
    for (int hop = 0; hop < 40 && std::filesystem::is_symlink(path, error); ++hop) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.string();
}

// A destination that exists and is no regular file or folder: a device or a FIFO.
bool IsSpecialFile(const std::string& destination)
{
    struct stat status{};
    return stat(destination.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

} // namespace

OutputFile::OutputFile(const std::string& destination) : destination_(ThroughLinks(destination))
{
    if (destination.empty())
        return;
    if (RefusesWriting(destination_)) {
        Failed(errno);
        return;
    }
    if (IsSpecialFile(destination_)) {
        created_ = OpenDirect();
        return;
    }
    struct stat status{};
    replacing_ = stat(destination_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const std::string folder = temporary_names::FolderOf(destination_);
    created_ = CreateUnnamed(folder) || CreateNamed(folder);
    if (!created_) {
        Failed(errno);
        temporary_.clear();
    }
}

// An O_TMPFILE file has no name until Commit links it; libraries that open files by name
// reach it through its descriptor's name under /proc.
bool OutputFile::CreateUnnamed(const std::string& folder)
{
#ifdef O_TMPFILE
    const int descriptor = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    const std::string name = DescriptorName(descriptor);
    stream_ = access(name.c_str(), F_OK) == 0 ? StreamBeside(descriptor) : nullptr;
    if (stream_ == nullptr) {
        close(descriptor);
        return false;
    }
    unnamed_ = descriptor;
    temporary_ = name;
    return true;
#else
    (void)folder;
    return false;
#endif
}

// Devices and FIFOs are written in place: there is nothing to rename over them. The
// helper's own descriptor stays open until Commit, so that a FIFO's reader sees no end
// while a library reopens the name.
bool OutputFile::OpenDirect()
{
    const int descriptor = open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        Failed(errno);
        return false;
    }
    if (isatty(descriptor) == 1) {
        close(descriptor);
        failed_ = true;
        error_ = std::error_code(1, TerminalRefusal());
        return false;
    }
    stream_ = StreamBeside(descriptor);
    if (stream_ == nullptr) {
        Failed(errno);
        close(descriptor);
        return false;
    }
    direct_ = descriptor;
    temporary_ = destination_;
    return true;
}

bool OutputFile::CreateNamed(const std::string& folder)
{
    auto random = temporary_names::Generator(this);
    for (int attempt = 0; attempt < temporary_names::kAttempts; ++attempt) {
        temporary_ = temporary_names::HiddenName(folder, random);
        errno = 0;
        stream_ = std::fopen(temporary_.c_str(), "wbx");
        if (stream_ != nullptr)
            return true;
        if (errno != EEXIST)
            break; // no folder, no permission: another name will not help
    }
    return false;
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr)
        std::fclose(stream_);
    if (direct_ >= 0)
        close(direct_);
    else if (unnamed_ >= 0)
        close(unnamed_); // an unnamed file that was never linked vanishes with it
    else if (created_ && !committed_)
        std::remove(temporary_.c_str());
}

// Data of a file that replaces another reaches the disk before the rename does, so that
// a power cut leaves the old file or the new one, never an empty one.
bool OutputFile::FlushToDisk()
{
    const int descriptor = unnamed_ >= 0 ? unnamed_ : open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool flushed = fsync(descriptor) == 0;
    if (descriptor != unnamed_)
        close(descriptor);
    return flushed;
}

void OutputFile::StartWriteback()
{
    if (replacing_ && unnamed_ >= 0)
        sync_file_range(unnamed_, 0, 0, SYNC_FILE_RANGE_WRITE); // a hint: a failure shows in the flush
}

void OutputFile::Reserve(std::uint64_t bytes)
{
    struct stat status{};
    if (unnamed_ >= 0 && bytes > 0 && fstat(unnamed_, &status) == 0)
        fallocate(unnamed_, FALLOC_FL_KEEP_SIZE, status.st_size, static_cast<off_t>(bytes)); // a hint too
}

// Gives an unnamed file a hidden name beside the destination, then renames it over the
// destination.
bool OutputFile::PutInPlace()
{
    if (unnamed_ >= 0) {
        auto random = temporary_names::Generator(this);
        const std::string folder = temporary_names::FolderOf(destination_);
        std::string name;
        int linked = -1;
        for (int attempt = 0; attempt < temporary_names::kAttempts && linked != 0; ++attempt) {
            name = temporary_names::HiddenName(folder, random);
            linked = linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno != EEXIST)
                return false;
        }
        if (linked != 0)
            return false;
        close(unnamed_);
        unnamed_ = -1;
        temporary_ = name; // from here on a failure removes it like a named one
    }
    std::error_code error;
    std::filesystem::rename(temporary_, std::filesystem::path(destination_), error);
    return !error;
}

bool OutputFile::Commit()
{
    if (!CloseStream())
        return false;
    if (direct_ >= 0) {
        const bool closed = close(direct_) == 0;
        direct_ = -1;
        if (!closed) {
            Failed(errno);
            return false;
        }
        committed_ = true;
        return true;
    }
    std::error_code error;
    const std::filesystem::path target(destination_);
    const auto status = std::filesystem::status(target, error);
    const bool replaces = !error && std::filesystem::is_regular_file(status);
    // A replaced file keeps its permissions.
    if (replaces) {
        const auto mode = static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);
        const bool kept = unnamed_ >= 0 ? fchmod(unnamed_, mode) == 0 : chmod(temporary_.c_str(), mode) == 0;
        if (!kept || !FlushToDisk()) {
            Failed(errno);
            return false;
        }
    }
    if (!PutInPlace()) {
        Failed(errno);
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace orvik
