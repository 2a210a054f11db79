// The disk stream's platform seam: descriptor calls on a wide path. The only place in the
// portable core that knows which platform it runs on.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "stream/stream.h"

namespace sfx::disk_io {

// -1 on failure, with errno set.
int Open(const std::wstring& path, OpenMode mode);
// Bytes moved, 0 at the end, -1 on failure with errno set.
int32_t Read(int fd, void* buffer, uint32_t count);
int32_t Write(int fd, const void* buffer, uint32_t count);
// The new position as a 64-bit number, -1 on failure.
int64_t Seek(int fd, int64_t offset, int origin);
void Close(int fd);
bool SetOpenTimes(int fd, int64_t seconds);
// A file's modification time in seconds since 1970; false when it cannot be had.
bool ModifiedTime(const std::wstring& path, int64_t& seconds);

// The Windows error number of the last failed call, or 0 when none is recorded. `path`, when
// given, is the file that failed to open, to tell a missing file from a missing folder.
uint32_t LastError(const std::wstring* path);
void ClearError();
bool Remove(const std::wstring& path);
// Makes the folder when it is missing and opens it without following a link; -1 with the
// error recorded (a link in its place as access denied, a file as a missing folder).
intptr_t HoldFolder(const std::wstring& path);
void ReleaseFolder(intptr_t folder);

}  // namespace sfx::disk_io
