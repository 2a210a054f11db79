// sfxpack: builds signed packages for sfxstub, and verifies, lists and extracts them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>

#include "archive/archive.h"
#include "package.h"
#include "record/record.h"

namespace sfx::pack {
namespace {

const char kUsage[] =
    "usage: sfxpack COMMAND [options]   (sfxpack COMMAND --help for each)\n"
    "\n"
    "  keygen   make a DSA key pair (PEM, as OpenSSL writes them)\n"
    "  create   build a signed package from the stub and the setup files\n"
    "  verify   check a package as the stub checks itself\n"
    "  list     show what a package holds\n"
    "  extract  write what the stub would write into a folder\n";

const char kKeygenHelp[] =
    "usage: sfxpack keygen PRIVATE.pem PUBLIC.pem\n"
    "\n"
    "Makes a DSA key pair with new 1024-bit domain parameters (160-bit q): the private key\n"
    "as PKCS#8 PEM (readable only by you) and the public key as X.509 PEM. Existing files are\n"
    "never overwritten. The stub carries four public keys: make four pairs and name the\n"
    "public ones public-0.pem .. public-3.pem in one folder (see the README).\n";

const char kCreateHelp[] =
    "usage: sfxpack create --stub STUB.exe --main SETUP [--file F]... [--folder DIR]...\n"
    "                      [--command-line TEXT] [--name TEXT] [--method zlib|lzma|stored]\n"
    "                      (--key PRIVATE.pem | --digest-block [--key PRIVATE.pem])\n"
    "                      [--time SECONDS] -o PACKAGE.exe\n"
    "\n"
    "Appends the archive to a copy of the stub and signs it. --main is the main setup program\n"
    "(also listed under its own name); --file adds one file, --folder every regular file at\n"
    "the top of a folder, in name order. --method applies to the files named after it\n"
    "(default zlib); stored keeps a file as it is (for files that are already signed records\n"
    "or signed text). --command-line is the command line stored for the main setup program\n"
    "(%TMPPATH% and %CMDLINE% are replaced when the package runs); --name the stored name.\n"
    "--key signs every block with a DSA private key; --digest-block closes the package with\n"
    "an MD5 digest block instead, which covers only the bytes 0x20..0x7F and proves nothing\n"
    "about who made it. --time gives every file that time (seconds since 1970) instead of\n"
    "its own, for reproducible packages.\n"
    "\n"
    "A package closed by --key may be signed with Authenticode afterwards (signtool,\n"
    "osslsigncode), and again later; sign the package, not the stub.\n"
    "\n"
    "The same inputs give the same bytes but for the DSA signatures, whose random nonces\n"
    "differ: `sfxpack list` prints a content digest that leaves them out, so two packages\n"
    "carry the same content when their content digests agree.\n";

const char kVerifyHelp[] =
    "usage: sfxpack verify [--keys DIR] PACKAGE\n"
    "\n"
    "Answers what the stub's own check answers for the package: its closing signature (or\n"
    "digest), the trailer and the directory. --keys names a folder with public-0.pem ..\n"
    "public-3.pem to check against instead of the keys built into this sfxpack. Prints the\n"
    "result code and its meaning; exits with 0 when the package opens, else with the low 8\n"
    "bits of the code (1 when those are 0).\n";

const char kListHelp[] =
    "usage: sfxpack list [--keys DIR] PACKAGE\n"
    "\n"
    "Shows the stored name and command line, the main program's range, every listed file\n"
    "(name, offset, length, time, method) and the content digest.\n";

const char kExtractHelp[] =
    "usage: sfxpack extract [--keys DIR] [--unpack] PACKAGE FOLDER\n"
    "\n"
    "Writes what the stub would write into FOLDER (which must exist): the main program\n"
    "unpacked as corvane.setup, and every listed file as stored, with its time. With\n"
    "--unpack, listed files that are packed records are written unpacked instead.\n";

struct Usage {
    std::string message;
};

std::string Utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// Arguments, with their options taken out as they are read.
class Arguments {
  public:
    Arguments(int argc, char** argv, int first) : args_(argv + first, argv + argc) {}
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

  private:
    std::vector<std::string> args_;
};

std::string ReadText(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The key set to check against: the built-in keys, or a folder of four public keys.
struct KeySet {
    DsaPublicKey keys[kBuiltInKeyCount];
};

KeySet LoadKeys(const std::string& folder) {
    KeySet set;
    if (folder.empty()) {
        std::memcpy(set.keys, kBuiltInKeys, sizeof(set.keys));
        return set;
    }
    for (int i = 0; i < kBuiltInKeyCount; ++i) {
        const fs::path path = fs::path(folder) / ("public-" + std::to_string(i) + ".pem");
        std::string error;
        if (!PublicKeyFromPem(ReadText(path), set.keys[i], &error)) {
            throw PackError{Utf8(path) + ": " + error};
        }
    }
    return set;
}

std::string Meaning(Result code) {
    switch (code) {
        case kOk:
            return "the package opens: signature, trailer and directory are sound";
        case kErrorFileInvalid:
            return "the package cannot be opened: no valid closing signature or digest, a hex "
                   "signature block, or a damaged trailer or directory";
        case kErrorFileNotFound:
            return "the file cannot be opened";
        case kResultMinusOne:
            return "the directory's main program entry (CMDP) is malformed";
        case kErrorInvalidParameter:
            return "the directory's mode is not \"extract\"";
        default:
            return "error " + std::to_string(code);
    }
}

// The closing block, in words, for verify's report; when the package failed, whether its
// signature is the reason (a second check, paid only on failure).
std::string SignatureDetail(const fs::path& package, const KeySet& keys, bool opened) {
    uint32_t offset = 0;
    SignatureKind kind = SIG_KIND_HEX;
    const Result located = LocateSignature(Wide(package), nullptr, &offset, &kind);
    if (located == kBadSignature) return "no signature block closes the file";
    if (located != kOk) return "the file cannot be read (error " + std::to_string(located) + ")";
    const char* names[] = {"hex signature block", "raw signature block", "digest block"};
    std::string text = std::string(names[kind]) + " at offset " + std::to_string(offset);
    const int mode = kind == SIG_KIND_MD5 ? SIG_MODE_MD5 : SIG_MODE_DSA;
    if (!opened && VerifyFileSignature(mode, Wide(package), keys.keys) != kOk) {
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

int Keygen(Arguments& args) {
    if (args.Help()) return std::fputs(kKeygenHelp, stdout), 0;
    if (args.Rest().size() != 2) throw Usage{"keygen needs PRIVATE.pem and PUBLIC.pem"};
    const fs::path privatePath = args.Rest()[0];
    const fs::path publicPath = args.Rest()[1];
    for (const fs::path& path : {privatePath, publicPath}) {
        if (fs::exists(path)) throw PackError{Utf8(path) + ": exists; not overwritten"};
    }
    const auto key = DsaSigningKey::Generate();
    {
        const mode_t old = ::umask(077);  // the private key is for its owner only
        std::ofstream out(privatePath, std::ios::binary);
        ::umask(old);
        out << key->PrivatePem();
        if (!out) throw PackError{Utf8(privatePath) + ": cannot be written"};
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
            request.stub = value();
        } else if (arg == "--main") {
            request.mainProgram = {value(), method};
            haveMain = true;
        } else if (arg == "--file") {
            request.files.push_back({value(), method});
        } else if (arg == "--folder") {
            const fs::path folder = value();
            std::vector<fs::path> found;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                if (entry.is_regular_file()) found.push_back(entry.path());
            }
            if (error) throw PackError{Utf8(folder) + ": cannot be listed: " + error.message()};
            std::sort(found.begin(), found.end());
            for (const fs::path& path : found) request.files.push_back({path, method});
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
    if (request.stub.empty() || !haveMain || output.empty()) {
        throw Usage{"create needs --stub, --main and -o"};
    }
    std::unique_ptr<DsaSigningKey> key;
    if (!keyPath.empty()) {
        std::string error;
        key = DsaSigningKey::FromPem(ReadText(keyPath), &error);
        if (!key) throw PackError{keyPath + ": " + error};
        request.key = key.get();
    }
    if (request.digestBlock) {
        std::fprintf(stderr,
                     "sfxpack: note: a digest block covers only the bytes 0x20..0x7F and is no "
                     "signature, and a package closed by one cannot be signed with Authenticode "
                     "afterwards (a text block is found only within the last 107 bytes); "
                     "prefer --key alone for real packages\n");
    }
    request.progress = true;
    WritePackage(request, output);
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
    const Result code = OpenArchive(archive, Wide(package), keys.keys);
    if (code == kOk) return true;
    std::fprintf(stderr, "sfxpack: %s: %s (code %u)\n", Utf8(package).c_str(),
                 Meaning(code).c_str(), code);
    exitCode = ExitCodeFor(code);
    return false;
}

int Verify(Arguments& args) {
    if (args.Help()) return std::fputs(kVerifyHelp, stdout), 0;
    const KeySet keys = LoadKeys(args.Option("--keys"));
    if (args.Rest().size() != 1) throw Usage{"verify needs one PACKAGE"};
    const fs::path package = args.Rest()[0];
    SfxArchive archive;
    const Result code = OpenArchive(archive, Wide(package), keys.keys);
    std::printf("%s: %s (code %u)\n  %s\n", Utf8(package).c_str(),
                code == kOk ? "valid" : "INVALID", code, Meaning(code).c_str());
    std::printf("  %s\n", SignatureDetail(package, keys, code == kOk).c_str());
    std::printf("  %s\n", AuthenticodeDetail(package).c_str());
    return ExitCodeFor(code);
}

std::string FormatTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc;
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

int List(Arguments& args) {
    if (args.Help()) return std::fputs(kListHelp, stdout), 0;
    const KeySet keys = LoadKeys(args.Option("--keys"));
    if (args.Rest().size() != 1) throw Usage{"list needs one PACKAGE"};
    const fs::path package = args.Rest()[0];
    SfxArchive archive;
    int exitCode = 0;
    if (!OpenForReading(package, keys, archive, exitCode)) return exitCode;
    std::printf("name:          %s\n", Narrow(archive.storedName).c_str());
    std::printf("command line:  %s\n", Narrow(archive.storedCommandLine).c_str());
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
        std::printf("  %-32s %10u %10u  %s  %s\n", Narrow(entry.name).c_str(), entry.offset,
                    entry.length, FormatTime(entry.time).c_str(), DescribeStored(head, got));
    }
    std::printf("content digest: %s\n", ContentDigest(package, archive.entries).c_str());
    return 0;
}

int Extract(Arguments& args) {
    if (args.Help()) return std::fputs(kExtractHelp, stdout), 0;
    const KeySet keys = LoadKeys(args.Option("--keys"));
    const bool unpack = args.Flag("--unpack");
    if (args.Rest().size() != 2) throw Usage{"extract needs PACKAGE and FOLDER"};
    const fs::path package = args.Rest()[0];
    const fs::path folder = args.Rest()[1];
    if (!fs::is_directory(folder)) throw PackError{Utf8(folder) + ": no such folder"};
    SfxArchive archive;
    int exitCode = 0;
    if (!OpenForReading(package, keys, archive, exitCode)) return exitCode;
    Result code = ExtractMainProgram(archive, Wide(folder / "corvane.setup"));
    if (code != kOk) {
        std::fprintf(stderr, "sfxpack: %s: the main program cannot be extracted (code %u)\n",
                     Utf8(package).c_str(), code);
        return ExitCodeFor(code);
    }
    code = ExtractAllFiles(archive, Wide(folder));
    if (code != kOk) {
        std::fprintf(stderr, "sfxpack: %s: extracting the files stopped (code %u)\n",
                     Utf8(package).c_str(), code);
        return ExitCodeFor(code);
    }
    if (unpack) {
        for (const PackedFileEntry& entry : archive.entries) {
            const std::wstring path = Wide(folder) + L"/" + entry.name;
            std::vector<uint8_t> stored = ReadWholeFile(fs::path(path));
            CMFile record;
            if (stored.empty() ||
                !record.Attach(stored.data(), static_cast<uint32_t>(stored.size()))) {
                continue;
            }
            std::unique_ptr<uint8_t[]> bytes;
            uint32_t length = 0;
            if (UnpackRecord(record, bytes, length) != kOk) continue;
            CUFile out;
            if (!out.CreateForWrite(path) || !out.Write(bytes.get(), length, nullptr)) {
                throw PackError{Narrow(path) + ": cannot be written"};
            }
            out.Close();
            SetFileTimes(path, entry.time);
        }
    }
    std::printf("extracted %zu files and the main program into %s\n", archive.entries.size(),
                Utf8(folder).c_str());
    return 0;
}

}  // namespace
}  // namespace sfx::pack

int main(int argc, char** argv) {
    using namespace sfx::pack;
    const std::map<std::string, std::function<int(Arguments&)>> commands = {{"keygen", Keygen},
                                                                            {"create", Create},
                                                                            {"verify", Verify},
                                                                            {"list", List},
                                                                            {"extract", Extract}};
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const auto command = commands.find(argv[1]);
    if (command == commands.end()) {
        std::fprintf(stderr, "sfxpack: unknown command \"%s\"\n%s", argv[1], kUsage);
        return 2;
    }
    try {
        Arguments args(argc, argv, 2);
        return command->second(args);
    } catch (const Usage& usage) {
        std::fprintf(stderr, "sfxpack: %s (see sfxpack %s --help)\n", usage.message.c_str(),
                     argv[1]);
        return 2;
    } catch (const PackError& error) {
        std::fprintf(stderr, "sfxpack: %s\n", error.message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sfxpack: %s\n", error.what());
        return 1;
    }
}
