// What sfxpack reads from the build machine besides packages: signing keys, key folders, and
// the files of an input folder.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "package.h"
#include "platform.h"
#include "writing.h"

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

namespace {

// A path below `folder` as an entry path: its parts joined by '/' whatever the system, so that
// every system stores the same path.
std::string EntryPathBelow(const fs::path& folder, const fs::path& path) {
    std::string entryPath;
    for (const fs::path& part : path.lexically_relative(folder)) {
        entryPath += (entryPath.empty() ? "" : "/") + Utf8(part);
    }
    return entryPath;
}

}  // namespace

FolderTree ReadFolderTree(const fs::path& folder, Method method) {
    FolderTree tree;
    std::vector<EmptyFolder> folders;
    // The entry paths of the folders that hold anything, the given one's ("") among them.
    std::set<std::string> holding;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        const std::string path = EntryPathBelow(folder, entry.path());
        const size_t slash = path.rfind('/');
        holding.insert(slash == std::string::npos ? std::string() : path.substr(0, slash));
        std::error_code kind;
        if (entry.is_symlink(kind)) {
            tree.files.push_back(
                {entry.path(), method, path, folder,
                 "is a link, which sfxpack does not follow (it could lead out of " + Utf8(folder) +
                     "); copy what it names into the folder instead"});
        } else if (entry.is_directory(kind)) {
            folders.push_back({entry.path(), path, folder});
        } else {
            tree.files.push_back({entry.path(), method, path, folder});
        }
    }
    if (error) throw PackError{Utf8(folder) + ": cannot be listed: " + error.message()};
    for (EmptyFolder& empty : folders) {
        if (holding.count(empty.entryPath) == 0) tree.emptyFolders.push_back(std::move(empty));
    }
    // By UTF-8 bytes, so that every system stores the same order.
    std::sort(tree.files.begin(), tree.files.end(),
              [](const InputFile& a, const InputFile& b) { return a.entryPath < b.entryPath; });
    std::sort(tree.emptyFolders.begin(), tree.emptyFolders.end(),
              [](const EmptyFolder& a, const EmptyFolder& b) { return a.entryPath < b.entryPath; });
    return tree;
}

void InputProblems::Add(const fs::path& tree, const std::string& line) {
    if (count_ == 0) tree_ = tree;
    oneTree_ = oneTree_ && tree == tree_ && !tree.empty();
    if (lines_.size() < kShown) lines_.push_back(line);
    ++count_;
}

void InputProblems::ThrowIfAny() const {
    if (count_ == 0) return;
    if (count_ == 1) throw PackError{lines_.front()};
    std::string text = (oneTree_ ? Utf8(tree_) : std::string("the inputs")) + ": " +
                       std::to_string(count_) + " problems" +
                       (count_ > kShown ? ", the first " + std::to_string(kShown) : "") + ":";
    for (const std::string& line : lines_) text += "\n  " + line;
    throw PackError{text};
}

}  // namespace sfx::pack
