// sfxpack create: a package request from the command line, written by the package library.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands.h"
#include "platform.h"

namespace sfx::pack {
namespace {

using platform::PathFromUtf8;

// Create prints this text as it stands when --help or -h is given, before any other argument is
// checked. A change to an option, a default or a limit described here must agree with
// ReadCreateArguments, ParseLevel, ParseJobs and ParseTime below.
const char kCreateHelp[] =
    "usage: sfxpack create [--stub STUB.exe] [--public-keys DIR] [--modern-only]\n"
    "                      --main SETUP [--main-entry NAME] [--file F]... [--folder DIR]...\n"
    "                      [--command-line TEXT] [--name TEXT]\n"
    "                      [--method zlib|lzma|zstd|stored] [--level N]\n"
    "                      (--key PRIVATE.pem | --digest-block [--key PRIVATE.pem] |\n"
    "                       --sign-command CMD --public-key PUBLIC.pem)\n"
    "                      [--icon FILE.ico] [--version-info KEY=VALUE]...\n"
    "                      [--version-info-file FILE]...\n"
    "                      [--time SECONDS] [--as-stored-records] [--jobs N] -o PACKAGE.exe\n"
    "                      [--allow-test-keys] [--quiet] [--json]\n"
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
    "create refuses a package whose copy of the stub would trust any of the test keys published\n"
    "with sfxstub (keys/test: their private halves are public, so anyone could sign what it\n"
    "runs), and says which places hold which; the stub's own keys count, as do those of\n"
    "--public-keys and the public half of --key. --allow-test-keys makes it all the same, for\n"
    "tests.\n"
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
    "package runs); without it the stored command line is %CMDLINE%, so the switches the user\n"
    "gives the package reach the setup program, and --command-line \"\" stores none. --name is\n"
    "the stored name (%SFXNAME%, and /sfxname); without it, the file name of -o, extension\n"
    "kept (ProductSetup.exe), so %SRCPATH%\\%SFXNAME% names the package itself.\n"
    "--digest-block closes the package with an MD5 digest block instead of a signature, which\n"
    "covers only the bytes 0x20..0x7F and proves nothing about who made it. --time gives\n"
    "every file that time (seconds since 1970) instead of its own, for reproducible packages.\n"
    "\n"
    "--sign-command signs with a P-256 key that sfxpack never reads, held by an HSM or a\n"
    "cloud KMS: once a package, for the block that closes it, sfxpack runs CMD through the\n"
    "system's shell (sh -c; cmd /c on Windows) with the 32-byte SHA-256 digest to sign on\n"
    "its standard input, and reads the signature from its standard output: DER (an\n"
    "ECDSA-Sig-Value SEQUENCE) or r || s (exactly 64 bytes). The blocks behind the stub, each\n"
    "file and the directory, which the stub does not check, are P-256 blocks with zeros for\n"
    "signature and key ID; with --as-stored-records, whose setup programs may read them, CMD\n"
    "signs each of them too (--key signs every block either way). What CMD says on its\n"
    "standard error shows as it runs. --public-key is the P-256 public key (PEM) of the\n"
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
    "create ends with one line on stderr: the files packed, the bytes in and out (the stub's\n"
    "among them) and the archive's ratio to the input, the closing block's kind and key ID,\n"
    "and the time it took; and prints \"wrote PACKAGE\" on stdout. --quiet leaves both out\n"
    "(notes and errors still show). --json prints instead, on stdout, one JSON object with the\n"
    "same (see docs/json-output.md), or, when create fails, {\"error\": {\"code\": N,\n"
    "\"message\": \"...\"}} with N the exit code. Progress shows on a terminal alone, as before.\n"
    "\n"
    "--jobs packs N files at once (1 to 256; default: one for each processor), the main\n"
    "program too, each on a thread of its own; the package's bytes are the same for any N.\n"
    "A file packed ahead of its turn waits for it, its first 4 MB in memory and the rest in a\n"
    "file of the temporary folder beside the package; LZMA takes about 100 MB of memory for\n"
    "each job.\n"
    "\n"
    "--icon replaces the icon of the stub's copy in the package (an .ico file of up to 64\n"
    "images, PNG or bitmap, at most 256 x 256 pixels); --version-info KEY=VALUE, given once a\n"
    "key, and --version-info-file F, lines of KEY=VALUE ('#' begins a comment), give it a\n"
    "version resource, as Explorer shows it. The keys: ProductName, ProductVersion,\n"
    "FileVersion, FileDescription, CompanyName, LegalCopyright, Comments, InternalName,\n"
    "LegalTrademarks, OriginalFilename, PrivateBuild, SpecialBuild; values of at most 256\n"
    "characters. FileVersion and ProductVersion are numbers a.b.c.d (1 to 4 parts, each 0 to\n"
    "65535), which also fill the fixed version; one not given takes the other's. Both are\n"
    "written before the package is signed; the stub's own file does not change.\n"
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
// Goes two levels up from the program's own path, from PREFIX/bin/sfxpack to PREFIX. It tries x86
// before x64, so the 32-bit stub wins when both are installed. For example, /usr/local/bin/sfxpack
// gives /usr/local/share/sfxstub/x86/sfxstub.exe.
InstalledStub FindInstalledStub() {
    const fs::path program = platform::ProgramPath();
    // When the program's own path is unknown, the result has an empty path and found false.
    // TakeInstalledStub then reports the missing stub without naming a location.
    if (program.empty()) return {fs::path(), "32-bit"};
    const fs::path share = program.parent_path().parent_path() / "share" / "sfxstub";
    for (const auto& [arch, bits] : {std::pair{"x86", "32-bit"}, std::pair{"x64", "64-bit"}}) {
        const fs::path stub = share / arch / "sfxstub.exe";
        // The error_code overload is used, so a place that cannot be examined counts as no stub
        // instead of throwing.
        std::error_code error;
        if (fs::is_regular_file(stub, error)) return {stub, bits, true};
    }
    // When neither stub is there, the x86 place is returned with found false, so the error names
    // where the preferred stub was looked for.
    return {share / "x86" / "sfxstub.exe", "32-bit"};
}

// Only these exact lowercase names are accepted: "ZLIB" or "gzip" is a Usage error.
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
    // The digit check refuses text that strtoul would still read, such as "+5", " 5" or "-1". The
    // range check then keeps the level between kZstdLeastLevel and kZstdMostLevel. For example,
    // "19" passes and "0x5" fails at the 'x'.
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
    // The main program is checked as well as the files, because --main takes the method in force
    // just as --file does.
    return request.mainProgram.method == Method::kZstd ||
           std::any_of(request.files.begin(), request.files.end(),
                       [](const InputFile& file) { return file.method == Method::kZstd; });
}

// This is the upper bound ParseJobs enforces, and the same number appears in its error message.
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
    // The range check has already kept the count between 1 and kMostJobs, so narrowing to unsigned
    // keeps its value.
    return static_cast<unsigned>(jobs);
}

// What create is asked for: the package request, and what is read and checked once the
// arguments are walked (where to write, the keys and the signer).
struct CreateOptions {
    // ReadCreateArguments fills the request as the arguments are walked. The strings below are
    // kept as typed until CheckSigningOptions, LoadSigners and ChooseStubKeys act on them.
    PackageRequest request;
    // It stays empty until -o or --output is given, and ReadCreateArguments refuses to finish
    // without it.
    std::string output;
    std::string keyPath;
    // When empty, ChooseStubKeys falls back to the signing key's public half, and only if the
    // stub's slot is empty.
    std::string publicKeys;
    // When not empty, a CommandSigner signs instead of a key file. CheckSigningOptions makes it
    // exclude keyPath and require publicKeyPath.
    std::string signCommand;
    std::string publicKeyPath;
    // The package's copy of the stub may trust the published test keys (keys/test).
    bool allowTestKeys = false;
    bool quiet = false;  // no summary line on stderr
    bool json = false;   // the summary as a JSON object on stdout
};

// What the stub passes on without --command-line: what the user typed after the package's name.
const char kDefaultCommandLine[] = "%CMDLINE%";

// The stored name without --name: the output's file name, extension and all, so that
// %SRCPATH%\%SFXNAME% names the package the user ran.
std::string DefaultName(const std::string& output) {
    // Going through a path keeps only the last component, so "out/ProductSetup.exe" gives
    // "ProductSetup.exe", extension included.
    std::string name = Utf8(PathFromUtf8(output).filename());
    std::string stored;
    // ToArchiveText serves here as a test that the name fits the package's 8-bit text. On success,
    // the UTF-8 name is what is returned. The failure is a PackError, not a Usage error.
    if (!ToArchiveText(name, stored)) {
        throw PackError{"-o " + output +
                        ": its file name, the stored name when --name is not given, holds a "
                        "character outside the 8-bit text a package can store; give --name"};
    }
    return name;
}

uint32_t ParseTime(const std::string& text) {
    char* end = nullptr;
    const unsigned long long seconds = std::strtoull(text.c_str(), &end, 10);
    // An empty text is checked separately because strtoull then stops at the start with *end
    // already '\0'. "4294967295" passes; "4294967296" does not fit in 32 bits and is refused.
    if (text.empty() || *end != '\0' || seconds > 0xFFFFFFFFull) {
        throw Usage{"--time takes seconds since 1970 (0 to 4294967295)"};
    }
    return static_cast<uint32_t>(seconds);
}

// The arguments in turn, since --method applies to the files named after it.
CreateOptions ReadCreateArguments(const Arguments& args) {
    // The arguments are read in order through Rest() rather than picked out by name, because the
    // --method in force at each --main, --file or --folder decides that input's method.
    CreateOptions options;
    PackageRequest& request = options.request;
    // Defaults are set before the walk, so a --jobs or --command-line given later replaces them.
    request.jobs = DefaultJobs();
    // The user's own arguments reach the main program unless the command line says otherwise.
    request.storedCommandLine = kDefaultCommandLine;
    bool nameGiven = false;
    bool haveMain = false;
    // This is the method in force for the next --main, --file or --folder. It is zlib until a
    // --method is given.
    Method method = Method::kZlib;
    // A --method that no file follows applies to nothing: a mistake, most likely in order.
    std::string unusedMethod;
    bool levelGiven = false;
    for (const Argument& arg : args.Rest()) {
        const std::string& name = arg.text;
        // Operands and kUnknown arguments both stop here. create never calls Operands(), so this
        // message covers them both.
        if (arg.kind != Argument::Kind::kOption && arg.kind != Argument::Kind::kFlag) {
            throw Usage{"create: unknown argument \"" + name + "\""};
        }
        if (name == "--stub") {
            // Like most single-valued options in this loop, a later --stub replaces an earlier
            // one: the last one given wins.
            request.stub = PathFromUtf8(arg.Value());
        } else if (name == "--public-keys") {
            options.publicKeys = arg.Value();
        } else if (name == "--main") {
            // A second --main replaces the first. Giving --main clears unusedMethod because the
            // method in force now applies to something.
            request.mainProgram = {PathFromUtf8(arg.Value()), method};
            haveMain = true;
            unusedMethod.clear();
        } else if (name == "--main-entry") {
            request.mainEntryName = arg.Value();
            // An empty entry name is refused here. By contrast, an empty --name or --command-line
            // is stored as given.
            if (request.mainEntryName.empty()) throw Usage{"--main-entry needs a name"};
        } else if (name == "--file") {
            request.files.push_back({PathFromUtf8(arg.Value()), method});
            unusedMethod.clear();
        } else if (name == "--folder") {
            // The whole tree is read now, each file with the method in force, and its empty
            // folders are kept apart. Reading happens during the walk, so an unreadable folder
            // fails before any signing option is checked. unusedMethod is cleared even when the
            // folder holds no files.
            FolderTree tree = ReadFolderTree(PathFromUtf8(arg.Value()), method);
            for (InputFile& file : tree.files) request.files.push_back(std::move(file));
            for (EmptyFolder& folder : tree.emptyFolders) {
                request.emptyFolders.push_back(std::move(folder));
            }
            unusedMethod.clear();
        } else if (name == "--as-stored-records") {
            request.asStoredRecords = true;
        } else if (name == "--method") {
            // The text is kept as typed so the error after the loop can quote it. For example,
            // "--method lzma --file a --method zstd" leaves "zstd" unused, which is an error.
            unusedMethod = arg.Value();
            method = ParseMethod(unusedMethod);
        } else if (name == "--level") {
            // The level is recorded now but checked against the methods only after the walk,
            // because --level may come before the zstd files it is for.
            request.zstdLevel = ParseLevel(arg.Value());
            levelGiven = true;
        } else if (name == "--command-line") {
            // "" is allowed. It stores no command line at all and replaces the %CMDLINE% default.
            request.storedCommandLine = arg.Value();
        } else if (name == "--name") {
            request.storedName = arg.Value();
            nameGiven = true;
        } else if (name == "--key") {
            options.keyPath = arg.Value();
        } else if (name == "--sign-command") {
            options.signCommand = arg.Value();
            // Only the empty command is refused here. How it pairs with --key and --public-key
            // waits for CheckSigningOptions.
            if (options.signCommand.empty()) throw Usage{"--sign-command needs a command"};
        } else if (name == "--public-key") {
            options.publicKeyPath = arg.Value();
        } else if (name == "--modern-only") {
            request.modernOnly = true;
        } else if (name == "--digest-block") {
            request.digestBlock = true;
        } else if (name == "--time") {
            // fixedTime tells "--time 0" apart from no --time, because 0 is a valid time.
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
            // A name that the command's syntax accepts but this loop does not handle ends here.
            throw Usage{"create: unknown argument \"" + name + "\""};
        }
    }
    // These are checked after the walk because arguments may come in any order. An empty -o value
    // counts as missing.
    if (!haveMain || options.output.empty()) throw Usage{"create needs --main and -o"};
    // The default comes from -o only after the walk, because -o may come last. DefaultName can
    // still throw PackError for a file name outside the 8-bit text.
    if (!nameGiven) request.storedName = DefaultName(options.output);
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
    // Only the pairings are checked here. --key alone, --digest-block alone, or neither of them
    // passes this function.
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
    // Create calls this only when no --stub was given.
    const InstalledStub installed = FindInstalledStub();
    if (!installed.found) {
        // The part in parentheses is where the 32-bit stub was looked for, such as
        // PREFIX/share/sfxstub/x86/sfxstub.exe. It is left out when the program's own path is
        // unknown.
        throw Usage{"create needs --stub: no stub is installed beside sfxpack" +
                    (installed.path.empty() ? std::string() : " (" + Utf8(installed.path) + ")")};
    }
    request.stub = installed.path;
    // This goes to stderr even with --quiet or --json, so stdout still carries only the JSON
    // object.
    std::fprintf(stderr, "sfxpack: using the installed %s stub %s\n", installed.bits,
                 Utf8(installed.path).c_str());
}

// What signs the package, held for as long as the request points at it.
struct Signers {
    // These own what the request's raw pointers (key, p256Signer) point at, so a Signers must
    // outlive WritePackage. Create declares it before LoadSigners for that reason.
    SigningKeyPair key;
    std::unique_ptr<CommandSigner> command;
};

// Both branches are written out, but CheckSigningOptions has already made --key and --sign-command
// exclude each other, so at most one of them fills the request. It must therefore run after
// CheckSigningOptions.
void LoadSigners(const CreateOptions& options, PackageRequest& request, Signers& signers) {
    if (!options.keyPath.empty()) {
        // The key file is listed among the files the request reads, as the public key file is for
        // a command.
        request.keyFiles.push_back(PathFromUtf8(options.keyPath));
        signers.key = LoadSigningKey(options.keyPath);
        request.key = signers.key.dsa.get();
        // Both pointers come from the one pair. Create later uses whether p256Signer is set to say
        // which place the key filled.
        request.p256Signer = signers.key.p256.get();
        request.signingKeyName = "--key " + options.keyPath;
    }
    if (!options.signCommand.empty()) {
        // Only the public key is read for a command. Each signature the command returns is checked
        // against it.
        request.keyFiles.push_back(PathFromUtf8(options.publicKeyPath));
        signers.command = std::make_unique<CommandSigner>(options.signCommand,
                                                          LoadP256PublicKey(options.publicKeyPath));
        request.p256Signer = signers.command.get();
        // Each call may be billed and throttled: the signer signs the closing block alone.
        request.signClosingBlockOnly = true;
        request.signingKeyName = "--public-key " + options.publicKeyPath;
    }
}

// The keys the package's copy of the stub trusts: those of --public-keys, or else the
// signing key's public half when the stub's slot is empty. True when it filled the slot.
bool ChooseStubKeys(const CreateOptions& options, PackageRequest& request) {
    // With --public-keys, the stub's keys come from that folder and writeKeys is set. It returns
    // false because no slot was filled from the signing key. This must run after LoadSigners,
    // which places the signing key in the request that TrustSigningKeyInEmptySlot reads.
    if (options.publicKeys.empty()) return TrustSigningKeyInEmptySlot(request);
    request.keyFolders.push_back(PathFromUtf8(options.publicKeys));
    LoadPublicKeys(options.publicKeys, request.stubKeys);
    request.writeKeys = true;
    return false;
}

// Where the keys of the package's copy of the stub come from, in words.
std::string KeysSource(const CreateOptions& options, bool filledSlot) {
    // The order matches ChooseStubKeys: --public-keys first, then a slot filled from the signing
    // key, else the keys the stub already holds.
    if (!options.publicKeys.empty()) return "the keys of --public-keys " + options.publicKeys;
    if (filledSlot) {
        // A command signer is named by --public-key because sfxpack then holds only the public
        // half.
        return std::string("the public half of ") +
               (options.signCommand.empty() ? "--key" : "--public-key") +
               ", put into the stub's empty key slot";
    }
    return "the stub's own keys";
}

// A package whose stub trusts a published test key runs whatever anyone signs with it: made
// only when asked for (--allow-test-keys), for tests. Returns the test keys' places, which
// the summary names.
std::vector<TestKeyPlace> CheckTestKeys(const CreateOptions& options, const PackageRequest& request,
                                        bool filledSlot) {
    // StubCopyKeys gives the keys the package's copy will trust once ChooseStubKeys has run. This
    // runs before WritePackage, so a refused request writes nothing.
    std::vector<TestKeyPlace> places = PublishedTestKeyPlaces(StubCopyKeys(request));
    // With --allow-test-keys, the places are still returned so the summary line and the JSON can
    // warn about them.
    if (places.empty() || options.allowTestKeys) return places;
    // An empty slot took the signing key: that key is the one to change.
    const std::string remedy =
        filledSlot ? "Sign with your own key"
                   : "Build the stub with your own keys (-DSFX_PUBLIC_KEY_DIR) or give them "
                     "with --public-keys (see docs/keys.md)";
    throw PackError{Utf8(request.stub) +
                    ": the package's copy of the stub would trust published test keys, whose "
                    "private halves anyone can read, so anyone could sign packages it runs: " +
                    TestKeyPlacesText(places) + ", from " + KeysSource(options, filledSlot) + ". " +
                    remedy + "; --allow-test-keys makes such a package, for tests"};
}

// The closing block's kind, in words for the summary line and as --json names it (as verify
// --json does).
struct ClosingNames {
    const char* words;
    const char* json;
};
ClosingNames ClosingNamesOf(SignatureKind kind) {
    // Any kind other than P-256 and MD5 is reported as a raw DSA block.
    if (kind == SIG_KIND_P256) return {"a P-256 signature block", "p256"};
    if (kind == SIG_KIND_MD5) return {"a digest block", "digest"};
    return {"a raw signature block (DSA)", "raw"};
}

// What create wrote, for the summary line and --json.
struct Summary {
    std::string package;
    WrittenPackage written;
    std::vector<TestKeyPlace> testKeys;
    // This is measured on the steady clock from the start of Create until WritePackage returns,
    // including argument reading, folder walks and key loading.
    double seconds = 0;
};

// The archive behind the stub against the files it holds: what packing them saved, which the
// stub's own size, the same for every package, would hide in a small one.
double ArchiveRatio(const WrittenPackage& written) {
    // The stub's bytes are subtracted before dividing. For example, 1000000 bytes in and 450000
    // out with a 50000-byte stub gives 400000 / 1000000 = 0.4. Callers handle bytesIn == 0 before
    // calling.
    return static_cast<double>(written.bytesOut - written.stubBytes) /
           static_cast<double>(written.bytesIn);
}

std::string Percent(const WrittenPackage& written) {
    // When nothing went in there is no ratio to show, so "-" avoids a division by zero.
    if (written.bytesIn == 0) return "-";
    char text[32];
    // A ratio of 0.4 prints as "40.0%". A ratio above 1 means packing made the archive larger than
    // its input.
    std::snprintf(text, sizeof(text), "%.1f%%", 100.0 * ArchiveRatio(written));
    return text;
}

// One line on stderr: what went in, what came out, how the package is closed, and how long
// it took.
void PrintSummaryLine(const Summary& summary) {
    const WrittenPackage& written = summary.written;
    // "file" is used only when exactly one file was packed: "1 file, " but "0 files, ".
    std::string line = "sfxpack: " + summary.package + ": " + std::to_string(written.files) +
                       (written.files == 1 ? " file, " : " files, ") +
                       std::to_string(written.bytesIn) + " bytes in, " +
                       std::to_string(written.bytesOut) + " bytes out (the stub " +
                       std::to_string(written.stubBytes) + ", the archive " + Percent(written) +
                       " of the input), closed by " + ClosingNamesOf(written.closing).words;
    // Only a P-256 block carries a key ID, so digest and raw blocks add nothing here.
    if (written.closing == SIG_KIND_P256) line += " (key ID " + KeyIdText(written.keyId) + ")";
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), ", in %.1f s", summary.seconds);
    line += seconds;
    // This warning shows only when --allow-test-keys let a package with test keys through;
    // otherwise CheckTestKeys has already thrown.
    if (!summary.testKeys.empty()) {
        line += "; its stub trusts published test keys (--allow-test-keys): for tests only";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The same as one JSON object on stdout (docs/json-output.md).
void PrintSummaryJson(const Summary& summary) {
    const WrittenPackage& written = summary.written;
    // The ratio is JSON null when nothing went in. Otherwise it has four decimals, so 0.4 prints
    // as "0.4000".
    std::string ratio = "null";
    if (written.bytesIn != 0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.4f", ArchiveRatio(written));
        ratio = text;
    }
    // The one object is printed in three parts over three lines. The byte counts are cast to
    // unsigned long long to match %llu.
    std::printf(
        "{\"package\": %s, \"files\": %zu, \"bytes_in\": %llu, \"bytes_out\": %llu, "
        "\"stub_bytes\": %llu, \"ratio\": %s,\n",
        Json(summary.package).c_str(), written.files,
        static_cast<unsigned long long>(written.bytesIn),
        static_cast<unsigned long long>(written.bytesOut),
        static_cast<unsigned long long>(written.stubBytes), ratio.c_str());
    std::printf(" \"block\": {\"kind\": \"%s\", \"key_id\": %s},\n",
                ClosingNamesOf(written.closing).json,
                written.closing == SIG_KIND_P256 ? Json(KeyIdText(written.keyId)).c_str() : "null");
    std::printf(" \"test_keys\": %s, \"seconds\": %.3f}\n", TestKeysJson(summary.testKeys).c_str(),
                summary.seconds);
}

}  // namespace

int Create(Arguments& args) {
    // Help is tested first. Arguments throws nothing while walking, so --help answers even when
    // other arguments are wrong.
    if (args.Help()) return std::fputs(kCreateHelp, stdout), 0;
    // The clock starts before the arguments are read, so the time reported includes --folder walks
    // and key loading.
    const auto start = std::chrono::steady_clock::now();
    CreateOptions options = ReadCreateArguments(args);
    PackageRequest& request = options.request;
    // Signing pairings are checked before a stub is looked up or any key file is read.
    CheckSigningOptions(options);
    // Stub discovery runs only after the arguments are known to be sound, so its stderr line
    // appears only for a request that got this far.
    if (request.stub.empty()) TakeInstalledStub(request);
    Signers signers;
    LoadSigners(options, request, signers);
    const bool filledSlot = ChooseStubKeys(options, request);
    Summary summary;
    summary.package = options.output;
    // This may throw PackError. It runs after the stub and keys are settled and before anything is
    // written.
    summary.testKeys = CheckTestKeys(options, request, filledSlot);
    // The note goes to stderr even with --quiet, as notes do.
    if (request.digestBlock) {
        std::fprintf(stderr,
                     "sfxpack: note: a digest block covers only the bytes 0x20..0x7F and is no "
                     "signature, and a package closed by one cannot be signed with Authenticode "
                     "afterwards (a text block is found only within the last 107 bytes); "
                     "prefer --key alone for real packages\n");
    }
    // Everything before this line only reads and checks. WritePackage is the one step that writes
    // the output.
    summary.written = WritePackage(request, PathFromUtf8(options.output));
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Said once the package is there: a request refused later wrote nothing to say it of.
    if (filledSlot) {
        // When p256Signer is set, the key went into the first P-256 place; otherwise it is a DSA
        // key and became key 1.
        std::fprintf(stderr,
                     "sfxpack: the stub's key slot is empty: the package's copy trusts the "
                     "public half of %s (%s)\n",
                     options.signCommand.empty() ? "--key" : "--public-key",
                     request.p256Signer ? "in its first P-256 place" : "as its key 1");
    }
    // --quiet leaves out the stderr line. --json alone still prints it on stderr, because it does
    // not share stdout with the JSON.
    if (!options.quiet) PrintSummaryLine(summary);
    // --json replaces the "wrote" line on stdout whether or not --quiet is given, so stdout then
    // holds only the JSON object.
    if (options.json) {
        PrintSummaryJson(summary);
    } else if (!options.quiet) {
        std::printf("wrote %s\n", options.output.c_str());
    }
    return 0;
}

}  // namespace sfx::pack
