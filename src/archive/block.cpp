// A solid block written out: its record unpacked once, streaming, and cut into its files.
#include <memory>
#include <string>
#include <vector>

#include "archive/extraction.h"
#include "common/common.h"

namespace sfx {
namespace {

// Takes the block's unpacked bytes in order and writes each file's slice of them: folders
// made and held, file written, closed and its time set, then the next file. The slices were
// checked to tile the bytes; a byte past the last slice is refused all the same.
class BlockWriter final : public ByteSink {
  public:
    BlockWriter(const PackedFileEntry* members, size_t count, const std::wstring& folder,
                HeldFolders& folders)
        : members_(members), count_(count), folder_(folder), folders_(folders) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    bool Put(const uint8_t* bytes, uint32_t count) override {
        while (count > 0) {
            if (!out_ && !BeginNext()) return false;
            const uint32_t take = count < left_ ? count : left_;
            if (!out_->Put(bytes, take)) return Fail(out_->Error());
            bytes += take;
            count -= take;
            left_ -= take;
            if (left_ == 0 && !FinishCurrent()) return false;
        }
        return true;
    }

    // After the record's last byte: the files of no bytes at its end are made. False when a
    // file's bytes fell short or one could not be made.
    bool Complete() {
        if (out_) return Fail(kErrorFileInvalid);
        while (current_ < count_) {
            if (members_[current_].sliceLength != 0) return Fail(kErrorFileInvalid);
            if (!Open() || !FinishCurrent()) return false;
        }
        return true;
    }

    // Leaves nothing of the block: the file being written and every file finished, whose bytes
    // came from a record that turned out bad. Their folders are still held.
    void Abandon() {
        out_.reset();
        for (size_t i = 0; i < current_; ++i) DeleteFileAtPath(JoinPath(folder_, members_[i].name));
    }

    Result error() const { return error_; }
    // The file that was being written, counted from the block's first.
    size_t current() const { return current_ < count_ ? current_ : count_ - 1; }

  private:
    bool Fail(Result code) {
        error_ = code;
        return false;
    }

    // Opens the next file that takes bytes, making the empty ones before it on the way.
    bool BeginNext() {
        while (current_ < count_ && members_[current_].sliceLength == 0) {
            if (!Open() || !FinishCurrent()) return false;
        }
        if (current_ == count_) return Fail(kErrorFileInvalid);  // a byte past the last slice
        return Open();
    }

    bool Open() {
        const PackedFileEntry& member = members_[current_];
        const Result made = folders_.Make(folder_, member.name);
        if (made != kOk) return Fail(made);
        out_ = std::make_unique<OutputFile>(JoinPath(folder_, member.name));
        left_ = member.sliceLength;
        return true;
    }

    bool FinishCurrent() {
        out_->SetTimeOnFinish(members_[current_].time);
        if (!out_->Finish()) return Fail(out_->Error());
        out_.reset();
        ++current_;
        return true;
    }

    const PackedFileEntry* members_;
    size_t count_;
    const std::wstring& folder_;
    HeldFolders& folders_;
    size_t current_ = 0;  // the files before it are finished
    uint32_t left_ = 0;   // of the current file's slice
    std::unique_ptr<OutputFile> out_;
    Result error_ = kErrorFileInvalid;
};

}  // namespace

Result ExtractBlock(const std::vector<PackedFileEntry>& entries, const ExtractionUnit& unit,
                    ArchiveView& source, const std::wstring& folder, HeldFolders& folders,
                    size_t& failedAt) {
    const PackedFileEntry& first = entries[unit.first];
    BlockWriter writer(&first, unit.count, folder, folders);
    uint32_t produced = 0;
    Result result = UnpackRecordTo(source, first.offset, first.length, writer, produced);
    // The files of no bytes at the end are made once the record has given all it holds.
    if (result == kOk && produced == unit.unpackedLength && !writer.Complete()) {
        result = kErrorWriteFault;
    }
    if (result == kErrorWriteFault) {
        result = writer.error();
    } else if (result == kErrorReadFault) {
        result = ReadError(source);
    } else if (result != kOk || produced != unit.unpackedLength) {
        result = kErrorFileInvalid;
    }
    if (result != kOk) {
        writer.Abandon();
        failedAt = unit.first + writer.current();
    }
    return result;
}

}  // namespace sfx
