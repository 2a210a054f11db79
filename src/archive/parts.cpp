// Files written in parts: a zstd record's runs of frames unpacked by several workers at once,
// each written at its place in the one file they share.
#include <string>

#include "archive/extraction.h"
#include "common/common.h"
#include "workers/workers.h"

namespace sfx {
namespace {

// Gives a part's bytes to the shared file, each piece after the one before.
class PartSink final : public ByteSink {
  public:
    PartSink(SharedOutputFile& out, uint32_t offset) : out_(out), next_(offset) {}
    bool Put(const uint8_t* bytes, uint32_t count) override {
        error = out_.Write(next_, bytes, count);
        next_ += count;
        return error == kOk;
    }
    Result error = kOk;

  private:
    SharedOutputFile& out_;
    uint32_t next_;
};

}  // namespace

SharedOutputFile::SharedOutputFile(const std::wstring& folder, const PackedFileEntry& entry,
                                   size_t parts)
    : lock_(new Mutex),
      folder_(folder),
      entry_(entry),
      path_(JoinPath(folder, entry.name)),
      partsLeft_(parts) {}

SharedOutputFile::~SharedOutputFile() {
    // The workers are done: no part writes any more.
    if (made_ && !finished_) {
        file_.Close();
        DeleteFileAtPath(path_);
    }
}

Result SharedOutputFile::MakeLocked() {
    if (made_) return kOk;
    // Held until the file is gone or finished: no folder on the way can be swapped for a link.
    if (entry_.fromPath) {
        const Result made = folders_.Make(folder_, entry_.name);
        if (made != kOk) return made;
    }
    if (!file_.CreateForWrite(path_)) {
        return file_.LastError() != kOk ? file_.LastError() : kErrorWriteFault;
    }
    made_ = true;
    return kOk;
}

Result SharedOutputFile::Write(uint32_t offset, const uint8_t* bytes, uint32_t count) {
    MutexLock hold(*lock_);
    const Result made = MakeLocked();
    if (made != kOk) return made;
    uint32_t written = 0;
    // The descriptor has one position: a Seek and its Write are one step.
    if (offset > INT32_MAX || file_.Seek(static_cast<int32_t>(offset), kSeekStart) != offset ||
        !file_.Write(bytes, count, &written) || written != count) {
        return file_.LastError() != kOk ? file_.LastError() : kErrorWriteFault;
    }
    return kOk;
}

Result SharedOutputFile::PartDone() {
    MutexLock hold(*lock_);
    if (--partsLeft_ != 0) return kOk;
    const Result made = MakeLocked();
    if (made != kOk) return made;
    file_.SetTimes(entry_.time);
    file_.Close();
    finished_ = true;
    folders_.Release();
    return kOk;
}

Result ExtractPart(const ExtractionUnit& unit, ArchiveView& source, SharedOutputFile& out) {
    PartSink sink(out, unit.frames.outputOffset);
    uint32_t produced = 0;
    const Result result = UnpackZstdFramesTo(source, unit.partPosition, unit.frames.length,
                                             unit.frames.contentSize, sink, produced);
    if (result == kErrorWriteFault) return sink.error;
    if (result == kErrorReadFault) return ReadError(source);
    if (result != kOk) return kErrorFileInvalid;
    return out.PartDone();
}

}  // namespace sfx
