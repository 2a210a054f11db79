// The error report's text and the exit-code mapping.
#include <cwchar>
#include <vector>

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
    constexpr size_t kReportCapacity = 32768;
    std::vector<wchar_t> buffer(kReportCapacity, L'\0');
    const int written =
        std::swprintf(buffer.data(), buffer.size(),
                      L"An error %d (%08X) has occured.\nLast performed operation was:\n%ls\n\n",
                      static_cast<int>(static_cast<int32_t>(result)), static_cast<unsigned>(result),
                      OperationText(stage));
    return written < 0 ? std::wstring() : std::wstring(buffer.data(), static_cast<size_t>(written));
}

Result MapExitCode(Result result, bool packageInstall) {
    if (!packageInstall) return result;
    if (result == kOk || result == kChildSuccessCode) return kOk;
    if (result == kErrorCancelled) return kErrorInstallUserExit;
    return kErrorInstallFailure;
}

}  // namespace sfx
