// The stub's own path, deletes and copies with retries, the removal of a folder's contents
// (path-based, and through the held working folder's handle) and the sweep of stale working
// folders, on the real file system under Wine.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <winioctl.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "common/common.h"
#include "driver/decisions.h"
#include "driver/win32/driver.h"
#include "pack/pack.h"
#include "record/record.h"
#include "support/support.h"
#include "win32/handles.h"

namespace sfx {
namespace {

using testing_support::Exists;
using testing_support::FilesIn;
using testing_support::ReadText;
using testing_support::RunProgram;
using testing_support::ScratchFolder;
using testing_support::SetUnchangedFor;
using testing_support::WriteBytes;

// How a test's link to a folder was made: as a reparse point (a symbolic link or a junction),
// as a Unix symbolic link that Wine lists as a reparse point (Wine 8 makes no reparse points
// of its own), or not at all.
enum class LinkKind { kNone, kReparsePoint, kUnixLink };

// A junction: a mount-point reparse point on an empty folder.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    FileHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    const std::wstring substitute = L"\\??\\" + target;
    const auto nameBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    std::vector<BYTE> buffer(8 + 8 + nameBytes + 2 * sizeof(wchar_t), 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const auto dataBytes = static_cast<WORD>(buffer.size() - 8);
    const WORD fields[4] = {0, nameBytes, static_cast<WORD>(nameBytes + sizeof(wchar_t)), 0};
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, &dataBytes, 2);
    std::memcpy(buffer.data() + 8, fields, 8);
    std::memcpy(buffer.data() + 16, substitute.data(), nameBytes);
    DWORD returned = 0;
    const bool made = folder && DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT,
                                                buffer.data(), static_cast<DWORD>(buffer.size()),
                                                nullptr, 0, &returned, nullptr);
    folder.reset();
    if (!made) RemoveDirectoryW(link.c_str());
    return made;
}

// A path as the Unix side names it, under Wine; empty elsewhere.
std::string UnixPath(const std::wstring& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = convert ? convert(path.c_str()) : nullptr;
    if (name == nullptr) return std::string();
    std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Runs a Unix program under Wine with two arguments, and waits (ten seconds at most) until
// `done` says it has done its work: Wine gives no handle to wait on for a Unix process.
template <typename Done>
bool RunUnix(const wchar_t* program, const std::string& first, const std::string& second,
             Done done) {
    std::wstring arguments;
    if (first.empty() || second.empty() || !WideFromUtf8(first + " " + second, arguments) ||
        !RunProgram(program, arguments, 0).started) {
        return false;
    }
    for (int i = 0; i < 200 && !done(); ++i) Sleep(50);
    return done();
}

LinkKind MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    const auto isLink = [&] {
        const DWORD attributes = GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    // Wine 8 says it made a symbolic link and makes none: what is there is checked.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
        isLink()) {
        return LinkKind::kReparsePoint;
    }
    if (MakeJunction(link, target) && isLink()) return LinkKind::kReparsePoint;
    const std::string target8 = UnixPath(target);
    return !target8.empty() && RunUnix(L"Z:\\bin\\ln", "-s " + target8, UnixPath(link), isLink)
               ? LinkKind::kUnixLink
               : LinkKind::kNone;
}

// Removes a link that MakeFolderLink made, whichever it was.
void RemoveFolderLink(const std::wstring& link) {
    if (RemoveDirectoryW(link.c_str())) return;
    RunUnix(L"Z:\\bin\\rm", "-f", UnixPath(link),
            [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// A victim folder outside the folder being removed, with files a link would expose.
struct Victim {
    explicit Victim(const ScratchFolder& scratch) : path(scratch.MakeFolder(L"victim")) {
        scratch.Write(L"victim\\precious.txt", "keep me");
        scratch.MakeFolder(L"victim\\deeper");
        scratch.Write(L"victim\\deeper\\also.txt", "and me");
    }
    bool Intact() const {
        return ReadText(path + L"\\precious.txt") == "keep me" &&
               ReadText(path + L"\\deeper\\also.txt") == "and me";
    }
    std::wstring path;
};

// A folder made and held as the stub holds its working folder.
FileHandle MakeHeld(const std::wstring& path) {
    return FileHandle(CreateHeldFolder(path.c_str(), nullptr));
}

TEST(ReadModulePath, APathLongerThanItsBufferIsRefusedNotCutShort) {
    std::wstring whole;
    ASSERT_EQ(ReadModulePath(nullptr, 32768, whole), 0u);
    ASSERT_GT(whole.size(), 4u);
    const auto length = static_cast<DWORD>(whole.size());
    std::wstring path;
    EXPECT_EQ(ReadModulePath(nullptr, length + 1, path), 0u) << "just room for the terminator";
    EXPECT_EQ(path, whole);
    for (const DWORD capacity : {length, length - 1, DWORD{4}}) {
        path = L"left over";
        EXPECT_EQ(ReadModulePath(nullptr, capacity, path), kErrorFilenameTooLong) << capacity;
        EXPECT_TRUE(path.empty()) << capacity;
    }
}

TEST(DeleteFileRetry, DeletesAFileAndGivesUpOnAMissingOne) {
    ScratchFolder scratch(L"sfx-delete");
    const std::wstring file = scratch.Write(L"a.txt", "a");
    EXPECT_TRUE(DeleteFileRetry(file));
    EXPECT_FALSE(Exists(file));
    // A missing file fails every attempt; the pauses between them are the price.
    EXPECT_FALSE(DeleteFileRetry(scratch.path() + L"\\missing.txt"));
}

TEST(CopyFileRetry, ReplacesAnExistingTarget) {
    ScratchFolder scratch(L"sfx-copy");
    const std::wstring from = scratch.Write(L"from.bin", "new bytes");
    const std::wstring to = scratch.Write(L"to.bin", "old");
    ASSERT_TRUE(CopyFileRetry(from, to));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 9u);
}

TEST(DeleteFolderTree, MissingPathGivesZero) {
    EXPECT_EQ(DeleteFolderTree(L"C:\\no-such-folder-at-all", L"*.*", false), 0u);
}

TEST(DeleteFolderTree, AWildcardInTheFolderRemovesNothing) {
    ScratchFolder scratch(L"sfx-tree-wild");
    const std::wstring one = scratch.MakeFolder(L"work-1");
    const std::wstring two = scratch.MakeFolder(L"work-2");
    scratch.Write(L"work-1\\a.txt", "a");
    for (const wchar_t* pattern : {L"\\work-*", L"\\work-?"}) {
        EXPECT_EQ(DeleteFolderTree(scratch.path() + pattern, L"*.*", true), kErrorInvalidName);
    }
    EXPECT_TRUE(Exists(one + L"\\a.txt"));
    EXPECT_TRUE(Exists(two));
}

TEST(DeleteFolderTree, RemovesFilesAndTheFolder) {
    ScratchFolder scratch(L"sfx-tree");
    const std::wstring folder = scratch.MakeFolder(L"work");
    scratch.Write(L"work\\a.txt", "a");
    scratch.Write(L"work\\b.bin", "bb");
    EXPECT_EQ(DeleteFolderTree(folder, L"*.*", false), 0u);
    EXPECT_FALSE(Exists(folder));
}

TEST(DeleteFolderTree, WithoutRecursionASubfolderSurvivesAndSoDoesTheFolder) {
    ScratchFolder scratch(L"sfx-tree-flat");
    const std::wstring folder = scratch.MakeFolder(L"work");
    scratch.MakeFolder(L"work\\left-by-child");
    const std::wstring file = scratch.Write(L"work\\a.txt", "a");
    EXPECT_EQ(DeleteFolderTree(folder, L"*.*", false), static_cast<Result>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(Exists(folder + L"\\left-by-child"));
}

TEST(DeleteFolderTree, WithRecursionEverythingGoes) {
    ScratchFolder scratch(L"sfx-tree-deep");
    const std::wstring folder = scratch.MakeFolder(L"work");
    scratch.MakeFolder(L"work\\sub");
    scratch.Write(L"work\\sub\\deep.txt", "d");
    scratch.Write(L"work\\a.txt", "a");
    EXPECT_EQ(DeleteFolderTree(folder, L"*.*", true), 0u);
    EXPECT_FALSE(Exists(folder));
}

TEST(DeleteFolderTree, ALinkInsideIsRemovedAsALinkAndItsTargetIsNotEntered) {
    ScratchFolder scratch(L"sfx-tree-link");
    const Victim victim(scratch);
    const std::wstring folder = scratch.MakeFolder(L"work");
    scratch.Write(L"work\\a.txt", "a");
    const std::wstring link = folder + L"\\link";
    const LinkKind kind = MakeFolderLink(link, victim.path);
    if (kind == LinkKind::kNone) GTEST_SKIP() << "this system makes no link to a folder";
    DeleteFolderTree(folder, L"*.*", true);
    EXPECT_TRUE(victim.Intact());
    if (kind == LinkKind::kReparsePoint) {
        EXPECT_FALSE(Exists(folder)) << "the link went as a link, and the folder after it";
    }
    RemoveFolderLink(link);
}

// A working folder held as a run holds it, in a scratch folder of the test's own.
class RemoveHeldFolderTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(held_); }
    // A file or subfolder inside the held folder.
    std::wstring Write(const std::wstring& relative, const std::string& bytes) const {
        return scratch_.Write(kName + relative, bytes);
    }
    std::wstring Make(const std::wstring& relative) const {
        return scratch_.MakeFolder(kName + relative);
    }

    const std::wstring kName = L"_cv_sfx.tm~a00001\\";
    ScratchFolder scratch_{L"sfx-held-remove"};
    const std::wstring folder_ = scratch_.path() + L"\\_cv_sfx.tm~a00001";
    FileHandle held_ = MakeHeld(folder_);
};

TEST_F(RemoveHeldFolderTest, EverythingInsideGoesSubfoldersTooThenTheFolder) {
    Write(L"corvane.setup", "program");
    Make(L"made-by-child");
    Make(L"made-by-child\\deeper");
    Make(L"empty");
    Write(L"made-by-child\\deeper\\log.txt", "log");
    Write(L"made-by-child\\b.txt", "b");
    EXPECT_EQ(RemoveHeldFolder(held_, folder_), 0u);
    EXPECT_FALSE(held_) << "let go";
    EXPECT_FALSE(Exists(folder_));
    EXPECT_TRUE(FilesIn(scratch_.path()).empty());
}

// Removal goes through the handle alone: without one, nothing is removed by the path.
TEST_F(RemoveHeldFolderTest, WithoutAHandleNothingIsRemoved) {
    Write(L"file.txt", "kept");
    FileHandle none;
    EXPECT_EQ(RemoveHeldFolder(none, folder_), kErrorInvalidHandle);
    EXPECT_TRUE(FilesIn(folder_) == std::set<std::wstring>{L"file.txt"});
}

TEST_F(RemoveHeldFolderTest, ALinkInsideGoesAsALinkAndWhatItPointsAtSurvives) {
    const Victim victim(scratch_);
    Write(L"a.txt", "a");
    const std::wstring link = Make(L"sub") + L"\\link";
    const LinkKind kind = MakeFolderLink(link, victim.path);
    if (kind == LinkKind::kNone) GTEST_SKIP() << "this system makes no link to a folder";
    const Result result = RemoveHeldFolder(held_, folder_);
    EXPECT_TRUE(victim.Intact());
    EXPECT_FALSE(Exists(folder_ + L"\\a.txt"));
    if (kind == LinkKind::kReparsePoint) {
        EXPECT_EQ(result, 0u);
        EXPECT_FALSE(Exists(folder_)) << "the link went as a link, and the folder after it";
    } else {
        // Wine opens a Unix link as what it points at, and refuses to delete that folder with
        // files in it: the link and its folders stay, and the target is not entered.
        std::printf("a Unix link stands for a reparse point here: it cannot be removed\n");
        RemoveFolderLink(link);
    }
}

// Removal opens every entry as itself, never through a link to what it points at. Under Wine
// this cannot be seen: Wine 8 makes no reparse point and opens a Unix link as its target
// whatever it is asked, so a removal that followed links passes the row above there. This row
// checks it where the system makes a reparse point, and says it was skipped elsewhere.
TEST_F(RemoveHeldFolderTest, AReparsePointInsideIsOpenedAsItselfNeverAsWhatItPointsAt) {
    const Victim victim(scratch_);
    const std::wstring link = folder_ + L"\\link";
    const LinkKind kind = MakeFolderLink(link, victim.path);
    if (kind != LinkKind::kReparsePoint) {
        if (kind == LinkKind::kUnixLink) RemoveFolderLink(link);
        GTEST_SKIP() << "this system makes no reparse point (Wine makes none and opens a Unix "
                        "link as its target): removal opening a link as its target cannot be "
                        "told apart here";
    }
    Make(L"sub");
    ASSERT_EQ(MakeFolderLink(folder_ + L"\\sub\\link", victim.path), kind);
    EXPECT_EQ(RemoveHeldFolder(held_, folder_), 0u);
    EXPECT_TRUE(victim.Intact());
    EXPECT_TRUE(FilesIn(victim.path) == (std::set<std::wstring>{L"precious.txt", L"deeper"}));
    EXPECT_FALSE(Exists(folder_)) << "the links went as links, and the folder after them";
}

TEST_F(RemoveHeldFolderTest, AReadOnlyFileIsNeverDeletedAndItsFolderStays) {
    const std::wstring kept = Write(L"kept.txt", "r");
    const std::wstring gone = Write(L"gone.txt", "w");
    ASSERT_TRUE(SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(RemoveHeldFolder(held_, folder_), 0u);
    EXPECT_FALSE(held_);
    EXPECT_TRUE(Exists(kept));
    EXPECT_FALSE(Exists(gone));
    SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The stub's own file for an extraction: a zlib record (with its block behind it) and stored
// bytes, opened as the archive's stream; entries are read back from the directory that
// BuildDirectory writes for them, as the stub reads them.
class TreeArchive {
  public:
    explicit TreeArchive(const ScratchFolder& scratch) {
        for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i * 7 % 1000) + "\n";
        std::vector<uint8_t> record;
        PackRecord(reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<uint32_t>(text.size()), kMethodZlib, record);
        std::string file(64, 'i');
        packed = {static_cast<uint32_t>(file.size()), static_cast<uint32_t>(record.size())};
        file.append(record.begin(), record.end());
        file.append(kRawBlockSize, '\0');
        stored = {static_cast<uint32_t>(file.size()), 9};
        file += "as stored";
        const std::wstring path = scratch.Write(L"stub.exe", file);
        archive.stream.OpenForRead(path);
    }
    struct Range {
        uint32_t offset;
        uint32_t length;
    };
    Result Extract(const std::vector<std::pair<std::string, bool>>& paths,
                   const std::wstring& folder) {
        DirectoryContents contents;
        for (const auto& [path, unpack] : paths) {
            const Range range = unpack ? packed : stored;
            DirectoryEntry entry{"fallback.txt", range.offset, range.length, 1600000000};
            entry.path = path;
            entry.unpack = unpack;
            contents.entries.push_back(entry);
        }
        std::vector<uint8_t> directory = BuildDirectory(contents);
        CMFile stream;
        stream.Attach(directory.data(), static_cast<uint32_t>(directory.size()));
        archive.entries.clear();
        const Result parsed = ParseDirectory(stream, archive);
        return parsed != kOk ? parsed : ExtractAllFiles(archive, folder);
    }

    SfxArchive archive;
    std::string text;
    Range packed{};
    Range stored{};
};

const char kAccented[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e/caf\xC3\xA9.txt";
const char kGreek[] =
    "Gr\xC3\xBC\xC3\x9F"
    "e/\xCE\xB5\xCE\xBB/\xCE\xB1.log";
const char kCyrillic[] = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB/\xD0\xB4.txt";
const char kCjk[] = "\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\x95/\xE3\x83\x87.dat";

// A path of the archive as the folder holds it.
std::wstring Inside(const std::wstring& folder, const char* path) {
    std::wstring wide;
    WideFromUtf8(path, wide);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return folder + L"\\" + wide;
}

TEST_F(RemoveHeldFolderTest, ATreeTheStubExtractedIntoTheHeldFolderGoesWithIt) {
    TreeArchive tree(scratch_);
    ASSERT_EQ(tree.Extract({{kAccented, false},
                            {kGreek, true},
                            {kCyrillic, true},
                            {kCjk, false},
                            {"top.txt", true}},
                           folder_),
              0u);
    EXPECT_EQ(ReadText(Inside(folder_, kAccented)), "as stored");
    EXPECT_EQ(ReadText(Inside(folder_, kGreek)), tree.text);
    EXPECT_EQ(ReadText(Inside(folder_, kCyrillic)), tree.text);
    EXPECT_EQ(ReadText(Inside(folder_, kCjk)), "as stored");
    EXPECT_EQ(ReadText(folder_ + L"\\top.txt"), tree.text);
    // What a setup leaves beside it, deeper still.
    Make(L"\u65E5\u672C\\child-made");
    tree.archive.stream.Close();
    EXPECT_EQ(RemoveHeldFolder(held_, folder_), 0u);
    EXPECT_FALSE(Exists(folder_));
    EXPECT_TRUE(FilesIn(scratch_.path()) == std::set<std::wstring>{L"stub.exe"});
}

TEST_F(RemoveHeldFolderTest, APathThroughALinkIsRefusedAndWhatItPointsAtIsUntouched) {
    const Victim victim(scratch_);
    TreeArchive tree(scratch_);
    const LinkKind kind = MakeFolderLink(folder_ + L"\\link", victim.path);
    if (kind == LinkKind::kNone) GTEST_SKIP() << "this system makes no link to a folder";
    Make(L"sub");
    ASSERT_EQ(MakeFolderLink(folder_ + L"\\sub\\deeper", victim.path), kind);
    for (const char* path : {"link/x.txt", "sub/deeper/x.txt", "link/new/x.txt"}) {
        EXPECT_EQ(tree.Extract({{path, true}}, folder_), kErrorAccessDenied) << path;
    }
    EXPECT_TRUE(victim.Intact());
    EXPECT_TRUE(FilesIn(victim.path) == (std::set<std::wstring>{L"precious.txt", L"deeper"}));
    // A file where a folder should be leads nowhere either.
    Write(L"plain", "a file");
    EXPECT_EQ(tree.Extract({{"plain/x.txt", false}}, folder_), kErrorPathNotFound);
    RemoveFolderLink(folder_ + L"\\link");
    RemoveFolderLink(folder_ + L"\\sub\\deeper");
}

// TEMP as the sweep finds it: the folders of five runs that were killed (files and a
// subfolder left), one of a run still going (held as the stub holds it), one of a killed run
// whose child still has a file open, the sweeping run's own, and names that are no run's.
class StaleSweep : public testing::Test {
  protected:
    // A folder left two hours ago.
    void MakeLeftOver(const std::wstring& name) const {
        scratch_.MakeFolder(name);
        scratch_.Write(name + L"\\corvane.setup", "program");
        scratch_.MakeFolder(name + L"\\sub");
        scratch_.Write(name + L"\\sub\\data.bin", "data");
        EXPECT_TRUE(SetUnchangedFor(scratch_.path() + L"\\" + name, 2));
    }
    // A working folder's name by letter and number.
    static std::wstring Name(wchar_t letter, uint32_t number) {
        return WorkingFolderName(L"", letter, number);
    }

    ScratchFolder scratch_{L"sfx-sweep"};
};

TEST_F(StaleSweep, FoldersOfRunsThatAreOverGoTheRestStayWhole) {
    const std::vector<std::wstring> killed = {Name(L'a', 1), Name(L'b', 2), Name(L'a', 3),
                                              Name(L'z', 99999), Name(L'c', 4) + L"~d00005"};
    for (const std::wstring& name : killed) MakeLeftOver(name);
    // A live run's folder.
    const std::wstring live = scratch_.path() + L"\\" + Name(L'a', 10);
    const FileHandle liveHeld = MakeHeld(live);
    ASSERT_TRUE(liveHeld);
    scratch_.Write(Name(L'a', 10) + L"\\corvane.setup", "running");
    ASSERT_TRUE(SetUnchangedFor(live, 2)) << "its child has been running for a while";
    // A folder that a run of an earlier release, which does not hold it, is still filling.
    scratch_.MakeFolder(Name(L'a', 9));
    scratch_.Write(Name(L'a', 9) + L"\\corvane.setup", "being unpacked");
    // A killed run whose child still has a file open.
    MakeLeftOver(Name(L'a', 11));
    const FileHandle open(
        CreateFileW((scratch_.path() + L"\\" + Name(L'a', 11) + L"\\corvane.setup").c_str(),
                    GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(open);
    // Names that are no run's.
    const std::vector<std::wstring> others = {L"_cv_sfx.tm~other", L"_CV_SFX.TM~A00012",
                                              L"_cv_sfx.tm~a000123", L"keep"};
    for (const std::wstring& name : others) MakeLeftOver(name);
    // The sweeping run's own folder.
    const std::wstring own = scratch_.path() + L"\\" + Name(L'q', 500);
    const FileHandle ownHeld = MakeHeld(own);
    ASSERT_TRUE(ownHeld);

    SweepStaleWorkingFolders(own);

    const std::set<std::wstring> left = FilesIn(scratch_.path());
    for (const std::wstring& name : killed) {
        EXPECT_FALSE(left.count(name)) << Utf8FromWide(name);
    }
    for (const std::wstring& name : others) {
        EXPECT_EQ(ReadText(scratch_.path() + L"\\" + name + L"\\sub\\data.bin"), "data")
            << Utf8FromWide(name);
    }
    EXPECT_TRUE(left.count(Name(L'q', 500)));
    EXPECT_EQ(ReadText(live + L"\\corvane.setup"), "running");
    EXPECT_EQ(ReadText(scratch_.path() + L"\\" + Name(L'a', 9) + L"\\corvane.setup"),
              "being unpacked")
        << "too young to be taken";
    // The folder with a file in use stays whole, moved aside or not (the system may refuse
    // the move, or allow it and then the file refuses to be opened).
    std::wstring inUse;
    for (const std::wstring& name : left) {
        if (name.rfind(Name(L'a', 11), 0) == 0) inUse = name;
    }
    ASSERT_FALSE(inUse.empty());
    EXPECT_TRUE(IsWorkingFolderName(inUse)) << Utf8FromWide(inUse);
    EXPECT_EQ(ReadText(scratch_.path() + L"\\" + inUse + L"\\sub\\data.bin"), "data");
    EXPECT_TRUE(Exists(scratch_.path() + L"\\" + inUse + L"\\corvane.setup"));
    EXPECT_EQ(left.size(), 4 + others.size()) << "own, live, young, in use and the others";
}

TEST_F(StaleSweep, ALinkIsNeverFollowedNeitherAsAStaleFolderNorInsideOne) {
    const Victim victim(scratch_);
    MakeLeftOver(Name(L'a', 20));
    const std::wstring inside = scratch_.path() + L"\\" + Name(L'a', 20) + L"\\sub\\link";
    const std::wstring named = scratch_.path() + L"\\" + Name(L'a', 21);
    const LinkKind kind = MakeFolderLink(inside, victim.path);
    if (kind == LinkKind::kNone) GTEST_SKIP() << "this system makes no link to a folder";
    ASSERT_EQ(MakeFolderLink(named, victim.path), kind);
    const std::wstring own = scratch_.path() + L"\\" + Name(L'q', 501);
    const FileHandle ownHeld = MakeHeld(own);

    SweepStaleWorkingFolders(own);

    EXPECT_TRUE(victim.Intact());
    EXPECT_TRUE(Exists(named)) << "a link with a run's name is no run's folder";
    if (kind == LinkKind::kReparsePoint) {
        EXPECT_FALSE(Exists(scratch_.path() + L"\\" + Name(L'a', 20)));
    }
    RemoveFolderLink(named);
    for (const std::wstring& name : FilesIn(scratch_.path())) {
        RemoveFolderLink(scratch_.path() + L"\\" + name + L"\\sub\\link");
    }
}

}  // namespace
}  // namespace sfx
