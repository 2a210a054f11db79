// The extraction's reading and writing pieces: a worker's view of the held archive file, the
// file being written and the folders held around it.
#include <utility>

#include "archive/extraction.h"
#include "common/common.h"
#include "workers/workers.h"

namespace sfx {

// The size is taken once, under the same lock as reads, and kept in m_size; Seek from kSeekEnd
// counts from it, so later growth of the file is not seen by this view.
ArchiveView::ArchiveView(CUFile& held, Mutex* lock) : held_(held), lock_(lock) {
    // Asking the size may touch the stream's state too, as a read does.
    if (lock_ != nullptr) lock_->Lock();
    m_size = held.GetSize();
    if (lock_ != nullptr) lock_->Unlock();
}

bool ArchiveView::Read(void* buffer, uint32_t count, uint32_t* done) {
    uint32_t moved = 0;
    bool read = false;
    {
        // The held stream has one position: a Seek and its Read are one step.
        if (lock_ != nullptr) lock_->Lock();
        // Seek returns the position it reached, so comparing it with m_pos catches a seek that
        // landed elsewhere; a Read that moves fewer bytes than asked still succeeds here, leaves
        // lastError_ as it was, and the call returns false below.
        read = held_.Seek(static_cast<int32_t>(m_pos), kSeekStart) == m_pos &&
               held_.Read(buffer, count, &moved);
        if (!read) lastError_ = held_.LastError() != kOk ? held_.LastError() : kErrorHandleEof;
        if (lock_ != nullptr) lock_->Unlock();
    }
    // The view's own position moves by what was actually read, outside the lock, since each view
    // keeps its own m_pos.
    m_pos += moved;
    if (done != nullptr) *done = moved;
    return read && moved == count;
}

// The view only reads: every write reports zero bytes and kErrorAccessDenied.
bool ArchiveView::Write(const void*, uint32_t, uint32_t* done) {
    if (done != nullptr) *done = 0;
    lastError_ = kErrorAccessDenied;
    return false;
}

uint32_t ArchiveView::Seek(int32_t offset, int origin) {
    // Any origin other than kSeekCurrent or kSeekEnd counts from 0; for example m_pos 100 with
    // kSeekCurrent and offset -40 gives 60.
    const int64_t base = origin == kSeekCurrent ? m_pos : origin == kSeekEnd ? m_size : 0;
    const int64_t position = base + offset;
    // The held stream's Seek takes an int32_t, so positions stay within 0..INT32_MAX; on failure
    // m_pos is unchanged and UINT32_MAX is returned.
    if (position < 0 || position > INT32_MAX) {
        lastError_ = kErrorInvalidParameter;
        return UINT32_MAX;
    }
    m_pos = static_cast<uint32_t>(position);
    return m_pos;
}

// kErrorHandleEof stands for a read that failed without a recorded error, such as a short read.
Result ReadError(const ArchiveView& source) {
    return source.LastError() != kOk ? source.LastError() : kErrorHandleEof;
}

OutputFile::~OutputFile() {
    // A file created but never finished is removed, so a cut-short extraction leaves no partial
    // output.
    if (made_ && !finished_) {
        file_.Close();
        DeleteFileAtPath(path_);
    }
}

bool OutputFile::Put(const uint8_t* bytes, uint32_t count) {
    // The file is created on first use, so nothing appears on disk for an entry until Put or
    // Finish runs.
    if (!Make()) return false;
    uint32_t written = 0;
    return file_.Write(bytes, count, &written) && written == count;
}

bool OutputFile::Finish() {
    // Finish creates the file even when no bytes were put, so an empty entry still yields a file;
    // times are set before Close.
    if (!Make()) return false;
    if (stamp_) file_.SetTimes(time_);
    file_.Close();
    finished_ = true;
    return true;
}

Result OutputFile::Error() const {
    return file_.LastError() != kOk ? file_.LastError() : kErrorWriteFault;
}

bool OutputFile::Make() {
    if (!made_) made_ = file_.CreateForWrite(path_);
    return made_;
}

// Each backslash-ended prefix of path is held in turn, the last part (the file name) never; for
// folder F and path a\b\f.txt it holds F\a, then F\a\b. A prefix already in held_ is skipped, and
// the first failing hold returns at once, keeping the holds made before it.
Result HeldFolders::Make(const std::wstring& folder, const std::wstring& path) {
    std::wstring made = folder;
    for (size_t start = 0, end = path.find(L'\\'); end != std::wstring::npos;
         start = end + 1, end = path.find(L'\\', start)) {
        made = JoinPath(made, path.substr(start, end - start));
        size_t at = held_.size();
        while (at > 0 && held_[at - 1].path != made) --at;
        if (at > 0) continue;
        HeldFolder hold;
        const Result result = hold.Hold(made);
        if (result != kOk) return result;
        held_.push_back(Held{made, std::move(hold)});
    }
    return kOk;
}

bool IsWritableEntry(const PackedFileEntry& entry) {
    // A sliced entry must come from a path; otherwise fromPath chooses whether the whole path or
    // only a plain name is checked.
    if (entry.sliced) return entry.fromPath && IsSafeEntryPath(entry.name);
    return entry.fromPath ? IsSafeEntryPath(entry.name) : IsSafeEntryName(entry.name);
}

}  // namespace sfx
