// The disk stream: descriptor calls in pieces of at most 4 MiB, errors kept as Windows
// numbers.
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stream/disk_io.h"
#include "stream/stream.h"

namespace sfx {
namespace {

// Transfer splits each request into pieces no larger than this, so a 10 MiB read becomes calls of
// 4, 4 and 2 MiB.
constexpr uint32_t kMaxTransfer = 4u * 1024 * 1024;
// OpenWith refuses any file whose measured size exceeds this, since m_size and m_pos are 32-bit
// and Seek takes a signed 32-bit offset: a file of 0x80000000 bytes fails with kErrorFileTooLarge.
constexpr int64_t kMaxFileSize = 0x7FFFFFFF;  // positions are 32-bit, seeks signed

// Windows error numbers that only the errno mapping gives, by their Windows names.
constexpr Result kErrorTooManyOpenFiles = 4;
constexpr Result kErrorBadEnvironment = 10;
constexpr Result kErrorBadFormat = 11;
constexpr Result kErrorInvalidDrive = 15;
constexpr Result kErrorNotSameDevice = 17;
constexpr Result kErrorNoProcessSlots = 89;
constexpr Result kErrorBrokenPipe = 109;
constexpr Result kErrorWaitNoChildren = 128;
constexpr Result kErrorDirectoryNotEmpty = 145;

// Function addresses only, so it is set before any code runs.
DiskCalls g_calls = {disk_io::Open,   disk_io::Read,       disk_io::Write,
                     disk_io::Seek,   disk_io::Close,      disk_io::SetOpenTimes,
                     disk_io::Remove, disk_io::HoldFolder, disk_io::ReleaseFolder};

}  // namespace

// This is the same table g_calls starts with, so passing it to SetDiskCalls puts the platform
// calls back.
DiskCalls PlatformDiskCalls() {
    return {disk_io::Open,   disk_io::Read,       disk_io::Write,
            disk_io::Seek,   disk_io::Close,      disk_io::SetOpenTimes,
            disk_io::Remove, disk_io::HoldFolder, disk_io::ReleaseFolder};
}

// Hands back the table it replaces so a caller can restore it later. Errors are still read through
// disk_io::LastError, so replacement calls report failure by setting errno (and, on Windows,
// _doserrno).
DiskCalls SetDiskCalls(const DiskCalls& calls) {
    const DiskCalls previous = g_calls;
    g_calls = calls;
    return previous;
}

// Any errno not listed maps to kErrorCallNotImplemented, including 0. ENOTDIR maps to the
// missing-folder number, which the POSIX LastError relies on to tell a missing folder from a
// missing file.
Result MapErrnoToResult(int error) {
    switch (error) {
        case ENOENT:
            return kErrorFileNotFound;
        case E2BIG:
            return kErrorBadEnvironment;
        case ENOEXEC:
            return kErrorBadFormat;
        case EBADF:
            return kErrorInvalidHandle;
        case ECHILD:
            return kErrorWaitNoChildren;
        case EAGAIN:
            return kErrorNoProcessSlots;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case EACCES:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case EXDEV:
            return kErrorNotSameDevice;
        case ENODEV:
            return kErrorInvalidDrive;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EINVAL:
            return kErrorInvalidParameter;
        case EMFILE:
            return kErrorTooManyOpenFiles;
        case ENOSPC:
            return kErrorDiskFull;
        case EPIPE:
            return kErrorBrokenPipe;
        case ENOTEMPTY:
            return kErrorDirectoryNotEmpty;
        default:
            return kErrorCallNotImplemented;
    }
}

// This goes straight to disk_io rather than through g_calls, so a replaced table does not affect
// it.
bool FileModifiedTime(const std::wstring& path, int64_t& seconds) {
    return disk_io::ModifiedTime(path, seconds);
}

bool DeleteFileAtPath(const std::wstring& path) {
    return g_calls.remove(path);
}

// Any folder already held is released first, so a failed Hold leaves handle_ at -1. The error is
// cleared beforehand so LastError reports this call and not an earlier one.
Result HeldFolder::Hold(const std::wstring& path) {
    Release();
    disk_io::ClearError();
    handle_ = g_calls.holdFolder(path);
    if (handle_ != -1) return kOk;
    const Result error = disk_io::LastError(nullptr);
    return error != 0 ? error : MapErrnoToResult(errno);
}

void HeldFolder::Release() {
    if (handle_ != -1) g_calls.releaseFolder(handle_);
    handle_ = -1;
}

// The self-move check matters: without it, Release would close the very handle being kept. Setting
// the source to -1 makes its own Release do nothing.
HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

// Closes the descriptor, then frees the spare block that ReleaseBlock kept for reuse.
CUFile::~CUFile() {
    Close();
    std::free(m_spare);
}

bool CUFile::OpenForRead(const std::wstring& path) {
    return OpenWith(path, OpenMode::kRead);
}

bool CUFile::OpenForReadHeld(const std::wstring& path) {
    return OpenWith(path, OpenMode::kReadHeld);
}

bool CUFile::CreateForWrite(const std::wstring& path) {
    return OpenWith(path, OpenMode::kWrite);
}

// While a file is open, a second open fails with kErrorInvalidHandle and leaves the first file
// open. The path is passed to LastError so that a missing folder is reported differently from a
// missing file.
bool CUFile::OpenWith(const std::wstring& path, OpenMode mode) {
    if (m_open) {
        m_lastError = kErrorInvalidHandle;
        return false;
    }
    m_sizeStale = false;
    disk_io::ClearError();
    const int fd = g_calls.open(path, mode);
    if (fd == -1) {
        const Result error = disk_io::LastError(&path);
        m_lastError = error != 0 ? error : MapErrnoToResult(errno);
        return false;
    }
    // Cleared again so that a failing seek is not blamed on anything left over from the open.
    disk_io::ClearError();
    // The size is measured by seeking to the end and then back to 0. Both seeks must succeed
    // before the file is accepted.
    const int64_t size = g_calls.seek(fd, 0, kSeekEnd);
    const bool back = size >= 0 && g_calls.seek(fd, 0, kSeekStart) == 0;
    if (size > kMaxFileSize || !back) {
        // Beyond what 32-bit positions can address, or not to be measured.
        const Result error = disk_io::LastError(nullptr);
        // The order of checks: too large comes first, then the recorded error, and
        // kErrorInvalidParameter only when nothing was recorded.
        m_lastError = size > kMaxFileSize ? kErrorFileTooLarge
                      : error != 0        ? error
                                          : kErrorInvalidParameter;
        g_calls.close(fd);
        // A file made (or emptied) for writing goes again: half-made, it is nobody's.
        if (mode == OpenMode::kWrite) g_calls.remove(path);
        return false;
    }
    // The descriptor is stored only on success, so a failed OpenWith leaves the object closed.
    m_fd = fd;
    m_open = true;
    m_size = static_cast<uint32_t>(size);
    m_pos = 0;
    return true;
}

// Transfer loops until count is reached or a call moves nothing. Reading 10 bytes with only 6 left
// gives 6 and then 0, so done is 6, m_pos advances by 6 and the call fails with kErrorHandleEof.
bool CUFile::Transfer(void* buffer, uint32_t count, uint32_t* done, bool write) {
    if (!m_open) {
        m_lastError = kErrorInvalidHandle;
        return false;
    }
    m_sizeStale = false;
    disk_io::ClearError();
    uint32_t total = 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (total < count) {
        const uint32_t piece = count - total < kMaxTransfer ? count - total : kMaxTransfer;
        const int32_t moved = write ? g_calls.write(m_fd, bytes + total, piece)
                                    : g_calls.read(m_fd, bytes + total, piece);
        if (moved <= 0) break;
        // More than asked would count bytes that never reached the buffer or the disk.
        assert(static_cast<uint32_t>(moved) <= piece);
        total += static_cast<uint32_t>(moved);
    }
    if (done) *done = total;
    // m_pos is read back from the descriptor rather than added up from total, so it stays correct
    // after a short transfer.
    const int64_t position = g_calls.seek(m_fd, 0, kSeekCurrent);
    if (position >= 0) m_pos = static_cast<uint32_t>(position);
    if (total != count) {
        // A read that meets the end, or a write the disk refuses, records no error.
        const Result error = disk_io::LastError(nullptr);
        if (error != 0) {
            m_lastError = error;
        } else {
            m_lastError = write ? kErrorDiskFull : kErrorHandleEof;
        }
        return false;
    }
    // The size is marked stale only after a complete write; GetSize then measures the file again.
    if (write) m_sizeStale = true;
    return true;
}

bool CUFile::Read(void* buffer, uint32_t count, uint32_t* done) {
    return Transfer(buffer, count, done, false);
}

bool CUFile::Write(const void* buffer, uint32_t count, uint32_t* done) {
    // Transfer only reads from the buffer when write is true, so casting away const does not lead
    // to the caller's bytes being changed.
    return Transfer(const_cast<void*>(buffer), count, done, true);
}

// When the spare is too small it is freed and exactly count bytes are allocated, with one byte for
// a count of zero. A reused spare keeps its full capacity: an 8192-byte spare lent for 4096 bytes
// goes back to being an 8192-byte spare. A failed read is not reported here; m_blockBytesRead
// holds what actually arrived.
uint8_t* CUFile::ReadBlock(uint32_t count) {
    // The last block given back is used again when it is large enough: the files of an
    // archive are read one after the other, and fresh memory costs a page fault a page.
    uint8_t* block = nullptr;
    uint32_t capacity = 0;
    if (m_spare != nullptr && m_spareSize >= count) {
        block = m_spare;
        capacity = m_spareSize;
        m_spare = nullptr;
    } else {
        std::free(m_spare);
        m_spare = nullptr;
        block = static_cast<uint8_t*>(std::malloc(count == 0 ? 1 : count));
        if (block == nullptr) return nullptr;
        capacity = count;
    }
    assert(capacity >= count);
    uint32_t done = 0;
    Read(block, count, &done);
    m_blockBytesRead = done;
    // What lies past the end of the file reads as zeros.
    if (done < count) std::memset(block + done, 0, count - done);
    m_lent = block;
    m_lentSize = capacity;
    return block;
}

// Only the most recently lent block can become the spare, and only when no spare is held. If A is
// lent and then B, giving back A frees it, because m_lent is now B.
void CUFile::ReleaseBlock(uint8_t* block) {
    if (block == nullptr) return;
    // A block given back twice would be handed out again while its first holder still reads.
    assert(block != m_spare);
    if (block == m_lent && m_spare == nullptr) {
        m_spare = block;
        m_spareSize = m_lentSize;
    } else {
        std::free(block);
    }
    if (block == m_lent) m_lent = nullptr;
}

// A failed seek, or a position past UINT32_MAX, is stored and returned as UINT32_MAX. An error is
// recorded only when the seek failed. On a closed file no call is made and the error is
// kErrorInvalidHandle.
uint32_t CUFile::Seek(int32_t offset, int origin) {
    disk_io::ClearError();
    const int64_t position = m_open ? g_calls.seek(m_fd, offset, origin) : -1;
    m_pos = position < 0 || position > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(position);
    if (position < 0) {
        const Result error = disk_io::LastError(nullptr);
        m_lastError = !m_open ? kErrorInvalidHandle : error != 0 ? error : kErrorInvalidParameter;
    }
    return m_pos;
}

// Both platform implementations set the access time and the modification time to the same number
// of seconds.
bool CUFile::SetTimes(int64_t seconds) {
    if (!m_open) {
        m_lastError = kErrorInvalidHandle;
        return false;
    }
    disk_io::ClearError();
    if (g_calls.setOpenTimes(m_fd, seconds)) return true;
    const Result error = disk_io::LastError(nullptr);
    m_lastError = error != 0 ? error : kErrorInvalidParameter;
    return false;
}

// Calling Close again makes no second close call, because m_fd is already -1. m_size keeps its
// last value.
void CUFile::Close() {
    if (m_fd != -1) g_calls.close(m_fd);
    m_open = false;
    m_sizeStale = false;
    m_fd = -1;
}

// The file is measured again only after a complete write, and the descriptor is then sent back to
// m_pos. Otherwise the size taken at open is returned, capped at UINT32_MAX.
uint32_t CUFile::GetSize() {
    if (m_sizeStale && m_open) {
        const int64_t size = g_calls.seek(m_fd, 0, kSeekEnd);
        if (size >= 0) m_size = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        g_calls.seek(m_fd, m_pos, kSeekStart);
    }
    return m_size;
}

}  // namespace sfx
