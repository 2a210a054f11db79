// Requests the library must refuse before it writes a byte, and what it says of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/common.h"
#include "package.h"
#include "package_lib_fixture.h"
#include "record/record.h"
#include "support/test_files.h"
#include "test_stub.h"

namespace sfx::pack {
namespace {

using library_testing::P256TestKey;
using library_testing::PackageLibraryTest;
using library_testing::StrangerKey;
using library_testing::WriteFile;

using testing_support::TestKey;

// A request the library refuses, and a piece of what it says: the usual request with one
// more file named in it (in the scratch folder; missing.txt is not there), or changed.
struct Refusal {
    const char* what;
    const char* addedFile;
    void (*change)(PackageRequest& request);
    const char* message;
};

const Refusal kRefusals[] = {
    {"neither key nor digest block", nullptr, [](PackageRequest& r) { r.key = nullptr; },
     "a signing key is needed"},
    {"a key the stub does not try", nullptr, [](PackageRequest& r) { r.key = &TestKey(3); },
     "does not hold the public half of the signing key as key 1, 0 or 2"},
    {"a stub that is no stub", nullptr, [](PackageRequest& r) { r.stub = r.files[0].path; },
     "is not an sfxstub stub"},
    {"a missing input", "missing.txt", nullptr, "missing.txt: no such file"},
    {"a device name", "nul.txt", nullptr, "a device name that Windows reserves"},
    {"two files of one name", "notes.txt", nullptr, "a second file named notes.txt"},
    {"two paths that differ in case alone", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "NOTES.txt"});
     },
     "differ only in case, which Windows does not tell apart"},
    {"a folder of a file's name", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "Notes.txt/inside.txt"});
     },
     "would be one name on Windows"},
    {"the stub's resource file at the top", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "InstUI.DLL"});
     },
     "the name InstUI.DLL is the stub's own"},
    {"a folder of the stub's own name at the top", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "qelpromotool.exe/x.txt"});
     },
     "the name qelpromotool.exe is the stub's own"},
    {"a path that climbs out", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "a/../../x"});
     },
     "would lead out of its folder"},
    {"the stub's own name for the main program", nullptr,
     [](PackageRequest& r) { r.mainEntryName = "Corvane.Setup"; }, "is the stub's own"},
    {"a main entry that looks runnable", nullptr,
     [](PackageRequest& r) { r.mainEntryName = "setup.exe"; },
     "the listed copy is a packed record, not a program"},
    {"a stored main program that is no record", nullptr,
     [](PackageRequest& r) { r.mainProgram.method = Method::kStored; },
     "the main program must be packed"},
    {"a stored name beyond 8-bit text", nullptr,
     [](PackageRequest& r) { r.storedName = "Setup \xE2\x82\xAC"; },
     "--name holds a character outside the 8-bit text"},
    {"two signing keys", nullptr, [](PackageRequest& r) { r.p256Signer = &P256TestKey(1); },
     "two were given"},
    {"a P-256 key the stub does not hold", nullptr,
     [](PackageRequest& r) {
         r.key = nullptr;
         r.p256Signer = &StrangerKey();
     },
     "does not hold the public half of the P-256 signing key in any of its four P-256 places"},
    {"modern-only with a DSA key", nullptr, [](PackageRequest& r) { r.modernOnly = true; },
     "--modern-only: the package would be signed with a DSA key"},
    {"modern-only with a digest block", nullptr,
     [](PackageRequest& r) {
         r.key = nullptr;
         r.p256Signer = &P256TestKey(1);
         r.digestBlock = true;
         r.modernOnly = true;
     },
     "would be closed by a digest block, which a modern-only stub refuses"},
    {"a P-256 key for an earlier stub", nullptr,
     [](PackageRequest& r) {
         r.stub = r.stub.parent_path() / "earlier-stub.exe";
         r.key = nullptr;
         r.p256Signer = &P256TestKey(1);
     },
     "is a stub of an earlier release"},
    {"modern-only for an earlier stub", nullptr,
     [](PackageRequest& r) {
         r.stub = r.stub.parent_path() / "earlier-stub.exe";
         r.key = nullptr;
         r.p256Signer = &P256TestKey(1);
         r.modernOnly = true;
     },
     "cannot be made modern-only (--modern-only)"},
    {"P-256 keys for an earlier stub's slot", nullptr,
     [](PackageRequest& r) {
         r.stub = r.stub.parent_path() / "earlier-stub.exe";
         r.writeKeys = true;
         r.stubKeys = kBuiltInKeySlot.keys;
     },
     "cannot take the P-256 keys of --public-keys"},
    {"a folder of public keys without the P-256 signing key's", nullptr,
     [](PackageRequest& r) {
         r.key = nullptr;
         r.p256Signer = &P256TestKey(1);
         r.signingKeyName = "--key signing.pem";
         r.writeKeys = true;
         r.stubKeys = TrustedKeys{};
         r.stubKeys.p256[0] = P256TestKey(0).PublicKey();
         r.keyFolders = {r.stub.parent_path() / "product-keys"};
     },
     "product-keys: none of p256-public-0.pem .. p256-public-3.pem in the folder is the public "
     "half of the signing key (--key signing.pem), so the package's copy of the stub would "
     "refuse the package with 1006"},
    {"a folder of public keys with the DSA key where it is never tried", nullptr,
     [](PackageRequest& r) {
         r.signingKeyName = "--key signing.pem";
         r.writeKeys = true;
         r.stubKeys = TrustedKeys{};
         r.stubKeys.dsa[3] = TestKey(1).PublicKey();
         r.keyFolders = {r.stub.parent_path() / "product-keys"};
     },
     "product-keys: none of public-1.pem, public-0.pem or public-2.pem in the folder is the "
     "public half of the signing key (--key signing.pem) (it is there as public-3.pem"},
    {"a stub of its own keys without the signing key's", nullptr,
     [](PackageRequest& r) {
         r.key = nullptr;
         r.p256Signer = &StrangerKey();
         r.signingKeyName = "--public-key signer.pem";
     },
     "does not hold the public half of the P-256 signing key (--public-key signer.pem) in any"},
};

TEST_F(PackageLibraryTest, RefusedRequestsWriteNothing) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        PackageRequest request = Request(1);
        if (refusal.addedFile) request.files.push_back({Path(refusal.addedFile), Method::kZlib});
        if (refusal.change) refusal.change(request);
        const std::vector<std::string> before = Names();
        try {
            WritePackage(request, Path("package.exe"));
            ADD_FAILURE() << "the request was written";
        } catch (const PackError& error) {
            EXPECT_NE(error.message.find(refusal.message), std::string::npos) << error.message;
        }
        EXPECT_EQ(Names(), before);
    }
}

// The format's limit, 2^31 - 1 bytes, known from the inputs' sizes before anything is packed
// or written: of each file, and of what the stub and the stored files take together. The
// inputs are sparse: nothing of their size is written.
TEST_F(PackageLibraryTest, TheSizeLimitIsKnownBeforeAnythingIsPacked) {
    const struct {
        const char* what;
        uint64_t size;
        Method method;
        int count;
        const char* message;
    } cases[] = {
        {"a file of 2 GiB", uint64_t{1} << 31, Method::kZlib, 1,
         "huge-0.bin: is 2 GiB or larger (2,147,483,648 bytes): a package and every file in "
         "it hold at most 2,147,483,647 bytes"},
        {"a stored file of the most a package holds", 0x7FFFFFFF, Method::kStored, 1,
         "the package would take at least "},
        {"stored files of 1 GiB each, two together", uint64_t{1} << 30, Method::kStored, 2,
         "huge-0.bin, 1,073,741,824 bytes), the headers, blocks and trailer "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PackageRequest request = Request(1);
        for (int i = 0; i < c.count; ++i) {
            const fs::path huge = Path("huge-" + std::to_string(i) + ".bin");
            WriteFile(huge, "");
            fs::resize_file(huge, c.size);
            request.files.push_back({huge, c.method});
        }
        const std::vector<std::string> before = Names();
        try {
            WritePackage(request, Path("package.exe"));
            ADD_FAILURE() << "the request was written";
        } catch (const PackError& error) {
            EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
            EXPECT_NE(error.message.find("2,147,483,647 bytes"), std::string::npos)
                << error.message;
        }
        EXPECT_EQ(Names(), before);
        for (int i = 0; i < c.count; ++i) fs::remove(Path("huge-" + std::to_string(i) + ".bin"));
    }
}

}  // namespace
}  // namespace sfx::pack
