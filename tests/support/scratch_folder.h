// A scratch folder for one test, removed with everything in it when the object goes.
#pragma once

#include "support/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orvik_test {

class ScratchFolder {
public:
    // Named after the running test, the process and a serial, so that several folders in
    // one test, or the same test in two processes, never meet.
    ScratchFolder()
    {
        static int serial = 0;
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("orvik-") + (info ? info->test_suite_name() : "scratch") + "-" +
                           (info ? info->name() : "") + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(++serial);
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }
    // The names of everything in the folder.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

} // namespace orvik_test
