// The shared file helpers: narrow names, whole-file reads, and saves that either complete
// or leave the destination as it was, with no temporary file behind.
#include "kernel/file_service.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

using orvik::OutputFile;
using orvik_test::ReadText;
using orvik_test::ScratchFolder;
using orvik_test::WriteText;

#ifdef _WIN32
TEST(NarrowFileName, TakesTheAnsiCodePageAndRefusesWhatItLacks)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "written for the Western European code page";
    EXPECT_EQ(orvik::NarrowFileName(nullptr), std::nullopt);
    EXPECT_EQ(orvik::NarrowFileName(L"dir\\caf\u00e9.pcx"), "dir\\caf\xE9.pcx");
    EXPECT_EQ(orvik::WideFileName("caf\xE9.pcx"), u"caf\u00e9.pcx");
    // A character the code page lacks would become '?' or a look-alike: another file.
    EXPECT_EQ(orvik::NarrowFileName(L"\u4e2d.pcx"), std::nullopt);
    EXPECT_EQ(orvik::NarrowFileName(L"\u0141\u00f3d\u017a.pcx"), std::nullopt);
}
#else
TEST(NarrowFileName, ConvertsToUtf8)
{
    EXPECT_EQ(orvik::NarrowFileName(nullptr), std::nullopt);
    EXPECT_EQ(orvik::NarrowFileName(u""), "");
    EXPECT_EQ(orvik::NarrowFileName(u"dir/caf\u00e9.pcx"), "dir/caf\xC3\xA9.pcx");
    EXPECT_EQ(orvik::NarrowFileName(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // Unpaired surrogates outside the escaped bytes name no file.
    EXPECT_EQ(orvik::NarrowFileName(u"a\xDC00.pcx"), std::nullopt);
    EXPECT_EQ(orvik::NarrowFileName(u"a\xD800.pcx"), std::nullopt);
    // Characters of three bytes each: more than two bytes per UTF-16 unit.
    std::u16string wide(300, u'\u4e2d');
    std::string narrow;
    for (int i = 0; i < 300; ++i)
        narrow += "\xE4\xB8\xAD";
    EXPECT_EQ(orvik::NarrowFileName(wide.c_str()), narrow);
}

TEST(WideFileName, EveryNarrowNameComesBackTheSame)
{
    const std::string names[] = {
        "plain.png", "caf\xC3\xA9.png", "\xF0\x9F\x98\x80", "latin1-\xE9t\xE9.png",
        "\xFF\xFE", "cut-\xE4\xB8", "overlong-\xC0\xAF", "surrogate-\xED\xA0\x80", "\xC3\xA9\xC3",
    };
    for (const std::string& name : names) {
        const std::u16string wide = orvik::WideFileName(name);
        EXPECT_EQ(orvik::NarrowFileName(wide.c_str()), name) << name;
    }
    // Bytes that are not UTF-8 travel as lone surrogates U+DC80 to U+DCFF.
    EXPECT_EQ(orvik::WideFileName("a\xE9"), u"a\xDCE9");
    EXPECT_EQ(orvik::WideFileName("caf\xC3\xA9"), u"caf\u00e9");
}

#endif

TEST(ReadWholeFile, ReadsExactlyTheFile)
{
    ScratchFolder folder;
    const std::string content("\x0A\x05\x00\xFF tail", 9);
    WriteText(folder.file("data.bin"), content);
    const auto bytes = orvik::ReadWholeFile(folder.file("data.bin"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);

    WriteText(folder.file("empty.bin"), "");
    ASSERT_TRUE(orvik::ReadWholeFile(folder.file("empty.bin")));
    EXPECT_TRUE(orvik::ReadWholeFile(folder.file("empty.bin"))->empty());

    EXPECT_FALSE(orvik::ReadWholeFile(folder.file("missing.bin")));
    EXPECT_FALSE(orvik::ReadWholeFile(folder.path().string())); // a folder is no file

    orvik::InputFile file(folder.file("data.bin"));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.ReadStart(4).size(), 4u);
    EXPECT_EQ(file.ReadStart(128).size(), content.size());
    EXPECT_EQ(file.ReadAll()->size(), content.size());

    // A band at a time: the size, then bytes from any offset, fewer at the end.
    EXPECT_EQ(file.Size(), content.size());
    std::vector<BYTE> piece(4);
    ASSERT_EQ(file.ReadAt(2, piece), 4u);
    EXPECT_EQ(std::string(piece.begin(), piece.end()), content.substr(2, 4));
    ASSERT_EQ(file.ReadAt(6, piece), 3u);
    EXPECT_EQ(std::string(piece.begin(), piece.begin() + 3), content.substr(6));
    EXPECT_EQ(file.ReadAt(9, piece), 0u);
    EXPECT_FALSE(orvik::InputFile(folder.file("missing.bin")).Size());
}

// Large files are read in parts: every byte must land where it lies in the file, also in
// a last part that ends off a page boundary.
TEST(ReadWholeFile, ReadsALargeFileInPlace)
{
    ScratchFolder folder;
    std::string content(40'000'003, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    WriteText(folder.file("large.bin"), content);
    const auto bytes = orvik::ReadWholeFile(folder.file("large.bin"));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), content.size());
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), reinterpret_cast<const BYTE*>(content.data())));
}

TEST(OutputFile, CommitReplacesTheDestinationAndKeepsItsPermissions)
{
    ScratchFolder folder;
    const std::string target = folder.file("out.pcx");
    WriteText(target, "old content, longer than the new one");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        OutputFile out(target);
        ASSERT_TRUE(out.ok());
#ifndef _WIN32
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.pcx"}); // unnamed until Commit
#endif
        EXPECT_TRUE(out.Write("new", 3));
        EXPECT_EQ(ReadText(target), "old content, longer than the new one"); // untouched until Commit
        EXPECT_TRUE(out.Commit());
        EXPECT_FALSE(out.ok());
        EXPECT_FALSE(out.Write("x", 1));
    }
    EXPECT_EQ(ReadText(target), "new");
#ifndef _WIN32
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.pcx"});
}

TEST(OutputFile, WithoutCommitNothingChanges)
{
    ScratchFolder folder;
    const std::string target = folder.file("keep.pcx");
    WriteText(target, "precious");
    {
        OutputFile out(target);
        ASSERT_TRUE(out.ok());
        ASSERT_TRUE(out.Write("half a file", 11));
        std::fputs(" and more", out.stream());
    }
    EXPECT_EQ(ReadText(target), "precious");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"keep.pcx"});
}

TEST(OutputFile, FailuresLeaveNoTemporaryFile)
{
    ScratchFolder folder;
    // No such folder: nothing can be created.
    OutputFile nowhere(folder.file("missing/out.pcx"));
    EXPECT_FALSE(nowhere.ok());
    EXPECT_FALSE(nowhere.Write("x", 1));
    EXPECT_EQ(nowhere.stream(), nullptr);
    EXPECT_FALSE(nowhere.Commit());

    // A folder in the way of the rename.
    std::filesystem::create_directory(folder.file("taken.pcx"));
    WriteText(folder.file("taken.pcx/inside"), "kept");
    {
        OutputFile blocked(folder.file("taken.pcx"));
        ASSERT_TRUE(blocked.ok());
        ASSERT_TRUE(blocked.Write("data", 4));
        EXPECT_FALSE(blocked.Commit());
    }
    EXPECT_EQ(ReadText(folder.file("taken.pcx/inside")), "kept");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"taken.pcx"});
}

#ifdef _WIN32
TEST(OutputFile, RefusesAReadOnlyDestination)
{
    ScratchFolder folder;
    const std::string target = folder.file("locked.pcx");
    WriteText(target, "read only");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    OutputFile out(target);
    EXPECT_FALSE(out.ok());
    EXPECT_FALSE(out.Write("new", 3));
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(ReadText(target), "read only");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"locked.pcx"});
    std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}
#else
// Saves a large file under a file size limit (as a full disk would refuse it part way);
// exits 0 when the save reported false, the old file is whole and nothing else is left.
void SaveBeyondTheLimit(const ScratchFolder& folder, const std::string& target)
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool committed = true;
    {
        OutputFile out(target);
        const std::vector<char> block(1000, 'x');
        for (int i = 0; i < 100; ++i)
            out.Write(block.data(), block.size());
        committed = out.Commit();
    }
    const bool intact = ReadText(target) == "the old picture" && folder.entries().size() == 1;
    std::exit(!committed && intact ? 0 : 1);
}

TEST(OutputFile, WriteFailurePartWayKeepsTheDestination)
{
    ScratchFolder folder;
    const std::string target = folder.file("full.pcx");
    WriteText(target, "the old picture");
    EXPECT_EXIT(SaveBeyondTheLimit(folder, target), testing::ExitedWithCode(0), "");
}

// Writes part of a file, then dies as a killed process does: nothing is left behind.
void DieWhileWriting(const std::string& target)
{
    OutputFile out(target);
    const std::vector<char> block(100000, 'x');
    out.Write(block.data(), block.size());
    std::fflush(out.stream());
    std::raise(SIGKILL);
}

TEST(OutputFile, AKilledSaveLeavesNothingBehind)
{
    ScratchFolder folder;
    const std::string target = folder.file("killed.pcx");
    WriteText(target, "the old picture");
    EXPECT_EXIT(DieWhileWriting(target), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(ReadText(target), "the old picture");
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"killed.pcx"});
}

// Tries to replace a file that its owner made read-only, as a user who is not root (the
// administrator may write anything); exits 0 when the save was refused and the file kept.
void ReplaceReadOnlyFile(const ScratchFolder& folder, const std::string& target)
{
    if (geteuid() == 0) {
        std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            std::exit(2);
    }
    OutputFile out(target);
    const bool refused = !out.ok() && !out.Write("new", 3) && !out.Commit();
    std::exit(refused && ReadText(target) == "read only" && folder.entries().size() == 1 ? 0 : 1);
}

TEST(OutputFile, RefusesADestinationThatMayNotBeWritten)
{
    ScratchFolder folder;
    const std::string target = folder.file("locked.pcx");
    WriteText(target, "read only");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    EXPECT_EXIT(ReplaceReadOnlyFile(folder, target), testing::ExitedWithCode(0), "");
}

#endif

TEST(OutputFile, NamedWritersReopenTheTemporaryFile)
{
    ScratchFolder folder;
    const std::string target = folder.file("named.tif");
    OutputFile out(target);
    ASSERT_TRUE(out.CloseStream());
    EXPECT_EQ(out.stream(), nullptr);
    std::FILE* library = std::fopen(out.temporaryName().c_str(), "wb");
    ASSERT_NE(library, nullptr);
    std::fputs("written by name", library);
    std::fclose(library);
    EXPECT_TRUE(out.Commit());
    EXPECT_EQ(ReadText(target), "written by name");
}

#ifndef _WIN32 // links, devices and FIFOs as Linux has them
TEST(OutputFile, ALinkIsWrittenThroughAndStays)
{
    ScratchFolder folder;
    std::filesystem::create_directories(folder.file("links"));
    std::filesystem::create_directories(folder.file("data"));
    // links/first -> second -> ../data/picture.png, relative links from their own folder.
    std::filesystem::create_symlink("second", folder.file("links/first"));
    std::filesystem::create_symlink("../data/picture.png", folder.file("links/second"));
    WriteText(folder.file("data/picture.png"), "old");
    {
        OutputFile out(folder.file("links/first"));
        ASSERT_TRUE(out.CloseStream());
        // A library reopening the temporary file by name works through the link too.
        std::FILE* library = std::fopen(out.temporaryName().c_str(), "wb");
        ASSERT_NE(library, nullptr);
        std::fputs("new picture", library);
        std::fclose(library);
        ASSERT_TRUE(out.Commit());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("links/first")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("links/second")));
    EXPECT_EQ(ReadText(folder.file("data/picture.png")), "new picture");
    EXPECT_EQ(folder.entries().size(), 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("data")), {}), 1);
}

TEST(OutputFile, DevicesAndFifosAreWrittenInPlace)
{
    {
        OutputFile out("/dev/null");
        ASSERT_TRUE(out.ok());
        EXPECT_TRUE(out.Write("discarded", 9));
        EXPECT_TRUE(out.Commit());
    }
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    ScratchFolder folder;
    const std::string fifo = folder.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadText(fifo); });
    {
        OutputFile out(fifo);
        ASSERT_TRUE(out.Write("by stream, ", 11));
        ASSERT_TRUE(out.CloseStream());
        std::FILE* library = std::fopen(out.temporaryName().c_str(), "wb"); // the reader sees no end meanwhile
        ASSERT_NE(library, nullptr);
        std::fputs("by name", library);
        std::fclose(library);
        EXPECT_TRUE(out.Commit());
    }
    reader.join();
    EXPECT_EQ(received, "by stream, by name");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"pipe"});
}

TEST(OutputFile, SaysWhyItCannotWrite)
{
    ScratchFolder folder;
    const OutputFile missing(folder.file("no/such/folder.png"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    const OutputFile fine(folder.file("fine.png"));
    EXPECT_TRUE(fine.ok());
    EXPECT_FALSE(fine.error());
}
#endif

#ifndef _WIN32 // the Windows build's win32 thread model has no std::thread
TEST(OutputFile, ConcurrentSavesNeverShareATemporaryFile)
{
    ScratchFolder folder;
    const std::string target = folder.file("busy.pcx");
    constexpr int kThreads = 8;
    constexpr int kSaves = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&target, t] {
            const std::string content(5000, static_cast<char>('a' + t));
            for (int i = 0; i < kSaves; ++i) {
                OutputFile out(target);
                EXPECT_TRUE(out.Write(content.data(), content.size()));
                EXPECT_TRUE(out.Commit());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Whole saves only: the file is one thread's content, not a mixture.
    const std::string final = ReadText(target);
    ASSERT_EQ(final.size(), 5000u);
    EXPECT_EQ(final, std::string(5000, final[0]));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"busy.pcx"});
}
#endif

} // namespace
