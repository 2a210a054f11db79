// Entries given as paths and entries to unpack: which paths are refused, and the trees that
// extraction makes of the others.
#include "archive/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/common.h"
#include "pack/pack.h"
#include "record/record.h"
#include "signing/signing.h"
#include "support/core_testing.h"
#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::Text;
using testing_support::ToBytes;

// Paths given here are wide and joined by backslashes. The list to refuse covers climbing out, '.'
// parts, drives and stream colons, rooted and server paths, empty parts, a trailing backslash,
// forward slashes, device names with or without an extension or trailing blank, parts that end in
// a dot or a blank, wildcards and other characters Windows will not put in a name, a tab, and one
// part too many.
TEST(IsSafeEntryPath, RefusesPathsThatLeaveTheFolderOrThatWindowsCannotMake) {
    // deep begins with one part and the loop adds 31 more, so it has 32 parts. deep + "\\p" has 33
    // and must be refused, while deep itself must pass, so the limit sits at exactly 32 parts.
    const std::wstring deep = [] {
        std::wstring path = L"p";
        for (int i = 1; i < 32; ++i) path += L"\\p";
        return path;
    }();
    for (const std::wstring& path : {std::wstring(L""),
                                     std::wstring(L".."),
                                     std::wstring(L"..\\x"),
                                     std::wstring(L"a\\..\\..\\x"),
                                     std::wstring(L"a\\.."),
                                     std::wstring(L"."),
                                     std::wstring(L"a\\.\\b"),
                                     std::wstring(L"C:\\x"),
                                     std::wstring(L"C:x"),
                                     std::wstring(L"a\\x:stream"),
                                     std::wstring(L"\\x"),
                                     std::wstring(L"\\\\server\\x"),
                                     std::wstring(L"a\\\\b"),
                                     std::wstring(L"a\\"),
                                     std::wstring(L"a/b"),
                                     std::wstring(L"a\\con"),
                                     std::wstring(L"NUL.txt"),
                                     std::wstring(L"com1 .log\\x"),
                                     std::wstring(L"lpt0"),
                                     std::wstring(L"COM\u00B9"),
                                     std::wstring(L"CONOUT$"),
                                     std::wstring(L"a\\trailing."),
                                     std::wstring(L"trailing \\x"),
                                     std::wstring(L"what?"),
                                     std::wstring(L"a*b"),
                                     std::wstring(L"a<b"),
                                     std::wstring(L"a|b"),
                                     std::wstring(L"a\"b"),
                                     std::wstring(L"tab\there"),
                                     deep + L"\\p"}) {
        EXPECT_FALSE(IsSafeEntryPath(path)) << Utf8FromWide(path);
    }
    // These mark the edges of the rules above. '..' inside a longer part passes, and so does a
    // leading dot or blank. Names that only begin like a device ("console.txt", "COM10",
    // "nul-not.txt") pass too, so a device name is matched as a whole name before any extension.
    for (const std::wstring& path :
         {std::wstring(L"setup.exe"), std::wstring(L"a\\b\\c.txt"), std::wstring(L"..name"),
          std::wstring(L"a..b\\.hidden"), std::wstring(L"console.txt"), std::wstring(L"COM10"),
          std::wstring(L"nul-not.txt"), std::wstring(L" leading blank"),
          std::wstring(L"Gr\u00FC\u00DFe\\\u03B5\u03BB\\\u0444\u0430\\\u65E5\u672C.txt"), deep}) {
        EXPECT_TRUE(IsSafeEntryPath(path)) << Utf8FromWide(path);
    }
}

// A stub file holding a zlib record, an LZMA record (each with a block behind it) and stored
// bytes, and a directory made by BuildDirectory for the entries a test names.
class TreeExtraction : public testing::Test {
  protected:
    // Each Put appends to file_, which starts as 64 bytes of 'i', so zlib_ sits at offset 64 and
    // each later piece sits right after the one before. stub.exe is written only once all three
    // pieces are in, and the stream is opened on it. A test that appends more must close the
    // stream and reopen it itself.
    void SetUp() override {
        file_ = Bytes(64, 'i');
        zlibData_ = Text(300000, 1, 9973);
        lzmaData_ = Text(200000, 2, 9973);
        zlib_ = Put(Packed(zlibData_, kMethodZlib));
        lzma_ = Put(Packed(lzmaData_, kMethodLzma));
        stored_ = Put(ToBytes("stored as it is"));
        ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file_)));
        out_ = temp_.MakeFolder(L"out");
    }

    // Where a piece sits in file_: the byte offset and length that a DirectoryEntry takes.
    struct Placed {
        uint32_t offset;
        uint32_t length;
    };
    // The length that Put records counts the kRawBlockSize filler as well, so an entry spans the
    // record and the block after it.
    static Bytes Packed(const Bytes& data, int method) {
        Bytes record;
        PackRecord(data.data(), static_cast<uint32_t>(data.size()), method, record);
        record.resize(record.size() + kRawBlockSize, 0x5A);  // its block, read past
        return record;
    }
    Placed Put(const Bytes& bytes) {
        const Placed placed{static_cast<uint32_t>(file_.size()),
                            static_cast<uint32_t>(bytes.size())};
        file_.insert(file_.end(), bytes.begin(), bytes.end());
        return placed;
    }
    // The entry's name is "fallback" and its time is 1600000000. path then replaces that name for
    // extraction, and the first test reads the time back as the written file's modified time.
    static DirectoryEntry Entry(const std::string& path, Placed placed, bool unpack) {
        DirectoryEntry entry{"fallback", placed.offset, placed.length, 1600000000};
        entry.path = path;
        entry.unpack = unpack;
        return entry;
    }
    // The entries and empty folders as the stub reads them back from the directory.
    Result Extract(const std::vector<DirectoryEntry>& entries,
                   const std::vector<std::string>& folders = {}) {
        // When the directory fails to read back, that result is returned unchanged and nothing is
        // extracted, so out_ stays as it was. The refusal tests depend on this.
        const Result parsed = ReadBackEntries(archive_, entries, folders);
        return parsed != kOk ? parsed : ExtractAllFiles(archive_, out_);
    }
    // The path is UTF-8 with '/'. It is widened and joined to out_ with '/'.
    Bytes Out(const std::string& path) const {
        std::wstring wide;
        WideFromUtf8(path, wide);
        return ReadAll(out_ + L"/" + wide);
    }
    bool OutIsEmpty() const { return std::filesystem::is_empty(std::filesystem::path(out_)); }
    // Whether `path` (UTF-8, '/') is a folder of the output that holds nothing.
    bool OutIsEmptyFolder(const std::string& path) const {
        const std::filesystem::path folder =
            std::filesystem::path(out_) / std::filesystem::u8path(path);
        // is_symlink is checked first because is_directory follows a link and would count a link
        // to a folder as a folder.
        return !std::filesystem::is_symlink(folder) && std::filesystem::is_directory(folder) &&
               std::filesystem::is_empty(folder);
    }

    ScratchFolder temp_;
    SfxArchive archive_;
    Bytes file_;
    Bytes zlibData_;
    Bytes lzmaData_;
    Placed zlib_{};
    Placed lzma_{};
    Placed stored_{};
    std::wstring out_;
};

TEST_F(TreeExtraction, MakesTheFoldersOfPathsInEveryScriptAndUnpacksWhatItIsToldTo) {
    const std::string accented =
        "Gr\xC3\xBC\xC3\x9F"
        "e/caf\xC3\xA9.txt";
    const std::string greek =
        "Gr\xC3\xBC\xC3\x9F"
        "e/\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD"
        "\xCE\xB9\xCE\xBA\xCE\xAC/\xCE\xB1.bin";
    const std::string cyrillic = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B/\xD0\xB4.txt";
    const std::string cjk =
        "\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95\xE3\x82\xA9/"
        "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.dat";
    // Entries share records. greek and cjk both point at zlib_, but only greek unpacks it; cjk
    // gets the record's raw bytes.
    ASSERT_EQ(Extract({Entry(accented, stored_, false), Entry(greek, zlib_, true),
                       Entry(cyrillic, lzma_, true), Entry(cjk, zlib_, false),
                       Entry("top.txt", lzma_, true)}),
              0u);
    EXPECT_EQ(Out(accented), ToBytes("stored as it is"));
    EXPECT_TRUE(Out(greek) == zlibData_);
    EXPECT_TRUE(Out(cyrillic) == lzmaData_);
    // The stored copy spans zlib_.length bytes, so it includes the filler behind the record.
    EXPECT_TRUE(Out(cjk) ==
                Bytes(file_.begin() + zlib_.offset, file_.begin() + zlib_.offset + zlib_.length))
        << "without UNPK, written as stored";
    EXPECT_TRUE(Out("top.txt") == lzmaData_);
    int64_t seconds = 0;
    std::wstring wide;
    WideFromUtf8(cyrillic, wide);
    // Only the Cyrillic file's time is checked. It must equal the entry's 1600000000 to the
    // second.
    ASSERT_TRUE(FileModifiedTime(out_ + L"/" + wide, seconds));
    EXPECT_EQ(seconds, 1600000000);
}

// A tree of more folders than a worker keeps held from one file to the next: the folders it
// lets go of are made and held again when a later file needs them, and every file lands.
TEST_F(TreeExtraction, ATreeOfManyFoldersIsWrittenWhole) {
    std::vector<DirectoryEntry> entries;
    // Each even i gets its own folder f0, f2 … f698. An odd number mod 50 stays odd, so odd i fall
    // in f1 … f49. For example, i = 51 goes to f1, which was made at i = 1. Each of those 25
    // folders takes 14 files spread over the whole run.
    for (int i = 0; i < 700; ++i) {
        // Every other file goes back to a folder of the first ones.
        const int folder = i % 2 == 0 ? i : i % 50;
        const std::string path = "f" + std::to_string(folder) + "/g/" + std::to_string(i) + ".txt";
        entries.push_back(Entry(path, stored_, false));
    }
    ASSERT_EQ(Extract(entries), kOk);
    for (const DirectoryEntry& entry : entries) {
        EXPECT_EQ(Out(entry.path), ToBytes("stored as it is")) << entry.path;
    }
}

TEST_F(TreeExtraction, TheMainProgramIsUnpackedThroughItsBuffersWhateverItsSize) {
    // 3u << 20 is 3 MiB.
    const Bytes big = Text(3u << 20, 3, 9973);  // larger than the unpacking's buffers
    for (const int method : {kMethodZlib, kMethodLzma}) {
        const Placed placed = Put(Packed(big, method));
        // file_ grows by each method's record. The stream is closed before stub.exe is rewritten,
        // then reopened on the longer file, so on the second pass the zlib record still sits ahead
        // of the LZMA one.
        archive_.stream.Close();
        ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file_)));
        // ExtractMainProgram finds the record through these two fields, not through a directory
        // entry.
        archive_.mainProgramOffset = placed.offset;
        archive_.mainProgramLength = placed.length;
        ASSERT_EQ(ExtractMainProgram(archive_, temp_.Path(L"setup.pkg")), 0u) << method;
        EXPECT_TRUE(ReadAll(temp_.Path(L"setup.pkg")) == big) << method;
    }
}

struct RefusedPathCase {
    const char* what;
    Bytes path;
};

class RefusedPath : public TreeExtraction, public testing::WithParamInterface<RefusedPathCase> {};

TEST_P(RefusedPath, IsRefusedWith123AndNothingIsWritten) {
    DirectoryEntry bad = Entry("", stored_, false);
    // The path is assigned from raw bytes, so bytes that are not UTF-8 reach the directory
    // unchanged.
    bad.path.assign(GetParam().path.begin(), GetParam().path.end());
    // The refused entry comes before a good one, and after.txt is not written either: every path
    // is checked before any file is made.
    EXPECT_EQ(Extract({bad, Entry("after.txt", stored_, false)}), kErrorInvalidName)
        << GetParam().what;
    EXPECT_TRUE(OutIsEmpty()) << GetParam().what;
    // x beside out_ is where the climbing-out cases lead. It must hold nothing afterwards.
    EXPECT_TRUE(ReadAll(temp_.Path(L"x")).empty()) << GetParam().what;
}

// These paths are in the directory's form, UTF-8 joined by '/', which is why a backslash is
// refused here. The same list drives both the file and the folder cases.
const RefusedPathCase kRefusedPaths[] = {
    {"climbing out through a folder part", ToBytes("a/../../x")},
    {"climbing out at once", ToBytes("../x")},
    {"a drive", ToBytes("C:/x")},
    {"a stream colon", ToBytes("a/x:stream")},
    {"rooted", ToBytes("/x")},
    {"an empty part", ToBytes("a//x")},
    {"a backslash", ToBytes("a\\x")},
    {"a device name as a folder", ToBytes("con/x")},
    {"a folder that ends in a dot", ToBytes("a./x")},
    {"not UTF-8", Bytes{'a', '/', 0xFF, 'x'}}};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedPath, testing::ValuesIn(kRefusedPaths));

// Empty folders ("FOLD"): each made with the folders around it, beside the files, in any
// script; a folder that a file's path makes already is taken as it is.
TEST_F(TreeExtraction, MakesEveryEmptyFolderWithTheFoldersAroundIt) {
    const std::string scripts =
        "Gr\xC3\xBC\xC3\x9F"
        "e/\xCE\xB5\xCE\xBB/\xE6\x97\xA5\xE6\x9C\xAC";
    // "a/b/c" needs a and a/b made around it. a is also made by a/x.txt's path, and making it
    // twice must not fail.
    ASSERT_EQ(Extract({Entry("a/x.txt", stored_, false)}, {"a/empty", scripts, "top", "a/b/c"}),
              kOk);
    for (const std::string& folder :
         {std::string("a/empty"), scripts, std::string("top"), std::string("a/b/c")}) {
        EXPECT_TRUE(OutIsEmptyFolder(folder)) << folder;
    }
    EXPECT_EQ(Out("a/x.txt"), ToBytes("stored as it is"));
}

// A folder's path is checked as a file's is, and before anything is written: the files listed
// before it are not written either.
class RefusedFolder : public TreeExtraction, public testing::WithParamInterface<RefusedPathCase> {};

TEST_P(RefusedFolder, IsRefusedWith123AndNothingIsWritten) {
    const std::string bad(GetParam().path.begin(), GetParam().path.end());
    // The good folder "fine" and before.txt are listed ahead of the bad folder, and neither of
    // them may appear.
    EXPECT_EQ(Extract({Entry("before.txt", stored_, false)}, {"fine", bad}), kErrorInvalidName)
        << GetParam().what;
    EXPECT_TRUE(OutIsEmpty()) << GetParam().what;
    EXPECT_TRUE(ReadAll(temp_.Path(L"x")).empty()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFolder, testing::ValuesIn(kRefusedPaths));

TEST_F(TreeExtraction, AFolderChunkThatHoldsNoPathIsRefusedToo) {
    // The folder list holds one empty path.
    EXPECT_EQ(Extract({Entry("before.txt", stored_, false)}, {""}), kErrorInvalidName);
    EXPECT_TRUE(OutIsEmpty());
}

TEST_F(TreeExtraction, AnEmptyFolderWhereAFileOrALinkStandsIsNotMade) {
    temp_.Write(L"out/plain", ToBytes("a file"));
    // plain is a file standing where the folder should be. Making that folder, or one below it,
    // gives kErrorPathNotFound.
    EXPECT_EQ(Extract({}, {"plain"}), kErrorPathNotFound);
    EXPECT_EQ(Extract({}, {"plain/sub"}), kErrorPathNotFound);
#ifndef _WIN32  // a link to a folder outside, where the folder or one around it should be
    const std::wstring victim = temp_.MakeFolder(L"victim");
    std::filesystem::create_directory_symlink(std::filesystem::path(victim),
                                              std::filesystem::path(out_) / "link");
    // A link in the folder's place, or in the place of a folder around it, gives
    // kErrorAccessDenied and is not followed into victim.
    EXPECT_EQ(Extract({}, {"link"}), kErrorAccessDenied);
    EXPECT_EQ(Extract({}, {"link/inside"}), kErrorAccessDenied);
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(victim)));
#endif
}

TEST_F(TreeExtraction, AFolderPartThatIsAFileOrALinkLeadsNowhere) {
    temp_.Write(L"out/plain", ToBytes("a file"));
    // A file where a folder part of the path should be gives kErrorPathNotFound.
    EXPECT_EQ(Extract({Entry("plain/x.txt", stored_, false)}), kErrorPathNotFound);
#ifndef _WIN32  // a link to a folder outside, where the stub's folder should be
    const std::wstring victim = temp_.MakeFolder(L"victim");
    std::filesystem::create_directory_symlink(std::filesystem::path(victim),
                                              std::filesystem::path(out_) / "link");
    // A link at the first folder of the path is refused with kErrorAccessDenied.
    EXPECT_EQ(Extract({Entry("link/x.txt", stored_, false)}), kErrorAccessDenied);
    // Nor at a folder further in.
    temp_.MakeFolder(L"out/ok");
    std::filesystem::create_directory_symlink(std::filesystem::path(victim),
                                              std::filesystem::path(out_) / "ok" / "link");
    EXPECT_EQ(Extract({Entry("ok/link/x.txt", stored_, false)}), kErrorAccessDenied);
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(victim)));
#endif
}

TEST_F(TreeExtraction, AnEntryToUnpackThatHoldsNoGoodRecordGives1006AndLeavesNoFile) {
    Bytes damaged = Packed(zlibData_, kMethodZlib);
    // One byte halfway through the record and its filler is flipped.
    damaged[damaged.size() / 2] ^= 0x55;
    const Placed bad = Put(damaged);
    archive_.stream.Close();
    ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file_)));
    // The good zlib record, given with only half its length.
    const Placed cut{zlib_.offset, zlib_.length / 2};
    // None of these three holds a good record: a damaged one, one cut short, and plain bytes that
    // are no record at all. Each must give kErrorFileInvalid. The same out_ is reused on each
    // pass.
    for (const Placed& placed : {bad, cut, stored_}) {
        EXPECT_EQ(Extract({Entry("d/x.bin", placed, true)}), kErrorFileInvalid) << placed.offset;
        EXPECT_TRUE(Out("d/x.bin").empty()) << placed.offset;
        CUFile file;
        // Opening the path must fail, which shows that no file is left behind, not even an empty
        // one.
        EXPECT_FALSE(file.OpenForRead(out_ + L"/d/x.bin")) << placed.offset;
    }
}

}  // namespace
}  // namespace sfx
