// Whole files read and written in one go, as bytes or as text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvik_test {

// The readers return a file's whole content and the writers replace it, in binary mode so that no
// line ending is translated. A file that cannot be opened reads as empty, and a failed write is
// not reported.
inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& name, const std::vector<std::uint8_t>& bytes)
{
    // The temporary stream closes at the end of this statement, so a read may follow at once.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::filesystem::path& name)
{
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::filesystem::path& name, const std::string& content)
{
    std::ofstream(name, std::ios::binary) << content;
}

} // namespace orvik_test
