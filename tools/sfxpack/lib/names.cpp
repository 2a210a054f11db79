// Text and names: paths as the core's wide strings, the package's 8-bit texts, and the
// names the stub can write on Windows.
#include <cctype>
#include <cstring>

#include "common/common.h"
#include "package.h"
#include "platform.h"

namespace sfx::pack {

std::string Utf8(const fs::path& path) {
    return platform::Utf8OfPath(path);
}

std::wstring Wide(const fs::path& path) {
    std::wstring wide;
    if (!platform::WideOfPath(path, wide)) {
        throw PackError{Utf8(path) + ": the path is not valid UTF-8"};
    }
    return wide;
}

bool ToArchiveText(const std::string& utf8, std::string& out) {
    out.clear();
    std::wstring wide;
    if (!WideFromUtf8(utf8, wide)) return false;
    for (const wchar_t c : wide) {
        if (CodeOf(c) > 0xFF) return false;
        out += static_cast<char>(c);
    }
    return true;
}

std::string EntryNameProblem(const std::string& name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > 255) return "the name is longer than the 255 characters Windows allows";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "the name holds a control character";
        if (c == '/' || c == '\\') {
            return "the name holds a folder separator, and the stub writes no subfolders";
        }
        if (std::strchr("<>:\"|?*", c)) {
            return std::string("the name holds '") + c + "', which Windows forbids in names";
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        return "the name ends in a dot or a blank, which Windows drops";
    }
    // Device names stay devices with any extension ("nul.txt") and trailing blanks.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    bool device = false;
    for (const char* reserved : kDevices) device |= base == reserved;
    // COM and LPT with any digit: Windows reserves COM0 and LPT0 as well, and takes the
    // superscripts 1, 2 and 3 as digits there (the 8-bit names are Latin-1: B9, B2, B3).
    static const char kPortDigits[] = "0123456789\xB9\xB2\xB3";
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        base[3] != '\0' && std::strchr(kPortDigits, base[3]) != nullptr) {
        device = true;
    }
    if (device) {
        std::wstring shown;  // the 8-bit name widened by value, as the stub reads it
        for (const char c : base) shown += static_cast<wchar_t>(static_cast<unsigned char>(c));
        return "the name is " + Utf8FromWide(shown) + ", a device name that Windows reserves";
    }
    return std::string();
}

}  // namespace sfx::pack
