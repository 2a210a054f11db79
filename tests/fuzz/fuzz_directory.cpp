// Fuzzes the directory walk: any bytes, as an unpacked directory; and the path check on
// every path it reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> copy(data, data + size);
    sfx::CMFile stream;
    if (!copy.empty()) stream.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
    sfx::SfxArchive archive;
    sfx::ParseDirectory(stream, archive);
    // A path the check lets through has no part that is empty, "." or "..", and nothing that
    // names a drive, a stream or another separator.
    const auto checkPath = [](const std::wstring& name) {
        if (!sfx::IsSafeEntryPath(name)) return;
        const std::wstring path = L"\\" + name + L"\\";
        if (path.find(L"\\\\") != std::wstring::npos || path.find(L"\\.\\") != std::wstring::npos ||
            path.find(L"\\..\\") != std::wstring::npos ||
            path.find_first_of(L":/") != std::wstring::npos) {
            __builtin_trap();
        }
    };
    // Every name must be readable to its end.
    size_t characters = 0;
    for (const auto& entry : archive.entries) {
        characters += entry.name.size();
        if (entry.fromPath) checkPath(entry.name);
    }
    // So must every empty folder's path ("FOLD"), which is checked as a path is.
    for (const std::wstring& folder : archive.folders) {
        characters += folder.size();
        checkPath(folder);
    }
    return characters > size ? 1 : 0;
}
