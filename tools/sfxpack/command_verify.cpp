// sfxpack verify: what the stub inside a package answers when it checks itself, and why.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kVerifyHelp[] =
    "usage: sfxpack verify [--keys DIR] [--json] PACKAGE\n"
    "\n"
    "Answers what the stub inside the package answers when it checks itself: its closing\n"
    "signature (a P-256 or a DSA block) or digest, checked against the keys built into that\n"
    "stub, the trailer and the directory. A P-256 block is checked against the one key whose\n"
    "ID it names. --keys DIR checks against the keys of a folder instead (public-0.pem ..\n"
    "public-3.pem for DSA, p256-public-0.pem .. p256-public-3.pem for P-256, a missing one\n"
    "an empty place), and says so; a modern-only stub still refuses every block but P-256.\n"
    "Prints the result code and its meaning, the closing block's kind (and a P-256 block's\n"
    "key ID), whether the stub is modern-only, and whether an Authenticode signature is\n"
    "present (which sfxpack does not check); exits with 0 when the package opens, else with\n"
    "the low 8 bits of the code (1 when those are 0). --json prints one JSON document\n"
    "instead (see docs/json-output.md for its fields), or, when verify cannot check the\n"
    "package at all, {\"error\": {\"code\": N, \"message\": \"...\"}} with N the exit code.\n";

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

// Whether one of the P-256 keys has the ID a block names.
bool HasKeyId(const TrustedKeys& keys, const uint8_t id[kKeyIdSize]) {
    const P256PublicKey empty = {};
    for (const P256PublicKey& key : keys.p256) {
        uint8_t own[kKeyIdSize];
        P256KeyId(key, own);
        if (std::memcmp(&key, &empty, sizeof(key)) != 0 && std::memcmp(own, id, kKeyIdSize) == 0) {
            return true;
        }
    }
    return false;
}

// The closing block, in words, for verify's report; when the package failed, whether its
// signature is the reason, and why: all as the open found it.
std::string SignatureDetail(const BlockCheck& check, const KeySet& keys, bool opened) {
    const ClosingBlock& block = check.block;
    if (block.found == kBadSignature) return "no signature block closes the file";
    if (block.found != kOk) return "the file cannot be read: " + Meaning(block.found);
    std::string text =
        std::string(NamesOf(block.kind).words) + " at offset " + std::to_string(block.offset);
    if (block.kind == SIG_KIND_P256) text += " (key ID " + KeyIdText(block.keyId) + ")";
    if (!opened && check.verified != kOk) {
        text += ", which does not verify";
        if (IsModernOnly(keys.keys) && block.kind != SIG_KIND_P256) {
            text += ": the stub is modern-only and refuses every block but P-256";
        } else if (block.kind == SIG_KIND_P256 && !HasKeyId(keys.keys, block.keyId)) {
            text += ": no P-256 key of those checked against has its key ID";
        }
    }
    if (block.kind == SIG_KIND_HEX) text += "; the stub refuses hex blocks on itself";
    if (block.kind == SIG_KIND_MD5) {
        text += "; a digest block proves integrity of text bytes only";
    }
    return text;
}

// Which blocks the stub inside the package accepts, in words for verify's report.
const char* StubPolicyDetail(const KeySet& keys) {
    if (keys.earlierStub) {
        return "the stub is of an earlier release: it accepts DSA signatures alone";
    }
    if (IsModernOnly(keys.keys))
        return "the stub is modern-only: it accepts P-256 signatures alone";
    return "the stub is not modern-only: it accepts DSA and P-256 signatures";
}

// The Windows (Authenticode) signature a package may carry behind its closing block, as its
// header records it, and whether it is there.
struct Authenticode {
    bool present = false;
    CertificateTable table;
};

// Whether the package also carries a Windows (Authenticode) signature, in words for verify's
// report.
std::string AuthenticodeDetail(const Authenticode& authenticode) {
    const CertificateTable& table = authenticode.table;
    if (!authenticode.present) return "no Authenticode signature";
    return "an Authenticode signature is present (certificate table of " +
           std::to_string(table.size) + " bytes at offset " + std::to_string(table.offset) +
           "); sfxpack does not check it: Windows does, and so does `osslsigncode verify`";
}

// verify's answer as one JSON document (the schema is in docs/json-output.md), from what the
// open found: nothing of the package is read again.
void PrintVerifyJson(const fs::path& package, const BlockCheck& check,
                     const Authenticode& authenticode, const KeySet& keys, bool fromFolder,
                     const std::vector<TestKeyPlace>& testKeys, Result code) {
    const ClosingBlock& block = check.block;
    const int key = check.matchedKey;
    const CertificateTable& table = authenticode.table;
    std::printf("{\"package\": %s, \"valid\": %s, \"code\": %u, \"meaning\": %s,\n",
                Json(Utf8(package)).c_str(), code == kOk ? "true" : "false", code,
                Json(Words(code)).c_str());
    std::printf(" \"keys\": %s, \"modern_only\": %s,\n", fromFolder ? "\"folder\"" : "\"stub\"",
                IsModernOnly(keys.keys) ? "true" : "false");
    if (block.found == kOk) {
        std::printf(" \"block\": {\"kind\": \"%s\", \"offset\": %u, \"key_id\": %s},\n",
                    NamesOf(block.kind).json, block.offset,
                    block.kind == SIG_KIND_P256 ? Json(KeyIdText(block.keyId)).c_str() : "null");
    } else {
        std::printf(" \"block\": null,\n");
    }
    if (key >= 0) {
        std::printf(" \"key\": %d,\n", key);
    } else {
        std::printf(" \"key\": null,\n");
    }
    std::printf(" \"test_keys\": %s,\n", TestKeysJson(testKeys).c_str());
    if (authenticode.present) {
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
    BlockCheck check;
    const Result code = OpenShowingProgress("verifying", package, keys, archive, true, &check);
    // The header alone, a few hundred bytes: the open has read the rest.
    Authenticode authenticode;
    authenticode.present = FindCertificateTable(archive.stream, authenticode.table);
    // Of the stub inside the package, whatever keys it is checked against here.
    TrustedKeys own;
    const std::vector<TestKeyPlace> testKeys = ReadKeySlot(archive.stream, own) == kOk
                                                   ? PublishedTestKeyPlaces(own)
                                                   : std::vector<TestKeyPlace>();
    if (json) {
        PrintVerifyJson(package, check, authenticode, keys, !keyFolder.empty(), testKeys, code);
        return ExitCodeFor(code);
    }
    if (code == kOk) {
        std::printf("%s: valid (code 0)\n", Utf8(package).c_str());
    } else {
        std::printf("%s: INVALID, %s\n", Utf8(package).c_str(), Meaning(code).c_str());
    }
    std::printf("  %s\n", keys.source.c_str());
    std::printf("  %s\n", SignatureDetail(check, keys, code == kOk).c_str());
    std::printf("  %s\n", StubPolicyDetail(keys));
    if (!testKeys.empty()) {
        std::printf(
            "  the stub trusts published test keys, whose private halves anyone can read, so "
            "anyone can sign packages it runs: %s\n",
            TestKeyPlacesText(testKeys).c_str());
    }
    std::printf("  %s\n", AuthenticodeDetail(authenticode).c_str());
    return ExitCodeFor(code);
}

}  // namespace sfx::pack
