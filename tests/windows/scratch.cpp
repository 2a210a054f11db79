// Scratch folders for the Windows tests.
#include "scratch.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "driver/driver.h"

namespace sfx::testing_support {

// The process ID goes into the name, so two test processes that use the same name each get their
// own folder and never remove each other's. For example, "sfx-temp" in process 1234 gives
// C:\sfx-temp-1234.
ScratchFolder::ScratchFolder(const std::wstring& name)
    : path_(L"C:\\" + name + L"-" + std::to_wstring(GetCurrentProcessId())) {
    // Whatever an earlier process with the same ID left there is removed first, so every test
    // starts in an empty folder.
    RemoveTree(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() {
    RemoveTree(path_);
}

// The subfolder is made only one level deep. Its path is returned whether or not the creation
// succeeded.
std::wstring ScratchFolder::Make(const std::wstring& relative) const {
    const std::wstring path = path_ + L"\\" + relative;
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

// CREATE_ALWAYS replaces an existing file. The path is returned even when the file could not be
// opened, so a test that depends on the contents checks them with Exists or ReadText.
std::wstring ScratchFolder::Write(const std::wstring& relative, const std::string& bytes) const {
    const std::wstring path = path_ + L"\\" + relative;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    return path;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring FromBuild(const char* path) {
    std::wstring out = L"Z:";
    // Each char is widened as it stands and every '/' becomes '\', so "/build/x" gives
    // "Z:\build\x".
    for (const char* c = path; *c; ++c) out += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return out;
}

std::string ReadText(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void RemoveTree(const std::wstring& path) {
    // A path that does not exist is left alone; only an existing one is handed to
    // DeleteFolderTree.
    if (Exists(path)) DeleteFolderTree(path, L"*.*", true);
}

}  // namespace sfx::testing_support
