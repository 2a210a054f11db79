// sfxpack list: what a package holds, read from its directory alone, and how it is closed.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "commands.h"
#include "common/common.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kListHelp[] =
    "usage: sfxpack list [--content-digest] [--json] PACKAGE\n"
    "\n"
    "Shows the stored name and command line, the main program's range, every listed file\n"
    "(its path in the working folder, offset, length, time, method, \"unpacked\" when the stub\n"
    "unpacks it there, and \"from a solid block\" when its record holds other files too, the\n"
    "offset and length then the block's), every empty folder the stub makes (a line that\n"
    "ends in \"(empty folder)\"), the kind of the closing block (p256, raw, hex or digest,\n"
    "with a P-256 block's key ID) and whether the stub inside is modern-only. It\n"
    "reads the directory, not the files, and so does not check the signature: sfxpack verify\n"
    "does. --content-digest also reads the whole package for an MD5 of it with the\n"
    "signatures left out (of each raw block the 40 signature bytes, of each P-256 block the 64\n"
    "signature bytes and the key ID): two packages of the same contents signed by different\n"
    "keys of one kind give the same digest; a P-256 and a DSA package never do, their blocks\n"
    "differing in size. The Authenticode certificate table, the PE checksum and the table's\n"
    "entry are left out too, so signing a package for Windows leaves its digest as it was.\n"
    "--json prints one JSON document instead (see docs/json-output.md for its fields), or,\n"
    "when list fails, {\"error\": {\"code\": N, \"message\": \"...\"}} with N the exit code.\n";

// The closing block's kind as list names it (the block the directory's reading located), and
// whether the stub inside is modern-only: read through the held file, without checking
// anything.
struct Closing {
    const char* kind = nullptr;  // null when no block closes the file
    std::string keyId;           // a P-256 block's
    bool modernOnly = false;
};
Closing ReadClosing(SfxArchive& archive) {
    Closing closing;
    const ClosingBlock& block = LocateClosingBlock(archive);
    if (block.found == kOk) {
        switch (block.kind) {
            case SIG_KIND_P256:
                closing.kind = "p256";
                closing.keyId = KeyIdText(block.keyId);
                break;
            case SIG_KIND_RAW:
                closing.kind = "raw";
                break;
            case SIG_KIND_MD5:
                closing.kind = "digest";
                break;
            case SIG_KIND_HEX:
                closing.kind = "hex";
                break;
        }
    }
    TrustedKeys keys;
    closing.modernOnly = ReadKeySlot(archive.stream, keys) == kOk && IsModernOnly(keys);
    return closing;
}

// An entry's path in the working folder, parts separated by '/': its "PATH" when it has one
// (read with '\\'), else its name.
std::wstring EntryPath(const PackedFileEntry& entry) {
    std::wstring path = entry.name;
    if (entry.fromPath) {
        for (wchar_t& c : path) {
            if (c == L'\\') c = L'/';
        }
    }
    return path;
}

// An empty folder's path as the user gives it, with '/' between its parts.
std::string FolderText(std::wstring path) {
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return Utf8FromWide(path);
}

std::string FormatTime(int64_t seconds) {
    std::tm utc = {};
    if (!platform::UtcTime(seconds, utc)) return "?";
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

}  // namespace

int List(Arguments& args) {
    if (args.Help()) return std::fputs(kListHelp, stdout), 0;
    const bool contentDigest = args.Flag("--content-digest");
    const bool json = args.Flag("--json");
    if (args.Operands().size() != 1) throw Usage{"list needs one PACKAGE"};
    const fs::path package = PathFromUtf8(args.Operands()[0]);
    // The directory alone: the payload is not read, so neither is the signature checked.
    SfxArchive archive;
    HoldPackage(package, archive);
    const Result code = ReadPackageDirectory(package, archive);
    if (code != kOk) {
        return Failure(json, ExitCodeFor(code), Utf8(package) + ": " + Meaning(code));
    }
    const Closing closing = ReadClosing(archive);
    // Read before anything is printed: a package that fails it gets an error alone, not half
    // a document.
    const std::string digest = contentDigest ? ContentDigest(package, archive) : std::string();
    if (json) {
        std::printf("{\"package\": %s, \"name\": %s, \"command_line\": %s,\n",
                    Json(Utf8(package)).c_str(), Json(Utf8FromWide(archive.storedName)).c_str(),
                    Json(Utf8FromWide(archive.storedCommandLine)).c_str());
        std::printf(" \"main_program\": {\"offset\": %u, \"length\": %u},\n",
                    archive.mainProgramOffset, archive.mainProgramLength);
        if (closing.kind == nullptr) {
            std::printf(" \"block\": null,\n");
        } else {
            std::printf(" \"block\": {\"kind\": \"%s\", \"key_id\": %s},\n", closing.kind,
                        closing.keyId.empty() ? "null" : Json(closing.keyId).c_str());
        }
        std::printf(" \"modern_only\": %s,\n", closing.modernOnly ? "true" : "false");
        std::printf(" \"signature_checked\": false,\n \"entries\": [");
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            const PackedFileEntry& entry = archive.entries[i];
            // A file of a solid block: its slice of the block's unpacked bytes.
            const std::string slice =
                entry.sliced ? "{\"start\": " + std::to_string(entry.sliceStart) +
                                   ", \"length\": " + std::to_string(entry.sliceLength) + "}"
                             : "null";
            std::printf(
                "%s\n  {\"name\": %s, \"path\": %s, \"size\": %u, \"method\": \"%s\", "
                "\"unpack\": %s, \"time\": %lld, \"offset\": %u, \"slice\": %s}",
                i == 0 ? "" : ",", Json(Utf8FromWide(entry.name)).c_str(),
                Json(Utf8FromWide(EntryPath(entry))).c_str(), entry.length,
                StoredMethod(archive, entry), entry.unpack ? "true" : "false",
                static_cast<long long>(entry.time), entry.offset, slice.c_str());
        }
        std::printf("],\n \"empty_folders\": [");
        for (size_t i = 0; i < archive.folders.size(); ++i) {
            std::printf("%s%s", i == 0 ? "" : ", ", Json(FolderText(archive.folders[i])).c_str());
        }
        std::printf("]");
        if (contentDigest) {
            std::printf(",\n \"content_digest\": \"%s\"", digest.c_str());
        }
        std::printf("}\n");
        return 0;
    }
    std::printf("name:          %s\n", Utf8FromWide(archive.storedName).c_str());
    std::printf("command line:  %s\n", Utf8FromWide(archive.storedCommandLine).c_str());
    std::printf("main program:  offset %u, length %u\n", archive.mainProgramOffset,
                archive.mainProgramLength);
    std::printf("files:         %zu\n", archive.entries.size());
    std::printf("  %-32s %10s %10s  %-19s  %s\n", "path", "offset", "length", "time (UTC)",
                "method");
    for (const PackedFileEntry& entry : archive.entries) {
        // Padded by characters, not bytes, so accented names keep the columns straight.
        const std::wstring path = EntryPath(entry);
        const size_t width = path.size() < 32 ? 32 - path.size() : 0;
        // A record the stub unpacks into the file is said so; others lie there as stored. A
        // file of a solid block shows the block's range, and says how much of it is its own.
        const std::string slice =
            entry.sliced ? " from a solid block, " + std::to_string(entry.sliceLength) + " bytes"
                         : std::string();
        std::printf("  %s%s %10u %10u  %s  %s%s%s\n", Utf8FromWide(path).c_str(),
                    std::string(width, ' ').c_str(), entry.offset, entry.length,
                    FormatTime(entry.time).c_str(), StoredMethod(archive, entry),
                    entry.unpack ? ", unpacked" : "", slice.c_str());
    }
    // An empty folder the stub makes, on a line of its own kind.
    for (const std::wstring& folder : archive.folders) {
        std::printf("  %s/  (empty folder)\n", FolderText(folder).c_str());
    }
    if (closing.kind == nullptr) {
        std::printf("closed by:     no signature block\n");
    } else if (closing.keyId.empty()) {
        std::printf("closed by:     %s block\n", closing.kind);
    } else {
        std::printf("closed by:     %s block, key ID %s\n", closing.kind, closing.keyId.c_str());
    }
    std::printf("modern only:   %s\n",
                closing.modernOnly ? "yes (the stub accepts P-256 signatures alone)" : "no");
    std::printf("signature:     not checked by list (sfxpack verify checks it)\n");
    if (contentDigest) {
        std::printf("content digest: %s\n", digest.c_str());
    }
    return 0;
}

}  // namespace sfx::pack
