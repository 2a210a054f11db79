// Where sfxpack may write: never over a file the same command reads, whatever name or link
// reaches it, and never into something that is no regular file.
#include "package.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::FileIdentity;
using platform::FileKind;

bool IsFile(const fs::path& path, const FileIdentity& target) {
    FileIdentity identity;
    return platform::IdentifyFile(path, identity) == FileKind::kRegular && identity == target;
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

}  // namespace sfx::pack
