// The resource-carried files and the probes of the unpacked package.
#include "probe/probe.h"

#include <ctime>
#include <cwchar>

#include "common/common.h"
#include "win32/handles.h"

namespace sfx {
namespace {

// A loaded resource, released on every path.
class LoadedResource {
  public:
    explicit LoadedResource(HGLOBAL loaded) : loaded_(loaded) {}
    // A null handle skips FreeResource; copying is deleted so each loaded handle is freed by one
    // owner only.
    ~LoadedResource() {
        if (loaded_) FreeResource(loaded_);
    }
    LoadedResource(const LoadedResource&) = delete;
    LoadedResource& operator=(const LoadedResource&) = delete;

  private:
    HGLOBAL loaded_;
};

}  // namespace

void WriteResourceFile(const std::wstring& folder, WORD id, const std::wstring& fileName) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), L"FILE");
    if (found == nullptr) return;
    HGLOBAL loaded = LoadResource(self, found);
    if (loaded == nullptr) return;
    // Declared before the file handle, so it is destroyed after the file is closed and the locked
    // bytes stay valid for the whole write.
    LoadedResource release(loaded);
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) return;
    const std::wstring path = JoinPath(folder, fileName);
    // CREATE_ALWAYS replaces an existing file of that name; share mode 0 keeps others from opening
    // it during the write.
    FileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return;
    DWORD written = 0;
    // The resource is written in a single call of its full size, and the file is cut off at the
    // position the write ended at.
    if (WriteFile(file.get(), bytes, SizeofResource(self, found), &written, nullptr)) {
        SetEndOfFile(file.get());
    }
}

bool HasPartProgramPackage(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    // Only whether any entry matches counts; the handle closes the search when it goes out of
    // scope.
    FindHandle search(FindFirstFileW(JoinPath(folder, L"part-prg*.qpk").c_str(), &found));
    return static_cast<bool>(search);
}

bool FindProductPackage(const std::wstring& folder, wchar_t* name) {
    WIN32_FIND_DATAW found;
    FindHandle search(FindFirstFileW(JoinPath(folder, L"prod-*.qpk").c_str(), &found));
    if (!search) return false;
    // Zeroing the whole buffer and copying one character fewer than it holds keeps a terminator
    // even for a longer name.
    std::wmemset(name, L'\0', kPathCapacity);
    std::wcsncpy(name, found.cFileName, kPathCapacity - 1);
    return true;
}

bool IsBuildTooOld() {
    return IsBuildTooOldAt(BuildDate(), _time64(nullptr));
}

}  // namespace sfx
