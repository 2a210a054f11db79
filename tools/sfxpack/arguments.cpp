// A command's arguments, with their options taken out as they are read.
#include "arguments.h"

#include <algorithm>

namespace sfx::pack {

Arguments::Arguments(const std::vector<std::string>& args, size_t first)
    : args_(args.begin() + static_cast<std::ptrdiff_t>(first), args.end()) {}

bool Arguments::Flag(const char* name) {
    auto it = std::find(args_.begin(), args_.end(), name);
    if (it == args_.end()) return false;
    args_.erase(it);
    return true;
}

bool Arguments::Help() {
    return Flag("--help") || Flag("-h");
}

std::string Arguments::Option(const char* name) {
    auto it = std::find(args_.begin(), args_.end(), name);
    if (it == args_.end()) return std::string();
    if (it + 1 == args_.end()) throw Usage{std::string(name) + " needs a value"};
    std::string value = *(it + 1);
    args_.erase(it, it + 2);
    return value;
}

std::vector<std::string>& Arguments::Rest() {
    return args_;
}

std::vector<std::string>& Arguments::Operands() {
    for (const std::string& arg : args_) {
        if (arg.size() > 1 && arg[0] == '-') throw Usage{"unknown option \"" + arg + "\""};
    }
    return args_;
}

}  // namespace sfx::pack
