// The imagefile command as a user runs it: conversions, netpbm pipelines, info, and the
// messages and exit statuses of every kind of failure.
#include "codecs/pcx_test_support.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

using orvik_test::Quoted;
using orvik_test::ReadText;
using orvik_test::ScratchFolder;
using orvik_test::WriteText;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs imagefile with the arguments (shell words) in the scratch folder.
CliRun RunCli(const ScratchFolder& folder, const std::string& arguments)
{
    const std::string out = folder.file(".stdout");
    const std::string err = folder.file(".stderr");
    const std::string command = "cd " + Quoted(folder.path().string()) + " && " + Quoted(IMAGEFILE_CLI) + " " +
                                arguments + " >" + Quoted(out) + " 2>" + Quoted(err);
    const int raw = std::system(command.c_str());
    CliRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

std::string Corpus(const std::string& file)
{
    return std::string(ORVIK_CORPUS_DIR) + "/" + file;
}

// A PAM file of this tool's form, as width, height and RGBA bytes top row first.
struct Pam {
    long width = 0;
    long height = 0;
    std::string rgba;
};

std::optional<Pam> ParsePam(const std::string& file)
{
    const std::string text = ReadText(file);
    const std::string end = "ENDHDR\n";
    const std::size_t header = text.find(end);
    if (text.rfind("P7\n", 0) != 0 || header == std::string::npos ||
        text.substr(0, header).find("TUPLTYPE RGB_ALPHA\n") == std::string::npos ||
        text.substr(0, header).find("DEPTH 4\nMAXVAL 255\n") == std::string::npos)
        return std::nullopt;
    Pam pam;
    std::istringstream fields(text.substr(3, header - 3));
    std::string key;
    while (fields >> key) {
        if (key == "WIDTH")
            fields >> pam.width;
        else if (key == "HEIGHT")
            fields >> pam.height;
        else
            fields.ignore(1 << 10, '\n');
    }
    pam.rgba = text.substr(header + end.size());
    if (pam.rgba.size() != 4 * static_cast<std::size_t>(pam.width * pam.height))
        return std::nullopt;
    return pam;
}

// A string literal with every byte, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

std::string PamText(long width, long height, const std::string& rgba)
{
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgba;
}

TEST(ImagefileConvert, PcxToPamGivesTheExactPixels)
{
    ScratchFolder folder;
    const std::string input = Corpus("pcx/made_hopper_24bit.pcx");
    if (!std::filesystem::exists(input))
        GTEST_SKIP() << "no corpus";
    const CliRun run = RunCli(folder, "convert " + Quoted(input) + " out.pam");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty());
    const auto pam = ParsePam(folder.file("out.pam"));
    ASSERT_TRUE(pam);
    EXPECT_EQ(pam->width, 128);
    EXPECT_EQ(pam->height, 128);
    if (!orvik_test::HavePillow())
        return;
    const auto theirs = orvik_test::ReadWithPillow(input);
    ASSERT_TRUE(theirs);
    std::string expected;
    for (std::size_t i = 0; i < theirs->rgb.size(); i += 3)
        expected += std::string(theirs->rgb.begin() + i, theirs->rgb.begin() + i + 3) + '\xFF';
    EXPECT_TRUE(pam->rgba == expected);
}

TEST(ImagefileConvert, NetpbmInputsFeedPixelsIn)
{
    struct Case {
        const char* what;
        std::string file;
        std::string rgba; // 2 x 1 pixels expected
    };
    const Case cases[] = {
        {"P6", Bytes("P6\n2 1\n255\n\x01\x02\x03\xFA\xFB\xFC"), Bytes("\x01\x02\x03\xFF\xFA\xFB\xFC\xFF")},
        {"P6 with comments and maxval 15", Bytes("P6 # made here\n2 # wide\n1\n15\n\x0F\x00\x05\x01\x02\x03"),
         Bytes("\xFF\x00\x55\xFF\x11\x22\x33\xFF")},
        {"P5, 16-bit samples", Bytes("P5\n2 1\n65535\n\xFF\xFF\x00\x00"),
         Bytes("\xFF\xFF\xFF\xFF\x00\x00\x00\xFF")},
        {"P7 grey with alpha",
         Bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x80\x20\x40"),
         Bytes("\x10\x10\x10\x80\x20\x20\x20\x40")},
        {"P7 RGB with alpha", PamText(2, 1, Bytes("\x01\x02\x03\x00\x04\x05\x06\x07")),
         Bytes("\x01\x02\x03\x00\x04\x05\x06\x07")},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(folder.file("in.pnm"), c.file);
        const CliRun run = RunCli(folder, "convert in.pnm out.pam");
        ASSERT_EQ(run.status, 0) << run.err;
        const auto pam = ParsePam(folder.file("out.pam"));
        ASSERT_TRUE(pam);
        EXPECT_EQ(pam->width, 2);
        EXPECT_EQ(pam->height, 1);
        EXPECT_EQ(pam->rgba, c.rgba);
    }
}

TEST(ImagefileConvert, PipelineThroughEachOwnWriter)
{
    ScratchFolder folder;
    std::string rgba;
    for (int i = 0; i < 5 * 3; ++i)
        rgba += std::string{static_cast<char>(i * 17), static_cast<char>(255 - i), static_cast<char>(i * 5), '\xFF'};
    WriteText(folder.file("in.pam"), PamText(5, 3, rgba));
    for (const char* output : {"out.pcx", "out.TGA", "out.ras", "out.sun"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(RunCli(folder, std::string("convert in.pam ") + output).status, 0);
        ASSERT_EQ(RunCli(folder, std::string("convert ") + output + " back.pam").status, 0);
        EXPECT_EQ(ReadText(folder.file("back.pam")), PamText(5, 3, rgba));
    }
}

TEST(ImagefileConvert, FileNamesThatAreNotUtf8AreKeptByteForByte)
{
    ScratchFolder folder;
    const std::string rgba = std::string("\x10\x20\x30\xFF", 4) + "\x40\x50\x60\xFF" + "\x70\x80\x90\xFF" + "\xA0\xB0\xC0\xFF";
    WriteText(folder.file("in.pam"), PamText(2, 2, rgba));
    // Latin-1 names, as an old file system holds them; both the engine's and the own
    // writers must write exactly these names, and the readers must find them.
    const std::string png = "caf\xE9.png", tga = "\xFF\xFE.tga";
    ASSERT_EQ(RunCli(folder, "convert in.pam " + Quoted(png)).status, 0);
    ASSERT_EQ(RunCli(folder, "convert " + Quoted(png) + " " + Quoted(tga)).status, 0);
    ASSERT_EQ(RunCli(folder, "convert " + Quoted(tga) + " back.pam").status, 0);
    EXPECT_EQ(ReadText(folder.file("back.pam")), PamText(2, 2, rgba));
    std::vector<std::string> entries = folder.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"back.pam", "caf\xE9.png", "in.pam", "\xFF\xFE.tga"}));
}

TEST(ImagefileConvert, FailuresSayWhatFailed)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n2 2\n255\n" + std::string(12, '\x40'));
    WriteText(folder.file("short.ppm"), "P6\n2 2\n255\n" + std::string(11, '\x40'));
    WriteText(folder.file("junk.bin"), std::string(200, 'j'));
    struct Case {
        std::string arguments;
        int status;
        std::string message; // a part of the first line on stderr
    };
    const Case cases[] = {
        {"convert missing.pcx out.pcx", 1, "cannot load missing.pcx: no such file"},
        {"convert junk.bin out.pcx", 1, "cannot load junk.bin: not a readable image"},
        {"convert short.ppm out.pcx", 1, "cannot load short.ppm: truncated"},
        {"convert in.ppm out.pcx --frame 1", 1, "cannot load in.ppm"},
        {"convert in.ppm nowhere/out.pcx", 1, "cannot write nowhere/out.pcx"},
        {"convert in.ppm out.xyz", 2, "unknown output type of out.xyz; known: .bmp .gif .jpg"},
        {"convert in.ppm in.ppm out.pcx", 2, "several inputs"},
        {"convert in.ppm", 2, "At least 2"},
        {"convert in.ppm out.pcx --dpi 0", 2, "--dpi"},
        {"convert in.ppm out.pcx --dpi 72,x", 2, "--dpi"},
        {"convert in.ppm out.pcx --frame -1", 2, "--frame"},
        {"convert in.ppm out.pcx --jpeg-quality high", 2, "--jpeg-quality"},
        {"", 2, "subcommand"},
        {"resize in.ppm", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = RunCli(folder, c.arguments);
        EXPECT_EQ(run.status, c.status);
        const std::string first = run.err.substr(0, run.err.find('\n'));
        EXPECT_NE(first.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(first.rfind("imagefile: ", 0), 0u) << run.err;
        if (c.status == 1)
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        else
            EXPECT_NE(run.err.find("usage: imagefile"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // Nothing was written by any of them.
    std::vector<std::string> entries = folder.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"in.ppm", "junk.bin", "short.ppm"}));
}

TEST(ImagefileConvert, HelpDescribesTheCommands)
{
    ScratchFolder folder;
    const CliRun top = RunCli(folder, "--help");
    EXPECT_EQ(top.status, 0);
    for (const char* word : {"convert", "info", "screenshot", ".pcx", ".pam"})
        EXPECT_NE(top.out.find(word), std::string::npos) << word;
    const CliRun convert = RunCli(folder, "convert --help");
    EXPECT_EQ(convert.status, 0);
    for (const char* option : {"--frame", "--jpeg-quality", "--tiff-compression", "--tiff-multipaged", "--bitmap-type",
                               "--title", "--description", "--datetime", "--author", "--copyright", "--make",
                               "--model", "--dpi"})
        EXPECT_NE(convert.out.find(option), std::string::npos) << option;
}

TEST(ImagefileInfo, PrintsSizeFramesAndMetadata)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n3 2\n255\n" + std::string(18, '\x40'));
    ASSERT_EQ(RunCli(folder, "convert in.ppm picture.pcx").status, 0);
    const CliRun run = RunCli(folder, "info picture.pcx");
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(lines, line))
        keys.push_back(line.substr(0, line.find(": ")));
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "frames", "title", "description", "datetime",
                                              "author", "copyright", "make", "model", "horizontal-resolution",
                                              "vertical-resolution"}));
    EXPECT_EQ(run.out.rfind("width: 3\nheight: 2\nframes: 1\n", 0), 0u) << run.out;

    const CliRun missing = RunCli(folder, "info missing.pcx");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.pcx"), std::string::npos);
}

TEST(ImagefileConvert, SeveralInputsMakeOneTiffFile)
{
    ScratchFolder folder;
    for (const char* name : {"a.ppm", "b.ppm", "c.ppm"})
        WriteText(folder.file(name), "P6\n2 2\n255\n" + std::string(12, name[0]));
    if (RunCli(folder, "convert a.ppm single.tif").status != 0)
        GTEST_SKIP() << "TIFF saving is not available in this build";
    const CliRun run = RunCli(folder, "convert a.ppm b.ppm c.ppm pages.tif");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(RunCli(folder, "info pages.tif").out.rfind("width: 2\nheight: 2\nframes: 3\n", 0), 0u);
}

// The bundled sample is what our TGA writer makes of the generated picture.
TEST(ImagefileConvert, MetadataCarriesOverAndOptionsOverrideIt)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n2 2\n255\n" + std::string(12, '\x80'));
    ASSERT_EQ(RunCli(folder, "convert in.ppm --title Harbour --author Ines --dpi 300,150 tagged.png").status, 0);
    // A load through the imaging engine replaces the metadata: the options must come after it.
    const CliRun retitled = RunCli(folder, "convert tagged.png --title 'Pier 4' retitled.tif");
    ASSERT_EQ(retitled.status, 0) << retitled.err;
    const CliRun info = RunCli(folder, "info retitled.tif");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\ntitle: Pier 4\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\nauthor: Ines\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\nhorizontal-resolution: 300\nvertical-resolution: 150"), std::string::npos)
        << info.out;
}

TEST(Samples, TheSampleIsOurWritersOutput)
{
    if (!orvik_test::HaveProgram("/usr/bin/python3"))
        GTEST_SKIP() << "no Python";
    ScratchFolder folder;
    const std::string source = ORVIK_SOURCE_DIR;
    ASSERT_TRUE(orvik_test::RunCommand("/usr/bin/python3 " + Quoted(source + "/samples/make_sample.py") + " > " +
                                       Quoted(folder.file("sample.pam"))));
    ASSERT_EQ(RunCli(folder, "convert sample.pam sample.tga").status, 0);
    EXPECT_TRUE(ReadText(folder.file("sample.tga")) == ReadText(source + "/samples/sample.tga"));
}

} // namespace
