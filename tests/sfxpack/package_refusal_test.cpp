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

}  // namespace
}  // namespace sfx::pack
