// The error report's text and the exit-code mapping.
#include <string>

#include "driver/decisions.h"

namespace sfx {

const wchar_t* OperationText(int32_t stage) {
    switch (stage) {
        case kStageWorkingFolder:
            return L"creating the working folder";
        case kStageOpenArchive:
            return L"opening the self-extract archive\n\nTry to download setup file again.\n"
                   L"If you use Internet Explorer, clear it's cache before downloading:\n"
                   L"Start->Control Panel->Internet Options and Delete Temporary Internet Files.";
        case kStageExtractMain:
            return L"extracting main exe";
        case kStageExtractFiles:
            return L"extracting files";
        case kStageSpawning:
            return L"spawning";
        default:
            return L"???";
    }
}

std::wstring FormatErrorReport(Result result, int32_t stage) {
    // "An error %d (%08X) has occured.\nLast performed operation was:\n%s\n\n", put
    // together by hand: the stub carries no printf.
    const auto code = static_cast<int32_t>(result);
    std::wstring decimal;
    // The magnitude is taken in unsigned arithmetic so the most negative code negates without
    // overflow: 0x80000000 gives 2147483648, and the sign is added back below.
    uint32_t magnitude = code < 0 ? 0u - static_cast<uint32_t>(code) : static_cast<uint32_t>(code);
    // A do-while, so a code of 0 still yields the digit "0".
    do {
        decimal.insert(decimal.begin(), static_cast<wchar_t>(L'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (code < 0) decimal.insert(decimal.begin(), L'-');
    std::wstring hex(8, L'0');
    // Fills from the last digit backwards, taking the low four bits each time, so a negative code
    // prints as its two's-complement bits: -1 gives "-1 (FFFFFFFF)".
    for (int i = 7; i >= 0; --i, result >>= 4) hex[i] = L"0123456789ABCDEF"[result & 15];
    return L"An error " + decimal + L" (" + hex +
           L") has occured.\nLast performed operation was:\n" + OperationText(stage) + L"\n\n";
}

// Without "/msi" every code, the child's included, passes through unchanged.
Result MapExitCode(Result result, bool packageInstall) {
    if (!packageInstall) return result;
    if (result == kOk || result == kChildSuccessCode) return kOk;
    if (result == kErrorCancelled) return kErrorInstallUserExit;
    return kErrorInstallFailure;
}

}  // namespace sfx
