/*
 * Gives the decoders one view of a file's bytes, data_ and size_, whether they sit in an owned
 * buffer or in a read-only mapping. Only a successful mmap sets mapping_, which is how the
 * destructor knows to unmap.
 */
#include "gdiplus/codecs/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gdiplus_engine {

// Members initialise in declaration order, so held_ has taken the bytes before data_ and size_ are
// read from it.
FileBytes::FileBytes(orvik::FileBytes bytes) : held_(std::move(bytes)), data_(held_.data()), size_(held_.size()) {}

FileBytes::FileBytes(const BYTE* first, const BYTE* last) : FileBytes(orvik::FileBytes(first, last)) {}

FileBytes::~FileBytes()
{
    if (mapping_)
        munmap(mapping_, size_);
}

std::shared_ptr<const FileBytes> FileBytes::Map(const std::string& name)
{
    const int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    std::shared_ptr<FileBytes> bytes(new FileBytes());
    struct stat status {};
    bool mapped = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    // mmap rejects a zero length, so an empty file skips it.
    if (mapped && status.st_size > 0) {
        void* start = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
        mapped = start != MAP_FAILED;
        if (mapped) {
            bytes->mapping_ = start;
            bytes->data_ = static_cast<const BYTE*>(start);
            bytes->size_ = static_cast<std::size_t>(status.st_size);
        }
    }
    // The mapping outlives its descriptor.
    close(descriptor);
    return mapped ? bytes : nullptr;
}

} // namespace gdiplus_engine
