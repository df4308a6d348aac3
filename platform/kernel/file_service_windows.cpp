// The file service on kernel32. Narrow names are in the thread's ANSI code page; each call
// turns them back into the UTF-16 name the wide calls take, so that no name is read in
// another code page on the way.
#include "kernel/file_service.h"

#include "kernel/temporary_names.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orvik {
namespace {

// The narrow name as UTF-16; empty when it is no text of the code page.
std::wstring WideName(const std::string& name)
{
    if (name.empty() || name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    const int length = static_cast<int>(name.size());
    const int size = MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(), size) != size)
        return {};
    return wide;
}

HANDLE AsHandle(void* handle)
{
    return handle ? static_cast<HANDLE>(handle) : INVALID_HANDLE_VALUE;
}

// Reads up to size bytes at the file's current position; the bytes read.
std::size_t ReadUpTo(HANDLE file, BYTE* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(file, data + got, chunk, &read, nullptr) || read == 0)
            break;
        got += read;
    }
    return got;
}

bool Rewind(HANDLE file)
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0;
}

// True when the destination is a read-only file, which opening it for writing would refuse.
bool RefusesWriting(const std::wstring& destination)
{
    const DWORD attributes = GetFileAttributesW(destination.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace

std::optional<std::string> NarrowFileName(const OLECHAR* path)
{
    if (path == nullptr)
        return std::nullopt;
    if (*path == 0)
        return std::string();
    // A character the code page lacks would become another one and name another file.
    const UINT codePage = CP_THREAD_ACP;
    const bool utf8 = GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* usedDefault = utf8 ? nullptr : &defaulted;
    const int size = WideCharToMultiByte(codePage, flags, path, -1, nullptr, 0, nullptr, usedDefault);
    if (size <= 0 || defaulted)
        return std::nullopt;
    std::string name(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, flags, path, -1, name.data(), size, nullptr, usedDefault) != size || defaulted)
        return std::nullopt;
    name.resize(static_cast<std::size_t>(size) - 1); // the converted NUL
    return name;
}

std::u16string WideFileName(const std::string& name)
{
    const std::wstring wide = WideName(name);
    return std::u16string(wide.begin(), wide.end());
}

InputFile::InputFile(const std::string& name)
{
    const std::wstring wide = WideName(name);
    if (wide.empty())
        return;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // Only files on a disk: a device or a pipe would give no size or no end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return;
    }
    handle_ = file;
}

InputFile::~InputFile()
{
    Close();
}

bool InputFile::isOpen() const
{
    return handle_ != nullptr;
}

void InputFile::Close()
{
    if (handle_ != nullptr)
        CloseHandle(AsHandle(handle_));
    handle_ = nullptr;
}

std::vector<BYTE> InputFile::ReadStart(std::size_t size)
{
    std::vector<BYTE> bytes(size);
    std::size_t got = 0;
    if (handle_ != nullptr && size != 0 && Rewind(AsHandle(handle_)))
        got = ReadUpTo(AsHandle(handle_), bytes.data(), size);
    bytes.resize(got);
    return bytes;
}

std::optional<FileBytes> InputFile::ReadAll()
{
    LARGE_INTEGER size{};
    if (handle_ == nullptr || !GetFileSizeEx(AsHandle(handle_), &size) || !Rewind(AsHandle(handle_)))
        return std::nullopt;
    if (static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max() / 2)
        return std::nullopt; // too large to hold
    try {
        FileBytes bytes(static_cast<std::size_t>(size.QuadPart));
        bytes.resize(ReadUpTo(AsHandle(handle_), bytes.data(), bytes.size())); // a file that shrank gives what it had
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::uint64_t> InputFile::Size()
{
    LARGE_INTEGER size{};
    if (handle_ == nullptr || !GetFileSizeEx(AsHandle(handle_), &size) || size.QuadPart < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t InputFile::ReadAt(std::uint64_t offset, std::span<BYTE> into)
{
    std::size_t got = 0;
    while (handle_ != nullptr && got < into.size()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(into.size() - got, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(AsHandle(handle_), into.data() + got, chunk, &read, &at) || read == 0)
            break;
        got += read;
    }
    return got;
}

std::optional<FileBytes> ReadWholeFile(const std::string& name)
{
    InputFile file(name);
    return file.ReadAll();
}

OutputFile::OutputFile(const std::string& destination) : destination_(destination)
{
    const std::wstring wide = WideName(destination);
    if (wide.empty() || RefusesWriting(wide))
        return;
    created_ = CreateNamed(temporary_names::FolderOf(destination));
    if (!created_)
        temporary_.clear();
}

bool OutputFile::CreateNamed(const std::string& folder)
{
    auto random = temporary_names::Generator(this);
    for (int attempt = 0; attempt < temporary_names::kAttempts; ++attempt) {
        temporary_ = temporary_names::HiddenName(folder, random);
        const std::wstring wide = WideName(temporary_);
        const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false; // no folder, no permission: another name will not help
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        stream_ = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
        if (stream_ == nullptr) {
            if (descriptor >= 0)
                _close(descriptor);
            else
                CloseHandle(file);
            DeleteFileW(wide.c_str());
            return false;
        }
        return true;
    }
    return false;
}

OutputFile::~OutputFile()
{
    if (stream_ != nullptr)
        std::fclose(stream_);
    if (created_ && !committed_)
        DeleteFileW(WideName(temporary_).c_str());
}

// Data of a file that replaces another reaches the disk before the move does, so that a
// power cut leaves the old file or the new one, never an empty one.
bool OutputFile::FlushToDisk()
{
    const HANDLE file = CreateFileW(WideName(temporary_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

// Windows has no call that starts a file's disk writes without waiting for them, and its
// files grow as fast without a reservation.
void OutputFile::StartWriteback() {}
void OutputFile::Reserve(std::uint64_t) {}

bool OutputFile::PutInPlace()
{
    return MoveFileExW(WideName(temporary_).c_str(), WideName(destination_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool OutputFile::Commit()
{
    if (!CloseStream())
        return false;
    const bool replaces = GetFileAttributesW(WideName(destination_).c_str()) != INVALID_FILE_ATTRIBUTES;
    if ((replaces && !FlushToDisk()) || !PutInPlace()) {
        failed_ = true;
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace orvik
