// sfxpack's system calls on POSIX systems: paths are bytes (UTF-8 by convention), and an
// interruption arrives as a signal on the working thread.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "common/common.h"
#include "platform.h"

extern char** environ;

namespace sfx::pack::platform {
namespace {

// The partial file or staging folder to remove when the process is interrupted; a fixed
// buffer, since a signal handler may not allocate.
char g_partial[4096];

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes the files of a folder with the calls a signal handler may make: no opendir, which
// allocates, but the kernel's own directory reads into a buffer on the stack. A staging
// folder holds files only. Each pass reads from the start again, since the entries read are
// gone; a pass that removes nothing ends it.
void RemoveFilesIn(int folder) {
    alignas(dirent64) char entries[4096];
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(folder, 0, SEEK_SET);
        const ssize_t n = ::getdents64(folder, entries, sizeof(entries));
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            removed |= ::unlinkat(folder, name, 0) == 0;
        }
    }
}

extern "C" void RemovePartialAndStop(int signal) {
    if (g_partial[0] != '\0') {
        const int folder = ::open(g_partial, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            RemoveFilesIn(folder);
            ::close(folder);
            ::rmdir(g_partial);
        } else {
            ::unlink(g_partial);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Whether `signal` is handled by `handler` (or SIG_IGN, SIG_DFL) now.
bool Handles(int signal, void (*handler)(int)) {
    struct sigaction current = {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == handler;
}

// A file descriptor, closed when it goes out of scope unless it has been closed already.
class Descriptor {
  public:
    Descriptor() = default;
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int& Fd() { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

bool MakePipe(Descriptor& read, Descriptor& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.Fd() = fds[0];
    write.Fd() = fds[1];
    return true;
}

// Spawn attributes that give the child SIGPIPE's default action, whatever sfxpack was started
// with: a signer that goes on writing into a closed pipe then ends.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        sigset_t defaults;
        initialized_ = ::posix_spawnattr_init(&attributes_) == 0;
        ok_ = initialized_ && sigemptyset(&defaults) == 0 && sigaddset(&defaults, SIGPIPE) == 0 &&
              ::posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
              ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnAttributes() {
        if (initialized_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return ok_ ? &attributes_ : nullptr; }

  private:
    posix_spawnattr_t attributes_{};
    bool initialized_ = false;
    bool ok_ = false;
};

// The file actions that give the child the pipes as its standard input and output. dup2
// leaves the copies open across exec, and the originals close on it (O_CLOEXEC); a pipe that
// took the number of a standard descriptor sfxpack was started without is dup2'ed onto
// itself, which clears its close-on-exec flag as POSIX asks.
class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool Redirect(int input, int output) {
        return ok_ && ::posix_spawn_file_actions_adddup2(&actions_, input, 0) == 0 &&
               ::posix_spawn_file_actions_adddup2(&actions_, output, 1) == 0;
    }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Starts `sh -c command` with `input` waiting on its standard input, which is then closed,
// and its standard output into a pipe whose reading end is `output`. False with the reason
// in `error` when it cannot be started.
bool StartShell(const std::string& command, const std::string& input, pid_t& child,
                Descriptor& output, std::string& error) {
    Descriptor inputRead;
    Descriptor inputWrite;
    Descriptor outputWrite;
    if (input.size() > 512 || !MakePipe(inputRead, inputWrite) || !MakePipe(output, outputWrite)) {
        error = std::string("cannot be started: ") + std::strerror(errno);
        return false;
    }
    // Below PIPE_BUF, into an empty pipe whose reading end is open here: the write neither
    // blocks nor raises SIGPIPE, whatever the command then does with its input.
    if (!input.empty() && ::write(inputWrite.Fd(), input.data(), input.size()) !=
                              static_cast<ssize_t>(input.size())) {
        error = std::string("cannot be started: ") + std::strerror(errno);
        return false;
    }
    inputWrite.Close();
    SpawnActions actions;
    if (!actions.Redirect(inputRead.Fd(), outputWrite.Fd())) {
        error = "cannot be started: the pipes cannot be set up";
        return false;
    }
    std::string shellCommand = command;  // posix_spawn takes non-const strings
    char shell[] = "sh";
    char flag[] = "-c";
    char* argv[] = {shell, flag, shellCommand.data(), nullptr};
    const SpawnAttributes attributes;
    const int spawned =
        ::posix_spawn(&child, "/bin/sh", actions.Get(), attributes.Get(), argv, environ);
    if (spawned != 0) {
        error = std::string("cannot be started: /bin/sh: ") + std::strerror(spawned);
        return false;
    }
    // Our copy of the writing end closes on return, so that a read of `output` ends when the
    // command's last copy closes.
    return true;
}

// Reads `fd` to its end into `output`. False, having stopped, when there is more than `limit`
// bytes to read.
bool ReadAtMost(int fd, size_t limit, std::string& output) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        if (output.size() + static_cast<size_t>(n) > limit) return false;
        output.append(buffer, static_cast<size_t>(n));
    }
}

// Why a command that ended with the wait status `status` failed, in words; empty when it
// exited with code 0.
std::string ExitProblem(int status) {
    if (WIFSIGNALED(status)) {
        return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               ::strsignal(WTERMSIG(status)) + ")";
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 127) return "exited with code 127 (the shell found no such command)";
    if (code == 126) return "exited with code 126 (the shell could not run it)";
    if (code != 0) return "exited with code " + std::to_string(code);
    return std::string();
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

bool ProcessEnded(uint32_t id) {
    // 0 and numbers past pid_t's range would name a process group or every process.
    if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(id), 0) == -1 && errno == ESRCH;
}

bool IsOwnFolder(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid();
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

bool WriteNewFile(const fs::path& path, const std::string& bytes, bool ownerOnly,
                  std::string& error) {
    // O_EXCL: an existing file (or a link planted in its place) is never written through.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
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

FileKind IdentifyFile(const fs::path& path, FileIdentity& identity) {
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0) return FileKind::kMissing;
    identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    if (S_ISREG(info.st_mode)) return FileKind::kRegular;
    return S_ISDIR(info.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

bool RemoveOnInterrupt(const fs::path& partial) {
    const std::string& name = partial.native();
    if (name.empty() || name.size() >= sizeof(g_partial)) {
        for (const int signal : kStopSignals) {
            if (Handles(signal, RemovePartialAndStop)) std::signal(signal, SIG_DFL);
        }
        g_partial[0] = '\0';
        return name.empty();
    }
    // Named for the handler before the file exists, so no moment leaves it unnamed.
    std::memcpy(g_partial, name.c_str(), name.size() + 1);
    // A signal the program was started with ignored (nohup; a background job of a shell
    // without job control) stays ignored: the work goes on, as whoever started it asked.
    for (const int signal : kStopSignals) {
        if (!Handles(signal, SIG_IGN)) std::signal(signal, RemovePartialAndStop);
    }
    return true;
}

bool Interrupted() {
    return false;  // the signal handler has already ended the process
}

bool RunCommand(const std::string& command, const std::string& input, size_t limit,
                std::string& output, std::string& error) {
    output.clear();
    pid_t child = 0;
    Descriptor outputRead;
    if (!StartShell(command, input, child, outputRead, error)) return false;
    // Closing the pipe on a command that goes on writing ends it (SIGPIPE).
    const bool whole = ReadAtMost(outputRead.Fd(), limit, output);
    outputRead.Close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("cannot be waited for: ") + std::strerror(errno);
            return false;
        }
    }
    if (!whole) {
        error = "wrote more than " + std::to_string(limit) + " bytes";
        return false;
    }
    const std::string problem = ExitProblem(status);
    if (problem.empty()) return true;
    error = problem;
    return false;
}

}  // namespace sfx::pack::platform
