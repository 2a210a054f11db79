// What the tests call and the product does not: the closing block checked under a chosen mode,
// by path or against DSA keys alone, located by path, and an archive opened by its path.
#pragma once

#include <string>
#include <vector>

#include "archive/archive.h"
#include "signature/signature.h"

namespace sfx {

// Which block kinds a check accepts: OFF checks nothing, DSA raw and hex, MD5 digest only,
// P256 P-256 only, ANY (and every other value) all four.
enum SignatureMode : int {
    SIG_MODE_OFF = 0,
    SIG_MODE_ANY = 1,
    SIG_MODE_DSA = 2,
    SIG_MODE_MD5 = 3,
    SIG_MODE_P256 = 4
};

// The mode that accepts a block of this kind: a digest block SIG_MODE_MD5, a P-256 block
// SIG_MODE_P256, a DSA block (raw or hex) SIG_MODE_DSA.
constexpr SignatureMode ModeForKind(SignatureKind kind) {
    return kind == SIG_KIND_MD5    ? SIG_MODE_MD5
           : kind == SIG_KIND_P256 ? SIG_MODE_P256
                                   : SIG_MODE_DSA;
}

// The four DSA keys alone: no P-256 key, no policy.
TrustedKeys DsaOnlyKeys(const DsaPublicKey (&keys)[kBuiltInKeyCount]);

// LocateSignature on the file at `path`, opened for this one reading: its error when it cannot
// be opened.
Result LocateSignature(const std::wstring& path, LocatedBlock& block);

// Locates the file's block and, when `mode` accepts its kind, checks it (VerifyFileSignature);
// 0x2000000B for a kind the mode refuses. SIG_MODE_OFF gives 0 without opening anything. The
// path forms give the open's error for a file that cannot be opened; the built-in keys when
// none are given; DSA keys alone as DsaOnlyKeys(keys).
Result VerifyFileSignature(SignatureMode mode, CGenFile& file, const TrustedKeys& keys,
                           int* matchedKey = nullptr);
Result VerifyFileSignature(SignatureMode mode, const std::wstring& path, const TrustedKeys& keys,
                           int* matchedKey = nullptr);
Result VerifyFileSignature(SignatureMode mode, const std::wstring& path);
Result VerifyFileSignature(SignatureMode mode, const std::wstring& path,
                           const DsaPublicKey (&keys)[kBuiltInKeyCount], int* matchedKey = nullptr);
Result VerifyFileSignature(SignatureMode mode, CGenFile& file,
                           const DsaPublicKey (&keys)[kBuiltInKeyCount], int* matchedKey = nullptr);

// Holds the file at `stubPath` (HoldArchiveFile) and opens it as the stub does
// (OpenHeldArchive): against the built-in keys, or the keys given. 1006 when it cannot be held.
Result OpenArchive(SfxArchive& archive, const std::wstring& stubPath);
Result OpenArchive(SfxArchive& archive, const std::wstring& stubPath, const TrustedKeys& keys);

// The archive's entries (and empty folders) made anew from `entries` (and `folders`), as the
// stub reads them back from a directory that BuildDirectory wrote for them (ParseDirectory's
// code).
Result ReadBackEntries(SfxArchive& archive, const std::vector<DirectoryEntry>& entries,
                       const std::vector<std::string>& folders = {});

}  // namespace sfx
