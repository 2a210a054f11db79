// Decisions about files and names: the stub path's parts, the retry rhythm, the working
// folder's candidate names, the edition names and codes, and the self-copy's arguments.
#include <cwchar>
#include <cwctype>

#include "driver/decisions.h"

namespace sfx {

StubPathParts SplitStubPath(const std::wstring& stubPath) {
    const size_t slash = stubPath.rfind(L'\\');
    if (slash == std::wstring::npos) return {stubPath, std::wstring()};
    return {stubPath.substr(0, slash), stubPath.substr(slash + 1)};
}

bool RetryFileOperation(const std::function<bool()>& attempt,
                        const std::function<void(uint32_t)>& pause) {
    for (int i = 0; i < kFileAttempts; ++i) {
        if (attempt()) return true;
        pause(kFileRetryPauseMs);
    }
    return false;
}

std::wstring WorkingFolderName(const std::wstring& base, wchar_t letter, uint32_t number) {
    std::wstring digits(5, L'0');  // the five low decimal digits, zero-padded
    for (int i = 4; i >= 0; --i, number /= 10) digits[i] = static_cast<wchar_t>(L'0' + number % 10);
    return base + L"_cv_sfx.tm~" + letter + digits;
}

std::wstring WorkingFolderSddl(bool elevated, const std::wstring& userSid) {
    if (!elevated) return std::wstring();
    // P: protected, so TEMP's entries are not inherited; OICI: files and folders made inside
    // inherit these entries. FA is full access; FR and FX read and execute.
    return L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;" + userSid + L")";
}

namespace {

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return i == a.size() && b[i] == L'\0';
}

}  // namespace

bool IsHandOffProductName(const std::wstring& name) {
    return EqualsIgnoringCase(name, L"prod-edb.qpk") || EqualsIgnoringCase(name, L"prod-eda.qpk");
}

bool IsOldProductCode(const std::wstring& code) {
    return EqualsIgnoringCase(code, L"cv_pro") || EqualsIgnoringCase(code, L"cv_net") ||
           EqualsIgnoringCase(code, L"cv_srv");
}

bool IsHandOffEditionCode(const std::wstring& code) {
    return EqualsIgnoringCase(code, L"eda") || EqualsIgnoringCase(code, L"edb");
}

std::wstring SelfCopyArguments(const std::wstring& argumentText) {
    // Counted from the start of the text, not from where "/Autorun" stands: the switch is
    // expected first.
    constexpr size_t kSwitchLength = 8;  // "/Autorun"
    if (argumentText.size() <= kSwitchLength) return std::wstring();
    const size_t blank = argumentText.find(L' ', kSwitchLength);
    return blank == std::wstring::npos ? std::wstring() : argumentText.substr(blank);
}

}  // namespace sfx
