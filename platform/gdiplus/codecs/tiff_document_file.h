// Engine-internal: the file under a TIFF document being written, on a descriptor of the
// engine's own, so that a batch of strips goes to the system in one write.
#pragma once

#include <tiffio.h>

#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace gdiplus_engine {

class DocumentFile {
public:
    // Opens `name` for reading and writing, emptied; ok() says whether that worked.
    explicit DocumentFile(const std::string& name);
    DocumentFile(const DocumentFile&) = delete;
    DocumentFile& operator=(const DocumentFile&) = delete;
    ~DocumentFile();

    bool ok() const { return descriptor_ >= 0; }
    // A libtiff handle writing this file; null when libtiff refuses. Closing the handle
    // closes the file.
    TIFF* OpenDocument(const char* mode, TIFFOpenOptions* options);
    // From here to Flush, what libtiff writes at the end of what it wrote before is only
    // noted, not copied: the caller keeps those bytes as they are until Flush.
    void Gather() { gathering_ = true; }
    // Writes what was gathered, in one call where the system takes it all; gathering ends.
    bool Flush();
    // Drops what was gathered unwritten (the document is spoilt); gathering ends.
    void Forget();

private:
    static tmsize_t Read(thandle_t handle, void* data, tmsize_t size);
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size);
    static toff_t Seek(thandle_t handle, toff_t offset, int whence);
    static int Close(thandle_t handle);
    static toff_t Size(thandle_t handle);
    static int NoMapping(thandle_t, void**, toff_t*) { return 0; }
    static void NoUnmapping(thandle_t, void*, toff_t) {}
    bool WriteGathered();

    int descriptor_ = -1;
    bool gathering_ = false;
    toff_t position_ = 0;    // where libtiff reads or writes next
    toff_t end_ = 0;         // the file's end, gathered bytes counted
    std::vector<iovec> gathered_;
    toff_t gatheredAt_ = 0;  // the file offset of the first gathered byte
    toff_t gatheredBytes_ = 0;
};

} // namespace gdiplus_engine
