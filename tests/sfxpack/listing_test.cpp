// What list shows of each file: the width of names on a terminal, the table's columns, and the
// ratio's text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package.h"
#include "support/test_files.h"

namespace sfx::pack {
namespace {

// Names in the scripts a package meets, with the columns a terminal gives them.
struct Name {
    const char* what;
    std::string text;
    size_t width;
};
const std::vector<Name>& Names() {
    static const std::vector<Name> names = {
        {"ASCII", "bin/setup.dll", 13},
        {"Latin, precomposed", "caf\u00e9/men\u00fc.txt", 13},
        {"Latin, combining accents", "cafe\u0301/menu\u0308.txt", 13},
        {"Cyrillic", "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430", 9},
        {"CJK ideographs and kana", "\u65e5\u672c\u8a9e/\u30c7\u30fc\u30bf.bin", 17},
        {"Hangul syllables", "\ud55c\uad6d\uc5b4.txt", 10},
        {"Hangul, conjoining jamo", "\u1112\u1161\u11ab.txt", 6},
        {"Arabic", "\u0645\u0644\u0641.txt", 7},
        {"Arabic with vowel marks", "\u0645\u064e\u0644\u064e\u0641\u0651", 3},
        {"Hebrew with points", "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd", 4},
        {"emoji", "\U0001f4e6 box \U0001f600", 9},
        {"fullwidth forms", "\uff21\uff22\uff11", 6},
        {"zero-width joiner and direction marks", "a\u200db\u200f\u202ec", 3},
        {"a variation selector", "\u2702\ufe0f", 1},
        {"a CJK ideograph beyond the BMP", "\U00020000x", 3},
        {"control characters", "a\tb\x1b[1m", 5},
        {"bytes that are no UTF-8", "\xff\xfe", 2},
        {"a sequence cut short", "a\xe6\x97", 3},
        {"an overlong form", "\xc0\xaf", 2},
        {"a surrogate", "\xed\xa0\x80", 3},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 4},
        {"empty", "", 0},
    };
    return names;
}

TEST(DisplayWidth, CountsTheColumnsATerminalGives) {
    for (const Name& name : Names()) {
        EXPECT_EQ(DisplayWidth(name.text), name.width) << name.what;
    }
}

TEST(Printable, ShowsControlCharactersAsQuestionMarks) {
    EXPECT_EQ(Printable("a\tb\nc\x1b[31m\x7f"), "a?b?c?[31m?");
    EXPECT_EQ(Printable("C1 \xc2\x85 and \xc2\x9b"), "C1 ? and ?");
    // An override that would show "setup\u202etxt.exe" as a text file, and an isolate.
    EXPECT_EQ(Printable("setup\u202etxt.exe \u2067x\u2069"), "setup?txt.exe ?x?");
    const std::string cjk = "\u65e5\u672c\u8a9e \u05e9\u05dc\u05d5\u05dd \xff";
    EXPECT_EQ(Printable(cjk), cjk);  // other text, and bytes that are no UTF-8, as they are
}

// The display column at which each line's cell `column` starts, a table line being two blanks,
// then cells two blanks apart: found by the byte offsets of the known cells before it.
size_t DisplayColumnOf(const std::string& line, const std::string& cell) {
    const size_t at = line.rfind(cell);
    EXPECT_NE(at, std::string::npos) << cell << " in " << line;
    return DisplayWidth(line.substr(0, at));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// Every name in the last column: each row's cells before it end at the same display column,
// and the name starts at the same one on every line, the headings' included.
TEST(FormatTable, NamesLastLeaveTheColumnsStraight) {
    const std::vector<TableColumn> columns = {{"offset", true}, {"size", true}, {"path"}};
    std::vector<std::vector<std::string>> rows;
    uint32_t offset = 7;
    for (const Name& name : Names()) {
        if (name.text.empty()) continue;
        rows.push_back({std::to_string(offset), std::to_string(name.width), name.text});
        offset *= 13;
    }
    const std::vector<std::string> lines = Lines(FormatTable(columns, rows));
    ASSERT_EQ(lines.size(), rows.size() + 1);
    const size_t pathColumn = DisplayColumnOf(lines[0], "path");
    const size_t sizeEnd = DisplayColumnOf(lines[0], "size") + 4;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string>& row = rows[i - 1];
        const std::string shown = Printable(row[2]);
        EXPECT_EQ(lines[i].substr(lines[i].size() - shown.size()), shown) << i;
        EXPECT_EQ(DisplayWidth(lines[i].substr(0, lines[i].size() - shown.size())), pathColumn)
            << row[2];
        EXPECT_EQ(DisplayColumnOf(lines[i], row[1] + "  ") + row[1].size(), sizeEnd) << row[2];
    }
}

// A column before the last holding wide or combining text is padded by its display width, so
// the columns after it still start where the headings' do; no line ends in blanks.
TEST(FormatTable, PadsByDisplayWidthNotBytes) {
    const std::vector<TableColumn> columns = {{"kind"}, {"n", true}, {"name"}};
    std::vector<std::vector<std::string>> rows;
    for (const Name& name : Names()) rows.push_back({name.text, "1", "x"});
    rows.push_back({"short"});  // fewer cells than columns
    const std::vector<std::string> lines = Lines(FormatTable(columns, rows));
    ASSERT_EQ(lines.size(), rows.size() + 1);
    const size_t nameColumn = DisplayColumnOf(lines[0], "name");
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(DisplayColumnOf(lines[i], "x"), nameColumn) << rows[i - 1][0];
    }
    for (const std::string& line : lines) {
        EXPECT_NE(line.back(), ' ') << line;
    }
    EXPECT_EQ(lines.back(), "  short");
}

TEST(RatioText, IsAPercentageWithOneDecimal) {
    const struct {
        uint32_t packed;
        uint32_t unpacked;
        const char* text;
    } rows[] = {
        {0, 0, "-"},
        {24, 0, "-"},  // nothing unpacked: no ratio
        {50, 100, "50.0%"},
        {1, 3, "33.3%"},
        {2, 3, "66.7%"},  // rounded half up
        {1, 3000, "0.0%"},
        {1, 2000, "0.1%"},
        {100, 100, "100.0%"},
        {9999, 1000, "999.9%"},
        {10000, 1000, ">999%"},
        {25, 1, ">999%"},
        {UINT32_MAX, 1, ">999%"},
        {UINT32_MAX, UINT32_MAX, "100.0%"},  // no overflow
    };
    for (const auto& row : rows) {
        EXPECT_EQ(RatioText(row.packed, row.unpacked), row.text)
            << row.packed << " to " << row.unpacked;
    }
}

// What each kind of entry will be once written, read from a file of records' headers: the
// header alone is read, so a record's packed bytes need not be there.
TEST(ReadWrittenSize, TakesEachKindOfEntrysSize) {
    using testing_support::AppendU32;
    const auto header = [](const char* magic, uint32_t unpacked, uint32_t packed) {
        std::string bytes(magic, kRecordMagicSize);
        AppendU32(bytes, unpacked);
        AppendU32(bytes, packed);
        return bytes + std::string(packed, 'p');
    };
    const std::string stored = "plain text";
    const std::string zlib = header(kRecordMagicZlib, 1000, 5);
    const std::string block = header(kRecordMagicLzma, 300, 40);
    const std::string broken = "no record at all, only text";
    // Last, a magic whose file ends before its U.
    const std::string file = stored + zlib + block + broken + kRecordMagicZstd;
    testing_support::ScratchFolder scratch(L"sfx-listing");
    SfxArchive archive;
    ASSERT_TRUE(HoldArchiveFile(archive, scratch.Write(L"package", file)));
    const uint32_t atZlib = static_cast<uint32_t>(stored.size());
    const uint32_t atBlock = atZlib + static_cast<uint32_t>(zlib.size());
    const uint32_t atBroken = atBlock + static_cast<uint32_t>(block.size());
    const auto entry = [](uint32_t offset, size_t length, bool unpack) {
        PackedFileEntry e;
        e.offset = offset;
        e.length = static_cast<uint32_t>(length);
        e.unpack = unpack;
        return e;
    };
    const auto slice = [&](uint32_t start, uint32_t length) {
        PackedFileEntry e = entry(atBlock, block.size(), true);
        e.sliced = true;
        e.sliceStart = start;
        e.sliceLength = length;
        return e;
    };
    const uint32_t zlibLength = static_cast<uint32_t>(zlib.size());
    const uint32_t blockLength = static_cast<uint32_t>(block.size());
    const struct {
        const char* what;
        PackedFileEntry entry;
        WrittenSize expected;
    } rows[] = {
        {"stored bytes", entry(0, stored.size(), false), {true, 10, 10, 10, false}},
        {"a record it unpacks",
         entry(atZlib, zlib.size(), true),
         {true, 1000, zlibLength, 1000, false}},
        {"a record left packed",
         entry(atZlib, zlib.size(), false),
         {true, zlibLength, zlibLength, zlibLength, false}},
        {"a solid block's first file", slice(0, 100), {true, 100, blockLength, 300, true}},
        {"its second", slice(100, 200), {true, 200, blockLength, 300, true}},
        {"an empty file of it", slice(300, 0), {true, 0, blockLength, 300, true}},
        {"no record where one should be", entry(atBroken, broken.size(), true), {}},
        {"a header cut short by its range", entry(atZlib, kRecordHeaderSize - 1, true), {}},
        {"a header beyond the file's end",
         entry(atBroken + static_cast<uint32_t>(broken.size()), 4096, true),
         {}},
    };
    for (const auto& row : rows) {
        const WrittenSize got = ReadWrittenSize(archive, row.entry);
        EXPECT_EQ(got.known, row.expected.known) << row.what;
        EXPECT_EQ(got.size, row.expected.size) << row.what;
        EXPECT_EQ(got.packed, row.expected.packed) << row.what;
        EXPECT_EQ(got.unpacked, row.expected.unpacked) << row.what;
        EXPECT_EQ(got.shared, row.expected.shared) << row.what;
    }
}

}  // namespace
}  // namespace sfx::pack
