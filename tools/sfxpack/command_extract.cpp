// sfxpack extract: what the stub would write, written into a folder by the package library.
#include <cstdio>

#include "commands.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kExtractHelp[] =
    "usage: sfxpack extract [--keys DIR] [--unpack] PACKAGE FOLDER\n"
    "\n"
    "Writes what the stub would write into FOLDER: the main program unpacked as\n"
    "corvane.setup, and every listed file with its time, under the folders of its path,\n"
    "unpacked when the package says the stub unpacks it and otherwise as stored. With\n"
    "--unpack, the other listed files that are packed records are written unpacked too.\n"
    "The empty folders the package lists are made too.\n"
    "FOLDER must not exist, or be an empty folder: it is made whole or not at all.\n";

}  // namespace

int Extract(Arguments& args) {
    if (args.Help()) return std::fputs(kExtractHelp, stdout), 0;
    const std::string keyFolder = args.Option("--keys");
    const bool unpack = args.Flag("--unpack");
    if (args.Operands().size() != 2) throw Usage{"extract needs PACKAGE and FOLDER"};
    const fs::path package = PathFromUtf8(args.Operands()[0]);
    const fs::path folder = PathFromUtf8(args.Operands()[1]);
    // The folder is checked before the package is opened or read, so a folder that is refused
    // costs no reading or checking of the package.
    CheckExtractionFolder(folder);
    SfxArchive archive;
    const KeySet keys = HeldWithKeys(package, keyFolder, archive);
    // On failure the package path, the meaning of the code and where the keys came from go to
    // stderr, and nothing is extracted; the exit code comes from the result.
    const Result code = OpenShowingProgress("checking", package, keys, archive, false);
    if (code != kOk) {
        std::fprintf(stderr, "sfxpack: %s: %s; %s\n", Utf8(package).c_str(), Meaning(code).c_str(),
                     keys.source.c_str());
        return ExitCodeFor(code);
    }
    {
        // The progress total is the whole stream's size, and Finish runs only after ExtractPackage
        // returns; if extraction throws, it is skipped.
        Progress progress("extracting", archive.stream.GetSize(), true);
        ExtractPackage(archive, package, folder, unpack);
        progress.Finish();
    }
    // The count appears only when there are empty folders: with 3 it reads ", 3 empty folders",
    // and with none nothing is added.
    const std::string folders =
        archive.folders.empty() ? std::string()
                                : ", " + std::to_string(archive.folders.size()) + " empty folders";
    // The file count covers only the listed entries; the main program is named separately.
    std::printf("extracted %zu files%s and the main program into %s\n", archive.entries.size(),
                folders.c_str(), Utf8(folder).c_str());
    return 0;
}

}  // namespace sfx::pack
