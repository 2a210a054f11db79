// The resource-carried files and the edition probes, on the real file system.
#include "probe/probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/support.h"

namespace sfx {
namespace {

using testing_support::Exists;
using testing_support::FromBuild;
using testing_support::ReadText;
using testing_support::ScratchFolder;

// The 100000-byte file stands in for a larger copy already on disk, so matching the build output
// byte for byte shows the write replaces it whole and leaves no old tail.
TEST(WriteResourceFile, WritesEachResourceByteForByteReplacingAFileOfThatName) {
    ScratchFolder scratch(L"sfx-resources");
    scratch.Write(L"instui.dll", std::string(100000, 'x'));  // as if extracted from the archive
    WriteResourceFile(scratch.path(), 2000, L"instui.dll");
    WriteResourceFile(scratch.path(), 2001, L"qelPromoTool.exe");
    const std::string instui = ReadText(FromBuild(SFX_INSTUI_PATH));
    const std::string promo = ReadText(FromBuild(SFX_PROMO_PATH));
    // Without this guard, an empty reference file compared against an empty output would pass
    // without checking anything.
    ASSERT_FALSE(instui.empty());
    EXPECT_TRUE(ReadText(scratch.path() + L"\\instui.dll") == instui);
    EXPECT_TRUE(ReadText(scratch.path() + L"\\qelPromoTool.exe") == promo);
}

TEST(WriteResourceFile, MissingResourceWritesNothing) {
    ScratchFolder scratch(L"sfx-resources-missing");
    // Resource 2002 does not exist, so no file of that name may be created, not even an empty one.
    WriteResourceFile(scratch.path(), 2002, L"none.bin");
    EXPECT_FALSE(Exists(scratch.path() + L"\\none.bin"));
}

TEST(WriteResourceFile, FileHeldOpenWithoutSharingIsLeftUntouched) {
    ScratchFolder scratch(L"sfx-resources-locked");
    const std::wstring path = scratch.Write(L"instui.dll", "mine");
    // Share mode 0 refuses every other open while this handle lives, so WriteResourceFile cannot
    // replace the file; it reports nothing, so the test checks the content instead.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    WriteResourceFile(scratch.path(), 2000, L"instui.dll");
    // Closed before reading, because the handle without sharing would also block ReadText.
    CloseHandle(held);
    EXPECT_EQ(ReadText(path), "mine");
}

TEST(EditionProbe, PartProgramPackageIsAnyMatchingEntry) {
    ScratchFolder scratch(L"sfx-probe-part");
    EXPECT_FALSE(HasPartProgramPackage(scratch.path()));
    scratch.MakeFolder(L"part-prg-folder.qpk");  // a folder counts as well
    EXPECT_TRUE(HasPartProgramPackage(scratch.path()));
    // A folder that does not exist reads as no package rather than failing.
    EXPECT_FALSE(HasPartProgramPackage(scratch.path() + L"\\missing"));
}

TEST(EditionProbe, ProductPackageNameIsReturnedAsStored) {
    ScratchFolder scratch(L"sfx-probe-prod");
    wchar_t name[MAX_PATH];
    // Zeroed so the check below shows a failed search writes nothing into the buffer.
    wmemset(name, L'\0', MAX_PATH);
    EXPECT_FALSE(FindProductPackage(scratch.path(), name));
    EXPECT_EQ(name[0], L'\0');
    scratch.Write(L"PROD-EDB.QPK", "p");
    // Filled with '#' so the terminator, and the zero in the last slot, can only come from
    // FindProductPackage clearing the buffer.
    wmemset(name, L'#', MAX_PATH);
    ASSERT_TRUE(FindProductPackage(scratch.path(), name));
    EXPECT_STREQ(name, L"PROD-EDB.QPK");
    EXPECT_EQ(name[MAX_PATH - 1], L'\0') << "the buffer is zeroed first";
}

}  // namespace
}  // namespace sfx
