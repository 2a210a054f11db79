// sfxpack's entry on POSIX systems, where the arguments are UTF-8 bytes already.
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    return sfx::pack::Run(std::vector<std::string>(argv, argv + argc));
}
