// Writing a package: the request checked whole first (request.cpp), then the stub image, the
// packed files (streamed, so memory stays bounded whatever their size), the directory, the
// trailer and the closing block.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "pack/pack.h"
#include "package.h"
#include "platform.h"
#include "record/record.h"
#include "writing.h"
#include "written_digests.h"

namespace sfx::pack {
namespace {

constexpr uint32_t kPiece = WrittenDigests::kPieceSize;  // bytes read or packed at a time
// The bytes of a record packed ahead of its turn that stay in memory; the rest wait in a file.
constexpr size_t kKeptInMemory = 4u << 20;
// How many records, per job, may be packed or wait for their turn at once.
constexpr size_t kLookahead = 4;
// The LZMA dictionary of a solid block that holds things far apart to find: files of a kind
// find each other further back than within a file (16 MiB packs real payloads about 0.7%
// smaller than 8 MiB), and the stub unpacks with min(dictionary, U) a worker, so two workers
// stay well within its memory.
constexpr uint32_t kBlockDictionary = 16u << 20;
// A block's encoder weighs matches of up to 64 bytes in full where files of a kind repeat
// each other at length (libraries built from the same sources): about 0.7% smaller on real
// payloads than the default 32, for about 5% more time when its match finder still tries 32
// candidates a byte (the default would rise to 48 with it, for 0.1% less and more time).
constexpr uint32_t kBlockFastBytes = 64;
constexpr uint32_t kBlockCutValue = 32;

// The blocks behind the stub's image, each record and the directory, and the one that
// closes the package: with a P-256 signer, P-256 blocks over SHA-256 digests; else raw blocks
// over MD5 digests, signed by the DSA key, or zeros when the package is closed by a digest
// block and no key was given. With signClosingBlockOnly (and not asStoredRecords) the inner
// blocks keep their kind, size and layout but carry zeros for their signature and key ID: the
// stub checks the closing block alone, so the signer is called once a package.
class Blocks {
  public:
    Blocks(const PackageRequest& request, const fs::path& output)
        : dsa_(request.key),
          p256_(request.p256Signer),
          output_(output),
          innerSigned_(!request.signClosingBlockOnly || request.asStoredRecords) {
        if (p256_) P256KeyId(p256_->PublicKey(), keyId_);
    }
    bool Sha256() const { return p256_ != nullptr; }
    // Whether the blocks behind the stub's image, the records and the directory are signed,
    // and so need the digests of what they follow.
    bool InnerSigned() const { return innerSigned_; }
    uint32_t Size() const { return p256_ ? kP256BlockSize : kRawBlockSize; }
    RangeDigest::Kind DigestKind() const {
        return p256_ ? RangeDigest::kSha256 : RangeDigest::kMd5;
    }

    // The block behind the stub's image, a record or the directory, over a digest of the kind
    // Sha256() says.
    std::vector<uint8_t> Inner(const uint8_t* digest) const {
        if (innerSigned_) return Over(digest);
        if (p256_) {
            const uint8_t zeros[kP256SignatureSize] = {};
            const uint8_t noKey[kKeyIdSize] = {};
            return MakeP256Block(zeros, noKey);
        }
        const uint8_t zeros[kSignatureSize] = {};
        return MakeRawBlock(zeros);
    }
    // The block that closes the package, over the digest of every byte before it.
    std::vector<uint8_t> Closing(const uint8_t* digest) const { return Over(digest); }

  private:
    std::vector<uint8_t> Over(const uint8_t* digest) const {
        if (p256_) {
            uint8_t signature[kP256SignatureSize];
            std::string error;
            if (!p256_->SignDigest(digest, signature, &error)) {
                Fail(output_, "cannot be signed: " + error);
            }
            return MakeP256Block(signature, keyId_);
        }
        uint8_t signature[kSignatureSize] = {};
        if (dsa_) dsa_->Sign(digest, kDigestSize, signature);
        return MakeRawBlock(signature);
    }

    const DsaSigningKey* dsa_;
    const DigestSigner* p256_;
    fs::path output_;
    bool innerSigned_;
    uint8_t keyId_[kKeyIdSize] = {};
};

// The output file, written in a staging folder beside it that is removed on every way out: an
// error, an exception, or an interruption. The folder also holds the records packed ahead of
// their turn (Spool), so that an interruption, which removes one path, removes them too.
//
// The blocks are signed over digests of the bytes as they are written. That gives what
// reading the file back gave, the bytes the stub will read: each byte is hashed once, in file
// order, and only after the last write that put it in the file succeeded, so what is hashed
// is what the file holds at that place until it is renamed into place. Most bytes are hashed
// as they are written. A record longer than what a Spool keeps in memory is written straight
// into the file while the writer waits, its header's length put in at its end (Overwrite),
// or cut off when it does not pay (CutBack); only then is it hashed, from the bytes kept in
// memory and, past them, read back (HashWritten). Nothing is written over once hashed.
class Output {
  public:
    Output(const fs::path& target, RangeDigest::Kind closing,
           std::optional<RangeDigest::Kind> records, bool hashBeside)
        : digests_(closing, records, hashBeside),
          target_(target),
          staging_(platform::PathFromUtf8(Utf8(target) + ".partial-" +
                                          std::to_string(platform::ProcessId()))),
          temporary_(staging_ / "package") {
        if (!platform::RemoveOnInterrupt(staging_)) Fail(target_, "the path is too long");
        RemoveStagingOfEndedRuns(target_);
        // A folder of this process's own name left by an earlier process that was killed is
        // taken over.
        std::error_code error;
        fs::create_directory(staging_, error);
        if (error || !file_.CreateForWrite(Wide(temporary_))) {
            // No destructor runs for a constructor that throws: undo what it set up.
            const std::string cause = error ? error.message() : Meaning(file_.LastError());
            RemoveStaging();
            Fail(target_, "cannot be written: " + cause);
        }
    }
    ~Output() {
        if (!committed_) file_.Close();
        RemoveStaging();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    const fs::path& Target() const { return target_; }
    uint64_t Position() const { return written_; }
    // Where the record of unit `index` waits when it is packed ahead of its turn.
    fs::path SpoolPath(size_t index) const {
        return staging_ / ("record-" + std::to_string(index));
    }

    void Write(const void* bytes, size_t count) {
        WriteToFile(bytes, count);
        digests_.Add(bytes, count);
    }
    void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    // A piece to read the next bytes into, and the same written, with no copy for hashing.
    WrittenDigests::Piece TakePiece() { return digests_.TakePiece(); }
    void WritePiece(WrittenDigests::Piece piece) {
        WriteToFile(piece.bytes.get(), piece.size);
        digests_.AddPiece(std::move(piece));
    }

    // A record written straight into the file (Spool), while the writer waits: its bytes,
    // hashed once the record is done (HashWritten) or cut off (CutBack); and its header's
    // length, written over the bytes at `offset` before they are hashed.
    void WriteUnhashed(const void* bytes, size_t count) { WriteToFile(bytes, count); }
    void Overwrite(uint64_t offset, const void* bytes, uint32_t count) {
        MoveTo(offset);
        if (!file_.Write(bytes, count, nullptr)) {
            Fail(target_, "cannot be written: " + Meaning(file_.LastError()));
        }
        MoveTo(written_);
    }
    // The file ends at `offset` again, where the writer goes on.
    void CutBack(uint64_t offset) {
        std::error_code error;
        fs::resize_file(temporary_, offset, error);
        if (error) Fail(target_, "cannot be written: " + error.message());
        written_ = offset;
        MoveTo(written_);
    }
    // Hashes the bytes from `from` to the end, which were written unhashed: `head`, the first
    // of them as they were written, then the rest read back a piece at a time.
    void HashWritten(uint64_t from, const std::vector<uint8_t>& head) {
        digests_.Add(head.data(), head.size());
        MoveTo(from + head.size());
        for (uint64_t left = written_ - from - head.size(); left > 0;) {
            WrittenDigests::Piece piece = digests_.TakePiece();
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(left, kPiece));
            uint32_t done = 0;
            if (!file_.Read(piece.bytes.get(), count, &done) || done != count) {
                Fail(target_, "cannot be read back: " + Meaning(file_.LastError()));
            }
            piece.size = count;
            digests_.AddPiece(std::move(piece));
            left -= count;
        }
    }

    // Where the closing digest reads zeros, in the stub's image; before anything is written.
    void BlankFields(const PeSigningFields& fields) {
        if (written_ != 0) Fail(target_, "the signing fields come too late");
        digests_.BlankFields(fields);
    }
    // The digest of the bytes written from here to EndRecord, of the records' kind.
    void BeginRecord() { digests_.BeginRecord(); }
    void EndRecord(uint8_t digest[32]) { digests_.EndRecord(digest); }
    // The closing digest over every byte written so far; what is written afterwards (the
    // closing block) is covered by no digest.
    void Sign(uint8_t digest[32]) { digests_.Final(digest); }

    void Commit() {
        file_.Close();
        std::error_code error;
        fs::rename(temporary_, target_, error);
        if (error) Fail(target_, "cannot be written: " + error.message());
        committed_ = true;
    }

  private:
    void WriteToFile(const void* bytes, size_t count) {
        if (platform::Interrupted()) Fail(target_, "interrupted; nothing is left behind");
        if (written_ + count > kMaxPackage) Fail(target_, PackageTooLarge(written_ + count));
        if (!file_.Write(bytes, static_cast<uint32_t>(count), nullptr)) {
            Fail(target_, "cannot be written: " + Meaning(file_.LastError()));
        }
        written_ += count;
    }

    // Offsets stay below kMaxPackage, within a seek's reach.
    void MoveTo(uint64_t offset) {
        if (file_.Seek(static_cast<int32_t>(offset), kSeekStart) != offset) {
            Fail(target_, "cannot be written: " + Meaning(file_.LastError()));
        }
    }

    void RemoveStaging() {
        std::error_code ignored;
        fs::remove_all(staging_, ignored);
        platform::RemoveOnInterrupt(fs::path());
    }

    WrittenDigests digests_;
    fs::path target_;
    fs::path staging_;
    fs::path temporary_;
    CUFile file_;
    uint64_t written_ = 0;
    bool committed_ = false;
};

// A record as it is packed: its first kKeptInMemory bytes in memory, the rest in a file of
// the staging folder while the record is packed ahead of its turn, and straight in the package
// once the package is handed to it (`handed` names its unit), what waited in the file moved
// there first. A record that fits in memory waits there, whatever its turn, and is written
// with its header whole. Every failure names the package, as the same failure writing the
// package itself would.
class Spool {
  public:
    Spool(Output& out, fs::path file, const std::atomic<size_t>& handed, size_t unit)
        : out_(out), path_(std::move(file)), handed_(handed), unit_(unit) {}
    ~Spool() {
        if (!file_.IsOpen()) return;
        file_.Close();
        DeleteFileAtPath(Wide(path_));
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    uint64_t Size() const { return size_; }
    // Whether the record is written straight in the package.
    bool Straight() const { return straight_; }

    void Write(const void* bytes, size_t count) {
        const auto* from = static_cast<const uint8_t*>(bytes);
        // Past the memory, every byte goes on: the memory is full.
        const size_t kept = std::min(count, kKeptInMemory - memory_.size());
        memory_.insert(memory_.end(), from, from + kept);
        size_ += kept;
        if (kept < count) {
            Spill(from + kept, count - kept);
            size_ += count - kept;
        }
    }

    // Writes a 32-bit number over what stands at `offset`, one of the bytes kept in memory
    // (a record's header), and over the same byte in the package.
    void Patch(size_t offset, uint32_t value) {
        StoreUInt32LE(memory_.data() + offset, value);
        if (straight_) out_.Overwrite(start_ + offset, memory_.data() + offset, 4);
    }

    // The record is not to be written: what of it stands in the package is cut off.
    void Withdraw() {
        if (straight_) out_.CutBack(start_);
        straight_ = false;
    }

    // Puts every byte written here in the package, hashed: appended, or, where they stand
    // there already, read back past those kept in memory.
    void AppendTo(Output& out) {
        if (straight_) {
            out.HashWritten(start_, memory_);
            return;
        }
        out.Write(memory_);
        ForEachWaitingPiece([&](const uint8_t* bytes, uint32_t count) { out.Write(bytes, count); });
    }

  private:
    void Spill(const uint8_t* bytes, size_t count) {
        if (!straight_ && handed_.load(std::memory_order_acquire) == unit_) MoveToPackage();
        if (straight_) {
            out_.WriteUnhashed(bytes, count);
            return;
        }
        // No package holds a longer record: appending it would fail with this.
        if (size_ + count > kMaxPackage) Fail(out_.Target(), PackageTooLarge(size_ + count));
        if (!file_.IsOpen() && !file_.CreateForWrite(Wide(path_))) Unwritable();
        if (!file_.Write(bytes, static_cast<uint32_t>(count), nullptr)) Unwritable();
    }

    // The package is this record's: what it holds so far is written there, the file emptied.
    void MoveToPackage() {
        start_ = out_.Position();
        out_.WriteUnhashed(memory_.data(), memory_.size());
        straight_ = true;
        if (!file_.IsOpen()) return;
        ForEachWaitingPiece(
            [&](const uint8_t* bytes, uint32_t count) { out_.WriteUnhashed(bytes, count); });
        file_.Close();
        DeleteFileAtPath(Wide(path_));
    }

    // Hands the bytes that wait in the file, if any, to `put` a piece at a time.
    template <typename Put>
    void ForEachWaitingPiece(Put put) {
        if (!file_.IsOpen()) return;
        file_.Seek(0, kSeekStart);
        std::vector<uint8_t> piece(kPiece);
        for (uint64_t left = size_ - memory_.size(); left > 0;) {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(left, kPiece));
            uint32_t done = 0;
            if (!file_.Read(piece.data(), count, &done) || done != count) {
                Fail(out_.Target(), "cannot be read back");
            }
            put(piece.data(), count);
            left -= count;
        }
    }

    [[noreturn]] void Unwritable() const {
        Fail(out_.Target(), "cannot be written: " + Meaning(file_.LastError()));
    }

    Output& out_;
    fs::path path_;
    const std::atomic<size_t>& handed_;
    size_t unit_;
    std::vector<uint8_t> memory_;
    CUFile file_;
    uint64_t size_ = 0;
    bool straight_ = false;
    uint64_t start_ = 0;  // where the record stands in the package, once straight
};

// What packing a record shares with the rest of the work: the progress, and whether to stop
// early, because the package has failed already or the user interrupted it (where that only
// raises a flag, Windows).
struct Pace {
    Progress& progress;
    const std::atomic<bool>& stopping;
    const fs::path& target;

    bool Stopped() const { return stopping.load() || platform::Interrupted(); }
    [[noreturn]] void Stop() const { Fail(target, "interrupted; nothing is left behind"); }
};

// An input as it is read to be packed or copied: straight into the packer's buffer or the
// hashing's piece, a piece at a time, failing when the file changed size. The packers are C
// code underneath: what fails is kept here, not thrown through them, and raised once they
// have returned.
class RecordInput final : public ByteSource {
  public:
    // `counted`: whether the bytes read count in the progress shown (not when the file is read
    // only to be looked at before it is packed).
    RecordInput(const CheckedInput& item, const Pace& pace, bool counted = true)
        : item_(item), pace_(pace), left_(item.size), counted_(counted) {
        if (!in_.OpenForRead(Wide(item.input.path))) {
            Fail(item.input.path, "cannot be read: " + Meaning(in_.LastError()));
        }
        if (in_.GetSize() != item.size) Fail(item.input.path, "changed while it was packed");
    }
    bool Get(uint8_t* bytes, uint32_t capacity, uint32_t& count) override {
        if (pace_.Stopped()) {
            stopped_ = true;
            return false;
        }
        count = static_cast<uint32_t>(std::min<uint64_t>({left_, capacity, kPiece}));
        if (count == 0) return true;
        uint32_t done = 0;
        if (!in_.Read(bytes, count, &done) || done != count) {
            failed_ = true;
            return false;
        }
        if (counted_) pace_.progress.Add(count);
        // The first bytes, kept to tell whether the file begins as a record does.
        const uint32_t head = std::min(count, kRecordMagicSize - headSize_);
        std::memcpy(head_ + headSize_, bytes, head);
        headSize_ += head;
        left_ -= count;
        return true;
    }
    // Whether the bytes read so far begin with a packed-file record's magic: stored as they
    // are, such a file would be unpacked by extract --unpack.
    bool BeginsWithRecord() const {
        return headSize_ == kRecordMagicSize && RecordMethod(head_) != 0;
    }
    void RaiseError() const {
        if (stopped_) pace_.Stop();
        if (failed_) Fail(item_.input.path, "cannot be read: " + Meaning(in_.LastError()));
    }
    // Get for a caller that is not C code, into kPiece bytes: how many were read, 0 at the
    // end; a failure is thrown.
    uint32_t Read(uint8_t* bytes) {
        uint32_t count = 0;
        if (!Get(bytes, kPiece, count)) {
            RaiseError();
            Fail(item_.input.path, "cannot be read");  // not reached: a false Get has a cause
        }
        return count;
    }

  private:
    const CheckedInput& item_;
    const Pace& pace_;
    CUFile in_;
    uint64_t left_;
    bool counted_;
    bool failed_ = false;
    bool stopped_ = false;
    uint8_t head_[kRecordMagicSize] = {};
    uint32_t headSize_ = 0;
};

// A stored input, copied as it is: read straight into the pieces the hashing takes.
// `packedFirst`: the file was read once to be packed, and is stored as it is because its
// record did not pay; its bytes are counted in the progress already, and it must still not
// begin as a record does (it did not when it was packed).
void CopyStored(Output& out, const CheckedInput& item, const Pace& pace, bool packedFirst = false) {
    RecordInput input(item, pace, !packedFirst);
    for (uint64_t left = item.size; left > 0;) {
        WrittenDigests::Piece piece = out.TakePiece();
        piece.size = input.Read(piece.bytes.get());
        left -= piece.size;
        out.WritePiece(std::move(piece));
    }
    if (packedFirst && input.BeginsWithRecord()) {
        Fail(item.input.path, "changed while it was packed");
    }
}

// The output as a record's packer writes to it; an error is kept as RecordInput keeps one.
class RecordOutput final : public ByteSink {
  public:
    explicit RecordOutput(Spool& out) : out_(out) {}
    bool Put(const uint8_t* bytes, uint32_t count) override {
        try {
            out_.Write(bytes, count);
            return true;
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }
    void RaiseError() const {
        if (error_) std::rethrow_exception(error_);
    }

  private:
    Spool& out_;
    std::exception_ptr error_;
};

// The files of a record one after another, as one input: a file of its own, or the files of
// a solid block in their order. Each is opened when its turn comes, so one file is open at a
// time.
class UnitInput final : public ByteSource {
  public:
    UnitInput(const std::vector<CheckedInput>& inputs, const PackedUnit& unit, const Pace& pace,
              bool counted = true)
        : inputs_(inputs), unit_(unit), pace_(pace), counted_(counted) {
        Next();
    }
    bool Get(uint8_t* bytes, uint32_t capacity, uint32_t& count) override {
        for (;;) {
            if (!file_) {
                count = 0;
                return true;
            }
            if (!file_->Get(bytes, capacity, count)) return false;
            if (count != 0) return true;
            // Opened while the C packer runs: a failure is kept and raised once it returns.
            try {
                Next();
            } catch (...) {
                error_ = std::current_exception();
                return false;
            }
        }
    }
    void RaiseError() const {
        if (error_) std::rethrow_exception(error_);
        if (file_) file_->RaiseError();
    }
    // Get for a caller that is not C code, into kPiece bytes: how many were read, 0 at the
    // end; a failure is thrown.
    uint32_t Read(uint8_t* bytes) {
        uint32_t count = 0;
        if (!Get(bytes, kPiece, count)) {
            RaiseError();
            Fail(inputs_[unit_.members[next_ - 1]].input.path, "cannot be read");
        }
        return count;
    }
    // Whether a file read so far begins with a packed-file record's magic.
    bool AnyBeginsWithRecord() const {
        return beginsWithRecord_ || (file_ && file_->BeginsWithRecord());
    }

  private:
    void Next() {
        if (file_ && file_->BeginsWithRecord()) beginsWithRecord_ = true;
        file_.reset();
        if (next_ < unit_.members.size()) {
            file_ = std::make_unique<RecordInput>(inputs_[unit_.members[next_]], pace_, counted_);
            ++next_;
        }
    }

    const std::vector<CheckedInput>& inputs_;
    const PackedUnit& unit_;
    const Pace& pace_;
    bool counted_;
    size_t next_ = 0;
    std::unique_ptr<RecordInput> file_;
    std::exception_ptr error_;
    bool beginsWithRecord_ = false;
};

// The LZMA settings of a package's records: an 8 MiB dictionary (xz -6's) for a file of its
// own, so that an encoder takes about 100 MB and one per job fits a build machine (two at once,
// about 210 MB, for a file of any size), where the encoder's default of 16 MiB takes about
// 190 MB each; kBlockDictionary for a solid block (an encoder of about 190 MB, at most 64 MiB
// of input); 64 KiB for a record with nothing far to find (NeedsFarWindow), decided for a
// block over all its files; and no larger a dictionary than the record needs, so a small one
// costs little to pack and to unpack. A block with far things to find weighs longer matches
// (kBlockFastBytes).
LzmaSettings PackageLzmaSettings(uint64_t size, bool farWindow, bool block) {
    LzmaSettings settings;
    settings.dictionarySize = !farWindow ? kLzmaNearWindow : block ? kBlockDictionary : 1u << 23;
    settings.inputSize = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
    if (farWindow && block) {
        settings.fastBytes = kBlockFastBytes;
        settings.cutValue = kBlockCutValue;
    }
    return settings;
}

// Whether the LZMA record of a unit could gain from more than a 64 KiB window
// (LzmaWindowProbe). Its files are read for it once before they are packed, to their end only
// when nothing was found: that read costs little beside the encoder's time, which the small
// window cuts to a fifth for such files.
bool NeedsFarWindow(const std::vector<CheckedInput>& inputs, const PackedUnit& unit, uint64_t size,
                    const Pace& pace) {
    if (size <= kLzmaNearWindow) return false;
    UnitInput input(inputs, unit, pace, false);
    LzmaWindowProbe probe;
    std::vector<uint8_t> piece(kPiece);
    while (!probe.Decided()) {
        const uint32_t count = input.Read(piece.data());
        if (count == 0) break;
        probe.Add(piece.data(), count);
    }
    return probe.NeedsFarWindow();
}

// A zlib, LZMA or zstd record of a unit's files, packed as they are read (PackDeflateTo,
// PackLzmaTo, PackZstdTo at `zstdLevel`): the header's packed length is written once known.
// Returns whether one of the files begins with a packed-file record's magic.
bool WritePackedRecord(Spool& out, const std::vector<CheckedInput>& inputs, const PackedUnit& unit,
                       const Pace& pace, int zstdLevel) {
    const CheckedInput& first = inputs[unit.members.front()];
    const Method method = first.input.method;
    const bool block = unit.members.size() > 1;
    uint64_t size = 0;
    for (const size_t member : unit.members) size += inputs[member].size;
    const LzmaSettings settings =
        method == Method::kLzma
            ? PackageLzmaSettings(size, NeedsFarWindow(inputs, unit, size, pace), block)
            : LzmaSettings();
    UnitInput input(inputs, unit, pace);
    uint8_t header[kRecordHeaderSize];
    const int number = method == Method::kLzma   ? kMethodLzma
                       : method == Method::kZstd ? kMethodZstd
                                                 : kMethodZlib;
    PutRecordHeader(header, number, static_cast<uint32_t>(size), 0);
    out.Write(header, sizeof(header));
    RecordOutput output(out);
    uint64_t packedLength = 0;
    const int result = method == Method::kLzma ? PackLzmaTo(input, output, packedLength, settings)
                       : method == Method::kZstd
                           ? PackZstdTo(input, output, packedLength, zstdLevel)
                           : PackDeflateTo(input, output, packedLength);
    input.RaiseError();
    output.RaiseError();
    if (result != 0) {
        const char* name = method == Method::kLzma   ? "LZMA"
                           : method == Method::kZstd ? "zstd"
                                                     : "zlib";
        Fail(first.input.path,
             std::string("packing failed (") + name + " code " + std::to_string(result) + ")");
    }
    out.Patch(kRecordPackedLengthOffset, static_cast<uint32_t>(packedLength));
    return input.AnyBeginsWithRecord();
}

// Whether a unit's files may be written as they are, each a stored entry of its own, when
// their record does not pay: files the stub unpacks from a record, which excludes the main
// program (the stub always unpacks it from one) and files listed in the earlier layout
// (--as-stored-records, where a listed record stays one).
bool MayBeStoredAsTheyAre(const std::vector<CheckedInput>& inputs, const PackedUnit& unit) {
    return std::all_of(unit.members.begin(), unit.members.end(),
                       [&](size_t member) { return inputs[member].unpack; });
}

// Whether a record pays for itself: it saves at least 1/kLeastSaving (2%) of its unpacked
// bytes, counting the signature block behind it, which a file stored as it is does without.
// A record that saves less is nearly all literals, which the stub's LZMA decoder takes a bit
// at a time (WebP images unpack at about 17 MB/s, where a copy runs at hundreds), for next to
// nothing in size. The mark bounds what storing costs: a package whose every record were
// stored just below it would be at most about 2% larger than one with all of them packed.
//
// A unit of less than kLeastStoredUnit keeps its record whatever it saves: decoding it costs
// the stub at most a few milliseconds, and what storing would save is about the record's
// header and block, so small files keep the layout they had.
constexpr uint64_t kLeastSaving = 50;
constexpr uint64_t kLeastStoredUnit = 64u << 10;
bool RecordPays(uint64_t unpacked, uint64_t packed) {
    return unpacked < kLeastStoredUnit ||
           (packed < unpacked && (unpacked - packed) * kLeastSaving >= unpacked);
}

// Packs the records of the units on `jobs` threads while the calling thread writes the
// package in list order, so its bytes are the same for any number of jobs. Each worker packs
// one unit whole into a Spool. The writer hands the package to the unit whose turn it is and
// waits until it is packed: a record longer than the Spool's memory goes on straight into the
// package from then on, what it had packed ahead moved there first; then the writer appends
// what waits (or hashes what was written straight). A worker takes the next unit only while
// it lies fewer than kLookahead x `jobs` units ahead of the one being written: enough that a
// quick record (an incompressible file) never leaves a worker idle behind a slow one, yet at
// most that many records wait, each in at most kKeptInMemory bytes of memory (the rest in a
// file until its turn comes), beside a piece and the packer's state for each worker. Memory
// stays bounded whatever the inputs' sizes, and the disk holds the package and what the
// records packed ahead of their turn wait in. Stored inputs are copied by the writer
// itself; the workers pass over them. A unit whose record does not pay (RecordPays) is
// dropped once packed, and its files copied by the writer as stored inputs are: the decision
// depends on the packed bytes alone, so it is the same for any number of jobs, and no input
// is held twice.
class Packer {
  public:
    // `blockSize`: the size of the signature block behind each record.
    Packer(const CheckedRequest& checked, Output& out, Progress& progress, unsigned jobs,
           uint32_t blockSize)
        : inputs_(checked.inputs),
          units_(checked.units),
          zstdLevel_(checked.zstdLevel),
          out_(out),
          blockSize_(blockSize),
          pace_{progress, stopping_, out.Target()},
          slots_(units_.size()),
          window_(kLookahead * std::max(jobs, 1u)) {
        try {
            const size_t threads = std::min<size_t>(std::max(jobs, 1u), units_.size());
            for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
        } catch (...) {
            StopAndJoin();
            throw;
        }
    }
    ~Packer() { StopAndJoin(); }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // Appends the record of unit `index` once it is packed, its digest begun (BeginRecord),
    // and returns true; or returns false, having written nothing, when the unit's files are to
    // be stored as they are. A record whose packing failed is appended as far as it was
    // written before its failure is raised: what fails first is what one thread writing the
    // package in turn would have met first.
    bool Append(size_t index) {
        Slot slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The output is the unit's until it is done: the writer waits.
            handed_.store(index, std::memory_order_release);
            changed_.wait(lock, [&] { return slots_[index].done; });
            slot = std::move(slots_[index]);
        }
        if (slot.asTheyAre) return false;
        out_.BeginRecord();
        // A record written straight met any failure of the package's own as it was written.
        if (slot.spool && !(slot.error && slot.spool->Straight())) slot.spool->AppendTo(out_);
        if (slot.error) std::rethrow_exception(slot.error);
        return true;
    }

    // The unit `index` is written: the units up to the window beyond it may be packed.
    void Written(size_t index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            turn_ = index + 1;
        }
        changed_.notify_all();
    }

  private:
    struct Slot {
        std::unique_ptr<Spool> spool;
        std::exception_ptr error;
        bool asTheyAre = false;  // the record did not pay: its files are stored as they are
        bool done = false;
    };

    void Work() {
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping_ || next_ >= slots_.size() || next_ < turn_ + window_;
                });
                if (stopping_ || next_ >= slots_.size()) return;
                index = next_++;
            }
            Slot slot;
            try {
                const PackedUnit& unit = units_[index];
                if (inputs_[unit.members.front()].input.method != Method::kStored) {
                    slot.spool =
                        std::make_unique<Spool>(out_, out_.SpoolPath(index), handed_, index);
                    // A file that begins as a record does stays in one: stored as it is,
                    // extract --unpack would unpack it.
                    const bool beginsWithRecord =
                        WritePackedRecord(*slot.spool, inputs_, unit, pace_, zstdLevel_);
                    uint64_t unpacked = 0;
                    for (const size_t member : unit.members) unpacked += inputs_[member].size;
                    if (!beginsWithRecord && MayBeStoredAsTheyAre(inputs_, unit) &&
                        !RecordPays(unpacked, slot.spool->Size() + blockSize_)) {
                        slot.spool->Withdraw();
                        slot.spool.reset();
                        slot.asTheyAre = true;
                    }
                }
            } catch (...) {
                slot.error = std::current_exception();
            }
            slot.done = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slots_[index] = std::move(slot);
            }
            changed_.notify_all();
        }
    }

    void StopAndJoin() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    const std::vector<CheckedInput>& inputs_;
    const std::vector<PackedUnit>& units_;
    int zstdLevel_;
    Output& out_;
    uint32_t blockSize_;
    std::atomic<bool> stopping_{false};
    Pace pace_;
    std::vector<Slot> slots_;
    size_t window_;
    size_t next_ = 0;  // the next unit a worker takes
    size_t turn_ = 0;  // the unit the writer waits for or writes
    // The unit the output is handed to: written by the writer, read by the workers as they
    // write, so that it costs no lock; what the writer wrote before is theirs to see.
    std::atomic<size_t> handed_{SIZE_MAX};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

// The stub's image, with the keys and the policy asked for written into its copy's key slot,
// and the block over its digest.
void WriteStub(Output& out, const PackageRequest& request, const Blocks& blocks,
               const StubResources& resources) {
    CUFile stub;
    if (!stub.OpenForRead(Wide(request.stub))) Fail(request.stub, "cannot be read");
    std::vector<uint8_t> image(stub.GetSize());
    uint32_t got = 0;
    if (image.empty() || !stub.Read(image.data(), static_cast<uint32_t>(image.size()), &got) ||
        got != image.size()) {
        Fail(request.stub, "cannot be read");
    }
    stub.Close();
    if (request.writeKeys || request.modernOnly) {
        // The copy in the package trusts the keys asked for; the stub's file stays as it is.
        // The slot is found in the image read here, the bytes that are written.
        CMFile memory;
        TrustedKeys own;
        KeySlotPlace place;
        if (!memory.Attach(image.data(), static_cast<uint32_t>(image.size())) ||
            ReadKeySlot(memory, own, &place) != kOk) {
            Fail(request.stub, "changed while it was packed");
        }
        memory.Close();
        const TrustedKeys keys = CopyKeys(own, request);
        // An earlier stub's slot holds the DSA keys alone (the request's check has refused
        // anything more for it).
        const size_t size = place.modern ? sizeof(keys) : sizeof(keys.dsa);
        std::memcpy(image.data() + place.offset + kKeySlotMarkerSize, &keys, size);
    }
    // The vendor's icon and version go in before the image is digested and signed.
    if (!resources.Empty()) image = WithStubResources(image, resources, request.stub);
    // The closing digest reads the fields that signing for Windows rewrites as zeros, where
    // the package's reader finds them: in the image's headers.
    bool found = false;
    PeSigningFields fields;
    if (!FindPeSigningFieldsAtStart(image.data(), static_cast<uint32_t>(image.size()), found,
                                    fields)) {
        Fail(request.stub, "is no PE image: its headers run past its end");
    }
    if (found) out.BlankFields(fields);
    out.Write(image);
    // The image's digest leaves out the fields that signing for Windows rewrites.
    uint8_t digest[32];
    const auto size = static_cast<uint32_t>(image.size());
    blocks.Sha256() ? Sha256OfSignedBuffer(image.data(), size, digest)
                    : Md5OfSignedBuffer(image.data(), size, digest);
    out.Write(blocks.Inner(digest));
}

// Every unit in turn, each packed one followed by the block over its record; returns the
// directory's view of them (the main program's range first, listed or not). The files of a
// solid block are listed one after another, each with the block's range and its own slice of
// its unpacked bytes, and a name that begins with kSolidMemberNamePrefix. A unit whose record
// did not pay lists its files stored as they are, one after another, as --method stored
// lists a file. The records are packed on `jobs` threads (Packer), the package written here
// in order.
DirectoryContents WriteFiles(Output& out, const CheckedRequest& checked, const Blocks& blocks,
                             Progress& progress, unsigned jobs) {
    DirectoryContents contents;
    contents.storedName = checked.storedName;
    contents.storedCommandLine = checked.storedCommandLine;
    contents.folders = checked.folders;
    const std::atomic<bool> never{false};
    const Pace pace{progress, never, out.Target()};
    Packer packer(checked, out, progress, jobs, blocks.Size());
    // The main program is listed only when it has a name.
    const auto list = [&](const DirectoryEntry& entry) {
        if (!entry.name.empty()) contents.entries.push_back(entry);
    };
    for (size_t u = 0; u < checked.units.size(); ++u) {
        const PackedUnit& unit = checked.units[u];
        const CheckedInput& first = checked.inputs[unit.members.front()];
        const auto offset = static_cast<uint32_t>(out.Position());
        if (first.input.method == Method::kStored) {
            CopyStored(out, first, pace);
        } else if (!packer.Append(u)) {
            packer.Written(u);
            for (const size_t member : unit.members) {
                const CheckedInput& item = checked.inputs[member];
                const auto start = static_cast<uint32_t>(out.Position());
                CopyStored(out, item, pace, true);
                list({item.name, start, static_cast<uint32_t>(item.size), item.time, item.path});
            }
            continue;
        }
        packer.Written(u);
        auto length = static_cast<uint32_t>(out.Position() - offset);
        if (first.input.method != Method::kStored) {
            uint8_t digest[32];
            out.EndRecord(digest);
            out.Write(blocks.Inner(digest));
            length += blocks.Size();
        }
        if (unit.members.front() == 0) {
            contents.mainProgramOffset = offset;
            contents.mainProgramLength = length;
        }
        const bool block = unit.members.size() > 1;
        uint32_t sliceStart = 0;  // a block holds at most kMaxBlockInput bytes
        for (const size_t member : unit.members) {
            const CheckedInput& item = checked.inputs[member];
            DirectoryEntry entry{item.name, offset, length, item.time, item.path, item.unpack};
            if (block) {
                // A stub that reads "NAME" alone refuses the file: Windows makes no file
                // whose name holds '?'.
                entry.name.insert(entry.name.begin(), kSolidMemberNamePrefix);
                entry.sliced = true;
                entry.sliceStart = sliceStart;
                entry.sliceLength = static_cast<uint32_t>(item.size);
                sliceStart += entry.sliceLength;
            }
            list(entry);
        }
    }
    return contents;
}

// The directory's record with its block, then the trailer.
void WriteDirectory(Output& out, const DirectoryContents& contents, const Blocks& blocks,
                    const fs::path& output) {
    const std::vector<uint8_t> directory = BuildDirectory(contents);
    const auto directoryOffset = static_cast<uint32_t>(out.Position());
    std::vector<uint8_t> record;
    if (PackRecord(directory.data(), static_cast<uint32_t>(directory.size()), kMethodZlib,
                   record) != 0) {
        Fail(output, "packing the directory failed");
    }
    out.Write(record);
    uint8_t digest[32];
    const auto size = static_cast<uint32_t>(record.size());
    blocks.Sha256() ? Sha256OfBuffer(record.data(), size, digest)
                    : Md5OfBuffer(record.data(), size, digest);
    out.Write(blocks.Inner(digest));
    out.Write(BuildTrailer(directoryOffset));
}

// Signs the package: the closing block over every byte before it, hashed as it was written;
// then the file takes its name.
void SignAndCommit(Output& out, const PackageRequest& request, const Blocks& blocks) {
    uint8_t digest[32];
    if (request.digestBlock) out.Write("\r\n", kDigestBlockGap);
    // A raw or P-256 block's digest leaves out the fields that Windows signing rewrites, so
    // the package may be signed with Authenticode afterwards.
    out.Sign(digest);
    out.Write(request.digestBlock ? MakeDigestBlock(digest) : blocks.Closing(digest));
    out.Commit();
}

// The jobs this build may run. The 32-bit Windows build packs on its one thread: with more
// threads of any kind (packing or hashing) it crashes under the 32-bit Wine of the test
// machines, run by qemu's user emulation, where Wine's own per-thread data trips its
// assertions ("ntdll_set_exception_jmp_buf"), a sign of the emulation rather than of this
// code, which ThreadSanitizer finds clean. Threads that cannot be tested here are not
// shipped; the bytes are the same either way.
unsigned UsableJobs(unsigned asked) {
#if defined(_WIN32) && defined(__i386__)
    (void)asked;
    return 1;
#else
    return asked;
#endif
}

// What a package holds and how it is closed, once it is written.
WrittenPackage Written(const PackageRequest& request, const CheckedRequest& checked,
                       uint64_t stubBytes, uint64_t size) {
    WrittenPackage written;
    written.files = checked.inputs.size();
    written.bytesIn = checked.inputBytes;
    written.bytesOut = size;
    written.stubBytes = stubBytes;
    if (request.digestBlock) {
        written.closing = SIG_KIND_MD5;
    } else if (request.p256Signer) {
        written.closing = SIG_KIND_P256;
        P256KeyId(request.p256Signer->PublicKey(), written.keyId);
    }
    return written;
}

}  // namespace

std::string PackageTooLarge(uint64_t reached) {
    return "the package would exceed 2 GiB: it reached " + std::to_string(reached) +
           " bytes while it was packed, and a package holds at most " + std::to_string(kMaxPackage);
}

WrittenPackage WritePackage(const PackageRequest& request, const fs::path& output) {
    std::vector<fs::path> inputs = {request.stub, request.mainProgram.path};
    for (const InputFile& file : request.files) inputs.push_back(file.path);
    inputs.insert(inputs.end(), request.keyFiles.begin(), request.keyFiles.end());
    CheckOutputPath(output, inputs, request.keyFolders);
    const CheckedRequest checked = CheckRequest(request);
    CheckStoredMainProgram(checked.inputs[0]);
    const StubResources resources = LoadStubResources(request);
    Progress progress("packing", checked.inputBytes, false);
    const Blocks blocks(request, output);
    const unsigned jobs = UsableJobs(request.jobs);
    // The closing digest of a digest block covers the text bytes alone; the records' digests
    // are of their blocks' kind, and taken only when those blocks are signed. With more than
    // one job, the hashing runs on a thread of its own.
    const std::optional<RangeDigest::Kind> records =
        blocks.InnerSigned() ? std::optional(blocks.DigestKind()) : std::nullopt;
    Output out(output, request.digestBlock ? RangeDigest::kTextMd5 : blocks.DigestKind(), records,
               jobs > 1);
    WriteStub(out, request, blocks, resources);
    const uint64_t stubBytes = out.Position();
    const DirectoryContents contents = WriteFiles(out, checked, blocks, progress, jobs);
    WriteDirectory(out, contents, blocks, output);
    SignAndCommit(out, request, blocks);
    progress.Finish();
    return Written(request, checked, stubBytes, out.Position());
}

}  // namespace sfx::pack
