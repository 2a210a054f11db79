// Signing through a command: small shell scripts stand in for an HSM's tool, signing with
// OpenSSL on a key made for the test, and giving each of the answers a real one can give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "package.h"

namespace sfx::pack {
namespace {

// The folder of keys and scripts, made once for all the cases: a P-256 key pair that signs,
// another that does not belong to it, and keys the public-key reader must refuse.
class CommandSignerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char name[] = "/tmp/sfxpack-signer-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = new fs::path(name);
        const std::string make =
            "cd '" + folder_->string() +
            "' && for k in key other; do"
            "  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $k.pem &&"
            "  openssl pkey -in $k.pem -pubout -out $k.pub.pem || exit 1; done &&"
            " openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.pem &&"
            " openssl pkey -in p384.pem -pubout -out p384.pub.pem &&"
            " openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024"
            "  -pkeyopt dsa_paramgen_q_bits:160 -out dsa.params &&"
            " openssl genpkey -paramfile dsa.params -out dsa.pem &&"
            " openssl pkey -in dsa.pem -pubout -out dsa.pub.pem";
        ASSERT_EQ(std::system(("{ " + make + "; } 2>/dev/null").c_str()), 0)
            << "openssl made no keys";
    }
    static void TearDownTestSuite() {
        if (folder_) fs::remove_all(*folder_);
        delete folder_;
        folder_ = nullptr;
    }

    static std::string At(const std::string& name) { return (*folder_ / name).string(); }

    // A signer whose command runs in the test's folder.
    static CommandSigner Signer(const std::string& command) {
        return CommandSigner("cd '" + folder_->string() + "' && " + command,
                             LoadP256PublicKey(At("key.pub.pem")));
    }

    static fs::path* folder_;
    uint8_t digest_[32] = {0x5a, 0x01, 0xfe, 0x00, 0x7f, 0x80, 0x0d, 0x0a, 0x1a, 0xff, 0x10,
                           0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0,
                           0xd0, 0xe0, 0xf0, 0x00, 0x00, 0x00, 0x0a, 0x0d, 0x1a, 0x03};
};
fs::path* CommandSignerTest::folder_ = nullptr;

// DER from OpenSSL, as PKCS#11 tools in their "openssl" format and cloud KMS services give it.
const char kSignDer[] = "openssl pkeyutl -sign -inkey key.pem";
// The same turned into r || s, as PKCS#11's CKM_ECDSA gives it.
const char kSignRaw[] =
    "openssl pkeyutl -sign -inkey key.pem | python3 -c 'import sys\n"
    "d = sys.stdin.buffer.read()\n"
    "def integer(at):\n"
    "    n = d[at + 1]\n"
    "    return d[at + 2:at + 2 + n], at + 2 + n\n"
    "r, at = integer(2)\n"
    "s, at = integer(at)\n"
    "sys.stdout.buffer.write(r[-32:].rjust(32, b\"\\0\") + s[-32:].rjust(32, b\"\\0\"))'";

TEST_F(CommandSignerTest, SignaturesInEitherFormVerify) {
    const std::string testSigner = SFX_TEST_SIGNER;
    for (const std::string& command :
         {std::string(kSignDer), std::string(kSignRaw), "'" + testSigner + "' der key.pem",
          "'" + testSigner + "' rs key.pem"}) {
        SCOPED_TRACE(command);
        uint8_t signature[kP256SignatureSize] = {};
        std::string error;
        EXPECT_TRUE(Signer(command).SignDigest(digest_, signature, &error)) << error;
        const P256PublicKey key = LoadP256PublicKey(At("key.pub.pem"));
        EXPECT_EQ(VerifyP256Signature(digest_, signature, key), kOk);
    }
}

TEST_F(CommandSignerTest, TheCommandGetsTheDigestAlone) {
    const std::string command = "cat > got.bin && openssl pkeyutl -sign -inkey key.pem -in got.bin";
    uint8_t signature[kP256SignatureSize];
    std::string error;
    ASSERT_TRUE(Signer(command).SignDigest(digest_, signature, &error)) << error;
    std::ifstream in(At("got.bin"), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(digest_), sizeof(digest_)));
}

// Every way a command can fail, each refused with the cause in words.
TEST_F(CommandSignerTest, FailuresAreRefusedWithTheirCause) {
    // r || s by a key that is not the public key's: 64 bytes that read, but do not verify.
    std::string rsByOther = kSignRaw;
    rsByOther.replace(rsByOther.find("key.pem"), 7, "other.pem");
    const struct {
        const char* command;
        const char* words;
    } cases[] = {
        {"openssl pkeyutl -sign -inkey other.pem", "the public key (--public-key) does not verify"},
        {rsByOther.c_str(), "the public key (--public-key) does not verify"},
        {"cat >/dev/null; printf 'no signature'", "gave 12 bytes that are neither a DER"},
        {"cat >/dev/null", "gave 0 bytes"},
        {"openssl pkeyutl -sign -inkey key.pem; echo", "bytes that are neither a DER"},
        {"cat >/dev/null; exit 1", "exited with code 1"},
        {"openssl pkeyutl -sign -inkey key.pem; exit 3", "exited with code 3"},
        {"no-such-signing-tool --sign", "code 127 (the shell found no such command)"},
        {"./key.pem", "code 126 (the shell could not run it)"},
        {"kill -KILL $$", "was ended by signal 9"},
        // Reads none of its input: no wait on either side.
        {"printf 0123456789abcdef0123456789abcdef | openssl pkeyutl -sign -inkey key.pem",
         "does not verify"},
        {"head -c 5000 /dev/zero", "wrote more than 4096 bytes"},
        {"yes", "wrote more than 4096 bytes"},  // ends when its pipe closes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        uint8_t signature[kP256SignatureSize];
        std::string error;
        EXPECT_FALSE(Signer(c.command).SignDigest(digest_, signature, &error));
        EXPECT_EQ(error.rfind("the signing command (--sign-command) ", 0), 0u) << error;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
}

// Started with its standard input closed and SIGPIPE ignored (as some job runners start
// programs): the command still gets the digest on its own input, and a command that goes on
// writing into the closed pipe still ends.
TEST_F(CommandSignerTest, ClosedInputAndIgnoredSigpipeAreNotTheCommands) {
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    void (*const savedPipe)(int) = std::signal(SIGPIPE, SIG_IGN);
    uint8_t signature[kP256SignatureSize];
    std::string signed_;
    std::string endless;
    const bool signs = Signer(kSignDer).SignDigest(digest_, signature, &signed_);
    const bool ends =
        Signer("while :; do echo 0123456789abcdef; done").SignDigest(digest_, signature, &endless);
    std::signal(SIGPIPE, savedPipe);
    ::dup2(savedInput, 0);
    ::close(savedInput);
    EXPECT_TRUE(signs) << signed_;
    EXPECT_FALSE(ends);
    EXPECT_NE(endless.find("wrote more than 4096 bytes"), std::string::npos) << endless;
}

TEST_F(CommandSignerTest, PublicKeysMustBeP256) {
    const P256PublicKey key = LoadP256PublicKey(At("key.pub.pem"));
    EXPECT_EQ(Signer(kSignDer).PublicKey().x[0], key.x[0]);
    const struct {
        std::string path;
        const char* words;
    } cases[] = {
        {At("dsa.pub.pem"), ": a DSA public key, not a P-256 one"},
        {At("p384.pub.pem"), ": the key is on the curve"},
        {At("key.pem"), ": a private key; --public-key takes its public half"},
        {At("missing.pem"), ": cannot be read"},
    };
    for (const auto& c : cases) {
        try {
            LoadP256PublicKey(c.path);
            ADD_FAILURE() << c.path << " was taken";
        } catch (const PackError& error) {
            EXPECT_EQ(error.message.rfind(c.path + c.words, 0), 0u) << error.message;
        }
    }
}

}  // namespace
}  // namespace sfx::pack
