// Reading PE image headers: the file header, the optional header's signing fields and the
// section table.
#include "signature/pe_image.h"

#include <algorithm>
#include <cstring>

#include "signature/signature.h"

namespace sfx {
namespace {

constexpr uint32_t kNewHeaderPointer = 0x3C;  // in the DOS header
constexpr uint32_t kFileHeaderSize = 24;      // "PE\0\0" and the COFF file header
constexpr uint32_t kSectionEntrySize = 40;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineIa64 = 0x0200;
// Optional header fields, by offset from its start.
constexpr uint32_t kChecksumField = 64;
constexpr uint16_t kSmallestOptionalHeader = 96;  // up to the data directory count
struct DirectoryLayout {
    uint32_t count;             // NumberOfRvaAndSizes
    uint32_t certificateEntry;  // data directory 4
};
constexpr DirectoryLayout kPe32Directories = {92, 128};
constexpr DirectoryLayout kPe32PlusDirectories = {108, 144};
constexpr uint32_t kCertificateDirectory = 4;

}  // namespace

bool ReadPeHeaders(CGenFile& stream, PeHeaders& headers) {
    char mz[2];
    if (!ReadAt(stream, 0, mz, sizeof(mz))) return false;
    if (!((mz[0] == 'M' && mz[1] == 'Z') || (mz[0] == 'Z' && mz[1] == 'M'))) return false;
    uint32_t header = 0;
    if (!ReadUInt32LEAt(stream, kNewHeaderPointer, header)) return false;
    uint8_t file[kFileHeaderSize];
    if (!ReadAt(stream, header, file, sizeof(file)) || std::memcmp(file, "PE\0\0", 4) != 0) {
        return false;
    }
    const uint16_t machine = LoadUInt16LE(file + 4);
    headers.sectionCount = LoadUInt16LE(file + 6);
    headers.optionalHeaderSize = LoadUInt16LE(file + 20);
    headers.optionalHeader = uint64_t{header} + kFileHeaderSize;
    headers.wide = machine == kMachineAmd64 || machine == kMachineIa64;
    return true;
}

bool FindPeSigningFields(CGenFile& stream, PeSigningFields& fields) {
    PeHeaders headers;
    if (!ReadPeHeaders(stream, headers) || headers.optionalHeaderSize < kSmallestOptionalHeader) {
        return false;
    }
    const DirectoryLayout& layout = headers.wide ? kPe32PlusDirectories : kPe32Directories;
    uint32_t directories = 0;
    if (!ReadUInt32LEAt(stream, headers.optionalHeader + layout.count, directories) ||
        directories < kCertificateDirectory) {
        return false;
    }
    const uint64_t entry = headers.optionalHeader + layout.certificateEntry;
    if (entry + 8 > stream.GetSize()) return false;  // so both offsets fit 32 bits
    fields.checksumOffset = static_cast<uint32_t>(headers.optionalHeader + kChecksumField);
    fields.certificateEntryOffset = static_cast<uint32_t>(entry);
    return true;
}

bool FindPeSigningFieldsAtStart(const uint8_t* image, uint32_t count, bool& found,
                                PeSigningFields& fields) {
    CMFile view;  // only read through, never written
    found = view.Attach(const_cast<uint8_t*>(image), count) && FindPeSigningFields(view, fields);
    view.Close();
    // Found here, the fields are found the same in any longer range: the search read nothing
    // past the entry, which lies inside the image. Not found, the answer is the range's only
    // when the search stopped before the image's end: at "MZ", or with the PE headers up to
    // the farther entry (PE32+) inside it.
    if (found) return true;
    if (count == 0) return false;
    if (image[0] != 'M' && image[0] != 'Z') return true;
    if (count < 2) return false;
    if (!((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M'))) {
        return true;
    }
    if (count < kNewHeaderPointer + 4) return false;
    const uint64_t reach = uint64_t{LoadUInt32LE(image + kNewHeaderPointer)} + kFileHeaderSize +
                           kPe32PlusDirectories.certificateEntry + 8;
    return reach <= count;
}

uint64_t PeImageEnd(CGenFile& stream) {
    PeHeaders headers;
    if (!ReadPeHeaders(stream, headers)) return 0;
    const uint64_t table = headers.SectionTable();
    uint64_t end = table + uint64_t{headers.sectionCount} * kSectionEntrySize;
    for (uint32_t i = 0; i < headers.sectionCount; ++i) {
        uint8_t section[kSectionEntrySize];
        if (!ReadAt(stream, table + uint64_t{i} * kSectionEntrySize, section, sizeof(section))) {
            return 0;
        }
        const uint64_t rawSize = LoadUInt32LE(section + 16);
        const uint64_t rawStart = LoadUInt32LE(section + 20);
        if (rawSize != 0) end = std::max(end, rawStart + rawSize);
    }
    return std::min<uint64_t>(end, stream.GetSize());
}

}  // namespace sfx
