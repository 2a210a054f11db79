// The working folder's candidate names, the security descriptor it is made with, its native
// path, and which folders a sweep of stale ones may take.
#include "driver/decisions.h"

namespace sfx {
namespace {

const wchar_t kFolderPrefix[] = L"_cv_sfx.tm~";
constexpr size_t kFolderPrefixLength = sizeof(kFolderPrefix) / sizeof(wchar_t) - 1;
constexpr size_t kFolderNameLength = kFolderPrefixLength + 6;  // a letter and five digits
// A moved-aside name: the folder's name, "~", and the sweeping run's letter and digits.
constexpr size_t kAsideNameLength = kFolderNameLength + 7;

// A letter a-z and five digits at `at`, as WorkingFolderName writes them.
bool LetterAndDigitsAt(const std::wstring& name, size_t at) {
    if (name.size() < at + 6 || name[at] < L'a' || name[at] > L'z') return false;
    for (size_t i = at + 1; i < at + 6; ++i) {
        if (name[i] < L'0' || name[i] > L'9') return false;
    }
    return true;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// The 17-character name of a run's own folder.
bool IsRunFolderName(const std::wstring& name) {
    return name.size() == kFolderNameLength && StartsWith(name, kFolderPrefix) &&
           LetterAndDigitsAt(name, kFolderPrefixLength);
}

}  // namespace

std::wstring WorkingFolderName(const std::wstring& base, wchar_t letter, uint32_t number) {
    std::wstring digits(5, L'0');  // the five low decimal digits, zero-padded
    for (int i = 4; i >= 0; --i, number /= 10) digits[i] = static_cast<wchar_t>(L'0' + number % 10);
    return base + kFolderPrefix + letter + digits;
}

std::wstring WorkingFolderSddl(bool elevated, const std::wstring& userSid) {
    if (!elevated) return std::wstring();
    // P: protected, so TEMP's entries are not inherited; OICI: files and folders made inside
    // inherit these entries. FA is full access; FR and FX read and execute.
    return L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;" + userSid + L")";
}

bool UsesSystemTemp(const std::wstring& userSid) {
    return userSid == L"S-1-5-18";
}

std::wstring NtPathFromDosPath(const std::wstring& path) {
    const auto isLetter = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    };
    // "C:\..." : a drive letter's full path (a bare "C:x" is relative to that drive's folder).
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        return L"\\??\\" + path;
    }
    // "\\?\..." : already a native path but for its first part.
    if (StartsWith(path, L"\\\\?\\")) return path.size() > 4 ? L"\\??\\" + path.substr(4) : L"";
    // "\\server\share\..." : a share; "\\.\" names a device, not a file.
    if (StartsWith(path, L"\\\\") && path.size() > 2 && path[2] != L'.' && path[2] != L'\\') {
        return L"\\??\\UNC\\" + path.substr(2);
    }
    return std::wstring();
}

bool IsWorkingFolderName(const std::wstring& name) {
    if (IsRunFolderName(name)) return true;
    return name.size() == kAsideNameLength && IsRunFolderName(name.substr(0, kFolderNameLength)) &&
           name[kFolderNameLength] == L'~' && LetterAndDigitsAt(name, kFolderNameLength + 1);
}

std::wstring AsideFolderName(const std::wstring& stale, const std::wstring& own) {
    if (!IsWorkingFolderName(stale) || !IsRunFolderName(own)) return std::wstring();
    return stale.substr(0, kFolderNameLength) + L"~" + own.substr(kFolderPrefixLength);
}

bool IsOldEnoughToSweep(uint64_t lastWrite, uint64_t now) {
    return now >= lastWrite && now - lastWrite >= kSweepMinimumAgeTicks;
}

EntryKind ClassifyEntry(uint32_t attributes) {
    // The system's attribute bits (FILE_ATTRIBUTE_REPARSE_POINT and _DIRECTORY), which this
    // portable file cannot take from windows.h.
    constexpr uint32_t kReparsePoint = 0x400;
    constexpr uint32_t kDirectory = 0x10;
    if (attributes & kReparsePoint) return EntryKind::kLink;
    return (attributes & kDirectory) ? EntryKind::kFolder : EntryKind::kFile;
}

}  // namespace sfx
