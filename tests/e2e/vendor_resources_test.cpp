// A package made with create --icon and --version-info: its icon and version read back with
// Windows' own calls, as Explorer reads them, and the package runs as any other, signed with
// Authenticode or not.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"

namespace sfx {
namespace {

using testing_support::FromBuild;
using testing_support::ReadText;
using testing_support::RunProgram;
using testing_support::StubRunFolders;

// Joins the built packages' folder from the build with a file name; a name may hold a subfolder,
// as the signed case does.
std::wstring Package(const wchar_t* name) {
    return FromBuild(SFX_E2E_PACKAGES) + L"\\" + name;
}

// The value of a version string, as \StringFileInfo\040904B0\KEY.
std::wstring VersionString(const std::vector<uint8_t>& info, const wchar_t* key) {
    // Looks the key up under the string table for language 0409 and code page 04B0, the table the
    // translation check below expects; a missing or zero-length value comes back as "-", so the
    // comparison fails and shows it.
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"-";
    return std::wstring(static_cast<const wchar_t*>(value));
}

// A resource's bytes from a module loaded as data; empty when it has none of that name.
std::string ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
    // Yields an empty string when the resource is absent or cannot be loaded or locked; otherwise
    // copies exactly SizeofResource bytes, so the module may be freed afterwards.
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return {};
    return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
}

// Reads little-endian values at a byte offset, as .ico files and group resources store them; U32
// puts the word at at+2 above the one at at.
uint16_t U16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}
uint32_t U32(const std::string& bytes, size_t at) {
    return U16(bytes, at) | uint32_t{U16(bytes, at + 2)} << 16;
}

// Parameterized on the package file name; each run gets the fixture's folders, whose log shows
// whether the main program started.
class VendorResources : public testing::TestWithParam<const wchar_t*> {
  protected:
    StubRunFolders folders_{L"sfx-e2e-vendor", false};
};

TEST_P(VendorResources, IconAndVersionReadBackAndThePackageRuns) {
    const std::wstring package = Package(GetParam());

    DWORD ignored = 0;
    // A size of zero means Windows found no version resource at all, so nothing below could be
    // read.
    const DWORD size = GetFileVersionInfoSizeW(package.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(package.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength));
    ASSERT_EQ(fixedLength, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MS holds major and minor in its high and low words, LS build and revision: 0x00040003 and
    // 0x00020001 give 4.3.2.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00040003u);  // 4.3.2.1
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00020001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00040003u);  // 4.3
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(VersionString(info, L"ProductName"), L"Example Product");
    EXPECT_EQ(VersionString(info, L"ProductVersion"), L"4.3");
    EXPECT_EQ(VersionString(info, L"FileVersion"), L"4.3.2.1");
    EXPECT_EQ(VersionString(info, L"FileDescription"), L"Example Product Setup");
    EXPECT_EQ(VersionString(info, L"CompanyName"), L"Exemple Soci\u00e9t\u00e9");
    EXPECT_EQ(VersionString(info, L"LegalCopyright"), L"\u00a9 2026 Exemple Soci\u00e9t\u00e9");
    void* translation = nullptr;
    UINT translationLength = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &translation,
                               &translationLength));
    ASSERT_EQ(translationLength, 4u);
    // The low word is language 0x0409 and the high word code page 0x04B0, the same pair that names
    // the string table read above.
    EXPECT_EQ(*static_cast<const DWORD*>(translation), 0x04B00409u);

    // The icon group is the .ico's directory, each image the .ico's bytes, and Windows makes
    // an icon of each; the stub's other resources are still there.
    const std::string ico = ReadText(Package(L"vendor.ico"));
    ASSERT_GT(ico.size(), 6u);
    HMODULE module = LoadLibraryExW(package.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    const std::string group = ResourceBytes(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    // An .ico starts with a 6-byte header, its image count at offset 4, then 16-byte entries; a
    // group keeps the header and 14-byte entries whose first 12 bytes match, then a 2-byte icon ID
    // in place of the size and offset at 8 and 12. Two images give a group of 6 + 28 = 34 bytes.
    const size_t count = U16(ico, 4);
    ASSERT_EQ(group.size(), 6 + 14 * count);
    EXPECT_EQ(group.substr(0, 6), ico.substr(0, 6));
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const size_t entry = 6 + 16 * i, groupEntry = 6 + 14 * i;
        EXPECT_EQ(group.substr(groupEntry, 12), ico.substr(entry, 12));
        const std::string image =
            ResourceBytes(module, MAKEINTRESOURCEW(U16(group, groupEntry + 12)), RT_ICON);
        // Each icon resource must equal the .ico's bytes at that entry's offset, for that entry's
        // size.
        EXPECT_TRUE(image == ico.substr(U32(ico, entry + 12), U32(ico, entry + 8)));
        // 0x00030000 is the format version the API requires for icons; failure means Windows could
        // not make an icon of the bytes.
        HICON icon = CreateIconFromResourceEx(
            reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
            static_cast<DWORD>(image.size()), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr);
        if (icon) DestroyIcon(icon);
    }
    // Adding the icon and version must leave the stub's animation, file and manifest resources in
    // place.
    EXPECT_FALSE(ResourceBytes(module, MAKEINTRESOURCEW(129), L"AVI").empty());
    EXPECT_FALSE(ResourceBytes(module, MAKEINTRESOURCEW(2000), L"FILE").empty());
    EXPECT_FALSE(ResourceBytes(module, MAKEINTRESOURCEW(1), RT_MANIFEST).empty());
    FreeLibrary(module);

    // The stub writes its carried files from its resources, and runs the main program.
    const auto run = RunProgram(package, L"/silent");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 0u);
    // The log must begin with the START line the main program writes when it starts.
    EXPECT_EQ(ReadText(folders_.log()).rfind("START ", 0), 0u) << "the main program started";
}

INSTANTIATE_TEST_SUITE_P(Cases, VendorResources,
                         testing::Values(L"vendor.exe", L"authenticode\\vendor-signed.exe"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                             // Index 0 is the plain package, index 1 the signed one, giving
                             // readable test names.
                             return std::string(info.index == 0 ? "Plain" : "AuthenticodeSigned");
                         });

}  // namespace
}  // namespace sfx
