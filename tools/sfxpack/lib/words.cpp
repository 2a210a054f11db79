// Result codes in words, for the lines sfxpack prints and the errors it raises.
#include "package.h"

namespace sfx::pack {

// Writes each of the kKeyIdSize bytes as two lowercase hex digits, high half first, so the text is
// twice kKeyIdSize characters long; a byte 0x3a, for one, becomes "3a".
std::string KeyIdText(const uint8_t id[kKeyIdSize]) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < kKeyIdSize; ++i) {
        // Shifting by 4 leaves the high half of the byte, 0 to 15, which is always a valid index
        // into the sixteen digits of kHex.
        text += kHex[id[i] >> 4];
        text += kHex[id[i] & 15];
    }
    return text;
}

// Puts the number and its words side by side, so a printed line carries both; for kBadData it
// reads "code N (damaged packed data)", N being that code's value.
std::string Meaning(Result code) {
    return "code " + std::to_string(code) + " (" + Words(code) + ")";
}

// Each known Result gets its own phrase. Any other value falls to the default "error", so an
// unlisted code still yields readable text.
std::string Words(Result code) {
    const char* words = nullptr;
    switch (code) {
        case kOk:
            words = "success";
            break;
        case kErrorFileNotFound:
            words = "no such file";
            break;
        case kErrorPathNotFound:
            words = "no such folder";
            break;
        case kErrorAccessDenied:
            words = "access denied (or a symbolic link stands where a file is to be written)";
            break;
        case kErrorNotEnoughMemory:
            words = "not enough memory";
            break;
        case kErrorHandleEof:
            words = "the file ends too soon";
            break;
        case kErrorCannotMake:
            words = "the file cannot be made";
            break;
        case kErrorInvalidParameter:
            words =
                "an invalid parameter: the directory's mode is not \"extract\", or a seek "
                "the file refused";
            break;
        case kErrorDiskFull:
            words = "the disk is full";
            break;
        case kErrorInvalidName:
            words = "a name the working folder cannot hold";
            break;
        case kErrorAlreadyExists:
            words = "it exists already";
            break;
        case kErrorFilenameTooLong:
            words = "a name or command line too long";
            break;
        case kErrorFileTooLarge:
            words =
                "the file is 2 GiB or larger, beyond the 32-bit positions it is read and "
                "written with (at most 2,147,483,647 bytes)";
            break;
        case kErrorFileInvalid:
            words =
                "the package cannot be opened: no valid closing signature or digest for "
                "these keys, a hex signature block, or a damaged trailer or directory";
            break;
        case kBadMainProgramEntry:
            words = "the directory's main program entry (CMDP) is malformed";
            break;
        case kBadSignature:
            words = "no valid signature";
            break;
        case kBadData:
            words = "damaged packed data";
            break;
        default:
            words = "error";
            break;
    }
    // Every branch, the default included, sets words to a literal before this line, so the pointer
    // is never null when it is turned into the returned std::string.
    return words;
}

}  // namespace sfx::pack
