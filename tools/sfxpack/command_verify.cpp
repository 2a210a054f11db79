// sfxpack verify: what the stub inside a package answers when it checks itself, and why.
#include <cstdio>

#include "commands.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kVerifyHelp[] =
    "usage: sfxpack verify [--keys DIR] [--json] PACKAGE\n"
    "\n"
    "Answers what the stub inside the package answers when it checks itself: its closing\n"
    "signature (or digest), checked against the keys built into that stub, the trailer and the\n"
    "directory. --keys DIR checks against the public-0.pem .. public-3.pem of a folder\n"
    "instead, and says so. Prints the result code and its meaning, and whether an\n"
    "Authenticode signature is present (which sfxpack does not check); exits with 0 when the\n"
    "package opens, else with the low 8 bits of the code (1 when those are 0). --json\n"
    "prints one JSON document instead (see the README for its fields).\n";

// A block kind's name: in words for verify's report, and as verify --json gives it.
struct KindNames {
    const char* words;
    const char* json;
};
KindNames NamesOf(SignatureKind kind) {
    switch (kind) {
        case SIG_KIND_RAW:
            return {"raw signature block", "raw"};
        case SIG_KIND_MD5:
            return {"digest block", "digest"};
        case SIG_KIND_P256:
            return {"P-256 signature block", "p256"};
        case SIG_KIND_HEX:
            break;
    }
    return {"hex signature block", "hex"};
}

// The closing block, in words, for verify's report; when the package failed, whether its
// signature is the reason (a second check, paid only on failure).
std::string SignatureDetail(CGenFile& package, const KeySet& keys, bool opened) {
    const ClosingBlock block = FindClosingBlock(package);
    if (block.found == kBadSignature) return "no signature block closes the file";
    if (block.found != kOk) return "the file cannot be read: " + Meaning(block.found);
    std::string text =
        std::string(NamesOf(block.kind).words) + " at offset " + std::to_string(block.offset);
    if (!opened && CheckClosingBlock(package, block, keys) != kOk) {
        text += ", which does not verify";
    }
    if (block.kind == SIG_KIND_HEX) text += "; the stub refuses hex blocks on itself";
    if (block.kind == SIG_KIND_MD5) {
        text += "; a digest block proves integrity of text bytes only";
    }
    return text;
}

// Whether the package also carries a Windows (Authenticode) signature behind its closing
// block, in words for verify's report.
std::string AuthenticodeDetail(CGenFile& package) {
    CertificateTable table;
    if (!FindCertificateTable(package, table)) return "no Authenticode signature";
    return "an Authenticode signature is present (certificate table of " +
           std::to_string(table.size) + " bytes at offset " + std::to_string(table.offset) +
           "); sfxpack does not check it: Windows does, and so does `osslsigncode verify`";
}

// verify's answer as one JSON document (the schema is in the README).
void PrintVerifyJson(const fs::path& package, CGenFile& file, const KeySet& keys, bool fromFolder,
                     Result code) {
    const ClosingBlock block = FindClosingBlock(file);
    int key = -1;
    CheckClosingBlock(file, block, keys, &key);
    CertificateTable table;
    const bool authenticode = FindCertificateTable(file, table);
    std::printf("{\"package\": %s, \"valid\": %s, \"code\": %u, \"meaning\": %s,\n",
                Json(Utf8(package)).c_str(), code == kOk ? "true" : "false", code,
                Json(Words(code)).c_str());
    std::printf(" \"keys\": %s,\n", fromFolder ? "\"folder\"" : "\"stub\"");
    if (block.found == kOk) {
        std::printf(" \"block\": {\"kind\": \"%s\", \"offset\": %u},\n", NamesOf(block.kind).json,
                    block.offset);
    } else {
        std::printf(" \"block\": null,\n");
    }
    if (key >= 0) {
        std::printf(" \"key\": %d,\n", key);
    } else {
        std::printf(" \"key\": null,\n");
    }
    if (authenticode) {
        std::printf(
            " \"authenticode\": {\"present\": true, \"offset\": %u, \"size\": %u, "
            "\"checked\": false}}\n",
            table.offset, table.size);
    } else {
        std::printf(" \"authenticode\": {\"present\": false}}\n");
    }
}

}  // namespace

int Verify(Arguments& args) {
    if (args.Help()) return std::fputs(kVerifyHelp, stdout), 0;
    const std::string keyFolder = args.Option("--keys");
    const bool json = args.Flag("--json");
    if (args.Operands().size() != 1) throw Usage{"verify needs one PACKAGE"};
    const fs::path package = PathFromUtf8(args.Operands()[0]);
    SfxArchive archive;
    const KeySet keys = HeldWithKeys(package, keyFolder, archive);
    const Result code = OpenShowingProgress("verifying", package, keys, archive, true);
    if (json) {
        PrintVerifyJson(package, archive.stream, keys, !keyFolder.empty(), code);
        return ExitCodeFor(code);
    }
    if (code == kOk) {
        std::printf("%s: valid (code 0)\n", Utf8(package).c_str());
    } else {
        std::printf("%s: INVALID, %s\n", Utf8(package).c_str(), Meaning(code).c_str());
    }
    std::printf("  %s\n", keys.source.c_str());
    std::printf("  %s\n", SignatureDetail(archive.stream, keys, code == kOk).c_str());
    std::printf("  %s\n", AuthenticodeDetail(archive.stream).c_str());
    return ExitCodeFor(code);
}

}  // namespace sfx::pack
