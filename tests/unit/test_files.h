// Files for the portable tests: a scratch folder removed at the end, and whole-file reads
// and writes through the core's own disk stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sfx::testing_support {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its files at the end.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The path of `name` inside the folder.
    std::wstring Path(const std::wstring& name) const;
    // Makes a subfolder and returns its path.
    std::wstring MakeFolder(const std::wstring& name) const;
    // Writes `bytes` as `name` and returns its path.
    std::wstring Write(const std::wstring& name, const Bytes& bytes) const;

  private:
    std::wstring folder_;
};

Bytes ReadAll(const std::wstring& path);
Bytes ToBytes(const std::string& text);

// A path of the source tree (given in the build's form) as this platform's code opens it.
std::wstring SourcePath(const std::string& path);

}  // namespace sfx::testing_support
