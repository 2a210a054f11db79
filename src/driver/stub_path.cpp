// The stub's own path: its folder and file name, and the argument text its copy is started
// with ("/Autorun").
#include "driver/decisions.h"

namespace sfx {

StubPathParts SplitStubPath(const std::wstring& stubPath) {
    const size_t slash = stubPath.rfind(L'\\');
    if (slash == std::wstring::npos) return {stubPath, std::wstring()};
    return {stubPath.substr(0, slash), stubPath.substr(slash + 1)};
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
