// sfxpack extract: what the stub would write, into a folder made whole or not at all.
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

// Writes the unpacked bytes of every listed file that is a packed record over its stored copy,
// in the staging `folder`; errors name the file in the user's `target` folder.
void UnpackListed(const SfxArchive& archive, const fs::path& folder, const fs::path& target) {
    for (const PackedFileEntry& entry : archive.entries) {
        StopIfInterrupted(folder);
        const std::wstring path = Wide(folder) + L"/" + entry.name;
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t length = 0;
        {
            CUFile stored;
            if (!stored.OpenForRead(path)) {
                throw PackError{Utf8(target) + "/" + Utf8FromWide(entry.name) +
                                ": cannot be read: " + Meaning(stored.m_lastError)};
            }
            uint8_t magic[kRecordMagicSize] = {};
            uint32_t got = 0;
            stored.Read(magic, sizeof(magic), &got);
            if (got != sizeof(magic) || RecordMethod(magic) == 0) continue;  // stored as is
            stored.Seek(0, kSeekStart);
            const Result unpacked = UnpackRecord(stored, bytes, length);
            if (unpacked != kOk) {
                throw PackError{Utf8FromWide(entry.name) +
                                ": cannot be unpacked: " + Meaning(unpacked)};
            }
        }
        CUFile out;
        if (!out.CreateForWrite(path) || !out.Write(bytes.get(), length, nullptr)) {
            throw PackError{Utf8(target) + "/" + Utf8FromWide(entry.name) +
                            ": cannot be written: " + Meaning(out.m_lastError)};
        }
        out.Close();
        SetFileTimes(path, entry.time);
    }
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
    StagingFolder staging(folder);
    Result code = ExtractMainProgram(archive, Wide(staging.path() / kMainProgramName));
    if (code != kOk) {
        throw PackError{Utf8(package) + ": the main program cannot be extracted: " + Meaning(code)};
    }
    StopIfInterrupted(folder);
    code = ExtractAllFiles(archive, Wide(staging.path()));
    if (code != kOk) {
        throw PackError{Utf8(package) + ": extracting the files stopped: " + Meaning(code)};
    }
    if (unpack) UnpackListed(archive, staging.path(), folder);
    StopIfInterrupted(folder);
    std::error_code error;
    if (fs::exists(folder, error)) fs::remove(folder, error);  // the empty one gives way
    staging.MoveTo(folder);
}

}  // namespace sfx::pack
