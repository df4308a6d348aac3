// Running the peer programs the tests compare with: their output, whether they are there,
// and paths quoted for the shell.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace orvik_test {

// A command's standard output; nullopt when it cannot start or exits non-zero. Its
// standard error goes where the test's goes.
inline std::optional<std::string> RunCommand(const std::string& command)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string output;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    if (pclose(pipe) != 0)
        return std::nullopt;
    return output;
}

// RunCommand with the command's standard error discarded.
inline std::optional<std::string> Output(const std::string& command)
{
    return RunCommand(command + " 2>/dev/null");
}

// Runs a command with all its output discarded; true when it exits with 0.
inline bool RunQuietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A program on PATH, or one given by its path.
inline bool HaveProgram(const std::string& program)
{
    return RunQuietly("command -v " + program);
}

// The text in single quotes for the shell, any single quote in it kept.
inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Debian's own interpreter carries Pillow; another python3 first on PATH may not.
inline constexpr const char* kPillowPython = "/usr/bin/python3";

inline bool HavePillow()
{
    return RunQuietly(std::string(kPillowPython) + " -c 'import PIL'");
}

inline constexpr const char* kImageMagick = "convert-im6.q16";

} // namespace orvik_test
