// Whole runs of the real sfxstub.exe on packages made by sfxpack. The exit code is read on
// the Windows side, where it keeps all 32 bits; TEMP points at a folder of the test's own so
// that whatever a run leaves behind is seen; a stand-in main setup program records how it
// was started and what lay in its folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "common/common.h"
#include "driver/decisions.h"
#include "driver/win32/driver.h"
#include "support/core_testing.h"
#include "support/support.h"
#include "win32/handles.h"

namespace sfx {
namespace {

using testing_support::FilesIn;
using testing_support::FromBuild;
using testing_support::ReadText;
using testing_support::RunProgram;
using testing_support::StubRunFolders;

std::wstring Package(const wchar_t* name) {
    return FromBuild(SFX_E2E_PACKAGES) + L"\\" + name;
}

int64_t ModifiedTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    const uint64_t ticks =
        (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
}

class StubRun : public testing::Test {
  protected:
    std::wstring Log() const { return folders_.log(); }
    std::wstring Snapshot(int start) const {
        return folders_.snapshots() + L"\\" + std::to_wstring(start);
    }

    // The command lines of the child's starts, in order.
    std::vector<std::string> Starts() const {
        std::vector<std::string> starts;
        std::istringstream lines(ReadText(Log()));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("START ", 0) == 0) starts.push_back(line.substr(6));
        }
        return starts;
    }

    // Runs `program` with `arguments` and returns its 32-bit exit code.
    DWORD Run(const std::wstring& program, const std::wstring& arguments) {
        const auto run = RunProgram(program, arguments);
        EXPECT_TRUE(run.started) << run.error;
        return run.started ? run.exitCode : 0xDEADBEEF;
    }

    // TEMP, TMP and the stand-in's log and snapshots point into a scratch folder of the test's
    // own for the test's length.
    StubRunFolders folders_{L"sfx-e2e", true};
    const std::wstring scratch_ = folders_.scratch();
    const std::wstring temp_ = folders_.temp();
};

TEST_F(StubRun, StubWithoutArchiveEndsWith1006AndLeavesNoWorkingFolder) {
    EXPECT_EQ(Run(FromBuild(SFX_STUB_PATH), L"/silent"), 1006u);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(StubRun, PackageRunsItsMainProgramWithTheExpandedCommandLine) {
    const std::wstring package = Package(L"good.exe");
    EXPECT_EQ(Run(package, L"/silent"), 0u);

    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    wchar_t shortFolder[MAX_PATH];
    GetShortPathNameW(FromBuild(SFX_E2E_PACKAGES).c_str(), shortFolder, MAX_PATH);
    const std::string folderPrefix = "\"" + Utf8FromWide(temp_) + "\\_cv_sfx.tm~";
    const std::string& line = starts[0];
    EXPECT_EQ(line.rfind(folderPrefix, 0), 0u) << line;
    const std::string expectedTail = "\\corvane.setup\" /from-package /silent /srcpath \"" +
                                     Utf8FromWide(shortFolder) + "\" /sfxname \"E2E Setup\"";
    ASSERT_GE(line.size(), expectedTail.size());
    EXPECT_EQ(line.substr(line.size() - expectedTail.size()), expectedTail);
    // The folder name between: a letter and five digits.
    EXPECT_EQ(line.size(), folderPrefix.size() + 6 + expectedTail.size()) << line;

    EXPECT_TRUE(FilesIn(temp_).empty()) << "the working folder is removed";
}

TEST_F(StubRun, WithoutAStoredCommandLineTheUsersSwitchesAndThePackagesNameGoOn) {
    EXPECT_EQ(Run(Package(L"Product Setup.exe"), L"/silent /lang de"), 0u);
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    wchar_t shortFolder[MAX_PATH];
    GetShortPathNameW(FromBuild(SFX_E2E_PACKAGES).c_str(), shortFolder, MAX_PATH);
    const std::string expectedTail = "\\corvane.setup\" /silent /lang de /srcpath \"" +
                                     Utf8FromWide(shortFolder) +
                                     "\" /sfxname \"Product Setup.exe\"";
    const std::string& line = starts[0];
    ASSERT_GE(line.size(), expectedTail.size()) << line;
    EXPECT_EQ(line.substr(line.size() - expectedTail.size()), expectedTail);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(StubRun, WorkingFolderHoldsTheMainProgramAndTheListedFilesAsStored) {
    const std::wstring package = Package(L"good.exe");
    ASSERT_EQ(Run(package, L"/silent"), 0u);
    const std::wstring snapshot = Snapshot(1);
    EXPECT_EQ(FilesIn(snapshot),
              (std::set<std::wstring>{L"corvane.setup", L"setup.pkg", L"readme.txt", L"data.bin",
                                      L"instui.dll", L"qelPromoTool.exe"}));
    // Compared as booleans: a mismatch of binaries would print megabytes.
    const std::string child = ReadText(FromBuild(SFX_CHILD_PATH));
    EXPECT_TRUE(ReadText(snapshot + L"\\corvane.setup") == child) << "unpacked main program";
    EXPECT_TRUE(ReadText(snapshot + L"\\setup.pkg") == child);

    // The listed files are the package's stored ranges, byte for byte, with their times.
    SfxArchive archive;
    ASSERT_EQ(OpenArchive(archive, package), 0u);
    const std::string bytes = ReadText(package);
    for (const PackedFileEntry& entry : archive.entries) {
        if (entry.name == L"instui.dll" || entry.name == L"qelPromoTool.exe") continue;
        EXPECT_TRUE(ReadText(snapshot + L"\\" + entry.name) ==
                    bytes.substr(entry.offset, entry.length))
            << Utf8FromWide(entry.name);
        EXPECT_EQ(ModifiedTime(snapshot + L"\\" + entry.name), 1700000000)
            << Utf8FromWide(entry.name);
    }
    EXPECT_EQ(ReadText(snapshot + L"\\data.bin"), "stored as it is\n");
    // In this layout (sfxpack create --as-stored-records) a zlib file lies there as its record.
    EXPECT_EQ(ReadText(snapshot + L"\\readme.txt").rfind("QELsetupFPkgFile", 0), 0u);
    // The stub's own resources replace the files of their names from the archive.
    EXPECT_TRUE(ReadText(snapshot + L"\\instui.dll") == ReadText(FromBuild(SFX_INSTUI_PATH)));
    EXPECT_TRUE(ReadText(snapshot + L"\\qelPromoTool.exe") == ReadText(FromBuild(SFX_PROMO_PATH)));
}

TEST_F(StubRun, DigestBlockPackageRuns) {
    EXPECT_EQ(Run(Package(L"digest.exe"), L"/silent"), 0u);
    EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(StubRun, KeyLessStubRunsWithTheKeySfxpackWroteIntoItsCopy) {
    EXPECT_EQ(Run(Package(L"own-keys.exe"), L"/silent"), 0u);
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(StubRun, ThePackageCannotBeRenamedOrWrittenWhileItsRunReadsIt) {
    // A copy of its own, which a rename that succeeded would not take from other tests.
    const std::wstring package = scratch_ + L"\\running.exe";
    ASSERT_TRUE(CopyFileW(Package(L"good.exe").c_str(), package.c_str(), FALSE));
    const testing_support::ScopedEnvironment touch(L"SFX_CHILD_TOUCH", package.c_str());
    EXPECT_EQ(Run(package, L"/silent"), 0u);
    EXPECT_NE(ReadText(Log()).find("TOUCH rename=32 write=32\n"), std::string::npos)
        << ReadText(Log());
    DeleteFileW(package.c_str());
}

TEST_F(StubRun, TamperedPackageStartsNothingAndEndsWith1006) {
    EXPECT_EQ(Run(Package(L"tampered.exe"), L"/silent"), 1006u);
    EXPECT_TRUE(Starts().empty());
    EXPECT_TRUE(FilesIn(temp_).empty());
    EXPECT_EQ(Run(Package(L"tampered.exe"), L"/verysilent /msi"), 1603u);
}

TEST_F(StubRun, AFolderMadeBeforehandUnderTheFirstNameIsSkippedAndLeftAlone) {
    // Started suspended, the stub's main thread id, and so its first folder name, is known
    // before it runs: somebody makes that folder first and puts a program of theirs inside.
    const std::wstring package = Package(L"good.exe");
    std::wstring commandLine = L"\"" + package + L"\" /silent";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(package.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &process));
    const std::wstring theirs = WorkingFolderName(temp_ + L"\\", L'a', process.dwThreadId);
    const bool made = CreateDirectoryW(theirs.c_str(), nullptr) != FALSE;
    const std::string planted = "their program";
    std::ofstream((theirs + L"\\corvane.setup").c_str(), std::ios::binary) << planted;
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0xDEADBEEF;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(made);

    EXPECT_EQ(exitCode, 0u);
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    const std::wstring ours = WorkingFolderName(temp_ + L"\\", L'b', process.dwThreadId);
    EXPECT_EQ(starts[0].rfind("\"" + Utf8FromWide(ours) + "\\corvane.setup\"", 0), 0u) << starts[0];
    EXPECT_EQ(ReadText(theirs + L"\\corvane.setup"), planted) << "their folder is untouched";
    EXPECT_EQ(FilesIn(temp_), std::set<std::wstring>{theirs.substr(temp_.size() + 1)})
        << "ours is removed, theirs left";
}

TEST_F(StubRun, AccentedNamesAreWrittenAsSfxpackExtractsThem) {
    ASSERT_EQ(Run(Package(L"names.exe"), L"/silent"), 0u);
    const std::wstring snapshot = Snapshot(1);
    const std::wstring extracted = Package(L"names-extracted");
    const std::set<std::wstring> names = {L"caf\u00e9 men\u00fc.txt", L"empty file.txt",
                                          L"\u00dcn\u00efc\u00f6d\u00e9 na\u00efve.log"};
    for (const std::wstring& name : names) {
        EXPECT_TRUE(testing_support::Exists(snapshot + L"\\" + name)) << Utf8FromWide(name);
        EXPECT_TRUE(ReadText(snapshot + L"\\" + name) == ReadText(extracted + L"\\" + name))
            << Utf8FromWide(name);
    }
    EXPECT_EQ(FilesIn(extracted).size(), names.size() + 1) << "and corvane.setup";
}

// A file given to sfxpack inside a folder of the packages' folder, and its path there.
struct GivenFile {
    const wchar_t* tree;
    const wchar_t* path;
};

// Each file lies in `snapshot` (the working folder as the setup program found it) under its
// path, with the bytes it was given and the time the packages were made with.
void ExpectFilesAsGiven(const std::wstring& snapshot, const std::vector<GivenFile>& files) {
    for (const GivenFile& file : files) {
        const std::wstring found = snapshot + L"\\" + file.path;
        EXPECT_TRUE(testing_support::Exists(found)) << Utf8FromWide(file.path);
        EXPECT_TRUE(ReadText(found) == ReadText(Package(file.tree) + L"\\" + file.path))
            << Utf8FromWide(file.path);
        EXPECT_EQ(ModifiedTime(found), 1700000000) << Utf8FromWide(file.path);
    }
}

// Files given as folders whose names are in several scripts, packed with zlib and with LZMA:
// the stub makes the folders in its working folder and unpacks each file there, so the setup
// program finds every file under its path with the bytes it was given, and the empty folders
// ("FOLD"), made before it starts: one at the top, and the deepest of a folder of empty ones.
TEST_F(StubRun, TreeInSeveralScriptsIsWrittenUnpackedUnderItsPaths) {
    ASSERT_EQ(Run(Package(L"trees.exe"), L"/silent"), 0u);
    const std::wstring snapshot = Snapshot(1);
    EXPECT_EQ(FilesIn(snapshot),
              (std::set<std::wstring>{L"corvane.setup", L"setup.pkg", L"instui.dll",
                                      L"qelPromoTool.exe", L"caf\u00e9",
                                      L"\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430",
                                      L"\u65e5\u672c\u8a9e", L"na\u00efve", L"empty folder"}));
    for (const std::wstring& empty :
         {std::wstring(L"empty folder"), std::wstring(L"caf\u00e9\\vide\\encore")}) {
        const DWORD attributes = GetFileAttributesW((snapshot + L"\\" + empty).c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            << Utf8FromWide(empty);
        EXPECT_TRUE(FilesIn(snapshot + L"\\" + empty).empty()) << Utf8FromWide(empty);
    }
    EXPECT_EQ(FilesIn(snapshot + L"\\caf\u00e9\\vide"), (std::set<std::wstring>{L"encore"}));
    const std::vector<GivenFile> files = {
        {L"tree-zlib",
         L"caf\u00e9\\\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\\\u03ba\u03b5\u03af\u03bc"
         L"\u03b5\u03bd\u03bf.txt"},
        {L"tree-zlib",
         L"\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430\\\u0444\u0430\u0439\u043b.log"},
        {L"tree-zlib",
         L"\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430\\\u043f\u0443\u0441\u0442\u043e"
         L"\u0439.txt"},
        {L"tree-lzma", L"\u65e5\u672c\u8a9e\\\u6587\u66f8\\\u30c7\u30fc\u30bf.bin"},
        {L"tree-lzma",
         L"na\u00efve\\\u03a9\u03bc\u03ad\u03b3\u03b1\\\u043a\u043e\u043d\u0435\u0446.txt"},
    };
    ExpectFilesAsGiven(snapshot, files);
    EXPECT_TRUE(FilesIn(temp_).empty()) << "the working folder is removed";
}

// A tree packed solid, several files to a block, in zlib and in LZMA: the stub unpacks each
// block once and cuts it into the files, which arrive byte for byte under their paths, each
// with its own time, an empty one among them.
TEST_F(StubRun, SolidTreeIsCutIntoItsFilesByteForByte) {
    ASSERT_EQ(Run(Package(L"solid.exe"), L"/silent"), 0u);
    const std::wstring snapshot = Snapshot(1);
    const std::vector<GivenFile> files = {
        {L"solid-zlib", L"\u6587\u66f8\\\u30ce\u30fc\u30c81.txt"},
        {L"solid-zlib", L"\u6587\u66f8\\\u30ce\u30fc\u30c82.txt"},
        {L"solid-zlib", L"\u6587\u66f8\\\u30ce\u30fc\u30c83.txt"},
        {L"solid-zlib",
         L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\\\u03ba\u03b5\u03af\u03bc"
         L"\u03b5\u03bd\u03bf.txt"},
        {L"solid-zlib",
         L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\\\u03ba\u03b5\u03bd\u03cc.txt"},
        {L"solid-lzma", L"donn\u00e9es\\biblioth\u00e8que1.dll"},
        {L"solid-lzma", L"donn\u00e9es\\biblioth\u00e8que2.dll"},
        {L"solid-lzma", L"journal.log"},
        {L"solid-lzma", L"donn\u00e9es\\trace.log"},
    };
    ExpectFilesAsGiven(snapshot, files);
    EXPECT_TRUE(FilesIn(temp_).empty()) << "the working folder is removed";
}

// The solid tree packed with zstd, the main program too: each block is unpacked once and cut
// into its files, which arrive byte for byte.
TEST_F(StubRun, ZstdTreeIsDeliveredByteForByte) {
    ASSERT_EQ(Run(Package(L"zstd.exe"), L"/silent"), 0u);
    ASSERT_EQ(Starts().size(), 1u);
    const std::wstring snapshot = Snapshot(1);
    const std::vector<GivenFile> files = {
        {L"solid-zlib", L"\u6587\u66f8\\\u30ce\u30fc\u30c81.txt"},
        {L"solid-zlib", L"\u6587\u66f8\\\u30ce\u30fc\u30c83.txt"},
        {L"solid-zlib",
         L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\\\u03ba\u03b5\u03bd\u03cc.txt"},
        {L"solid-lzma", L"donn\u00e9es\\biblioth\u00e8que1.dll"},
        {L"solid-lzma", L"donn\u00e9es\\biblioth\u00e8que2.dll"},
        {L"solid-lzma", L"journal.log"},
    };
    ExpectFilesAsGiven(snapshot, files);
    EXPECT_TRUE(FilesIn(temp_).empty()) << "the working folder is removed";
}

// A zstd record changed in a way a reader must refuse (made by edit_package.py, the package
// signed again so that only the record is at fault): the run ends with 1006, starts nothing
// and leaves nothing. A record of a kind the stub does not know is what an earlier stub
// meets in a zstd package. The control row is changed too, in a way that is sound.
struct ZstdRecordCase {
    const wchar_t* package;
    DWORD exitCode;
};

class ZstdRecords : public StubRun, public testing::WithParamInterface<ZstdRecordCase> {};

TEST_P(ZstdRecords, BadFramesEndWith1006AndLeaveNothing) {
    EXPECT_EQ(Run(Package(GetParam().package), L"/silent"), GetParam().exitCode);
    if (GetParam().exitCode == 0) {
        ASSERT_EQ(Starts().size(), 1u);
        EXPECT_EQ(FilesIn(Snapshot(1)).count(L"frames.txt"), 1u) << "the file is unpacked";
    } else {
        EXPECT_TRUE(Starts().empty());
    }
    EXPECT_TRUE(FilesIn(temp_).empty()) << "the working folder is removed";
}

INSTANTIATE_TEST_SUITE_P(Cases, ZstdRecords,
                         testing::Values(ZstdRecordCase{L"zstd-one.exe", 0},
                                         ZstdRecordCase{L"zstd-window-8m.exe", 0},
                                         ZstdRecordCase{L"zstd-cut.exe", 1006},
                                         ZstdRecordCase{L"zstd-changed-byte.exe", 1006},
                                         ZstdRecordCase{L"zstd-window-16m.exe", 1006},
                                         ZstdRecordCase{L"zstd-record-longer.exe", 1006},
                                         ZstdRecordCase{L"zstd-frame-declares-more.exe", 1006},
                                         ZstdRecordCase{L"zstd-trailing.exe", 1006},
                                         ZstdRecordCase{L"zstd-unknown-magic.exe", 1006}),
                         [](const testing::TestParamInfo<ZstdRecordCase>& info) {
                             std::string name;
                             for (const wchar_t* c = info.param.package; *c && *c != L'.'; ++c) {
                                 if (iswalnum(*c)) name += static_cast<char>(*c);
                             }
                             return name;
                         });

// The solid package as a stub that reads "NAME" and "PTRL" alone sees it: the name of a file
// of a block begins with '?', which Windows refuses, so such a stub writes nothing of the
// block, starts nothing and leaves no folder, rather than writing a block's bytes as a file.
TEST_F(StubRun, StubThatReadsNamesAloneRefusesASolidPackage) {
    EXPECT_EQ(Run(Package(L"solid-names-alone.exe"), L"/silent"), 123u);
    EXPECT_TRUE(Starts().empty());
    EXPECT_TRUE(FilesIn(temp_).empty()) << "the working folder is removed";
}

// Packages signed with Authenticode after they were built (made and checked with
// osslsigncode by make_authenticode_packages.sh).
struct AuthenticodeCase {
    const wchar_t* package;
    DWORD exitCode;  // 0: the child ran once and ended with 0
};

class AuthenticodeSigned : public StubRun, public testing::WithParamInterface<AuthenticodeCase> {};

TEST_P(AuthenticodeSigned, RunsWhenItsOwnSignatureHoldsAndStartsNothingOtherwise) {
    const AuthenticodeCase& c = GetParam();
    const std::wstring package = Package(L"authenticode\\") + c.package;
    EXPECT_EQ(Run(package, L"/silent"), c.exitCode);
    EXPECT_EQ(Starts().size(), c.exitCode == 0 ? 1u : 0u);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AuthenticodeSigned,
                         testing::Values(AuthenticodeCase{L"signed.exe", 0},
                                         AuthenticodeCase{L"nested.exe", 0},
                                         AuthenticodeCase{L"tampered.exe", 1006},
                                         AuthenticodeCase{L"moved-entry.exe", 1006},
                                         AuthenticodeCase{L"plain-signed.exe", 0}));

// Packages closed by each kind of block, for stubs whose copies trust DSA and P-256 keys, or
// P-256 keys alone (modern only). A package the stub refuses starts nothing and leaves
// nothing behind. A package whose signing command signed its closing block alone (its inner
// blocks zeros) runs as any other.
struct SignatureCase {
    const char* name;
    const wchar_t* package;
    DWORD exitCode;  // 0: the child ran once and ended with 0
};

class SignatureKinds : public StubRun, public testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureKinds, RunsWhatItsKeysAndPolicyAcceptAndStartsNothingOtherwise) {
    const SignatureCase& c = GetParam();
    EXPECT_EQ(Run(Package(c.package), L"/silent"), c.exitCode);
    EXPECT_EQ(Starts().size(), c.exitCode == 0 ? 1u : 0u);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureKinds,
    testing::Values(SignatureCase{"P256Signed", L"modern.exe", 0},
                    SignatureCase{"P256OneByteChanged", L"modern-tampered.exe", 1006},
                    SignatureCase{"P256KeyNotInTheSlot", L"unknown-key.exe", 1006},
                    SignatureCase{"ModernOnlyP256Signed", L"modern-only.exe", 0},
                    SignatureCase{"ModernOnlyDsaSigned", L"modern-only-dsa.exe", 1006},
                    SignatureCase{"ModernOnlyDigestClosed", L"modern-only-digest.exe", 1006},
                    SignatureCase{"WithoutTheFlagDsaSigned", L"good.exe", 0},
                    SignatureCase{"TwoKeysSignedByTheSecond", L"second-key.exe", 0},
                    SignatureCase{"SignedOnceByACommand", L"signed-once.exe", 0},
                    SignatureCase{"P256AuthenticodeSigned", L"authenticode\\modern-signed.exe", 0}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

struct ExitCase {
    const wchar_t* codes;
    const wchar_t* arguments;
    size_t starts;
    DWORD exitCode;
};

class ChildExitCodes : public StubRun, public testing::WithParamInterface<ExitCase> {};

TEST_P(ChildExitCodes, RestartsAndMapsAsTheInstallerExpects) {
    const ExitCase& c = GetParam();
    SetEnvironmentVariableW(L"SFX_CHILD_EXIT_CODES", c.codes);
    EXPECT_EQ(Run(Package(L"good.exe"), c.arguments), c.exitCode);
    EXPECT_EQ(Starts().size(), c.starts);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildExitCodes,
                         testing::Values(ExitCase{L"0x20000010,0", L"/silent", 2, 0},
                                         ExitCase{L"0x20000010", L"/silent", 3, 0x20000010},
                                         ExitCase{L"0x20000010", L"/silent /msi", 3, 1603},
                                         ExitCase{L"1223", L"/silent /msi", 1, 1602},
                                         ExitCase{L"0x20000000", L"/silent /msi", 1, 0},
                                         ExitCase{L"5", L"/silent /msi", 1, 1603},
                                         ExitCase{L"259", L"/silent", 1, 259},
                                         ExitCase{L"0xC0000005", L"/silent", 1, 0xC0000005}));

// Registry keys of an installed product, written for one test and removed after it, and the
// product's folder with its setup library.
class InstalledProduct : public StubRun {
  protected:
    static constexpr const wchar_t* kOlder = L"Software\\Tessary Software\\Corvane\\4.0";
    static constexpr const wchar_t* kNewer = L"Software\\CORVANE Software\\Corvane";
    static constexpr const wchar_t* kNewerAlternative = L"Software\\Tessary Software\\Corvane\\5.0";

    void SetUp() override {
        StubRun::SetUp();
        RemoveKeys();
        folder_ = scratch_ + L"\\product";
        CreateDirectoryW(folder_.c_str(), nullptr);
        CreateDirectoryW((folder_ + L"\\Setup").c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(FromBuild(SFX_SETLINK_PATH).c_str(),
                              (folder_ + L"\\Setup\\setlink.dll").c_str(), FALSE));
        SetEnvironmentVariableW(L"SFX_SETLINK_LOG", (scratch_ + L"\\setlink.log").c_str());
        SetEnvironmentVariableW(L"SFX_SETLINK_MODE", L"fail");
    }
    void TearDown() override {
        RemoveKeys();
        SetEnvironmentVariableW(L"SFX_SETLINK_MODE", nullptr);
        SetEnvironmentVariableW(L"SFX_SETLINK_LOG", nullptr);
        StubRun::TearDown();
    }
    static void RemoveKeys() {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Tessary Software");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\CORVANE Software");
    }
    static void Set(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
    // What the library was given, one line a call.
    std::string LibraryCalls() const { return ReadText(scratch_ + L"\\setlink.log"); }
    // A newer-line product of the edition, whose library answers as `mode` says.
    void InstallNewerProduct(const wchar_t* mode) {
        Set(kNewer, L"Product", L"eda");
        Set(kNewer, L"ProgramFolder", folder_);
        SetEnvironmentVariableW(L"SFX_SETLINK_MODE", mode);
    }
    // The quoted path of the main program that the product's library took over.
    std::string ProductsCopy() const {
        return "\"" + Utf8FromWide(folder_) + "\\Setup\\Sfx\\corvane.setup\"";
    }

    std::wstring folder_;
};

TEST_F(InstalledProduct, WithoutAPartProgramPackageNoProductIsAsked) {
    InstallNewerProduct(L"busy");
    EXPECT_EQ(Run(Package(L"no-part-program.exe"), L"/silent"), 0u);
    EXPECT_EQ(LibraryCalls(), "");
    EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(InstalledProduct, OlderLineProductInCapitalsGetsThe8BitPath) {
    Set(kOlder, L"Product", L"CV_PRO");
    Set(kOlder, L"ProgramFolder", folder_);
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/silent"), 0u);
    const std::string calls = LibraryCalls();
    EXPECT_EQ(calls.rfind("narrow:" + Utf8FromWide(temp_) + "\\_cv_sfx.tm~", 0), 0u) << calls;
    EXPECT_NE(calls.find("\\corvane.setup\n"), std::string::npos) << calls;
    EXPECT_EQ(Starts().size(), 1u) << "a refusal leaves the run as it was";
}

TEST_F(InstalledProduct, OlderLineEditionCodeAloneDoesNothing) {
    Set(kOlder, L"Product", L"eda");
    Set(kOlder, L"ProgramFolder", folder_);
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/silent"), 0u);
    EXPECT_EQ(LibraryCalls(), "");
    EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(InstalledProduct, UnreadableNewerCodeLeavesTheOlderOneToDecide) {
    Set(kOlder, L"Product", L"eda");
    Set(kNewerAlternative, L"ProgramFolder", folder_);  // no "Product" here
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/silent"), 0u);
    EXPECT_EQ(LibraryCalls().rfind("wide:", 0), 0u);
}

TEST_F(InstalledProduct, SecondFolderValueIsUsedWhenTheFirstIsMissing) {
    Set(kNewer, L"Product", L"EDB");
    Set(kNewer, L"Corvane4ProgramFolder", folder_);
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/silent"), 0u);
    EXPECT_EQ(LibraryCalls().rfind("wide:", 0), 0u);
}

TEST_F(InstalledProduct, ProgressWindowIsUpWhileTheProductTakesOverAndGoneAfter) {
    // Without a switch the run shows its window, on the virtual screen these tests have.
    InstallNewerProduct(L"ok");
    SetEnvironmentVariableW(L"SFX_SETLINK_WINDOW", L"wait");
    EXPECT_EQ(Run(Package(L"edition.exe"), L""), 0u);
    SetEnvironmentVariableW(L"SFX_SETLINK_WINDOW", nullptr);
    const std::string calls = LibraryCalls();
    EXPECT_NE(calls.find("\nwindow:shown\n"), std::string::npos) << calls;
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].rfind(ProductsCopy(), 0), 0u) << starts[0];
    EXPECT_EQ(FindWindowW(L"AniProgressClass", nullptr), nullptr);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(InstalledProduct, BusyWinsEvenWhenTheLibraryReturnsSuccess) {
    InstallNewerProduct(L"busy-ok");
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/silent"), 0x2000000Au);
    EXPECT_TRUE(Starts().empty());
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/verysilent /msi"), 1603u);
    EXPECT_TRUE(Starts().empty());
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(InstalledProduct, TakenOverTheProductsCopyStartsWithSpawnForDeleter) {
    InstallNewerProduct(L"ok");
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/silent"), 0u);
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].rfind(ProductsCopy(), 0), 0u) << starts[0];
    const std::string tail = " /spawnfordeleter";
    EXPECT_EQ(starts[0].substr(starts[0].size() - tail.size()), tail);
    EXPECT_FALSE(FilesIn(folder_ + L"\\Setup\\Sfx").count(L"corvane.setup"))
        << "deleted after its start";
}

// A 64-bit stub cannot load a 32-bit library, nor a 32-bit stub a 64-bit one: a product
// installed for the other architecture is not handed the run, and setup runs as usual.
TEST_F(InstalledProduct, ALibraryOfTheOtherArchitectureIsNotHandedTheRun) {
    const std::wstring other = FromBuild(SFX_OTHER_ARCH_SETLINK_PATH);
    if (GetFileAttributesW(other.c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "the other architecture's tree is not built";
    }
    ASSERT_TRUE(CopyFileW(other.c_str(), (folder_ + L"\\Setup\\setlink.dll").c_str(), FALSE));
    InstallNewerProduct(L"busy");  // loaded, it would end the run
    EXPECT_EQ(Run(Package(L"edition.exe"), L"/silent"), 0u);
    EXPECT_EQ(LibraryCalls(), "");
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(StubRun, AutorunRunsACopyQuietlyAndEndsWithTheLaunchersResult) {
    SetEnvironmentVariableW(L"SFX_CHILD_EXIT_CODES", L"5");
    EXPECT_EQ(Run(Package(L"good.exe"), L"/Autorun /silent"), 0u);
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    // The copy ran from the first run's working folder: that is its source folder, in its
    // short form.
    wchar_t shortTemp[MAX_PATH];
    GetShortPathNameW(temp_.c_str(), shortTemp, MAX_PATH);
    const std::string source = " /srcpath \"" + Utf8FromWide(shortTemp) + "\\";
    EXPECT_NE(starts[0].find(source), std::string::npos) << starts[0];
    EXPECT_NE(starts[0].find(" /silent /srcpath"), std::string::npos) << starts[0];
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(StubRun, AutorunNotFirstGivesTheCopyAnEmptyArgumentText) {
    EXPECT_EQ(Run(Package(L"good.exe"), L"/silent /Autorun"), 0u);
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].find("/silent"), std::string::npos) << starts[0];
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(StubRun, AutorunFromAReadOnlyStubStillRemovesItsCopy) {
    const std::wstring stub = scratch_ + L"\\readonly.exe";
    ASSERT_TRUE(CopyFileW(Package(L"good.exe").c_str(), stub.c_str(), FALSE));
    SetFileAttributesW(stub.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Run(stub, L"/Autorun /silent"), 0u);
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_TRUE(FilesIn(temp_).empty());
    SetFileAttributesW(stub.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(StubRun, DllPlantedBesideThePackageIsNotLoaded) {
    // Wine prefers its own comctl32 unless told otherwise. Told (for these two programs) to
    // prefer a copy on disk, it searches as Windows does, so the test shows what a planted
    // DLL would do there.
    const std::wstring folder = scratch_ + L"\\downloads";
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(FromBuild(SFX_PLANTED_PATH).c_str(), (folder + L"\\comctl32.dll").c_str(),
                          FALSE));
    ASSERT_TRUE(CopyFileW(Package(L"good.exe").c_str(), (folder + L"\\setup.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(FromBuild(SFX_IMPORTER_PATH).c_str(),
                          (folder + L"\\importer.exe").c_str(), FALSE));
    const std::wstring mark = scratch_ + L"\\planted-dll-loaded";
    SetEnvironmentVariableW(L"SFX_PLANTED_MARK", mark.c_str());
    for (const wchar_t* program : {L"importer.exe", L"setup.exe"}) {
        const std::wstring key =
            std::wstring(L"Software\\Wine\\AppDefaults\\") + program + L"\\DllOverrides";
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        const wchar_t order[] = L"native,builtin";
        RegSetValueExW(handle, L"comctl32", 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                       sizeof(order));
        RegCloseKey(handle);
    }

    // The control: a program that imports comctl32 by name loads the planted copy.
    Run(folder + L"\\importer.exe", L"");
    const bool controlLoaded = GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(mark.c_str());
    EXPECT_EQ(Run(folder + L"\\setup.exe", L"/silent"), 0u);
    const bool stubLoaded = GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES;

    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\importer.exe");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\setup.exe");
    SetEnvironmentVariableW(L"SFX_PLANTED_MARK", nullptr);
    EXPECT_TRUE(controlLoaded) << "the test cannot show anything if the control is not fooled";
    EXPECT_FALSE(stubLoaded);
    EXPECT_EQ(Starts().size(), 1u);
}

TEST_F(StubRun, FileLockedForASecondAfterTheChildEndsIsStillRemoved) {
    SetEnvironmentVariableW(L"SFX_CHILD_HOLD", L"readme.txt");
    EXPECT_EQ(Run(Package(L"good.exe"), L"/silent"), 0u);
    SetEnvironmentVariableW(L"SFX_CHILD_HOLD", nullptr);
    EXPECT_EQ(Starts().size(), 1u);
    EXPECT_TRUE(FilesIn(temp_).empty()) << "the retries outlast the lock";
}

TEST_F(StubRun, NonAsciiTempAndPackageFoldersWork) {
    const std::wstring temp = scratch_ + L"\\t\u00e9mp-\u4e34\u65f6";
    const std::wstring downloads = scratch_ + L"\\D\u00f3wnloads-\u4e0b\u8f7d";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    const std::wstring package = downloads + L"\\Setup-\u00e4\u4e2d.exe";
    ASSERT_TRUE(CopyFileW(Package(L"good.exe").c_str(), package.c_str(), FALSE));
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    EXPECT_EQ(Run(package, L"/silent"), 0u);
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find("_cv_sfx.tm~"), std::string::npos) << starts[0];
    EXPECT_TRUE(FilesIn(temp).empty());
    // The same with "/Autorun": the copy keeps the non-ASCII name.
    EXPECT_EQ(Run(package, L"/Autorun /silent"), 0u);
    EXPECT_EQ(Starts().size(), 2u);
    EXPECT_TRUE(FilesIn(temp).empty());
}

// A run started without waiting for it, its process ended and closed at the end.
class RunningStub {
  public:
    RunningStub(const std::wstring& program, const std::wstring& arguments) {
        std::wstring commandLine = L"\"" + program + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &created)) {
            CloseHandle(created.hThread);
            process_ = created.hProcess;
        }
    }
    ~RunningStub() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    RunningStub(const RunningStub&) = delete;
    RunningStub& operator=(const RunningStub&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD Wait() const {
        DWORD exitCode = 0xDEADBEEF;
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &exitCode);
        return exitCode;
    }

  private:
    HANDLE process_ = nullptr;
};

// Folders outside the working folder that a run must never touch.
struct Victim {
    explicit Victim(const std::wstring& folder) : path(folder) {
        CreateDirectoryW(path.c_str(), nullptr);
        testing_support::WriteBytes(path + L"\\precious.txt", "keep me");
    }
    bool Intact() const { return ReadText(path + L"\\precious.txt") == "keep me"; }
    std::wstring path;
};

TEST_F(StubRun, WhileTheChildRunsItsFolderCannotBeMovedAwayOrReplaced) {
    const Victim victim(scratch_ + L"\\victim");
    const std::wstring go = scratch_ + L"\\go";
    SetEnvironmentVariableW(L"SFX_CHILD_WAIT_FOR", go.c_str());
    RunningStub stub(Package(L"good.exe"), L"/silent");
    SetEnvironmentVariableW(L"SFX_CHILD_WAIT_FOR", nullptr);
    ASSERT_TRUE(stub.started());
    // The child logs its start, then waits for the go file.
    for (int i = 0; i < 1200 && Starts().empty(); ++i) Sleep(50);
    const std::vector<std::string> starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    const size_t end = starts[0].find("\\corvane.setup\"");
    ASSERT_NE(end, std::string::npos) << starts[0];
    std::wstring folder;
    ASSERT_TRUE(WideFromUtf8(starts[0].substr(1, end - 1), folder));

    // Moved away, the folder's name would be free for a link to the victim: the move is
    // refused, and so the name stays the folder's.
    const std::wstring away = temp_ + L"\\moved-away";
    EXPECT_FALSE(MoveFileExW(folder.c_str(), away.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
    EXPECT_FALSE(MoveFileExW(victim.path.c_str(), folder.c_str(), 0)) << "the name is taken";
    EXPECT_FALSE(testing_support::Exists(away));

    testing_support::WriteBytes(go, "");
    EXPECT_EQ(stub.Wait(), 0u);
    EXPECT_TRUE(victim.Intact());
    EXPECT_TRUE(FilesIn(temp_).empty()) << "the run ends in its own folder and removes it";
}

TEST_F(StubRun, ARunSweepsTheFoldersOfKilledRunsAndLeavesThoseStillInUse) {
    const auto leftOver = [&](const std::wstring& name) {
        const std::wstring folder = temp_ + L"\\" + name;
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\made-by-child").c_str(), nullptr);
        testing_support::WriteBytes(folder + L"\\corvane.setup", "program");
        testing_support::WriteBytes(folder + L"\\made-by-child\\log.txt", "log");
        EXPECT_TRUE(testing_support::SetUnchangedFor(folder, 2)) << "left two hours ago";
        return folder;
    };
    std::vector<std::wstring> killed;
    for (uint32_t run = 1; run <= 5; ++run) {
        killed.push_back(WorkingFolderName(L"", static_cast<wchar_t>(L'a' + run), run));
        leftOver(killed.back());
    }
    // A run still going holds its folder as the stub does.
    const std::wstring liveName = WorkingFolderName(L"", L'a', 7);
    const FileHandle live(CreateHeldFolder((temp_ + L"\\" + liveName).c_str(), nullptr));
    ASSERT_TRUE(live);
    testing_support::WriteBytes(temp_ + L"\\" + liveName + L"\\corvane.setup", "running");
    ASSERT_TRUE(testing_support::SetUnchangedFor(temp_ + L"\\" + liveName, 2));
    // A killed run's child still has a file open.
    const std::wstring inUseName = WorkingFolderName(L"", L'a', 8);
    const std::wstring inUse = leftOver(inUseName);
    FileHandle open(CreateFileW((inUse + L"\\made-by-child\\log.txt").c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open);

    EXPECT_EQ(Run(Package(L"good.exe"), L"/silent"), 0u);
    EXPECT_EQ(Starts().size(), 1u);

    const std::set<std::wstring> left = FilesIn(temp_);
    for (const std::wstring& name : killed) EXPECT_FALSE(left.count(name)) << Utf8FromWide(name);
    EXPECT_TRUE(left.count(liveName));
    EXPECT_EQ(ReadText(temp_ + L"\\" + liveName + L"\\corvane.setup"), "running");
    ASSERT_EQ(left.size(), 2u) << "the live folder and the one in use, nothing else";
    // The one in use stays whole, under its name or moved aside.
    const std::wstring inUseNow = temp_ + L"\\" + *std::next(left.begin());
    EXPECT_EQ(inUseNow.rfind(inUse, 0), 0u) << Utf8FromWide(inUseNow);
    EXPECT_EQ(ReadText(inUseNow + L"\\corvane.setup"), "program");
    EXPECT_EQ(ReadText(inUseNow + L"\\made-by-child\\log.txt"), "log");
}

TEST(StubResources, CarriesIconOneAndItsManifest) {
    HMODULE stub =
        LoadLibraryExW(FromBuild(SFX_STUB_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(stub, nullptr) << GetLastError();
    EXPECT_NE(FindResourceW(stub, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    HRSRC manifest = FindResourceW(stub, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(stub, manifest)));
    const std::string manifestText(text, SizeofResource(stub, manifest));
    EXPECT_NE(manifestText.find("level=\"requireAdministrator\""), std::string::npos);
    FreeLibrary(stub);
}

}  // namespace
}  // namespace sfx
