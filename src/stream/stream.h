// Byte streams: the only way the archive and signature code reads and writes bytes.
//
// CGenFile is the abstract base; CUFile is a file on disk, CMFile a window onto a buffer that
// belongs to somebody else. Positions and sizes are unsigned 32-bit, so files are limited to
// 2 GiB - 1 bytes. Failures are return values (false or null); the disk stream keeps the
// reason, as a Windows error number, for LastError().
//
// ReadBlock/ReleaseBlock form a pair: ReadBlock hands out `count` readable bytes at the
// current position and advances it; the block goes back to ReleaseBlock of the same stream,
// as BlockGuard does on every way out. On disk the block is a heap copy; in memory it points
// into the attached buffer.
#pragma once

#include <cstdint>
#include <string>

#include "format/sfxformat.h"

namespace sfx {

enum SeekOrigin : int { kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// How a disk file is opened. kRead shares the file with readers and writers; kReadHeld shares
// it with readers only, so that while it is open nobody can write, rename, replace or delete
// it (on Windows; POSIX systems have no such sharing rule); kWrite creates or truncates.
enum class OpenMode { kRead, kReadHeld, kWrite };

class CGenFile {
  public:
    CGenFile() = default;
    CGenFile(const CGenFile&) = delete;
    CGenFile& operator=(const CGenFile&) = delete;

    virtual ~CGenFile() = default;
    // Reads up to `count` bytes; `done` (if given) receives how many came.
    virtual bool Read(void* buffer, uint32_t count, uint32_t* done) = 0;
    virtual bool Write(const void* buffer, uint32_t count, uint32_t* done) = 0;
    virtual uint8_t* ReadBlock(uint32_t count) = 0;
    virtual void ReleaseBlock(uint8_t* block) = 0;
    // Returns the new position, or -1 (as unsigned: 0xFFFFFFFF) when the seek failed.
    virtual uint32_t Seek(int32_t offset, int origin) = 0;
    virtual void Close() = 0;
    virtual uint32_t GetSize();

    // Little-endian numbers read one byte at a time; a byte that cannot be read counts as 0.
    uint16_t ReadUInt16LE();
    uint32_t ReadUInt32LE();

    uint32_t m_pos = 0;
    uint32_t m_size = 0;

  private:
    void ReadEachByte(uint8_t* bytes, int count);
};

// Reads exactly `count` bytes at `offset`; false when the range is not wholly inside the
// stream or the read falls short.
bool ReadAt(CGenFile& stream, uint64_t offset, void* buffer, uint32_t count);
// The little-endian 32-bit number at `offset`, under the same rule.
bool ReadUInt32LEAt(CGenFile& stream, uint64_t offset, uint32_t& value);
// Reads `count` bytes at `position`, where what lies past the end of the stream reads as
// zeros. False when a read fails before the end (a disk stream's LastError() says why).
bool ReadZeroFilled(CGenFile& stream, uint64_t position, uint8_t* buffer, uint32_t count);

// A file on disk. It owns its descriptor: the destructor closes it.
class CUFile final : public CGenFile {
  public:
    CUFile() = default;
    ~CUFile() override;

    // Opens for reading, sharing with other readers and writers. False with LastError()
    // (6 when already open).
    bool OpenForRead(const std::wstring& path);
    // Opens for reading, sharing with readers only: what is read through this stream is the
    // file that was opened, unchanged, for as long as it stays open. Errors as OpenForRead's
    // (32 when somebody has the file open for writing).
    bool OpenForReadHeld(const std::wstring& path);
    // Creates or truncates for reading and writing. False with LastError().
    bool CreateForWrite(const std::wstring& path);

    // Moves at most 4 MiB per system call. A short read or write gives false, with the
    // count that did move in `done`.
    bool Read(void* buffer, uint32_t count, uint32_t* done) override;
    bool Write(const void* buffer, uint32_t count, uint32_t* done) override;
    // A zero-filled heap block of `count` bytes read from the current position: what lies
    // past the end of the file stays zero. Null only when memory runs out.
    uint8_t* ReadBlock(uint32_t count) override;
    // How many bytes of the last block came from the file: fewer than asked when the read
    // fell short (LastError() says why).
    uint32_t m_blockBytesRead = 0;
    void ReleaseBlock(uint8_t* block) override;
    uint32_t Seek(int32_t offset, int origin) override;
    void Close() override;
    uint32_t GetSize() override;
    // Sets the open file's access and modification times to `seconds` since 1970-01-01 UTC,
    // without opening it again by its path; after the last write, which would change them.
    // False with LastError() (6 when not open).
    bool SetTimes(int64_t seconds);

    bool m_sizeStale = false;  // a write may have grown the file

    bool IsOpen() const { return m_open; }
    // Why the last open, read, write or seek failed, as a Windows error number.
    Result LastError() const { return m_lastError; }

  private:
    bool OpenWith(const std::wstring& path, OpenMode mode);
    bool Transfer(void* buffer, uint32_t count, uint32_t* done, bool write);

    // The block last handed out, and one given back to be used again.
    uint8_t* m_lent = nullptr;
    uint32_t m_lentSize = 0;
    uint8_t* m_spare = nullptr;
    uint32_t m_spareSize = 0;

    bool m_open = false;
    int m_fd = -1;
    Result m_lastError = 0;
};

// A window onto a buffer owned by the caller; it never frees it.
class CMFile final : public CGenFile {
  public:
    CMFile() = default;
    ~CMFile() override = default;

    // False when `buffer` is null or a buffer is already attached.
    bool Attach(uint8_t* buffer, uint32_t size);

    // A read that asks for more than remains succeeds with fewer bytes; a read at or past
    // the end fails.
    bool Read(void* buffer, uint32_t count, uint32_t* done) override;
    bool Write(const void* buffer, uint32_t count, uint32_t* done) override;
    // A pointer into the buffer, or null (position unchanged) when fewer than `count`
    // bytes remain.
    uint8_t* ReadBlock(uint32_t count) override;
    void ReleaseBlock(uint8_t*) override {}
    // No bound applies; a later read past the end fails.
    uint32_t Seek(int32_t offset, int origin) override;
    // Detaches the buffer.
    void Close() override;

    bool m_attached = false;
    uint8_t* m_data = nullptr;

  private:
    // How many of `count` bytes remain from m_pos, or false when none do.
    bool Available(uint32_t count, uint32_t& n) const;
};

// The calls the disk stream makes on the platform, replaceable as one set so that a test can
// make any one of them fail. Each returns as the platform's does: -1 (or false) with errno
// set on failure; a read or write may move fewer bytes than asked.
struct DiskCalls {
    int (*open)(const std::wstring& path, OpenMode mode);
    int32_t (*read)(int fd, void* buffer, uint32_t count);
    int32_t (*write)(int fd, const void* buffer, uint32_t count);
    int64_t (*seek)(int fd, int64_t offset, int origin);
    void (*close)(int fd);
    // Sets a file's access and modification times, through the descriptor it is open for
    // writing under.
    bool (*setOpenTimes)(int fd, int64_t seconds);
    bool (*remove)(const std::wstring& path);
    // Makes the folder when it is missing and opens it, held (see HeldFolder): the handle, or
    // -1 with the reason recorded as for open.
    intptr_t (*holdFolder)(const std::wstring& path);
    void (*releaseFolder)(intptr_t folder);
};
// The platform's own calls, and the set in force; SetDiskCalls returns the set it replaces.
DiskCalls PlatformDiskCalls();
DiskCalls SetDiskCalls(const DiskCalls& calls);

// The Windows error number for a C runtime errno value (by name, so on any platform).
Result MapErrnoToResult(int error);

// A file's modification time in seconds since 1970-01-01 UTC; false when it cannot be had.
bool FileModifiedTime(const std::wstring& path, int64_t& seconds);
// Deletes a file by path.
bool DeleteFileAtPath(const std::wstring& path);

// A folder made when it is missing, and held open while files are written inside it. A link
// or a file where the folder should be is refused, never entered: nothing written through the
// folder can land outside it. On Windows, while held, nobody can rename, delete or replace the
// folder (it is shared for reading and writing only), so a path through held folders names
// what was checked; POSIX systems have no such sharing rule, and there the hold is the check.
class HeldFolder {
  public:
    HeldFolder() = default;
    ~HeldFolder() { Release(); }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    HeldFolder(HeldFolder&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    HeldFolder& operator=(HeldFolder&& other) noexcept;

    // 0; 5 when a link is in the folder's place, 3 when a file is; otherwise the reason the
    // folder could not be made or opened, as a Windows error number.
    Result Hold(const std::wstring& path);
    void Release();

  private:
    intptr_t handle_ = -1;
};

// A block from ReadBlock, given back to its stream on every way out. Null when the stream
// could not hand one out.
class BlockGuard {
  public:
    BlockGuard(CGenFile& stream, uint32_t count)
        : stream_(stream), block_(stream.ReadBlock(count)) {}
    ~BlockGuard() { Release(); }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;

    uint8_t* get() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }
    // Gives the block back now, before the end of the scope.
    void Release() {
        if (block_) stream_.ReleaseBlock(block_);
        block_ = nullptr;
    }

  private:
    CGenFile& stream_;
    uint8_t* block_;
};

}  // namespace sfx
