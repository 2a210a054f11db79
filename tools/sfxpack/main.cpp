// sfxpack: builds signed packages for sfxstub, and verifies, lists and extracts them. This
// file picks the command and holds the options each takes; each command is a file of its own
// (command_*.cpp).
#include <cstdio>
#include <map>
#include <string>

#include "commands.h"

namespace sfx::pack {
namespace {

const char kUsage[] =
    "usage: sfxpack COMMAND [options]   (sfxpack COMMAND --help for each)\n"
    "\n"
    "  keygen   make a key pair, P-256 or DSA (PEM, as OpenSSL writes them)\n"
    "  create   build a signed package from the stub and the setup files\n"
    "  verify   check a package as the stub checks itself\n"
    "  list     show what a package holds\n"
    "  extract  write what the stub would write into a folder\n"
    "\n"
    "  sfxpack --version   the version of sfxpack\n";

// A command: what runs it, and the options it takes, against which its arguments are walked.
struct Command {
    int (*run)(Arguments&);
    OptionSyntax options;
};

const std::map<std::string, Command>& Commands() {
    static const std::map<std::string, Command> commands = {
        {"keygen", {Keygen, {{"--type"}, {}}}},
        {"create",
         {Create,
          {{"--stub",   "--public-keys",  "--main",       "--main-entry",   "--file",
            "--folder", "--method",       "--level",      "--command-line", "--name",
            "--key",    "--sign-command", "--public-key", "--time",         "--jobs",
            "-o",       "--output",       "--icon",       "--version-info", "--version-info-file"},
           {"--as-stored-records", "--modern-only", "--digest-block", "--allow-test-keys",
            "--quiet", "--json"}}}},
        {"verify", {Verify, {{"--keys"}, {"--json"}}}},
        {"list", {List, {{}, {"--content-digest", "--json"}}}},
        {"extract", {Extract, {{"--keys"}, {"--unpack"}}}},
    };
    return commands;
}

}  // namespace
}  // namespace sfx::pack

int sfx::pack::Run(const std::vector<std::string>& argv) {
    const size_t argc = argv.size();
    if (argc >= 2 && argv[1] == "--version") {
        std::printf("sfxpack %s\n", SFX_VERSION);
        return 0;
    }
    if (argc < 2 || argv[1] == "--help" || argv[1] == "-h") {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const auto command = Commands().find(argv[1]);
    if (command == Commands().end()) {
        std::fprintf(stderr, "sfxpack: unknown command \"%s\"\n%s", argv[1].c_str(), kUsage);
        return 2;
    }
    bool json = false;
    try {
        Arguments args(argv, 2, command->second.options);
        // A command that takes --json answers a failure in JSON too when it is given, even one
        // in its other arguments. A "--json" that is an option's value, or given to a command
        // that takes none, is no request for JSON.
        json = args.Given("--json");
        return command->second.run(args);
    } catch (const Usage& usage) {
        return Failure(json, 2, usage.message + " (see sfxpack " + argv[1] + " --help)");
    } catch (const PackError& error) {
        return Failure(json, 1, error.message);
    } catch (const std::exception& error) {
        return Failure(json, 1, error.what());
    }
}
