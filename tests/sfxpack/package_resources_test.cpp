// The icon and version of the stub's copy (create --icon, --version-info): what is refused and
// why, and the image they are written into, read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/sfxformat.h"
#include "package.h"
#include "package_lib_fixture.h"
#include "signature/signature.h"
#include "test_stub.h"

namespace sfx::pack {
namespace {

using library_testing::PackageLibraryTest;
using library_testing::ReadFile;
using library_testing::WriteFile;
using testing_support::TestStubImage;

void Put(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A bitmap icon image of `side` x `side` pixels, 32 bits a pixel, with `extra` bytes more or
// (negative) fewer than it needs.
std::vector<uint8_t> BitmapImage(uint32_t side, int extra = 0, uint8_t fill = 0x5A) {
    const size_t size = 40 + size_t{side} * side * 4 + (side + 31) / 32 * 4 * side;
    std::vector<uint8_t> image(static_cast<size_t>(static_cast<long>(size) + extra), fill);
    Put(image, 0, 40, 4);
    Put(image, 4, side, 4);
    Put(image, 8, 2 * side, 4);
    Put(image, 12, 1, 2);
    Put(image, 14, 32, 2);
    Put(image, 16, 0, 4);
    Put(image, 32, 0, 4);
    return image;
}

// An .ico file of these images, each entry naming its image's place.
std::vector<uint8_t> Icon(const std::vector<std::vector<uint8_t>>& images) {
    std::vector<uint8_t> ico(6 + 16 * images.size(), 0);
    Put(ico, 2, 1, 2);
    Put(ico, 4, static_cast<uint32_t>(images.size()), 2);
    for (size_t i = 0; i < images.size(); ++i) {
        const size_t entry = 6 + 16 * i;
        const uint32_t side = images[i].size() >= 8 ? images[i][4] : 0;
        ico[entry] = static_cast<uint8_t>(side);
        ico[entry + 1] = static_cast<uint8_t>(side);
        Put(ico, entry + 4, 1, 2);
        Put(ico, entry + 6, 32, 2);
        Put(ico, entry + 8, static_cast<uint32_t>(images[i].size()), 4);
        Put(ico, entry + 12, static_cast<uint32_t>(ico.size()), 4);
        ico.insert(ico.end(), images[i].begin(), images[i].end());
    }
    return ico;
}

std::vector<uint8_t> Png(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13,
                                'I',  'H', 'D', 'R', 0,    0,    0,    0,    0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    png.resize(64, 0);
    return png;
}

TEST(IconProblem, TellsWhyAFileIsNoIcon) {
    struct Case {
        const char* what;
        std::vector<uint8_t> ico;
        const char* message;  // empty: taken
    };
    std::vector<uint8_t> cursor = Icon({BitmapImage(16)});
    cursor[2] = 2;
    std::vector<uint8_t> pastEnd = Icon({BitmapImage(16)});
    Put(pastEnd, 6 + 12, static_cast<uint32_t>(pastEnd.size()) - 10, 4);
    std::vector<uint8_t> overlapping = Icon({BitmapImage(16)});
    Put(overlapping, 6 + 12, 4, 4);
    std::vector<uint8_t> empty = Icon({BitmapImage(16)});
    Put(empty, 6 + 8, 0, 4);
    std::vector<uint8_t> cutDirectory = {0, 0, 1, 0, 2, 0};
    cutDirectory.resize(6 + 16);
    std::vector<uint8_t> hugeOffset = Icon({BitmapImage(16)});
    Put(hugeOffset, 6 + 12, 0xFFFFFFF0, 4);
    const Case cases[] = {
        {"bitmap images", Icon({BitmapImage(16), BitmapImage(32), BitmapImage(256)}), ""},
        {"a PNG image", Icon({Png(256, 256)}), ""},
        {"too short", {0, 0, 1}, "shorter than an icon directory"},
        {"not an icon", {'B', 'M', 0, 0, 0, 0, 0, 0}, "does not begin with an icon directory"},
        {"a cursor", cursor, "is a cursor, not an icon"},
        {"no images", Icon({}), "holds no images"},
        {"too many images", Icon(std::vector<std::vector<uint8_t>>(65, BitmapImage(1))),
         "holds 65 images; an icon takes at most 64"},
        {"directory cut", cutDirectory, "its directory runs past the file's end"},
        {"image past the end", pastEnd, "image 1 of 1 runs past the file's end"},
        {"offset beyond 4 GiB's end", hugeOffset, "image 1 of 1 runs past the file's end"},
        {"image over the directory", overlapping, "image 1 of 1 overlaps the icon directory"},
        {"empty image", empty, "image 1 of 1 is empty"},
        {"neither PNG nor bitmap", Icon({std::vector<uint8_t>(64, 7)}),
         "is neither a PNG nor a bitmap"},
        {"PNG too large", Icon({Png(512, 512)}), "is 512 x 512 pixels; an icon image is at most"},
        {"PNG of no pixels", Icon({Png(0, 16)}), "is 0 x 16 pixels"},
        {"bitmap too large", Icon({BitmapImage(16), BitmapImage(300)}),
         "image 2 of 2 is a bitmap of 300 x 600 rows"},
        {"bitmap cut short", Icon({BitmapImage(48, -1)}),
         "is shorter (9639 bytes) than its 48 x 48 pixels need (9640)"},
    };
    for (const Case& c : cases) {
        const std::string problem = IconProblem(c.ico);
        if (*c.message == '\0') {
            EXPECT_EQ(problem, "") << c.what;
        } else {
            EXPECT_NE(problem.find(c.message), std::string::npos) << c.what << ": " << problem;
        }
    }
}

TEST(AddVersionString, RefusesWithTheReason) {
    struct Case {
        const char* text;
        const char* message;  // empty: taken
    };
    const std::string longest(kMaxVersionValue, 'x');
    const std::string tooLong = "Comments=" + longest + "x";
    const Case cases[] = {
        {"ProductName=Example Product", ""},
        {"FileVersion=1.2.3.4", ""},
        {"ProductVersion=65535", ""},
        {"LegalCopyright=\xC2\xA9 2026 Example \xE2\x80\x94 \xF0\x9F\x98\x80", ""},
        {"CompanyName=", ""},
        {"ProductName", "\"ProductName\" is no KEY=VALUE"},
        {"Version=1", "\"Version\" is no version key; the keys are Comments, CompanyName"},
        {"productname=x", "\"productname\" is no version key"},
        {"FileVersion=1.2.3.4.5", "is no version number"},
        {"FileVersion=1.65536", "is no version number"},
        {"FileVersion=1..2", "is no version number"},
        {"ProductVersion=1.2 beta", "is no version number"},
        {"ProductVersion=", "is no version number"},
        {"Comments=\xFF", "Comments's value is not UTF-8 text"},
        {tooLong.c_str(), "is 257 characters long; a version value takes at most 256"},
    };
    for (const Case& c : cases) {
        StubResources resources;
        const std::string problem = AddVersionString(c.text, resources);
        if (*c.message == '\0') {
            EXPECT_EQ(problem, "") << c.text;
            EXPECT_EQ(resources.version.size(), 1u) << c.text;
        } else {
            EXPECT_NE(problem.find(c.message), std::string::npos) << c.text << ": " << problem;
            EXPECT_TRUE(resources.version.empty()) << c.text;
        }
    }
    StubResources twice;
    EXPECT_EQ(AddVersionString("Comments=" + longest, twice), "");
    EXPECT_EQ(AddVersionString("Comments=again", twice), "Comments is given twice");
    // A character beyond the basic plane counts as the two UTF-16 units Windows stores.
    StubResources wide;
    std::string astral = "Comments=";
    for (size_t i = 0; i < kMaxVersionValue / 2 + 1; ++i) astral += "\xF0\x9F\x98\x80";
    EXPECT_NE(AddVersionString(astral, wide).find("is 258 characters long"), std::string::npos);
}

// The stand-in stub with the headers a linker writes, which adding a section reads: the
// alignments, the headers' size and the image's size.
std::vector<uint8_t> LinkedStub() {
    std::vector<uint8_t> image = TestStubImage(kBuiltInKeySlot);
    const size_t optional = 0x80 + 24;
    Put(image, optional + 32, 0x1000, 4);  // SectionAlignment
    Put(image, optional + 36, 0x200, 4);   // FileAlignment
    Put(image, optional + 56, 0x2000, 4);  // SizeOfImage
    Put(image, optional + 60, 0x200, 4);   // SizeOfHeaders
    return image;
}

const ImageResource* Find(const std::vector<ImageResource>& resources, uint16_t type,
                          uint16_t name) {
    for (const ImageResource& resource : resources) {
        if (resource.type == ResourceId{type, {}} && resource.name == ResourceId{name, {}}) {
            return &resource;
        }
    }
    return nullptr;
}

// The UTF-16 text of `value` as a version resource holds it behind `key`.
bool HoldsString(const std::vector<uint8_t>& version, const std::u16string& key,
                 const std::u16string& value) {
    std::vector<uint8_t> pattern;
    const auto add = [&](const std::u16string& text) {
        for (const char16_t c : text) {
            pattern.push_back(static_cast<uint8_t>(c));
            pattern.push_back(static_cast<uint8_t>(c >> 8));
        }
        pattern.push_back(0);
        pattern.push_back(0);
    };
    add(key);
    while ((pattern.size() + 6) % 4 != 0) pattern.push_back(0);
    add(value);
    return std::search(version.begin(), version.end(), pattern.begin(), pattern.end()) !=
           version.end();
}

TEST(WithStubResources, AddsASectionAndKeepsWhatWasThere) {
    const std::vector<uint8_t> stub = LinkedStub();
    StubResources first;
    first.icon = Icon({BitmapImage(16, 0, 1), BitmapImage(32, 0, 2)});
    ASSERT_EQ(AddVersionString("ProductName=Example", first), "");
    ASSERT_EQ(AddVersionString("FileVersion=1.2.3.4", first), "");
    const std::vector<uint8_t> once = WithStubResources(stub, first, "stub.exe");

    // Everything before the new section is as it was, but the headers it changes.
    const size_t header = 0x80, optional = header + 24, table = optional + 224;
    const uint32_t sectionSize = LoadUInt32LE(&once[table + 40 + 8]);
    ASSERT_EQ(once.size(), stub.size() + (sectionSize + 0x1FF) / 0x200 * 0x200);
    EXPECT_TRUE(std::equal(stub.begin() + 0x200, stub.end(), once.begin() + 0x200));
    EXPECT_EQ(LoadUInt16LE(&once[header + 6]), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&once[table + 40])), ".rsrc2");
    EXPECT_EQ(LoadUInt32LE(&once[table + 40 + 12]), 0x2000u);  // behind the first section
    EXPECT_EQ(LoadUInt32LE(&once[table + 40 + 20]), 0xA00u);
    EXPECT_EQ(LoadUInt32LE(&once[optional + 56]), 0x2000 + (sectionSize + 0xFFF) / 0x1000 * 0x1000);
    EXPECT_EQ(LoadUInt32LE(&once[optional + 96 + 16]), 0x2000u);

    std::vector<ImageResource> read;
    std::string error;
    ASSERT_TRUE(ReadImageResources(once, read, &error)) << error;
    ASSERT_EQ(read.size(), 4u);  // two icons, their group, the version
    ASSERT_NE(Find(read, 3, 1), nullptr);
    EXPECT_EQ(Find(read, 3, 1)->data, BitmapImage(16, 0, 1));
    EXPECT_EQ(Find(read, 3, 2)->data, BitmapImage(32, 0, 2));
    const ImageResource* group = Find(read, 14, 1);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->data.size(), 6u + 2 * 14);
    EXPECT_EQ(LoadUInt16LE(&group->data[6 + 12]), 1u);
    EXPECT_EQ(LoadUInt16LE(&group->data[6 + 14 + 12]), 2u);
    EXPECT_EQ(LoadUInt32LE(&group->data[6 + 14 + 8]), BitmapImage(32).size());
    const ImageResource* version = Find(read, 16, 1);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(LoadUInt16LE(&version->data[0]), version->data.size());
    EXPECT_TRUE(HoldsString(version->data, u"ProductName", u"Example"));
    EXPECT_TRUE(HoldsString(version->data, u"FileVersion", u"1.2.3.4"));
    // The fixed part: the file's version 1.2.3.4, and the product's the same, not given.
    const uint8_t signature[] = {0xBD, 0x04, 0xEF, 0xFE};
    const auto fixed =
        std::search(version->data.begin(), version->data.end(), signature, signature + 4) -
        version->data.begin();
    EXPECT_EQ(LoadUInt32LE(&version->data[fixed + 8]), 0x00010002u);
    EXPECT_EQ(LoadUInt32LE(&version->data[fixed + 12]), 0x00030004u);
    EXPECT_EQ(LoadUInt32LE(&version->data[fixed + 16]), 0x00010002u);

    // The key slot and the signing fields are where they were, and read the same.
    for (const std::vector<uint8_t>* image : {&stub, &once}) {
        CMFile view;
        ASSERT_TRUE(
            view.Attach(const_cast<uint8_t*>(image->data()), static_cast<uint32_t>(image->size())));
        TrustedKeys keys;
        KeySlotPlace place;
        ASSERT_EQ(ReadKeySlot(view, keys, &place), kOk);
        EXPECT_EQ(place.offset, 0x200u);
        view.Close();
        bool found = false;
        PeSigningFields fields;
        ASSERT_TRUE(FindPeSigningFieldsAtStart(image->data(), static_cast<uint32_t>(image->size()),
                                               found, fields));
        EXPECT_TRUE(found);
        EXPECT_EQ(fields.checksumOffset, optional + 64);
    }

    // Again, with a new icon alone: the version is kept where it lies, the icons replaced.
    StubResources second;
    second.icon = Icon({BitmapImage(48, 0, 3)});
    const std::vector<uint8_t> twice = WithStubResources(once, second, "stub.exe");
    std::vector<ImageResource> again;
    ASSERT_TRUE(ReadImageResources(twice, again, &error)) << error;
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(Find(again, 3, 1)->data, BitmapImage(48, 0, 3));
    EXPECT_EQ(Find(again, 3, 2), nullptr);
    EXPECT_EQ(Find(again, 16, 1)->data, version->data);
    EXPECT_EQ(Find(again, 16, 1)->rva, version->rva);
    EXPECT_EQ(LoadUInt16LE(&twice[header + 6]), 3u);
}

// A resource directory of a few bytes that lists 4900 resources: 70 types share one table of
// 70 names, which share one table of one language. The section grows by 0x800 bytes for it.
void SharedTables(std::vector<uint8_t>& image) {
    const size_t optional = 0x80 + 24, section = optional + 224, at = image.size();
    image.resize(at + 0x800, 0);
    Put(image, section + 8, 0x1000, 4);   // VirtualSize
    Put(image, section + 16, 0x1000, 4);  // SizeOfRawData
    const uint32_t rva = 0x1000 + static_cast<uint32_t>(at - 0x200);
    Put(image, optional + 96 + 16, rva, 4);
    Put(image, optional + 96 + 20, 0x800, 4);
    const uint32_t names = 16 + 70 * 8, languages = 2 * names, data = languages + 24;
    for (uint32_t table : {0u, names}) {
        Put(image, at + table + 14, 70, 2);
        for (uint32_t i = 0; i < 70; ++i) {
            Put(image, at + table + 16 + 8 * i, i + 1, 4);
            Put(image, at + table + 20 + 8 * i, (table == 0 ? names : languages) | 0x80000000u, 4);
        }
    }
    Put(image, at + languages + 14, 1, 2);
    Put(image, at + languages + 16, 0x0409, 4);
    Put(image, at + languages + 20, data, 4);
    Put(image, at + data, rva, 4);  // four bytes of the directory itself
    Put(image, at + data + 4, 4, 4);
}

TEST(WithStubResources, RefusesAStubItCannotExtend) {
    StubResources resources;
    resources.icon = Icon({BitmapImage(16)});
    struct Case {
        const char* what;
        void (*change)(std::vector<uint8_t>& image);
        const char* message;
    };
    const Case cases[] = {
        {"signed", [](std::vector<uint8_t>& image) { Put(image, 0x98 + 128, 0x800, 4); },
         "it is signed already (Authenticode)"},
        {"bytes behind", [](std::vector<uint8_t>& image) { image.resize(image.size() + 16); },
         "it carries 16 bytes after its last section"},
        {"no room", [](std::vector<uint8_t>& image) { Put(image, 0x98 + 60, 0x1A0, 4); },
         "its headers have no room for another section"},
        {"no alignment", [](std::vector<uint8_t>& image) { Put(image, 0x98 + 32, 0, 4); },
         "its headers give no section alignment"},
        {"resources outside",
         [](std::vector<uint8_t>& image) {
             Put(image, 0x98 + 112, 0x9000, 4);
             Put(image, 0x98 + 116, 64, 4);
         },
         "its resource directory lies outside the image"},
        {"no PE", [](std::vector<uint8_t>& image) { image[0x80] = 'X'; },
         "its headers are no PE image's"},
        {"tables shared to list 70 x 70 resources", SharedTables,
         "its resource directory lists more than 4096 resources"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = LinkedStub();
        c.change(image);
        try {
            WithStubResources(image, resources, "stub.exe");
            ADD_FAILURE() << c.what << ": taken";
        } catch (const PackError& error) {
            EXPECT_NE(error.message.find(c.message), std::string::npos)
                << c.what << ": " << error.message;
            EXPECT_EQ(error.message.rfind("stub.exe: ", 0), 0u) << error.message;
        }
    }
    // An icon whose bytes hold the key slot's marker would make the package's keys unreadable.
    std::vector<uint8_t> image = BitmapImage(16);
    std::memcpy(&image[100], kKeySlotMarker, kKeySlotMarkerSize);
    resources.icon = Icon({image});
    try {
        WithStubResources(LinkedStub(), resources, "stub.exe");
        ADD_FAILURE() << "an icon with the marker taken";
    } catch (const PackError& error) {
        EXPECT_NE(error.message.find("mark the stub's key slot"), std::string::npos)
            << error.message;
    }
}

// Every byte of an icon's directory and first image header, and of a stub's headers and
// resource directory, set to values that mark lengths and offsets: each damaged input is read,
// refused or taken, never read past its end (which the sanitizer tree would report).
TEST(WithStubResources, DamagedInputsAreReadWithinTheirBytes) {
    StubResources given;
    given.icon = Icon({BitmapImage(16), Png(32, 32)});
    ASSERT_EQ(AddVersionString("ProductName=Example", given), "");
    const std::vector<uint8_t> image = WithStubResources(LinkedStub(), given, "stub.exe");
    const size_t section = LoadUInt32LE(&image[0x80 + 24 + 224 + 40 + 20]);
    std::vector<size_t> places;
    for (size_t at = 0; at < 0x200; ++at) places.push_back(at);
    for (size_t at = section; at < section + 0x200; ++at) places.push_back(at);
    size_t taken = 0;
    for (const size_t at : places) {
        for (const uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> damaged = image;
            damaged[at] = value;
            std::vector<ImageResource> read;
            std::string error;
            ReadImageResources(damaged, read, &error);
            try {
                taken += WithStubResources(damaged, given, "stub.exe").size() > image.size();
            } catch (const PackError&) {
            }
        }
    }
    EXPECT_GT(taken, 0u);
    for (size_t at = 0; at < 6 + 2 * 16 + 40; ++at) {
        for (const uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> ico = given.icon;
            ico[at] = value;
            StubResources damaged;
            if (!IconProblem(ico).empty()) continue;
            damaged.icon = ico;
            EXPECT_NO_THROW(WithStubResources(LinkedStub(), damaged, "stub.exe")) << at;
        }
    }
}

TEST_F(PackageLibraryTest, IconAndVersionGoInBeforeSigning) {
    const std::vector<uint8_t> stub = LinkedStub();
    WriteFile(Path("linked-stub.exe"), std::string(stub.begin(), stub.end()));
    const std::vector<uint8_t> ico = Icon({BitmapImage(32, 0, 9)});
    WriteFile(Path("vendor.ico"), std::string(ico.begin(), ico.end()));
    WriteFile(Path("version.txt"),
              "\xEF\xBB\xBF# the product\r\nProductName=Example\r\n\r\nProductVersion=2.0\r\n");
    PackageRequest request = P256Request(0);
    request.stub = Path("linked-stub.exe");
    request.icon = Path("vendor.ico");
    request.versionInfo = {"CompanyName=Example Ltd"};
    request.versionInfoFiles = {Path("version.txt")};
    WritePackage(request, Path("vendor.exe"));
    WritePackage(request, Path("again.exe"));
    EXPECT_EQ(ReadFile(Path("vendor.exe")), ReadFile(Path("again.exe")));

    const fs::path package = Path("vendor.exe");
    SfxArchive archive;
    HoldPackage(package, archive);
    EXPECT_EQ(OpenPackage(package, LoadKeys("", package, archive), archive), kOk);

    const std::string bytes = ReadFile(package);
    std::vector<ImageResource> read;
    std::string error;
    ASSERT_TRUE(ReadImageResources(std::vector<uint8_t>(bytes.begin(), bytes.end()), read, &error))
        << error;
    ASSERT_NE(Find(read, 3, 1), nullptr);
    EXPECT_EQ(Find(read, 3, 1)->data, BitmapImage(32, 0, 9));
    ASSERT_NE(Find(read, 16, 1), nullptr);
    EXPECT_TRUE(HoldsString(Find(read, 16, 1)->data, u"ProductVersion", u"2.0"));
    EXPECT_TRUE(HoldsString(Find(read, 16, 1)->data, u"CompanyName", u"Example Ltd"));
    // The stub's own file is not changed.
    EXPECT_EQ(ReadFile(Path("linked-stub.exe")), std::string(stub.begin(), stub.end()));
}

TEST_F(PackageLibraryTest, RefusedResourcesWriteNothing) {
    const std::vector<uint8_t> ico = Icon({BitmapImage(16, -1)});
    WriteFile(Path("bad.ico"), std::string(ico.begin(), ico.end()));
    WriteFile(Path("version.txt"), "ProductName=Example\nFileVersion=1.x\n");
    WriteFile(Path("huge.ico"), std::string((4u << 20) + 1, '\0'));
    WriteFile(Path("long.txt"), std::string((64u << 10) + 1, '#'));
    struct Case {
        const char* what;
        void (*change)(PackageRequest& request, const fs::path& folder);
        const char* message;
    };
    const Case cases[] = {
        {"bad icon", [](PackageRequest& r, const fs::path& f) { r.icon = f / "bad.ico"; },
         "bad.ico: image 1 of 1 is shorter"},
        {"missing icon", [](PackageRequest& r, const fs::path& f) { r.icon = f / "none.ico"; },
         "none.ico: cannot be read"},
        {"icon too large", [](PackageRequest& r, const fs::path& f) { r.icon = f / "huge.ico"; },
         "huge.ico: is 4194305 bytes long; such a file takes at most 4 MiB"},
        {"version file too large",
         [](PackageRequest& r, const fs::path& f) { r.versionInfoFiles = {f / "long.txt"}; },
         "long.txt: is 65537 bytes long; such a file takes at most 64 KiB"},
        {"unknown key", [](PackageRequest& r, const fs::path&) { r.versionInfo = {"Version=1"}; },
         "--version-info: \"Version\" is no version key"},
        {"bad line",
         [](PackageRequest& r, const fs::path& f) { r.versionInfoFiles = {f / "version.txt"}; },
         "version.txt: line 2: FileVersion \"1.x\" is no version number"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> before = Names();
        PackageRequest request = Request(1);
        c.change(request, Path("bad.ico").parent_path());
        try {
            WritePackage(request, Path("out.exe"));
            ADD_FAILURE() << c.what << ": taken";
        } catch (const PackError& error) {
            EXPECT_NE(error.message.find(c.message), std::string::npos)
                << c.what << ": " << error.message;
        }
        EXPECT_EQ(Names(), before) << c.what;
    }
}

}  // namespace
}  // namespace sfx::pack
