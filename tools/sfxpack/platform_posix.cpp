// sfxpack's system calls on POSIX systems: paths are bytes (UTF-8 by convention), and an
// interruption arrives as a signal on the working thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "common/common.h"
#include "platform.h"

namespace sfx::pack::platform {
namespace {

// The partial file to remove when the process is interrupted; a fixed buffer, since a signal
// handler may not allocate.
char g_partial[4096];

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemovePartialAndStop(int signal) {
    if (g_partial[0] != '\0') ::unlink(g_partial);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

fs::path PathFromUtf8(const std::string& utf8) {
    return fs::path(utf8);
}

std::string Utf8OfPath(const fs::path& path) {
    return path.native();
}

bool WideOfPath(const fs::path& path, std::wstring& wide) {
    return WideFromUtf8(path.native(), wide);
}

uint32_t ProcessId() {
    return static_cast<uint32_t>(::getpid());
}

bool StderrIsTerminal() {
    return ::isatty(2) != 0;
}

fs::path ProgramPath() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

bool UtcTime(int64_t seconds, std::tm& out) {
    const auto t = static_cast<std::time_t>(seconds);
    return gmtime_r(&t, &out) != nullptr;
}

bool WritePrivateFile(const fs::path& path, const std::string& bytes, std::string& error) {
    // O_EXCL: an existing file (or a link planted in its place) is never written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            error = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool RemoveOnInterrupt(const fs::path& partial) {
    const std::string& name = partial.native();
    if (name.empty() || name.size() >= sizeof(g_partial)) {
        for (const int signal : kStopSignals) std::signal(signal, SIG_DFL);
        g_partial[0] = '\0';
        return name.empty();
    }
    // Named for the handler before the file exists, so no moment leaves it unnamed.
    std::memcpy(g_partial, name.c_str(), name.size() + 1);
    for (const int signal : kStopSignals) std::signal(signal, RemovePartialAndStop);
    return true;
}

bool Interrupted() {
    return false;  // the signal handler has already ended the process
}

}  // namespace sfx::pack::platform

int main(int argc, char** argv) {
    return sfx::pack::Run(std::vector<std::string>(argv, argv + argc));
}
