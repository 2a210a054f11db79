// The disk seam on POSIX systems: wide paths become UTF-8, backslashes separators.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/common.h"
#include "stream/disk_io.h"
#include "stream/stream.h"

namespace sfx::disk_io {
namespace {

// The path in UTF-8. The archive code joins Windows paths, so a backslash is taken as the
// separator it is there.
std::string NativePath(const std::wstring& wide) {
    std::wstring path = wide;
    for (wchar_t& c : path) {
        if (c == L'\\') c = L'/';
    }
    return Utf8FromWide(path);
}

}  // namespace

int Open(const std::wstring& path, OpenMode mode) {
    // Never written through a symbolic link: one planted where a file is to be written would
    // send the bytes elsewhere. A held read is a plain one here: POSIX systems have no rule
    // that keeps others from writing a file somebody reads.
    const int flags =
        mode == OpenMode::kWrite ? (O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW) : O_RDONLY;
    return ::open(NativePath(path).c_str(), flags | O_CLOEXEC, 0666);
}

int32_t Read(int fd, void* buffer, uint32_t count) {
    return static_cast<int32_t>(::read(fd, buffer, count));
}

int32_t Write(int fd, const void* buffer, uint32_t count) {
    return static_cast<int32_t>(::write(fd, buffer, count));
}

int64_t Seek(int fd, int64_t offset, int origin) {
    return ::lseek(fd, static_cast<off_t>(offset), origin);
}

void Close(int fd) {
    ::close(fd);
}

bool SetOpenTimes(int fd, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(fd, times) == 0;
}

bool ModifiedTime(const std::wstring& path, int64_t& seconds) {
    struct stat info;
    if (::stat(NativePath(path).c_str(), &info) != 0) return false;
    seconds = info.st_mtime;
    return true;
}

bool Remove(const std::wstring& path) {
    return ::unlink(NativePath(path).c_str()) == 0;
}

intptr_t HoldFolder(const std::wstring& path) {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    errno = 0;
    const int folder = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A file in the folder's place fails with ENOTDIR, and so may a link: told apart, a link
    // is refused as links are (ELOOP).
    struct stat info;
    if (folder == -1 && errno == ENOTDIR && ::lstat(native.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode)) {
        errno = ELOOP;
    }
    return folder;
}

void ReleaseFolder(intptr_t folder) {
    ::close(static_cast<int>(folder));
}

uint32_t LastError(const std::wstring* path) {
    const int error = errno;
    if (error == 0) return 0;
    if (error == ENOENT && path) {
        // Windows tells a missing folder (3) from a missing file (2); so does this.
        std::string native = NativePath(*path);
        const size_t slash = native.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            native.resize(slash);
            struct stat info;
            if (::stat(native.c_str(), &info) != 0) return MapErrnoToResult(ENOTDIR);
        }
    }
    // A symbolic link refused by O_NOFOLLOW: access is denied, as Windows would say.
    if (error == ELOOP) return kErrorAccessDenied;
    return MapErrnoToResult(error);
}

void ClearError() {
    errno = 0;
}

}  // namespace sfx::disk_io
