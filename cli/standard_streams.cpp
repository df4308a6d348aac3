/*
 * Moves whole pictures between the standard streams and byte buffers or named files. A ScratchFile
 * claims its name by creating an empty file, Write replaces the content on each call, and the
 * destructor deletes it. Failed reads of standard input and failed naming go to Fail; copying and
 * writing return false instead.
 */
#include "cli/standard_streams.h"

#include "cli/interface.h"
#include "kernel/kernel.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace imagefile_cli {

std::vector<BYTE> ReadStandardInput()
{
    // A null name keeps the stream and changes its mode; Windows text mode would alter line ends
    // and stop at byte 0x1A.
    std::FILE* in = std::freopen(nullptr, "rb", stdin);
    if (!in)
        Fail("cannot read standard input");
    std::vector<BYTE> bytes;
    BYTE buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 at the end and on an error alike.
    if (std::ferror(in))
        Fail("cannot read standard input");
    return bytes;
}

bool StandardOutputIsTerminal()
{
    DWORD mode = 0;
    // The mode query fails for a pipe or file.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

bool CopyToStandardOutput(const std::string& name)
{
    std::FILE* out = std::freopen(nullptr, "wb", stdout);
    std::FILE* in = std::fopen(name.c_str(), "rb");
    bool copied = out && in;
    BYTE buffer[1 << 16];
    for (std::size_t got; copied && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        copied = std::fwrite(buffer, 1, got, out) == got;
    // Flushing brings out write errors still hidden in the buffer.
    copied = copied && !std::ferror(in) && std::fflush(out) == 0;
    if (in)
        std::fclose(in);
    return copied;
}

ScratchFile::ScratchFile(const std::string& extension)
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    std::random_device random;
    for (int attempt = 0; attempt < 16 && name_.empty(); ++attempt) {
        const std::string candidate =
            (folder / ("imagefile-" + std::to_string(random()) + std::to_string(random()) + extension)).string();
        // "x" fails on an existing name, so another is drawn.
        if (std::FILE* file = std::fopen(candidate.c_str(), "wbx")) { // exclusively ours
            std::fclose(file);
            name_ = candidate;
        }
    }
    if (name_.empty())
        Fail("cannot make a scratch file in " + folder.string());
}

ScratchFile::~ScratchFile()
{
    std::error_code error;
    std::filesystem::remove(name_, error);
}

bool ScratchFile::Write(const std::vector<BYTE>& bytes) const
{
    std::FILE* file = std::fopen(name_.c_str(), "wb");
    if (!file)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first, so it happens even after a short write.
    return std::fclose(file) == 0 && written;
}

} // namespace imagefile_cli
