// Whole runs of the real sfxstub.exe. The exit code is read on the Windows side, where it
// keeps all 32 bits, and TEMP points at a folder of the test's own so that whatever the run
// leaves behind is seen.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "driver/driver.h"

namespace sfx {
namespace {

// The build tree's Linux path of the stub, as Wine's drive Z: sees it.
std::wstring StubPath() {
    std::wstring path = L"Z:";
    for (const char* c = SFX_STUB_PATH; *c; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
    return path;
}

class StubRun : public testing::Test {
  protected:
    void SetUp() override {
        temp_ = L"C:\\sfx-e2e-temp-" + std::to_wstring(GetCurrentProcessId());
        DeleteFolderTree(temp_, L"*.*", true);
        ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), nullptr));
        SetEnvironmentVariableW(L"TEMP", temp_.c_str());
        SetEnvironmentVariableW(L"TMP", temp_.c_str());
    }
    void TearDown() override { DeleteFolderTree(temp_, L"*.*", true); }

    // Runs the stub with `arguments` and returns its exit code.
    DWORD Run(const std::wstring& arguments) {
        std::wstring commandLine = L"\"" + StubPath() + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        EXPECT_TRUE(CreateProcessW(StubPath().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   0, nullptr, nullptr, &startup, &process))
            << GetLastError();
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD exitCode = 0xDEADBEEF;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return exitCode;
    }

    // Names of everything left in the test's TEMP folder.
    std::wstring LeftInTemp() const {
        std::wstring names;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((temp_ + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names += name + L" ";
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return names;
    }

    std::wstring temp_;
};

TEST_F(StubRun, StubWithoutArchiveEndsWith1006AndLeavesNoWorkingFolder) {
    EXPECT_EQ(Run(L"/silent"), 1006u);
    EXPECT_EQ(LeftInTemp(), L"");
}

TEST_F(StubRun, PackageInstallModeMapsTheFailureTo1603) {
    EXPECT_EQ(Run(L"/verysilent /msi"), 1603u);
    EXPECT_EQ(LeftInTemp(), L"");
}

TEST(StubResources, CarriesIconOneAndItsManifest) {
    HMODULE stub = LoadLibraryExW(StubPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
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
