// Extraction to disk of the main program and of listed files by name: what is written, with
// which times, and what a failing disk or an unsafe name stops.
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
using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::ToBytes;
using testing_support::ZlibStoredRecord;

// Extraction from a plain file opened as the archive stream.
class Extraction : public testing::Test {
  protected:
    // Lays out a 100-byte archive stream: bytes 0..19 are 'i' and hold no record magic, the
    // "hello" record starts at offset 20, and 'z' fills the rest. Tests aim offsets at these
    // regions, and the stream stays open for every extraction in the test.
    void SetUp() override {
        // Bytes 0..99 of the "stub": a record of "hello" at 20.
        Bytes file(20, 'i');
        const Bytes record = ZlibStoredRecord(ToBytes("hello"));
        file.insert(file.end(), record.begin(), record.end());
        file.resize(100, 'z');
        ASSERT_TRUE(archive_.stream.OpenForRead(temp_.Write(L"stub.exe", file)));
        // Kept so a test can give the main program exactly the record's length.
        recordLength_ = static_cast<uint32_t>(record.size());
    }

    // Each call replaces the entry list and extracts into the scratch folder's "out" again, so one
    // test can run several extractions against the same open stream.
    Result Extract(std::vector<PackedFileEntry> entries, const ExtractionOptions& options = {}) {
        archive_.entries = std::move(entries);
        return ExtractAllFiles(archive_, temp_.Path(L"out"), options);
    }

    // Gives -1 when the file cannot be stat'ed, which the tests use to show a file was never
    // begun.
    int64_t ModifiedTime(const std::wstring& name) {
        const std::wstring path = temp_.Path(L"out") + L"/" + name;
#ifdef _WIN32
        struct _stat64 info;
        if (_wstat64(path.c_str(), &info) != 0) return -1;
#else
        struct stat info;
        // The wide path is narrowed one element at a time, which holds only for the ASCII names
        // these tests use.
        if (stat(std::string(path.begin(), path.end()).c_str(), &info) != 0) return -1;
#endif
        return info.st_mtime;
    }

    Bytes Out(const std::wstring& name) {
        return ReadAll(temp_.Path(L"out") + L"/" + name);
    }

    ScratchFolder temp_;
    SfxArchive archive_;
    uint32_t recordLength_ = 0;
};

TEST_F(Extraction, MainProgramIsUnpacked) {
    archive_.mainProgramOffset = 20;
    archive_.mainProgramLength = recordLength_ + 48;  // the block behind is read and ignored
    ASSERT_EQ(ExtractMainProgram(archive_, temp_.Path(L"setup.pkg")), 0u);
    EXPECT_EQ(ReadAll(temp_.Path(L"setup.pkg")), ToBytes("hello"));
}

TEST_F(Extraction, MainProgramWithABadRecordCreatesNoFile) {
    archive_.mainProgramOffset = 0;  // 'i' bytes: no magic
    archive_.mainProgramLength = 40;
    EXPECT_EQ(ExtractMainProgram(archive_, temp_.Path(L"setup.pkg")), 1006u);
    // The check passes whether the file is missing or empty.
    EXPECT_TRUE(ReadAll(temp_.Path(L"setup.pkg")).empty());
    archive_.mainProgramOffset = 20;
    archive_.mainProgramLength = recordLength_;
    // The record here is valid, so only the missing folder can fail the step, and it gives 82.
    EXPECT_EQ(ExtractMainProgram(archive_, temp_.Path(L"no-such-folder/setup.pkg")), 82u);
}

// A disk that fails one kind of call the same way every time.
int32_t MovesNothing(int, const void*, uint32_t) {
    // A write that reports zero bytes moved, so the caller cannot make progress.
    return 0;
}
// A read that returns zero, as if the archive ended early.
int32_t ReadsNothing(int, void*, uint32_t) {
    return 0;
}

struct DiskFailureCase {
    const char* what;
    // A factory rather than a table, so each case copies the platform calls only when the test
    // runs.
    DiskCalls (*calls)();
    Result mainProgram;  // the step's own code, whatever the disk's reason
    Result entry;        // the disk's own number
};

class ExtractionDiskFailure : public Extraction,
                              public testing::WithParamInterface<DiskFailureCase> {};

TEST_P(ExtractionDiskFailure, MainProgramGivesItsOwnCodeAListedFileTheDisks) {
    temp_.MakeFolder(L"out");
    archive_.mainProgramOffset = 20;
    archive_.mainProgramLength = recordLength_;
    // The previous calls are restored before any check, so the open checks below go through the
    // platform's calls and not the failing ones.
    const DiskCalls previous = SetDiskCalls(GetParam().calls());
    const Result mainProgram = ExtractMainProgram(archive_, temp_.Path(L"setup.pkg"));
    const Result entry = Extract({{L"a.bin", 20, 10, 0}});
    // The whole record is unpacked here, unlike a.bin, which is copied as stored; both must give
    // the disk's code.
    PackedFileEntry toUnpack{L"b.bin", 20, recordLength_, 0};
    toUnpack.unpack = true;
    const Result unpacked = Extract({toUnpack});
    SetDiskCalls(previous);
    EXPECT_EQ(mainProgram, GetParam().mainProgram) << GetParam().what;
    EXPECT_EQ(entry, GetParam().entry) << GetParam().what;
    EXPECT_EQ(unpacked, GetParam().entry) << GetParam().what << ", an entry to unpack";
    // None leaves a file behind.
    CUFile file;
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"setup.pkg"))) << GetParam().what;
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"out") + L"/a.bin")) << GetParam().what;
    EXPECT_FALSE(file.OpenForRead(temp_.Path(L"out") + L"/b.bin")) << GetParam().what;
}

// A write that moves nothing gives 82 for the main program and the disk-full code for an entry. A
// read that returns nothing gives 1006 for the main program and end-of-handle for an entry.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractionDiskFailure,
                         testing::Values(DiskFailureCase{"a full disk",
                                                         [] {
                                                             DiskCalls calls = PlatformDiskCalls();
                                                             calls.write = MovesNothing;
                                                             return calls;
                                                         },
                                                         kErrorCannotMake, kErrorDiskFull},
                                         DiskFailureCase{"a read of the archive cut short",
                                                         [] {
                                                             DiskCalls calls = PlatformDiskCalls();
                                                             calls.read = ReadsNothing;
                                                             return calls;
                                                         },
                                                         kErrorFileInvalid, kErrorHandleEof}));

TEST_F(Extraction, EntriesAreCopiedAsStoredWithTheirTimes) {
    temp_.MakeFolder(L"out");
    ASSERT_EQ(Extract({{L"a.bin", 20, 10, 1700000000},
                       {L"empty.txt", 5, 0, 86400},
                       {L"zero-time", 0, 3, 0},
                       {L"past-end.bin", 95, 10, 1},
                       {L"a.bin", 0, 4, 2}}),
              0u);
    // The two a.bin entries have different offsets and lengths, so the bytes and the time show
    // which one was written last.
    EXPECT_EQ(Out(L"a.bin"), ToBytes("iiii")) << "the later entry of a name wins";
    EXPECT_EQ(ModifiedTime(L"a.bin"), 2);
    EXPECT_TRUE(Out(L"empty.txt").empty());
    EXPECT_EQ(ModifiedTime(L"empty.txt"), 86400);
    // A time of 0 is still stamped on the file rather than skipped.
    EXPECT_EQ(ModifiedTime(L"zero-time"), 0);
    // The stream is 100 bytes, so the range 95..104 yields five 'z' bytes. The remaining five
    // bytes are zeros, and the full length of 10 is kept.
    EXPECT_EQ(Out(L"past-end.bin"), (Bytes{'z', 'z', 'z', 'z', 'z', 0, 0, 0, 0, 0}));
}

TEST_F(Extraction, TimesFrom2038OnAreStampedAsSuch) {
    temp_.MakeFolder(L"out");
    // 2147483648 is one past the largest signed 32-bit value, so the time must travel in 64 bits
    // to come back unchanged.
    ASSERT_EQ(Extract({{L"late.bin", 20, 4, 2147483648LL}}), 0u);
    EXPECT_EQ(ModifiedTime(L"late.bin"), 2147483648LL);
}

TEST_F(Extraction, MissingSubfolderStopsWithPathNotFound) {
    temp_.MakeFolder(L"out");
    // On one worker: beside it, another could have begun the file after the failing one.
    ExtractionOptions oneWorker;
    oneWorker.workers = 1;
    // The middle entry names a subfolder "sub" that does not exist under out. The entry before it
    // stays written and the one after it is never begun.
    EXPECT_EQ(Extract({{L"first", 0, 2, 0}, {L"sub\\x", 0, 2, 0}, {L"after", 0, 2, 0}}, oneWorker),
              kErrorPathNotFound);
    EXPECT_EQ(Out(L"first"), ToBytes("ii"));
    EXPECT_EQ(ModifiedTime(L"after"), -1);
}

TEST(IsSafeEntryName, RefusesNamesThatLeaveTheFolder) {
    // These names are empty, step up a level with either separator, are rooted, carry a drive or a
    // colon, or start with a double separator.
    for (const wchar_t* name : {L"", L"..", L"..\\x", L"a\\..\\..\\x", L"../x", L"a/../../x",
                                L"\\x", L"/x", L"C:x", L"C:\\x", L"x:stream", L"\\\\server\\x"}) {
        EXPECT_FALSE(IsSafeEntryName(name)) << std::string(name, name + std::wcslen(name));
    }
    // Dots inside a name are accepted; only ".." as a whole component is refused.
    for (const wchar_t* name : {L"setup.exe", L"sub\\file.txt", L"..name", L"a..b", L"x.."}) {
        EXPECT_TRUE(IsSafeEntryName(name)) << std::string(name, name + std::wcslen(name));
    }
}

TEST_F(Extraction, UnsafeNameWritesNothingAndStopsTheExtraction) {
    temp_.MakeFolder(L"out");
    EXPECT_EQ(Extract({{L"..\\escaped", 0, 2, 0}, {L"after", 0, 2, 0}}), kErrorInvalidName);
    // The check looks in the folder above out, which is where the escaping name would have landed.
    EXPECT_TRUE(ReadAll(temp_.Path(L"escaped")).empty());
    EXPECT_EQ(ModifiedTime(L"after"), -1);
    // The name is refused before a byte is read or allocated for its range.
    EXPECT_EQ(Extract({{L"..\\big", 0, 0x7FFFFFF0u, 0}}), kErrorInvalidName);
}

}  // namespace
}  // namespace sfx
