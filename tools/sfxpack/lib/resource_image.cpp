// A PE image's resources: read from its resource directory, and a new directory with the
// vendor's icon and version written in a section of its own at the image's end.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "format/sfxformat.h"
#include "package.h"
#include "resources.h"
#include "writing.h"

namespace sfx::pack {
namespace {

// The MZ header holds, at this offset, the 32-bit file offset of the "PE\0\0" signature that opens
// the PE headers.
constexpr uint32_t kNewHeaderPointer = 0x3C;
constexpr uint32_t kFileHeaderSize = 24;  // "PE\0\0" and the COFF file header
// Section() reads a section header's fields at their offsets in this entry: 8 VirtualSize, 12
// VirtualAddress, 16 SizeOfRawData, 20 PointerToRawData, 36 Characteristics.
constexpr uint32_t kSectionEntrySize = 40;
// The optional header's magic; the two kinds keep NumberOfRvaAndSizes at different offsets (92 and
// 108).
constexpr uint16_t kPe32 = 0x10B, kPe32Plus = 0x20B;
// Indexes into the data directory array, where each entry is 8 bytes: an RVA, then a size.
constexpr uint32_t kResourceDirectory = 2, kCertificateDirectory = 4;
// A directory table header keeps its named and numbered entry counts at offsets 12 and 14; an
// entry is a name word and a target word; a data entry holds an RVA, a size and a code page.
constexpr uint32_t kDirectoryHeaderSize = 16, kDirectoryEntrySize = 8, kDataEntrySize = 16;
// On an entry's name word this bit marks an offset to a string; on its target word it marks an
// offset to a subdirectory rather than to a data entry.
constexpr uint32_t kHighBit = 0x80000000;
// Initialised data, readable: what a resource section is.
constexpr uint32_t kResourceSectionKind = 0x40000040;
// Section names take 8 bytes padded with zeros; a name of 8 bytes would need no terminator.
constexpr char kSectionName[8] = {'.', 'r', 's', 'r', 'c', '2', 0, 0};
// The language every added resource takes when the stub has no icon group to take one from.
constexpr uint16_t kUsEnglish = 0x0409;
// Far more than any program carries (the stub has six).
constexpr size_t kMaxResources = 4096;

// Rounds up to a multiple of a nonzero alignment: AlignUp(13, 8) is 16, and AlignUp(16, 8) stays
// 16.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The headers of a PE image that locating and adding a section needs, checked to lie inside
// the image.
struct PeLayout {
    // Every offset here is a file offset into the image.
    uint32_t fileHeader = 0;
    uint32_t optionalHeader = 0;
    uint16_t optionalSize = 0;
    uint16_t sections = 0;
    uint32_t sectionTable = 0;
    uint32_t directories = 0;     // where the data directories start
    uint32_t directoryCount = 0;  // NumberOfRvaAndSizes
};

// The error is set before any check, so each false return carries the same message; a true return
// means the file header, the optional header's count field and the whole section table lie inside
// the image.
bool ReadLayout(const std::vector<uint8_t>& image, PeLayout& layout, std::string& error) {
    error = "its headers are no PE image's";
    if (image.size() < kNewHeaderPointer + 4 || image[0] != 'M' || image[1] != 'Z') return false;
    // Held in 64 bits so that adding the header sizes cannot wrap around a huge pointer.
    const uint64_t header = LoadUInt32LE(image.data() + kNewHeaderPointer);
    // The extra 2 bytes cover the optional header's magic, read below.
    if (header + kFileHeaderSize + 2 > image.size() ||
        std::memcmp(image.data() + header, "PE\0\0", 4) != 0) {
        return false;
    }
    layout.fileHeader = static_cast<uint32_t>(header);
    // NumberOfSections and SizeOfOptionalHeader, at offsets 6 and 20 when counted from the
    // signature.
    layout.sections = LoadUInt16LE(image.data() + header + 6);
    layout.optionalSize = LoadUInt16LE(image.data() + header + 20);
    layout.optionalHeader = static_cast<uint32_t>(header + kFileHeaderSize);
    const uint16_t magic = LoadUInt16LE(image.data() + layout.optionalHeader);
    if (magic != kPe32 && magic != kPe32Plus) return false;
    // The offset of NumberOfRvaAndSizes; the data directories follow it directly.
    const uint32_t countField = magic == kPe32 ? 92 : 108;
    layout.directories = layout.optionalHeader + countField + 4;
    const uint64_t table = uint64_t{layout.optionalHeader} + layout.optionalSize;
    // The optional header must reach past the count field, and the section table, which starts
    // where the optional header ends, must fit in the image.
    if (layout.optionalSize < countField + 4 ||
        table + uint64_t{layout.sections} * kSectionEntrySize > image.size()) {
        return false;
    }
    layout.directoryCount = LoadUInt32LE(image.data() + layout.optionalHeader + countField);
    // Only the directories the optional header holds are real.
    layout.directoryCount =
        std::min<uint32_t>(layout.directoryCount, (layout.optionalSize - countField - 4) / 8);
    layout.sectionTable = static_cast<uint32_t>(table);
    return true;
}

// ReadLayout has checked that the whole section table lies in the image, so any index below
// layout.sections reads in bounds.
uint32_t Section(const std::vector<uint8_t>& image, const PeLayout& layout, uint32_t index,
                 uint32_t field) {
    return LoadUInt32LE(image.data() + layout.sectionTable + index * kSectionEntrySize + field);
}

// Where `size` bytes at `rva` lie in the file, when one section's raw data holds them all.
bool FileOffset(const std::vector<uint8_t>& image, const PeLayout& layout, uint32_t rva,
                uint32_t size, uint32_t& offset) {
    // Only raw data counts, not the virtual size: with a section at 0x3000 whose bytes lie at
    // 0x2400, rva 0x3010 maps to offset 0x2410. The first section that covers the whole range
    // wins.
    for (uint32_t i = 0; i < layout.sections; ++i) {
        const uint32_t start = Section(image, layout, i, 12), raw = Section(image, layout, i, 16);
        const uint32_t pointer = Section(image, layout, i, 20);
        if (rva < start || uint64_t{rva} + size > uint64_t{start} + raw) continue;
        const uint64_t at = uint64_t{pointer} + (rva - start);
        // A section header may claim raw data past the image's end; that is a failure, not a
        // reason to try the next section.
        if (at + size > image.size()) return false;
        offset = static_cast<uint32_t>(at);
        return true;
    }
    return false;
}

// Reads the resource directory, `size` bytes at file offset `base`, level by level.
class DirectoryReader {
  public:
    // Holds references to the image and the layout, so both must outlive the reader; every offset
    // it reads is relative to `base` and checked against `size`.
    DirectoryReader(const std::vector<uint8_t>& image, const PeLayout& layout, uint32_t base,
                    uint32_t size)
        : image_(image), layout_(layout), base_(base), size_(size) {}

    // On failure `out` may be partly filled; ReadImageResources clears it.
    bool Read(std::vector<ImageResource>& out, std::string& error) {
        ImageResource resource;
        return Walk(0, 0, resource, out, error);
    }

  private:
    // Computed in 64 bits so that an offset near 4 GiB cannot wrap and pass.
    bool Inside(uint32_t offset, uint64_t count) const { return uint64_t{offset} + count <= size_; }
    // Valid only for offsets that Inside has approved.
    const uint8_t* At(uint32_t offset) const { return image_.data() + base_ + offset; }

    // The directory at `offset`, at `level` (0 types, 1 names, 2 languages).
    bool Walk(uint32_t offset, int level, ImageResource& resource, std::vector<ImageResource>& out,
              std::string& error) {
        // Set first, so any plain false return carries it; the more specific failures overwrite
        // it.
        error = "its resource directory is malformed";
        if (!Inside(offset, kDirectoryHeaderSize)) return false;
        // Named and numbered entries follow the header as one run.
        const uint32_t count =
            uint32_t{LoadUInt16LE(At(offset + 12))} + LoadUInt16LE(At(offset + 14));
        const uint32_t entries = offset + kDirectoryHeaderSize;
        if (!Inside(entries, uint64_t{count} * kDirectoryEntrySize)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = At(entries + i * kDirectoryEntrySize);
            const uint32_t name = LoadUInt32LE(entry), target = LoadUInt32LE(entry + 4);
            ResourceId id;
            // A named entry points to a string within the directory: a 16-bit count of UTF-16 code
            // units, then the units.
            if (name & kHighBit) {
                const uint32_t at = name & ~kHighBit;
                // Both the count word and the units it announces must lie inside the directory.
                if (!Inside(at, 2) || !Inside(at + 2, uint64_t{LoadUInt16LE(At(at))} * 2)) {
                    return false;
                }
                for (uint32_t c = 0; c < LoadUInt16LE(At(at)); ++c) {
                    id.text.push_back(static_cast<char16_t>(LoadUInt16LE(At(at + 2 + 2 * c))));
                }
                // Refusing an empty name keeps the rule that an empty text always means a numbered
                // id.
                if (id.text.empty()) return false;
            } else {
                // A numbered id must fit in 16 bits.
                if (name > 0xFFFF) return false;
                id.number = static_cast<uint16_t>(name);
            }
            // Types and names lead to directories, languages to data: no deeper, so no loop.
            const bool directory = (target & kHighBit) != 0;
            if (directory != (level < 2)) {
                error = "its resource directory is not of types, names and languages";
                return false;
            }
            // One ImageResource is shared across the whole walk: each type and name overwrites its
            // predecessor's before the walk descends, and each leaf fills in language, code page
            // and data before a copy is pushed.
            if (level == 0) resource.type = id;
            if (level == 1) resource.name = id;
            if (directory) {
                if (!Walk(target & ~kHighBit, level + 1, resource, out, error)) return false;
                continue;
            }
            // Languages must be numbered.
            if (!id.text.empty()) return false;
            resource.language = id.number;
            if (!Inside(target, kDataEntrySize)) return false;
            // The data entry gives an image address, not an offset into the directory, so its
            // bytes are found through the sections.
            const uint32_t rva = LoadUInt32LE(At(target)), length = LoadUInt32LE(At(target + 4));
            resource.codePage = LoadUInt32LE(At(target + 8));
            resource.rva = rva;
            uint32_t data = 0;
            // An empty resource needs no mapping; `data` stays 0 and the copy below takes no
            // bytes.
            if (length != 0 && !FileOffset(image_, layout_, rva, length, data)) {
                error = "a resource's bytes lie outside the image";
                return false;
            }
            // Entries may share tables: a directory of a few bytes could list billions.
            if (out.size() == kMaxResources) {
                error = "its resource directory lists more than " + std::to_string(kMaxResources) +
                        " resources";
                return false;
            }
            // The bytes are copied and the RVA is kept as well, so that a later directory can
            // point at the resource where it already lies.
            resource.data.assign(image_.begin() + data, image_.begin() + data + length);
            out.push_back(resource);
        }
        return true;
    }

    const std::vector<uint8_t>& image_;
    const PeLayout& layout_;
    uint32_t base_;
    uint32_t size_;
};

// Directory order: named entries first, by their names' code units, then numbered ones.
struct IdOrder {
    // Named ids sort before numbered ones, names by their code units and numbers by value: "ICON"
    // before "MAIN" before 1 before 3. Using this order for the maps puts named entries first, as
    // a directory table needs.
    bool operator()(const ResourceId& a, const ResourceId& b) const {
        if (a.text.empty() != b.text.empty()) return !a.text.empty();
        return a.text.empty() ? a.number < b.number : a.text < b.text;
    }
};

// One resource of the new directory: either kept where it lies (`rva`) or new bytes.
struct Placed {
    // For a kept resource this is its existing RVA; for a new one BuildSection sets it.
    uint32_t rva = 0;
    uint32_t size = 0;
    uint32_t codePage = 0;
    // Points into the deque in WithStubResources, whose elements do not move as more are pushed.
    const std::vector<uint8_t>* bytes = nullptr;  // new: written into the section
};
using Languages = std::map<uint16_t, Placed>;
using Names = std::map<ResourceId, Languages, IdOrder>;
using Types = std::map<ResourceId, Names, IdOrder>;

// The resource section's bytes for `types`, the section at `rva`: the directory tables, the data
// entries, the names, then the new resources' bytes, each on an 8-byte boundary.
std::vector<uint8_t> BuildSection(Types& types, uint32_t rva) {
    // The sizes of all tables, data entries and strings are summed first, so that each region's
    // start is known before anything is written. One type with one name in one language takes 3
    // tables of 24 bytes and one data entry: 88 bytes.
    uint32_t tables =
        kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<uint32_t>(types.size());
    uint32_t dataEntries = 0, strings = 0;
    for (const auto& [type, names] : types) {
        tables += kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<uint32_t>(names.size());
        // A string takes a 2-byte count and 2 bytes per code unit, with no terminator.
        if (!type.text.empty()) strings += static_cast<uint32_t>(2 + 2 * type.text.size());
        for (const auto& [name, languages] : names) {
            tables += kDirectoryHeaderSize +
                      kDirectoryEntrySize * static_cast<uint32_t>(languages.size());
            if (!name.text.empty()) strings += static_cast<uint32_t>(2 + 2 * name.text.size());
            dataEntries += kDataEntrySize * static_cast<uint32_t>(languages.size());
        }
    }
    // The buffer starts zeroed, so the fields the tables do not set (characteristics, time,
    // version) stay 0; the 8-byte rounding makes the first new resource start on a boundary.
    std::vector<uint8_t> out(AlignUp(uint64_t{tables} + dataEntries + strings, 8));
    // Three cursors: tables from 0, data entries after all the tables, strings after the data
    // entries.
    uint32_t nextTable = 0, nextData = tables, nextString = tables + dataEntries;
    const auto put16 = [&](uint32_t at, uint32_t value) {
        out[at] = static_cast<uint8_t>(value);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    const auto put32 = [&](uint32_t at, uint32_t value) { StoreUInt32LE(out.data() + at, value); };
    // Writes only a table's two counts, reserves room for its entries, and returns the table's
    // offset.
    const auto table = [&](uint32_t named, uint32_t numbered) {
        const uint32_t at = nextTable;
        put16(at + 12, named);
        put16(at + 14, numbered);
        nextTable += kDirectoryHeaderSize + kDirectoryEntrySize * (named + numbered);
        return at;
    };
    // A numbered id is written as is; a named one gets its string's offset with the high bit set,
    // and the string is appended at the string cursor.
    const auto name = [&](uint32_t entry, const ResourceId& id) {
        if (id.text.empty()) return put32(entry, id.number);
        put32(entry, nextString | kHighBit);
        put16(nextString, static_cast<uint32_t>(id.text.size()));
        for (size_t c = 0; c < id.text.size(); ++c) put16(nextString + 2 + 2 * c, id.text[c]);
        nextString += static_cast<uint32_t>(2 + 2 * id.text.size());
    };
    // Because IdOrder puts named ids first, entry i in a table matches the i-th item of the map.
    const auto counts = [](const auto& level, uint32_t& named, uint32_t& numbered) {
        named = numbered = 0;
        for (const auto& item : level) ++(item.first.text.empty() ? numbered : named);
    };
    // Tables breadth first: the root, every type's, every name's.
    uint32_t named = 0, numbered = 0;
    // Breadth first: the root, then every type's table in this loop, then every name's language
    // table in the next.
    counts(types, named, numbered);
    const uint32_t root = table(named, numbered);
    std::vector<uint32_t> typeTables;
    uint32_t index = 0;
    for (const auto& [type, names] : types) {
        counts(names, named, numbered);
        typeTables.push_back(table(named, numbered));
        // The type's entry in the root: the index-th entry after the root's header.
        const uint32_t entry = root + kDirectoryHeaderSize + kDirectoryEntrySize * index++;
        name(entry, type);
        put32(entry + 4, typeTables.back() | kHighBit);
    }
    index = 0;
    // This loop walks the maps in the same order as the one above, so typeTables[index] is the
    // table made for this type.
    for (auto& [type, names] : types) {
        uint32_t nameIndex = 0;
        for (auto& [id, languages] : names) {
            // Languages are always numbered, so every entry counts as numbered.
            const uint32_t languageTable = table(0, static_cast<uint32_t>(languages.size()));
            const uint32_t entry =
                typeTables[index] + kDirectoryHeaderSize + kDirectoryEntrySize * nameIndex++;
            name(entry, id);
            put32(entry + 4, languageTable | kHighBit);
            uint32_t languageIndex = 0;
            for (auto& [language, placed] : languages) {
                const uint32_t at =
                    languageTable + kDirectoryHeaderSize + kDirectoryEntrySize * languageIndex++;
                put32(at, language);
                // A target without the high bit points to a data entry; the offset is from the
                // section's start.
                put32(at + 4, nextData);
                // New bytes go after all that is already in the section: with 88 bytes written and
                // the section at 0x5000, the resource lies at 0x5058, and the section is then
                // padded to the next 8-byte boundary.
                if (placed.bytes) {
                    placed.rva = rva + static_cast<uint32_t>(out.size());
                    out.insert(out.end(), placed.bytes->begin(), placed.bytes->end());
                    out.resize(AlignUp(out.size(), 8));
                }
                // Written after the block above, so a new resource's data entry carries the RVA
                // just set.
                put32(nextData, placed.rva);
                put32(nextData + 4, placed.size);
                put32(nextData + 8, placed.codePage);
                nextData += kDataEntrySize;
            }
        }
        ++index;
    }
    // The size is a multiple of 8 but not of the file alignment; WithStubResources pads it.
    return out;
}

// Fail does not return, so neither does Refuse; each refusal names the options that need the stub
// as built.
[[noreturn]] void Refuse(const fs::path& stub, const std::string& cause) {
    Fail(stub, cause + "; --icon and --version-info need a stub as built");
}

}  // namespace

// The list is cleared first; an image with no resource directory, or with an empty directory
// entry, yields true and an empty list. `error` may be null.
bool ReadImageResources(const std::vector<uint8_t>& image, std::vector<ImageResource>& resources,
                        std::string* error) {
    std::string cause;
    PeLayout layout;
    resources.clear();
    if (!ReadLayout(image, layout, cause)) {
        if (error) *error = cause;
        return false;
    }
    // The directory array must reach index 2 for a resource entry to exist at all.
    if (layout.directoryCount <= kResourceDirectory) return true;
    const uint32_t entry = layout.directories + 8 * kResourceDirectory;
    const uint32_t rva = LoadUInt32LE(image.data() + entry),
                   size = LoadUInt32LE(image.data() + entry + 4);
    // An entry of zeros means the image has no resources.
    if (rva == 0 && size == 0) return true;
    uint32_t base = 0;
    // The whole directory must lie within one section's raw data.
    if (!FileOffset(image, layout, rva, size, base)) {
        if (error) *error = "its resource directory lies outside the image";
        return false;
    }
    DirectoryReader reader(image, layout, base, size);
    if (!reader.Read(resources, cause)) {
        // Nothing partial is returned on failure.
        resources.clear();
        if (error) *error = cause;
        return false;
    }
    return true;
}

// Returns a new image and leaves the old one as it is. The headers, the absence of a signature and
// the room for one more section header are all checked before the old resources are read and the
// new section is built.
std::vector<uint8_t> WithStubResources(const std::vector<uint8_t>& image,
                                       const StubResources& resources, const fs::path& stub) {
    std::string cause;
    PeLayout layout;
    if (!ReadLayout(image, layout, cause)) Refuse(stub, cause);
    // The certificate entry, index 4, must exist so that the check for a signature below can be
    // made.
    if (layout.directoryCount <= kCertificateDirectory)
        Refuse(stub, "its headers hold too few data directories");
    const uint32_t certificate = layout.directories + 8 * kCertificateDirectory;
    if (LoadUInt32LE(image.data() + certificate) != 0 ||
        LoadUInt32LE(image.data() + certificate + 4) != 0) {
        Refuse(stub, "it is signed already (Authenticode): a changed image drops that signature");
    }
    // The new section's header goes behind the last one, in the headers' own room: zeros
    // before the first section's bytes.
    const uint32_t sizeOfHeaders = LoadUInt32LE(image.data() + layout.optionalHeader + 60);
    // SectionAlignment and FileAlignment sit at offsets 32 and 36 of the optional header;
    // ReadLayout's minimum optional header size keeps these reads inside it.
    const uint32_t sectionAlignment = LoadUInt32LE(image.data() + layout.optionalHeader + 32);
    const uint32_t fileAlignment = LoadUInt32LE(image.data() + layout.optionalHeader + 36);
    // Both must be nonzero because AlignUp divides by them; the 16 MiB cap keeps the rounding of
    // the sizes below small.
    if (sectionAlignment == 0 || fileAlignment == 0 || sectionAlignment > (1u << 24) ||
        fileAlignment > (1u << 24)) {
        Refuse(stub, "its headers give no section alignment");
    }
    // The new section header would go right after the last existing one.
    const uint64_t newEntry =
        uint64_t{layout.sectionTable} + uint64_t{layout.sections} * kSectionEntrySize;
    // rawEnd starts at SizeOfHeaders so an image with no section data is still measured; firstRaw
    // bounds the room left for headers.
    uint64_t rawEnd = sizeOfHeaders, virtualEnd = 0, firstRaw = sizeOfHeaders;
    for (uint32_t i = 0; i < layout.sections; ++i) {
        const uint64_t raw = Section(image, layout, i, 16), pointer = Section(image, layout, i, 20);
        const uint64_t start = Section(image, layout, i, 12);
        // A section's virtual extent is the larger of its VirtualSize and its raw size.
        const uint64_t virtualSize = std::max<uint64_t>(Section(image, layout, i, 8), raw);
        // A section with no raw data takes no file room, but still takes address room.
        if (raw != 0) {
            rawEnd = std::max(rawEnd, pointer + raw);
            firstRaw = std::min(firstRaw, pointer);
        }
        virtualEnd = std::max(virtualEnd, start + virtualSize);
    }
    // The image must hold every section's raw data.
    if (rawEnd > image.size()) Refuse(stub, "its sections run past its end");
    // Bytes behind the image (a signature, symbols) would end up inside it.
    if (rawEnd < image.size()) {
        // An image whose last section ends at 0x9A00 in a file of 0x9C00 bytes is refused with 512
        // bytes after it.
        Refuse(stub, "it carries " + std::to_string(image.size() - rawEnd) +
                         " bytes after its last section");
    }
    // The section count must stay within 16 bits after adding one, the new entry must end before
    // both SizeOfHeaders and the first section's bytes, and the 40 bytes it would take must be
    // zeros now.
    if (layout.sections >= 0xFFFF ||
        newEntry + kSectionEntrySize > std::min<uint64_t>(sizeOfHeaders, firstRaw) ||
        !std::all_of(image.begin() + static_cast<std::ptrdiff_t>(newEntry),
                     image.begin() + static_cast<std::ptrdiff_t>(newEntry + kSectionEntrySize),
                     [](uint8_t b) { return b == 0; })) {
        Refuse(stub, "its headers have no room for another section");
    }

    std::vector<ImageResource> old;
    if (!ReadImageResources(image, old, &cause)) Refuse(stub, cause);
    // This entry exists, since directoryCount was found to exceed 4 above.
    const uint32_t resourceEntry = layout.directories + 8 * kResourceDirectory;
    // The kept resources point where their bytes lie now; the old directory's bytes and those
    // of the replaced resources stay in the image, unreferenced.
    ResourceId groupName{1, {}};
    // With no icon group in the stub, the new group takes the name 1 and US English.
    uint16_t language = kUsEnglish;
    std::vector<uint16_t> replacedIcons;
    const auto isType = [](const ImageResource& resource, uint16_t type) {
        return resource.type == ResourceId{type, {}};
    };
    // Explorer shows the first group, and the stub loads its icon by that group's name.
    const auto group = std::find_if(old.begin(), old.end(), [&](const ImageResource& resource) {
        return isType(resource, kResourceIconGroup);
    });
    if (group != old.end()) {
        groupName = group->name;
        language = group->language;
        // Only when a new icon is given are the old group's icon images looked up, to be dropped
        // with it.
        if (!resources.icon.empty()) replacedIcons = IconGroupIds(group->data);
    }
    Types types;
    // Every old resource is kept except the old group and its icons when an icon is given, and
    // every version resource when version information is given.
    for (const ImageResource& resource : old) {
        if (!resources.icon.empty()) {
            if (group != old.end() && &resource == &*group) continue;
            if (isType(resource, kResourceIcon) && resource.name.text.empty() &&
                std::count(replacedIcons.begin(), replacedIcons.end(), resource.name.number)) {
                continue;
            }
        }
        if (!resources.version.empty() && isType(resource, kResourceVersion)) continue;
        // Kept resources keep their RVA and have no new bytes.
        types[resource.type][resource.name][resource.language] = {
            resource.rva, static_cast<uint32_t>(resource.data.size()), resource.codePage, nullptr};
    }
    // A deque, since push_back leaves earlier elements where they are; a vector could move them
    // and leave the Placed pointers dangling.
    std::deque<std::vector<uint8_t>> added;  // the directory points at these until it is built
    // Every new resource takes the same language: the old group's, or US English; it replaces any
    // kept resource of the same type, name and language.
    const auto add = [&](uint16_t type, const ResourceId& name, std::vector<uint8_t> bytes) {
        added.push_back(std::move(bytes));
        types[ResourceId{type, {}}][name][language] = {
            0, static_cast<uint32_t>(added.back().size()), 0, &added.back()};
    };
    if (!resources.icon.empty()) {
        // The images take the lowest numbers no kept icon holds.
        Names& icons = types[ResourceId{kResourceIcon, {}}];
        std::vector<uint16_t> ids;
        uint16_t next = 1;
        for (auto& image : IconImages(resources.icon)) {
            while (icons.count(ResourceId{next, {}}) != 0) ++next;
            ids.push_back(next);
            add(kResourceIcon, ResourceId{next, {}}, std::move(image));
        }
        // The new group takes the old group's name, so the stub still finds its icon by that name,
        // and lists the numbers just chosen.
        add(kResourceIconGroup, groupName, IconGroup(resources.icon, ids));
    }
    if (!resources.version.empty())
        add(kResourceVersion, ResourceId{1, {}}, VersionResource(resources));

    // The new section starts after the highest virtual end: 0x7A10 with 0x1000 alignment gives
    // 0x8000.
    const uint64_t rva = AlignUp(virtualEnd, sectionAlignment);
    // Kept below 2 GiB so the RVA and the section's size fit their 32-bit fields.
    if (rva > 0x7FFFFFFF) Refuse(stub, "its image is too large for another section");
    const std::vector<uint8_t> section = BuildSection(types, static_cast<uint32_t>(rva));
    // The package's reader finds the key slot as the one marker in the image.
    for (const char* marker : {kKeySlotMarker, kKeySlotMarkerV1}) {
        if (std::search(section.begin(), section.end(), marker, marker + kKeySlotMarkerSize) !=
            section.end()) {
            throw PackError{"--icon, --version-info: the icon or a value holds the bytes \"" +
                            std::string(marker, kKeySlotMarkerSize) +
                            "\", which mark the stub's key slot"};
        }
    }

    // The old image ends exactly where its last section's raw data ends, so the padding and the
    // new section follow it.
    std::vector<uint8_t> out(image);
    out.resize(AlignUp(out.size(), fileAlignment), 0);
    const auto pointer = static_cast<uint32_t>(out.size());
    // The raw size is rounded up to the file alignment; the VirtualSize written below is the exact
    // size.
    const auto rawSize = static_cast<uint32_t>(AlignUp(section.size(), fileAlignment));
    out.insert(out.end(), section.begin(), section.end());
    // Pads the section's raw data with zeros up to its raw size.
    out.resize(uint64_t{pointer} + rawSize, 0);
    uint8_t* entry = out.data() + newEntry;
    std::memcpy(entry, kSectionName, sizeof(kSectionName));
    StoreUInt32LE(entry + 8, static_cast<uint32_t>(section.size()));
    StoreUInt32LE(entry + 12, static_cast<uint32_t>(rva));
    StoreUInt32LE(entry + 16, rawSize);
    StoreUInt32LE(entry + 20, pointer);
    // Characteristics, at offset 36 of the section header.
    StoreUInt32LE(entry + 36, kResourceSectionKind);
    // NumberOfSections, written low byte first.
    const uint32_t sections = layout.sections + 1u;
    out[layout.fileHeader + 6] = static_cast<uint8_t>(sections);
    out[layout.fileHeader + 7] = static_cast<uint8_t>(sections >> 8);
    uint8_t* optional = out.data() + layout.optionalHeader;
    StoreUInt32LE(optional + 8, LoadUInt32LE(optional + 8) + rawSize);  // SizeOfInitializedData
    // SizeOfImage, at offset 56, now ends at the new section's end rounded to the section
    // alignment.
    StoreUInt32LE(optional + 56,
                  static_cast<uint32_t>(AlignUp(rva + section.size(), sectionAlignment)));
    // The resource directory entry now points at the new section; the old directory stays in the
    // image, unreferenced.
    StoreUInt32LE(out.data() + resourceEntry, static_cast<uint32_t>(rva));
    StoreUInt32LE(out.data() + resourceEntry + 4, static_cast<uint32_t>(section.size()));
    return out;
}

}  // namespace sfx::pack
