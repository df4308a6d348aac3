// Batch conversion: every picture under the given paths into files of one type, by
// several workers, with progress and a summary.
#pragma once

#include "cli/conversion.h"

#include <CLI/CLI.hpp>

#include <functional>

#include <string>
#include <vector>

namespace imagefile_cli {

struct BatchOptions {
    std::string to;     // the output extension, with or without its dot
    std::string outDir; // empty: each output beside its input
    unsigned jobs = 0;  // 0: one per core
    bool recursive = false;
    bool skipExisting = false;
    bool keepGoing = false;
    bool keepExtension = false; // a.im1 -> a.im1.png rather than a.png
};

// Registers --to and the options that need it on the convert command; the --to option.
CLI::Option* AddBatchOptions(CLI::App& command, BatchOptions& batch, const std::function<std::string(const std::string&)>& knownType);

// Converts the files of paths (folders expanded; their files that hold no picture are
// passed over) and prints the summary; the exit status (1 when any file failed or the
// batch was interrupted).
int ConvertBatch(const std::vector<std::string>& paths, const BatchOptions& batch, const ConversionOptions& options);

} // namespace imagefile_cli
