// The driver's pure decisions: the switches and the child's command line, the error report and
// the exit code, the stub path, the file retry rhythm, the working folder's name, native path
// and permissions, the stale-folder sweep and what removal does with an entry, the edition and
// product-code tests of the hand-off, and the self-copy's arguments. No Win32 here, so all of
// it is tested natively.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "format/sfxformat.h"

namespace sfx {

// What the stub's own argument text asks for. Every switch is a case-sensitive substring
// test anywhere in the text, so "/msiexec" counts as "/msi" and "/SILENT" counts as nothing.
struct RunSwitches {
    bool quiet = false;           // "/silent" or "/verysilent": no window, no message box
    bool packageInstall = false;  // "/msi": installer-style exit codes
    bool selfCopy = false;        // "/Autorun": run a copy of the stub from the working folder
    bool showProgress = false;    // neither quiet nor "/oem" nor "/msi"
};
RunSwitches ReadSwitches(const wchar_t* argumentText);

// Replaces every `token` in `text` by `value`, never searching inserted text. When the value
// itself holds the token, copies of the value already in the text are first turned back
// into the token, so nothing is expanded twice. A null or empty token does nothing.
void ReplaceAll(std::wstring& text, const wchar_t* token, const wchar_t* value);

// The argument string of the main setup program: the stored command line, then
// ` /srcpath "%SRCPATH%" /sfxname "%SFXNAME%"`, with the placeholders replaced in the order
// %SFXNAME%, %SRCPATH%, %TMPPATH%, %CMDLINE%. The user's arguments go in last, so
// placeholders inside them reach the child as typed.
std::wstring BuildChildCommandLine(const std::wstring& storedCommandLine,
                                   const std::wstring& storedName, const std::wstring& stubFolder,
                                   const std::wstring& workingFolder,
                                   const std::wstring& userArguments);

// The last stage begun; it names the failed operation in the error report.
enum Stage : int32_t {
    kStageWorkingFolder = -1,  // no working folder could be made
    kStageOpenArchive = 0,
    kStageExtractMain = 1,
    kStageExtractFiles = 2,
    kStageSpawning = 3,
};

const wchar_t* OperationText(int32_t stage);

// "An error %d (%08X) has occured.\nLast performed operation was:\n%s\n\n"
std::wstring FormatErrorReport(Result result, int32_t stage);

// With "/msi": 0 and 0x20000000 give 0, 1223 gives 1602, anything else 1603.
Result MapExitCode(Result result, bool packageInstall);

// The stub path split at its last backslash: folder (no trailing backslash) and file name.
// Without a backslash the folder is the whole path and the file name is empty.
struct StubPathParts {
    std::wstring folder;
    std::wstring fileName;
};
StubPathParts SplitStubPath(const std::wstring& stubPath);

// A file operation that a process which has just ended may still block: up to 10 attempts,
// with a pause after every failed one, the last included.
constexpr int kFileAttempts = 10;
constexpr uint32_t kFileRetryPauseMs = 200;
bool RetryFileOperation(const std::function<bool()>& attempt,
                        const std::function<void(uint32_t)>& pause);

// The working folder's name for one try: base (ending in a backslash), "_cv_sfx.tm~", the
// letter and the five low decimal digits of `number`, zero-padded.
std::wstring WorkingFolderName(const std::wstring& base, wchar_t letter, uint32_t number);

// The native (NT) form of a full Windows path, for the calls that create and open the working
// folder without a gap: "C:\x" becomes "\??\C:\x" and "\\server\share\x" becomes
// "\??\UNC\server\share\x"; a path that starts with "\\?\" keeps what follows. Empty for
// anything else (a relative path, a device path): such a path has no one meaning to hold on to.
std::wstring NtPathFromDosPath(const std::wstring& path);

// Stale working folders, the folders of runs that are over. A run's folder is named by
// WorkingFolderName; the sweep that finds it stale first moves it aside, in one rename that
// the system refuses while anything inside is in use, to that name plus "~" and the letter and
// five digits of the sweeping run's own folder. No run makes a folder of that longer form, and
// the sweeping run holds its own name, so the new name is nobody else's; a folder left there
// (something inside was still in use) is swept again by a later run.
bool IsWorkingFolderName(const std::wstring& name);
// The name `stale` (a working folder's, aside or not) is moved to by the run whose own folder
// is named `own`; empty when either is not a working folder's name.
std::wstring AsideFolderName(const std::wstring& stale, const std::wstring& own);
// Whether a folder last changed at `lastWrite` is old enough, at `now`, for the sweep to take
// it (both in the system's 100-nanosecond ticks). Stubs of earlier releases do not hold their
// folders, and a folder of theirs that is being filled cannot be told from a stale one but by
// its age: so a folder changed within the last hour, or in the future, is left alone.
constexpr uint64_t kSweepMinimumAgeTicks = 3600ull * 10000000ull;
bool IsOldEnoughToSweep(uint64_t lastWrite, uint64_t now);
// The sweep's bounds, so that it never delays a run noticeably: how many stale folders one
// run looks at, how long it keeps starting new ones, and how many entries one folder may hold
// for it to be removed (a larger one is left whole). A package's files come as a tree of
// folders and can number in the thousands; every entry of a stale folder is held open while it
// is removed, and 65536 of them take a few megabytes.
constexpr int kSweepFolderLimit = 32;
constexpr uint32_t kSweepTimeLimitMs = 300;
constexpr size_t kSweepEntryLimit = 65536;

// What a folder's removal does with one entry, by its attributes: a reparse point (a junction
// or a symbolic link, to a folder or not) is removed as the link it is and never entered; a
// real folder is emptied and removed; anything else is a file.
enum class EntryKind { kFile, kFolder, kLink };
EntryKind ClassifyEntry(uint32_t attributes);

// The security descriptor (SDDL) that the working folder is made with when the stub runs
// elevated, so that no program of the same user without elevation can change what an
// elevated setup will start from it: owned by Administrators, full control for Administrators
// and SYSTEM, read and execute for `userSid` (the user who started the stub), inherited by
// everything made inside, nothing inherited from TEMP. Empty when not elevated: the folder
// then takes TEMP's permissions, as it always has.
std::wstring WorkingFolderSddl(bool elevated, const std::wstring& userSid);

// Whether a run as this user makes its working folder under the system's own temporary
// folder (what GetTempPath2W gives SYSTEM, where Windows has it) rather than under TEMP: a run
// as SYSTEM (S-1-5-18) alone. For every other account GetTempPath2W gives what GetTempPathW
// gives, so they keep TEMP.
bool UsesSystemTemp(const std::wstring& userSid);

// The edition gate's name test: the product package is "prod-edb.qpk" or "prod-eda.qpk",
// without regard to case.
bool IsHandOffProductName(const std::wstring& name);

// Product codes an installed product records, compared without regard to case: the older
// line's "cv_pro", "cv_net" and "cv_srv" (its library takes an 8-bit path), and the newer
// line's editions "eda" and "edb".
bool IsOldProductCode(const std::wstring& code);
bool IsHandOffEditionCode(const std::wstring& code);

// The argument text of the stub's own copy ("/Autorun"): the first 8 characters skipped,
// then everything from the next blank on (nothing when there is none).
std::wstring SelfCopyArguments(const std::wstring& argumentText);

}  // namespace sfx
