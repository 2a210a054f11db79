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

// Makes a working folder and removes it at the end of the test.
struct MadeFolder {
    MadeFolder() { result = CreateWorkingFolder(path); }
    ~MadeFolder() {
        if (!path.empty()) RemoveTree(path);
    }
    Result result = 0;
    std::wstring path;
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
BOOL WINAPI RecordingCreate(const wchar_t* path, SECURITY_ATTRIBUTES* attributes) {
    g_recorded.push_back(attributes && attributes->lpSecurityDescriptor
                             ? SddlOf(attributes->lpSecurityDescriptor)
                             : L"(none)");
    return CreateDirectoryW(path, attributes);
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
        ASSERT_EQ(CreateWorkingFolder(folder, TokenFacts{c.elevated, sid}, RecordingCreate), 0u);
        EXPECT_TRUE(Exists(folder));
        ASSERT_EQ(g_recorded.size(), 1u) << "made in one call";
        EXPECT_EQ(g_recorded[0], c.expected) << c.elevated;
        RemoveTree(folder);
    }
}

}  // namespace
}  // namespace sfx
