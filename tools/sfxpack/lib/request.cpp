// The checks of a package request, made whole before anything is written: the stub and
// its keys, every input's size, name and time, and the stored texts.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "common/common.h"
#include "record/record.h"
#include "writing.h"

namespace sfx::pack {
namespace {

// A count of bytes as it is written in a refusal: "2,147,483,647 bytes".
std::string Bytes(uint64_t count) {
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits + " bytes";
}

uint32_t FileTime(const fs::path& path) {
    int64_t seconds = 0;
    if (!FileModifiedTime(Wide(path), seconds) || seconds < 0) return 0;
    return seconds > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

// SOURCE_DATE_EPOCH, as the reproducible-builds convention sets it: the latest time a
// package may store. False when it is not set.
bool SourceDateEpoch(uint32_t& seconds) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr) return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') {
        throw PackError{"SOURCE_DATE_EPOCH=" + std::string(text) +
                        ": not a number of seconds since 1970 (0 to 4294967295)"};
    }
    seconds = static_cast<uint32_t>(value);
    return true;
}

template <typename Key>
bool EqualKeys(const Key& a, const Key& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The names the stub writes into its working folder itself: the main program, the copy of
// it it is started as, and its two resource files. No entry may take one at the top of the
// folder, as a file or as a folder.
bool IsStubOwnName(const std::string& name) {
    static const std::string kOwn[] = {Utf8FromWide(kPackageCopyName),
                                       Utf8FromWide(kMainProgramName), "instui.dll",
                                       "qelPromoTool.exe"};
    const std::wstring key = WindowsKey(name);
    for (const std::string& own : kOwn) {
        if (key == WindowsKey(own)) return true;
    }
    return false;
}

// The paths listed so far, as Windows compares them: two files of one key, or a file and a
// folder of one key, would be one name there, and two folders whose names differ in case
// would become one folder.
class ListedPaths {
  public:
    // `path` names a file, or with `emptyFolder` a folder that holds nothing.
    void Add(const fs::path& input, const std::string& path, bool emptyFolder = false) {
        const std::string walked = emptyFolder ? path + '/' : path;
        for (size_t slash = walked.find('/'); slash != std::string::npos;
             slash = walked.find('/', slash + 1)) {
            const std::string folder = walked.substr(0, slash);
            const std::wstring key = WindowsKey(folder);
            const auto file = files_.find(key);
            if (file != files_.end()) {
                Fail(input, "its folder " + folder + " and the file " + file->second +
                                " would be one name on Windows, which does not tell case apart");
            }
            const auto [at, added] = folders_.emplace(key, folder);
            if (!added && at->second != folder) {
                Fail(input, "its folder " + folder + " and the folder " + at->second +
                                " differ only in case, which Windows does not tell apart");
            }
        }
        if (emptyFolder) return;
        const std::wstring key = WindowsKey(path);
        const auto folder = folders_.find(key);
        if (folder != folders_.end()) {
            Fail(input, "the file " + path + " and the folder " + folder->second +
                            " would be one name on Windows, which does not tell case apart");
        }
        const auto [at, added] = files_.emplace(key, path);
        if (!added) {
            Fail(input, at->second == path
                            ? "a second file named " + path
                            : "the names " + path + " and " + at->second +
                                  " differ only in case, which Windows does not tell apart");
        }
    }

  private:
    std::map<std::wstring, std::string> files_;
    std::map<std::wstring, std::string> folders_;
};

std::string ArchiveName(const fs::path& path, const std::string& utf8) {
    std::string name;
    if (!ToArchiveText(utf8, name)) {
        Fail(path, "its name holds a character outside the 8-bit names a package can store");
    }
    const std::string problem = EntryNameProblem(name);
    if (!problem.empty()) Fail(path, problem + "; the stub could not write it on Windows");
    return name;
}

}  // namespace

TrustedKeys CopyKeys(const TrustedKeys& own, const PackageRequest& request) {
    TrustedKeys keys = own;
    if (request.writeKeys) {
        std::memcpy(keys.dsa, request.stubKeys.dsa, sizeof(keys.dsa));
        std::memcpy(keys.p256, request.stubKeys.p256, sizeof(keys.p256));
    }
    if (request.modernOnly) keys.policy[0] |= kPolicyModernOnly;
    return keys;
}

namespace {

bool HasP256Keys(const TrustedKeys& keys) {
    for (const P256PublicKey& key : keys.p256) {
        if (!EqualKeys(key, P256PublicKey{})) return true;
    }
    return false;
}

// The signing key as the command line named it, for a refusal: "the P-256 signing key
// (--key private-1.pem)".
std::string KeyNamed(const PackageRequest& request, const std::string& kind) {
    const std::string key = "the " + kind + "signing key";
    return request.signingKeyName.empty() ? key : key + " (" + request.signingKeyName + ")";
}

// Whether the copy of the stub is to trust the keys of a folder (--public-keys), rather than
// its own or the signing key's alone.
bool KeysFromFolder(const PackageRequest& request) {
    return request.writeKeys && !request.keyFolders.empty();
}

// The folder of --public-keys lacks the signing key's public half: the folder is at fault,
// not the option; `which` names the files looked at, `note` says more.
[[noreturn]] void NotInFolder(const PackageRequest& request, const std::string& which,
                              const std::string& note = std::string()) {
    throw PackError{"--public-keys " + Utf8(request.keyFolders.front()) + ": " + which +
                    " in the folder is the public half of " + KeyNamed(request, "") + note +
                    ", so the package's copy of the stub would refuse the package with 1006; "
                    "put that public half into the folder, or sign with a key whose public "
                    "half is there"};
}

// The key-slot checks: the copy of the stub must be able to hold what the request writes into
// it, and must trust the key that closes the package, or the package could never run.
void CheckStubTrust(const PackageRequest& request) {
    TrustedKeys own;
    KeySlotPlace place;
    ReadStubKeys(request.stub, own, &place);
    const TrustedKeys keys = CopyKeys(own, request);
    if (!place.modern) {
        const std::string earlier =
            "is a stub of an earlier release: its key slot holds DSA keys alone, with no P-256 "
            "places and no policy";
        if (request.writeKeys && HasP256Keys(request.stubKeys)) {
            Fail(request.stub, earlier +
                                   ", so it cannot take the P-256 keys of --public-keys; build "
                                   "the package from a stub of this release");
        }
        if (request.modernOnly) {
            Fail(request.stub, earlier +
                                   ", so it cannot be made modern-only (--modern-only); "
                                   "build the package from a stub of this release");
        }
        if (request.p256Signer && !request.digestBlock) {
            Fail(request.stub, earlier +
                                   ", so it cannot check a P-256 signature: sign with a "
                                   "DSA key, or use a stub of this release");
        }
    }
    const bool p256Closed = request.p256Signer != nullptr && !request.digestBlock;
    if (IsModernOnly(keys) && !p256Closed) {
        const std::string closing =
            request.digestBlock ? "closed by a digest block" : "signed with a DSA key";
        if (request.modernOnly) {
            throw PackError{"--modern-only: the package would be " + closing +
                            ", which a modern-only stub refuses, so it could never run; sign "
                            "it with a P-256 key"};
        }
        Fail(request.stub,
             "is modern-only (it accepts P-256 signatures alone) and the package "
             "would be " +
                 closing + ", so it could never run; sign it with a P-256 key");
    }
    if (request.key && !request.digestBlock) {
        // Only the keys the stub tries for the raw block that closes a package will do.
        const DsaPublicKey mine = request.key->PublicKey();
        std::string tried;
        std::string triedFiles;
        bool held = false;
        const size_t count = std::size(kRawBlockKeyOrder);
        for (size_t i = 0; i < count; ++i) {
            const int index = kRawBlockKeyOrder[i];
            held = held || EqualKeys(mine, keys.dsa[index]);
            const char* between = i == 0 ? "" : i + 1 == count ? " or " : ", ";
            tried += between + std::to_string(index);
            triedFiles += between + ("public-" + std::to_string(index) + ".pem");
        }
        if (!held) {
            if (KeysFromFolder(request)) {
                std::string elsewhere;
                for (int index = 0; index < kBuiltInKeyCount; ++index) {
                    if (EqualKeys(mine, keys.dsa[index])) {
                        elsewhere = " (it is there as public-" + std::to_string(index) +
                                    ".pem, a place the stub never tries for a raw signature)";
                    }
                }
                NotInFolder(request, "none of " + triedFiles, elsewhere);
            }
            Fail(request.stub, "does not hold the public half of " + KeyNamed(request, "") +
                                   " as key " + tried +
                                   " (the keys it tries for a raw signature): it would refuse "
                                   "the package with 1006. Give your public keys with "
                                   "--public-keys (see docs/keys.md)");
        }
    }
    if (p256Closed) {
        const P256PublicKey mine = request.p256Signer->PublicKey();
        bool held = false;
        for (const P256PublicKey& key : keys.p256) held = held || EqualKeys(mine, key);
        if (!held) {
            if (KeysFromFolder(request)) {
                NotInFolder(request, "none of p256-public-0.pem .. p256-public-3.pem");
            }
            Fail(request.stub, "does not hold the public half of " + KeyNamed(request, "P-256 ") +
                                   " in any of its four P-256 places: it would refuse the "
                                   "package with 1006. Give your public keys with "
                                   "--public-keys (see docs/keys.md)");
        }
    }
}

// One signing key, or a digest block; and a stub that is neither signed with Authenticode nor
// a finished package.
void CheckSigningAndStub(const PackageRequest& request) {
    if (request.key && request.p256Signer) {
        throw PackError{"one signing key, DSA or P-256, signs a package; two were given"};
    }
    if (!request.key && !request.p256Signer && !request.digestBlock) {
        throw PackError{"a signing key is needed (--key or --sign-command), or --digest-block"};
    }
    CertificateTable table;
    if (FindCertificateTable(request.stub, table)) {
        Fail(request.stub,
             "is signed with Authenticode already; build the package from the unsigned stub "
             "and sign the package");
    }
    // A package's copy of its stub is no stub to build from: the package behind it would be
    // packed in too, and its own trailer and closing block would be taken for the new ones'.
    SfxArchive finished;
    if (ReadPackageDirectory(request.stub, finished) == kOk) {
        Fail(request.stub,
             "is a finished package (it ends in a package's trailer and closing block), not a "
             "stub; build from the stub itself (sfxstub.exe)");
    }
}

// The size of an input that is a regular file a package can hold.
uint64_t InputSize(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) Fail(path, "no such file");
    if (!fs::is_regular_file(status)) Fail(path, "is not a regular file");
    const uint64_t size = fs::file_size(path, error);
    if (error) Fail(path, "cannot be read: " + error.message());
    // The stub reads and writes with 32-bit positions: 2^31 - 1 bytes is the largest file it
    // makes, and a larger one fits in no package.
    if (size > kMaxPackage) {
        Fail(path, "is 2 GiB or larger (" + Bytes(size) +
                       "): a package and every file in it hold at most " + Bytes(kMaxPackage));
    }
    return size;
}

// Names the entry of a listed input: a flat name as the package stores it, or a path the stub
// makes and unpacks into. `main`: the main program, listed under --main-entry.
void NameEntry(const PackageRequest& request, bool main, CheckedInput& item, ListedPaths& listed) {
    const InputFile& input = item.input;
    const std::string path = main                      ? request.mainEntryName
                             : input.entryPath.empty() ? Utf8(input.path.filename())
                                                       : input.entryPath;
    std::string narrow;
    const bool flat = path.find('/') == std::string::npos && ToArchiveText(path, narrow);
    if (main || (request.asStoredRecords && flat)) {
        item.name = ArchiveName(input.path, path);
    } else {
        const std::string problem = EntryPathProblem(path);
        if (!problem.empty()) Fail(input.path, problem + "; the stub could not write it");
        item.name = NameOfPath(path);
        item.path = path;
        item.unpack = !request.asStoredRecords && input.method != Method::kStored;
    }
    const std::string top = path.substr(0, path.find('/'));
    if (IsStubOwnName(top)) {
        Fail(input.path, "the name " + top + " is the stub's own; rename the file");
    }
    listed.Add(input.path, path);
}

// The listed copy of the main program is a packed record, not a program: it must not look
// like one.
void CheckMainEntryName(const std::string& asked, const std::string& name) {
    static const char* const kRunnable[] = {".exe", ".com", ".bat", ".cmd", ".scr",
                                            ".msi", ".pif", ".dll", ".cpl"};
    const std::string lower = Lower(name);
    for (const char* extension : kRunnable) {
        const size_t n = std::strlen(extension);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, extension) == 0) {
            throw PackError{"--main-entry " + asked +
                            ": the listed copy is a packed record, not a program; give it "
                            "a name that does not look runnable (such as setup.record)"};
        }
    }
}

// The empty folders: paths the stub takes, none of its own names at the top, and none one name
// on Windows with a file or another folder.
void NameFolders(const PackageRequest& request, ListedPaths& listed, InputProblems& problems,
                 CheckedRequest& checked) {
    for (const EmptyFolder& folder : request.emptyFolders) {
        try {
            const std::string problem = EntryPathProblem(folder.entryPath);
            if (!problem.empty()) Fail(folder.path, problem + "; the stub could not make it");
            const std::string top = folder.entryPath.substr(0, folder.entryPath.find('/'));
            if (IsStubOwnName(top)) {
                Fail(folder.path, "the name " + top + " is the stub's own; rename the folder");
            }
            listed.Add(folder.path, folder.entryPath, true);
            checked.folders.push_back(folder.entryPath);
        } catch (const PackError& problem) {
            problems.Add(folder.tree, problem.message);
        }
    }
}

// Every input, the main program first: its size, its time, and the entry it is listed as; then
// the empty folders. The problems of all of them are told together.
void CheckInputs(const PackageRequest& request, CheckedRequest& checked) {
    std::vector<InputFile> inputs = {request.mainProgram};
    inputs.insert(inputs.end(), request.files.begin(), request.files.end());
    ListedPaths listed;
    InputProblems problems;
    uint32_t latest = 0;
    const bool clamp = SourceDateEpoch(latest);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const InputFile& input = inputs[i];
        try {
            if (!input.refusal.empty()) Fail(input.path, input.refusal);
            const uint64_t size = InputSize(input.path);

            CheckedInput item{input, size, std::string(), 0};
            item.time = request.fixedTime ? request.time : FileTime(input.path);
            if (clamp && item.time > latest) item.time = latest;
            // The main program is listed only under the name asked for, as the packed record
            // it is, in the working folder beside the program.
            const bool main = i == 0;
            if (!main || !request.mainEntryName.empty()) NameEntry(request, main, item, listed);
            checked.inputBytes += size;
            checked.inputs.push_back(item);
        } catch (const PackError& problem) {
            problems.Add(input.tree, problem.message);
        }
    }
    NameFolders(request, listed, problems, checked);
    problems.ThrowIfAny();
    if (!request.mainEntryName.empty()) {
        CheckMainEntryName(request.mainEntryName, checked.inputs[0].name);
    }
}

// What the package takes whatever its records pack to, known before anything is packed: the
// stub's image and its block, the files stored as they are, a header and a block for each
// record (a record that does not pay is stored as it is, which takes more), the directory's
// record header and block, the trailer and the closing block. More than a package can hold
// is refused now, not once the records are packed.
void CheckCertainSize(const PackageRequest& request, const CheckedRequest& checked) {
    std::error_code error;
    const uint64_t stub = fs::file_size(request.stub, error);
    if (error) Fail(request.stub, "cannot be read: " + error.message());
    const uint64_t block = request.p256Signer ? kP256BlockSize : kRawBlockSize;
    uint64_t stored = 0;
    uint64_t framing = block;  // the stub's
    const CheckedInput* largest = nullptr;
    for (const PackedUnit& unit : checked.units) {
        const CheckedInput& first = checked.inputs[unit.members.front()];
        if (first.input.method != Method::kStored) {
            framing += kRecordHeaderSize + block;
            continue;
        }
        for (const size_t member : unit.members) {
            const CheckedInput& item = checked.inputs[member];
            stored += item.size;
            if (!largest || item.size > largest->size) largest = &item;
        }
    }
    framing += kRecordHeaderSize + block + kTrailerSize +
               (request.digestBlock ? kDigestBlockGap + kDigestBlockSize : block);
    const uint64_t total = stub + stored + framing;
    if (total <= kMaxPackage) return;
    std::string parts = "the stub's image " + Bytes(stub);
    if (largest) {
        parts += ", the files stored as they are " + Bytes(stored) + " (the largest " +
                 Utf8(largest->input.path) + ", " + Bytes(largest->size) + ")";
    }
    parts += ", the headers, blocks and trailer " + Bytes(framing);
    throw PackError{"the package would take at least " + Bytes(total) + " (" + parts +
                    ") however well its files pack, more than the " + Bytes(kMaxPackage) +
                    " a package can hold"};
}

}  // namespace

CheckedRequest CheckRequest(const PackageRequest& request) {
    CheckSigningAndStub(request);
    CheckStubTrust(request);
    if (request.zstdLevel < kZstdLeastLevel || request.zstdLevel > kZstdMostLevel) {
        throw PackError{"the zstd level " + std::to_string(request.zstdLevel) + " is not one of " +
                        std::to_string(kZstdLeastLevel) + " to " + std::to_string(kZstdMostLevel)};
    }
    CheckedRequest checked;
    checked.zstdLevel = request.zstdLevel;
    CheckInputs(request, checked);
    checked.units = PlanUnits(checked.inputs, !request.asStoredRecords);
    CheckCertainSize(request, checked);
    if (!ToArchiveText(request.storedName, checked.storedName)) {
        throw PackError{"--name holds a character outside the 8-bit text a package can store"};
    }
    if (!ToArchiveText(request.storedCommandLine, checked.storedCommandLine)) {
        throw PackError{
            "--command-line holds a character outside the 8-bit text a package can store"};
    }
    return checked;
}

void CheckStoredMainProgram(const CheckedInput& main) {
    if (main.input.method != Method::kStored) return;
    CUFile in;
    uint8_t magic[kRecordMagicSize] = {};
    uint32_t got = 0;
    if (!in.OpenForRead(Wide(main.input.path)) || !in.Read(magic, sizeof(magic), &got) ||
        got != sizeof(magic) || RecordMethod(magic) == 0) {
        Fail(main.input.path, "the main program must be packed, or stored as a packed record");
    }
}

}  // namespace sfx::pack
