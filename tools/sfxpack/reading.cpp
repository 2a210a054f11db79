// What the reading commands share: a stub's keys, a stored range's method, the content
// digest, the certificate table, and result codes in words.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "package.h"
#include "platform.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

// A raw block is laid out as its signature bytes followed by the block magic, so the magic is
// looked for kSignatureSize bytes past offset. A failed or short read counts as no block.
bool IsRawBlockAt(CUFile& file, uint64_t offset) {
    char magic[kBlockMagicSize];
    return ReadAt(file, offset + kSignatureSize, magic, kBlockMagicSize) &&
           std::memcmp(magic, kRawBlockMagic, kBlockMagicSize) == 0;
}

}  // namespace

// Fills keys from the stub's key slot. An unreadable file and any result other than kOk from
// ReadKeySlot both end in a PackError naming the stub.
void ReadStubKeys(const fs::path& stub, DsaPublicKey (&keys)[kBuiltInKeyCount]) {
    CUFile file;
    if (!file.OpenForRead(Wide(stub))) {
        throw PackError{Utf8(stub) + ": cannot be read: " + Meaning(file.m_lastError)};
    }
    if (ReadKeySlot(file, keys) != kOk) {
        throw PackError{Utf8(stub) +
                        ": is not an sfxstub stub (no Windows program with one key slot)"};
    }
}

// Looks two levels above the running program, so a program at /usr/bin/sfxpack gives
// /usr/share/sfxstub/x86/sfxstub.exe. When the program's own path cannot be found, the empty path
// is returned.
fs::path InstalledStub() {
    const fs::path program = platform::ProgramPath();
    if (program.empty()) return fs::path();
    return program.parent_path().parent_path() / "share" / "sfxstub" / "x86" / "sfxstub.exe";
}

// Only a range at least kRecordMagicSize long is asked for its record method. A shorter range or
// an unknown method is reported as stored.
const char* DescribeStored(const uint8_t* bytes, uint32_t length) {
    if (length >= kRecordMagicSize) {
        switch (RecordMethod(bytes)) {
            case kMethodZlib:
                return "zlib";
            case kMethodLzma:
                return "lzma";
            default:
                break;
        }
    }
    return "stored";
}

// Hashes the whole package with MD5 except the signature bytes of each raw block it can find, so
// packages that differ only in those bytes give the same lowercase hex digest. The offsets to
// leave out are gathered first in an ordered map; then the file is read in 1 MiB pieces up to each
// one and past it.
std::string ContentDigest(const fs::path& package, const SfxArchive& archive) {
    CUFile file;
    if (!file.OpenForRead(Wide(package))) {
        throw PackError{Utf8(package) + ": cannot be read: " + Meaning(file.m_lastError)};
    }
    // The signature bytes to leave out, by offset.
    std::map<uint64_t, uint32_t> skip;
    uint32_t closing = 0;
    SignatureKind kind = SIG_KIND_HEX;
    // A raw closing block's signature is left out, while a digest block is hashed like any other
    // bytes.
    if (LocateSignature(Wide(package), nullptr, &closing, &kind) == kOk && kind != SIG_KIND_MD5) {
        skip[closing] = kSignatureSize;
    }
    // The main program's range ends in a block too, listed or not.
    std::vector<PackedFileEntry> entries = archive.entries;
    // The main program's range is added under an empty name, so its block is found even when the
    // list does not hold it.
    entries.push_back({L"", archive.mainProgramOffset, archive.mainProgramLength, 0});
    uint64_t first = file.GetSize();
    for (const PackedFileEntry& entry : entries) {
        const uint64_t end = uint64_t{entry.offset} + entry.length;
        // A packed entry's length includes its block, so the block starts kRawBlockSize before the
        // range's end. Stored entries have none, and the magic check lets them pass untouched.
        if (end >= kRawBlockSize && IsRawBlockAt(file, end - kRawBlockSize)) {
            skip[end - kRawBlockSize] = kSignatureSize;
        }
        if (entry.offset < first) first = entry.offset;
    }
    // The block just before the lowest entry offset is the one that follows the stub's image.
    if (first >= kRawBlockSize && IsRawBlockAt(file, first - kRawBlockSize)) {
        skip[first - kRawBlockSize] = kSignatureSize;
    }
    // The directory's block sits right behind its record.
    if (closing > kTrailerSize) {
        // The trailer ends where the closing block starts, or kDigestBlockGap bytes earlier before
        // a digest block. Its first 4 bytes give the directory record's offset, and that record's
        // packed length locates its block.
        const uint64_t trailer = kind == SIG_KIND_MD5 ? closing - kDigestBlockGap - kTrailerSize
                                                      : closing - kTrailerSize;
        uint32_t directory = 0;
        uint32_t packed = 0;
        if (ReadUInt32LEAt(file, trailer, directory) &&
            ReadUInt32LEAt(file, uint64_t{directory} + kRecordPackedLengthOffset, packed)) {
            const uint64_t block = uint64_t{directory} + kRecordHeaderSize + packed;
            if (IsRawBlockAt(file, block)) skip[block] = kSignatureSize;
        }
    }

    Md5 md5;
    std::vector<uint8_t> piece(1 << 20);
    const uint64_t size = file.GetSize();
    Progress progress("reading", size, true);
    uint64_t at = 0;
    auto hashUpTo = [&](uint64_t end) {
        while (at < end) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(end - at, piece.size()));
            if (!ReadAt(file, at, piece.data(), n)) {
                throw PackError{Utf8(package) + ": cannot be read: " + Meaning(file.m_lastError)};
            }
            md5.Update(piece.data(), n);
            at += n;
        }
    };
    for (const auto& [offset, length] : skip) {
        // Offsets come in ascending order; one that falls inside a range already skipped is passed
        // over.
        if (offset < at) continue;
        hashUpTo(offset);
        at = offset + length;
    }
    hashUpTo(size);
    progress.Finish();
    uint8_t digest[kDigestSize];
    md5.Final(digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two lowercase hex digits, high nibble first, so 0x3A gives "3a".
    for (const uint8_t b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

// Reports whether the file carries an Authenticode table: the table's offset and size, read from
// the PE certificate entry, must both be nonzero. A file that cannot be opened or whose PE signing
// fields are not found counts as unsigned.
bool FindCertificateTable(const fs::path& file, CertificateTable& table) {
    CUFile stream;
    PeSigningFields fields;
    if (!stream.OpenForRead(Wide(file)) || !FindPeSigningFields(stream, fields)) return false;
    stream.Seek(static_cast<int32_t>(fields.certificateEntryOffset), kSeekStart);
    table.offset = stream.ReadUInt32LE();
    table.size = stream.ReadUInt32LE();
    return table.offset != 0 && table.size != 0;
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PackError{Utf8(path) + ": cannot be read"};
    // Only a stream error, not reaching the end, counts as failure, so an empty file gives an
    // empty vector.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) throw PackError{Utf8(path) + ": cannot be read"};
    return bytes;
}

// Gives the number and its words together, as in "code N (no such file)" for kErrorFileNotFound.
std::string Meaning(Result code) {
    return "code " + std::to_string(code) + " (" + Words(code) + ")";
}

std::string Words(Result code) {
    const char* words = nullptr;
    // Codes not listed here read as the bare word "error".
    switch (code) {
        case kOk:
            words = "success";
            break;
        case kErrorFileNotFound:
            words = "no such file";
            break;
        case kErrorPathNotFound:
            words = "no such folder";
            break;
        case kErrorAccessDenied:
            words = "access denied (or a symbolic link stands where a file is to be written)";
            break;
        case kErrorNotEnoughMemory:
            words = "not enough memory";
            break;
        case kErrorHandleEof:
            words = "the file ends too soon";
            break;
        case kErrorCannotMake:
            words = "the file cannot be made";
            break;
        case kErrorInvalidParameter:
            words =
                "an invalid parameter: the directory's mode is not \"extract\", or a seek "
                "the file refused";
            break;
        case kErrorDiskFull:
            words = "the disk is full";
            break;
        case kErrorInvalidName:
            words = "a name the working folder cannot hold";
            break;
        case kErrorAlreadyExists:
            words = "it exists already";
            break;
        case kErrorFilenameTooLong:
            words = "a name or command line too long";
            break;
        case kErrorFileTooLarge:
            words = "the file is 2 GiB or larger, more than a package can be";
            break;
        case kErrorFileInvalid:
            words =
                "the package cannot be opened: no valid closing signature or digest for "
                "these keys, a hex signature block, or a damaged trailer or directory";
            break;
        case kBadMainProgramEntry:
            words = "the directory's main program entry (CMDP) is malformed";
            break;
        case kBadSignature:
            words = "no valid signature";
            break;
        case kBadData:
            words = "damaged packed data";
            break;
        default:
            words = "error";
            break;
    }
    return words;
}

}  // namespace sfx::pack
