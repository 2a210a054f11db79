// sfxpack: builds signed packages for sfxstub, and verifies, lists and extracts them. This
// file picks the command; each command is a file of its own (command_*.cpp).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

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
    // Any command asked for --json answers a failure in JSON too, even one that takes no
    // --json and so refuses it.
    const bool json = std::find(argv.begin() + 2, argv.end(), "--json") != argv.end();
    try {
        Arguments args(argv, 2);
        return command->second(args);
    } catch (const Usage& usage) {
        return Failure(json, 2, usage.message + " (see sfxpack " + argv[1] + " --help)");
    } catch (const PackError& error) {
        return Failure(json, 1, error.message);
    } catch (const std::exception& error) {
        return Failure(json, 1, error.what());
    }
}
