// What the commands that read a package share: its keys, opening it with progress, exit
// codes for results, JSON strings.
#include <cstdio>

#include "commands.h"

namespace sfx::pack {

// Holds the package in `archive` first, then loads the keys from `keyFolder`, passing the package
// and the archive that now holds it.
KeySet HeldWithKeys(const fs::path& package, const std::string& keyFolder, SfxArchive& archive) {
    HoldPackage(package, archive);
    return LoadKeys(keyFolder, package, archive);
}

Result OpenShowingProgress(const char* what, const fs::path& package, const KeySet& keys,
                           SfxArchive& archive, bool finishOnFailure, BlockCheck* check) {
    // The progress spans the package's size in bytes; it is finished on success, and on failure
    // only when the caller asks for it.
    Progress progress(what, fs::file_size(package), true);
    const Result code = OpenPackage(package, keys, archive, check);
    if (code == kOk || finishOnFailure) progress.Finish();
    return code;
}

int ExitCodeFor(Result code) {
    if (code == kOk) return 0;
    // The low byte of the result becomes the exit code, so a failure never exits with 0. For
    // example, 0x0203 gives 3, and 0x0100 gives 1.
    return (code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string TestKeysJson(const std::vector<TestKeyPlace>& places) {
    // An empty list gives "[]".
    std::string out = "[";
    for (size_t i = 0; i < places.size(); ++i) {
        out += std::string(i == 0 ? "" : ", ") + "{\"kind\": \"" +
               (places[i].p256 ? "p256" : "dsa") +
               "\", \"place\": " + std::to_string(places[i].index) +
               ", \"file\": " + Json(places[i].file) + "}";
    }
    return out + "]";
}

int Failure(bool json, int exitCode, const std::string& message) {
    // The message always goes to stderr; with `json`, the same code and message also go to stdout
    // as an error object.
    std::fprintf(stderr, "sfxpack: %s\n", message.c_str());
    if (json) {
        std::printf("{\"error\": {\"code\": %d, \"message\": %s}}\n", exitCode,
                    Json(message).c_str());
    }
    return exitCode;
}

}  // namespace sfx::pack
