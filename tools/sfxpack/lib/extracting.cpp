// sfxpack extract: what the stub would write, into a folder made whole or not at all.
#include <algorithm>

#include "common/common.h"
#include "package.h"
#include "platform.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

// A folder made for extraction beside its final place, removed with its contents unless it
// is renamed into place: a failed or interrupted extraction leaves nothing behind.
class StagingFolder {
  public:
    explicit StagingFolder(const fs::path& target)
        : path_(platform::PathFromUtf8(Utf8(target) + ".partial-" +
                                       std::to_string(platform::ProcessId()))) {
        // Named for an interruption before it exists, so no moment leaves it unnamed.
        if (!platform::RemoveOnInterrupt(path_)) {
            throw PackError{Utf8(target) + ": the path is too long"};
        }
        std::error_code error;
        if (!fs::create_directory(path_, error) || error) {
            // No destructor runs for a constructor that throws: undo what it set up.
            platform::RemoveOnInterrupt(fs::path());
            // The user's folder is named, not the staging one beside it.
            throw PackError{Utf8(target) + ": cannot be made: " +
                            (error ? error.message() : std::string("it exists"))};
        }
    }
    ~StagingFolder() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
        platform::RemoveOnInterrupt(fs::path());
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const fs::path& path() const { return path_; }
    void MoveTo(const fs::path& target) {
        std::error_code error;
        fs::rename(path_, target, error);
        if (error) throw PackError{Utf8(target) + ": cannot be made: " + error.message()};
        kept_ = true;
    }

  private:
    fs::path path_;
    bool kept_ = false;
};

// Where an interruption only raises a flag (Windows), the work stops between its steps, and
// the staging folder goes as the stack unwinds.
void StopIfInterrupted(const fs::path& folder) {
    if (platform::Interrupted()) {
        throw PackError{Utf8(folder) + ": interrupted; nothing is left behind"};
    }
}

// An entry as the user reads it in messages: a path with '/' between its parts.
std::string EntryText(const PackedFileEntry& entry) {
    std::wstring name = entry.name;
    if (entry.fromPath) std::replace(name.begin(), name.end(), L'\\', L'/');
    return Utf8FromWide(name);
}

// Every path, of a file or an empty folder, is checked as the stub checks it before anything is
// written: one that would climb out of the folder, or that Windows cannot make, stops the
// extraction before it starts.
void CheckPaths(const SfxArchive& archive, const fs::path& package) {
    for (const PackedFileEntry& entry : archive.entries) {
        if (!entry.fromPath || IsSafeEntryPath(entry.name)) continue;
        throw PackError{Utf8(package) + ": " +
                        (entry.name.empty() ? std::string("a listed path is no UTF-8 path")
                                            : "\"" + EntryText(entry) + "\"") +
                        " leaves the folder or cannot be made on Windows; nothing is written"};
    }
    for (const std::wstring& path : archive.folders) {
        if (IsSafeEntryPath(path)) continue;
        std::wstring shown = path;
        std::replace(shown.begin(), shown.end(), L'\\', L'/');
        throw PackError{Utf8(package) + ": " +
                        (path.empty() ? std::string("a listed folder is no UTF-8 path")
                                      : "the folder \"" + Utf8FromWide(shown) + "\"") +
                        " leaves the folder or cannot be made on Windows; nothing is written"};
    }
}

// Whether the entry's bytes begin with a packed-file record's magic.
bool HoldsRecord(SfxArchive& archive, const PackedFileEntry& entry) {
    uint8_t magic[kRecordMagicSize] = {};
    if (entry.length < sizeof(magic)) return false;
    if (!ReadZeroFilled(archive.stream, entry.offset, magic, sizeof(magic))) return false;
    return RecordMethod(magic) != 0;
}

// Asked by the core's extraction between files: where an interruption only raises a flag
// (Windows), the work stops there.
bool InterruptRequested() {
    return platform::Interrupted();
}

// Writes every listed file as the stub does (ExtractAllFiles: single files and solid blocks, on
// as many threads as the core takes), a piece at a time: an entry the stub unpacks ("UNPK")
// unpacked, the others as stored, and with `unpack` those that are packed records unpacked
// too (once: an entry the stub unpacks is never unpacked again). Folders of a path are made
// inside `staging`, never through a link. The first failing file in list order is named.
void WriteEntries(SfxArchive& archive, const fs::path& package, const fs::path& staging,
                  const fs::path& folder, bool unpack) {
    ExtractionOptions options;
    options.unpackStoredRecords = unpack;
    options.stop = InterruptRequested;
    size_t failedAt = archive.entries.size();
    options.failedAt = &failedAt;
    const Result code = ExtractAllFiles(archive, Wide(staging), options);
    if (code == kOk) return;
    StopIfInterrupted(folder);
    if (failedAt < archive.entries.size()) {
        const PackedFileEntry& entry = archive.entries[failedAt];
        // For an entry it unpacks, the core's 1006 says its record is no good record.
        const bool unpacked = entry.unpack || (unpack && HoldsRecord(archive, entry));
        if (unpacked && code == kErrorFileInvalid) {
            throw PackError{EntryText(entry) + ": cannot be unpacked: " + Meaning(kBadData)};
        }
    }
    throw PackError{Utf8(package) + ": extracting the files stopped: " + Meaning(code)};
}

}  // namespace

void CheckExtractionFolder(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (fs::is_symlink(status)) {
        throw PackError{Utf8(folder) + ": is a symbolic link; nothing is written through it"};
    }
    if (fs::exists(status) && !(fs::is_directory(status) && fs::is_empty(folder, error))) {
        throw PackError{Utf8(folder) + ": exists and is not an empty folder"};
    }
}

void ExtractPackage(SfxArchive& archive, const fs::path& package, const fs::path& folder,
                    bool unpack) {
    CheckPaths(archive, package);
    StagingFolder staging(folder);
    const Result code = ExtractMainProgram(archive, Wide(staging.path() / kMainProgramName));
    if (code != kOk) {
        throw PackError{Utf8(package) + ": the main program cannot be extracted: " + Meaning(code)};
    }
    StopIfInterrupted(folder);
    WriteEntries(archive, package, staging.path(), folder, unpack);
    StopIfInterrupted(folder);
    std::error_code error;
    if (fs::exists(folder, error)) fs::remove(folder, error);  // the empty one gives way
    staging.MoveTo(folder);
}

}  // namespace sfx::pack
