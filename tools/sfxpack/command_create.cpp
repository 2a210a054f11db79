// sfxpack create: a package request from the command line, written by the package library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "commands.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

const char kCreateHelp[] =
    "usage: sfxpack create [--stub STUB.exe] [--public-keys DIR] [--modern-only]\n"
    "                      --main SETUP [--main-entry NAME] [--file F]... [--folder DIR]...\n"
    "                      [--command-line TEXT] [--name TEXT]\n"
    "                      [--method zlib|lzma|zstd|stored] [--level N]\n"
    "                      (--key PRIVATE.pem | --digest-block [--key PRIVATE.pem] |\n"
    "                       --sign-command CMD --public-key PUBLIC.pem)\n"
    "                      [--time SECONDS] [--as-stored-records] [--jobs N] -o PACKAGE.exe\n"
    "\n"
    "Appends the archive to a copy of the stub and signs it. STUB must be an sfxstub stub\n"
    "(sfxstub.exe, 32-bit or 64-bit); without --stub, an installed sfxpack takes the 32-bit\n"
    "stub installed beside it (PREFIX/share/sfxstub/x86/sfxstub.exe), or the 64-bit one\n"
    "(x64/) when that is all there is, and says which.\n"
    "\n"
    "--key takes a P-256 or a DSA private key (PEM, as `sfxpack keygen` or OpenSSL writes\n"
    "them) and signs every block with its kind: a P-256 key closes the package with a P-256\n"
    "block over SHA-256, a DSA key with a raw block over MD5. The copy of the stub in the\n"
    "package trusts the public keys of --public-keys DIR (public-0.pem .. public-3.pem for\n"
    "DSA, p256-public-0.pem .. p256-public-3.pem for P-256; a missing one stays empty).\n"
    "Without it, a stub whose key slot is empty, as installed stubs are, gets the public half\n"
    "of --key (a P-256 key in its first P-256 place, a DSA key as its key 1), and any other\n"
    "stub keeps its own keys. For a signed package the copy must hold the public half of\n"
    "--key: a P-256 key in any of its four P-256 places, a DSA key as its key 1, 0 or 2.\n"
    "--modern-only makes the copy of the stub accept P-256 signatures alone; it needs a\n"
    "P-256 key. Stubs of earlier releases have no P-256 places: they take neither P-256 keys\n"
    "nor --modern-only.\n"
    "\n"
    "--main is the main setup program; --main-entry also lists its\n"
    "packed record under NAME (a name that does not look runnable), so that it lies in the\n"
    "working folder beside the program. --file adds one file, under its name; --folder every\n"
    "file below a folder, subfolders too, each under its path in the folder, in the order of\n"
    "those paths. The stub makes the folders of a path inside its working folder, and the\n"
    "empty folders too; a link below the folder is refused, not followed. Names may be in\n"
    "any script (UTF-8); each path must be one Windows can create, of at most 240 bytes\n"
    "(UTF-8) and 32 parts, and no two may differ in case alone. create names every such\n"
    "problem of the inputs at once: how many, and the first 20. --method applies to the\n"
    "files named after it (default zlib; one after the last file is an error); the stub\n"
    "unpacks a zlib, LZMA or zstd file, so the setup program finds the file as it was given;\n"
    "stored keeps a file as it is (for files that are already signed records or signed\n"
    "text). zstd unpacks several times as fast as LZMA, for a package a little larger; a\n"
    "zstd file or block is packed in frames of 8 MiB, and the stub unpacks the frames of a\n"
    "large file on several cores. Stubs of earlier releases refuse a package that holds\n"
    "zstd files (code 1006) and leave nothing behind. --level sets the level of every\n"
    "zstd file (1 to 22, default 19; higher packs smaller and slower, and unpacks as fast);\n"
    "it goes with --method zstd alone. Files of 64 KiB or more (a file, or the block it\n"
    "shares) whose record would save less than 2% are stored as they are too.\n"
    "--as-stored-records makes the layout of earlier packages: every listed file lies in the\n"
    "working folder as the package stores it (a packed file as its packed record), for setup\n"
    "programs that unpack the records themselves. --command-line is the command line stored\n"
    "for the main setup program (%TMPPATH%, the working folder, which the stub removes at its\n"
    "end, %SRCPATH%, the package's folder, %SFXNAME% and %CMDLINE% are replaced when the\n"
    "package runs); --name the stored name.\n"
    "--digest-block closes the package with an MD5 digest block instead of a signature, which\n"
    "covers only the bytes 0x20..0x7F and proves nothing about who made it. --time gives\n"
    "every file that time (seconds since 1970) instead of its own, for reproducible packages.\n"
    "\n"
    "--sign-command signs with a P-256 key that sfxpack never reads, held by an HSM or a\n"
    "cloud KMS: for each block it signs (the stub, each file, the directory, the package),\n"
    "sfxpack runs CMD through the system's shell (sh -c; cmd /c on Windows) with the 32-byte\n"
    "SHA-256 digest to sign on its standard input, and reads the signature from its standard\n"
    "output: DER (an ECDSA-Sig-Value SEQUENCE) or r || s (exactly 64 bytes). What CMD says on\n"
    "its standard error shows as it runs. --public-key is the P-256 public key (PEM) of the\n"
    "key CMD signs with; every signature is checked against it before it is written. A CMD\n"
    "that cannot start, exits with a code other than 0, or gives no signature that this key\n"
    "verifies stops create, which then leaves no file. Such packages are the same byte for\n"
    "byte from run to run only when the signer's nonces are deterministic (RFC 6979); HSMs\n"
    "and KMS services mostly take random ones.\n"
    "\n"
    "Every check is made before anything is written: -o must name none of the files create\n"
    "reads (however spelled or linked), nor a folder, a device or a FIFO; an existing package\n"
    "there is replaced once the new one is whole. Files are streamed, so memory stays small\n"
    "for files of any size. An interrupted create leaves no file behind.\n"
    "\n"
    "--jobs packs N files at once (1 to 256; default: one for each processor), the main\n"
    "program too, each on a thread of its own; the package's bytes are the same for any N.\n"
    "A file packed ahead of its turn waits for it, its first 4 MB in memory and the rest in a\n"
    "file of the temporary folder beside the package; LZMA takes about 100 MB of memory for\n"
    "each job.\n"
    "\n"
    "A package closed by --key or --sign-command may be signed with Authenticode afterwards\n"
    "(signtool, osslsigncode), and again later; sign the package, not the stub.\n"
    "\n"
    "The same inputs give the same bytes: the nonces of both kinds of signature are derived\n"
    "from the key and the digest (RFC 6979). For the same file times give --time, or set\n"
    "SOURCE_DATE_EPOCH, which caps every stored time. `sfxpack list --content-digest` prints\n"
    "a digest that leaves the signatures out, to compare packages signed with different keys\n"
    "of one kind, or a package before and after signing it with Authenticode.\n";

// The stub an installed sfxpack packs by default, found beside its own bin folder: the
// 32-bit one (PREFIX/share/sfxstub/x86/sfxstub.exe), which runs on every Windows, or else the
// 64-bit one, as an install of the 64-bit Windows build alone lays out.
struct InstalledStub {
    fs::path path;                // empty when sfxpack cannot tell where it runs from
    const char* bits = "32-bit";  // or "64-bit"
    bool found = false;           // false: `path` is where the 32-bit one was looked for
};
InstalledStub FindInstalledStub() {
    const fs::path program = platform::ProgramPath();
    if (program.empty()) return {fs::path(), "32-bit"};
    const fs::path share = program.parent_path().parent_path() / "share" / "sfxstub";
    for (const auto& [arch, bits] : {std::pair{"x86", "32-bit"}, std::pair{"x64", "64-bit"}}) {
        const fs::path stub = share / arch / "sfxstub.exe";
        std::error_code error;
        if (fs::is_regular_file(stub, error)) return {stub, bits, true};
    }
    return {share / "x86" / "sfxstub.exe", "32-bit"};
}

Method ParseMethod(const std::string& text) {
    if (text == "zlib") return Method::kZlib;
    if (text == "lzma") return Method::kLzma;
    if (text == "zstd") return Method::kZstd;
    if (text == "stored") return Method::kStored;
    throw Usage{"unknown method \"" + text + "\" (zlib, lzma, zstd or stored)"};
}

int ParseLevel(const std::string& text) {
    char* end = nullptr;
    const unsigned long level = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
        level < static_cast<unsigned long>(kZstdLeastLevel) ||
        level > static_cast<unsigned long>(kZstdMostLevel)) {
        throw Usage{"--level takes a zstd level from " + std::to_string(kZstdLeastLevel) + " to " +
                    std::to_string(kZstdMostLevel)};
    }
    return static_cast<int>(level);
}

// Whether any file of the request is packed with zstd.
bool PacksZstd(const PackageRequest& request) {
    return request.mainProgram.method == Method::kZstd ||
           std::any_of(request.files.begin(), request.files.end(),
                       [](const InputFile& file) { return file.method == Method::kZstd; });
}

constexpr unsigned long kMostJobs = 256;

// One job for each processor the system reports, and one when it reports none.
unsigned DefaultJobs() {
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned ParseJobs(const std::string& text) {
    char* end = nullptr;
    const unsigned long jobs = std::strtoul(text.c_str(), &end, 10);
    // strtoul takes a sign and spaces: only digits make a count here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end != '\0' ||
        jobs < 1 || jobs > kMostJobs) {
        throw Usage{"--jobs takes a number of jobs from 1 to " + std::to_string(kMostJobs)};
    }
    return static_cast<unsigned>(jobs);
}

// What create is asked for: the package request, and what is read and checked once the
// arguments are walked (where to write, the keys and the signer).
struct CreateOptions {
    PackageRequest request;
    std::string output;
    std::string keyPath;
    std::string publicKeys;
    std::string signCommand;
    std::string publicKeyPath;
    // The package's copy of the stub may trust the published test keys (keys/test).
    bool allowTestKeys = false;
    bool quiet = false;  // no summary line on stderr
    bool json = false;   // the summary as a JSON object on stdout
};

uint32_t ParseTime(const std::string& text) {
    char* end = nullptr;
    const unsigned long long seconds = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || seconds > 0xFFFFFFFFull) {
        throw Usage{"--time takes seconds since 1970 (0 to 4294967295)"};
    }
    return static_cast<uint32_t>(seconds);
}

// The arguments in turn, since --method applies to the files named after it.
CreateOptions ReadCreateArguments(const Arguments& args) {
    CreateOptions options;
    PackageRequest& request = options.request;
    request.jobs = DefaultJobs();
    bool haveMain = false;
    Method method = Method::kZlib;
    // A --method that no file follows applies to nothing: a mistake, most likely in order.
    std::string unusedMethod;
    bool levelGiven = false;
    for (const Argument& arg : args.Rest()) {
        const std::string& name = arg.text;
        if (arg.kind != Argument::Kind::kOption && arg.kind != Argument::Kind::kFlag) {
            throw Usage{"create: unknown argument \"" + name + "\""};
        }
        if (name == "--stub") {
            request.stub = PathFromUtf8(arg.Value());
        } else if (name == "--public-keys") {
            options.publicKeys = arg.Value();
        } else if (name == "--main") {
            request.mainProgram = {PathFromUtf8(arg.Value()), method};
            haveMain = true;
            unusedMethod.clear();
        } else if (name == "--main-entry") {
            request.mainEntryName = arg.Value();
            if (request.mainEntryName.empty()) throw Usage{"--main-entry needs a name"};
        } else if (name == "--file") {
            request.files.push_back({PathFromUtf8(arg.Value()), method});
            unusedMethod.clear();
        } else if (name == "--folder") {
            FolderTree tree = ReadFolderTree(PathFromUtf8(arg.Value()), method);
            for (InputFile& file : tree.files) request.files.push_back(std::move(file));
            for (EmptyFolder& folder : tree.emptyFolders) {
                request.emptyFolders.push_back(std::move(folder));
            }
            unusedMethod.clear();
        } else if (name == "--as-stored-records") {
            request.asStoredRecords = true;
        } else if (name == "--method") {
            unusedMethod = arg.Value();
            method = ParseMethod(unusedMethod);
        } else if (name == "--level") {
            request.zstdLevel = ParseLevel(arg.Value());
            levelGiven = true;
        } else if (name == "--command-line") {
            request.storedCommandLine = arg.Value();
        } else if (name == "--name") {
            request.storedName = arg.Value();
        } else if (name == "--key") {
            options.keyPath = arg.Value();
        } else if (name == "--sign-command") {
            options.signCommand = arg.Value();
            if (options.signCommand.empty()) throw Usage{"--sign-command needs a command"};
        } else if (name == "--public-key") {
            options.publicKeyPath = arg.Value();
        } else if (name == "--modern-only") {
            request.modernOnly = true;
        } else if (name == "--digest-block") {
            request.digestBlock = true;
        } else if (name == "--time") {
            request.time = ParseTime(arg.Value());
            request.fixedTime = true;
        } else if (name == "--jobs") {
            request.jobs = ParseJobs(arg.Value());
        } else if (name == "--allow-test-keys") {
            options.allowTestKeys = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--json") {
            options.json = true;
        } else if (name == "--icon") {
            request.icon = PathFromUtf8(arg.Value());
        } else if (name == "--version-info") {
            request.versionInfo.push_back(arg.Value());
        } else if (name == "--version-info-file") {
            request.versionInfoFiles.push_back(PathFromUtf8(arg.Value()));
        } else if (name == "-o" || name == "--output") {
            options.output = arg.Value();
        } else {
            throw Usage{"create: unknown argument \"" + name + "\""};
        }
    }
    if (!haveMain || options.output.empty()) throw Usage{"create needs --main and -o"};
    if (!unusedMethod.empty()) {
        throw Usage{"--method " + unusedMethod +
                    " comes after the last file, so it applies to none; give it before the "
                    "files it is for"};
    }
    // No other method has levels: a level that packs nothing is a mistake.
    if (levelGiven && !PacksZstd(request)) {
        throw Usage{
            "--level sets the level of zstd files, and no file is packed with zstd "
            "(--method zstd before the files it is for)"};
    }
    return options;
}

// --key and --sign-command each sign alone, and --public-key names the key of the command.
void CheckSigningOptions(const CreateOptions& options) {
    const bool command = !options.signCommand.empty();
    if (command && !options.keyPath.empty()) {
        throw Usage{"--sign-command and --key exclude each other"};
    }
    if (command && options.publicKeyPath.empty()) {
        throw Usage{"--sign-command needs --public-key, the public key of the key it signs with"};
    }
    if (!command && !options.publicKeyPath.empty()) {
        throw Usage{"--public-key goes with --sign-command"};
    }
}

// Without --stub, the stub installed beside sfxpack, named on stderr.
void TakeInstalledStub(PackageRequest& request) {
    const InstalledStub installed = FindInstalledStub();
    if (!installed.found) {
        throw Usage{"create needs --stub: no stub is installed beside sfxpack" +
                    (installed.path.empty() ? std::string() : " (" + Utf8(installed.path) + ")")};
    }
    request.stub = installed.path;
    std::fprintf(stderr, "sfxpack: using the installed %s stub %s\n", installed.bits,
                 Utf8(installed.path).c_str());
}

// What signs the package, held for as long as the request points at it.
struct Signers {
    SigningKeyPair key;
    std::unique_ptr<CommandSigner> command;
};

void LoadSigners(const CreateOptions& options, PackageRequest& request, Signers& signers) {
    if (!options.keyPath.empty()) {
        request.keyFiles.push_back(PathFromUtf8(options.keyPath));
        signers.key = LoadSigningKey(options.keyPath);
        request.key = signers.key.dsa.get();
        request.p256Signer = signers.key.p256.get();
    }
    if (!options.signCommand.empty()) {
        request.keyFiles.push_back(PathFromUtf8(options.publicKeyPath));
        signers.command = std::make_unique<CommandSigner>(options.signCommand,
                                                          LoadP256PublicKey(options.publicKeyPath));
        request.p256Signer = signers.command.get();
    }
}

// The keys the package's copy of the stub trusts: those of --public-keys, or else the
// signing key's public half when the stub's slot is empty. True when it filled the slot.
bool ChooseStubKeys(const CreateOptions& options, PackageRequest& request) {
    if (options.publicKeys.empty()) return TrustSigningKeyInEmptySlot(request);
    request.keyFolders.push_back(PathFromUtf8(options.publicKeys));
    LoadPublicKeys(options.publicKeys, request.stubKeys);
    request.writeKeys = true;
    return false;
}

}  // namespace

int Create(Arguments& args) {
    if (args.Help()) return std::fputs(kCreateHelp, stdout), 0;
    CreateOptions options = ReadCreateArguments(args);
    PackageRequest& request = options.request;
    CheckSigningOptions(options);
    if (request.stub.empty()) TakeInstalledStub(request);
    Signers signers;
    LoadSigners(options, request, signers);
    const bool filledSlot = ChooseStubKeys(options, request);
    if (request.digestBlock) {
        std::fprintf(stderr,
                     "sfxpack: note: a digest block covers only the bytes 0x20..0x7F and is no "
                     "signature, and a package closed by one cannot be signed with Authenticode "
                     "afterwards (a text block is found only within the last 107 bytes); "
                     "prefer --key alone for real packages\n");
    }
    WritePackage(request, PathFromUtf8(options.output));
    // Said once the package is there: a request refused later wrote nothing to say it of.
    if (filledSlot) {
        std::fprintf(stderr,
                     "sfxpack: the stub's key slot is empty: the package's copy trusts the "
                     "public half of %s (%s)\n",
                     options.signCommand.empty() ? "--key" : "--public-key",
                     request.p256Signer ? "in its first P-256 place" : "as its key 1");
    }
    std::printf("wrote %s\n", options.output.c_str());
    return 0;
}

}  // namespace sfx::pack
