// A command's arguments as sfxpack reads them: options taken out by name as the command asks
// for them, and what is left, the operands. A mistake in them is a Usage error, which sfxpack
// answers with exit code 2 and a pointer to the command's help.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sfx::pack {

struct Usage {
    std::string message;
};

// Arguments, with their options taken out as they are read.
class Arguments {
  public:
    // The arguments from `first` on (those before it name the program and the command).
    Arguments(const std::vector<std::string>& args, size_t first);
    // Whether the flag is given; takes it out.
    bool Flag(const char* name);
    bool Help();
    // The value after the option, or empty when it is not given; takes both out. Throws
    // Usage when the value is missing.
    std::string Option(const char* name);
    // Everything not yet taken out, in order, for a command that walks its arguments itself.
    std::vector<std::string>& Rest();
    // What is left once the options are taken: the operands. An option left over is one the
    // command does not take: throws Usage.
    std::vector<std::string>& Operands();

  private:
    std::vector<std::string> args_;
};

}  // namespace sfx::pack
