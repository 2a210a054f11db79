// Scratch folders and whole-file helpers for the portable tests.
#include "test_files.h"

#include <filesystem>

#include "stream/stream.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sfx::testing_support {

namespace fs = std::filesystem;

namespace {

unsigned long ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

TempFolder::TempFolder() {
    static int counter = 0;
    const fs::path folder = fs::temp_directory_path() / ("sfx-unit-" + std::to_string(ProcessId()) +
                                                         "-" + std::to_string(++counter));
    fs::remove_all(folder);
    fs::create_directories(folder);
    folder_ = folder.wstring();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(fs::path(folder_), ignored);
}

std::wstring TempFolder::Path(const std::wstring& name) const {
    return (fs::path(folder_) / name).wstring();
}

std::wstring TempFolder::MakeFolder(const std::wstring& name) const {
    const std::wstring path = Path(name);
    fs::create_directories(fs::path(path));
    return path;
}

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

std::wstring SourcePath(const std::string& path) {
#ifdef _WIN32
    std::wstring out = L"Z:";  // Wine's view of the Linux file system
    for (const char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return out;
#else
    return std::wstring(path.begin(), path.end());
#endif
}

}  // namespace sfx::testing_support
