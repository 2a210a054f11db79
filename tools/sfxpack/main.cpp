// sfxpack: builds signed packages for sfxstub, and verifies, lists and extracts them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>

#include "archive/archive.h"
#include "common/common.h"
#include "package.h"
#include "platform.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kUsage[] =
    "usage: sfxpack COMMAND [options]   (sfxpack COMMAND --help for each)\n"
    "\n"
    "  keygen   make a DSA key pair (PEM, as OpenSSL writes them)\n"
    "  create   build a signed package from the stub and the setup files\n"
    "  verify   check a package as the stub checks itself\n"
    "  list     show what a package holds\n"
    "  extract  write what the stub would write into a folder\n"
    "\n"
    "  sfxpack --version   the version of sfxpack\n";

const char kKeygenHelp[] =
    "usage: sfxpack keygen PRIVATE.pem PUBLIC.pem\n"
    "\n"
    "Makes a DSA key pair with new 1024-bit domain parameters (160-bit q): the private key\n"
    "as PKCS#8 PEM (readable only by you) and the public key as X.509 PEM. Existing files are\n"
    "never overwritten. The stub carries four public keys: make four pairs and name the\n"
    "public ones public-0.pem .. public-3.pem in one folder (see the README).\n";

const char kCreateHelp[] =
    "usage: sfxpack create [--stub STUB.exe] [--public-keys DIR] --main SETUP\n"
    "                      [--main-entry NAME] [--file F]... [--folder DIR]...\n"
    "                      [--command-line TEXT] [--name TEXT] [--method zlib|lzma|stored]\n"
    "                      (--key PRIVATE.pem | --digest-block [--key PRIVATE.pem])\n"
    "                      [--time SECONDS] -o PACKAGE.exe\n"
    "\n"
    "Appends the archive to a copy of the stub and signs it. STUB must be an sfxstub stub\n"
    "(sfxstub.exe, 32-bit or 64-bit); without --stub, an installed sfxpack takes the 32-bit\n"
    "stub installed beside it (PREFIX/share/sfxstub/x86/sfxstub.exe) and says so. The copy in\n"
    "the package trusts the public keys of --public-keys DIR (public-0.pem .. public-3.pem;\n"
    "a missing one stays empty). Without it, a stub whose key slot is empty, as installed\n"
    "stubs are, gets the public half of --key as its key 1, and any other stub keeps its\n"
    "own keys. For a signed package the copy must hold the public half of --key as its key\n"
    "1, 0 or 2. --main is the main setup program; --main-entry also lists its\n"
    "packed record under NAME (a name that does not look runnable), so that it lies in the\n"
    "working folder beside the program. --file adds one file, --folder every file of a folder\n"
    "in name order (a folder with subfolders is refused: the stub writes no subfolders).\n"
    "Names must be names Windows can create. --method applies to the files named after it\n"
    "(default zlib); stored keeps a file as it is (for files that are already signed records\n"
    "or signed text). --command-line is the command line stored for the main setup program\n"
    "(%TMPPATH% and %CMDLINE% are replaced when the package runs); --name the stored name.\n"
    "--key signs every block with a DSA private key; --digest-block closes the package with\n"
    "an MD5 digest block instead, which covers only the bytes 0x20..0x7F and proves nothing\n"
    "about who made it. --time gives every file that time (seconds since 1970) instead of\n"
    "its own, for reproducible packages.\n"
    "\n"
    "Every check is made before anything is written; files are streamed, so memory stays\n"
    "small for stored and zlib files of any size (an LZMA file is packed in memory). An\n"
    "interrupted create leaves no file behind.\n"
    "\n"
    "A package closed by --key may be signed with Authenticode afterwards (signtool,\n"
    "osslsigncode), and again later; sign the package, not the stub.\n"
    "\n"
    "The same inputs give the same bytes: the DSA nonces are derived from the key and the\n"
    "digest (RFC 6979). For the same file times give --time, or set SOURCE_DATE_EPOCH, which\n"
    "caps every stored time. `sfxpack list --content-digest` prints a digest that leaves\n"
    "the signatures out, to compare packages signed with different keys.\n";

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

const char kListHelp[] =
    "usage: sfxpack list [--content-digest] [--json] PACKAGE\n"
    "\n"
    "Shows the stored name and command line, the main program's range and every listed file\n"
    "(name, offset, length, time, method). It reads the directory, not the files, and so\n"
    "does not check the signature: sfxpack verify does. --content-digest also reads the whole\n"
    "package for a digest that leaves the signatures out. --json prints one JSON document\n"
    "instead (see the README for its fields).\n";

const char kExtractHelp[] =
    "usage: sfxpack extract [--keys DIR] [--unpack] PACKAGE FOLDER\n"
    "\n"
    "Writes what the stub would write into FOLDER: the main program unpacked as\n"
    "corvane.setup, and every listed file as stored, with its time. With --unpack, listed\n"
    "files that are packed records are written unpacked instead. FOLDER must not exist, or be\n"
    "an empty folder: it is made whole or not at all.\n";

struct Usage {
    std::string message;
};

// Arguments, with their options taken out as they are read.
class Arguments {
  public:
    Arguments(const std::vector<std::string>& args, size_t first)
        : args_(args.begin() + static_cast<std::ptrdiff_t>(first), args.end()) {}
    bool Flag(const char* name) {
        auto it = std::find(args_.begin(), args_.end(), name);
        if (it == args_.end()) return false;
        args_.erase(it);
        return true;
    }
    bool Help() { return Flag("--help") || Flag("-h"); }
    std::string Option(const char* name) {
        auto it = std::find(args_.begin(), args_.end(), name);
        if (it == args_.end()) return std::string();
        if (it + 1 == args_.end()) throw Usage{std::string(name) + " needs a value"};
        std::string value = *(it + 1);
        args_.erase(it, it + 2);
        return value;
    }
    std::vector<std::string>& Rest() { return args_; }
    // What is left once the options are taken: the operands. An option left over is one the
    // command does not take.
    std::vector<std::string>& Operands() {
        for (const std::string& arg : args_) {
            if (arg.size() > 1 && arg[0] == '-') throw Usage{"unknown option \"" + arg + "\""};
        }
        return args_;
    }

  private:
    std::vector<std::string> args_;
};

// A package that cannot be read at all is said to be so before anything else.
void CheckReadable(const fs::path& package) {
    CUFile file;
    if (!file.OpenForRead(Wide(package))) {
        throw PackError{Utf8(package) + ": cannot be read: " + Meaning(file.m_lastError)};
    }
}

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
        case SIG_KIND_HEX:
            break;
    }
    return {"hex signature block", "hex"};
}

// The closing block, in words, for verify's report; when the package failed, whether its
// signature is the reason (a second check, paid only on failure).
std::string SignatureDetail(const fs::path& package, const KeySet& keys, bool opened) {
    uint32_t offset = 0;
    SignatureKind kind = SIG_KIND_HEX;
    const Result located = LocateSignature(Wide(package), nullptr, &offset, &kind);
    if (located == kBadSignature) return "no signature block closes the file";
    if (located != kOk) return "the file cannot be read: " + Meaning(located);
    std::string text = std::string(NamesOf(kind).words) + " at offset " + std::to_string(offset);
    if (!opened && VerifyFileSignature(ModeForKind(kind), Wide(package), keys.keys) != kOk) {
        text += ", which does not verify";
    }
    if (kind == SIG_KIND_HEX) text += "; the stub refuses hex blocks on itself";
    if (kind == SIG_KIND_MD5) text += "; a digest block proves integrity of text bytes only";
    return text;
}

// Whether the package also carries a Windows (Authenticode) signature behind its closing
// block, in words for verify's report.
std::string AuthenticodeDetail(const fs::path& package) {
    CertificateTable table;
    if (!FindCertificateTable(package, table)) return "no Authenticode signature";
    return "an Authenticode signature is present (certificate table of " +
           std::to_string(table.size) + " bytes at offset " + std::to_string(table.offset) +
           "); sfxpack does not check it: Windows does, and so does `osslsigncode verify`";
}

// True when two paths name the same file, existing or not.
bool SamePath(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    return fs::absolute(a, error).lexically_normal() == fs::absolute(b, error).lexically_normal();
}

int Keygen(Arguments& args) {
    if (args.Help()) return std::fputs(kKeygenHelp, stdout), 0;
    if (args.Rest().size() != 2) throw Usage{"keygen needs PRIVATE.pem and PUBLIC.pem"};
    const fs::path privatePath = PathFromUtf8(args.Rest()[0]);
    const fs::path publicPath = PathFromUtf8(args.Rest()[1]);
    if (SamePath(privatePath, publicPath)) {
        throw Usage{"PRIVATE.pem and PUBLIC.pem name the same file"};
    }
    for (const fs::path& path : {privatePath, publicPath}) {
        if (fs::exists(fs::symlink_status(path))) {
            throw PackError{Utf8(path) + ": exists; not overwritten"};
        }
    }
    const auto key = DsaSigningKey::Generate();
    std::string error;
    if (!platform::WritePrivateFile(privatePath, key->PrivatePem(), error)) {
        throw PackError{Utf8(privatePath) + ": cannot be written: " + error};
    }
    std::ofstream out(publicPath, std::ios::binary);
    out << key->PublicPem();
    if (!out) throw PackError{Utf8(publicPath) + ": cannot be written"};
    std::printf("wrote %s and %s\n", Utf8(privatePath).c_str(), Utf8(publicPath).c_str());
    return 0;
}

Method ParseMethod(const std::string& text) {
    if (text == "zlib") return Method::kZlib;
    if (text == "lzma") return Method::kLzma;
    if (text == "stored") return Method::kStored;
    throw Usage{"unknown method \"" + text + "\" (zlib, lzma or stored)"};
}

int Create(Arguments& args) {
    if (args.Help()) return std::fputs(kCreateHelp, stdout), 0;
    PackageRequest request;
    std::string output;
    std::string keyPath;
    std::string publicKeys;
    bool haveMain = false;
    Method method = Method::kZlib;
    // Order matters for --method, so the arguments are walked in turn.
    auto& rest = args.Rest();
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= rest.size()) throw Usage{arg + " needs a value"};
            return rest[++i];
        };
        if (arg == "--stub") {
            request.stub = PathFromUtf8(value());
        } else if (arg == "--public-keys") {
            publicKeys = value();
        } else if (arg == "--main") {
            request.mainProgram = {PathFromUtf8(value()), method};
            haveMain = true;
        } else if (arg == "--main-entry") {
            request.mainEntryName = value();
            if (request.mainEntryName.empty()) throw Usage{"--main-entry needs a name"};
        } else if (arg == "--file") {
            request.files.push_back({PathFromUtf8(value()), method});
        } else if (arg == "--folder") {
            for (const fs::path& path : FolderFiles(PathFromUtf8(value()))) {
                request.files.push_back({path, method});
            }
        } else if (arg == "--method") {
            method = ParseMethod(value());
        } else if (arg == "--command-line") {
            request.storedCommandLine = value();
        } else if (arg == "--name") {
            request.storedName = value();
        } else if (arg == "--key") {
            keyPath = value();
        } else if (arg == "--digest-block") {
            request.digestBlock = true;
        } else if (arg == "--time") {
            const std::string text = value();
            char* end = nullptr;
            const unsigned long long seconds = std::strtoull(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || seconds > 0xFFFFFFFFull) {
                throw Usage{"--time takes seconds since 1970 (0 to 4294967295)"};
            }
            request.fixedTime = true;
            request.time = static_cast<uint32_t>(seconds);
        } else if (arg == "-o" || arg == "--output") {
            output = value();
        } else {
            throw Usage{"create: unknown argument \"" + arg + "\""};
        }
    }
    if (!haveMain || output.empty()) throw Usage{"create needs --main and -o"};
    if (request.stub.empty()) {
        const fs::path installed = InstalledStub();
        std::error_code error;
        if (installed.empty() || !fs::is_regular_file(installed, error)) {
            throw Usage{"create needs --stub: no stub is installed beside sfxpack" +
                        (installed.empty() ? std::string() : " (" + Utf8(installed) + ")")};
        }
        request.stub = installed;
        std::fprintf(stderr, "sfxpack: using the installed 32-bit stub %s\n",
                     Utf8(installed).c_str());
    }
    std::unique_ptr<DsaSigningKey> key;
    if (!keyPath.empty()) {
        std::string error;
        key = DsaSigningKey::FromPem(ReadText(PathFromUtf8(keyPath)), &error);
        if (!key) throw PackError{keyPath + ": " + error};
        request.key = key.get();
    }
    if (!publicKeys.empty()) {
        LoadPublicKeys(publicKeys, request.stubKeys);
        request.writeKeys = true;
    } else if (request.key) {
        DsaPublicKey current[kBuiltInKeyCount];
        ReadStubKeys(request.stub, current);
        if (IsEmptyKeySlot(current)) {
            request.stubKeys[1] = request.key->PublicKey();  // the first key tried
            request.writeKeys = true;
            std::fprintf(stderr,
                         "sfxpack: the stub's key slot is empty: the package's copy trusts the "
                         "public half of --key (as its key 1)\n");
        }
    }
    if (request.digestBlock) {
        std::fprintf(stderr,
                     "sfxpack: note: a digest block covers only the bytes 0x20..0x7F and is no "
                     "signature, and a package closed by one cannot be signed with Authenticode "
                     "afterwards (a text block is found only within the last 107 bytes); "
                     "prefer --key alone for real packages\n");
    }
    request.progress = true;
    WritePackage(request, PathFromUtf8(output));
    std::printf("wrote %s\n", output.c_str());
    return 0;
}

// The exit code for a result: Linux keeps only its low 8 bits, and they must not read 0.
int ExitCodeFor(Result code) {
    if (code == kOk) return 0;
    return (code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1;
}

// Opens the package as the stub does; on failure says why and sets the exit code.
bool OpenForReading(const fs::path& package, const KeySet& keys, SfxArchive& archive,
                    int& exitCode) {
    Result code;
    {
        Progress progress("checking", fs::file_size(package), true);
        code = OpenArchive(archive, Wide(package), keys.keys);
        if (code == kOk) progress.Finish();
    }
    if (code == kOk) return true;
    std::fprintf(stderr, "sfxpack: %s: %s; %s\n", Utf8(package).c_str(), Meaning(code).c_str(),
                 keys.source.c_str());
    exitCode = ExitCodeFor(code);
    return false;
}

// A JSON string of UTF-8 text.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Which of the keys verifies the package's closing signature, as the stub tries them; -1 for
// none, or for a digest block, which no key signs.
int MatchingKey(const fs::path& package, const KeySet& keys) {
    uint32_t offset = 0;
    SignatureKind kind = SIG_KIND_HEX;
    if (LocateSignature(Wide(package), nullptr, &offset, &kind) != kOk) return -1;
    int matched = -1;
    VerifyFileSignature(ModeForKind(kind), Wide(package), keys.keys, &matched);
    return matched;
}

// verify's answer as one JSON document (the schema is in the README).
void PrintVerifyJson(const fs::path& package, const KeySet& keys, bool fromFolder, Result code) {
    uint32_t offset = 0;
    SignatureKind kind = SIG_KIND_HEX;
    const bool located = LocateSignature(Wide(package), nullptr, &offset, &kind) == kOk;
    const int key = MatchingKey(package, keys);
    CertificateTable table;
    const bool authenticode = FindCertificateTable(package, table);
    std::printf("{\"package\": %s, \"valid\": %s, \"code\": %u, \"meaning\": %s,\n",
                Json(Utf8(package)).c_str(), code == kOk ? "true" : "false", code,
                Json(Words(code)).c_str());
    std::printf(" \"keys\": %s,\n", fromFolder ? "\"folder\"" : "\"stub\"");
    if (located) {
        std::printf(" \"block\": {\"kind\": \"%s\", \"offset\": %u},\n", NamesOf(kind).json,
                    offset);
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

int Verify(Arguments& args) {
    if (args.Help()) return std::fputs(kVerifyHelp, stdout), 0;
    const std::string keyFolder = args.Option("--keys");
    const bool json = args.Flag("--json");
    if (args.Operands().size() != 1) throw Usage{"verify needs one PACKAGE"};
    const fs::path package = PathFromUtf8(args.Operands()[0]);
    CheckReadable(package);
    const KeySet keys = LoadKeys(keyFolder, package);
    SfxArchive archive;
    Result code;
    {
        Progress progress("verifying", fs::file_size(package), true);
        code = OpenArchive(archive, Wide(package), keys.keys);
        progress.Finish();
    }
    if (json) {
        PrintVerifyJson(package, keys, !keyFolder.empty(), code);
        return ExitCodeFor(code);
    }
    if (code == kOk) {
        std::printf("%s: valid (code 0)\n", Utf8(package).c_str());
    } else {
        std::printf("%s: INVALID, %s\n", Utf8(package).c_str(), Meaning(code).c_str());
    }
    std::printf("  %s\n", keys.source.c_str());
    std::printf("  %s\n", SignatureDetail(package, keys, code == kOk).c_str());
    std::printf("  %s\n", AuthenticodeDetail(package).c_str());
    return ExitCodeFor(code);
}

std::string FormatTime(int64_t seconds) {
    std::tm utc = {};
    if (!platform::UtcTime(seconds, utc)) return "?";
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

int List(Arguments& args) {
    if (args.Help()) return std::fputs(kListHelp, stdout), 0;
    const bool contentDigest = args.Flag("--content-digest");
    const bool json = args.Flag("--json");
    if (args.Operands().size() != 1) throw Usage{"list needs one PACKAGE"};
    const fs::path package = PathFromUtf8(args.Operands()[0]);
    CheckReadable(package);
    // The directory alone: the payload is not read, so neither is the signature checked.
    SfxArchive archive;
    const Result code = ReadArchiveDirectory(archive, Wide(package));
    if (code != kOk) {
        std::fprintf(stderr, "sfxpack: %s: %s\n", Utf8(package).c_str(), Meaning(code).c_str());
        return ExitCodeFor(code);
    }
    if (json) {
        std::printf("{\"package\": %s, \"name\": %s, \"command_line\": %s,\n",
                    Json(Utf8(package)).c_str(), Json(Utf8FromWide(archive.storedName)).c_str(),
                    Json(Utf8FromWide(archive.storedCommandLine)).c_str());
        std::printf(" \"main_program\": {\"offset\": %u, \"length\": %u},\n",
                    archive.mainProgramOffset, archive.mainProgramLength);
        std::printf(" \"signature_checked\": false,\n \"entries\": [");
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            const PackedFileEntry& entry = archive.entries[i];
            uint8_t head[kRecordMagicSize] = {};
            archive.stream.Seek(static_cast<int32_t>(entry.offset), kSeekStart);
            uint32_t got = 0;
            archive.stream.Read(head, std::min<uint32_t>(entry.length, kRecordMagicSize), &got);
            std::printf(
                "%s\n  {\"name\": %s, \"size\": %u, \"method\": \"%s\", \"time\": %lld, "
                "\"offset\": %u}",
                i == 0 ? "" : ",", Json(Utf8FromWide(entry.name)).c_str(), entry.length,
                DescribeStored(head, got), static_cast<long long>(entry.time), entry.offset);
        }
        std::printf("]");
        if (contentDigest) {
            std::printf(",\n \"content_digest\": \"%s\"", ContentDigest(package, archive).c_str());
        }
        std::printf("}\n");
        return 0;
    }
    std::printf("name:          %s\n", Utf8FromWide(archive.storedName).c_str());
    std::printf("command line:  %s\n", Utf8FromWide(archive.storedCommandLine).c_str());
    std::printf("main program:  offset %u, length %u\n", archive.mainProgramOffset,
                archive.mainProgramLength);
    std::printf("files:         %zu\n", archive.entries.size());
    std::printf("  %-32s %10s %10s  %-19s  %s\n", "name", "offset", "length", "time (UTC)",
                "method");
    for (const PackedFileEntry& entry : archive.entries) {
        uint8_t head[kRecordMagicSize] = {};
        archive.stream.Seek(static_cast<int32_t>(entry.offset), kSeekStart);
        uint32_t got = 0;
        archive.stream.Read(head, std::min<uint32_t>(entry.length, kRecordMagicSize), &got);
        // Padded by characters, not bytes, so accented names keep the columns straight.
        const std::string name = Utf8FromWide(entry.name);
        const size_t width = entry.name.size() < 32 ? 32 - entry.name.size() : 0;
        std::printf("  %s%s %10u %10u  %s  %s\n", name.c_str(), std::string(width, ' ').c_str(),
                    entry.offset, entry.length, FormatTime(entry.time).c_str(),
                    DescribeStored(head, got));
    }
    std::printf("signature:     not checked by list (sfxpack verify checks it)\n");
    if (contentDigest) {
        std::printf("content digest: %s\n", ContentDigest(package, archive).c_str());
    }
    return 0;
}

int Extract(Arguments& args) {
    if (args.Help()) return std::fputs(kExtractHelp, stdout), 0;
    const std::string keyFolder = args.Option("--keys");
    const bool unpack = args.Flag("--unpack");
    if (args.Operands().size() != 2) throw Usage{"extract needs PACKAGE and FOLDER"};
    const fs::path package = PathFromUtf8(args.Operands()[0]);
    const fs::path folder = PathFromUtf8(args.Operands()[1]);
    CheckExtractionFolder(folder);
    CheckReadable(package);
    const KeySet keys = LoadKeys(keyFolder, package);
    SfxArchive archive;
    int exitCode = 0;
    if (!OpenForReading(package, keys, archive, exitCode)) return exitCode;
    {
        Progress progress("extracting", archive.stream.GetSize(), true);
        ExtractPackage(archive, package, folder, unpack);
        progress.Finish();
    }
    std::printf("extracted %zu files and the main program into %s\n", archive.entries.size(),
                Utf8(folder).c_str());
    return 0;
}

}  // namespace
}  // namespace sfx::pack

int sfx::pack::Run(const std::vector<std::string>& argv) {
    const std::map<std::string, std::function<int(Arguments&)>> commands = {{"keygen", Keygen},
                                                                            {"create", Create},
                                                                            {"verify", Verify},
                                                                            {"list", List},
                                                                            {"extract", Extract}};
    const size_t argc = argv.size();
    if (argc >= 2 && argv[1] == "--version") {
        std::printf("sfxpack %s\n", SFX_VERSION);
        return 0;
    }
    if (argc < 2 || argv[1] == "--help" || argv[1] == "-h") {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const auto command = commands.find(argv[1]);
    if (command == commands.end()) {
        std::fprintf(stderr, "sfxpack: unknown command \"%s\"\n%s", argv[1].c_str(), kUsage);
        return 2;
    }
    try {
        Arguments args(argv, 2);
        return command->second(args);
    } catch (const Usage& usage) {
        std::fprintf(stderr, "sfxpack: %s (see sfxpack %s --help)\n", usage.message.c_str(),
                     argv[1].c_str());
        return 2;
    } catch (const PackError& error) {
        std::fprintf(stderr, "sfxpack: %s\n", error.message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sfxpack: %s\n", error.what());
        return 1;
    }
}
