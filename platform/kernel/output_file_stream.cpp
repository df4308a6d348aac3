// The output-file helper's writing through its stream and its failure record, the same on
// every system: only how the temporary file is made and put in place differs
// (file_service.cpp, file_service_windows.cpp).
#include "kernel/file_service.h"

#include <cerrno>

namespace orvik {

bool OutputFile::ok() const
{
    return created_ && !failed_ && !committed_;
}

bool OutputFile::Write(const void* data, std::size_t size)
{
    if (!ok() || stream_ == nullptr)
        return false;
    if (size != 0 && std::fwrite(data, 1, size, stream_) != size)
        Failed(errno);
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

const std::error_code& OutputFile::error() const
{
    return error_;
}

void OutputFile::Failed(int errorNumber)
{
    if (!failed_ && errorNumber != 0)
        error_ = std::error_code(errorNumber, std::generic_category());
    failed_ = true;
}

bool OutputFile::CloseStream()
{
    if (stream_ != nullptr) {
        if (std::fflush(stream_) != 0 || std::ferror(stream_))
            Failed(errno);
        if (std::fclose(stream_) != 0)
            Failed(errno);
        stream_ = nullptr;
    }
    return ok();
}

} // namespace orvik
