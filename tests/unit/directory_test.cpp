// The directory: its chunk walks, the entries given as paths and to unpack, and the bytes
// BuildDirectory writes. Directories are made byte by byte here, not by sfxpack, so a mistake
// shared by the packager and the reader cannot hide.
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/common.h"
#include "record/record.h"
#include "signing/signing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::Chunk;
using testing_support::File;
using testing_support::Join;
using testing_support::Mode;
using testing_support::Numbers;
using testing_support::ToBytes;

// The code ParseDirectory returned, kept together with the archive it filled, so that each test
// can check both after a single parse.
struct Parsed {
    Result result;
    SfxArchive archive;
};

// The stream is attached to the caller's bytes and is parsed before this function returns, while
// the by-value vector still holds those bytes.
std::unique_ptr<Parsed> Parse(Bytes directory) {
    auto parsed = std::make_unique<Parsed>();
    CMFile stream;
    // An empty vector is never attached, so the stream stays empty; the "empty directory" case
    // expects 87 from this.
    if (!directory.empty())
        stream.Attach(directory.data(), static_cast<uint32_t>(directory.size()));
    parsed->result = ParseDirectory(stream, parsed->archive);
    return parsed;
}

// One directory given as raw bytes, a label for the failure message, the code ParseDirectory must
// return and the number of entries it must leave.
struct DirectoryCase {
    const char* name;
    Bytes directory;
    Result expected;
    size_t entries;
};

class DirectoryTest : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryTest, WalksAndDecides) {
    const DirectoryCase& c = GetParam();
    const auto parsed = Parse(c.directory);
    EXPECT_EQ(parsed->result, c.expected) << c.name;
    EXPECT_EQ(parsed->archive.entries.size(), c.entries) << c.name;
}

// MODE must be exactly "extract", or the result is 87 even when other chunks are present. A CMDP
// other than 8 bytes gives 0xFFFFFFFF. Unknown tags are skipped inside the directory, LIST and
// FILE. A FILE whose PTRL is not 12 bytes is dropped, but the code 1006 stands only when that FILE
// is the last one, and a later LIST overrides an earlier one. A length running past its container,
// a length of 0xFFFFFFF8 that a 32-bit position sum would wrap, and a header cut to 2 bytes all
// end the walk with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryTest,
    testing::Values(
        DirectoryCase{"mode only", Mode(), 0, 0},
        DirectoryCase{"no MODE", Chunk("SFXN", ToBytes("n")), 87, 0},
        DirectoryCase{"MODE Extract", Mode("Extract"), 87, 0},
        DirectoryCase{"MODE with a blank", Mode("extract "), 87, 0},
        DirectoryCase{"MODE with a zero byte", Chunk("MODE", Join({ToBytes("extract"), Bytes{0}})),
                      87, 0},
        DirectoryCase{"empty directory", Bytes(), 87, 0},
        DirectoryCase{"CMDP of 12 bytes", Join({Mode(), Chunk("CMDP", Numbers({1, 2, 3}))}),
                      0xFFFFFFFF, 0},
        DirectoryCase{
            "unknown chunks at every level",
            Join({Chunk("XTRA", ToBytes("??")), Mode(),
                  Chunk("LIST", Join({Chunk("JUNK", Bytes{1}),
                                      Chunk("FILE", Join({Chunk("ODD!", Bytes{}),
                                                          Chunk("NAME", ToBytes("a"))}))}))}),
            0, 1},
        DirectoryCase{
            "16-byte PTRL drops its entry; a later good FILE decides",
            Join({Mode(), Chunk("LIST", Join({Chunk("FILE", Chunk("PTRL", Numbers({1, 2, 3, 4}))),
                                              File("b", 1, 2, 3)}))}),
            0, 1},
        DirectoryCase{
            "16-byte PTRL in the last FILE fails the directory",
            Join({Mode(),
                  Chunk("LIST", Join({File("b", 1, 2, 3),
                                      Chunk("FILE", Chunk("PTRL", Numbers({1, 2, 3, 4})))}))}),
            1006, 1},
        DirectoryCase{"a later LIST decides",
                      Join({Mode(), Chunk("LIST", Chunk("FILE", Chunk("PTRL", Numbers({1})))),
                            Chunk("LIST", File("c", 0, 0, 0))}),
                      0, 1},
        DirectoryCase{"chunk running past its container ends that walk",
                      Join({Mode(), Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}}), 0,
                      0},
        DirectoryCase{"length near 4 GiB does not wrap",
                      Join({Mode(), Chunk("SFXN", Bytes()),
                            Bytes{'S', 'F', 'X', 'N', 0xF8, 0xFF, 0xFF, 0xFF}}),
                      0, 0},
        DirectoryCase{"truncated chunk header", Join({Mode(), Bytes{'C', 'M'}}), 0, 0}));

// SFXN comes before MODE here, so chunk order at the top level does not matter. SFXN and NAME
// bodies stop at their first zero byte, and the CMDL byte 0xE9 is widened by value to U+00E9.
// CMDP's two numbers are the offset and the length, in that order.
TEST(ParseDirectory, ReadsNameCommandLineMainRangeAndEntries) {
    const auto parsed = Parse(Join(
        {Chunk("SFXN", ToBytes("Setup\0ignored")), Mode(),
         Chunk("CMDL", Join({ToBytes("/x "), Bytes{0xE9}})), Chunk("CMDP", Numbers({100, 200})),
         Chunk("LIST", Join({File("one.txt", 10, 20, 30),
                             Chunk("FILE", Chunk("NAME", ToBytes("a\0b")))}))}));
    ASSERT_EQ(parsed->result, 0u);
    const SfxArchive& a = parsed->archive;
    EXPECT_EQ(a.storedName, L"Setup");
    EXPECT_EQ(a.storedCommandLine, std::wstring(L"/x ") + wchar_t(0xE9));
    EXPECT_EQ(a.mainProgramOffset, 100u);
    EXPECT_EQ(a.mainProgramLength, 200u);
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].name, L"one.txt");
    EXPECT_EQ(a.entries[0].offset, 10u);
    EXPECT_EQ(a.entries[0].length, 20u);
    EXPECT_EQ(a.entries[0].time, 30);
    // A FILE without PTRL: offset, length and time 0; its name ends at the zero byte.
    EXPECT_EQ(a.entries[1].name, L"a");
    EXPECT_EQ(a.entries[1].offset, 0u);
    EXPECT_EQ(a.entries[1].length, 0u);
}

// The directory and trailer sfxpack writes, byte for byte, and read back by the stub's parser.
TEST(BuildDirectory, WritesTheGoldenBytesThatTheParserReads) {
    // Each chunk is a four-letter tag and then a 32-bit little-endian body length. Below, LIST's
    // 41 is FILE's 8-byte header plus 33, and 33 is NAME's 8+5 plus PTRL's 8+12.
    DirectoryContents contents;
    contents.storedName = "S\xE9tup";
    contents.storedCommandLine = "/q";
    contents.mainProgramOffset = 0x100;
    contents.mainProgramLength = 0x20;
    // The time 1700000000 is 0x6553F100, so it ends the PTRL body as the bytes 00 F1 53 65, after
    // the offset 0x120 and the length 5.
    contents.entries.push_back({"a.txt", 0x120, 5, 1700000000});
    // One chunk a line.
    // clang-format off
    const Bytes golden = {
        'M', 'O', 'D', 'E', 7, 0, 0, 0, 'e', 'x', 't', 'r', 'a', 'c', 't',
        'S', 'F', 'X', 'N', 5, 0, 0, 0, 'S', 0xE9, 't', 'u', 'p',
        'C', 'M', 'D', 'L', 2, 0, 0, 0, '/', 'q',
        'C', 'M', 'D', 'P', 8, 0, 0, 0, 0x00, 0x01, 0, 0, 0x20, 0, 0, 0,
        'L', 'I', 'S', 'T', 41, 0, 0, 0,
          'F', 'I', 'L', 'E', 33, 0, 0, 0,
            'N', 'A', 'M', 'E', 5, 0, 0, 0, 'a', '.', 't', 'x', 't',
            'P', 'T', 'R', 'L', 12, 0, 0, 0, 0x20, 0x01, 0, 0, 5, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65};
    // clang-format on
    EXPECT_EQ(BuildDirectory(contents), golden);

    // Parsing the same bytes gives back every field, and the single byte 0xE9 in the name becomes
    // U+00E9, so the packager and the parser agree on one byte per name character.
    const auto parsed = Parse(golden);
    ASSERT_EQ(parsed->result, 0u);
    const SfxArchive& a = parsed->archive;
    EXPECT_EQ(a.storedName, std::wstring(L"S") + wchar_t(0xE9) + L"tup");
    EXPECT_EQ(a.storedCommandLine, L"/q");
    EXPECT_EQ(a.mainProgramOffset, 0x100u);
    EXPECT_EQ(a.mainProgramLength, 0x20u);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, L"a.txt");
    EXPECT_EQ(a.entries[0].offset, 0x120u);
    EXPECT_EQ(a.entries[0].length, 5u);
    EXPECT_EQ(a.entries[0].time, 1700000000);

    // The trailer is the number given to BuildTrailer as four little-endian bytes, then the 16
    // magic characters with no terminating zero.
    Bytes trailer = {0x34, 0x12, 0, 0};
    const Bytes magic = ToBytes("QELsetupSelfExt2");
    trailer.insert(trailer.end(), magic.begin(), magic.end());
    EXPECT_EQ(BuildTrailer(0x1234), trailer);
}

// The 32-bit field is read unsigned into a 64-bit time, so the largest stored value stays
// 4294967295 and not -1.
TEST(ParseDirectory, TimesFrom2038OnAreLaterNotEarlier) {
    // Stored unsigned: 0x80000000 and up are 2038-01-19 and later, never 1901.
    const auto parsed = Parse(Join({Mode(), Chunk("LIST", Join({File("a", 0, 0, 0x80000000u),
                                                                File("b", 0, 0, 0xFFFFFFFFu)}))}));
    ASSERT_EQ(parsed->result, 0u);
    EXPECT_EQ(parsed->archive.entries[0].time, 2147483648LL);
    EXPECT_EQ(parsed->archive.entries[1].time, 4294967295LL);
}

// Entries given as paths ("PATH") and entries to unpack ("UNPK"): what the directory says.
Bytes FileChunks(std::initializer_list<Bytes> chunks) {
    // Wraps the given sub-chunks in one FILE in the order given, so the cases can put NAME, PATH,
    // PTRL and UNPK in any order.
    return Chunk("FILE", Join(chunks));
}
// A 12-byte PTRL with time 0; every case that keeps its entry uses a length of 2, which the test
// checks.
Bytes Range(uint32_t offset, uint32_t length) {
    return Chunk("PTRL", Numbers({offset, length, 0}));
}

// The expected name is the wide form, with '/' turned into '\\', or empty where the PATH body is
// refused; fromPath and unpack are the flags the entry must carry.
struct EntryChunkCase {
    const char* what;
    Bytes file;  // one "FILE" chunk
    Result result;
    size_t entries;
    std::wstring name;
    bool fromPath;
    bool unpack;
};

class EntryChunkTest : public testing::TestWithParam<EntryChunkCase> {};

TEST_P(EntryChunkTest, ReadsPathAndUnpackOrLeavesThemOut) {
    const EntryChunkCase& c = GetParam();
    const auto parsed = Parse(Join({Mode(), Chunk("LIST", c.file)}));
    EXPECT_EQ(parsed->result, c.result) << c.what;
    ASSERT_EQ(parsed->archive.entries.size(), c.entries) << c.what;
    // A dropped entry leaves nothing else to compare.
    if (c.entries == 0) return;
    const PackedFileEntry& entry = parsed->archive.entries[0];
    EXPECT_TRUE(entry.name == c.name) << c.what;
    EXPECT_EQ(entry.fromPath, c.fromPath) << c.what;
    EXPECT_EQ(entry.unpack, c.unpack) << c.what;
    EXPECT_EQ(entry.length, 2u) << c.what;
}

// 240 bytes is the longest PATH or FOLD body that is kept; one byte more leaves the name or path
// empty.
const std::string k240(240, 'p');

// PATH takes the place of NAME whether it comes before or after it, and it is decoded from UTF-8.
// UNPK must have an empty body: one byte in it drops the entry with 1006. A PATH that is not
// UTF-8, that holds a backslash or a zero byte, that is empty or that is longer than 240 bytes
// still keeps the entry with fromPath set, but its name is empty and an earlier NAME is not used
// in its place.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryChunkTest,
    testing::Values(
        EntryChunkCase{"neither: the name, stored", File("a.txt", 1, 2, 3), 0, 1, L"a.txt", false,
                       false},
        EntryChunkCase{"PATH in place of NAME, after it",
                       FileChunks({Chunk("NAME", ToBytes("c.txt")),
                                   Chunk("PATH", ToBytes("dir/sub/c.txt")), Range(1, 2)}),
                       0, 1, L"dir\\sub\\c.txt", true, false},
        EntryChunkCase{"PATH in place of NAME, before it",
                       FileChunks({Chunk("PATH", ToBytes("dir/c.txt")), Range(1, 2),
                                   Chunk("NAME", ToBytes("c.txt"))}),
                       0, 1, L"dir\\c.txt", true, false},
        EntryChunkCase{"PATH in four scripts",
                       FileChunks({Chunk("PATH", ToBytes("Gr\xC3\xBC\xC3\x9F"
                                                         "e/\xCE\xB5\xCE\xBB/"
                                                         "\xD1\x84\xD0\xB0/\xE6\x97\xA5.txt")),
                                   Range(1, 2)}),
                       0, 1, L"Gr\u00FC\u00DFe\\\u03B5\u03BB\\\u0444\u0430\\\u65E5.txt", true,
                       false},
        EntryChunkCase{
            "UNPK, empty, with a NAME",
            FileChunks({Chunk("NAME", ToBytes("u.bin")), Range(1, 2), Chunk("UNPK", {})}), 0, 1,
            L"u.bin", false, true},
        EntryChunkCase{
            "UNPK and PATH",
            FileChunks({Chunk("UNPK", {}), Chunk("PATH", ToBytes("d/u.bin")), Range(1, 2)}), 0, 1,
            L"d\\u.bin", true, true},
        EntryChunkCase{
            "UNPK with a body drops its entry",
            FileChunks({Chunk("NAME", ToBytes("u.bin")), Range(1, 2), Chunk("UNPK", Bytes{1})}),
            1006, 0, L"", false, false},
        EntryChunkCase{"PATH that is no UTF-8 leaves no name",
                       FileChunks({Chunk("NAME", ToBytes("n")),
                                   Chunk("PATH", Bytes{'a', 0xC3, '('}), Range(1, 2)}),
                       0, 1, L"", true, false},
        EntryChunkCase{"PATH with a backslash leaves no name",
                       FileChunks({Chunk("PATH", ToBytes("a\\b")), Range(1, 2)}), 0, 1, L"", true,
                       false},
        EntryChunkCase{"PATH with a zero byte leaves no name",
                       FileChunks({Chunk("PATH", Bytes{'a', 0, 'b'}), Range(1, 2)}), 0, 1, L"",
                       true, false},
        EntryChunkCase{"empty PATH leaves no name",
                       FileChunks({Chunk("NAME", ToBytes("n")), Chunk("PATH", {}), Range(1, 2)}), 0,
                       1, L"", true, false},
        EntryChunkCase{"PATH of 240 bytes is kept",
                       FileChunks({Chunk("PATH", ToBytes(k240)), Range(1, 2)}), 0, 1,
                       std::wstring(240, L'p'), true, false},
        EntryChunkCase{"PATH of 241 bytes leaves no name",
                       FileChunks({Chunk("PATH", ToBytes(k240 + "p")), Range(1, 2)}), 0, 1, L"",
                       true, false}));

// Only the second entry sets path and unpack, so only its FILE gets PATH and UNPK, written after
// NAME and PTRL; the first entry's FILE has just NAME and PTRL.
TEST(BuildDirectory, WritesPathAndUnpackOnlyWhenSet) {
    DirectoryContents contents;
    contents.entries.push_back({"a.txt", 1, 2, 3});
    DirectoryEntry both{"b.txt", 4, 5, 6};
    both.path = "d/\xC3\xA9/b.txt";
    both.unpack = true;
    contents.entries.push_back(both);
    const Bytes built = BuildDirectory(contents);
    const Bytes plain =
        FileChunks({Chunk("NAME", ToBytes("a.txt")), Chunk("PTRL", Numbers({1, 2, 3}))});
    const Bytes marked =
        FileChunks({Chunk("NAME", ToBytes("b.txt")), Chunk("PTRL", Numbers({4, 5, 6})),
                    Chunk("PATH", ToBytes("d/\xC3\xA9/b.txt")), Chunk("UNPK", {})});
    const Bytes list = Chunk("LIST", Join({plain, marked}));
    ASSERT_GE(built.size(), list.size());
    // LIST is the last chunk written, so its bytes must be exactly the tail of the built
    // directory.
    EXPECT_EQ(Bytes(built.end() - static_cast<std::ptrdiff_t>(list.size()), built.end()), list);

    const auto parsed = Parse(built);
    ASSERT_EQ(parsed->result, 0u);
    ASSERT_EQ(parsed->archive.entries.size(), 2u);
    EXPECT_FALSE(parsed->archive.entries[0].fromPath);
    EXPECT_FALSE(parsed->archive.entries[0].unpack);
    EXPECT_TRUE(parsed->archive.entries[1].name == L"d\\\u00E9\\b.txt");
    EXPECT_TRUE(parsed->archive.entries[1].unpack);
}

// Empty folders ("FOLD"), read as a "PATH" body is: a path with '\\' between its parts, or
// empty when the body can be no path, which extraction then refuses.
struct FolderChunkCase {
    // A label for the message; body is the FOLD chunk's bytes, and path is the wide path expected,
    // empty when the body is refused.
    const char* what;
    Bytes body;
    std::wstring path;
};

class FolderChunkTest : public testing::TestWithParam<FolderChunkCase> {};

// Each FOLD adds one folder and no entry, and the result stays 0 even when the body is refused and
// the folder's path is left empty.
TEST_P(FolderChunkTest, ReadsTheFolderAsAPathOrLeavesItEmpty) {
    const FolderChunkCase& c = GetParam();
    const auto parsed = Parse(Join({Mode(), Chunk("LIST", Chunk("FOLD", c.body))}));
    EXPECT_EQ(parsed->result, 0u) << c.what;
    EXPECT_TRUE(parsed->archive.entries.empty()) << c.what;
    ASSERT_EQ(parsed->archive.folders.size(), 1u) << c.what;
    EXPECT_TRUE(parsed->archive.folders[0] == c.path) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderChunkTest,
    testing::Values(FolderChunkCase{"one part", ToBytes("empty"), L"empty"},
                    FolderChunkCase{"parts", ToBytes("a/b/c"), L"a\\b\\c"},
                    FolderChunkCase{"in four scripts",
                                    ToBytes("Gr\xC3\xBC\xC3\x9F"
                                            "e/\xCE\xB5\xCE\xBB/\xD1\x84\xD0\xB0/\xE6\x97\xA5"),
                                    L"Gr\u00FC\u00DFe\\\u03B5\u03BB\\\u0444\u0430\\\u65E5"},
                    FolderChunkCase{"240 bytes are kept", ToBytes(k240), std::wstring(240, L'p')},
                    FolderChunkCase{"241 bytes leave no path", ToBytes(k240 + "p"), L""},
                    FolderChunkCase{"no UTF-8 leaves no path", Bytes{'a', 0xC3, '('}, L""},
                    FolderChunkCase{"a backslash leaves no path", ToBytes("a\\b"), L""},
                    FolderChunkCase{"a zero byte leaves no path", Bytes{'a', 0, 'b'}, L""},
                    FolderChunkCase{"an empty body leaves no path", Bytes{}, L""}));

// The folders come in list order, beside the files, and leave the files and the list's result
// as they were: a stub that does not know "FOLD" reads the same entries and code.
TEST(ParseDirectory, FoldersStandBesideTheFilesAndChangeNothingOfThem) {
    // The same files without folders give the result the mixed list must match.
    const Bytes files = Join({File("a.txt", 1, 2, 3), File("b.txt", 4, 5, 6)});
    const Bytes mixed = Join({Chunk("FOLD", ToBytes("x/y")), File("a.txt", 1, 2, 3),
                              Chunk("FOLD", ToBytes("z")), File("b.txt", 4, 5, 6)});
    const auto plain = Parse(Join({Mode(), Chunk("LIST", files)}));
    const auto parsed = Parse(Join({Mode(), Chunk("LIST", mixed)}));
    ASSERT_EQ(parsed->result, plain->result);
    ASSERT_EQ(parsed->archive.entries.size(), 2u);
    EXPECT_TRUE(parsed->archive.entries[1].name == L"b.txt");
    ASSERT_EQ(parsed->archive.folders.size(), 2u);
    EXPECT_TRUE(parsed->archive.folders[0] == L"x\\y");
    EXPECT_TRUE(parsed->archive.folders[1] == L"z");
    // A bad last FILE fails the list whatever folders follow it.
    const auto failing =
        Parse(Join({Mode(), Chunk("LIST", Join({Chunk("FILE", Chunk("PTRL", Numbers({1, 2, 3, 4}))),
                                                Chunk("FOLD", ToBytes("z"))}))}));
    // A FOLD after the failing FILE does not change the code, so the last FILE still decides it.
    EXPECT_EQ(failing->result, 1006u);
}

// Without folders, the LIST holds only the file; with folders, each FOLD follows every FILE in the
// given order, and its UTF-8 body is written unchanged.
TEST(BuildDirectory, WritesTheFoldersAfterTheFilesAndNoneWhenThereAreNone) {
    DirectoryContents contents;
    contents.entries.push_back({"a.txt", 1, 2, 3});
    const Bytes without = BuildDirectory(contents);
    contents.folders = {"e/\xC3\xA9", "z"};
    const Bytes built = BuildDirectory(contents);
    const Bytes file =
        FileChunks({Chunk("NAME", ToBytes("a.txt")), Chunk("PTRL", Numbers({1, 2, 3}))});
    // The LIST header's 8 bytes plus the single FILE reach exactly to the end, so no FOLD chunk
    // was written.
    EXPECT_EQ(Bytes(without.end() - static_cast<std::ptrdiff_t>(file.size() + 8), without.end()),
              Chunk("LIST", file));
    const Bytes list = Chunk(
        "LIST", Join({file, Chunk("FOLD", ToBytes("e/\xC3\xA9")), Chunk("FOLD", ToBytes("z"))}));
    ASSERT_GE(built.size(), list.size());
    EXPECT_EQ(Bytes(built.end() - static_cast<std::ptrdiff_t>(list.size()), built.end()), list);
    const auto parsed = Parse(built);
    ASSERT_EQ(parsed->result, 0u);
    ASSERT_EQ(parsed->archive.folders.size(), 2u);
    // The folder's '/' is read back as '\\' and its UTF-8 é as U+00E9.
    EXPECT_TRUE(parsed->archive.folders[0] == L"e\\\u00E9");
}

}  // namespace
}  // namespace sfx
