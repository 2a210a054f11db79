// The icon and version strings of create --icon and --version-info: read, checked, and made
// into the resources a stub's copy carries.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/common.h"
#include "format/sfxformat.h"
#include "package.h"
#include "resources.h"
#include "writing.h"

namespace sfx::pack {
namespace {

// The keys of the version strings (package.h says which are numbers).
const char* const kVersionKeys[] = {
    "Comments",     "CompanyName",    "FileDescription", "FileVersion",
    "InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "PrivateBuild", "ProductName",    "ProductVersion",  "SpecialBuild",
};
// The number of keys, twelve, is taken from the array itself. This keeps the lookup in
// AddVersionString and the list it prints on error in step with the array.
constexpr size_t kVersionKeyCount = sizeof(kVersionKeys) / sizeof(kVersionKeys[0]);

constexpr size_t kIconDirectorySize = 6;
constexpr size_t kIconEntrySize = 16;  // in the file; 14 in the group resource
constexpr size_t kGroupEntrySize = 14;
// A PNG's width and height are checked against this limit, and so is a bitmap's width; a bitmap
// may have up to twice as many rows, for its mask.
constexpr uint32_t kMaxIconSide = 256;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kBitmapHeaderSize = 40;  // BITMAPINFOHEADER; later versions are longer

// These little-endian reads do no bounds check, so the caller must already know that `at` plus the
// field's width lies within `bytes`, as IconProblem does before each read.
uint16_t Load16(const std::vector<uint8_t>& bytes, size_t at) {
    return LoadUInt16LE(bytes.data() + at);
}
uint32_t Load32(const std::vector<uint8_t>& bytes, size_t at) {
    return LoadUInt32LE(bytes.data() + at);
}
// PNG stores its numbers big-endian, unlike the icon file's and bitmap's little-endian fields, so
// it needs this separate reader.
uint32_t LoadBig32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Why one image of an icon file, `size` bytes at `image`, is none a stub can show; empty when
// it is one.
std::string ImageProblem(const uint8_t* image, uint32_t size) {
    // The 24 bytes cover the 8-byte signature, the first chunk's 4-byte length and 4-byte type,
    // and IHDR's width and height at offsets 16 and 20, so every read in this branch stays within
    // the image.
    if (size >= 24 && std::memcmp(image, kPngSignature, sizeof(kPngSignature)) == 0) {
        if (std::memcmp(image + 12, "IHDR", 4) != 0) return "is a PNG without its header";
        const uint32_t width = LoadBig32(image + 16), height = LoadBig32(image + 20);
        if (width == 0 || height == 0 || width > kMaxIconSide || height > kMaxIconSide) {
            return "is " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels; an icon image is at most 256 x 256";
        }
        return {};
    }
    // A bitmap begins with the size of its header, of one of the versions Windows knows.
    const uint32_t header = size >= kBitmapHeaderSize ? LoadUInt32LE(image) : 0;
    if (header != 40 && header != 52 && header != 56 && header != 108 && header != 124) {
        return "is neither a PNG nor a bitmap";
    }
    const auto width = static_cast<int32_t>(LoadUInt32LE(image + 4));
    // A bitmap's height counts its colour and mask rows both.
    const auto rows = static_cast<int32_t>(LoadUInt32LE(image + 8));
    const uint16_t planes = LoadUInt16LE(image + 12), bits = LoadUInt16LE(image + 14);
    // Rows must be even because half are the colour image and half the mask. For example, 32 x 64
    // rows is a 32 x 32 icon, while 65 rows is refused.
    if (width <= 0 || rows <= 0 || rows % 2 != 0 || static_cast<uint32_t>(width) > kMaxIconSide ||
        static_cast<uint32_t>(rows) > 2 * kMaxIconSide) {
        return "is a bitmap of " + std::to_string(width) + " x " + std::to_string(rows) +
               " rows; an icon image is at most 256 x 256 pixels, with as many mask rows";
    }
    if (planes != 1 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
        return "is a bitmap of " + std::to_string(planes) + " planes and " + std::to_string(bits) +
               " bits a pixel";
    }
    // Every quantity is small now (at most 256 pixels a side): no product overflows.
    const uint64_t height = static_cast<uint64_t>(rows) / 2;
    // Each row is padded to a multiple of 4 bytes. For a 32 x 64-row, 32-bit image the colour row
    // is (32*32+31)/32*4 = 128 bytes and the mask row (32+31)/32*4 = 4 bytes, with no palette, so
    // needed = 40 + 132*32 = 4264.
    const uint64_t colourRow = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint64_t maskRow = (static_cast<uint64_t>(width) + 31) / 32 * 4;
    const uint32_t used = LoadUInt32LE(image + 32);
    // Only images of 8 bits or fewer carry a palette of 4-byte entries. A colours-used count of 0
    // means the full 2^bits, and a larger count is capped there, so an 8-bit image with 0 needs
    // 1024 palette bytes.
    const uint64_t palette =
        bits <= 8 ? (used != 0 ? std::min<uint64_t>(used, 1u << bits) : 1u << bits) * 4 : 0;
    // The header's own size is counted, so a longer header version demands correspondingly more
    // bytes.
    const uint64_t needed = uint64_t{header} + palette + (colourRow + maskRow) * height;
    if (needed > size) {
        return "is shorter (" + std::to_string(size) + " bytes) than its " + std::to_string(width) +
               " x " + std::to_string(height) + " pixels need (" + std::to_string(needed) + ")";
    }
    return {};
}

// The numbers of a version, a.b.c.d (missing ones 0), as VS_FIXEDFILEINFO's two halves. False
// for anything but one to four decimal numbers of at most 65535, separated by dots.
bool ParseVersion(const std::string& text, uint32_t& high, uint32_t& low) {
    uint32_t parts[4] = {};
    size_t count = 0, digits = 0;
    // Running one step past the end treats the end of the text like a dot, so the last number is
    // closed by the same branch as the others.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            // A dot or the end with no digits before it rejects empty text, a leading or trailing
            // dot and "1..2"; the digit check below stops a fifth number at its first digit.
            if (digits == 0 || ++count > 4) return false;
            digits = 0;
            continue;
        }
        if (text[i] < '0' || text[i] > '9' || count >= 4) return false;
        parts[count] = parts[count] * 10 + static_cast<uint32_t>(text[i] - '0');
        // Checking after each digit keeps the value at most 655359 before it is rejected, far from
        // overflowing 32 bits.
        if (parts[count] > 0xFFFF) return false;
        ++digits;
    }
    // Missing numbers stay 0, so "1.2" gives high 0x00010002 and low 0.
    high = parts[0] << 16 | parts[1];
    low = parts[2] << 16 | parts[3];
    return true;
}

bool IsVersionNumberKey(const std::string& key) {
    return key == "FileVersion" || key == "ProductVersion";
}

// UTF-8 as UTF-16 code units. False for bytes that are no UTF-8.
bool Utf16FromUtf8(const std::string& utf8, std::u16string& out) {
    std::wstring wide;
    if (!WideFromUtf8(utf8, wide)) return false;
    out.clear();
    for (const wchar_t c : wide) {
        const uint32_t code = CodeOf(c);
        // For example, U+1F600 gives 0xF600 after subtracting 0x10000, which becomes the pair
        // 0xD83D, 0xDE00.
        if (code > 0xFFFF) {  // only where wchar_t is 32 bits: Windows' is UTF-16 already
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return true;
}

// The bytes of a file of at most `limit` bytes, or the reason it cannot be read.
std::string ReadSmallFile(const fs::path& path, uint64_t limit, std::vector<uint8_t>& bytes) {
    CUFile file;
    if (!file.OpenForRead(Wide(path))) return "cannot be read: " + Meaning(file.LastError());
    const uint64_t size = file.GetSize();
    if (size > limit) {
        // The limit is shown in MiB when it is a whole number of MiB and otherwise in KiB, so a 64
        // KiB limit prints "64 KiB".
        const bool mebibytes = limit % (1u << 20) == 0;
        return "is " + std::to_string(size) + " bytes long; such a file takes at most " +
               std::to_string(mebibytes ? limit >> 20 : limit >> 10) +
               (mebibytes ? " MiB" : " KiB");
    }
    bytes.resize(static_cast<size_t>(size));
    uint32_t got = 0;
    // A short read fails just as a failed call does, so `bytes` never comes back holding a partly
    // read file. An empty file skips the read and yields no bytes.
    if (size != 0 && (!file.Read(bytes.data(), static_cast<uint32_t>(size), &got) || got != size)) {
        return "cannot be read: " + Meaning(file.LastError());
    }
    return {};
}

// A version resource's block: its header, key and value, then its children, each begun on a
// 4-byte boundary; its length counts all of them.
class VersionBlock {
  public:
    // Writes the three 16-bit header fields (length, value length, and a type that is 1 for text
    // and 0 for binary), then the NUL-terminated key. It then pads so the value starts on a 4-byte
    // boundary.
    VersionBlock(const std::u16string& key, uint16_t valueLength, bool text) {
        Put16(0);  // the length, set by Close
        Put16(valueLength);
        Put16(text ? 1 : 0);
        PutText(key);
        Align();
    }
    // Appends raw bytes without padding. The header's value length is whatever the constructor was
    // given, so callers must pass a valueLength that matches what they put.
    void PutValue(const void* data, size_t size) {
        const auto* from = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), from, from + size);
    }
    void PutText(const std::u16string& text) {
        for (const char16_t c : text) Put16(c);
        Put16(0);
    }
    void Put16(uint32_t value) {
        bytes_.push_back(static_cast<uint8_t>(value));
        bytes_.push_back(static_cast<uint8_t>(value >> 8));
    }
    void Put32(uint32_t value) {
        Put16(value & 0xFFFF);
        Put16(value >> 16);
    }
    // Padding comes before each child, not after, so a block's length ends exactly at its last
    // byte with no trailing padding.
    void Add(const std::vector<uint8_t>& child) {
        Align();
        bytes_.insert(bytes_.end(), child.begin(), child.end());
    }
    // Only the low 16 bits of the size are stored. The vector is returned by value as a copy, so
    // the block keeps its own bytes.
    std::vector<uint8_t> Close() {
        // The strings' limits keep the whole far below 64 KiB (LoadStubResources).
        bytes_[0] = static_cast<uint8_t>(bytes_.size());
        bytes_[1] = static_cast<uint8_t>(bytes_.size() >> 8);
        return bytes_;
    }

  private:
    void Align() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    std::vector<uint8_t> bytes_;
};

}  // namespace

// The checks run in order: the 6-byte directory header (reserved 0, type 1, where type 2 is a
// cursor), an image count from 1 to kMaxIconImages, and that all 16-byte entries fit. Then each
// image's size and offset (entry bytes 8 and 12) and its contents are checked. For 3 images the
// directory ends at 6 + 3*16 = 54, so an image starting before byte 54 overlaps it.
std::string IconProblem(const std::vector<uint8_t>& ico) {
    if (ico.size() < kIconDirectorySize) return "is no icon: it is shorter than an icon directory";
    if (Load16(ico, 0) == 0 && Load16(ico, 2) == 2) return "is a cursor, not an icon";
    if (Load16(ico, 0) != 0 || Load16(ico, 2) != 1) {
        return "is no icon: it does not begin with an icon directory";
    }
    const size_t count = Load16(ico, 4);
    if (count == 0) return "holds no images";
    if (count > kMaxIconImages) {
        return "holds " + std::to_string(count) + " images; an icon takes at most " +
               std::to_string(kMaxIconImages);
    }
    const size_t directory = kIconDirectorySize + count * kIconEntrySize;
    if (directory > ico.size()) return "is cut short: its directory runs past the file's end";
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = kIconDirectorySize + i * kIconEntrySize;
        const uint32_t size = Load32(ico, entry + 8), offset = Load32(ico, entry + 12);
        std::string image = "image " + std::to_string(i + 1) + " of " + std::to_string(count);
        if (size == 0) return image + " is empty";
        if (offset < directory) return image + " overlaps the icon directory";
        // Adding in 64 bits keeps a huge offset plus size from wrapping around and passing the
        // check.
        if (uint64_t{offset} + size > ico.size()) return image + " runs past the file's end";
        const std::string problem = ImageProblem(ico.data() + offset, size);
        // The first problem found is returned, and later images are not examined.
        if (!problem.empty()) return image.append(" ").append(problem);
    }
    return {};
}

// Reads counts and offsets without bounds checks, so it must only be given bytes that IconProblem
// accepted.
std::vector<std::vector<uint8_t>> IconImages(const std::vector<uint8_t>& ico) {
    std::vector<std::vector<uint8_t>> images;
    for (size_t i = 0; i < Load16(ico, 4); ++i) {
        const size_t entry = kIconDirectorySize + i * kIconEntrySize;
        const auto begin = ico.begin() + Load32(ico, entry + 12);
        images.emplace_back(begin, begin + Load32(ico, entry + 8));
    }
    return images;
}

// Keeps the 6-byte directory header, including the file's image count, so `ids` must hold one id
// per image. Each 16-byte entry's first 12 bytes are followed by a 2-byte id in place of the
// 4-byte offset, giving the 14-byte group entry.
std::vector<uint8_t> IconGroup(const std::vector<uint8_t>& ico, const std::vector<uint16_t>& ids) {
    // The file's directory with each image's offset replaced by its resource's id.
    std::vector<uint8_t> group(ico.begin(), ico.begin() + kIconDirectorySize);
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto entry =
            ico.begin() + static_cast<std::ptrdiff_t>(kIconDirectorySize + i * kIconEntrySize);
        group.insert(group.end(), entry, entry + 12);
        group.push_back(static_cast<uint8_t>(ids[i]));
        group.push_back(static_cast<uint8_t>(ids[i] >> 8));
    }
    return group;
}

// Returns no ids when the header or any entry would run past the bytes. Otherwise it returns the
// id at offset 12 of each 14-byte entry, in order.
std::vector<uint16_t> IconGroupIds(const std::vector<uint8_t>& group) {
    std::vector<uint16_t> ids;
    if (group.size() < kIconDirectorySize) return ids;
    const size_t count = Load16(group, 4);
    if (kIconDirectorySize + count * kGroupEntrySize > group.size()) return ids;
    for (size_t i = 0; i < count; ++i) {
        ids.push_back(Load16(group, kIconDirectorySize + i * kGroupEntrySize + 12));
    }
    return ids;
}

std::string AddVersionString(const std::string& text, StubResources& resources) {
    // Splitting at the first '=' lets the value itself contain '=' signs. An empty key fails the
    // key check, and an empty value is accepted unless its key takes a version number.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return "\"" + text + "\" is no KEY=VALUE";
    const std::string key = text.substr(0, equals), value = text.substr(equals + 1);
    // Keys match case-sensitively.
    if (std::none_of(kVersionKeys, kVersionKeys + kVersionKeyCount,
                     [&](const char* known) { return key == known; })) {
        std::string known;
        for (size_t i = 0; i < kVersionKeyCount; ++i) {
            known += (i == 0 ? "" : ", ") + std::string(kVersionKeys[i]);
        }
        return "\"" + key + "\" is no version key; the keys are " + known;
    }
    // Duplicates are found across everything already added to `resources`, so a key given with
    // --version-info and again in a file is refused at the file.
    for (const auto& given : resources.version) {
        if (given.first == key) return key + " is given twice";
    }
    std::u16string utf16;
    if (!Utf16FromUtf8(value, utf16)) return key + "'s value is not UTF-8 text";
    // PutText ends each value with a NUL, so an embedded NUL would cut the string short while the
    // stored length still counts all of it.
    if (utf16.find(u'\0') != std::u16string::npos) return key + "'s value holds a NUL character";
    // The limit counts UTF-16 code units, so a character outside the Basic Multilingual Plane
    // counts twice.
    if (utf16.size() > kMaxVersionValue) {
        return key + "'s value is " + std::to_string(utf16.size()) +
               " characters long; a version value takes at most " +
               std::to_string(kMaxVersionValue);
    }
    uint32_t high = 0, low = 0;
    if (IsVersionNumberKey(key) && !ParseVersion(value, high, low)) {
        return key + " \"" + value +
               "\" is no version number: one to four numbers of 0 to 65535, as 1.2.3.4";
    }
    resources.version.emplace_back(key, value);
    return {};
}

// Reads and checks the icon first, then the --version-info strings, then each file in turn. The
// order in which strings land in `resources.version` becomes the order of the string table in
// VersionResource.
StubResources LoadStubResources(const PackageRequest& request) {
    StubResources resources;
    if (!request.icon.empty()) {
        const std::string problem = ReadSmallFile(request.icon, kMaxIconFile, resources.icon);
        if (!problem.empty()) Fail(request.icon, problem);
        const std::string iconProblem = IconProblem(resources.icon);
        if (!iconProblem.empty()) Fail(request.icon, iconProblem);
    }
    for (const std::string& text : request.versionInfo) {
        const std::string problem = AddVersionString(text, resources);
        if (!problem.empty()) throw PackError{"--version-info: " + problem};
    }
    // A file of KEY=VALUE lines is small: a line per key.
    constexpr uint64_t kMaxVersionFile = 64u << 10;
    for (const fs::path& path : request.versionInfoFiles) {
        std::vector<uint8_t> bytes;
        const std::string problem = ReadSmallFile(path, kMaxVersionFile, bytes);
        if (!problem.empty()) Fail(path, problem);
        std::string text(bytes.begin(), bytes.end());
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);  // a UTF-8 mark
        size_t lineNumber = 0;
        // Each line is split at '\n' with a trailing '\r' removed, so CRLF and LF files both work.
        // A last line without a newline ends at the text's end.
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            // The count includes blank and '#' lines, so a reported number matches the line as the
            // file's own editor shows it.
            ++lineNumber;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            const std::string lineProblem = AddVersionString(line, resources);
            if (!lineProblem.empty()) {
                Fail(path, "line " + std::to_string(lineNumber) + ": " + lineProblem);
            }
        }
    }
    return resources;
}

std::vector<uint8_t> VersionResource(const StubResources& resources) {
    uint32_t file[2] = {}, product[2] = {};
    bool fileGiven = false, productGiven = false;
    VersionBlock table(u"040904B0", 0, true);
    for (const auto& [key, value] : resources.version) {
        // For these keys ParseVersion already succeeded in AddVersionString, so its result here
        // only records whether the key was given.
        if (key == "FileVersion") fileGiven = ParseVersion(value, file[0], file[1]);
        if (key == "ProductVersion") productGiven = ParseVersion(value, product[0], product[1]);
        std::u16string key16, value16;
        // Keys are ASCII from kVersionKeys and values passed the UTF-8 check in AddVersionString,
        // so the results are not checked again.
        Utf16FromUtf8(key, key16);
        Utf16FromUtf8(value, value16);
        // The value's length counts its characters and the NUL behind them.
        VersionBlock string(key16, static_cast<uint16_t>(value16.size() + 1), true);
        string.PutText(value16);
        table.Add(string.Close());
    }
    // With only ProductVersion given, the file version copies it; with only FileVersion, the
    // product version copies that; with neither, both stay 0.0.0.0.
    if (!fileGiven) std::copy(product, product + 2, file);
    if (!productGiven) std::copy(file, file + 2, product);

    // The value length 52 is the thirteen 32-bit fields written next, which make up
    // VS_FIXEDFILEINFO.
    VersionBlock root(u"VS_VERSION_INFO", 52, false);
    root.Put32(0xFEEF04BD);  // VS_FIXEDFILEINFO's signature
    root.Put32(0x00010000);  // its structure's version
    root.Put32(file[0]);
    root.Put32(file[1]);
    root.Put32(product[0]);
    root.Put32(product[1]);
    root.Put32(0x3F);     // the flags' mask
    root.Put32(0);        // no flags
    root.Put32(0x40004);  // VOS_NT_WINDOWS32
    root.Put32(1);        // VFT_APP
    root.Put32(0);        // no subtype
    root.Put32(0);        // no date: the package is the same whenever it is made
    root.Put32(0);
    // Each child is added only once it is fully built, because Close fixes a block's length and
    // Add copies the bytes it returns.
    VersionBlock strings(u"StringFileInfo", 0, true);
    strings.Add(table.Close());
    root.Add(strings.Close());
    // Its 4-byte value is the language and code-page pair that names the table key "040904B0"
    // above, so the two must agree.
    VersionBlock translation(u"Translation", 4, false);
    translation.Put16(0x0409);  // US English
    translation.Put16(1200);    // Unicode
    VersionBlock variables(u"VarFileInfo", 0, true);
    variables.Add(translation.Close());
    root.Add(variables.Close());
    return root.Close();
}

}  // namespace sfx::pack
