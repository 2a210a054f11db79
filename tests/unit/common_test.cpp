// The shared string helpers.
#include "common/common.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sfx {
namespace {

// One row of the join table: the folder and name as passed, and the exact wide string JoinPath
// must give back.
struct JoinCase {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* expected;
};

class JoinPathTest : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTest, Joins) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(JoinPath(c.folder, c.name), c.expected);
}

// The rows show that a backslash already ending the folder or starting the name is not doubled,
// that a quoted folder keeps one pair of quotes around the whole result with the closing quote
// moved past the name, that an empty side yields the other side unchanged, and that wildcards in
// the name pass through as ordinary characters.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         testing::Values(JoinCase{L"C:\\A", L"b.txt", L"C:\\A\\b.txt"},
                                         JoinCase{L"C:\\A\\", L"b.txt", L"C:\\A\\b.txt"},
                                         JoinCase{L"C:\\A", L"\\b.txt", L"C:\\A\\b.txt"},
                                         JoinCase{L"\"C:\\A\"", L"b.txt", L"\"C:\\A\\b.txt\""},
                                         JoinCase{L"\"C:\\A\\\"", L"b.txt", L"\"C:\\A\\b.txt\""},
                                         JoinCase{L"", L"b.txt", L"b.txt"}, JoinCase{L"", L"", L""},
                                         JoinCase{L"C:\\A", L"", L"C:\\A"},
                                         JoinCase{L"\"C:\\A\"", L"", L"\"C:\\A\""},
                                         JoinCase{L"\"", L"b", L"\\b\""},
                                         JoinCase{L"C:\\A", L"*.*", L"C:\\A\\*.*"}));

// Each character up to U+00FF is stored as its own code value in one byte, so U+00E9 becomes 0xE9,
// and the owned buffer ends in a zero byte.
TEST(WideToNarrow, KeepsCharactersBelow256ByValueAndTerminates) {
    const auto narrow = WideToNarrow(L"a\u00e9\u00ff");
    ASSERT_TRUE(narrow);
    EXPECT_EQ(static_cast<unsigned char>(narrow[0]), 'a');
    EXPECT_EQ(static_cast<unsigned char>(narrow[1]), 0xE9);
    EXPECT_EQ(static_cast<unsigned char>(narrow[2]), 0xFF);
    EXPECT_EQ(narrow[3], '\0');
}

// U+0100, the first value past 8 bits, becomes '?' as a CJK character does, rather than keeping
// only its low byte.
TEST(WideToNarrow, CharactersOutside8BitsBecomeQuestionMarks) {
    const auto narrow = WideToNarrow(L"\u4e2d\u0100x");
    ASSERT_TRUE(narrow);
    EXPECT_STREQ(narrow.get(), "??x");
}

// Every byte is read as an unsigned value, so 0x80 widens to 0x80 and not to a sign-extended
// negative wchar_t.
TEST(NarrowToWide, WidensEveryByteByValueIncludingHighOnes) {
    const char bytes[] = {'A', static_cast<char>(0xE9), static_cast<char>(0x80), 0};
    const auto wide = NarrowToWide(bytes);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide[0], L'A');
    EXPECT_EQ(wide[1], wchar_t{0xE9});
    EXPECT_EQ(wide[2], wchar_t{0x80});
    EXPECT_EQ(wide[3], L'\0');
}

// With a count of 5, the zero at index 2 is copied as an ordinary character and the terminator is
// added after it, at index 5.
TEST(NarrowToWide, CountedFormKeepsEmbeddedZerosOutOfTheTerminator) {
    const auto wide = NarrowToWide("ab\0cd", 5);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide[2], L'\0');
    EXPECT_EQ(wide[4], L'd');
    EXPECT_EQ(wide[5], L'\0');
}

// 0xFFFFFFFF is refused as well as SIZE_MAX, so the largest 32-bit count already counts as too
// big.
TEST(NarrowToWide, RefusesSizesThatDoNotFitIn32Bits) {
    // Never read: the length alone is refused before anything is allocated or copied.
    EXPECT_FALSE(NarrowToWide("", SIZE_MAX));
    EXPECT_FALSE(NarrowToWide("", 0xFFFFFFFFu));
}

TEST(Utf8, RoundTripsEveryKindOfCharacter) {
    // One, two, three and four bytes; the last is a surrogate pair where wchar_t has 16 bits.
    const std::string utf8 = "a \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80";
    std::wstring wide;
    ASSERT_TRUE(WideFromUtf8(utf8, wide));
    // On 16-bit wchar_t the six one-unit characters plus a surrogate pair give 8 units; on 32-bit
    // wchar_t the emoji is a single unit, giving 7.
    EXPECT_EQ(wide.size(), sizeof(wchar_t) == 2 ? 8u : 7u);
    EXPECT_EQ(wide[2], wchar_t{0xE9});
    EXPECT_EQ(Utf8FromWide(wide), utf8);
}

TEST(Utf8, RefusesBytesThatAreNoText) {
    const char* const cases[] = {
        "\x80",                  // a continuation byte alone
        "\xc3",                  // cut short
        "\xe6\x97",              // cut short
        "\xc0\x80",              // an overlong zero
        "\xed\xa0\x80",          // a surrogate
        "\xf4\x90\x80\x80",      // past U+10FFFF
        "\xf8\x88\x80\x80\x80",  // no such lead byte
        "ok\xc3(",               // a lead byte without its continuation
    };
    for (const char* bytes : cases) {
        std::wstring wide;
        EXPECT_FALSE(WideFromUtf8(bytes, wide)) << bytes;
    }
}

// An unpaired high surrogate is written as the three UTF-8 bytes of U+FFFD rather than making the
// conversion fail.
TEST(Utf8, NoCharacterBecomesTheReplacementCharacter) {
    const std::wstring lone(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(Utf8FromWide(lone), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace sfx
