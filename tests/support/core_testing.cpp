// The tests' forms of the signature check and of opening an archive (core_testing.h).
#include "support/core_testing.h"

#include <algorithm>

namespace sfx {
namespace {

bool ModeAccepts(SignatureMode mode, SignatureKind kind) {
    switch (mode) {
        case SIG_MODE_DSA:
            return kind == SIG_KIND_RAW || kind == SIG_KIND_HEX;
        case SIG_MODE_MD5:
            return kind == SIG_KIND_MD5;
        case SIG_MODE_P256:
            return kind == SIG_KIND_P256;
        default:
            return true;
    }
}

}  // namespace

TrustedKeys DsaOnlyKeys(const DsaPublicKey (&keys)[kBuiltInKeyCount]) {
    TrustedKeys trusted{};
    std::copy(keys, keys + kBuiltInKeyCount, trusted.dsa);
    return trusted;
}

Result LocateSignature(const std::wstring& path, LocatedBlock& block) {
    CUFile file;
    if (!file.OpenForRead(path)) return file.LastError();
    return LocateSignature(file, block);
}

Result VerifyFileSignature(SignatureMode mode, CGenFile& file, const TrustedKeys& keys,
                           int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (mode == SIG_MODE_OFF) return kOk;
    LocatedBlock block;
    const Result located = LocateSignature(file, block);
    if (located != kOk) return located;
    if (!ModeAccepts(mode, block.kind)) return kBadSignature;
    return VerifyFileSignature(file, block, keys, matchedKey);
}

Result VerifyFileSignature(SignatureMode mode, const std::wstring& path, const TrustedKeys& keys,
                           int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (mode == SIG_MODE_OFF) return kOk;
    CUFile file;
    if (!file.OpenForRead(path)) return file.LastError();
    return VerifyFileSignature(mode, file, keys, matchedKey);
}

Result VerifyFileSignature(SignatureMode mode, const std::wstring& path) {
    return VerifyFileSignature(mode, path, kBuiltInTrustedKeys);
}

Result VerifyFileSignature(SignatureMode mode, const std::wstring& path,
                           const DsaPublicKey (&keys)[kBuiltInKeyCount], int* matchedKey) {
    return VerifyFileSignature(mode, path, DsaOnlyKeys(keys), matchedKey);
}

Result VerifyFileSignature(SignatureMode mode, CGenFile& file,
                           const DsaPublicKey (&keys)[kBuiltInKeyCount], int* matchedKey) {
    return VerifyFileSignature(mode, file, DsaOnlyKeys(keys), matchedKey);
}

Result OpenArchive(SfxArchive& archive, const std::wstring& stubPath, const TrustedKeys& keys) {
    if (!HoldArchiveFile(archive, stubPath)) return kErrorFileInvalid;
    return OpenHeldArchive(archive, keys);
}

Result OpenArchive(SfxArchive& archive, const std::wstring& stubPath) {
    return OpenArchive(archive, stubPath, kBuiltInTrustedKeys);
}

Result ReadBackEntries(SfxArchive& archive, const std::vector<DirectoryEntry>& entries,
                       const std::vector<std::string>& folders) {
    DirectoryContents contents;
    contents.entries = entries;
    contents.folders = folders;
    std::vector<uint8_t> directory = BuildDirectory(contents);
    CMFile stream;
    stream.Attach(directory.data(), static_cast<uint32_t>(directory.size()));
    archive.entries.clear();
    archive.folders.clear();
    return ParseDirectory(stream, archive);
}

}  // namespace sfx
