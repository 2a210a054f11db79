// The shared string helpers.
#include "common/common.h"

#include <gtest/gtest.h>

#include <cstring>

namespace sfx {
namespace {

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

TEST(WideToNarrow, KeepsCharactersBelow256ByValueAndTerminates) {
    const auto narrow = WideToNarrow(L"a\u00e9\u00ff");
    ASSERT_TRUE(narrow);
    EXPECT_EQ(static_cast<unsigned char>(narrow[0]), 'a');
    EXPECT_EQ(static_cast<unsigned char>(narrow[1]), 0xE9);
    EXPECT_EQ(static_cast<unsigned char>(narrow[2]), 0xFF);
    EXPECT_EQ(narrow[3], '\0');
}

TEST(WideToNarrow, CharactersOutside8BitsBecomeQuestionMarks) {
    const auto narrow = WideToNarrow(L"\u4e2d\u0100x");
    ASSERT_TRUE(narrow);
    EXPECT_STREQ(narrow.get(), "??x");
}

TEST(NarrowToWide, WidensEveryByteByValueIncludingHighOnes) {
    const char bytes[] = {'A', static_cast<char>(0xE9), static_cast<char>(0x80), 0};
    const auto wide = NarrowToWide(bytes);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide[0], L'A');
    EXPECT_EQ(wide[1], wchar_t{0xE9});
    EXPECT_EQ(wide[2], wchar_t{0x80});
    EXPECT_EQ(wide[3], L'\0');
}

TEST(NarrowToWide, CountedFormKeepsEmbeddedZerosOutOfTheTerminator) {
    const auto wide = NarrowToWide("ab\0cd", 5);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide[2], L'\0');
    EXPECT_EQ(wide[4], L'd');
    EXPECT_EQ(wide[5], L'\0');
}

TEST(NarrowToWide, RefusesSizesThatDoNotFitIn32Bits) {
    // Never read: the length alone is refused before anything is allocated or copied.
    EXPECT_FALSE(NarrowToWide("", SIZE_MAX));
    EXPECT_FALSE(NarrowToWide("", 0xFFFFFFFFu));
}

}  // namespace
}  // namespace sfx
