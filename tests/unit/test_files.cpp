// Scratch folders and whole-file helpers for the portable tests.
#include "test_files.h"

#include <cstring>
#include <filesystem>

#include "stream/stream.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sfx::testing_support {

namespace fs = std::filesystem;

namespace {

// The process id in the folder name keeps test processes that run at the same time out of each
// other's folders.
unsigned long ProcessId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

TempFolder::TempFolder() {
    // The static counter makes each folder distinct within one process. remove_all clears anything
    // left under the same name by an earlier run.
    static int counter = 0;
    const fs::path folder = fs::temp_directory_path() / ("sfx-unit-" + std::to_string(ProcessId()) +
                                                         "-" + std::to_string(++counter));
    fs::remove_all(folder);
    fs::create_directories(folder);
    folder_ = folder.wstring();
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(fs::path(folder_), ignored);
}

std::wstring TempFolder::Path(const std::wstring& name) const {
    return (fs::path(folder_) / name).wstring();
}

std::wstring TempFolder::MakeFolder(const std::wstring& name) const {
    const std::wstring path = Path(name);
    fs::create_directories(fs::path(path));
    return path;
}

// A failed create or write is not reported: the path is returned either way, so callers see the
// problem only when they read the contents.
std::wstring TempFolder::Write(const std::wstring& name, const Bytes& bytes) const {
    const std::wstring path = Path(name);
    CUFile file;
    if (file.CreateForWrite(path)) {
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    }
    return path;
}

// A file that cannot be opened yields an empty result. Otherwise the whole file is taken in a
// single Read of its measured size.
Bytes ReadAll(const std::wstring& path) {
    CUFile file;
    if (!file.OpenForRead(path)) return {};
    Bytes bytes(file.GetSize());
    file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    return bytes;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// On Windows builds a path such as /src/a.txt becomes Z:\src\a.txt. Elsewhere the path is only
// widened, one char at a time.
std::wstring SourcePath(const std::string& path) {
#ifdef _WIN32
    std::wstring out = L"Z:";  // Wine's view of the Linux file system
    for (const char c : path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return out;
#else
    return std::wstring(path.begin(), path.end());
#endif
}

namespace {

// The top byte is cast first because a uint8_t shifted left by 24 is promoted to int, which
// overflows when that byte is 0x80 or more.
uint32_t U32At(const Bytes& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

void PutU32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The header offset is read from 0x3C and the 16-bit machine field at header + 4. Only 0x8664
// counts as the wide layout, the same rule PeImage uses.
bool Wide(const Bytes& image) {
    const uint32_t header = U32At(image, 0x3C);
    const uint16_t machine = static_cast<uint16_t>(image[header + 4] | (image[header + 5] << 8));
    return machine == 0x8664;
}

}  // namespace

// The image is 0x200 zeroed bytes: the header at 0x80 and the optional header at 0x98. The
// checksum sits at 0x98 + 64, the directory count of 16 at +92 (or +108 when wide), and the bytes
// i * 7 + 3 are appended after 0x200.
Bytes PeImage(uint16_t machine, uint32_t checksum, size_t bodySize) {
    const uint32_t header = 0x80;
    const bool wide = machine == 0x8664;
    Bytes image(0x200, 0);
    image[0] = 'M';
    image[1] = 'Z';
    PutU32(image, 0x3C, header);
    std::memcpy(&image[header], "PE\0\0", 4);
    image[header + 4] = static_cast<uint8_t>(machine);
    image[header + 5] = static_cast<uint8_t>(machine >> 8);
    image[header + 20] = wide ? 240 : 224;  // optional header size
    const uint32_t optional = header + 24;
    image[optional] = 0x0B;
    image[optional + 1] = wide ? 0x02 : 0x01;
    PutU32(image, optional + 64, checksum);
    PutU32(image, optional + (wide ? 108 : 92), 16);  // data directories
    for (size_t i = 0; i < bodySize; ++i) image.push_back(static_cast<uint8_t>(i * 7 + 3));
    return image;
}

size_t ChecksumOffset(const Bytes& image) {
    // With the header at 0x80 this gives 0x80 + 24 + 64 = 0xD8, the same place PeImage writes the
    // checksum.
    return U32At(image, 0x3C) + 24 + 64;
}

size_t CertificateEntryOffset(const Bytes& image) {
    // Returns the offset of the certificate table entry: a table offset followed by its size, at
    // 128 or 144 bytes into the optional header.
    return U32At(image, 0x3C) + 24 + (Wide(image) ? 144 : 128);
}

// For an unsigned 512-byte narrow image the entry at 0x118 is zero, so the length rounds up to a
// multiple of 8 (still 512; 515 would become 520). The 64-byte certificate is then appended at
// 512, and the entry records 512 and 64.
void SignForWindows(Bytes& file, uint32_t certificateSize) {
    const size_t entry = CertificateEntryOffset(file);
    size_t table = U32At(file, entry);
    if (table == 0) {
        file.resize((file.size() + 7) / 8 * 8, 0);
        table = file.size();
    }
    file.resize(table);  // a second signature replaces the table with a larger one
    Bytes certificate(certificateSize, 0x5A);
    PutU32(certificate, 0, certificateSize);
    PutU32(certificate, 4, 0x00020200);  // revision 2, PKCS#7 signed data
    file.insert(file.end(), certificate.begin(), certificate.end());
    PutU32(file, entry, static_cast<uint32_t>(table));
    PutU32(file, entry + 4, certificateSize);
    // The field receives the length times 3 plus the certificate size, not a computed checksum; in
    // the example above that is 576 * 3 + 64 = 1792.
    PutU32(file, ChecksumOffset(file), static_cast<uint32_t>(file.size() * 3 + certificateSize));
}

// Unlike PutU32, which overwrites four bytes in place, this appends the four little-endian bytes
// to the end.
void PutUInt32(Bytes& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The layout is a 4-byte tag, then the body length as little-endian uint32, then the body, so
// Chunk("abcd", {1, 2}) is 10 bytes. The tag must point to at least four readable chars.
Bytes Chunk(const char* tag, const Bytes& body) {
    Bytes out(tag, tag + 4);
    PutUInt32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace sfx::testing_support
