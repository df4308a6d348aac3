// Engine-internal: a file's bytes as the decoders read them.
#pragma once

#include "kernel/file_service.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace gdiplus_engine {

// Either the file read into memory whole (loads, streams), or the file mapped read-only, so
// that a reader of headers brings in only the pages it reads (GdipLoadImageFromFile).
class FileBytes {
public:
    explicit FileBytes(orvik::FileBytes bytes);
    FileBytes(const BYTE* first, const BYTE* last);
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    // The named regular file mapped; null when it cannot be opened or mapped. An empty
    // file gives no bytes. The mapping is for short-lived header reads: a file cut short
    // while they run would fault on its lost pages.
    static std::shared_ptr<const FileBytes> Map(const std::string& name);

    const BYTE* data() const { return data_; }
    std::size_t size() const { return size_; }
    operator std::span<const BYTE>() const { return {data_, size_}; }

private:
    FileBytes() = default;

    orvik::FileBytes held_;
    void* mapping_ = nullptr;
    const BYTE* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace gdiplus_engine
