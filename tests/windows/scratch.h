// A scratch folder of a test's own under C:\, removed with everything in it.
#pragma once

#include <string>

namespace sfx::testing_support {

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::wstring& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring Make(const std::wstring& relative) const;  // a subfolder
    std::wstring Write(const std::wstring& relative, const std::string& bytes) const;

  private:
    std::wstring path_;
};

bool Exists(const std::wstring& path);
void RemoveTree(const std::wstring& path);

}  // namespace sfx::testing_support
