// Entry paths: which the library takes, the names beside them, the layouts, and packages
// whose entries carry paths and are unpacked by the stub.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/common.h"
#include "pack/pack.h"
#include "package.h"
#include "package_lib_fixture.h"
#include "record/record.h"
#include "support/test_files.h"
#include "test_stub.h"

namespace sfx::pack {
namespace {

using library_testing::kTime;
using library_testing::PackageLibraryTest;
using library_testing::ReadFile;
using library_testing::WriteFile;

using testing_support::TestKey;

// The stub's own check of a path decides; the words say which part fails and why.
TEST(EntryPaths, TakesWhatTheStubWritesAndNamesWhyNot) {
    const std::string longest = std::string(119, 'a') + "/" + std::string(120, 'b');
    std::string deepest;
    for (uint32_t i = 0; i < kMaxEntryPathParts; ++i) deepest += (i ? "/" : "") + std::string("d");
    const char* const kTaken[] = {
        "top.txt",
        "caf\xC3\xA9/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC/a.txt",
        "\xD0\x9A\xD0\xB8\xD1\x80/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.bin",
        "a b/c.d/e",
        longest.c_str(),
        deepest.c_str()};
    for (const char* path : kTaken) EXPECT_EQ(EntryPathProblem(path), "") << path;

    struct Refused {
        std::string path;
        const char* words;
    };
    const Refused kRefused[] = {
        {"../x", "a part \"..\", which would lead out of its folder"},
        {"a/./b", "a part \".\""},
        {"a//b", "an empty part"},
        {"a/", "an empty part"},
        {"/a", "an empty part"},
        {"nul/x.txt", "a device name that Windows reserves"},
        {"x/COM\xC2\xB9.log", "a device name that Windows reserves"},
        {"a:b/c", "':', which Windows forbids"},
        {"\xE6\x97\xA5?/c", "'?', which Windows forbids"},
        {"x\\y", "a folder separator"},
        {"dir./x", "ends in a dot or a blank"},
        {"\xCE\xB1 /x", "ends in a dot or a blank"},
        {"tab\there", "a control character"},
        {longest + "b", "longer than the 240 bytes (UTF-8) the stub takes"},
        {deepest + "/d", "more than 32 parts"},
        {"bad\xFF", "not valid UTF-8"},
    };
    for (const Refused& refused : kRefused) {
        EXPECT_NE(EntryPathProblem(refused.path).find(refused.words), std::string::npos)
            << refused.path << ": " << EntryPathProblem(refused.path);
    }
}

// The name beside a path: what an earlier stub reads, and refuses where 8-bit text cannot say
// it, one '?' a character.
TEST(EntryPaths, NameBesideAPathIsEightBitWithBackslashes) {
    EXPECT_EQ(NameOfPath("docs/read me.txt"), "docs\\read me.txt");
    EXPECT_EQ(NameOfPath("caf\xC3\xA9/\xCE\xB1\xCE\xB2/\xE6\x97\xA5.txt"), "caf\xE9\\??\\?.txt");
    EXPECT_EQ(NameOfPath("\xF0\x9F\x98\x80.bin"), "?.bin");
}

// Windows compares names without case, in every script names use: such pairs are one file.
TEST(EntryPaths, WindowsKeysFoldCaseInTheScriptsNamesUse) {
    const std::pair<const char*, const char*> kSame[] = {
        {"Docs/Read.TXT", "docs/read.txt"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},                // été, ÉTÉ
        {"\xC3\xBF", "\xC5\xB8"},                                  // ÿ, Ÿ
        {"\xCE\xB1\xCF\x82\xCE\xAC", "\xCE\x91\xCE\xA3\xCE\x86"},  // αςά, ΑΣΆ
        {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},                  // жё, ЖЁ
        {"\xEF\xBD\x81", "\xEF\xBC\xA1"},                          // ａ, Ａ
    };
    for (const auto& [a, b] : kSame) EXPECT_EQ(WindowsKey(a), WindowsKey(b)) << a << " " << b;
    EXPECT_NE(WindowsKey("a.txt"), WindowsKey("b.txt"));
    EXPECT_NE(WindowsKey("\xE6\x97\xA5"), WindowsKey("\xE6\x9C\xAC"));
}

// By default every listed file carries its path, and a packed one is unpacked by the stub,
// the files of one method and kind from one solid block, listed together; the earlier layout
// carries a path only where one is needed, and unpacks nothing.
TEST_F(PackageLibraryTest, LayoutsSayWhereEachFileLiesAndWhetherItIsUnpacked) {
    struct Expected {
        const char* name;  // as the reader gives it: the path with '\\' when there is one
        bool fromPath;
        bool unpack;
        bool sliced = false;
    };
    struct Layout {
        bool asStoredRecords;
        Expected entries[5];
    };
    const Layout kLayouts[] = {
        {false,
         {{"setup.record", false, false},
          {"notes.txt", true, true, true},
          {"sub\\\xCE\xB1.txt", true, true, true},
          {"data.bin", true, true},
          {"signed.txt", true, false}}},
        {true,
         {{"setup.record", false, false},
          {"notes.txt", false, false},
          {"data.bin", false, false},
          {"signed.txt", false, false},
          {"sub\\\xCE\xB1.txt", true, false}}},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.asStoredRecords);
        PackageRequest request = Request(1);
        request.asStoredRecords = layout.asStoredRecords;
        request.files.push_back({Path("notes.txt"), Method::kZlib, "sub/\xCE\xB1.txt"});
        const fs::path package = Path("layout.exe");
        WritePackage(request, package);
        SfxArchive archive;
        HoldPackage(package, archive);
        ASSERT_EQ(ReadPackageDirectory(package, archive), kOk);
        ASSERT_EQ(archive.entries.size(), std::size(layout.entries));
        for (size_t i = 0; i < std::size(layout.entries); ++i) {
            SCOPED_TRACE(i);
            std::wstring name;
            ASSERT_TRUE(WideFromUtf8(layout.entries[i].name, name));
            EXPECT_EQ(archive.entries[i].name, name);
            EXPECT_EQ(archive.entries[i].fromPath, layout.entries[i].fromPath);
            EXPECT_EQ(archive.entries[i].unpack, layout.entries[i].unpack);
            EXPECT_EQ(archive.entries[i].sliced, layout.entries[i].sliced);
        }
    }
}

// Gives the package a directory of `entries` (their ranges those the package lists), closed
// again with test key 1 over the whole: a packager that writes paths and entries the stub
// unpacks, which the request cannot ask for.
void RewriteDirectory(const fs::path& package, const std::vector<DirectoryEntry>& entries) {
    SfxArchive archive;
    ASSERT_EQ(ReadPackageDirectory(package, archive), kOk);
    DirectoryContents contents;
    contents.storedName = Utf8FromWide(archive.storedName);
    contents.storedCommandLine = Utf8FromWide(archive.storedCommandLine);
    contents.mainProgramOffset = archive.mainProgramOffset;
    contents.mainProgramLength = archive.mainProgramLength;
    contents.entries = entries;
    std::string bytes = ReadFile(package);
    // The directory's record starts where the trailer says, 20 + 48 bytes before the end.
    const size_t trailer = bytes.size() - kRawBlockSize - 20;
    uint32_t directoryOffset = 0;
    std::memcpy(&directoryOffset, bytes.data() + trailer, 4);
    archive.stream.Close();
    bytes.resize(directoryOffset);
    const std::vector<uint8_t> directory = BuildDirectory(contents);
    std::vector<uint8_t> record;
    ASSERT_EQ(
        PackRecord(directory.data(), static_cast<uint32_t>(directory.size()), kMethodZlib, record),
        0);
    bytes.append(record.begin(), record.end());
    bytes.append(kRawBlockSize, '\0');  // no reader checks the directory's own block
    const std::vector<uint8_t> trailerBytes = BuildTrailer(directoryOffset);
    bytes.append(trailerBytes.begin(), trailerBytes.end());
    WriteFile(package, bytes);
    uint8_t digest[kDigestSize];
    ASSERT_EQ(Md5OfSignedRange(Wide(package), static_cast<uint32_t>(bytes.size()), digest, nullptr),
              kOk);
    uint8_t signature[kSignatureSize];
    TestKey(1).Sign(digest, kDigestSize, signature);
    const std::vector<uint8_t> block = MakeRawBlock(signature);
    bytes.append(block.begin(), block.end());
    WriteFile(package, bytes);
}

// The package of Request(1) with a file that is itself a packed record, and a directory that
// gives notes.txt and record.bin a path and has the stub unpack them, data.bin a path alone.
class PathsAndUnpackingTest : public PackageLibraryTest {
  protected:
    PathsAndUnpackingTest() {
        const std::string inner = "a record the setup program reads as it is";
        std::vector<uint8_t> record;
        PackRecord(reinterpret_cast<const uint8_t*>(inner.data()),
                   static_cast<uint32_t>(inner.size()), kMethodZlib, record);
        WriteFile(Path("record.bin"), std::string(record.begin(), record.end()));
        PackageRequest request = Request(1);
        request.files.push_back({Path("record.bin"), Method::kZlib});
        WritePackage(request, Path("package.exe"));
        SfxArchive archive;
        EXPECT_EQ(ReadPackageDirectory(Path("package.exe"), archive), kOk);
        for (const PackedFileEntry& entry : archive.entries) {
            entries_.push_back({Utf8FromWide(entry.name), entry.offset, entry.length, kTime});
        }
    }

    // Extracts the package as it is now into `folder`; the PackError's message when it fails.
    std::string Extract(const fs::path& folder, bool unpack) const {
        try {
            SfxArchive archive;
            HoldPackage(Path("package.exe"), archive);
            const KeySet keys = LoadKeys("", Path("package.exe"), archive);
            EXPECT_EQ(OpenPackage(Path("package.exe"), keys, archive), kOk);
            CheckExtractionFolder(folder);
            ExtractPackage(archive, Path("package.exe"), folder, unpack);
        } catch (const PackError& error) {
            return error.message;
        }
        return "";
    }

    std::vector<DirectoryEntry> entries_;  // setup.record, notes.txt, data.bin, signed.txt,
                                           // record.bin
};

TEST_F(PathsAndUnpackingTest, EntriesAreWrittenUnderTheirFoldersUnpackedOnceWhenMarked) {
    ASSERT_EQ(entries_.size(), 5u);
    entries_[1].path = "docs/notes.txt";
    entries_[1].unpack = true;
    entries_[2].path = "data/deep/data.bin";
    entries_[4].path = "docs/record.bin";
    entries_[4].unpack = true;
    RewriteDirectory(Path("package.exe"), entries_);
    // Stored entries are written as their ranges hold them: records and blocks alike.
    const std::string package = ReadFile(Path("package.exe"));
    const auto range = [&](const DirectoryEntry& entry) {
        return package.substr(entry.offset, entry.length);
    };

    struct Expected {
        std::string name;
        std::string stored;    // without --unpack
        std::string unpacked;  // with it
    };
    const std::string record = ReadFile(Path("record.bin"));
    const Expected expected[] = {
        {Utf8FromWide(kMainProgramName), ReadFile(Path("setup.exe")), ReadFile(Path("setup.exe"))},
        {"setup.record", range(entries_[0]), ReadFile(Path("setup.exe"))},
        {"docs/notes.txt", ReadFile(Path("notes.txt")), ReadFile(Path("notes.txt"))},
        {"data/deep/data.bin", range(entries_[2]), ReadFile(Path("data.bin"))},
        {"signed.txt", ReadFile(Path("signed.txt")), ReadFile(Path("signed.txt"))},
        // What the setup program finds: the file as it was given, a record or not.
        {"docs/record.bin", record, record},
    };
    for (const bool unpack : {false, true}) {
        SCOPED_TRACE(unpack ? "--unpack" : "as the stub writes");
        const fs::path folder = Path(unpack ? "unpacked" : "stored");
        ASSERT_EQ(Extract(folder, unpack), "");
        for (const Expected& file : expected) {
            SCOPED_TRACE(file.name);
            const std::string bytes = ReadFile(folder / file.name);
            EXPECT_EQ(bytes, unpack ? file.unpacked : file.stored);
            int64_t time = 0;
            if (file.name != Utf8FromWide(kMainProgramName)) {
                EXPECT_TRUE(FileModifiedTime(Wide(folder / file.name), time));
                EXPECT_EQ(time, kTime);
            }
        }
    }
}

TEST_F(PathsAndUnpackingTest, APathThatLeavesTheFolderWritesNothing) {
    const char* const kPaths[] = {"../escape.txt", "docs/../../escape.txt", "docs/CON/notes.txt",
                                  "docs/notes.txt."};
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        std::vector<DirectoryEntry> entries = entries_;
        entries[3].path = path;  // signed.txt, after files that would be written before it
        RewriteDirectory(Path("package.exe"), entries);
        const std::vector<std::string> before = Names();
        const std::string message = Extract(Path("out"), false);
        EXPECT_NE(message.find(std::string("\"") + path + "\" leaves the folder"),
                  std::string::npos)
            << message;
        EXPECT_EQ(Names(), before);
    }
}

TEST_F(PathsAndUnpackingTest, AnEntryToUnpackThatHoldsNoRecordWritesNothing) {
    entries_[3].path = "docs/signed.txt";
    entries_[3].unpack = true;  // signed.txt is stored text
    RewriteDirectory(Path("package.exe"), entries_);
    const std::vector<std::string> before = Names();
    for (const bool unpack : {false, true}) {
        const std::string message = Extract(Path("out"), unpack);
        EXPECT_NE(message.find("docs/signed.txt: cannot be unpacked: code 536870929"),
                  std::string::npos)
            << message;
        EXPECT_EQ(Names(), before);
    }
}

// The file's LZMA record unpacks to the file, and its dictionary is no larger than the file
// needs (64 KiB, the encoder's least, for these 50 KB), so the stub's window stays small.
TEST_F(PathsAndUnpackingTest, AnLzmaRecordUnpacksToTheFileWithADictionaryFittedToIt) {
    const std::string data = ReadFile(Path("data.bin"));
    const std::string package = ReadFile(Path("package.exe"));
    const std::string record =
        package.substr(entries_[2].offset, entries_[2].length - kRawBlockSize);
    ASSERT_GT(record.size(), kRecordHeaderSize + 5);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    EXPECT_EQ(RecordMethod(bytes), kMethodLzma);
    EXPECT_EQ(LoadUInt32LE(bytes + kRecordHeaderSize + 1), 1u << 16);
    CMFile stream;
    ASSERT_TRUE(stream.Attach(const_cast<uint8_t*>(bytes), static_cast<uint32_t>(record.size())));
    std::unique_ptr<uint8_t[]> unpacked;
    uint32_t length = 0;
    ASSERT_EQ(UnpackRecord(stream, unpacked, length), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked.get()), length), data);
}

}  // namespace
}  // namespace sfx::pack
