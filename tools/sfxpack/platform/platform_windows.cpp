// sfxpack's system calls on Windows: paths are UTF-16, and an interruption (Ctrl+C, a closed
// console) arrives on a thread of its own, so the work is told to stop and unwinds, removing
// its partial file on the way out.
#include <windows.h>

#include <io.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "common/common.h"
#include "platform.h"
#include "win32/handles.h"

namespace sfx::pack::platform {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_watching{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (!g_watching) return FALSE;  // nothing to clean up: the default handling ends us
    g_interrupted = true;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // A closed console or a logoff ends the process when this returns: wait here (Windows
    // allows a few seconds) while the working thread removes its partial file and exits.
    Sleep(INFINITE);
    return TRUE;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n != 0 && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) {
        words.pop_back();
    }
    return Utf8FromWide(words);
}

// A security descriptor that lets the current user, and nobody else, at the file.
bool OwnerOnlyDescriptor(PSECURITY_DESCRIPTOR& descriptor) {
    const KernelHandle token = OpenOwnToken();
    const std::wstring sid = token ? TokenUserSid(token.get()) : std::wstring();
    if (sid.empty()) return false;
    // Protected: nothing is inherited from the folder.
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr) != FALSE;
}

// An anonymous pipe, both ends closed at the end of scope. Neither end is inherited until
// one is chosen for the child.
struct Pipe {
    KernelHandle read;
    KernelHandle write;
    bool Make() {
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, nullptr, 0)) return false;
        read.reset(r);
        write.reset(w);
        return true;
    }
};

// An inheritable copy of a handle for the child; empty for an empty or invalid one.
KernelHandle InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return KernelHandle();
    }
    return KernelHandle(copy);
}

// The attribute list that lets the child inherit the given handles and no other that this
// process holds (the package being written, the stub being read).
class InheritOnly {
  public:
    InheritOnly(HANDLE* handles, size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                       count * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~InheritOnly() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

  private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The system's own cmd.exe, never one that the current folder or PATH offers.
std::wstring SystemShell() {
    wchar_t folder[kPathCapacity];
    const UINT n = GetSystemDirectoryW(folder, kPathCapacity);
    if (n == 0 || n >= kPathCapacity) return std::wstring();
    return std::wstring(folder, n) + L"\\cmd.exe";
}

// Starts cmd.exe on `command` with the given standard handles, which it inherits and no other
// handle of this process (`errors` may be empty). `child` holds the process.
bool CreateShellProcess(const std::wstring& command, HANDLE input, HANDLE output, HANDLE errors,
                        KernelHandle& child, std::string& error) {
    HANDLE inherited[3] = {input, output, errors};
    const InheritOnly only(inherited, errors ? 3 : 2);
    const std::wstring shell = SystemShell();
    if (shell.empty() || only.Get() == nullptr) {
        error = "cannot be started: " + SystemMessage(GetLastError());
        return false;
    }
    // /s with the command in quotes: cmd takes what lies between the first and the last quote
    // as the command, exactly as given. /d: no AutoRun commands of the registry first.
    std::wstring line = L"cmd.exe /d /s /c \"" + command + L"\"";
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = errors;
    startup.lpAttributeList = only.Get();
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &process)) {
        error = "cannot be started: " + SystemMessage(GetLastError());
        return false;
    }
    child.reset(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

// Starts `cmd /d /s /c "command"` with `input` waiting on its standard input, which is then
// closed, its standard output into a pipe whose reading end is `output`, and sfxpack's own
// standard error as its. `child` holds the process. False with the reason in `error` when it
// cannot be started.
bool StartShell(const std::string& command, const std::string& input, KernelHandle& child,
                KernelHandle& output, std::string& error) {
    std::wstring wideCommand;
    if (!WideFromUtf8(command, wideCommand)) {
        error = "cannot be started: it is not valid UTF-8";
        return false;
    }
    Pipe in;
    Pipe out;
    if (input.size() > 512 || !in.Make() || !out.Make()) {
        error = "cannot be started: " + SystemMessage(GetLastError());
        return false;
    }
    // Into an empty pipe, far below its buffer: the write completes at once, whatever the
    // command then does with its input, and the closed end tells it where the input ends.
    DWORD written = 0;
    if (!input.empty() && (!WriteFile(in.write.get(), input.data(),
                                      static_cast<DWORD>(input.size()), &written, nullptr) ||
                           written != input.size())) {
        error = "cannot be started: " + SystemMessage(GetLastError());
        return false;
    }
    in.write.reset();
    KernelHandle childInput = InheritableCopy(in.read.get());
    KernelHandle childOutput = InheritableCopy(out.write.get());
    KernelHandle childErrors = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    in.read.reset();
    out.write.reset();  // so that a read of `output` ends when the command's last copy closes
    if (!childInput || !childOutput) {
        error = "cannot be started: " + SystemMessage(GetLastError());
        return false;
    }
    if (!CreateShellProcess(wideCommand, childInput.get(), childOutput.get(), childErrors.get(),
                            child, error)) {
        return false;
    }
    output.reset(out.read.release());
    return true;
}

// Reads `pipe` to its end into `output`. False, having stopped, when there is more than
// `limit` bytes to read.
bool ReadAtMost(HANDLE pipe, size_t limit, std::string& output) {
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr) || n == 0) return true;
        if (output.size() + n > limit) return false;
        output.append(buffer, n);
    }
}

// Why a command that exited with `code` failed, in words; empty for code 0.
std::string ExitProblem(DWORD code) {
    if (code == 9009) return "exited with code 9009 (cmd found no such command)";
    if (code != 0) return "exited with code " + std::to_string(code);
    return std::string();
}

}  // namespace

fs::path PathFromUtf8(const std::string& utf8) {
    std::wstring wide;
    WideFromUtf8(utf8, wide);  // arguments come from UTF-16, so they convert back whole
    return fs::path(wide);
}

std::string Utf8OfPath(const fs::path& path) {
    return Utf8FromWide(path.native());
}

bool WideOfPath(const fs::path& path, std::wstring& wide) {
    wide = path.native();  // paths are wide already
    return true;
}

uint32_t ProcessId() {
    return GetCurrentProcessId();
}

bool ProcessEnded(uint32_t id) {
    const KernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    // No process has that number; one that runs but may not be looked at is denied instead.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
    // A process that has ended stays open while somebody holds it: it is signalled.
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

bool IsOwnFolder(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

fs::path ProgramPath() {
    std::wstring path(kPathCapacity, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return fs::path();
        if (n < path.size()) {
            path.resize(n);
            return fs::path(path);
        }
        path.resize(path.size() * 2);
    }
}

bool UtcTime(int64_t seconds, std::tm& out) {
    const __time64_t t = seconds;
    return _gmtime64_s(&out, &t) == 0;
}

bool WriteNewFile(const fs::path& path, const std::string& bytes, bool ownerOnly,
                  std::string& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ownerOnly && !OwnerOnlyDescriptor(descriptor)) {
        error = "cannot limit the file to its owner: " + SystemMessage(GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    // CREATE_NEW: an existing file is never written over.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, ownerOnly ? &attributes : nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = GetLastError();
    if (descriptor) LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(openError);
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!ok) {
        error = SystemMessage(writeError);
        DeleteFileW(path.c_str());
        return false;
    }
    return true;
}

FileKind IdentifyFile(const fs::path& path, FileIdentity& identity) {
    // No access asked for and every sharing allowed: a file that others hold open, even for
    // writing, is still looked at. Backup semantics open a folder too.
    const FileHandle file(CreateFileW(path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return FileKind::kMissing;
    // A device (NUL, CON, COM1) is no disk file, and has no index to compare.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileKind::kOther;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file.get(), &info)) return FileKind::kOther;
    identity = {info.dwVolumeSerialNumber,
                (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kFolder
                                                                   : FileKind::kRegular;
}

bool RemoveOnInterrupt(const fs::path& partial) {
    // The file is removed by the working thread as it unwinds; this only arms the handler.
    static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
    (void)installed;
    g_watching = !partial.empty();
    return true;
}

bool Interrupted() {
    return g_interrupted;
}

bool RunCommand(const std::string& command, const std::string& input, size_t limit,
                std::string& output, std::string& error) {
    output.clear();
    KernelHandle child;
    KernelHandle outputRead;
    if (!StartShell(command, input, child, outputRead, error)) return false;
    const bool whole = ReadAtMost(outputRead.get(), limit, output);
    outputRead.reset();
    if (!whole) TerminateProcess(child.get(), 1);  // a closed pipe need not stop a writer here
    WaitForSingleObject(child.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(child.get(), &code)) {
        error = "cannot be waited for: " + SystemMessage(GetLastError());
        return false;
    }
    if (!whole) {
        error = "wrote more than " + std::to_string(limit) + " bytes";
        return false;
    }
    const std::string problem = ExitProblem(code);
    if (problem.empty()) return true;
    error = problem;
    return false;
}

}  // namespace sfx::pack::platform
