// The imagefile command as a user runs it: conversions, netpbm pipelines, info, and the
// messages and exit statuses of every kind of failure.
#include "support/commands.h"
#include "support/corpus.h"
#include "support/files.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>

namespace {

using orvik_test::Quoted;
using orvik_test::ReadText;
using orvik_test::ScratchFolder;
using orvik_test::WriteText;

// What one command left behind. A status of -1 means that the shell did not exit normally;
// otherwise it is the exit status, which these tests expect to be 0 for success, 1 for a file that
// could not be read or written, 2 for wrong usage and 130 for an interrupted batch.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs imagefile with the arguments (shell words) in the scratch folder.
CliRun RunCli(const ScratchFolder& folder, const std::string& arguments)
{
    // Both captures lie in the scratch folder itself and are removed before the function returns,
    // so tests that compare the folder's whole listing see just what the command and the test
    // wrote.
    const std::string out = folder.file(".stdout");
    const std::string err = folder.file(".stderr");
    // The arguments go in unquoted, so a caller may pass redirections or a pipeline but must quote
    // paths itself. The captures come last: in "convert x.tif - | imagefile info -" they take the
    // output of the last command, and the status is that command's too.
    const std::string command = "cd " + Quoted(folder.path().string()) + " && " + Quoted(IMAGEFILE_CLI) + " " +
                                arguments + " >" + Quoted(out) + " 2>" + Quoted(err);
    const int raw = std::system(command.c_str());
    CliRun run;
    // std::system returns a wait status, not an exit status: on Linux an exit with 1 arrives as
    // 256. It has to be unpacked before a test can compare it.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

// Builds the path without looking whether the file is there; a test that can do without its corpus
// file checks that itself and skips.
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

// Strict on purpose of comparison: the result is empty unless the file starts with P7, names
// RGB_ALPHA, has DEPTH 4 directly followed by MAXVAL 255, and holds exactly four bytes for each
// pixel. A 128 x 128 picture needs 65536 bytes after ENDHDR.
std::optional<Pam> ParsePam(const std::string& file)
{
    const std::string text = ReadText(file);
    const std::string end = "ENDHDR\n";
    const std::size_t header = text.find(end);
    // Both searches look at the header alone, so pixel bytes that happen to spell one of these
    // lines cannot satisfy them.
    if (text.rfind("P7\n", 0) != 0 || header == std::string::npos ||
        text.substr(0, header).find("TUPLTYPE RGB_ALPHA\n") == std::string::npos ||
        text.substr(0, header).find("DEPTH 4\nMAXVAL 255\n") == std::string::npos)
        return std::nullopt;
    Pam pam;
    // Skips the magic "P7\n". The prefix test above means that ENDHDR was found at 3 or later, so
    // header - 3 cannot wrap around.
    std::istringstream fields(text.substr(3, header - 3));
    std::string key;
    // Reads key by key. A key that is not needed loses the rest of its line, so its value is not
    // taken for the next key: after DEPTH the "4" is dropped and MAXVAL is read next.
    while (fields >> key) {
        if (key == "WIDTH")
            fields >> pam.width;
        else if (key == "HEIGHT")
            fields >> pam.height;
        else
            fields.ignore(1 << 10, '\n');
    }
    pam.rgba = text.substr(header + end.size());
    // Equality, not a minimum: bytes after the last pixel make the file as unacceptable as missing
    // ones.
    if (pam.rgba.size() != 4 * static_cast<std::size_t>(pam.width * pam.height))
        return std::nullopt;
    return pam;
}

// A string literal with every byte, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the NUL that closes the literal, hence N - 1. A string built from the pointer alone
    // would end at the first NUL and cut "\xFF\x00\x55\xFF" to one byte.
    return std::string(text, N - 1);
}

// Serves both as input and as the expected output, so comparisons with it are byte for byte and
// pin the header's key order and line ends as well as the pixels. The caller must pass 4 x width x
// height bytes; nothing here checks that.
std::string PamText(long width, long height, const std::string& rgba)
{
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgba;
}

// Takes a full path, unlike the names given to RunCli. Sub-folders are listed as entries of their
// own, and files in them as "sub/deep.ppm". The iterator promises no order, so the names are
// sorted before tests compare them with a fixed list.
std::vector<std::string> SortedEntriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The size is checked in any case; the pixels are compared with Pillow's reading of the same file
// when Pillow is there, which makes the expected values independent of this tool's own readers.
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
    // Pillow's tobytes() on an RGBA image gives the layout of Pam::rgba, four bytes per pixel and
    // the top row first, so the two strings can be compared directly.
    const auto theirs = orvik_test::Output(std::string(orvik_test::kPillowPython) +
                                           " -c 'import sys; from PIL import Image; "
                                           "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' " +
                                           Quoted(input));
    ASSERT_TRUE(theirs);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 65536 raw bytes;
    // the larger comparisons below do the same.
    EXPECT_TRUE(pam->rgba == *theirs);
}

// Whether an option is refused depends on the option as well as on the output type: BMP takes
// --dpi but not --title, while PNG and PAM take a title. A refusal is a usage error, so it exits
// with 2 rather than 1.
TEST(ImagefileConvert, MetadataForAnOutputThatKeepsNoneIsRefused)
{
    ScratchFolder folder;
    const std::string input = Quoted(std::string(ORVIK_SOURCE_DIR) + "/samples/sample.tga");
    struct Case {
        const char* arguments;
        int status;
    };
    for (const Case& c : {Case{"out.bmp --title T", 2}, Case{"out.gif --dpi 72", 2}, Case{"out.tga --author A", 2},
                          Case{"out.bmp --dpi 72", 0}, Case{"out.png --title T", 0}, Case{"out.pam --title T", 0}}) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = RunCli(folder, "convert " + input + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 2) {
            EXPECT_NE(run.err.find("output, which keeps no such metadata"), std::string::npos) << run.err;
        }
    }
    // The batch form, where --to names the type instead of an output file, has to refuse in the
    // same way.
    EXPECT_EQ(RunCli(folder, "convert --to gif --title T " + input).status, 2);
}

// With --frame all the output name is a pattern: the frame number, counted from 0, goes before the
// extension, so page.pam becomes page-0.pam, page-1.pam and page-2.pam. The contents are checked
// against separate runs with a single frame number.
TEST(ImagefileConvert, FrameAllWritesEveryPageAndFrameToItsOwnFile)
{
    ScratchFolder folder;
    const std::string pages = Corpus("tiff/multipage.tiff");
    const std::string animation = Corpus("webp/made_anim_mixed.webp");
    if (!std::filesystem::exists(pages) || !std::filesystem::exists(animation))
        GTEST_SKIP() << "no corpus";
    // Input, output pattern and the number of frames expected in it; one case has the pages of a
    // TIFF, the other the frames of an animation.
    for (const auto& [input, output, frames] : {std::tuple{pages, std::string("page.pam"), 3},
                                                std::tuple{animation, std::string("frame.pam"), 3}}) {
        SCOPED_TRACE(input);
        const CliRun run = RunCli(folder, "convert " + Quoted(input) + " " + output + " --frame all");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string stem = output.substr(0, output.find('.'));
        for (int frame = 0; frame < frames; ++frame) {
            // Each file holds what --frame N gives.
            const std::string single = "single-" + std::to_string(frame) + ".pam";
            ASSERT_EQ(RunCli(folder, "convert " + Quoted(input) + " " + single + " --frame " + std::to_string(frame))
                          .status,
                      0);
            EXPECT_EQ(ReadText(folder.file(stem + "-" + std::to_string(frame) + ".pam")), ReadText(folder.file(single)));
        }
        // The number one past the last frame must have no file: with three frames there is no
        // page-3.pam.
        EXPECT_FALSE(std::filesystem::exists(folder.file(stem + "-" + std::to_string(frames) + ".pam")));
    }
    // Three uses with no single output name to number are refused: standard output, several inputs
    // joined into one file, and a batch.
    for (const std::string& usage : {"convert " + Quoted(pages) + " - --frame all",
                                     "convert " + Quoted(pages) + " " + Quoted(pages) + " x.tif --frame all",
                                     "convert --to png --frame all " + Quoted(pages)}) {
        SCOPED_TRACE(usage);
        EXPECT_EQ(RunCli(folder, usage).status, 2);
    }
}

// Small files written out by hand, one for each way samples can be stored: one or two bytes wide,
// with a maximum other than 255, grey or colour, with or without alpha. Grey is repeated into R, G
// and B, and a missing alpha becomes 255.
TEST(ImagefileConvert, NetpbmInputsFeedPixelsIn)
{
    struct Case {
        const char* what;
        std::string file;
        std::string rgba; // 2 x 1 pixels expected
    };
    // With a maximum of 15 a sample of 5 becomes (5 * 255 + 7) / 15 = 85, which is 0x55. The
    // 16-bit samples have their high byte first, so FF FF is the maximum and gives 0xFF.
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

// Rows pass through a buffer of a few hundred kilobytes and through vector loops with a
// scalar tail, and a large picture is shared out between threads: every layout, at an odd
// width and with more rows than one buffer holds, against a reading of one sample at a time.
TEST(ImagefileConvert, NetpbmLayoutsReadAsOneSampleAtATime)
{
    // The height has a default, so that the last layout alone spells one out: 1001 x 4201 makes
    // about 4.2 million pixels, against 80080 pixels in the others.
    struct Layout {
        const char* what;
        const char* tupleType; // null for P5 and P6
        int depth;
        int maxval;
        long height = 80;
    };
    const long width = 1001;
    // Without a tuple type the depth picks the old form, P5 for one sample per pixel and P6 for
    // three; with one, the P7 header states the depth itself.
    const auto header = [&](const Layout& layout) {
        const std::string size = std::to_string(width) + " " + std::to_string(layout.height) + "\n";
        if (!layout.tupleType)
            return (layout.depth == 1 ? "P5\n" : "P6\n") + size + std::to_string(layout.maxval) + "\n";
        return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(layout.height) + "\nDEPTH " +
               std::to_string(layout.depth) + "\nMAXVAL " + std::to_string(layout.maxval) + "\nTUPLTYPE " +
               layout.tupleType + "\nENDHDR\n";
    };
    const Layout layouts[] = {
        {"P5", nullptr, 1, 255},
        {"P6", nullptr, 3, 255},
        {"P7 grey and alpha", "GRAYSCALE_ALPHA", 2, 255},
        {"P7 RGB", "RGB", 3, 255},
        {"P7 RGB and alpha", "RGB_ALPHA", 4, 255},
        {"P7 black and white", "BLACKANDWHITE", 1, 1},
        {"P5 of maximum 100", nullptr, 1, 100},
        {"P6 of 16-bit samples", nullptr, 3, 1000},
        {"P7 RGB of 4.2 megapixels, in four parts", "RGB", 3, 255, 4201},
    };
    std::mt19937 random(18);
    ScratchFolder folder;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const bool wide = layout.maxval > 255;
        // Some samples above the maximum, which saturate.
        std::uniform_int_distribution<int> draw(0, layout.maxval + layout.maxval / 10 + 1);
        std::vector<int> samples(static_cast<std::size_t>(width * layout.height * layout.depth));
        std::string file = header(layout);
        for (int& sample : samples) {
            // The cap is the largest value that fits the bytes written below, one or two for a
            // sample. For a maximum of 100 the draw runs from 0 to 111, so 101 to 111 stay in the
            // file and test saturation; for 255 the draws above it are cut to 255.
            sample = std::min(draw(random), wide ? 65535 : 255);
            // Two-byte samples are written high byte first, as netpbm files hold them; the casts
            // keep the low eight bits of each half.
            if (wide)
                file += static_cast<char>(sample >> 8);
            file += static_cast<char>(sample);
        }
        std::string expected;
        // The reference scaling, rounded to the nearest level: 50 of 100 gives (12750 + 50) / 100
        // = 128. A sample above the maximum becomes 255 before the formula is reached, as 2 does
        // when the maximum is 1.
        const auto scaled = [&](int sample) {
            return static_cast<char>(sample > layout.maxval ? 255 : (sample * 255 + layout.maxval / 2) / layout.maxval);
        };
        for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(layout.depth)) {
            const int* s = &samples[i];
            // Depths 1 and 2 are grey, 3 and 4 are RGB, and the even depths carry alpha as their
            // last sample, which is why s[depth - 1] is the alpha below.
            const bool grey = layout.depth <= 2;
            const bool alpha = layout.depth % 2 == 0;
            expected += grey ? std::string(3, scaled(s[0])) : std::string{scaled(s[0]), scaled(s[1]), scaled(s[2])};
            expected += alpha ? scaled(s[layout.depth - 1]) : '\xFF';
        }
        WriteText(folder.file("in.pnm"), file);
        const CliRun run = RunCli(folder, "convert in.pnm out.pam");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadText(folder.file("out.pam")) == PamText(width, layout.height, expected));
    }
}

// The start of a file holds every header in use; one with a longer comment still reads.
TEST(ImagefileConvert, NetpbmHeaderLongerThanTheStartOfTheFile)
{
    ScratchFolder folder;
    const std::string rgba = Bytes("\x01\x02\x03\x04\x05\x06\x07\x08");
    std::string file = PamText(2, 1, rgba);
    // Position 3 lies just after "P7\n", so the comment line comes before WIDTH and pushes the
    // whole rest of the header past the first 100000 bytes. The output must equal the picture
    // without the comment.
    file.insert(3, "# " + std::string(100000, 'c') + "\n");
    WriteText(folder.file("in.pam"), file);
    const CliRun run = RunCli(folder, "convert in.pam out.pam");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadText(folder.file("out.pam")), PamText(2, 1, rgba));
}

// Writes the same picture with several writers and reads it back, which shows that writer and
// reader agree on sizes, channel order and row order. The upper-case .TGA also checks that the
// extension's case does not matter.
TEST(ImagefileConvert, PipelineThroughEachOwnWriter)
{
    ScratchFolder folder;
    std::string rgba;
    // The three colours follow different formulas and red differs in all 15 pixels, from 0 to 238,
    // so swapped channels or a flipped picture cannot come back equal.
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

// The names travel through the command line, the load and the save as raw bytes. A lone E9 byte
// before a dot is not valid UTF-8, so any step that decoded the names strictly or replaced bad
// bytes would fail or write another name.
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
    // The full listing also shows that no second, re-encoded name and no temporary file appeared.
    // std::string compares bytes as unsigned values, so the name starting with FF sorts last.
    EXPECT_EQ(entries, (std::vector<std::string>{"back.pam", "caf\xE9.png", "in.pam", "\xFF\xFE.tga"}));
}

// The reader's own words reach the user: a library's, and a check of ours.
TEST(ImagefileConvert, PrintsTheReadersReason)
{
    ScratchFolder folder;
    const std::pair<std::string, std::string> cases[] = {
        {"png/badcrc.png", "PNG: CRC error in an IDAT chunk"},
        {"ras/made_hopper_bad_depth.ras", "Sun Raster: a depth of 7 bits is not supported"},
    };
    for (const auto& [broken, reason] : cases) {
        const std::string name = std::filesystem::path(broken).filename().string();
        // Copied under its bare file name, so that the message can be compared in full without the
        // path of the corpus in it.
        std::filesystem::copy_file(orvik_test::CorpusPath("broken/" + broken), folder.file(name));
        const CliRun run = RunCli(folder, "convert " + name + " out.tga");
        EXPECT_EQ(run.status, 1);
        // The newline belongs to the expected text: the reason must end the line, with nothing
        // added after it.
        EXPECT_NE(run.err.find("cannot load " + name + ": " + reason + "\n"), std::string::npos) << run.err;
    }
}

// Separates two kinds of failure: work that could not be done exits with 1 and prints a single
// line, while a wrong command line exits with 2 and prints the usage as well. In both, the first
// line is a short message with the program's name in front.
TEST(ImagefileConvert, FailuresSayWhatFailed)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n2 2\n255\n" + std::string(12, '\x40'));
    // One byte short: the header takes 3 + 4 + 4 = 11 bytes and four RGB pixels take 12, so 23 are
    // due and 22 are there. The messages expected below quote both numbers.
    WriteText(folder.file("short.ppm"), "P6\n2 2\n255\n" + std::string(11, '\x40'));
    WriteText(folder.file("junk.bin"), std::string(200, 'j'));
    struct Case {
        std::string arguments;
        int status;
        std::string message; // a part of the first line on stderr
    };
    const Case cases[] = {
        {"convert missing.pcx out.pcx", 1, "cannot load missing.pcx: no such file"},
        {"convert junk.bin out.pcx", 1, "cannot load junk.bin: no reader recognises this file"},
        {"convert short.ppm out.pcx", 1, "cannot load short.ppm: truncated: 22 of 23 bytes"},
        {"info short.ppm", 1, "cannot load short.ppm: truncated: 22 of 23 bytes"}, // from its header alone
        {"convert in.ppm out.pcx --frame 1", 1, "cannot load in.ppm"},
        {"convert in.ppm nowhere/out.pcx", 1, "cannot write nowhere/out.pcx: no such folder: nowhere"},
        {"convert in.ppm out.xyz", 2, "unknown output type of out.xyz; known: .bmp .gif .jpg"},
        {"convert in.ppm in.ppm out.pcx", 2, "several inputs"},
        {"convert in.ppm", 2, "convert needs at least one input and an output"},
        {"convert in.ppm out.pcx --dpi 0", 2, "--dpi"},
        {"convert in.ppm out.pcx --dpi 72,x", 2, "--dpi"},
        {"convert in.ppm out.pcx --dpi inf", 2, "--dpi"},
        {"convert in.ppm out.pcx --frame -1", 2, "--frame"},
        {"convert in.ppm out.pcx --frame -5", 2, "--frame: wants a frame number (0 for the first), not -5"},
        {"convert in.ppm out.pcx --jpeg-quality high", 2, "--jpeg-quality"},
        {"", 2, "subcommand"},
        {"resize in.ppm", 2, "unknown command resize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = RunCli(folder, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Only the first line has to carry the message; for a usage error more lines follow it.
        const std::string first = run.err.substr(0, run.err.find('\n'));
        EXPECT_NE(first.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(first.rfind("imagefile: ", 0), 0u) << run.err;
        EXPECT_LT(first.size(), 160u) << run.err;
        // A failed conversion must end after its one line, with no usage text to bury the reason.
        if (c.status == 1)
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        else
            EXPECT_NE(run.err.find("usage: imagefile"), std::string::npos) << run.err;
        // Errors belong on stderr alone, since stdout may be feeding a pipeline.
        EXPECT_TRUE(run.out.empty());
    }
    // Nothing was written by any of them.
    std::vector<std::string> entries = folder.entries();
    // The three inputs are what is left, so neither a failed load nor a refused option created an
    // output or left a temporary file.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"in.ppm", "junk.bin", "short.ppm"}));
}

// Help that was asked for goes to stdout with status 0, unlike the usage text after a mistake,
// which goes to stderr with status 2. A sample of words is checked, so the wording around them is
// free to change.
TEST(ImagefileConvert, HelpDescribesTheCommands)
{
    ScratchFolder folder;
    const CliRun top = RunCli(folder, "--help");
    EXPECT_EQ(top.status, 0);
    for (const char* word : {"convert", "info", "screenshot", ".pcx", ".pam", ".wmf", ".emf", ".jpeg"})
        EXPECT_NE(top.out.find(word), std::string::npos) << word;
    const CliRun convert = RunCli(folder, "convert --help");
    EXPECT_EQ(convert.status, 0);
    for (const char* option : {"--frame", "--jpeg-quality", "--tiff-compression", "--tiff-multipaged", "--bitmap-type",
                               "--title", "--description", "--datetime", "--author", "--copyright", "--make",
                               "--model", "--dpi", "--keep-extension"})
        EXPECT_NE(convert.out.find(option), std::string::npos) << option;
}

// Pins the text form of info: the keys and their order, and how output for several files is laid
// out. A new key must be added to the list here as well.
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
    // The key is what comes before the first ": ", so a colon inside a value does no harm. Fields
    // without a value, such as the title here, still have to print their line.
    while (std::getline(lines, line))
        keys.push_back(line.substr(0, line.find(": ")));
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "frames", "format", "bits-per-sample", "has-alpha",
                                              "orientation", "color-profile", "title", "description", "datetime",
                                              "author", "copyright", "make", "model", "horizontal-resolution",
                                              "vertical-resolution"}));
    // rfind with position 0 can match at the start alone, so this is a prefix test; the same idiom
    // is used throughout these tests.
    EXPECT_EQ(run.out.rfind("width: 3\nheight: 2\nframes: 1\n", 0), 0u) << run.out;

    const CliRun missing = RunCli(folder, "info missing.pcx");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("missing.pcx"), std::string::npos);

    // Several files: a block each, headed by its path; a failing one on stderr.
    const CliRun several = RunCli(folder, "info picture.pcx missing.pcx in.ppm");
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.out.rfind("path: picture.pcx\nwidth: 3\n", 0), 0u) << several.out;
    // The empty line before "path:" separates the blocks. in.ppm comes after the missing file, so
    // its block shows that a failure does not end the run, though the exit status is still 1.
    EXPECT_NE(several.out.find("\n\npath: in.ppm\nwidth: 3\nheight: 2\nframes: 1\n"), std::string::npos) << several.out;
    EXPECT_EQ(several.err, "imagefile: cannot load missing.pcx: no such file\n");
}

// When more than one input stands before a TIFF output, the inputs become its pages. Three files
// of 2 x 2 pixels must therefore give one file that reports three frames.
TEST(ImagefileConvert, SeveralInputsMakeOneTiffFile)
{
    ScratchFolder folder;
    // 2 x 2 pixels of three bytes make the 12 bytes, filled with the letter of the file's name.
    for (const char* name : {"a.ppm", "b.ppm", "c.ppm"})
        WriteText(folder.file(name), "P6\n2 2\n255\n" + std::string(12, name[0]));
    // A save of a single page first finds out whether this build writes TIFF at all, so that a
    // build without it skips instead of failing.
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
    // The first file gets a title, an author and two different resolutions, so that a mix-up of
    // horizontal and vertical would show in the second file.
    ASSERT_EQ(RunCli(folder, "convert in.ppm --title Harbour --author Ines --dpi 300,150 tagged.png").status, 0);
    // A load through the imaging engine replaces the metadata: the options must come after it.
    const CliRun retitled = RunCli(folder, "convert tagged.png --title 'Pier 4' retitled.tif");
    ASSERT_EQ(retitled.status, 0) << retitled.err;
    const CliRun info = RunCli(folder, "info retitled.tif");
    ASSERT_EQ(info.status, 0) << info.err;
    // The title is the one given in the second run, while the author and the resolutions were not
    // given again and must come from the PNG.
    EXPECT_NE(info.out.find("\ntitle: Pier 4\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\nauthor: Ines\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\nhorizontal-resolution: 300\nvertical-resolution: 150"), std::string::npos)
        << info.out;
}

// Looks at the written file with exiftool, from outside this tool. Keeping metadata is the
// default, so the run without an option and the one with --keep-metadata must show the same
// values.
TEST(ImagefileConvert, KeepsTheInputsMetadataUnlessStripped)
{
    if (!orvik_test::HaveProgram("exiftool"))
        GTEST_SKIP() << "exiftool is not installed";
    ScratchFolder folder;
    const std::string source = orvik_test::Quoted(orvik_test::CorpusPath("icc/paris_exif_xmp_icc.jpg"));
    const auto shown = [&](const char* file) {
        // One tag from each of three blocks, the colour profile, Exif and XMP, so that losing a
        // single block shows. With -s3 exiftool prints bare values, one to a line, and nothing for
        // a tag that is absent.
        const std::string tags = "-ICC_Profile:ProfileDescription -GPS:GPSLatitudeRef -XMP-xmp:CreatorTool ";
        return orvik_test::Output("exiftool -s3 " + tags + orvik_test::Quoted(folder.file(file))).value_or("");
    };
    for (const char* options : {"", "--keep-metadata"}) {
        ASSERT_EQ(RunCli(folder, std::string("convert ") + options + " " + source + " kept.png").status, 0);
        EXPECT_EQ(shown("kept.png"), "sRGB IEC61966-2.1\nNorth\nGIMP 2.10\n") << options;
    }
    ASSERT_EQ(RunCli(folder, "convert --strip " + source + " stripped.png").status, 0);
    EXPECT_EQ(shown("stripped.png"), "");
}

// Each readable value is an alias of a number, so the two spellings must write identical files.
// The output type follows the option, because compression shows in a TIFF, quality in a JPEG and
// the bitmap type in a BMP.
TEST(ImagefileConvert, NamedValuesWriteWhatTheirNumbersWrite)
{
    ScratchFolder folder;
    std::string rgba;
    for (int i = 0; i < 8 * 6; ++i)
        rgba += std::string{static_cast<char>(i * 5), static_cast<char>(200 - i * 3), static_cast<char>(i * i), '\xFF'};
    WriteText(folder.file("in.pam"), PamText(8, 6, rgba));
    struct Case {
        std::string named;
        std::string numbered;
        const char* extension;
    };
    std::vector<Case> cases = {
        {"-q 40", "--jpeg-quality 40", ".jpg"},
        {"--quality 90", "--jpeg-quality 90", ".jpg"},
        {"--multipage", "--tiff-multipaged -1", ".tif"},
    };
    // The position in the array is the number the name stands for: "lzw" is checked against
    // --tiff-compression 1 and "g4" against 4. The bitmap types below work the same way, from 0 to
    // 6.
    const char* compressions[] = {"none", "lzw", "rle", "g3", "g4"};
    for (int n = 0; n < 5; ++n)
        cases.push_back({std::string("--tiff-compression ") + compressions[n], "--tiff-compression " + std::to_string(n),
                         ".tif"});
    const char* types[] = {"rgb32", "rgb24", "grey-lightness", "grey-luminance", "grey-maximum", "bw-threshold",
                           "bw-dither"};
    for (int n = 0; n < 7; ++n)
        cases.push_back({std::string("--bitmap-type ") + types[n], "--bitmap-type " + std::to_string(n), ".bmp"});
    std::set<std::string> distinct;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ASSERT_EQ(RunCli(folder, "convert in.pam named" + std::string(c.extension) + " " + c.named).status, 0);
        ASSERT_EQ(RunCli(folder, "convert in.pam numbered" + std::string(c.extension) + " " + c.numbered).status, 0);
        const std::string named = ReadText(folder.file("named" + std::string(c.extension)));
        EXPECT_TRUE(named == ReadText(folder.file("numbered" + std::string(c.extension))));
        distinct.insert(named);
    }
    // Of the 3 + 5 + 7 = 15 pairs at least 13 must give files of their own. Without this, an
    // option that was read and then ignored would still pass the comparison of the pairs.
    EXPECT_GE(distinct.size(), 13u) << "the values choose different files";
}

// Wrong values must stop the command before it writes: status 2, a message that names the option,
// and no output file. The last part checks the ends of the range that --dpi does accept.
TEST(ImagefileConvert, ValuesOutOfRangeAreUsageErrors)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n2 2\n255\n" + std::string(12, '\x40'));
    // Values just outside a range, such as quality 101, compression 5 and bitmap type 7, stand
    // beside unknown names and a number in the wrong notation: 1e2 is refused although it equals
    // 100.
    for (const char* option : {"--jpeg-quality 101", "-q -1", "--quality 1e2", "--tiff-compression 5",
                               "--tiff-compression zip", "--bitmap-type 7", "--bitmap-type grey",
                               "--tiff-multipaged 1"}) {
        SCOPED_TRACE(option);
        const CliRun run = RunCli(folder, std::string("convert in.ppm out.tif ") + option);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("wants "), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.tif")));

    // Huge, negative, NaN and trailing garbage for every numeric option: a usage error
    // naming the option, never a quiet default.
    struct Case {
        const char* command;
        const char* option;
        std::vector<const char*> values;
    };
    // 1e308 still fits a double and 1e309 does not, so both the range check and the overflow are
    // tried. 1000001 is one above the highest resolution accepted. The options are checked even
    // where they have no effect, as with TIFF compression for a PNG output.
    const Case cases[] = {
        {"convert in.ppm out.png", "--dpi", {"1e308", "1e309", "1000001", "300,1e308", "0.5", "-72", "nan", "72dpi", "72,"}},
        {"convert in.ppm out.png", "--jpeg-quality", {"1e308", "99999999999", "nan", "50%"}},
        {"convert in.ppm out.png", "--tiff-compression", {"1e308", "-1", "nan", "lzw2"}},
        {"convert in.ppm out.png", "--tiff-multipaged", {"1e308", "-2", "nan", "0x"}},
        {"convert in.ppm out.png", "--bitmap-type", {"1e308", "-1", "nan", "1.5"}},
        {"convert in.ppm out.png", "--frame", {"1e308", "99999999999", "-1", "nan", "1x"}},
        {"convert --to png in.ppm", "--jobs", {"1e308", "1025", "-1", "nan", "4x"}},
    };
    for (const Case& c : cases)
        for (const char* value : c.values) {
            SCOPED_TRACE(std::string(c.option) + " " + value);
            const CliRun run = RunCli(folder, std::string(c.command) + " " + c.option + " " + Quoted(value));
            EXPECT_EQ(run.status, 2) << run.err;
            // The search stops at the end of the first line, because the usage text after it may
            // name the option anyway.
            EXPECT_NE(run.err.substr(0, run.err.find('\n')).find(c.option), std::string::npos) << run.err;
        }
    // Has to come before the runs below, which succeed and write out.png.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.ppm"}));

    // The ends of the resolution's range are recorded as given.
    for (const auto& [dpi, shown] : {std::pair{"1", "1"}, std::pair{"1000000", "1e+06"}}) {
        SCOPED_TRACE(dpi);
        ASSERT_EQ(RunCli(folder, std::string("convert in.ppm out.png --dpi ") + dpi).status, 0);
        // Info prints the resolution as a number of six significant digits, which turns 1000000
        // into 1e+06.
        EXPECT_NE(RunCli(folder, "info out.png").out.find(std::string("\nhorizontal-resolution: ") + shown + "\n"),
                  std::string::npos);
    }
}

// Mostly major versions are matched, so an update of a library within its series does not break
// the test.
TEST(Imagefile, VersionNamesTheLibraries)
{
    ScratchFolder folder;
    const CliRun run = RunCli(folder, "--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("imagefile 1.", 0), 0u) << run.out;
    for (const char* library : {"libpng 1.", "libjpeg-turbo ", "libtiff 4.", "giflib 5.", "OpenJPEG 2."})
        EXPECT_NE(run.out.find(library), std::string::npos) << library;
}

// One good picture, one cut short and one more good one, in that order. The JSON keeps an entry
// for each input in the order given; an entry holds either the picture's fields or an error, and
// the exit status still tells that something failed.
TEST(ImagefileInfo, JsonForScriptsWithTheReasonOfEachFailure)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n3 2\n255\n" + std::string(18, '\x40'));
    // The title holds a real line break. It must come back from the parser unchanged, which needs
    // it escaped in the JSON text.
    ASSERT_EQ(RunCli(folder, "convert in.ppm --title 'Line\none' picture.png").status, 0);
    // A PNG starts with 8 bytes of signature and a header chunk of 25, so the second chunk begins
    // at byte 33. Cutting the file at 40 ends it inside that chunk, which is where the expected
    // error puts it.
    WriteText(folder.file("broken.png"), ReadText(folder.file("picture.png")).substr(0, 40));
    const CliRun run = RunCli(folder, "info --json picture.png broken.png in.ppm");
    EXPECT_EQ(run.status, 1) << "one file failed";
    const auto entries = nlohmann::json::parse(run.out);
    ASSERT_EQ(entries.size(), 3u);
    const auto& png = entries[0];
    EXPECT_EQ(png["path"], "picture.png");
    EXPECT_EQ(png["width"], 3);
    EXPECT_EQ(png["height"], 2);
    EXPECT_EQ(png["frames"], 1);
    EXPECT_EQ(png["format"], "PNG");
    EXPECT_EQ(png["title"], "Line\none");
    for (const char* key : {"description", "datetime", "author", "copyright", "make", "model",
                            "horizontal-resolution", "vertical-resolution"})
        EXPECT_TRUE(png.contains(key)) << key;
    EXPECT_FALSE(png.contains("error"));
    EXPECT_EQ(entries[1]["path"], "broken.png");
    EXPECT_EQ(entries[1]["error"], "PNG: the file ends inside a chunk (at byte 33 of 40)");
    EXPECT_FALSE(entries[1].contains("width"));
    EXPECT_EQ(entries[2]["format"], "PPM");
    // With --json the reason stands in the entry itself and is not repeated on stderr.
    EXPECT_TRUE(run.err.empty()) << run.err;
}

// Three files with one trait each to report: a TIFF with an embedded profile, a JPEG with an
// orientation tag, and a PNG of 16-bit samples with alpha.
TEST(ImagefileInfo, ReadsHeadersWithFormatDepthAlphaOrientationAndProfile)
{
    ScratchFolder folder;
    const CliRun run = RunCli(folder, "info --json " + Quoted(Corpus("icc/made_hopper_adobergb.tif")) + " " +
                                          Quoted(Corpus("orient/made_orient_6.jpg")) + " " +
                                          Quoted(Corpus("png/basn6a16.png")));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto entries = nlohmann::json::parse(run.out);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["format"], "TIFF");
    EXPECT_EQ(entries[0]["color-profile"], "Compatible with Adobe RGB (1998)");
    EXPECT_EQ(entries[1]["format"], "JPEG");
    EXPECT_EQ(entries[1]["orientation"], 6);
    // Without a profile the key stays and its value is an empty string, so a script need not test
    // whether it exists.
    EXPECT_EQ(entries[1]["color-profile"], "");
    EXPECT_EQ(entries[2]["bits-per-sample"], 16);
    EXPECT_EQ(entries[2]["has-alpha"], true);
}

// The picture has 3 x 2 = 6 pixels, so a limit of 5 refuses it and a limit of 6 lets it through:
// the limit itself is still allowed. Info obeys it as well as convert, with the same message.
TEST(ImagefileMaxPixels, FromTheOptionOrTheEnvironment)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n3 2\n255\n" + std::string(18, '\x40'));
    ASSERT_EQ(RunCli(folder, "convert in.ppm picture.png").status, 0);
    const std::string refused = "imagefile: cannot load picture.png: 3 x 2 pixels exceed the limit of 5 pixels (MaxPixels)\n";
    const CliRun info = RunCli(folder, "info --max-pixels 5 picture.png");
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, refused);
    const CliRun convert = RunCli(folder, "convert --max-pixels 5 picture.png out.bmp");
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(convert.err, refused);
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.bmp")));
    // Zero does not mean "no limit"; it is a usage error.
    EXPECT_EQ(RunCli(folder, "convert --max-pixels 0 picture.png out.bmp").status, 2);

    ::setenv("ORVIK_MAX_PIXELS", "5", 1);
    // The command inherits the variable from this process. The results are stored and compared
    // after unsetenv, so the limit is gone again before a check can fail and before another test
    // runs.
    const CliRun fromEnvironment = RunCli(folder, "info picture.png");
    // The environment still says 5 here, so success shows that the option takes precedence.
    const CliRun optionWins = RunCli(folder, "convert --max-pixels 6 picture.png out.bmp");
    ::setenv("ORVIK_MAX_PIXELS", "many", 1);
    const CliRun wrong = RunCli(folder, "info picture.png");
    ::unsetenv("ORVIK_MAX_PIXELS");
    EXPECT_EQ(fromEnvironment.err, refused);
    EXPECT_EQ(optionWins.status, 0) << optionWins.err;
    EXPECT_EQ(wrong.status, 2);
    // A variable that holds no number is a usage error too, reported under the name of the option
    // it stands in for.
    EXPECT_NE(wrong.err.find("--max-pixels"), std::string::npos) << wrong.err;
}

// A dash stands for standard input or output. RunCli passes its arguments to a shell, so the
// redirections and the pipe in them work as they would for a user.
TEST(ImagefilePipes, StandardInputAndOutput)
{
    ScratchFolder folder;
    std::string rgba;
    for (int i = 0; i < 6 * 4; ++i)
        rgba += std::string{static_cast<char>(i * 9), static_cast<char>(i * 3), static_cast<char>(250 - i), '\xFF'};
    WriteText(folder.file("in.pam"), PamText(6, 4, rgba));
    ASSERT_EQ(RunCli(folder, "convert in.pam x.png").status, 0);
    ASSERT_EQ(RunCli(folder, "convert in.pam x.tif").status, 0);

    const std::string cli = Quoted(IMAGEFILE_CLI);
    const CliRun fromPipe = RunCli(folder, "convert - out.tga < x.png");
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
    ASSERT_EQ(RunCli(folder, "convert out.tga back.pam").status, 0);
    EXPECT_EQ(ReadText(folder.file("back.pam")), PamText(6, 4, rgba));

    // The captured output and status are those of info, the last command of the pipeline. A failed
    // convert shows up as info having no picture to read.
    const CliRun through = RunCli(folder, "convert x.tif - --format png | " + cli + " info -");
    ASSERT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(through.out.rfind("width: 6\nheight: 4\nframes: 1\n", 0), 0u) << through.out;
    const CliRun json = RunCli(folder, "info --json - < x.tif");
    EXPECT_NE(json.out.find("\"format\": \"TIFF\""), std::string::npos) << json.out;

    // PAM by default: the exact pixels, also when they come from a pipe.
    const CliRun pam = RunCli(folder, "convert - - < in.pam");
    ASSERT_EQ(pam.status, 0) << pam.err;
    EXPECT_EQ(pam.out, PamText(6, 4, rgba));

    const CliRun empty = RunCli(folder, "convert - out.png < /dev/null");
    EXPECT_EQ(empty.status, 1);
    // No file name exists for a pipe, so the message says "standard input" in its place.
    EXPECT_EQ(empty.err, "imagefile: cannot load standard input: the file is empty\n");
    EXPECT_EQ(RunCli(folder, "convert x.png - --format xyz").status, 2);
    std::vector<std::string> entries = folder.entries();
    // Counts names containing "imagefile-" to make sure that no temporary file stayed after
    // reading from or writing to a pipe.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& name) { return name.find("imagefile-") != std::string::npos; }),
              0);
}

// An ordinary save puts a new file in place of the name. For a device, a FIFO or a link that would
// destroy what the name stands for, so each must still be what it was afterwards, with the picture
// gone to what lies behind it.
TEST(ImagefilePipes, DevicesFifosAndLinksAreWrittenThrough)
{
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n3 2\n255\n" + std::string(18, '\x40'));
    ASSERT_EQ(RunCli(folder, "convert in.ppm expected.png").status, 0);
    const std::string expected = ReadText(folder.file("expected.png"));

    const CliRun null = RunCli(folder, "convert in.ppm /dev/null --format png");
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    // A link survives and its target holds the picture; a relative link resolves from
    // its own folder.
    std::filesystem::create_directory(folder.file("links"));
    // Seen from links/, "../target.png" is target.png in the scratch folder. Resolved from the
    // working directory instead, it would name a file outside the scratch folder.
    std::filesystem::create_symlink("../target.png", folder.file("links/link.png"));
    WriteText(folder.file("target.png"), "old");
    ASSERT_EQ(RunCli(folder, "convert in.ppm links/link.png").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("links/link.png")));
    EXPECT_TRUE(ReadText(folder.file("target.png")) == expected);
    // The target does not exist yet: saving through the link must create absent.png and leave the
    // link in place.
    std::filesystem::create_symlink("absent.png", folder.file("dangling.png"));
    ASSERT_EQ(RunCli(folder, "convert in.ppm dangling.png").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("dangling.png")));
    EXPECT_TRUE(ReadText(folder.file("absent.png")) == expected);
    // The link's folder must hold the link alone, with no temporary file beside it.
    EXPECT_EQ(SortedEntriesOf(folder.file("links")), (std::vector<std::string>{"link.png"}));

    // A save is a new file renamed over the name: another hard link keeps the old data.
    WriteText(folder.file("named.png"), "old");
    std::filesystem::create_hard_link(folder.file("named.png"), folder.file("other-name.png"));
    ASSERT_EQ(RunCli(folder, "convert in.ppm named.png").status, 0);
    EXPECT_TRUE(ReadText(folder.file("named.png")) == expected);
    EXPECT_EQ(ReadText(folder.file("other-name.png")), "old");

    // A FIFO's reader gets the picture; the FIFO stays one.
    ASSERT_EQ(mkfifo(folder.file("pipe.png").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so cat has to be started in the background
    // first. The status is saved before wait, which lets cat finish its copy, and is then returned
    // as the status of the whole command.
    const std::string command = "cd " + Quoted(folder.path().string()) + " && { cat pipe.png > from-pipe.png & " +
                                Quoted(IMAGEFILE_CLI) + " convert in.ppm pipe.png; status=$?; wait; exit $status; }";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(std::filesystem::is_fifo(folder.file("pipe.png")));
    EXPECT_TRUE(ReadText(folder.file("from-pipe.png")) == expected);
}

// A picture of two megapixels and more is turned into PAM bands by several threads and
// written in order: the same bytes into a file, a pipe and a FIFO; a failed write fails
// the conversion and leaves no file.
TEST(ImagefilePipes, LargePamWrittenInOrderToEveryKindOfDestination)
{
    ScratchFolder folder;
    constexpr long kWidth = 1500; // two converters; bands of 43 rows, the last one short
    constexpr long kHeight = 1400;
    std::mt19937 random(7);
    // 8400000 bytes of noise, so bands that were swapped, repeated or dropped cannot compare
    // equal. With bands of 43 rows, 1400 rows make 32 full ones and a last one of 24.
    std::string rgba(4 * kWidth * kHeight, '\0');
    for (char& byte : rgba)
        byte = static_cast<char>(random());
    const std::string pam = PamText(kWidth, kHeight, rgba);
    WriteText(folder.file("in.pam"), pam);

    ASSERT_EQ(RunCli(folder, "convert in.pam out.pam").status, 0);
    EXPECT_TRUE(ReadText(folder.file("out.pam")) == pam);
    const CliRun piped = RunCli(folder, "convert in.pam -");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == pam);
    ASSERT_EQ(mkfifo(folder.file("pipe.pam").c_str(), 0600), 0);
    const std::string fifo = "cd " + Quoted(folder.path().string()) + " && { cat pipe.pam > from-pipe.pam & " +
                             Quoted(IMAGEFILE_CLI) + " convert in.pam pipe.pam; status=$?; wait; exit $status; }";
    EXPECT_EQ(std::system(fifo.c_str()), 0);
    EXPECT_TRUE(ReadText(folder.file("from-pipe.pam")) == pam);

    // On /dev/full each write fails for lack of space, which tests the error path without filling
    // a disk. The error must reach the exit status as well as the message.
    const CliRun full = RunCli(folder, "convert in.pam /dev/full --format pam");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("the PAM file cannot be written"), std::string::npos) << full.err;
    // A file size limit of 1 MB (with its signal ignored) fails a write halfway through.
    const std::string capped = "cd " + Quoted(folder.path().string()) + " && (trap '' XFSZ; ulimit -f 1024; " +
                               Quoted(IMAGEFILE_CLI) + " convert in.pam cut.pam 2>/dev/null)";
    // The ignored signal is inherited by the command, so the write past the limit returns an error
    // instead of killing the process, and the command can clean up and report.
    const int status = std::system(capped.c_str());
    // Exactly 1 is wanted: a command killed by a signal would show as a status above 128.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(std::filesystem::exists(folder.file("cut.pam")));
}

// Raw picture bytes would garble a terminal, so both ways of reaching one are refused: standard
// output, and the terminal's device given as the output file.
TEST(ImagefilePipes, TerminalsTakeNoPictureData)
{
    if (!orvik_test::HaveProgram("script"))
        GTEST_SKIP() << "no script(1) to make a terminal";
    ScratchFolder folder;
    WriteText(folder.file("in.ppm"), "P6\n3 2\n255\n" + std::string(18, '\x40'));
    const std::string cli = Quoted(IMAGEFILE_CLI);
    // script runs the command on a terminal of its own and copies what appears there to its
    // stdout, which is captured; its log goes to /dev/null. The inner shell expands $(tty), so it
    // names that terminal. Each run is followed by its status.
    const auto typescript = orvik_test::Output(
        "cd " + Quoted(folder.path().string()) + " && script -qec " +
        Quoted(cli + " convert in.ppm - ; echo status $?; " + cli + " convert in.ppm \"$(tty)\" --format png; echo status $?") +
        " /dev/null");
    ASSERT_TRUE(typescript);
    EXPECT_NE(typescript->find("cannot write standard output: a terminal takes no binary picture data"),
              std::string::npos)
        << *typescript;
    // The terminal turns a newline into "\r\n", so the expected text has to contain both
    // characters.
    EXPECT_NE(typescript->find(": a terminal takes no binary picture data\r\nstatus 1"), std::string::npos)
        << *typescript;
    EXPECT_EQ(typescript->find("status 0"), std::string::npos) << *typescript;
}

// A folder with a picture of every format the writers make, a broken file and a text.
void FillBatchFolder(const ScratchFolder& folder, const std::string& name)
{
    // The tests count on what is made here: at the top level twelve pictures, broken.png and
    // notes.txt, 14 files in all, and one more picture in deeper/, which only a recursive run
    // reaches.
    std::filesystem::create_directories(folder.file(name + "/deeper"));
    std::string rgba;
    for (int i = 0; i < 9 * 7; ++i)
        rgba += std::string{static_cast<char>(i * 4), static_cast<char>(i * 9), static_cast<char>(255 - i), '\xFF'};
    WriteText(folder.file(name + "/p_pam.pam"), PamText(9, 7, rgba));
    // ASSERT_EQ needs a function that returns void, and a failure leaves this helper, not the test
    // that called it.
    for (const char* extension : {"bmp", "gif", "jpg", "png", "tif", "wmf", "emf", "pcx", "tga", "ras", "jp2"})
        ASSERT_EQ(RunCli(folder, "convert " + name + "/p_pam.pam " + name + "/p_" + extension + "." + extension).status,
                  0)
            << extension;
    // As the second chunk of a PNG begins at byte 33, a cut at 50 ends the file inside a chunk.
    // The start is intact, so the file counts as a broken picture and not as some other kind of
    // file.
    WriteText(folder.file(name + "/broken.png"), ReadText(folder.file(name + "/p_png.png")).substr(0, 50));
    WriteText(folder.file(name + "/notes.txt"), "not a picture\n");
    WriteText(folder.file(name + "/deeper/d_pam.pam"), PamText(9, 7, rgba));
}


// A folder may hold files that are no pictures: these are counted apart and do not make the run
// fail, while a damaged picture does. Here the exit status of 1 comes from broken.png alone.
TEST(ImagefileBatch, ConvertsAFolderCountsAndGivesEachReason)
{
    ScratchFolder folder;
    FillBatchFolder(folder, "in");
    const CliRun run = RunCli(folder, "convert --to tga --out-dir out --keep-going in");
    EXPECT_EQ(run.status, 1);
    // 12 + 1 + 1 accounts for the 14 files at the top level; the picture in deeper/ is not
    // counted, because --recursive is not given.
    EXPECT_NE(run.err.find("\nconverted 12, skipped 0, not pictures 1, failed 1 in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("failed: cannot load in/broken.png: PNG: the file ends inside a chunk (at byte 33 of 50)\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("not a picture: in/notes.txt (no reader recognises this file)\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("converted in/p_png.png -> out/p_png.tga\n"), std::string::npos) << run.err;
    const std::vector<std::string> expected = {"p_bmp.tga", "p_emf.tga", "p_gif.tga", "p_jp2.tga",
                                               "p_jpg.tga", "p_pam.tga", "p_pcx.tga", "p_png.tga",
                                               "p_ras.tga", "p_tga.tga", "p_tif.tga", "p_wmf.tga"};
    EXPECT_EQ(SortedEntriesOf(folder.file("out")), expected);
    EXPECT_EQ(RunCli(folder, "info out/p_jpg.tga").out.rfind("width: 9\nheight: 7\n", 0), 0u);

    // Only what is not there yet.
    std::filesystem::remove(folder.file("out/p_gif.tga"));
    const CliRun again = RunCli(folder, "convert --to tga --out-dir out --keep-going --skip-existing in");
    // One output was removed, so one is made again and the other eleven are skipped. The broken
    // file has no output from the first run, so it is tried and fails once more.
    EXPECT_NE(again.err.find("\nconverted 1, skipped 11, not pictures 1, failed 1 in "), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("skipped in/p_png.png: out/p_png.tga exists\n"), std::string::npos) << again.err;

    // Sub-folders with --recursive, mirrored under the output folder.
    const CliRun deep = RunCli(folder, "convert --to png --out-dir deep --recursive in/deeper");
    EXPECT_EQ(deep.status, 0) << deep.err;
    // Paths are mirrored from the folder that was named: for in/deeper the output lies directly in
    // deep/, whereas naming "in" below gives all/deeper/d_pam.png.
    EXPECT_EQ(SortedEntriesOf(folder.file("deep")), (std::vector<std::string>{"d_pam.png"}));
    const CliRun mirrored = RunCli(folder, "convert --to png --out-dir all --recursive --keep-going in");
    EXPECT_TRUE(std::filesystem::exists(folder.file("all/deeper/d_pam.png"))) << mirrored.err;
}

// Converts the same folder with one worker and with eight and compares the results byte for byte,
// so anything a worker carries over from one file to the next would show as a difference.
TEST(ImagefileBatch, ResultsDoNotDependOnTheNumberOfWorkers)
{
    ScratchFolder folder;
    FillBatchFolder(folder, "in");
    // Metadata of one file must not reach the next file a worker converts.
    ASSERT_EQ(RunCli(folder, "convert in/p_pam.pam --title Tagged --dpi 300 in/p_png.png").status, 0);
    // Both runs are expected to exit with 1, because the folder contains broken.png; --keep-going
    // makes them convert the rest regardless.
    ASSERT_EQ(RunCli(folder, "convert --to png --out-dir one --jobs 1 --keep-going in").status, 1);
    ASSERT_EQ(RunCli(folder, "convert --to png --out-dir eight --jobs 8 --keep-going in").status, 1);
    const std::vector<std::string> names = SortedEntriesOf(folder.file("one"));
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(SortedEntriesOf(folder.file("eight")), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReadText(folder.file("one/" + name)) == ReadText(folder.file("eight/" + name)));
    }
    const CliRun tagged = RunCli(folder, "info one/p_png.png one/p_bmp.png");
    EXPECT_NE(tagged.out.find("title: Tagged\n"), std::string::npos);
    // The first and the last occurrence are at the same place, so the title appears once in the
    // two blocks.
    EXPECT_EQ(tagged.out.find("title: Tagged\n"), tagged.out.rfind("title: Tagged\n")) << "only its own file";
}

// Without --keep-going a failure keeps further files from starting. One worker makes the counts
// predictable: of the 14 files one fails and 13 are not started.
TEST(ImagefileBatch, StopsAtTheFirstFailureUnlessToldToKeepGoing)
{
    ScratchFolder folder;
    FillBatchFolder(folder, "in");
    const CliRun run = RunCli(folder, "convert --to bmp --out-dir out --jobs 1 in");
    EXPECT_EQ(run.status, 1);
    // In name order broken.png comes first.
    EXPECT_NE(run.err.find("converted 0, skipped 0, failed 1, not started 13 (stopped at the first failure)"),
              std::string::npos)
        << run.err;
    // Outputs that two inputs share, or that would replace an input read into another
    // output, are refused up front.
    std::filesystem::copy_file(folder.file("in/p_tga.tga"), folder.file("in/deeper/p_png.tga"));
    // p_gif.gif is named and also lies in the folder, so it would write the same output twice. The
    // output for in/p_png.png would be in/deeper/p_png.tga, the file just copied there, which the
    // recursive run also reads as an input.
    const CliRun collide =
        RunCli(folder, "convert --to tga --jobs 1 --keep-going --recursive --out-dir in/deeper in/p_gif.gif in");
    EXPECT_NE(collide.err.find("its output in/deeper/p_gif.tga is also the output of in/p_gif.gif"), std::string::npos)
        << collide.err;
    EXPECT_NE(collide.err.find("its output in/deeper/p_png.tga is an input of this batch"), std::string::npos)
        << collide.err;
    // The copied file must still hold its old bytes: the clash was refused before anything was
    // written over it.
    EXPECT_EQ(ReadText(folder.file("in/deeper/p_png.tga")), ReadText(folder.file("in/p_tga.tga")));
}

// A folder as people keep them: pictures, a README, the PDF of a scan beside the scan, two
// pictures of one stem, an empty file, and then the outputs of the runs before.
TEST(ImagefileBatch, RealFoldersPassOverWhatHoldsNoPictureAndKeepStemsApart)
{
    ScratchFolder folder;
    std::filesystem::create_directories(folder.file("in/sub"));
    WriteText(folder.file("in/sub/deep.ppm"), "P6\n3 2\n255\n" + std::string(18, '\x40'));
    for (const char* name : {"photo.tga", "scan.pcx", "twin.ras", "twin.bmp"})
        ASSERT_EQ(RunCli(folder, std::string("convert in/sub/deep.ppm in/") + name).status, 0) << name;
    WriteText(folder.file("in/README"), "Pictures of the harbour, 2026\n");
    WriteText(folder.file("in/scan.pdf"), "%PDF-1.4\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
    WriteText(folder.file("in/sub/.keep"), "");
    // Taken before the first run; it includes the entry "sub" for the folder itself, as the later
    // listings do.
    const std::vector<std::string> given = SortedEntriesOf(folder.file("in"));

    // The steps run in order on the same folder, and each one finds the outputs of those before
    // it. Moving a step changes the counts of the others.
    struct Step {
        const char* options;
        int status;
        const char* summary;
        std::vector<std::string> added; // to the folder by this step
    };
    const Step steps[] = {
        // The twins fail before anything is written and nothing else starts; the PDF,
        // loaded to see whether it shares the scan's output, holds no picture.
        {"", 1, "converted 0, skipped 0, not pictures 1, failed 2, not started 5 (stopped at the first failure)", {}},
        {"--keep-going", 1, "converted 3, skipped 0, not pictures 3, failed 2", {"photo.png", "scan.png", "sub/deep.png"}},
        // A second run: the earlier outputs are their own outputs, not clashes.
        {"--keep-going --skip-existing", 1, "converted 0, skipped 7, not pictures 2, failed 2", {}},
        {"--keep-going", 1, "converted 3, skipped 3, not pictures 3, failed 2", {}},
        {"--keep-extension", 0, "converted 5, skipped 3, not pictures 3, failed 0",
         {"photo.tga.png", "scan.pcx.png", "sub/deep.ppm.png", "twin.bmp.png", "twin.ras.png"}},
    };
    // A set keeps the names sorted, so it can be compared with the sorted listing after new names
    // are added.
    std::set<std::string> expected(given.begin(), given.end());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.options);
        const CliRun run = RunCli(folder, std::string("convert --to png --recursive in ") + step.options);
        EXPECT_EQ(run.status, step.status) << run.err;
        // The line break in front and " in " behind make the match cover the whole summary up to
        // the elapsed time. The counts add up to the files present: 8 in the first two steps;
        // then, with three new PNGs, 11, of which --skip-existing passes over 7, including the
        // PDF, whose output name scan.png exists.
        EXPECT_NE(run.err.find(std::string("\n") + step.summary + " in "), std::string::npos) << run.err;
        expected.insert(step.added.begin(), step.added.end());
        // Checks the complete folder after each step, so an output that was not expected fails the
        // test as much as a missing one.
        EXPECT_EQ(SortedEntriesOf(folder.file("in")), std::vector<std::string>(expected.begin(), expected.end()));
        if (step.status == 1) {
            EXPECT_NE(run.err.find("failed: cannot convert in/twin.bmp: its output in/twin.png is also the output of "
                                   "in/twin.ras (--keep-extension tells them apart)\n"),
                      std::string::npos)
                << run.err;
        }
    }
    // This run is made for its lines on single files. An empty file has a reason of its own, and a
    // PNG that would be converted onto itself is skipped.
    const CliRun listed = RunCli(folder, "convert --to png --recursive --keep-going in");
    for (const char* line : {"not a picture: in/README (no reader recognises this file)\n",
                             "not a picture: in/scan.pdf (no reader recognises this file)\n",
                             "not a picture: in/sub/.keep (the file is empty)\n",
                             "skipped in/photo.png: it is its own output\n"})
        EXPECT_NE(listed.err.find(line), std::string::npos) << line << listed.err;

    // Named on the command line, a file that holds no picture fails.
    const CliRun named = RunCli(folder, "convert --to png in/README in/photo.tga");
    EXPECT_EQ(named.status, 1);
    EXPECT_NE(named.err.find("failed: cannot load in/README: no reader recognises this file\n"), std::string::npos)
        << named.err;
}

// On a terminal the batch rewrites one line by starting it with "\r" instead of printing a line
// for each file. The folder in/deeper holds one picture and another file is named, which makes the
// total of 2.
TEST(ImagefileBatch, OnATerminalOneProgressLineIsRedrawn)
{
    if (!orvik_test::HaveProgram("script"))
        GTEST_SKIP() << "no script(1) to make a terminal";
    ScratchFolder folder;
    FillBatchFolder(folder, "in");
    const auto typescript = orvik_test::Output("cd " + Quoted(folder.path().string()) + " && script -qec " +
                                               Quoted(Quoted(IMAGEFILE_CLI) + " convert --to png --out-dir out in/deeper in/p_pam.pam") +
                                               " /dev/null");
    ASSERT_TRUE(typescript);
    EXPECT_NE(typescript->find("\r1/2 files, "), std::string::npos) << *typescript;
    EXPECT_NE(typescript->find("\r2/2 files, "), std::string::npos) << *typescript;
    EXPECT_NE(typescript->find(" MP/s, "), std::string::npos);
    EXPECT_EQ(typescript->find("converted in/"), std::string::npos) << "no plain lines on a terminal";
    // No part for "not pictures" is expected here, as no such file was met.
    EXPECT_NE(typescript->find("converted 2, skipped 0, failed 0 in "), std::string::npos) << *typescript;
}

// Sends SIGINT to a running batch and checks that what lies in the output folder afterwards can be
// read, with no temporary files among it.
TEST(ImagefileBatch, AnInterruptLeavesOnlyCompleteFiles)
{
    ScratchFolder folder;
    std::filesystem::create_directory(folder.file("in"));
    // Noise, so that each PNG takes a while to compress.
    std::string noise(4 * 1000 * 750, '\0');
    std::uint32_t state = 1;
    // A small generator fills the picture, and the top eight bits of its state are used, since the
    // low bits of such a generator repeat in short cycles.
    for (char& byte : noise)
        byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    const std::string picture = PamText(1000, 750, noise);
    for (int i = 0; i < 30; ++i)
        WriteText(folder.file("in/p" + std::to_string(100 + i) + ".pam"), picture);
    // A shell without job control starts background commands with SIGINT ignored, so the signal
    // has an effect only if the command installs a handler of its own. Its status is written to a
    // file, as the outer command ends with the status of echo.
    const std::string command = "cd " + Quoted(folder.path().string()) + " && (" + Quoted(IMAGEFILE_CLI) +
                                " convert --to png --out-dir out --jobs 2 in 2>err.txt & pid=$!;"
                                " sleep 0.3; kill -INT $pid; wait $pid; echo $? >status.txt)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const int status = std::stoi(ReadText(folder.file("status.txt")));
    const std::string err = ReadText(folder.file("err.txt"));
    // These checks hold whether the batch was interrupted or had already ended, so they come
    // before the test may skip.
    for (const std::string& name : SortedEntriesOf(folder.file("out"))) {
        EXPECT_EQ(name.find(".imagefile-"), std::string::npos) << "a temporary file stayed: " << name;
        EXPECT_EQ(RunCli(folder, "info out/" + name).status, 0) << name << " is not complete";
    }
    // On a fast machine 0.3 seconds may be enough for all 30 pictures; then there was no interrupt
    // to examine.
    if (status == 0)
        GTEST_SKIP() << "the batch ended before the interrupt";
    // 130 is 128 plus 2, the number of SIGINT, as shells report a command ended by it. Fewer than
    // 30 outputs show that the batch stopped early.
    EXPECT_EQ(status, 130);
    EXPECT_NE(err.find("(interrupted)"), std::string::npos) << err;
    EXPECT_LT(SortedEntriesOf(folder.file("out")).size(), 30u);
}

// Makes the picture again with the script, converts it and compares the result with the stored
// sample byte for byte. A change to the script or to what the TGA writer puts out means that
// samples/sample.tga has to be made anew.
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
