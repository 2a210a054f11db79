// Writing a package: the stub image, the packed files, the directory, the trailer and the
// closing block.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "archive/archive.h"
#include "package.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

constexpr uint64_t kMaxPackage = 0x7FFFFFFF;  // offsets are 32-bit, the stub seeks signed
// Progress is shown only for packages expected to reach 50 MiB.
constexpr uint64_t kProgressFrom = 50ull << 20;

// The path's UTF-8 bytes are copied into a plain std::string for messages.
std::string Utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

[[noreturn]] void Fail(const fs::path& path, const std::string& cause) {
    throw PackError{Utf8(path) + ": " + cause};
}

// Appends little-endian bytes: 0x11223344 is appended as 44 33 22 11.
void PutUInt32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A chunk is a 4-character tag, then the body's length as 4 little-endian bytes, then the body.
// MODE with "extract" takes 4 + 4 + 7 = 15 bytes. tag must point at 4 readable characters.
void PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
    out.insert(out.end(), tag, tag + 4);
    PutUInt32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// No terminating zero is stored; the chunk length bounds the text.
std::vector<uint8_t> TextBody(const std::string& text) {
    return {text.begin(), text.end()};
}

// Any method other than kLzma is packed with zlib. Sizes over kMaxPackage are refused before the
// cast to 32 bits, and a nonzero result from the record packer becomes a PackError naming path.
std::vector<uint8_t> PackRecord(const std::vector<uint8_t>& data, Method method,
                                const fs::path& path) {
    if (data.size() > kMaxPackage) Fail(path, "larger than a package can hold (2 GiB)");
    std::vector<uint8_t> record;
    const int result = sfx::PackRecord(data.data(), static_cast<uint32_t>(data.size()),
                                       method == Method::kLzma ? kMethodLzma : kMethodZlib, record);
    if (result != 0) Fail(path, "packing failed (code " + std::to_string(result) + ")");
    return record;
}

// The raw block that follows a record or the stub's image: a DSA signature over its bytes
// (over the image with its PE signing fields read as zeros), or zeros when the package is
// closed by a digest block and no key was given.
std::vector<uint8_t> InnerBlock(const std::vector<uint8_t>& bytes, const DsaSigningKey* key) {
    uint8_t signature[kSignatureSize] = {};
    if (key) {
        uint8_t digest[kDigestSize];
        Md5OfSignedBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
        key->Sign(digest, kDigestSize, signature);
    }
    return MakeRawBlock(signature);
}

// Returns the modification time in seconds, clamped to 32 bits. A failed stat or a negative time
// gives 0, and a time past 0xFFFFFFFF is held at that value.
uint32_t FileTime(const fs::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || info.st_mtime < 0) return 0;
    return info.st_mtime > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(info.st_mtime);
}

// The output file, written through a temporary name.
class Output {
  public:
    // The temporary name adds the process id to the target, so out.pkg becomes
    // out.pkg.partial-1234. Progress needs the request, an expected size of at least kProgressFrom
    // and stderr on a terminal.
    explicit Output(const fs::path& target, bool progress, uint64_t expected)
        : target_(target),
          temporary_(target.string() + ".partial-" + std::to_string(::getpid())),
          progress_(progress && expected >= kProgressFrom && ::isatty(2)),
          expected_(expected) {
        out_.open(temporary_, std::ios::binary | std::ios::trunc);
        if (!out_) Fail(target_, "cannot be written");
    }
    // Any PackError thrown before Commit unwinds through here and removes the partial file.
    ~Output() {
        if (!committed_) {
            out_.close();
            std::error_code ignored;
            fs::remove(temporary_, ignored);
        }
    }

    uint64_t Position() const { return written_; }
    const fs::path& TemporaryPath() const { return temporary_; }

    void Write(const std::vector<uint8_t>& bytes) {
        // The limit is checked before writing, so written_ never passes kMaxPackage and each
        // Position() fits the 32-bit offsets cast from it.
        if (written_ + bytes.size() > kMaxPackage) Fail(target_, "the package would exceed 2 GiB");
        out_.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (!out_) Fail(target_, "write failed (disk full?)");
        written_ += bytes.size();
        if (progress_) {
            std::fprintf(stderr, "\rsfxpack: %llu of about %llu MB",
                         static_cast<unsigned long long>(written_ >> 20),
                         static_cast<unsigned long long>(expected_ >> 20));
        }
    }

    // This is needed before the temporary file is read back by name; without it, buffered bytes
    // would be missing from the digest.
    void Flush() {
        out_.flush();
        if (!out_) Fail(target_, "write failed (disk full?)");
    }

    // Closing first surfaces any last write error. committed_ is set only after the rename
    // succeeds, so a failed rename still lets the destructor remove the temporary file.
    void Commit() {
        out_.close();
        if (!out_) Fail(target_, "write failed (disk full?)");
        std::error_code error;
        fs::rename(temporary_, target_, error);
        if (error) Fail(target_, "cannot be written: " + error.message());
        committed_ = true;
        if (progress_) std::fprintf(stderr, "\n");
    }

  private:
    fs::path target_;
    fs::path temporary_;
    std::ofstream out_;
    uint64_t written_ = 0;
    bool committed_ = false;
    bool progress_;
    uint64_t expected_;
};

struct EntryPlan {
    std::string name;  // 8-bit archive text
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t time = 0;
};

// The name is narrowed to one byte per character, then widened byte by byte through unsigned char.
// A byte such as 0xE9 therefore becomes U+00E9, not a sign-extended value, before the safety
// check.
std::string EntryName(const fs::path& path) {
    std::string name;
    if (!ToArchiveText(Utf8(path.filename()), name)) {
        Fail(path, "its name holds a character the package format cannot store");
    }
    std::wstring wide(name.begin(), name.end());
    for (auto& c : wide) c = static_cast<unsigned char>(c);
    if (!IsSafeEntryName(wide)) Fail(path, "its name cannot be used inside the working folder");
    return name;
}

// Folds case for the duplicate and reserved-name checks, byte by byte in the current C locale.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::wstring Wide(const fs::path& path) {
    return path.wstring();
}

// Converts UTF-8 to one byte per character. ASCII is copied, a two-byte sequence is kept only if
// its code is at most 0xFF, and anything longer fails. For example, C3 A9 gives (0x03 << 6) | 0x29
// = 0xE9, while C4 80 gives 0x100 and fails.
bool ToArchiveText(const std::string& utf8, std::string& out) {
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else if ((byte & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned code = ((byte & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            if (code > 0xFF) return false;
            out += static_cast<char>(code);
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail(path, "cannot be read");
    // Only a stream error, not reaching the end, is a failure.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) Fail(path, "cannot be read");
    return bytes;
}

// Writes in file order: the stub image and its block, each input, the directory record and its
// block, the trailer, then the closing block. All of it goes into a temporary file that is renamed
// over output only at the end. The checks that need no output run before that file is opened.
void WritePackage(const PackageRequest& request, const fs::path& output) {
    // Without a key only the digest-block closing is possible, which also makes request.key
    // non-null in the signed branch below.
    if (!request.key && !request.digestBlock)
        Fail(output, "a signing key is needed (or --digest-block)");

    // The main program is listed as well, under its own name: its range is shared.
    std::vector<InputFile> inputs = {request.mainProgram};
    inputs.insert(inputs.end(), request.files.begin(), request.files.end());
    std::set<std::string> names;
    uint64_t expected = 0;
    std::vector<std::string> entryNames;
    for (const InputFile& input : inputs) {
        std::error_code error;
        const auto size = fs::file_size(input.path, error);
        if (error) Fail(input.path, "cannot be read: " + error.message());
        // Raw input sizes only estimate the output, for the progress line.
        expected += size;
        const std::string name = EntryName(input.path);
        const std::string lower = Lower(name);
        // The stub writes its own main program copies under these names.
        if (lower == "setup.pkg" || lower == "corvane.setup") {
            Fail(input.path, "the name " + name + " is the stub's own; rename the file");
        }
        // Names are compared lowercased, so A.TXT and a.txt clash.
        if (!names.insert(lower).second) Fail(input.path, "a second file named " + name);
        entryNames.push_back(name);
    }
    std::string storedName;
    std::string storedCommandLine;
    if (!ToArchiveText(request.storedName, storedName)) {
        Fail(output, "the stored name holds a character the package format cannot store");
    }
    if (!ToArchiveText(request.storedCommandLine, storedCommandLine)) {
        Fail(output, "the command line holds a character the package format cannot store");
    }

    CertificateTable table;
    // A stub whose PE certificate table is set is refused; the finished package is to be signed
    // instead.
    if (FindCertificateTable(request.stub, table)) {
        Fail(request.stub,
             "is signed with Authenticode already; build the package from the unsigned stub "
             "and sign the package");
    }
    // The output is opened only after the checks above, so a failure in them leaves no temporary
    // file.
    Output out(output, request.progress, expected);
    const std::vector<uint8_t> image = ReadWholeFile(request.stub);
    if (image.empty()) Fail(request.stub, "is empty");
    out.Write(image);
    out.Write(InnerBlock(image, request.key));

    std::vector<EntryPlan> plans;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const InputFile& input = inputs[i];
        std::vector<uint8_t> bytes = ReadWholeFile(input.path);
        EntryPlan plan;
        plan.name = entryNames[i];
        plan.offset = static_cast<uint32_t>(out.Position());
        plan.time = request.fixedTime ? request.time : FileTime(input.path);
        if (input.method == Method::kStored) {
            // A stored main program must already be a packed record, shown by a nonzero method in
            // its header.
            if (i == 0 && (bytes.size() < kRecordHeaderSize || RecordMethod(bytes.data()) == 0)) {
                Fail(input.path, "the main program must be packed, or stored as a packed record");
            }
            // Stored entries get no block, so their length is just their size.
            out.Write(bytes);
            plan.length = static_cast<uint32_t>(bytes.size());
        } else {
            const std::vector<uint8_t> record = PackRecord(bytes, input.method, input.path);
            // The input's bytes are released before writing, so only the record stays in memory.
            bytes.clear();
            bytes.shrink_to_fit();
            out.Write(record);
            out.Write(InnerBlock(record, request.key));
            // The length covers the record and its block; ContentDigest finds the block
            // kRawBlockSize before the range's end by this rule.
            plan.length = static_cast<uint32_t>(record.size() + kRawBlockSize);
        }
        plans.push_back(plan);
    }

    std::vector<uint8_t> directory;
    PutChunk(directory, "MODE", TextBody("extract"));
    PutChunk(directory, "SFXN", TextBody(storedName));
    PutChunk(directory, "CMDL", TextBody(storedCommandLine));
    std::vector<uint8_t> mainRange;
    // CMDP repeats entry 0's range, so the main program is reachable both as the command and in
    // the list.
    PutUInt32(mainRange, plans[0].offset);
    PutUInt32(mainRange, plans[0].length);
    PutChunk(directory, "CMDP", mainRange);
    std::vector<uint8_t> list;
    for (const EntryPlan& plan : plans) {
        std::vector<uint8_t> entry;
        PutChunk(entry, "NAME", TextBody(plan.name));
        std::vector<uint8_t> range;
        PutUInt32(range, plan.offset);
        PutUInt32(range, plan.length);
        PutUInt32(range, plan.time);
        PutChunk(entry, "PTRL", range);
        PutChunk(list, "FILE", entry);
    }
    PutChunk(directory, "LIST", list);

    // Taken before the directory record is written, so the trailer points at the record's first
    // byte.
    const uint32_t directoryOffset = static_cast<uint32_t>(out.Position());
    const std::vector<uint8_t> directoryRecord = PackRecord(directory, Method::kZlib, output);
    out.Write(directoryRecord);
    out.Write(InnerBlock(directoryRecord, request.key));

    std::vector<uint8_t> trailer;
    PutUInt32(trailer, directoryOffset);
    // The magic is written without its terminating zero.
    trailer.insert(trailer.end(), kTrailerMagic, kTrailerMagic + sizeof(kTrailerMagic) - 1);
    out.Write(trailer);

    // The closing block covers every byte before it, read back from the file as the stub
    // will read it.
    uint8_t digest[kDigestSize];
    if (request.digestBlock) {
        out.Write({'\r', '\n'});  // the trailer ends 2 bytes before a digest block
        out.Flush();
        // Hashes the first Position() bytes of the temporary file, which Flush has just made
        // complete.
        if (Md5OfTextFilePrefix(Wide(out.TemporaryPath()), static_cast<uint32_t>(out.Position()),
                                digest) != kOk) {
            Fail(output, "cannot be read back");
        }
        out.Write(MakeDigestBlock(digest));
    } else {
        out.Flush();
        // Read as the stub reads it: without the fields that Windows signing rewrites, so
        // the package may be signed with Authenticode afterwards.
        if (Md5OfSignedRange(Wide(out.TemporaryPath()), static_cast<uint32_t>(out.Position()),
                             digest, nullptr) != kOk) {
            Fail(output, "cannot be read back");
        }
        uint8_t signature[kSignatureSize];
        request.key->Sign(digest, kDigestSize, signature);
        out.Write(MakeRawBlock(signature));
    }
    // Only now does the target name appear; until here the output exists only under its temporary
    // name.
    out.Commit();
}

}  // namespace sfx::pack
