// The file service every layer uses: narrow file names, whole-file reads of regular files,
// and the one way files are written. Its interface holds only standard types, so that the
// Windows build can stand a kernel32 implementation of its own behind it.
#pragma once

#include "automation/automation.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace orvik {

// An allocator whose vectors leave new elements uninitialised when no value is given, so
// that a buffer a read fills next costs no pass of zeros first.
template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    template <typename U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;

    template <typename U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// A file's bytes in memory.
using FileBytes = std::vector<BYTE, DefaultInitAllocator<BYTE>>;

// The caller's UTF-16 path as a narrow file name in the thread's ANSI code page. On Linux
// names are bytes, UTF-8 by convention: the lone surrogates U+DC80 to U+DCFF stand for the
// bytes 0x80 to 0xFF that are not UTF-8 (as WideFileName gives them), so every name a file
// system holds crosses the interface and comes back the same. nullopt for a null path and
// for one with any other unpaired surrogate, which no file's name gives.
std::optional<std::string> NarrowFileName(const OLECHAR* path);

// A narrow file name (from the command line, a folder listing) as the UTF-16 path that
// NarrowFileName turns back into the same bytes.
std::u16string WideFileName(const std::string& name);

// A file opened for shared reading, for readers that check a fixed header before they
// read the whole file. Closed when the object goes.
class InputFile {
public:
    explicit InputFile(const std::string& name);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    bool isOpen() const;
    // Up to size bytes from the start of the file (fewer when the file is shorter).
    std::vector<BYTE> ReadStart(std::size_t size);
    // The whole file; nullopt when it cannot be read. A file that shrinks meanwhile gives
    // what it still had.
    std::optional<FileBytes> ReadAll();
    // For readers that read a file a band at a time: its size in bytes (nullopt when it
    // cannot be told), and the bytes from offset on, as many as fit into `into` (fewer
    // only at the end of the file or on a failure). ReadAt may be called from several
    // threads at once.
    std::optional<std::uint64_t> Size();
    std::size_t ReadAt(std::uint64_t offset, std::span<BYTE> into);
    void Close();

private:
#ifdef _WIN32
    void* handle_ = nullptr; // the kernel32 file handle
#else
    std::FILE* file_ = nullptr;
#endif
};

// The whole file, as InputFile::ReadAll reads it; nullopt when it cannot be opened
// (shared reading) or read.
std::optional<FileBytes> ReadWholeFile(const std::string& name);

// What the system said of a failed file operation, in the lower case that follows a colon:
// "permission denied", "no space left on device".
inline std::string SystemErrorReason(const std::error_code& error)
{
    std::string words = error.message();
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

// Writes a file through a temporary file in the destination's folder: unnamed where the
// file system allows it (so that even a killed process leaves nothing behind), else
// created exclusively under a hidden name (always on Windows, where Commit moves it with
// MoveFileExW). Commit() completes it, flushes it to the disk
// when it replaces a file, and renames it over the destination; without a successful
// Commit() the temporary file goes and the destination stays as it was. A destination
// that this caller may not write (a read-only file) is refused, as opening it would be.
// On Linux, a symbolic link is written through: its target is replaced (the temporary file lies
// beside the target) and the link stays. A device or FIFO (/dev/null, a pipe) is written
// directly, as nothing can be renamed over it; a terminal is refused.
//
// Three ways to write:
//   - Write() the bytes;
//   - hand stream() to a library that writes to a FILE* (it must not close it);
//   - for a library that opens files by name: CloseStream(), let the library create,
//     write and close temporaryName(), then Commit(). The name stays claimed throughout,
//     so concurrent saves never share a temporary file.
// A failure reported by the library is the caller's to notice: it simply does not Commit().
class OutputFile {
public:
    explicit OutputFile(const std::string& destination);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // True while the temporary file exists and no write through this object has failed.
    bool ok() const;
    bool Write(const void* data, std::size_t size);
    // The open temporary file; null once closed or when it could not be created.
    std::FILE* stream();
    // A name that opens the temporary file (for an unnamed one, its descriptor's name).
    const std::string& temporaryName() const;
    // What the system said of the first failed step (creation, a write, the rename);
    // empty when it said nothing or nothing failed.
    const std::error_code& error() const;
    // Flushes and closes the helper's own handle, keeping the temporary file. False when
    // buffered data could not be written.
    bool CloseStream();
    // Starts the disk writes of what the temporary file holds so far when it is to replace a
    // file (and so be flushed before the rename): the flush then waits for the last part
    // only. Writers of large files call it as they go; it changes nothing in the file.
    void StartWriteback();
    // Reserves disk room for `bytes` that are about to be written past the temporary file's
    // current end, so that writing them finds the blocks there; the file's size stays.
    void Reserve(std::uint64_t bytes);
    // Flushes, closes and renames the temporary file over the destination. False (and the
    // temporary file removed) when anything failed, now or in an earlier write.
    bool Commit();

private:
    void Failed(int errorNumber);
    bool CreateNamed(const std::string& folder);
    bool FlushToDisk();
    bool PutInPlace();

    std::string destination_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
#ifndef _WIN32
    bool CreateUnnamed(const std::string& folder);
    bool OpenDirect();
    int unnamed_ = -1; // the unnamed file's own descriptor, kept open until Commit
    int direct_ = -1;  // a device's or FIFO's descriptor, kept open until Commit
    bool replacing_ = false; // the destination was a regular file when the save began
#endif
    bool created_ = false;
    bool failed_ = false;
    bool committed_ = false;
    std::error_code error_;
};

} // namespace orvik
