// The plan of an extraction: the entries cut into units (single files and solid blocks), what
// can be refused before a byte is written, what each unit's unpacking takes, and how many
// workers write them.
#include "archive/extraction.h"
#include "common/common.h"
#include "workers/workers.h"

namespace sfx {
namespace {

// What unpacking takes besides the LZMA dictionary: the packed bytes' buffer and the unpacked
// bytes' (zlib's, or the dictionary's pieces on their way out), and the decoder's own state.
constexpr uint64_t kUnpackBuffers = 2ull * kUnpackPieceSize;
constexpr uint64_t kDecoderState = 64 * 1024;
// What copying a stored file takes at most: ExtractSingleEntry's piece.
constexpr uint64_t kCopyMemory = 1024 * 1024;
// The LZMA decoder's smallest dictionary, whatever the properties say.
constexpr uint32_t kLzmaSmallestDictionary = 4096;
// The zstd decoder's own state besides its window: its context, tables and the block buffers
// on either side of the window.
constexpr uint64_t kZstdDecoderState = 512 * 1024;
// The largest window a zstd frame may ask for, taken for a record whose frames are not known.
constexpr uint32_t kZstdLargestWindow = uint32_t{1} << kZstdMaxWindowLog;
// The largest file written in parts: the stream's positions stop at 2 GiB.
constexpr uint32_t kLargestSplitFile = INT32_MAX;

// A record's header, as far as the plan needs it.
struct RecordHeader {
    int method = 0;  // 0: the range holds no record
    uint32_t unpackedLength = 0;
    uint32_t packedLength = 0;
    uint32_t dictionary = 0;               // LZMA's, from its property bytes
    uint32_t window = kZstdLargestWindow;  // zstd's, once its frames were walked
};

// Reads the header at the start of [offset, offset + length), as UnpackRecordTo does: a magic
// cut short is no record (`method` 0), the rest of a header cut short reads as zeros. False
// with the reason only when the file could not be read.
bool ReadRecordHeader(ArchiveView& source, uint32_t offset, uint32_t length, RecordHeader& header,
                      Result& error) {
    uint8_t bytes[kRecordHeaderSize + kLzmaPropsSize] = {};
    if (length < kRecordMagicSize) return true;
    const uint32_t inside = length < sizeof(bytes) ? length : sizeof(bytes);
    if (!ReadZeroFilled(source, offset, bytes, inside)) {
        error = ReadError(source);
        return false;
    }
    header.method = RecordMethod(bytes);
    header.unpackedLength = LoadUInt32LE(bytes + kRecordMagicSize);
    header.packedLength = LoadUInt32LE(bytes + kRecordPackedLengthOffset);
    header.dictionary = LoadUInt32LE(bytes + kRecordHeaderSize + 1);
    return true;
}

// Walks a zstd record's frames into `grouper`, and when they are all there and good gives
// `header` the largest window they ask for: 0 then; the reason when the file could not be
// read; kBadData otherwise, which is left to the writing to say (the header keeps the
// largest window a frame may have).
Result WalkFrames(ArchiveView& source, uint32_t offset, uint32_t length, RecordHeader& header,
                  FrameGrouper& grouper) {
    if (length < kRecordHeaderSize || header.packedLength > length - kRecordHeaderSize) {
        return kBadData;
    }
    RangeReader reader(source, uint64_t{offset} + kRecordHeaderSize, header.packedLength);
    const Result walked =
        WalkZstdFrames(reader, header.packedLength, header.unpackedLength, &grouper);
    if (walked == kOk) header.window = grouper.window();
    return walked == kErrorReadFault ? ReadError(source) : walked;
}

// A unit whose file could not be read while it was planned is refused with the reason, as a
// block's header that cannot be read is: the unit would meet the same fault.
bool RefuseUnread(Result walked, ExtractionUnit& unit) {
    if (walked == kOk || walked == kBadData) return false;
    unit.refused = walked;
    unit.refusedAt = unit.first;
    return true;
}

// What unpacking a record of this header takes: buffers, state and, for LZMA, a dictionary of
// the stream's size but never more than U (as the decoder allocates it); for zstd the largest
// window of its frames.
uint64_t UnpackMemory(const RecordHeader& header) {
    uint64_t memory = kUnpackBuffers + kDecoderState;
    if (header.method == kMethodLzma) {
        uint32_t dictionary = header.dictionary;
        if (dictionary < kLzmaSmallestDictionary) dictionary = kLzmaSmallestDictionary;
        memory += dictionary < header.unpackedLength ? dictionary : header.unpackedLength;
    } else if (header.method == kMethodZstd) {
        memory += kZstdDecoderState + header.window;
    }
    return memory;
}

bool SameBlock(const PackedFileEntry& a, const PackedFileEntry& b) {
    return a.sliced && b.sliced && a.offset == b.offset && a.length == b.length;
}

// The units of a file written in parts.
void AddParts(const std::vector<FramePart>& parts, const PackedFileEntry& entry,
              const ExtractionUnit& unit, ExtractionPlan& plan) {
    const size_t split = plan.splits.size();
    plan.splits.push_back(SplitFile{unit.first, parts.size()});
    for (const FramePart& frames : parts) {
        ExtractionUnit part = unit;
        part.part = true;
        part.split = split;
        part.partPosition = uint64_t{entry.offset} + kRecordHeaderSize + frames.offset;
        part.frames = frames;
        part.memory = kUnpackBuffers + kDecoderState + kZstdDecoderState + frames.window;
        plan.units.push_back(part);
    }
}

void PlanBlock(const std::vector<PackedFileEntry>& entries, ArchiveView& source,
               ExtractionUnit& unit) {
    const PackedFileEntry& first = entries[unit.first];
    RecordHeader header;
    Result error = kOk;
    if (!ReadRecordHeader(source, first.offset, first.length, header, error)) {
        unit.refused = error;
        unit.refusedAt = unit.first;
        return;
    }
    // U comes from the header before a byte is unpacked: the slices must tile it exactly.
    if (header.method == 0 || first.length < kRecordHeaderSize ||
        CheckSlices(&first, unit.count, header.unpackedLength) != kOk) {
        unit.refused = kErrorFileInvalid;
        unit.refusedAt = unit.first;
        return;
    }
    unit.unpackedLength = header.unpackedLength;
    if (header.method == kMethodZstd) {
        FrameGrouper grouper(kZstdPartContent);
        if (RefuseUnread(WalkFrames(source, first.offset, first.length, header, grouper), unit)) {
            return;
        }
    }
    for (size_t i = unit.first; i < unit.first + unit.count; ++i) {
        if (!IsWritableEntry(entries[i])) {
            unit.refused = kErrorInvalidName;
            unit.refusedAt = i;
            return;
        }
    }
    unit.memory = UnpackMemory(header);
}

// A single entry's unit; or, for a zstd record of more than one part, a unit for each part,
// all added to `plan`.
void PlanSingle(const PackedFileEntry& entry, ArchiveView& source, bool unpackStoredRecords,
                ExtractionUnit& unit, ExtractionPlan& plan) {
    if (!IsWritableEntry(entry)) {
        unit.refused = kErrorInvalidName;
        unit.refusedAt = unit.first;
        return;
    }
    RecordHeader header;
    Result error = kOk;
    // A header that cannot be read is left to the writing, which says why in its own terms.
    if ((entry.unpack || unpackStoredRecords) &&
        ReadRecordHeader(source, entry.offset, entry.length, header, error)) {
        // A stored entry whose bytes begin with a record's magic is unpacked too, when asked.
        unit.unpack = entry.unpack || header.method != 0;
    } else {
        unit.unpack = entry.unpack;
    }
    if (unit.unpack && header.method == kMethodZstd) {
        // Frames that are not all there and good are left to the writing, which refuses them
        // before it writes a byte.
        FrameGrouper grouper(kZstdPartContent);
        const Result walked = WalkFrames(source, entry.offset, entry.length, header, grouper);
        if (RefuseUnread(walked, unit)) return;
        if (walked == kOk && grouper.parts().size() > 1 &&
            header.unpackedLength <= kLargestSplitFile) {
            AddParts(grouper.parts(), entry, unit, plan);
            return;
        }
    }
    unit.memory = unit.unpack ? UnpackMemory(header) : kCopyMemory;
}

// A set of 32-bit hashes, open-addressed: 0 marks a free slot, and every hash kept has its
// low bit set.
class HashSet {
  public:
    explicit HashSet(size_t count) {
        size_t size = 16;
        while (size < 2 * count) size *= 2;
        slots_.assign(size, 0);
    }
    // True when the hash was there already.
    bool Insert(uint32_t hash) {
        uint32_t& slot = slots_[Find(hash)];
        const bool there = slot != 0;
        slot = hash | 1;
        return there;
    }
    bool Contains(uint32_t hash) const { return slots_[Find(hash)] != 0; }

  private:
    size_t Find(uint32_t hash) const {
        hash |= 1;
        const size_t mask = slots_.size() - 1;
        size_t at = hash & mask;
        while (slots_[at] != 0 && slots_[at] != hash) at = (at + 1) & mask;
        return at;
    }
    std::vector<uint32_t> slots_;
};

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// A character as it compares to its other case, for the hash: ASCII letters exactly; beyond
// ASCII a coarser fold that still puts the two cases of Latin-1, Latin Extended-A, Greek,
// Cyrillic and fullwidth letters together (their pairs differ in bit 0 or bit 5, or by 0x50
// for Cyrillic's first sixteen), and some other characters with them: a name taken for
// another costs workers, never a file.
uint32_t Folded(uint32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    if (c >= 0x450 && c <= 0x45F) c -= 0x50;
    return c & ~0x21u;
}

// Hashes (FNV-1a) the part of `name` at `start` onto `hash`, the hash of the parts before it,
// as Windows compares names: either separator alike, letters of either case alike, a final
// dot or blank dropped. Moves `start` to the next part, past the end after the last.
uint32_t HashPart(const std::wstring& name, size_t& start, uint32_t hash) {
    size_t end = start;
    while (end < name.size() && name[end] != L'\\' && name[end] != L'/') ++end;
    size_t kept = end;
    while (kept > start && (name[kept - 1] == L'.' || name[kept - 1] == L' ')) --kept;
    if (start != 0) hash = (hash ^ '\\') * kFnvPrime;
    for (size_t i = start; i < kept; ++i) {
        hash = (hash ^ Folded(CodeOf(name[i]))) * kFnvPrime;
    }
    start = end + 1;
    return hash;
}

}  // namespace

void FrameGrouper::Frame(const ZstdFrame& frame) {
    // What the decoder keeps of a frame's window: never more than its content.
    const uint32_t window = frame.window < frame.contentSize ? frame.window : frame.contentSize;
    if (window > window_) window_ = window;
    if (!open_) {
        parts_.push_back(FramePart{frame.offset, 0, frame.outputOffset, 0, 0});
        open_ = true;
    }
    FramePart& part = parts_.back();
    // The walk gives frames back to back, and content sizes that sum to at most U.
    part.length = frame.offset + frame.length - part.offset;
    part.contentSize += frame.contentSize;
    if (window > part.window) part.window = window;
    if (part.contentSize >= partContent_) open_ = false;
}

Result CheckSlices(const PackedFileEntry* members, size_t count, uint32_t unpackedLength) {
    uint32_t next = 0;  // never past unpackedLength
    for (size_t i = 0; i < count; ++i) {
        if (members[i].sliceStart != next) return kErrorFileInvalid;
        if (members[i].sliceLength > unpackedLength - next) return kErrorFileInvalid;
        next += members[i].sliceLength;
    }
    return next == unpackedLength ? kOk : kErrorFileInvalid;
}

bool EntriesOverlap(const std::vector<PackedFileEntry>& entries) {
    // Names compared by their hashes: two names that differ but hash alike only cost the
    // package its workers.
    HashSet files(entries.size());
    for (const PackedFileEntry& entry : entries) {
        uint32_t hash = kFnvBasis;
        for (size_t start = 0; start <= entry.name.size();)
            hash = HashPart(entry.name, start, hash);
        if (files.Insert(hash)) return true;
    }
    for (const PackedFileEntry& entry : entries) {
        uint32_t hash = kFnvBasis;
        for (size_t start = 0;;) {
            hash = HashPart(entry.name, start, hash);
            if (start > entry.name.size()) break;  // the file itself
            if (files.Contains(hash)) return true;
        }
    }
    return false;
}

unsigned ChooseWorkerCount(unsigned asked, unsigned cores, uint64_t largestMemory, uint64_t budget,
                           size_t units, bool overlapping) {
    uint64_t count = asked;
    if (count == 0) {
        count = cores;
        const uint64_t fit = largestMemory == 0 ? count : budget / largestMemory;
        if (count > fit) count = fit;
    }
    if (overlapping) count = 1;
    if (count > units) count = units;
    if (count > kMostWorkers) count = kMostWorkers;
    return count == 0 ? 1u : static_cast<unsigned>(count);
}

ExtractionPlan PlanExtraction(const std::vector<PackedFileEntry>& entries, ArchiveView& source,
                              bool unpackStoredRecords) {
    ExtractionPlan plan;
    for (size_t i = 0; i < entries.size();) {
        ExtractionUnit unit;
        unit.first = i;
        if (entries[i].sliced) {
            unit.block = true;
            while (i + unit.count < entries.size() &&
                   SameBlock(entries[i], entries[i + unit.count])) {
                ++unit.count;
            }
            PlanBlock(entries, source, unit);
        } else {
            const size_t before = plan.units.size();
            PlanSingle(entries[i], source, unpackStoredRecords, unit, plan);
            if (plan.units.size() != before) {
                for (size_t at = before; at < plan.units.size(); ++at) {
                    if (plan.units[at].memory > plan.largestMemory) {
                        plan.largestMemory = plan.units[at].memory;
                    }
                }
                i += unit.count;
                continue;
            }
        }
        plan.units.push_back(unit);
        // Nothing after a unit refused is written: the plan ends there.
        if (unit.refused != kOk) break;
        if (unit.memory > plan.largestMemory) plan.largestMemory = unit.memory;
        i += unit.count;
    }
    plan.runnable = plan.units.size();
    if (!plan.units.empty() && plan.units.back().refused != kOk) --plan.runnable;
    plan.overlapping = EntriesOverlap(entries);
    return plan;
}

}  // namespace sfx
