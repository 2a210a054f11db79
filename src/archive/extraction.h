// What the extraction's files share, private to the archive module: a reader of the held
// archive file for each worker, the file being written, the folders held while files are
// written in them, the plan of units and the two ways of writing a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "record/record.h"

namespace sfx {

class Mutex;

// A reader of the archive's held file with a position of its own: workers read the one held
// stream at once through views of it, each Seek and Read of the stream made under `lock`
// (none given: one reader alone). Bytes past the end of the file are not there, as for the
// stream itself; ReadZeroFilled reads them as zeros.
class ArchiveView final : public CGenFile {
  public:
    ArchiveView(CUFile& held, Mutex* lock);

    bool Read(void* buffer, uint32_t count, uint32_t* done) override;
    // Nothing is written through a view.
    bool Write(const void* buffer, uint32_t count, uint32_t* done) override;
    // Null: nothing reads blocks through a view (UnpackRecordTo reads pieces).
    uint8_t* ReadBlock(uint32_t) override { return nullptr; }
    void ReleaseBlock(uint8_t*) override {}
    uint32_t Seek(int32_t offset, int origin) override;
    void Close() override {}

    // Why the last read failed, as the held stream said it: a read that met the end 38.
    Result LastError() const { return lastError_; }

  private:
    CUFile& held_;
    Mutex* lock_;
    Result lastError_ = kOk;
};

// The file an entry or the main program is written to: made when its first bytes come (or
// when it is finished, if none do), and deleted on the way out unless it was finished, so a
// file cut short is never left behind.
class OutputFile final : public ByteSink {
  public:
    explicit OutputFile(std::wstring path) : path_(std::move(path)) {}
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Put(const uint8_t* bytes, uint32_t count) override;
    // The time Finish gives the file, through its open descriptor rather than by its path
    // again (a time that cannot be set is no failure, as it never was).
    void SetTimeOnFinish(int64_t seconds) {
        stamp_ = true;
        time_ = seconds;
    }
    // Closes the complete file; false when it could not be made.
    bool Finish();
    // Why the file could not be made or written, as the disk said it.
    Result Error() const;
    const std::wstring& path() const { return path_; }

  private:
    bool Make();

    std::wstring path_;
    CUFile file_;
    bool made_ = false;
    bool finished_ = false;
    bool stamp_ = false;
    int64_t time_ = 0;
};

// The folders that files are being written in, made when missing and held until Release (or
// the end): while held, none can be swapped for a link, so a path through them names the
// folder that was checked, for writing a file and for deleting one again.
class HeldFolders {
  public:
    HeldFolders() = default;
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;

    // Makes and holds the folders of `path` (its parts but the last, separated by '\') inside
    // `folder`, each checked to be a real folder before anything is made inside it; a folder
    // held already is taken as it is. 0, or HeldFolder::Hold's code.
    Result Make(const std::wstring& folder, const std::wstring& path);
    // The same for every part of `path`, the last too: an empty folder and those around it.
    Result MakeWhole(const std::wstring& folder, const std::wstring& path) {
        return Make(folder, path + L'\\');
    }
    // Lets go of every folder held.
    void Release() { held_.clear(); }
    size_t Count() const { return held_.size(); }

  private:
    struct Held {
        std::wstring path;
        HeldFolder folder;
    };
    std::vector<Held> held_;  // searched from the latest: files of one folder come together
};

// Why a read of the archive's file failed. What lies past its end reads as zeros; but a seek or
// a read that fails before the end, after the signature was checked, must not pass for data.
Result ReadError(const ArchiveView& source);

// Whether an entry's name may be written: a path (IsSafeEntryPath) or a name (IsSafeEntryName).
// A file of a solid block must be named by a path: its "NAME" is only for stubs that cannot
// read blocks.
bool IsWritableEntry(const PackedFileEntry& entry);

// One entry that is no file of a block, as ExtractEntry writes it, reading through `source`
// and holding its folders in `folders` (which keeps them). `unpack` overrides the entry's own.
Result ExtractSingleEntry(const PackedFileEntry& entry, bool unpack, ArchiveView& source,
                          const std::wstring& folder, HeldFolders& folders);

// One part of a file whose zstd record is cut into runs of whole frames: each unpacks on its
// own and is written at its place in the file.
struct FramePart {
    uint32_t offset = 0;        // of its first frame, from the record's first packed byte
    uint32_t length = 0;        // its frames' packed bytes
    uint32_t outputOffset = 0;  // where its bytes go in the file
    uint32_t contentSize = 0;
    uint32_t window = 0;  // the largest its decoder keeps: a frame's window, at most its content
};

// How a zstd record is cut into parts, told its frames in order: a part takes frames until it
// holds at least `partContent` bytes of content, so there are never more parts than U divided
// by `partContent`, plus one, however many frames the record holds.
class FrameGrouper final : public ZstdFrameVisitor {
  public:
    explicit FrameGrouper(uint32_t partContent) : partContent_(partContent) {}
    void Frame(const ZstdFrame& frame) override;
    const std::vector<FramePart>& parts() const { return parts_; }
    // The largest window of all the record's frames.
    uint32_t window() const { return window_; }

  private:
    uint32_t partContent_;
    std::vector<FramePart> parts_;
    bool open_ = false;  // the last part takes more frames
    uint32_t window_ = 0;
};

// The entries of ExtractAllFiles in list order, cut into units: a single entry, or a solid
// block's files (a run of consecutive entries with an "UNPK" slice and the same range), or one
// part of a single entry's zstd record (several units of the same entry, one after the other).
struct ExtractionUnit {
    size_t first = 0;  // index in the entries
    size_t count = 1;
    bool block = false;
    bool unpack = false;          // a single entry's bytes are a record to unpack
    uint32_t unpackedLength = 0;  // a block's U, from its record's header
    uint64_t memory = 0;          // what writing it takes, buffers and dictionary
    Result refused = kOk;         // known before anything is written: a bad name or slices
    size_t refusedAt = 0;         // the entry that `refused` counts at
    // A part: the file it writes (the plan's `splits`), and its frames' place in the archive.
    bool part = false;
    size_t split = 0;
    uint64_t partPosition = 0;  // of its first frame in the archive's file
    FramePart frames;
};
// A file written by several parts.
struct SplitFile {
    size_t entry = 0;
    size_t parts = 0;
};
// The units end at the first one refused, if any: nothing after it is written.
struct ExtractionPlan {
    std::vector<ExtractionUnit> units;
    std::vector<SplitFile> splits;
    size_t runnable = 0;       // the units before the one refused
    bool overlapping = false;  // entries that must be written one after the other
    uint64_t largestMemory = 0;
};

// The content a part of a zstd record takes at least: sfxpack's frames of 8 MiB are a part
// each.
constexpr uint32_t kZstdPartContent = 4 * 1024 * 1024;
// Reads what the plan needs of each unit through `source` (the headers of the records to
// unpack) and checks what can be checked before a byte is written: names, and that a block's
// slices tile its unpacked bytes. Never fails: a unit that cannot be written says why.
ExtractionPlan PlanExtraction(const std::vector<PackedFileEntry>& entries, ArchiveView& source,
                              bool unpackStoredRecords);

// 0 when the slices of `count` consecutive block files tile [0, unpackedLength) exactly, in
// order; 1006 for a gap, an overlap, a slice out of order or past the end, or bytes left over.
Result CheckSlices(const PackedFileEntry* members, size_t count, uint32_t unpackedLength);

// Whether two entries would write the same file, or one's file is the other's folder, as
// Windows compares names (letters of either case alike, a final dot or blank dropped): such a
// package is written in list order on one thread, so that the later entry wins as it always
// has. Names are compared by hashes of a fold coarser than Windows' beyond ASCII: two that
// differ may be taken for one (the package then loses its workers), never the other way.
bool EntriesOverlap(const std::vector<PackedFileEntry>& entries);

// How many workers write `units` units: `asked`, or with 0 one per core as far as `budget`
// bytes hold `largestMemory` each (at least one); never more than there are units, and one for
// overlapping entries.
unsigned ChooseWorkerCount(unsigned asked, unsigned cores, uint64_t largestMemory, uint64_t budget,
                           size_t units, bool overlapping);

// A file that several workers write at once, each part at its own offset, through one
// descriptor: its folders are made and held and the file made when the first bytes come (or
// when the last part is done, if none do); the last part done closes it and sets its time; and
// unless every part was done it is deleted when this goes, after the workers, so that nothing
// is left of a file any part of which failed.
class SharedOutputFile {
  public:
    SharedOutputFile(const std::wstring& folder, const PackedFileEntry& entry, size_t parts);
    ~SharedOutputFile();
    SharedOutputFile(const SharedOutputFile&) = delete;
    SharedOutputFile& operator=(const SharedOutputFile&) = delete;

    // Writes `count` bytes at `offset` (below 2 GiB, as every position of a stream): 0, or why
    // the folders or the file could not be made or written.
    Result Write(uint32_t offset, const uint8_t* bytes, uint32_t count);
    // One part is done: the last closes the file and sets its time. 0, or why it failed.
    Result PartDone();

  private:
    Result MakeLocked();

    std::unique_ptr<Mutex> lock_;
    const std::wstring& folder_;
    const PackedFileEntry& entry_;
    std::wstring path_;
    size_t partsLeft_;
    HeldFolders folders_;
    CUFile file_;
    bool made_ = false;
    bool finished_ = false;
};

// One part of a split file, the unit given: its frames unpacked and written at their place.
// The entry's code (1006 for bad data, the disk's own number otherwise) on failure.
Result ExtractPart(const ExtractionUnit& unit, ArchiveView& source, SharedOutputFile& out);

// A solid block's files, the unit given, written from one unpacking of its record: each file's
// folders made and held, the file written, closed and its time set, then the next. On failure
// none of its files is left; `failedAt` takes the index of the file being written.
Result ExtractBlock(const std::vector<PackedFileEntry>& entries, const ExtractionUnit& unit,
                    ArchiveView& source, const std::wstring& folder, HeldFolders& folders,
                    size_t& failedAt);

}  // namespace sfx
