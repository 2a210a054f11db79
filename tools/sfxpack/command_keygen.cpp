// sfxpack keygen: a new DSA key pair, the private half readable only by its owner.
#include <cstdio>
#include <fstream>

#include "commands.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kKeygenHelp[] =
    "usage: sfxpack keygen PRIVATE.pem PUBLIC.pem\n"
    "\n"
    "Makes a DSA key pair with new 1024-bit domain parameters (160-bit q): the private key\n"
    "as PKCS#8 PEM (readable only by you) and the public key as X.509 PEM. Existing files are\n"
    "never overwritten. The stub carries four public keys: make four pairs and name the\n"
    "public ones public-0.pem .. public-3.pem in one folder (see the README).\n";

// True when two paths name the same file, existing or not.
bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    return fs::absolute(a, error).lexically_normal() == fs::absolute(b, error).lexically_normal();
}

}  // namespace

int Keygen(Arguments& args) {
    if (args.Help()) return std::fputs(kKeygenHelp, stdout), 0;
    if (args.Rest().size() != 2) throw Usage{"keygen needs PRIVATE.pem and PUBLIC.pem"};
    const fs::path privatePath = PathFromUtf8(args.Rest()[0]);
    const fs::path publicPath = PathFromUtf8(args.Rest()[1]);
    if (SamePath(privatePath, publicPath)) {
        throw Usage{"PRIVATE.pem and PUBLIC.pem name the same file"};
    }
    for (const fs::path& path : {privatePath, publicPath}) {
        if (fs::exists(fs::symlink_status(path))) {
            throw PackError{Utf8(path) + ": exists; not overwritten"};
        }
    }
    const auto key = DsaSigningKey::Generate();
    std::string error;
    if (!platform::WritePrivateFile(privatePath, key->PrivatePem(), error)) {
        throw PackError{Utf8(privatePath) + ": cannot be written: " + error};
    }
    std::ofstream out(publicPath, std::ios::binary);
    out << key->PublicPem();
    if (!out) throw PackError{Utf8(publicPath) + ": cannot be written"};
    std::printf("wrote %s and %s\n", Utf8(privatePath).c_str(), Utf8(publicPath).c_str());
    return 0;
}

}  // namespace sfx::pack
