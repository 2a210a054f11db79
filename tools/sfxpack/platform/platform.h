// What sfxpack asks of the operating system beyond the core's disk stream: paths as text, the
// program's own place, the terminal, a private file, clean-up when it is interrupted, and a
// command of the user's run through the system's shell. One implementation for POSIX systems
// and one for Windows; apart from the program's entry (main_posix.cpp, main_windows.cpp),
// nothing else in sfxpack knows which of them it runs on.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace sfx::pack::platform {

namespace fs = std::filesystem;

// A path from UTF-8 text, a path as UTF-8 text, and a path as the core's wide string (false
// when the path's bytes are no UTF-8).
fs::path PathFromUtf8(const std::string& utf8);
std::string Utf8OfPath(const fs::path& path);
bool WideOfPath(const fs::path& path, std::wstring& wide);

uint32_t ProcessId();
// Whether the process of this number has ended, for certain: false while it runs, when it is
// not known (no right to look at it), and for a number that names no process at all.
bool ProcessEnded(uint32_t id);
// Whether `path` is a folder itself, not a link to one (nor, on Windows, any other reparse
// point), and on POSIX systems owned by this process's user: one that an earlier run of the
// same user may have left, and nobody else may have filled.
bool IsOwnFolder(const fs::path& path);
bool StderrIsTerminal();
// This program's own file; empty when the system does not say.
fs::path ProgramPath();
// Seconds since 1970 as a UTC calendar time; false when out of range.
bool UtcTime(int64_t seconds, std::tm& out);

// Writes `bytes` to a new file, with `ownerOnly` one that only the current user can read;
// never replaces or follows what exists. False with the reason in words.
bool WriteNewFile(const fs::path& path, const std::string& bytes, bool ownerOnly,
                  std::string& error);

// What a path names, links followed: nothing (or nothing this process may look at), a regular
// file, a folder, or something else (a device, a FIFO, a socket).
enum class FileKind { kMissing, kRegular, kFolder, kOther };
// What makes a file itself, whatever name or link reaches it: the device and inode number on
// POSIX systems, the volume serial number and file index on Windows.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
};
// The kind of what `path` names and, for a regular file or a folder, its identity.
FileKind IdentifyFile(const fs::path& path, FileIdentity& identity);

// While a file, or a folder of files, is named here, an interruption (Ctrl+C, a termination
// request) removes it before the process ends; an empty path clears it. On systems where the
// interruption arrives on another thread, Interrupted() turns true instead, and the work
// stops at its next piece and removes what it made as it unwinds. False when the path is too
// long to be kept for that.
bool RemoveOnInterrupt(const fs::path& partial);
bool Interrupted();

// Runs the user's `command` through the system's shell (sh -c on POSIX systems, cmd /d /s /c
// on Windows), with `input` on its standard input and sfxpack's own standard error as its.
// The input (at most 512 bytes) is in the pipe before the command starts, and its end is
// closed, so neither side ever waits for the other. True when the command exits with code 0
// having written at most `limit` bytes to its standard output, which `output` then holds.
// False with the reason in words when it cannot be started, writes more (the pipe is closed
// on it), or ends with another code or by a signal.
bool RunCommand(const std::string& command, const std::string& input, size_t limit,
                std::string& output, std::string& error);

}  // namespace sfx::pack::platform
