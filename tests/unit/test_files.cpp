// Scratch folders and whole-file helpers for the portable tests.
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "stream/stream.h"

namespace sfx::testing_support {

#ifdef _WIN32
TempFolder::TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    folder_ = std::wstring(base) + L"sfx-unit-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter);
    CreateDirectoryW(folder_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW(Path(found.cFileName).c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(folder_.c_str());
}

std::wstring TempFolder::Path(const std::wstring& name) const {
    return folder_ + L"\\" + name;
}

std::wstring SourcePath(const std::string& path) {
    std::wstring out = L"Z:";  // Wine's view of the Linux file system
    for (const char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return out;
}
#else
TempFolder::TempFolder() {
    char pattern[] = "/tmp/sfx-unit-XXXXXX";
    const char* made = mkdtemp(pattern);
    for (const char* c = made ? made : pattern; *c; ++c) folder_ += static_cast<wchar_t>(*c);
}

TempFolder::~TempFolder() {
    const std::string folder(folder_.begin(), folder_.end());
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(folder.c_str());
}

std::wstring TempFolder::Path(const std::wstring& name) const {
    return folder_ + L"/" + name;
}

std::wstring SourcePath(const std::string& path) {
    return std::wstring(path.begin(), path.end());
}
#endif

std::wstring TempFolder::Write(const std::wstring& name, const Bytes& bytes) const {
    const std::wstring path = Path(name);
    CUFile file;
    if (file.CreateForWrite(path)) {
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    }
    return path;
}

Bytes ReadAll(const std::wstring& path) {
    CUFile file;
    if (!file.OpenForRead(path)) return {};
    Bytes bytes(file.GetSize());
    file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    return bytes;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace sfx::testing_support
