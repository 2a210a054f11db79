// Where sfxpack may write: never over a file the same command reads, whatever name or link
// reaches it, and never into something that is no regular file; and what a killed run left
// beside it.
#include <algorithm>

#include "package.h"
#include "platform.h"
#include "writing.h"

namespace sfx::pack {
namespace {

using platform::FileIdentity;
using platform::FileKind;

bool IsFile(const fs::path& path, const FileIdentity& target) {
    FileIdentity identity;
    return platform::IdentifyFile(path, identity) == FileKind::kRegular && identity == target;
}

// The process number a staging folder's name ends with, written as to_string writes it:
// digits, the first not 0, no sign, at most 32 bits.
bool ParseProcessId(const std::string& digits, uint32_t& id) {
    if (digits.empty() || digits.size() > 10 || digits[0] == '0') return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const uint64_t value = std::stoull(digits);
    if (value > 0xFFFFFFFFu) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

// Whether a name is one of those the writer gives the files of its staging folder: the
// package, and the records that wait ("record-" and a unit's number).
bool IsStagingFileName(const std::string& name) {
    const std::string record = "record-";
    if (name == "package") return true;
    return name.size() > record.size() && name.compare(0, record.size(), record) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(record.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the files the writer makes in a staging folder, then the folder once it is empty.
// Nothing is followed: a link among them is no regular file and stays, and so does a folder
// that holds anything else.
void RemoveLeftStaging(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (IsStagingFileName(Utf8(it->path().filename())) &&
            fs::symlink_status(it->path(), kindError).type() == fs::file_type::regular) {
            files.push_back(it->path());
        }
    }
    for (const fs::path& file : files) fs::remove(file, error);
    fs::remove(folder, error);
}

}  // namespace

void CheckOutputPath(const fs::path& output, const std::vector<fs::path>& inputs,
                     const std::vector<fs::path>& folders) {
    FileIdentity target;
    switch (platform::IdentifyFile(output, target)) {
        case FileKind::kMissing:
            return;  // a new file: nothing read can be it
        case FileKind::kFolder:
            throw PackError{Utf8(output) + ": cannot be written: it is a folder; name a file"};
        case FileKind::kOther:
            throw PackError{Utf8(output) +
                            ": cannot be written: it is no regular file (a device, a FIFO or a "
                            "socket); name a file"};
        case FileKind::kRegular:
            break;
    }
    for (const fs::path& input : inputs) {
        if (!input.empty() && IsFile(input, target)) {
            throw PackError{Utf8(output) + ": cannot be written: it is the same file as " +
                            Utf8(input) + ", which this command reads; name another output"};
        }
    }
    for (const fs::path& folder : folders) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (IsFile(entry.path(), target)) {
                throw PackError{Utf8(output) + ": cannot be written: it is the same file as " +
                                Utf8(entry.path()) +
                                ", which this command reads; name another output"};
            }
        }
    }
}

void RemoveStagingOfEndedRuns(const fs::path& output) {
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    const std::string prefix = Utf8(output.filename()) + ".partial-";
    std::error_code error;
    std::vector<fs::path> left;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = Utf8(it->path().filename());
        uint32_t id = 0;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            ParseProcessId(name.substr(prefix.size()), id) && id != platform::ProcessId() &&
            platform::ProcessEnded(id) && platform::IsOwnFolder(it->path())) {
            left.push_back(it->path());
        }
    }
    // Removed once the listing is done: the folder's entries change under it.
    for (const fs::path& staging : left) RemoveLeftStaging(staging);
}

}  // namespace sfx::pack
