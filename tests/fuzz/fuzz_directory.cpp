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
    // Every name must be readable to its end.
    size_t characters = 0;
    for (const auto& entry : archive.entries) {
        characters += entry.name.size();
        // A path the check lets through has no part that is empty, "." or "..", and nothing
        // that names a drive, a stream or another separator.
        if (entry.fromPath && sfx::IsSafeEntryPath(entry.name)) {
            const std::wstring path = L"\\" + entry.name + L"\\";
            if (path.find(L"\\\\") != std::wstring::npos ||
                path.find(L"\\.\\") != std::wstring::npos ||
                path.find(L"\\..\\") != std::wstring::npos ||
                path.find_first_of(L":/") != std::wstring::npos) {
                __builtin_trap();
            }
        }
    }
    return characters > size ? 1 : 0;
}
