// The disk seam on Windows: the C runtime's wide descriptor calls.
#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/utime.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>

#include "stream/disk_io.h"
#include "stream/stream.h"

namespace sfx::disk_io {

namespace {

// Opened by the system's own call, which alone says exactly whom the file is shared with:
// readers, and nobody who writes, renames or deletes. The runtime's descriptor then owns the
// handle.
int OpenHeld(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        _doserrno = error;
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd == -1) CloseHandle(file);
    return fd;
}

}  // namespace

int Open(const std::wstring& path, OpenMode mode) {
    if (mode == OpenMode::kReadHeld) return OpenHeld(path);
    const int flags = mode == OpenMode::kWrite ? (_O_RDWR | _O_CREAT | _O_TRUNC) : _O_RDONLY;
    // No sharing restriction: a plain reader may read a file that is being written.
    return _wsopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                   _S_IREAD | _S_IWRITE);
}

int32_t Read(int fd, void* buffer, uint32_t count) {
    return _read(fd, buffer, count);
}

int32_t Write(int fd, const void* buffer, uint32_t count) {
    return _write(fd, buffer, count);
}

int64_t Seek(int fd, int64_t offset, int origin) {
    return _lseeki64(fd, offset, origin);
}

void Close(int fd) {
    _close(fd);
}

bool SetOpenTimes(int fd, int64_t seconds) {
    struct __utimbuf64 times;
    times.actime = seconds;
    times.modtime = seconds;
    return _futime64(fd, &times) == 0;
}

bool ModifiedTime(const std::wstring& path, int64_t& seconds) {
    struct _stat64 info;
    if (_wstat64(path.c_str(), &info) != 0) return false;
    seconds = info.st_mtime;
    return true;
}

bool Remove(const std::wstring& path) {
    return _wunlink(path.c_str()) == 0;
}

namespace {

intptr_t RefuseFolder(HANDLE opened, DWORD error) {
    if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
    _doserrno = error;
    errno = error == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
    return -1;
}

}  // namespace

intptr_t HoldFolder(const std::wstring& path) {
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return RefuseFolder(INVALID_HANDLE_VALUE, GetLastError());
    }
    // A link is known by what the folder lists as well as by what its handle says: Wine lists
    // a Unix link as a reparse point, but opens it as what it points at.
    const DWORD listed = GetFileAttributesW(path.c_str());
    if (listed == INVALID_FILE_ATTRIBUTES)
        return RefuseFolder(INVALID_HANDLE_VALUE, GetLastError());
    HANDLE folder = CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return RefuseFolder(folder, GetLastError());
    BY_HANDLE_FILE_INFORMATION information = {};
    const DWORD opened =
        GetFileInformationByHandle(folder, &information) ? information.dwFileAttributes : 0;
    if ((listed | opened) & FILE_ATTRIBUTE_REPARSE_POINT) {
        return RefuseFolder(folder, ERROR_ACCESS_DENIED);
    }
    if (!(listed & opened & FILE_ATTRIBUTE_DIRECTORY)) {
        return RefuseFolder(folder, ERROR_PATH_NOT_FOUND);
    }
    return reinterpret_cast<intptr_t>(folder);
}

void ReleaseFolder(intptr_t folder) {
    // The seam carries the handle as the number HoldFolder made of it.
    CloseHandle(reinterpret_cast<HANDLE>(folder));  // NOLINT(performance-no-int-to-ptr)
}

uint32_t LastError(const std::wstring*) {
    // The runtime keeps the system's own error beside errno: it is the finer of the two
    // (3 for a missing folder, 32 for a sharing violation, where errno has only ENOENT
    // and EACCES).
    if (_doserrno != 0) return static_cast<uint32_t>(_doserrno);
    return errno == 0 ? 0 : MapErrnoToResult(errno);
}

void ClearError() {
    errno = 0;
    _doserrno = 0;
}

}  // namespace sfx::disk_io
