// The stub's own switches.
#include <cwchar>

#include "driver/decisions.h"

namespace sfx {

RunSwitches ReadSwitches(const wchar_t* argumentText) {
    // A null argument text is read as empty, so it sets no switch.
    const wchar_t* text = argumentText ? argumentText : L"";
    auto has = [text](const wchar_t* sw) { return std::wcsstr(text, sw) != nullptr; };
    RunSwitches switches;
    switches.quiet = has(L"/silent") || has(L"/verysilent");
    // Depends on quiet, so quiet must be computed first.
    switches.showProgress = !switches.quiet && !has(L"/oem") && !has(L"/msi");
    switches.packageInstall = has(L"/msi");
    switches.selfCopy = has(L"/Autorun");
    return switches;
}

}  // namespace sfx
