// sfxpack's package library: writing a package from a request, and reading, verifying and
// extracting one, with the checks of their inputs. Nothing here parses arguments or prints to
// stdout; every failure that is not a result code leaves as a PackError that names the file
// and the cause. Progress shows on stderr, and only when stderr is a terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "format/sfxformat.h"
#include "pack/pack.h"
#include "signature/signature.h"
#include "signing/signing.h"

namespace sfx::pack {

namespace fs = std::filesystem;

// An error that names the file and the cause, for the one line sfxpack prints.
struct PackError {
    std::string message;
};

// ---- Writing

// How one file is stored: packed with zlib, LZMA or zstd (a record and a raw block over it),
// or as it is (a file that is already a signed record or signed text).
enum class Method { kZlib, kLzma, kZstd, kStored };

struct InputFile {
    fs::path path;
    Method method = Method::kZlib;
    // Where the file lies in the working folder: a UTF-8 path relative to it, parts separated
    // by '/'. Empty: the file's own name, at the top.
    std::string entryPath{};
    // The folder given whose walk found the file (--folder); empty for a file given by itself.
    fs::path tree{};
    // Why the file cannot be carried, found by that walk (it is a link); empty: it is checked
    // as any other input.
    std::string refusal{};
};

// An empty folder below a folder given, which the stub makes in its working folder.
struct EmptyFolder {
    fs::path path;
    std::string entryPath;  // as an InputFile's
    fs::path tree;          // the folder given whose walk found it
};

struct PackageRequest {
    fs::path stub;
    InputFile mainProgram;
    // The name under which the main program's packed record is listed too (and so copied
    // into the working folder beside the program); empty: not listed.
    std::string mainEntryName;
    std::vector<InputFile> files;
    // Listed as "FOLD", after the files; a folder holding only empty folders is carried by
    // the deepest of them.
    std::vector<EmptyFolder> emptyFolders{};
    std::string storedCommandLine;  // UTF-8; stored as 8-bit text
    std::string storedName;
    // The keys written into the key slot of the stub's copy in the package (its DSA and P-256
    // keys; the policy stays the stub's own); when not set, the stub keeps its own.
    bool writeKeys = false;
    TrustedKeys stubKeys = {};
    // Sets the modern-only flag in the copy's key slot: it then accepts P-256 blocks alone.
    bool modernOnly = false;
    // The signing key, one kind or none: a DSA key signs the inner blocks and the closing raw
    // block (over MD5); a P-256 signer makes every block a P-256 one (over SHA-256).
    const DsaSigningKey* key = nullptr;
    const DigestSigner* p256Signer = nullptr;
    bool digestBlock = false;  // close with a digest block instead
    bool fixedTime = false;    // give every entry `time` instead of its file's
    uint32_t time = 0;
    // Signs the closing block alone, for a signer that costs a call a signature (an HSM or a
    // cloud KMS): the blocks behind the stub's image, each record and the directory are then
    // blocks of the signer's kind whose signature and key ID are zeros, which need no key (the
    // stub checks the closing block alone). Not with asStoredRecords, whose setup programs may
    // read the records' blocks: there every block is signed.
    bool signClosingBlockOnly = false;
    // How the command line named the signing key ("--key private-1.pem", "--public-key
    // signer.pem"), for the refusals that blame it; empty: "the signing key".
    std::string signingKeyName{};
    // What else the request was made from (the signing key, the public keys) and the folders
    // whose files it read (--public-keys): the output must be none of them.
    std::vector<fs::path> keyFiles;
    std::vector<fs::path> keyFolders;
    // The layout of packages made before the stub unpacked listed files and made folders: no
    // entry says "unpack me", and only an entry whose path needs it (a folder part, a
    // character beyond 8-bit text) carries its path beside its name. Every listed file then
    // lies in the working folder as stored (a packed record stays one).
    bool asStoredRecords = false;
    // How many records are packed at once, each on a thread of its own; the package's bytes
    // are the same for any number.
    unsigned jobs = 1;
    // The level of the zstd records (kZstdLeastLevel to kZstdMostLevel).
    int zstdLevel = kZstdDefaultLevel;
    // The icon (an .ico file) and the version resource's KEY=VALUE strings (given one by one,
    // or a file of such lines) for the package's copy of the stub; empty: the stub's own.
    fs::path icon{};
    std::vector<std::string> versionInfo{};
    std::vector<fs::path> versionInfoFiles{};
};

// Refuses an output that is one of the files a command reads, `inputs` or those of `folders`
// (compared as files, so that links and other spellings of a path are caught too), or that
// exists and is no regular file (a folder, a device such as /dev/null, a FIFO). A new path
// passes. Throws PackError, naming `output`.
void CheckOutputPath(const fs::path& output, const std::vector<fs::path>& inputs,
                     const std::vector<fs::path>& folders = {});

// Checks the whole request before a byte is read or written (the output, which must be none
// of the inputs, the stub, the key, every name and size), then writes the package to `output`
// through a temporary file renamed at the end, so nothing half-written is left behind, not even
// when interrupted. Returns what it wrote. Throws PackError.
struct WrittenPackage {
    size_t files = 0;                      // the inputs packed, the main program with them
    uint64_t bytesIn = 0;                  // the inputs' sizes, added up
    uint64_t bytesOut = 0;                 // the package's size
    uint64_t stubBytes = 0;                // of which the stub's image, with its block
    SignatureKind closing = SIG_KIND_RAW;  // the closing block's kind
    uint8_t keyId[kKeyIdSize] = {};        // a P-256 closing block's key ID; else zeros
};
WrittenPackage WritePackage(const PackageRequest& request, const fs::path& output);

// Why a package that grew past the most one holds while it was packed is refused: in words,
// with the size it `reached` (at least that many bytes).
std::string PackageTooLarge(uint64_t reached);

// For a signed request that names no keys for the stub's copy: when the stub's key slot is
// empty, as installed stubs carry it, the copy is to trust the public half of the signing key:
// a DSA key as its key 1, the first the stub tries; a P-256 key in its first P-256 place (not
// in an earlier stub's slot, which has none: the request's check says so). True when the
// request was changed so. Throws PackError when the stub is no sfxstub stub.
bool TrustSigningKeyInEmptySlot(PackageRequest& request);

// What lies below a folder given: every file, with its path relative to the folder as its
// entry path, and every folder that holds nothing at all (so a folder of empty folders is
// carried by the deepest of them), each in the order of those UTF-8 paths (the same on every
// system), the files to be stored by `method`. A link below it (to a file or a folder)
// is never followed, as it could reach outside the folder: it comes back as a file with its
// refusal, so that the request's check tells it with every other problem of the tree. Throws
// PackError when the folder cannot be listed.
struct FolderTree {
    std::vector<InputFile> files;
    std::vector<EmptyFolder> emptyFolders;
};
FolderTree ReadFolderTree(const fs::path& folder, Method method);

// ---- Published test keys

// A place of a stub's key slot that holds one of the test keys published with sfxstub
// (keys/test), whose private halves anyone can read: whoever holds them can sign packages
// such a stub runs.
struct TestKeyPlace {
    bool p256 = false;  // a P-256 place; else one of the DSA keys
    int index = 0;      // 0 to 3
    std::string file;   // the published key, as the repository names it: keys/test/...
};
// The places of `keys` that hold a published test key (compared as keys, not by file): the
// DSA keys first, then the P-256 places, each in order. Empty when none does.
std::vector<TestKeyPlace> PublishedTestKeyPlaces(const TrustedKeys& keys);
// The places in words: "DSA key 1 (keys/test/public-1.pem) and P-256 place 0 (...)".
std::string TestKeyPlacesText(const std::vector<TestKeyPlace>& places);
// The keys the package's copy of the stub will trust: the stub's own, with what the request
// writes into its slot (--public-keys, or the signing key's public half put into an empty
// slot by TrustSigningKeyInEmptySlot). Reads the stub's key slot; throws PackError as
// ReadStubKeys does.
TrustedKeys StubCopyKeys(const PackageRequest& request);

// ---- The icon and version of the stub's copy

// A resource's type or name: a number, or a string (UTF-16) when `text` is not empty.
struct ResourceId {
    uint16_t number = 0;
    std::u16string text{};
    bool operator==(const ResourceId& other) const {
        return number == other.number && text == other.text;
    }
};

// One resource of a PE image, as its resource directory lists it, with the bytes its data
// entry points at.
struct ImageResource {
    ResourceId type;
    ResourceId name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    uint32_t rva = 0;  // where the bytes lie, as the image's loaded address
    std::vector<uint8_t> data;
};

// Every resource of a PE image, in the order of its directory. An image with no resource
// directory has none. False, with the reason in words, when the headers or the directory are
// malformed (an entry or its bytes outside the image, a level other than type, name and
// language).
bool ReadImageResources(const std::vector<uint8_t>& image, std::vector<ImageResource>& resources,
                        std::string* error);

// The version strings (create --version-info KEY=VALUE) take the usual keys of a version
// resource (ProductName, CompanyName, ...: AddVersionString lists them), each value at most
// kMaxVersionValue UTF-16 characters. FileVersion and ProductVersion are version numbers, one
// to four decimal numbers of 0 to 65535 each ("a.b.c.d"), which fill the resource's fixed
// part too; the one not given takes the other's numbers.
constexpr size_t kMaxVersionValue = 256;
// The most bytes of an icon file (create --icon), and the most images in it.
constexpr uint64_t kMaxIconFile = 4u << 20;
constexpr size_t kMaxIconImages = 64;

// What create --icon and --version-info give the stub's copy in the package, checked.
struct StubResources {
    std::vector<uint8_t> icon;  // an .ico file's bytes; empty: the stub's own icon
    // Key and UTF-8 value, in the order given; empty: no version resource is written.
    std::vector<std::pair<std::string, std::string>> version;
    bool Empty() const { return icon.empty() && version.empty(); }
};

// Why the bytes are no icon file a stub can carry, in words; empty when they are one: an icon
// directory with 1 to kMaxIconImages images, each a PNG or a bitmap of at most 256 x 256 pixels
// that lies whole inside the file, behind the directory.
std::string IconProblem(const std::vector<uint8_t>& ico);

// Adds one KEY=VALUE to the version strings; why it is refused, in words (an unknown key, a key
// given twice, a value too long or not UTF-8, a bad version number), or empty.
std::string AddVersionString(const std::string& text, StubResources& resources);

// The request's --icon, --version-info and --version-info-file (lines of KEY=VALUE; blank lines
// and lines that begin with '#' are passed over), read and checked. Throws PackError naming
// the file or the option.
StubResources LoadStubResources(const PackageRequest& request);

// The stub's image with its icon and version replaced, the stub's other resources kept: a new
// resource directory, in a section added at the image's end, points at their bytes where they
// are and at the new icon group, icons and version. Every other byte stays where it was (the
// key slot, the signing fields), so the image is signed as any other. Throws PackError naming
// `stub` when the image has no room for a section header, carries bytes after its last
// section (an Authenticode signature), or its resources cannot be read.
std::vector<uint8_t> WithStubResources(const std::vector<uint8_t>& image,
                                       const StubResources& resources, const fs::path& stub);

// ---- Keys

// The signing key in a PEM file (create --key), DSA or P-256. Throws PackError, naming `path`
// as given.
SigningKeyPair LoadSigningKey(const std::string& path);

// The keys a package is checked against, and where they came from, in words.
struct KeySet {
    TrustedKeys keys = {};
    std::string source;
    // The stub inside the package is of an earlier release: its slot holds DSA keys alone, and
    // it knows no P-256 block.
    bool earlierStub = false;
};
// The keys of a folder (--keys DIR: public-0.pem .. public-3.pem and p256-public-0.pem ..
// p256-public-3.pem, a missing one an empty place, at least one there), with the policy of
// the stub inside the package (which is what enforces it); or else (an empty folder name)
// those of the stub inside the package, read from the archive that holds it (HoldPackage).
// Throws PackError.
KeySet LoadKeys(const std::string& folder, const fs::path& package, SfxArchive& held);
// The public keys of a folder for a stub's key slot (create --public-keys): public-0.pem ..
// public-3.pem (DSA) and p256-public-0.pem .. p256-public-3.pem, of which a missing one
// leaves its place empty; at least one must be there. The policy is left zero.
void LoadPublicKeys(const std::string& folder, TrustedKeys& keys);

// The keys a stub trusts, read from its key slot, and where the slot is and of which release.
// Throws PackError, in words, when the file is no sfxstub stub.
void ReadStubKeys(const fs::path& stub, TrustedKeys& keys, KeySlotPlace* place = nullptr);
// The same from a file that is open already; `name` is the file's, for the error.
void ReadStubKeys(CGenFile& file, const fs::path& name, TrustedKeys& keys,
                  KeySlotPlace* place = nullptr);

// ---- Reading and verifying

// Opens the package once, for reading, into the archive's stream, sharing it with readers only
// (on Windows nobody may then write, rename or replace it), as the stub holds its own file
// (HoldArchiveFile; an archive that holds a file already keeps it).
// Everything read of the package afterwards (its keys, its closing block, its check, its
// directory, what is extracted) is read through that one open file, so what is checked is
// what is used. Refuses, with the reason, a package that cannot be opened: said before
// anything else is said of it. Throws PackError.
void HoldPackage(const fs::path& package, SfxArchive& archive);

// What opening a package found of its closing block, from the open's own reading: the block
// (as the archive located it, LocateClosingBlock), and whether it verifies against the keys
// (VerifyFileSignature's answer, with the key that verifies it), whatever the trailer and the
// directory then gave.
struct BlockCheck {
    ClosingBlock block;
    Result verified = kBadSignature;
    int matchedKey = -1;
};

// Opens a package as the stub inside it opens itself: the closing signature (or digest)
// checked against `keys`, then the trailer and the directory. Returns the stub's code, 0 when
// the package opens; the archive then holds the package open. Reads the whole file, and
// `check`, when given, takes what that reading found of the closing block, so that nothing
// need read it again to report it. An archive that holds the package already (HoldPackage)
// reads it through that open file.
Result OpenPackage(const fs::path& package, const KeySet& keys, SfxArchive& archive,
                   BlockCheck* check = nullptr);

// The trailer and the directory alone, without the signature check: enough to list a
// package, never to trust or extract it. Codes as OpenPackage's.
Result ReadPackageDirectory(const fs::path& package, SfxArchive& archive);

// How a listed file is stored, judged by its first bytes in the package: "zlib", "lzma",
// "zstd" or "stored".
const char* StoredMethod(SfxArchive& archive, const PackedFileEntry& entry);

// The package's content digest: MD5 of the file with the signatures of every block the
// packager writes left out (of a raw block its 40 signature bytes, of a P-256 block its 64
// signature bytes and its key ID, of a closing hex block the 80 hex digits between its magics;
// a closing digest block stays in, since its contents are the package's), so packages signed with
// different keys of one kind compare by content; and with what signing for Windows changes left out
// too (the PE checksum and certificate-table entry read as zeros, the certificate table and its
// alignment after the closing block not read), so an Authenticode signature does not change it.
// Streams the file through the archive's stream, which holds it, and takes the closing block the
// archive located (LocateClosingBlock) and its directory as read; `package` names it in errors.
std::string ContentDigest(const fs::path& package, SfxArchive& archive);

// A PE file's certificate table (the Authenticode signature Windows checks), as its header
// records it. False when the file is no PE image or its entry is empty.
struct CertificateTable {
    uint32_t offset = 0;
    uint32_t size = 0;
};
bool FindCertificateTable(const fs::path& file, CertificateTable& table);
bool FindCertificateTable(CGenFile& file, CertificateTable& table);

// ---- Listing

// What a listed file will be once written into the working folder, read from the header of
// its record: `size`, the bytes it will have (the record's unpacked length U when the stub
// unpacks it, a solid block's file its slice, a file that lies there as stored its length),
// and its ratio as `packed` to `unpacked` bytes, which for a file of a solid block are the
// block's, shared by its files (`shared`). `known` is false for a file to unpack whose range
// holds no record header: its entry is broken, and extracting it fails.
struct WrittenSize {
    bool known = false;
    uint32_t size = 0;
    uint32_t packed = 0;
    uint32_t unpacked = 0;
    bool shared = false;
};
WrittenSize ReadWrittenSize(SfxArchive& archive, const PackedFileEntry& entry);

// `packed` to `unpacked` as a percentage with one decimal ("31.4%"), at most 6 characters:
// ">999%" from 1000% on (a few bytes packed into a record of 24 and more), "-" for nothing
// unpacked.
std::string RatioText(uint32_t packed, uint32_t unpacked);

// The columns a terminal takes to show UTF-8 text, by our own table rather than the locale's:
// 2 for East Asian Wide and Fullwidth characters (CJK, Hangul syllables, kana, emoji), 0 for
// combining marks, zero-width and direction marks and control characters, 1 for others; a
// byte that is no part of well-formed UTF-8 counts as 1, as its replacement character.
size_t DisplayWidth(const std::string& text);
// The text with each control character (C0, DEL, C1) and each bidirectional embedding,
// override or isolate (U+202A..U+202E, U+2066..U+2069) shown as '?': a name read from a
// package may hold any, and a line feed, an escape sequence or an override would break the
// listing or disguise the name.
std::string Printable(const std::string& text);

// A text table, one line a row and a line of headings first, each line starting with two
// blanks: columns two blanks apart, each as wide as its widest cell by DisplayWidth, cells
// shown Printable and right-aligned where `right` asks. The last column is not padded, and no
// line ends in blanks: text of any width or direction there disturbs no other column, which is
// why list puts the path there. A row may have fewer cells than columns.
struct TableColumn {
    std::string heading;
    bool right = false;
};
std::string FormatTable(const std::vector<TableColumn>& columns,
                        const std::vector<std::vector<std::string>>& rows);

// ---- Extracting

// Refuses an extraction folder that exists and is not empty, or is a symbolic link.
// Throws PackError.
void CheckExtractionFolder(const fs::path& folder);

// Writes what the stub would write, from an opened archive, into `folder` (which has passed
// CheckExtractionFolder), through a staging folder beside it renamed at the end: the main program
// unpacked, every listed file as the stub writes it (unpacked when its entry says so, under the
// folders of its path), and with `unpack` the packed ones among the rest unpacked too. Every path
// is checked before anything is written; bytes are copied and unpacked a piece at a time, so
// memory stays the same whatever the files' sizes. Throws PackError, leaving nothing.
void ExtractPackage(SfxArchive& archive, const fs::path& package, const fs::path& folder,
                    bool unpack);

// ---- Text, names and words

// Paths: this system's bytes (UTF-8) and the core's wide strings. Wide throws PackError for a
// path that is not valid UTF-8; nothing else here throws.
std::string Utf8(const fs::path& path);
std::wstring Wide(const fs::path& path);

// The text as 8-bit bytes the archive stores (each character below 256 as one byte). False
// when the UTF-8 text holds a character the format cannot carry.
bool ToArchiveText(const std::string& utf8, std::string& out);

// Why the stub could not write a file of this name (8-bit archive text) into its working
// folder on Windows, in words; empty when it can.
std::string EntryNameProblem(const std::string& name);

// Why the stub would refuse an entry's path (UTF-8, parts separated by '/') or could not
// create it on Windows, in words; empty when it takes it. The stub's own check decides
// (IsSafeEntryPath on the wide path with '\\'), with at most kMaxEntryPathBytes bytes.
std::string EntryPathProblem(const std::string& path);

// The "NAME" an entry of this path carries beside its "PATH": the path with '\\' between its
// parts, as 8-bit archive text, each character that has no 8-bit form written as '?', so that
// an earlier stub, which reads the name alone, refuses it instead of writing a wrong name.
std::string NameOfPath(const std::string& path);

// A path as Windows compares names, case-insensitively: two paths of one key are one file.
// Folds the letters of the Latin, Greek and Cyrillic alphabets and the full-width Latin ones,
// as Windows' own table does.
std::wstring WindowsKey(const std::string& path);

// A key ID as 16 hex digits.
std::string KeyIdText(const uint8_t id[kKeyIdSize]);

// A result code in words, for every error line: "code N (words)", and the words alone.
std::string Meaning(Result code);
std::string Words(Result code);

// Progress of a long piece of work on a terminal (stderr), as a percentage that ends at 100.
// Silent when stderr is no terminal or the work is small. Disk reads of the core count when
// `countReads` is set. Add may be called from several threads.
class Progress {
  public:
    Progress(const char* what, uint64_t total, bool countReads);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void Add(uint64_t bytes);
    void Finish();

  private:
    void Show(bool final);
    std::mutex mutex_;
    const char* what_;
    uint64_t total_;
    uint64_t done_ = 0;
    int shown_ = -1;
    bool active_;
    bool countReads_;
};

// ---- Signing with a command

// The most a signing command may write; a DER signature of a P-256 key takes at most 72 bytes.
constexpr size_t kSignatureOutputLimit = 4096;

// The signature in what a signing command wrote: DER (an ECDSA-Sig-Value SEQUENCE, as OpenSSL,
// PKCS#11 tools in their "openssl" format and the cloud KMS services give it) or r || s as
// exactly 64 bytes (as PKCS#11's CKM_ECDSA gives it), as r || s, and only when `key` verifies
// it over `digest`. False with the reason in words.
bool ReadCommandSignature(const std::string& output, const uint8_t digest[32],
                          const P256PublicKey& key, uint8_t signature[kP256SignatureSize],
                          std::string* error);

// Signs with a key that sfxpack never reads (create --sign-command): an HSM or a KMS behind a
// command of the user's, run through the system's shell once a digest, with the 32 digest
// bytes on its standard input and the signature read from its standard output
// (ReadCommandSignature). Every signature is checked against `key` before it is given.
class CommandSigner : public DigestSigner {
  public:
    CommandSigner(std::string command, P256PublicKey key);
    P256PublicKey PublicKey() const override;
    bool SignDigest(const uint8_t digest[32], uint8_t signature[kP256SignatureSize],
                    std::string* error) const override;

  private:
    std::string command_;
    P256PublicKey key_;
};

// The P-256 public key of a PEM file (X.509 SubjectPublicKeyInfo, as `openssl pkey -pubout`
// writes it). Throws PackError naming `path` as given, saying so when it holds a DSA key.
P256PublicKey LoadP256PublicKey(const std::string& path);

}  // namespace sfx::pack
