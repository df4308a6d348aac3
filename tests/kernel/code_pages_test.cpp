// The code-page calls as the component uses them: UTF-16 file names to narrow names and
// back, size queries, short buffers and ill-formed input.
#include "kernel/kernel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Converts in two calls: the first, with no buffer, returns the byte count, and the second fills a
// string of that size. The length is passed explicitly, so embedded NULs survive and no terminator
// is counted. Empty or refused input gives a size of 0 and an empty result.
std::string ToNarrow(const std::u16string& wide, DWORD flags = 0)
{
    const int size = WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()),
                                      narrow.data(), size, nullptr, nullptr),
                  size);
    }
    return narrow;
}

// The same two steps the other way. Sizes are in UTF-16 units, so a character beyond U+FFFF counts
// as two.
std::u16string ToWide(const std::string& narrow, DWORD flags = 0)
{
    const int size = MultiByteToWideChar(CP_UTF8, flags, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(size), u'\0');
    if (size > 0) {
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, flags, narrow.data(), static_cast<int>(narrow.size()),
                                      wide.data(), size),
                  size);
    }
    return wide;
}

TEST(CodePages, TheAnsiCodePageIsUtf8)
{
    EXPECT_EQ(GetACP(), CP_UTF8);
    // The thread and ANSI code pages convert as UTF-8.
    const char16_t text[] = u"\u00e9";
    // Two bytes for the character and one for the NUL, which the length -1 includes, make the 3
    // expected below.
    char out[4] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, out, 4, nullptr, nullptr), 3);
    EXPECT_STREQ(out, "\xC3\xA9");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 4, nullptr, nullptr), 3);
}

TEST(CodePages, WideToNarrow)
{
    struct Case {
        std::u16string wide;
        std::string narrow;
    };
    const Case cases[] = {
        {u"plain.pcx", "plain.pcx"},
        {u"caf\u00e9", "caf\xC3\xA9"},
        {u"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        // Unpaired surrogates: lone high (at the end and before a letter), lone low,
        // and a low before a high.
        {u"x\xD83D", "x\xEF\xBF\xBD"},
        {u"\xD83Dy", "\xEF\xBF\xBDy"},
        {u"\xDE00", "\xEF\xBF\xBD"},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToNarrow(c.wide), c.narrow) << testing::PrintToString(c.narrow);
}

TEST(CodePages, NarrowToWideReplacesEachIllFormedSequence)
{
    struct Case {
        std::string narrow;
        std::u16string wide;
    };
    // A byte that cannot continue the sequence before it gets its own replacement: 80 may not
    // follow E0, so E0 80 80 gives three. E4 B8 is a valid start that merely breaks off, so the
    // two bytes together give one.
    const Case cases[] = {
        {"caf\xC3\xA9", u"caf\u00e9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\x80", u"\xFFFD"},                         // lone continuation byte
        {"\xC0\xAF", u"\xFFFD\xFFFD"},               // overlong lead, then a continuation
        {"\xE0\x80\x80", u"\xFFFD\xFFFD\xFFFD"},     // overlong three-byte form
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},     // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"}, // beyond U+10FFFF
        {"\xE4\xB8", u"\xFFFD"},                     // truncated: one replacement
        {"\xE4\xB8z", u"\xFFFDz"},
        {"\xFF", u"\xFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToWide(c.narrow), c.wide) << testing::PrintToString(c.narrow);
}

TEST(CodePages, RoundTripOfRandomText)
{
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> pick(1, 0x10FFFF);
    for (int round = 0; round < 200; ++round) {
        std::u16string wide;
        while (wide.size() < 40) {
            const std::uint32_t cp = pick(random);
            // Surrogate code points are not characters; alone they would turn into U+FFFD and
            // could not come back.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            if (cp < 0x10000) {
                wide.push_back(static_cast<char16_t>(cp));
            } else {
                // Splits the 20 bits left after subtracting 0x10000 into two halves: U+1F600
                // leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten, 0x200, give
                // DE00.
                wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            }
        }
        ASSERT_EQ(ToWide(ToNarrow(wide)), wide);
    }
}

TEST(CodePages, SizeQueriesAndShortBuffers)
{
    const char16_t text[] = u"\u4e2d\u4e2d"; // 6 bytes and the NUL
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 7);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 2, nullptr, 0, nullptr, nullptr), 6);

    char narrow[8] = {};
    // Clearing the code first ensures that the one read below was set by this call.
    SetLastError(0);
    // Six bytes would hold both characters but not the NUL, so the call must fail rather than
    // return text without its terminator.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 6, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char16_t wide[4] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // A buffer of exactly the needed size is enough, and the NUL stored in it ends the string read
    // below.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
}

TEST(CodePages, RefusedArguments)
{
    // Static, so that the lambdas below can use them without captures; a lambda with captures
    // would not convert to the plain function pointer in Case.
    static const char16_t lone[] = u"\xD800";
    static char narrow[8];
    static char16_t wide[8];
    static BOOL usedDefault;
    struct Case {
        const char* what;
        int (*call)();
        DWORD error;
    };
    // Buffers of 8 have room for the result of each conversion here, so a refusal cannot come from
    // their size.
    const Case cases[] = {
        {"strict flag, lone surrogate",
         [] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, narrow, 8, nullptr, nullptr); },
         ERROR_NO_UNICODE_TRANSLATION},
        {"strict flag, ill-formed UTF-8",
         [] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3", 1, wide, 8); },
         ERROR_NO_UNICODE_TRANSLATION},
        {"default character with UTF-8",
         [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -1, narrow, 8, "?", nullptr); }, ERROR_INVALID_PARAMETER},
        {"used-default flag with UTF-8",
         [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -1, narrow, 8, nullptr, &usedDefault); },
         ERROR_INVALID_PARAMETER},
        {"null text", [] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, narrow, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"zero length", [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 0, narrow, 8, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"zero length narrow", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); },
         ERROR_INVALID_PARAMETER},
        {"unknown flag", [] { return MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, wide, 8); }, ERROR_INVALID_FLAGS},
    };
    for (const Case& c : cases) {
        // Each case starts from 0; otherwise an error left by the case before could pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

} // namespace
