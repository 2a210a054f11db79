// sfxpack.exe's entry: Windows gives the arguments as UTF-16, the commands take UTF-8.
#include <windows.h>

#include <string>
#include <vector>

#include "commands.h"
#include "common/common.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(sfx::Utf8FromWide(argv[i]));
    // Names are printed as UTF-8; a console shows them right when it is told so.
    SetConsoleOutputCP(CP_UTF8);
    return sfx::pack::Run(args);
}
