// sfxpack keygen: a new key pair, P-256 or DSA, the private half readable only by its owner.
#include <cstdio>
#include <fstream>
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
    "key as X.509 PEM, as OpenSSL writes them. Existing files are never overwritten.\n"
    "\n"
    "  --type p256  (the default) an ECDSA key on the curve P-256; packages signed with it\n"
    "               close with a P-256 block (SHA-256), which stubs of this release check\n"
    "  --type dsa   a DSA key with new 1024-bit domain parameters (160-bit q), the old kind\n"
    "               (MD5 digests), for stubs that check DSA signatures alone\n"
    "\n"
    "The stub carries four public keys of each kind: make the pairs and name the public\n"
    "ones p256-public-0.pem .. p256-public-3.pem (P-256) and public-0.pem .. public-3.pem\n"
    "(DSA) in one folder (see the README).\n";

// True when two paths name the same file, existing or not.
bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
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
    if (SamePath(privatePath, publicPath)) {
        throw Usage{"PRIVATE.pem and PUBLIC.pem name the same file"};
    }
    for (const fs::path& path : {privatePath, publicPath}) {
        if (fs::exists(fs::symlink_status(path))) {
            throw PackError{Utf8(path) + ": exists; not overwritten"};
        }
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
    std::string error;
    if (!platform::WritePrivateFile(privatePath, privatePem, error)) {
        throw PackError{Utf8(privatePath) + ": cannot be written: " + error};
    }
    std::ofstream out(publicPath, std::ios::binary);
    out << publicPem;
    if (!out) throw PackError{Utf8(publicPath) + ": cannot be written"};
    std::printf("wrote %s and %s (%s)\n", Utf8(privatePath).c_str(), Utf8(publicPath).c_str(),
                type == "p256" ? "P-256" : "DSA");
    return 0;
}

}  // namespace sfx::pack
