// sfxpack keygen: a new key pair, P-256 or DSA, the private half readable only by its owner.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kKeygenHelp[] =
    "usage: sfxpack keygen [--type p256|dsa] PRIVATE.pem PUBLIC.pem\n"
    "\n"
    "Makes a key pair: the private key as PKCS#8 PEM (readable only by you) and the public\n"
    "key as X.509 PEM, as OpenSSL writes them. Existing files are never overwritten; missing\n"
    "folders above them are made. Both are checked before either is written, and a keygen\n"
    "that fails leaves nothing behind.\n"
    "\n"
    "  --type p256  (the default) an ECDSA key on the curve P-256; packages signed with it\n"
    "               close with a P-256 block (SHA-256), which stubs of this release check\n"
    "  --type dsa   a DSA key with new 1024-bit domain parameters (160-bit q), the old kind\n"
    "               (MD5 digests), for stubs that check DSA signatures alone\n"
    "\n"
    "The stub carries four public keys of each kind: make the pairs and name the public\n"
    "ones p256-public-0.pem .. p256-public-3.pem (P-256) and public-0.pem .. public-3.pem\n"
    "(DSA) in one folder (see docs/keys.md).\n";

// What keygen has made so far: removed again unless it finishes, so that a keygen that fails
// leaves nothing behind, neither the first key nor a folder it made for them.
class Made {
  public:
    Made() = default;
    ~Made() {
        if (kept_) return;
        std::error_code ignored;
        for (const fs::path& file : files_) fs::remove(file, ignored);
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove(*it, ignored);
    }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;

    // Makes the folders missing above `file`, outermost first. Throws PackError, saying
    // what to make by hand.
    void ParentsOf(const fs::path& file) {
        const fs::path parent = file.parent_path();
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path up = parent; !up.empty() && !fs::exists(fs::symlink_status(up, error));
             up = up.parent_path()) {
            missing.push_back(up);
            if (up == up.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, error) || error) {
                throw PackError{Utf8(*it) + ": the folder cannot be made (" +
                                (error ? error.message() : std::string("it exists")) + "); make " +
                                Utf8(parent) + " first"};
            }
            folders_.push_back(*it);
        }
    }
    // Writes a new file; never over one that exists.
    void File(const fs::path& path, const std::string& bytes, bool ownerOnly) {
        std::string error;
        if (!platform::WriteNewFile(path, bytes, ownerOnly, error)) {
            throw PackError{Utf8(path) + ": cannot be written: " + error};
        }
        files_.push_back(path);
    }
    void Keep() { kept_ = true; }

  private:
    std::vector<fs::path> files_;
    std::vector<fs::path> folders_;
    bool kept_ = false;
};

// True when two paths, neither of which exists, would name the same file: the same name in
// one folder, however the folders are spelled or linked.
bool SameNewFile(const fs::path& a, const fs::path& b) {
    const auto folder = [](const fs::path& path) {
        return path.parent_path().empty() ? fs::path(".") : path.parent_path();
    };
    platform::FileIdentity first;
    platform::FileIdentity second;
    if (platform::IdentifyFile(folder(a), first) == platform::FileKind::kFolder &&
        platform::IdentifyFile(folder(b), second) == platform::FileKind::kFolder) {
        return first == second && a.filename() == b.filename();
    }
    std::error_code error;
    return fs::absolute(a, error).lexically_normal() == fs::absolute(b, error).lexically_normal();
}

}  // namespace

int Keygen(Arguments& args) {
    if (args.Help()) return std::fputs(kKeygenHelp, stdout), 0;
    std::string type = args.Option("--type");
    if (type.empty()) type = "p256";
    if (type != "p256" && type != "dsa") {
        throw Usage{"unknown key type \"" + type + "\" (p256 or dsa)"};
    }
    const std::vector<std::string>& operands = args.Operands();
    if (operands.size() != 2) throw Usage{"keygen needs PRIVATE.pem and PUBLIC.pem"};
    const fs::path privatePath = PathFromUtf8(operands[0]);
    const fs::path publicPath = PathFromUtf8(operands[1]);
    // Both are checked before either is written, so that a refusal writes nothing.
    for (const fs::path& path : {privatePath, publicPath}) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error))) {
            throw PackError{Utf8(path) + ": exists; not overwritten"};
        }
    }
    if (SameNewFile(privatePath, publicPath)) {
        throw Usage{"PRIVATE.pem and PUBLIC.pem name the same file"};
    }
    std::string privatePem;
    std::string publicPem;
    if (type == "p256") {
        const auto key = P256SigningKey::Generate();
        privatePem = key->PrivatePem();
        publicPem = key->PublicPem();
    } else {
        const auto key = DsaSigningKey::Generate();
        privatePem = key->PrivatePem();
        publicPem = key->PublicPem();
    }
    Made made;
    made.ParentsOf(privatePath);
    made.ParentsOf(publicPath);
    // Folders made only now may be one folder under two spellings.
    if (SameNewFile(privatePath, publicPath)) {
        throw Usage{"PRIVATE.pem and PUBLIC.pem name the same file"};
    }
    made.File(privatePath, privatePem, true);
    made.File(publicPath, publicPem, false);
    made.Keep();
    std::printf("wrote %s and %s (%s)\n", Utf8(privatePath).c_str(), Utf8(publicPath).c_str(),
                type == "p256" ? "P-256" : "DSA");
    return 0;
}

}  // namespace sfx::pack
