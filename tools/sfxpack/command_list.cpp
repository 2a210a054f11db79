// sfxpack list: what a package holds, read from its directory alone, and how it is closed.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"
#include "common/common.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kListHelp[] =
    "usage: sfxpack list [--content-digest] [--json] PACKAGE\n"
    "\n"
    "Shows the stored name and command line, the main program's range, a table of the listed\n"
    "files, the kind of the closing block (p256, raw, hex or digest, with a P-256 block's key\n"
    "ID) and whether the stub inside is modern-only. The table has a row for each file: its\n"
    "offset and packed length in the package, the size it will have in the working folder, the\n"
    "ratio of the two, its time, its method (with \"unpacked\" when the stub unpacks it there,\n"
    "\"unpacked from a solid block\" when its record holds other files too: the offset, packed\n"
    "length and ratio are then the block's, the size the file's own) and, last, its path in the\n"
    "working folder, so that names in any script and direction leave the columns straight;\n"
    "every empty folder the stub makes follows on a line that ends in \"(empty folder)\". A\n"
    "control character or a direction override in a name or the command line shows as '?'. It\n"
    "reads the directory and the records' headers, not the files, and so does not check the\n"
    "signature: sfxpack verify does. --content-digest also reads the whole package for an MD5\n"
    "of it with the signatures left out (of each raw block the 40 signature bytes, of each\n"
    "P-256 block the 64 signature bytes and the key ID): two packages of the same contents\n"
    "signed by different keys of one kind give the same digest; a P-256 and a DSA package never\n"
    "do, their blocks differing in size. The Authenticode certificate table, the PE checksum and\n"
    "the table's entry are left out too, so signing a package for Windows leaves its digest as\n"
    "it was.\n"
    "--json prints one JSON document instead (see docs/json-output.md for its fields), or,\n"
    "when list fails, {\"error\": {\"code\": N, \"message\": \"...\"}} with N the exit code.\n";

// The closing block's kind as list names it (the block the directory's reading located), and
// whether the stub inside is modern-only: read through the held file, without checking
// anything.
struct Closing {
    const char* kind = nullptr;  // null when no block closes the file
    std::string keyId;           // a P-256 block's
    bool modernOnly = false;
    std::vector<TestKeyPlace> testKeys;  // the places of the stub's slot with published test keys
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
    if (ReadKeySlot(archive.stream, keys) == kOk) {
        closing.modernOnly = IsModernOnly(keys);
        closing.testKeys = PublishedTestKeyPlaces(keys);
    }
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

// The ratio for list --json: packed to unpacked bytes, to 4 decimals; null when nothing is
// unpacked or the record cannot be read.
std::string JsonRatio(const WrittenSize& written) {
    if (!written.known || written.unpacked == 0) return "null";
    char text[32];
    std::snprintf(text, sizeof(text), "%.4f",
                  static_cast<double>(written.packed) / written.unpacked);
    return text;
}

// The table of listed files, one row each, the path last. A file of a solid block shows the
// block's range and ratio (its size is its own), and a line under the table says so.
std::string FileTable(SfxArchive& archive) {
    const std::vector<TableColumn> columns = {
        {"offset", true}, {"packed", true}, {"size", true}, {"ratio", true},
        {"time (UTC)"},   {"method"},       {"path"},
    };
    std::vector<std::vector<std::string>> rows;
    bool shared = false;
    for (const PackedFileEntry& entry : archive.entries) {
        const WrittenSize written = ReadWrittenSize(archive, entry);
        // A record the stub unpacks into the file is said so; others lie there as stored.
        std::string method = StoredMethod(archive, entry);
        if (entry.unpack) method += entry.sliced ? ", unpacked from a solid block" : ", unpacked";
        shared = shared || written.shared;
        rows.push_back({std::to_string(entry.offset), std::to_string(entry.length),
                        written.known ? std::to_string(written.size) : "?",
                        written.known ? RatioText(written.packed, written.unpacked) : "?",
                        FormatTime(entry.time), method, Utf8FromWide(EntryPath(entry))});
    }
    std::string table = FormatTable(columns, rows);
    if (shared) {
        table +=
            "  (a file from a solid block shows the block's offset, packed length and ratio)\n";
    }
    return table;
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
        std::printf(" \"test_keys\": %s,\n", TestKeysJson(closing.testKeys).c_str());
        std::printf(" \"signature_checked\": false,\n \"entries\": [");
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            const PackedFileEntry& entry = archive.entries[i];
            // A file of a solid block: its slice of the block's unpacked bytes.
            const std::string slice =
                entry.sliced ? "{\"start\": " + std::to_string(entry.sliceStart) +
                                   ", \"length\": " + std::to_string(entry.sliceLength) + "}"
                             : "null";
            const WrittenSize written = ReadWrittenSize(archive, entry);
            const std::string size = written.known ? std::to_string(written.size) : "null";
            std::printf(
                "%s\n  {\"name\": %s, \"path\": %s, \"size\": %u, \"method\": \"%s\", "
                "\"unpack\": %s, \"time\": %lld, \"offset\": %u, \"slice\": %s, "
                "\"unpacked_size\": %s, \"ratio\": %s}",
                i == 0 ? "" : ",", Json(Utf8FromWide(entry.name)).c_str(),
                Json(Utf8FromWide(EntryPath(entry))).c_str(), entry.length,
                StoredMethod(archive, entry), entry.unpack ? "true" : "false",
                static_cast<long long>(entry.time), entry.offset, slice.c_str(), size.c_str(),
                JsonRatio(written).c_str());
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
    // Read from the package, which may hold any bytes: shown so as to stay on their lines.
    std::printf("name:          %s\n", Printable(Utf8FromWide(archive.storedName)).c_str());
    std::printf("command line:  %s\n", Printable(Utf8FromWide(archive.storedCommandLine)).c_str());
    std::printf("main program:  offset %u, length %u\n", archive.mainProgramOffset,
                archive.mainProgramLength);
    std::printf("files:         %zu\n", archive.entries.size());
    std::fputs(FileTable(archive).c_str(), stdout);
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
