// Pictures through pipes: "-" as an input reads standard input, "-" as an output writes
// standard output. The component loads and saves files by name, so the bytes pass through
// a scratch file of the system's temporary folder, removed when done.
#pragma once

#include "automation/automation.h"

#include <string>
#include <vector>

namespace imagefile_cli {

inline constexpr const char* kStandardStream = "-";

// Everything standard input holds, read in binary.
std::vector<BYTE> ReadStandardInput();

// True when standard output is a terminal, which takes no picture data.
bool StandardOutputIsTerminal();

// Copies the file to standard output in binary; false when a read or write failed.
bool CopyToStandardOutput(const std::string& name);

// A file of its own in the temporary folder, with the given extension; removed with the
// object.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& extension);
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    const std::string& name() const { return name_; }
    bool Write(const std::vector<BYTE>& bytes) const;

private:
    std::string name_;
};

} // namespace imagefile_cli
