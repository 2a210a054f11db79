// The working folder's candidate names and the security descriptor it is made with.
#include "driver/decisions.h"

namespace sfx {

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

}  // namespace sfx
