// Placeholder replacement and the main setup program's argument string.
#include <cwchar>

#include "driver/decisions.h"

namespace sfx {

void ReplaceAll(std::wstring& text, const wchar_t* token, const wchar_t* value) {
    if (token == nullptr || value == nullptr || *token == L'\0') return;
    const std::wstring tokenText = token;
    const std::wstring valueText = value;
    // Replacing a token by itself changes nothing; without this guard the undo step below
    // would call itself for ever.
    if (tokenText == valueText) return;
    if (valueText.find(tokenText) != std::wstring::npos &&
        text.find(valueText) != std::wstring::npos) {
        ReplaceAll(text, value, token);
    }
    for (size_t at = text.find(tokenText); at != std::wstring::npos;
         at = text.find(tokenText, at + valueText.size())) {
        text.replace(at, tokenText.size(), valueText);
    }
}

std::wstring BuildChildCommandLine(const std::wstring& storedCommandLine,
                                   const std::wstring& storedName, const std::wstring& stubFolder,
                                   const std::wstring& workingFolder,
                                   const std::wstring& userArguments) {
    std::wstring line = storedCommandLine;
    line += L" /srcpath \"%SRCPATH%\" /sfxname \"%SFXNAME%\"";
    ReplaceAll(line, L"%SFXNAME%", storedName.c_str());
    ReplaceAll(line, L"%SRCPATH%", stubFolder.c_str());
    ReplaceAll(line, L"%TMPPATH%", workingFolder.c_str());
    ReplaceAll(line, L"%CMDLINE%", userArguments.c_str());
    return line;
}

}  // namespace sfx
