/*
 * Serves libtiff's I/O callbacks from one descriptor, reading and writing at an offset the object
 * keeps itself. While gathering, writes that continue the current run are only listed; a read, a
 * write elsewhere, Flush or Close sends the list out first, so later calls see the file in the
 * order libtiff wrote it.
 */
#include "gdiplus/codecs/tiff_document_file.h"

#include "gdiplus/model/failure_reason.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace gdiplus_engine {
namespace {

// Writes all of `parts` at `at`, whatever part of them each call takes.
bool WriteAllAt(int descriptor, iovec* parts, std::size_t count, off_t at)
{
    while (count > 0) {
        const ssize_t written = pwritev(descriptor, parts, static_cast<int>(std::min<std::size_t>(count, IOV_MAX)), at);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero bytes taken counts as failure too, or the loop might not end; it leaves no errno to
        // note.
        if (written <= 0) {
            if (written < 0)
                NoteWriteFailure(std::error_code(errno, std::generic_category()));
            return false;
        }
        at += written;
        auto left = static_cast<std::size_t>(written);
        // Parts written whole are skipped and the next is cut: after 120 bytes of parts of 100 and
        // 50, the second keeps 30, starting 20 in.
        for (; count > 0 && left >= parts->iov_len; ++parts, --count)
            left -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

DocumentFile& Of(thandle_t handle) { return *static_cast<DocumentFile*>(handle); }

} // namespace

DocumentFile::DocumentFile(const std::string& name)
    : descriptor_(open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))
{
}

DocumentFile::~DocumentFile()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

TIFF* DocumentFile::OpenDocument(const char* mode, TIFFOpenOptions* options)
{
    // The object itself is the handle, so it must outlive the TIFF.
    return TIFFClientOpenExt("document", mode, this, &Read, &Write, &Seek, &Close, &Size, &NoMapping, &NoUnmapping,
                             options);
}

bool DocumentFile::WriteGathered()
{
    const bool written = WriteAllAt(descriptor_, gathered_.data(), gathered_.size(), static_cast<off_t>(gatheredAt_));
    // Cleared on failure as well: WriteAllAt may have moved the parts' starts and lengths.
    gathered_.clear();
    gatheredBytes_ = 0;
    return written;
}

bool DocumentFile::Flush()
{
    gathering_ = false;
    return WriteGathered();
}

void DocumentFile::Forget()
{
    gathering_ = false;
    gathered_.clear();
    gatheredBytes_ = 0;
}

tmsize_t DocumentFile::Read(thandle_t handle, void* data, tmsize_t size)
{
    DocumentFile& file = Of(handle);
    // Gathered bytes are not in the file yet; pread would miss them.
    if (!file.WriteGathered())
        return -1;
    const ssize_t read = pread(file.descriptor_, data, static_cast<std::size_t>(size), static_cast<off_t>(file.position_));
    if (read > 0)
        file.position_ += static_cast<toff_t>(read);
    return read;
}

tmsize_t DocumentFile::Write(thandle_t handle, void* data, tmsize_t size)
{
    DocumentFile& file = Of(handle);
    // A run of 100 bytes from offset 8 is continued only at 108; a patch at offset 4 writes the
    // run out first.
    const bool follows = file.position_ == file.gatheredAt_ + file.gatheredBytes_;
    if (!file.gathered_.empty() && (!file.gathering_ || !follows) && !file.WriteGathered())
        return -1;
    iovec part{data, static_cast<std::size_t>(size)};
    if (file.gathering_) {
        if (file.gathered_.empty())
            file.gatheredAt_ = file.position_;
        file.gathered_.push_back(part);
        file.gatheredBytes_ += static_cast<toff_t>(size);
    } else if (!WriteAllAt(file.descriptor_, &part, 1, static_cast<off_t>(file.position_))) {
        return -1;
    }
    file.position_ += static_cast<toff_t>(size);
    file.end_ = std::max(file.end_, file.position_);
    return size;
}

toff_t DocumentFile::Seek(thandle_t handle, toff_t offset, int whence)
{
    // With end_ at 500, SEEK_END and an offset of 2^64 - 20 give 480.
    DocumentFile& file = Of(handle);
    // Offsets from the current place or the end come as unsigned sums, wrapping for steps back.
    file.position_ = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? file.position_ : file.end_) + offset;
    return file.position_;
}

int DocumentFile::Close(thandle_t handle)
{
    DocumentFile& file = Of(handle);
    const bool flushed = file.WriteGathered();
    // Closes even when the flush failed; the -1 set next keeps the destructor from closing the
    // descriptor again.
    const bool closed = close(file.descriptor_) == 0;
    file.descriptor_ = -1;
    return flushed && closed ? 0 : -1;
}

toff_t DocumentFile::Size(thandle_t handle) { return Of(handle).end_; }

} // namespace gdiplus_engine
