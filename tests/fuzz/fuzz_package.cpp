// Fuzzes the whole open-and-verify path and extraction: any bytes, as a package file. Seeds
// signed with a test key and closed by digest blocks let mutations reach past the check
// (a digest block covers only the text bytes).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/archive.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Scratch() {
    static const fs::path folder = [] {
        const fs::path made =
            fs::temp_directory_path() / ("sfx-fuzz-package-" + std::to_string(getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path package = Scratch() / "package.exe";
    const fs::path out = Scratch() / "out";
    if (FILE* file = std::fopen(package.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::create_directories(out);
    sfx::SfxArchive archive;
    if (sfx::HoldArchiveFile(archive, package.wstring()) &&
        sfx::OpenHeldArchive(archive) == sfx::kOk) {
        sfx::ExtractMainProgram(archive, (out / "setup.pkg").wstring());
        sfx::ExtractAllFiles(archive, out.wstring());
        // Nothing may land outside the folder it was written to.
        for (const auto& entry : fs::directory_iterator(Scratch())) {
            const auto name = entry.path().filename();
            if (name != "package.exe" && name != "out") __builtin_trap();
        }
    }
    return 0;
}
