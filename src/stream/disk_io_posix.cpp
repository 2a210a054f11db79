// The disk seam on POSIX systems: wide paths become UTF-8, backslashes separators.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "stream/disk_io.h"
#include "stream/stream.h"

namespace sfx::disk_io {
namespace {

// The path in UTF-8. The archive code joins Windows paths, so a backslash is taken as the
// separator it is there.
std::string NativePath(const std::wstring& wide) {
    std::string out;
    for (const wchar_t wc : wide) {
        auto c = static_cast<uint32_t>(wc == L'\\' ? L'/' : wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

int Open(const std::wstring& path, bool forWrite) {
    const int flags = forWrite ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDONLY;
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

bool SetTimes(const std::wstring& path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, NativePath(path).c_str(), times, 0) == 0;
}

bool Remove(const std::wstring& path) {
    return ::unlink(NativePath(path).c_str()) == 0;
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
    return MapErrnoToResult(error);
}

void ClearError() {
    errno = 0;
}

}  // namespace sfx::disk_io
