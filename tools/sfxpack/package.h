// What sfxpack builds and reads: the package writer and the helpers its commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "format/sfxformat.h"
#include "signature/signature.h"
#include "signing/signing.h"

namespace sfx::pack {

namespace fs = std::filesystem;

// How one file is stored: packed with zlib or LZMA (a record and a raw block over it), or
// as it is (a file that is already a signed record or signed text).
enum class Method { kZlib, kLzma, kStored };

struct InputFile {
    fs::path path;
    Method method = Method::kZlib;
};

struct PackageRequest {
    fs::path stub;
    InputFile mainProgram;
    std::vector<InputFile> files;
    std::string storedCommandLine;  // UTF-8; stored as 8-bit text
    std::string storedName;
    const DsaSigningKey* key = nullptr;  // signs the inner blocks and the closing raw block
    bool digestBlock = false;            // close with a digest block instead
    bool fixedTime = false;              // give every entry `time` instead of its file's
    uint32_t time = 0;
    bool progress = false;  // report progress on stderr
};

// An error that names the file and the cause, for the one line sfxpack prints.
struct PackError {
    std::string message;
};

// Writes the package to `output` through a temporary file renamed at the end, so nothing
// half-written is left behind. Throws PackError.
void WritePackage(const PackageRequest& request, const fs::path& output);

// The text as 8-bit bytes the archive stores (each character below 256 as one byte). False
// when the UTF-8 text holds a character the format cannot carry.
bool ToArchiveText(const std::string& utf8, std::string& out);

// A wide path for the core's streams.
std::wstring Wide(const fs::path& path);

// The method of a stored range, judged by its first bytes.
const char* DescribeStored(const uint8_t* bytes, uint32_t length);

// The package's content digest: MD5 of the file with the 40 signature bytes of every raw
// block the packager writes (and a closing digest block) left out. Two packages with equal
// content digests carry the same bytes but for their signatures' random nonces.
std::string ContentDigest(const fs::path& package, const std::vector<PackedFileEntry>& entries);

std::vector<uint8_t> ReadWholeFile(const fs::path& path);

// A PE file's certificate table (the Authenticode signature Windows checks), as its header
// records it. False when the file is no PE image or its entry is empty.
struct CertificateTable {
    uint32_t offset = 0;
    uint32_t size = 0;
};
bool FindCertificateTable(const fs::path& file, CertificateTable& table);

}  // namespace sfx::pack
