// What sfxpack reads from the build machine besides packages: signing keys, key folders, and
// the files of an input folder.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "package.h"
#include "platform.h"

namespace sfx::pack {

using platform::PathFromUtf8;

namespace {

// A small text file (a key). Throws PackError when it cannot be read.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackError{Utf8(path) + ": cannot be read"};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw PackError{Utf8(path) + ": cannot be read"};
    return text;
}

}  // namespace

SigningKeyPair LoadSigningKey(const std::string& path) {
    std::string error;
    SigningKeyPair key;
    if (!SigningKeyFromPem(ReadText(PathFromUtf8(path)), key, &error)) {
        throw PackError{path + ": " + error};
    }
    return key;
}

bool TrustSigningKeyInEmptySlot(PackageRequest& request) {
    if ((request.key == nullptr && request.p256Signer == nullptr) || request.writeKeys) {
        return false;
    }
    TrustedKeys current;
    KeySlotPlace place;
    ReadStubKeys(request.stub, current, &place);
    if (!IsEmptyKeySlot(current)) return false;
    request.stubKeys = current;
    if (request.p256Signer) {
        // An earlier stub has no P-256 places; the request's check says so in words.
        if (!place.modern) return false;
        request.stubKeys.p256[0] = request.p256Signer->PublicKey();
    } else {
        request.stubKeys.dsa[1] = request.key->PublicKey();
    }
    request.writeKeys = true;
    return true;
}

namespace {

// The public keys of a folder, in their places; a missing file leaves its place empty.
// Returns how many were there.
int ReadKeyFolder(const std::string& folder, TrustedKeys& keys) {
    keys = TrustedKeys{};
    int found = 0;
    for (int i = 0; i < kBuiltInKeyCount; ++i) {
        const fs::path path = PathFromUtf8(folder) / ("public-" + std::to_string(i) + ".pem");
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        std::string words;
        if (!PublicKeyFromPem(ReadText(path), keys.dsa[i], &words)) {
            throw PackError{Utf8(path) + ": " + words};
        }
        ++found;
    }
    for (int i = 0; i < kModernKeyCount; ++i) {
        const fs::path path = PathFromUtf8(folder) / ("p256-public-" + std::to_string(i) + ".pem");
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        std::string words;
        if (!P256PublicKeyFromPem(ReadText(path), keys.p256[i], &words)) {
            throw PackError{Utf8(path) + ": " + words};
        }
        ++found;
    }
    return found;
}

}  // namespace

void LoadPublicKeys(const std::string& folder, TrustedKeys& keys) {
    std::error_code error;
    if (!fs::is_directory(PathFromUtf8(folder), error)) {
        throw PackError{folder + ": no such folder (--public-keys)"};
    }
    if (ReadKeyFolder(folder, keys) == 0) {
        throw PackError{folder +
                        ": holds none of public-0.pem .. public-3.pem and p256-public-0.pem .. "
                        "p256-public-3.pem (--public-keys)"};
    }
}

KeySet LoadKeys(const std::string& folder, const fs::path& package, SfxArchive& held) {
    KeySet set;
    KeySlotPlace place;
    if (folder.empty()) {
        ReadStubKeys(held.stream, package, set.keys, &place);
        set.earlierStub = !place.modern;
        set.source = "checked against the keys of the stub inside the package";
        return set;
    }
    std::error_code error;
    if (!fs::is_directory(PathFromUtf8(folder), error)) {
        throw PackError{folder + ": no such folder (--keys)"};
    }
    if (ReadKeyFolder(folder, set.keys) == 0) {
        throw PackError{folder +
                        ": holds none of public-0.pem .. public-3.pem and p256-public-0.pem .. "
                        "p256-public-3.pem (--keys)"};
    }
    // The stub inside the package enforces its policy whatever keys it carries.
    TrustedKeys own;
    if (ReadKeySlot(held.stream, own, &place) == kOk) {
        std::memcpy(set.keys.policy, own.policy, sizeof(own.policy));
        set.earlierStub = !place.modern;
    }
    set.source = "checked against the keys in " + folder +
                 " (--keys), not those of the stub inside the package";
    return set;
}

std::vector<InputFile> FolderFiles(const fs::path& folder, Method method) {
    std::vector<InputFile> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        std::error_code kind;
        if (entry.is_symlink(kind)) {
            throw PackError{Utf8(entry.path()) +
                            ": is a link, which sfxpack does not follow (it could lead out of " +
                            Utf8(folder) + "); copy what it names into the folder instead"};
        }
        // Folders are walked into; only files are carried, so an empty folder is not.
        if (entry.is_directory(kind)) continue;
        // Parts joined by '/' whatever the system, so every system stores the same path.
        std::string path;
        for (const fs::path& part : entry.path().lexically_relative(folder)) {
            path += (path.empty() ? "" : "/") + Utf8(part);
        }
        files.push_back({entry.path(), method, path});
    }
    if (error) throw PackError{Utf8(folder) + ": cannot be listed: " + error.message()};
    // By UTF-8 bytes, so that every system stores the same order.
    std::sort(files.begin(), files.end(),
              [](const InputFile& a, const InputFile& b) { return a.entryPath < b.entryPath; });
    return files;
}

}  // namespace sfx::pack
