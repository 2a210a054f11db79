// Text and names: paths as the core's wide strings, the package's 8-bit texts, and the
// names the stub can write on Windows.
#include <cctype>
#include <cstring>

#include "archive/archive.h"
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
            return "the name holds a folder separator, which Windows would take as a folder";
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

namespace {

// The problem of one part of a path that has no 8-bit form: none of them is a device name,
// so what is left to check is the bytes Windows forbids, which are all ASCII.
std::string WidePartProblem(const std::string& part) {
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "the name holds a control character";
        if (c == '\\')
            return "the name holds a folder separator, which Windows would take as a folder";
        if (std::strchr("<>:\"|?*", c)) {
            return std::string("the name holds '") + c + "', which Windows forbids in names";
        }
    }
    if (part.back() == '.' || part.back() == ' ') {
        return "the name ends in a dot or a blank, which Windows drops";
    }
    return std::string();
}

}  // namespace

std::string EntryPathProblem(const std::string& path) {
    std::wstring wide;
    if (!WideFromUtf8(path, wide)) return "the path is not valid UTF-8";
    if (path.size() > kMaxEntryPathBytes) {
        return "the path is longer than the " + std::to_string(kMaxEntryPathBytes) +
               " bytes (UTF-8) the stub takes";
    }
    uint32_t parts = 0;
    for (size_t start = 0;;) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (++parts > kMaxEntryPathParts) {
            return "the path has more than " + std::to_string(kMaxEntryPathParts) +
                   " parts, more than the stub takes";
        }
        if (part.empty()) return "the path holds an empty part";
        if (part == "." || part == "..") {
            return "the path holds a part \"" + part + "\", which would lead out of its folder";
        }
        std::string narrow;
        std::string problem =
            ToArchiveText(part, narrow) ? EntryNameProblem(narrow) : WidePartProblem(part);
        if (!problem.empty()) return problem;
        if (end == path.size()) break;
        start = end + 1;
    }
    // The stub's own check has the last word: what it refuses, it never writes.
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    if (!IsSafeEntryPath(wide)) return "the stub would refuse the path";
    return std::string();
}

std::string NameOfPath(const std::string& path) {
    std::wstring wide;
    if (!WideFromUtf8(path, wide)) return std::string();
    std::string name;
    for (size_t i = 0; i < wide.size(); ++i) {
        const uint32_t code = CodeOf(wide[i]);
        // A pair of UTF-16 surrogates is one character, and one '?'.
        const bool high = code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size();
        if (high) ++i;
        if (code == '/') {
            name += '\\';
        } else {
            name += code > 0xFF || high ? '?' : static_cast<char>(code);
        }
    }
    return name;
}

namespace {

// The capital of a letter, as Windows' case table has it for the scripts names mostly use.
uint32_t WindowsUpper(uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1
    if (c == 0xFF) return 0x178;
    // Latin Extended-A: capitals and small letters in pairs, the capital first, except in
    // 0x139..0x148 and 0x179..0x17E, where the capital comes second.
    if (c >= 0x100 && c <= 0x137 && c != 0x131) return c & ~1u;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 0 ? c - 1 : c;
    if (c >= 0x14A && c <= 0x177) return c & ~1u;
    // Greek: the accented small letters, then the plain ones (final sigma is sigma).
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if (c >= 0x460 && c <= 0x481) return c & ~1u;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;  // full-width Latin
    return c;
}

}  // namespace

std::wstring WindowsKey(const std::string& path) {
    std::wstring wide;
    if (!WideFromUtf8(path, wide)) return std::wstring();
    for (wchar_t& c : wide) c = static_cast<wchar_t>(WindowsUpper(CodeOf(c)));
    return wide;
}

}  // namespace sfx::pack
