// The working folder: where it goes for each TEMP/TMP setting, its name, and what happens
// when names or the base folder run out.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "driver/decisions.h"
#include "driver/win32/driver.h"
#include "support/support.h"
#include "win32/handles.h"

namespace sfx {
namespace {

using testing_support::Exists;
using testing_support::RemoveTree;
using testing_support::ScopedEnvironment;
using testing_support::ScratchFolder;

// TEMP and TMP for one test (none: unset), put back after it.
class TempVariables {
  public:
    TempVariables(const std::optional<std::wstring>& temp, const std::optional<std::wstring>& tmp)
        : temp_(L"TEMP", temp ? temp->c_str() : nullptr),
          tmp_(L"TMP", tmp ? tmp->c_str() : nullptr) {}

  private:
    ScopedEnvironment temp_;
    ScopedEnvironment tmp_;
};

std::wstring ExpectedName(const std::wstring& base, wchar_t letter) {
    return WorkingFolderName(base, letter, GetCurrentThreadId());
}

// Makes a working folder, held as a run holds it, and removes it at the end of the test.
struct MadeFolder {
    MadeFolder() { result = CreateWorkingFolder(path, held); }
    ~MadeFolder() {
        held.reset();
        if (!path.empty()) RemoveTree(path);
    }
    Result result = 0;
    std::wstring path;
    FileHandle held;
};

TEST(CreateWorkingFolder, UsesTempAndNamesTheFolderAfterTheThread) {
    ScratchFolder scratch(L"sfx-temp");
    TempVariables env(scratch.path(), std::nullopt);
    MadeFolder made;
    EXPECT_EQ(made.result, 0u);
    EXPECT_EQ(made.path, ExpectedName(scratch.path() + L"\\", L'a'));
    EXPECT_TRUE(Exists(made.path));
}

TEST(CreateWorkingFolder, BaseEndingInABackslashGetsNoSecondOne) {
    ScratchFolder scratch(L"sfx-temp-slash");
    TempVariables env(scratch.path() + L"\\", std::nullopt);
    MadeFolder made;
    EXPECT_EQ(made.path, ExpectedName(scratch.path() + L"\\", L'a'));
}

TEST(CreateWorkingFolder, TmpIsReadWhenTempIsUnsetOrEmpty) {
    ScratchFolder scratch(L"sfx-tmp");
    for (const std::optional<std::wstring>& temp :
         {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        TempVariables env(temp, scratch.path());
        MadeFolder made;
        EXPECT_EQ(made.path, ExpectedName(scratch.path() + L"\\", L'a'));
    }
}

TEST(CreateWorkingFolder, NoTempAndNoTmpUsesCTempAndCreatesIt) {
    RemoveTree(L"C:\\TEMP");
    ASSERT_FALSE(Exists(L"C:\\TEMP"));
    TempVariables env(std::nullopt, std::nullopt);
    MadeFolder made;
    EXPECT_EQ(made.result, 0u);
    EXPECT_EQ(made.path, ExpectedName(L"C:\\TEMP\\", L'a'));
    EXPECT_TRUE(Exists(made.path));
}

TEST(CreateWorkingFolder, MissingTempFolderFallsBackToCTempEvenWithAValidTmp) {
    ScratchFolder scratch(L"sfx-tmp-valid");
    TempVariables env(L"C:\\no-such-temp-folder", scratch.path());
    MadeFolder made;
    EXPECT_EQ(made.path, ExpectedName(L"C:\\TEMP\\", L'a'));
}

TEST(CreateWorkingFolder, TempTooLongForTheBufferFallsBackToCTemp) {
    ScratchFolder scratch(L"sfx-tmp-long");
    TempVariables env(L"C:\\" + std::wstring(300, L'x'), scratch.path());
    MadeFolder made;
    EXPECT_EQ(made.path, ExpectedName(L"C:\\TEMP\\", L'a'));
}

TEST(CreateWorkingFolder, ASecondFolderOfTheSameThreadGetsTheNextLetter) {
    ScratchFolder scratch(L"sfx-temp-b");
    TempVariables env(scratch.path(), std::nullopt);
    MadeFolder first;
    MadeFolder second;
    EXPECT_EQ(first.path, ExpectedName(scratch.path() + L"\\", L'a'));
    EXPECT_EQ(second.path, ExpectedName(scratch.path() + L"\\", L'b'));
}

TEST(CreateWorkingFolder, AllTwentySixLettersTakenGivesAnotherNameNotAnEmptyPath) {
    ScratchFolder scratch(L"sfx-temp-full");
    TempVariables env(scratch.path(), std::nullopt);
    for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
        CreateDirectoryW(ExpectedName(scratch.path() + L"\\", letter).c_str(), nullptr);
    }
    MadeFolder made;
    EXPECT_EQ(made.result, 0u);
    ASSERT_FALSE(made.path.empty());
    EXPECT_EQ(made.path.rfind(scratch.path() + L"\\_cv_sfx.tm~", 0), 0u);
    EXPECT_TRUE(Exists(made.path));
}

TEST(CreateWorkingFolder, NoFolderPossibleGivesAnErrorAndAnEmptyPath) {
    // TEMP names a file: it exists, so it is used, but nothing can be made inside it.
    ScratchFolder scratch(L"sfx-temp-file");
    const std::wstring file = scratch.Write(L"not-a-folder", "x");
    TempVariables env(file, std::nullopt);
    MadeFolder made;
    EXPECT_NE(made.result, 0u);
    EXPECT_TRUE(made.path.empty());
}

TEST(CreateWorkingFolder, APreMadeFolderOfTheFirstNameIsSkippedAndLeftAlone) {
    ScratchFolder scratch(L"sfx-temp-premade");
    TempVariables env(scratch.path(), std::nullopt);
    // Somebody made the first name first, and put something inside.
    const std::wstring theirs = ExpectedName(scratch.path() + L"\\", L'a');
    ASSERT_TRUE(CreateDirectoryW(theirs.c_str(), nullptr));
    const std::wstring file = theirs + L"\\corvane.setup";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    MadeFolder made;
    EXPECT_EQ(made.result, 0u);
    EXPECT_EQ(made.path, ExpectedName(scratch.path() + L"\\", L'b'));
    EXPECT_TRUE(Exists(file)) << "their folder is left as it was";
}

// The SDDL form of a descriptor, as the system writes it: owner and access list.
std::wstring SddlOf(PSECURITY_DESCRIPTOR descriptor) {
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &text, nullptr)) {
        return L"(unconvertible)";
    }
    std::wstring sddl = text;
    LocalFree(text);
    return sddl;
}

// The system's own reading of an SDDL text, written back.
std::wstring RoundTrip(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return L"(unreadable)";
    }
    const std::wstring written = SddlOf(descriptor);
    LocalFree(descriptor);
    return written;
}

TEST(WorkingFolderSddl, IsReadByTheSystemAsAProtectedListForAdministratorsSystemAndTheUser) {
    const TokenFacts token = ReadTokenFacts();
    ASSERT_FALSE(token.userSid.empty());
    std::printf("this process: %s, user %s\n", token.elevated ? "elevated" : "not elevated",
                Utf8FromWide(token.userSid).c_str());
    const std::wstring sddl = WorkingFolderSddl(true, token.userSid);
    const std::wstring read = RoundTrip(sddl);
    EXPECT_EQ(RoundTrip(read), read) << "stable";
    EXPECT_EQ(read.rfind(L"O:BAD:P", 0), 0u) << Utf8FromWide(read);
    for (const std::wstring& ace :
         {std::wstring(L"(A;OICI;FA;;;BA)"), std::wstring(L"(A;OICI;FA;;;SY)"),
          L";;;" + token.userSid + L")"}) {
        EXPECT_NE(read.find(ace), std::wstring::npos)
            << Utf8FromWide(ace) << " in " << Utf8FromWide(read);
    }
    EXPECT_EQ(read.find(L"FW"), std::wstring::npos)
        << "the user may not write: " << Utf8FromWide(read);
    EXPECT_TRUE(WorkingFolderSddl(false, token.userSid).empty());
}

// The folder-creating call, recorded: what descriptor it was given, then done for real.
std::vector<std::wstring> g_recorded;
HANDLE WINAPI RecordingCreate(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) {
    g_recorded.push_back(descriptor ? SddlOf(descriptor) : L"(none)");
    return CreateHeldFolder(path, descriptor);
}

TEST(CreateWorkingFolder, TheOneCallThatCreatesTheFolderGetsTheDescriptorWhenElevated) {
    ScratchFolder scratch(L"sfx-temp-descriptor");
    TempVariables env(scratch.path(), std::nullopt);
    const std::wstring sid = ReadTokenFacts().userSid;
    struct Case {
        bool elevated;
        std::wstring expected;
    };
    for (const Case& c :
         {Case{true, RoundTrip(WorkingFolderSddl(true, sid))}, Case{false, L"(none)"}}) {
        g_recorded.clear();
        std::wstring folder;
        FileHandle held;
        ASSERT_EQ(CreateWorkingFolder(folder, held, TokenFacts{c.elevated, sid}, RecordingCreate),
                  0u);
        EXPECT_TRUE(Exists(folder));
        EXPECT_TRUE(held);
        ASSERT_EQ(g_recorded.size(), 1u) << "made in one call";
        EXPECT_EQ(g_recorded[0], c.expected) << c.elevated;
        held.reset();
        RemoveTree(folder);
    }
}

// A run as SYSTEM makes its folder in the folder GetTempPath2W gives it, where Windows has that
// call; any other account, and SYSTEM where the call is missing or its folder unusable, keeps
// TEMP.
TEST(CreateWorkingFolder, SystemTakesTheSystemTemporaryFolderWhereWindowsGivesOne) {
    ScratchFolder scratch(L"sfx-temp-system");
    const std::wstring temp = scratch.MakeFolder(L"temp");
    const std::wstring systemTemp = scratch.MakeFolder(L"systemp");
    TempVariables env(temp, std::nullopt);
    struct Case {
        const wchar_t* sid;
        std::wstring given;  // what GetTempPath2W gave, with its trailing backslash
        std::wstring base;
    };
    const Case cases[] = {
        {L"S-1-5-18", systemTemp + L"\\", systemTemp},
        {L"S-1-5-18", L"", temp},                           // no GetTempPath2W
        {L"S-1-5-18", scratch.path() + L"\\gone\\", temp},  // a folder that is not there
        {L"S-1-5-21-1-2-3-1001", systemTemp + L"\\", temp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.sid) + L" " + c.given);
        std::wstring folder;
        FileHandle held;
        ASSERT_EQ(
            CreateWorkingFolder(folder, held, TokenFacts{false, c.sid, c.given}, CreateHeldFolder),
            0u);
        EXPECT_EQ(folder.substr(0, c.base.size() + 1), c.base + L"\\");
        EXPECT_EQ(folder.find(L'\\', c.base.size() + 1), std::wstring::npos) << folder;
        EXPECT_TRUE(Exists(folder));
        held.reset();
        RemoveTree(folder);
    }
}

// A create call that fails as the system does when the name was taken in between, for the
// first `g_taken` names it is given.
int g_taken = 0;
HANDLE WINAPI TakenCreate(const wchar_t* path, PSECURITY_DESCRIPTOR descriptor) {
    g_recorded.push_back(path);
    if (g_taken > 0) {
        --g_taken;
        SetLastError(ERROR_ALREADY_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    return CreateHeldFolder(path, descriptor);
}
HANDLE WINAPI RefusingCreate(const wchar_t*, PSECURITY_DESCRIPTOR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

TEST(CreateWorkingFolder, ANameTakenInBetweenGivesTheNextAndAnyOtherFailureStops) {
    ScratchFolder scratch(L"sfx-temp-race");
    TempVariables env(scratch.path(), std::nullopt);
    const TokenFacts token = ReadTokenFacts();
    g_recorded.clear();
    g_taken = 2;
    std::wstring folder;
    FileHandle held;
    ASSERT_EQ(CreateWorkingFolder(folder, held, token, TakenCreate), 0u);
    EXPECT_EQ(folder, ExpectedName(scratch.path() + L"\\", L'c'));
    EXPECT_EQ(g_recorded.size(), 3u);
    held.reset();
    RemoveTree(folder);

    EXPECT_EQ(CreateWorkingFolder(folder, held, token, RefusingCreate), kErrorAccessDenied);
    EXPECT_TRUE(folder.empty());
    EXPECT_FALSE(held);
}

TEST(CreateHeldFolder, AnExistingNameIsNeverOpenedAndSaysSo) {
    ScratchFolder scratch(L"sfx-held-exists");
    for (const std::wstring& existing :
         {scratch.MakeFolder(L"folder"), scratch.Write(L"file", "x")}) {
        SetLastError(0);
        const FileHandle held(CreateHeldFolder(existing.c_str(), nullptr));
        EXPECT_FALSE(held) << Utf8FromWide(existing);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
}

TEST(CreateWorkingFolder, TheHeldFolderCannotBeRenamedOrDeletedButCanBeWorkedIn) {
    ScratchFolder scratch(L"sfx-temp-held");
    TempVariables env(scratch.path(), std::nullopt);
    MadeFolder made;
    ASSERT_EQ(made.result, 0u);
    ASSERT_TRUE(made.held);
    // Right after it is made, the folder refuses to move away, and so no link can take its
    // name.
    const std::wstring away = scratch.path() + L"\\moved-away";
    EXPECT_FALSE(MoveFileExW(made.path.c_str(), away.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(Exists(away));
    EXPECT_FALSE(RemoveDirectoryW(made.path.c_str()));
    EXPECT_TRUE(Exists(made.path));
    // What a child does in it still works: files made, changed and deleted, subfolders, and
    // the folder as its current folder.
    const std::wstring file = made.path + L"\\inside.txt";
    testing_support::WriteBytes(file, "x");
    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_TRUE(CreateDirectoryW((made.path + L"\\sub").c_str(), nullptr));
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    EXPECT_TRUE(SetCurrentDirectoryW(made.path.c_str())) << GetLastError();
    SetCurrentDirectoryW(current);
    // Let go, it is an ordinary folder again.
    made.held.reset();
    EXPECT_TRUE(MoveFileExW(made.path.c_str(), away.c_str(), 0));
}

}  // namespace
}  // namespace sfx
