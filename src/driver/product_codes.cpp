// The hand-off's name and code tests: the edition gate's product package names and the
// product codes an installed product records.
#include <cwctype>

#include "driver/decisions.h"

namespace sfx {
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

}  // namespace sfx
