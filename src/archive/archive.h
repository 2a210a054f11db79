// The archive appended to the stub: opening (signature, trailer, directory) and extraction.
#pragma once

#include <string>

#include "format/sfxformat.h"

namespace sfx {

// The parsed archive of one run. It holds the stub's own file open from a successful
// OpenArchive until it is destroyed.
class SfxArchive {
  public:
    SfxArchive() = default;
    SfxArchive(const SfxArchive&) = delete;
    SfxArchive& operator=(const SfxArchive&) = delete;

    const std::wstring& StoredName() const { return storedName_; }
    const std::wstring& StoredCommandLine() const { return storedCommandLine_; }

  private:
    std::wstring storedName_;
    std::wstring storedCommandLine_;
};

// Verifies the stub's file and reads the archive's directory. 0, or the failure's code.
Result OpenArchive(SfxArchive& archive, const std::wstring& stubPath);
// Unpacks the main setup program to `path`. 0, 1006 or 82.
Result ExtractMainProgram(SfxArchive& archive, const std::wstring& path);
// Copies every listed file, as stored, into `folder`. 0 or the first failing entry's code.
Result ExtractAllFiles(SfxArchive& archive, const std::wstring& folder);

}  // namespace sfx
