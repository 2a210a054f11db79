// Helpers of the tests that run under Wine: a scratch folder of a test's own on drive C:
// (removed with everything in it), build-tree paths as Wine sees them, whole-file reads.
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

// A Linux path of the build tree as Wine's drive Z: sees it.
std::wstring FromBuild(const char* path);
// A file's bytes; empty when it cannot be read.
std::string ReadText(const std::wstring& path);

}  // namespace sfx::testing_support
