// A command's arguments, walked once against its options, then taken out as they are read.
#include "arguments.h"

#include <algorithm>
#include <utility>

namespace sfx::pack {
namespace {

// The match is exact and case-sensitive: "--Name" does not match "--name".
bool Holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::string& Argument::Value() const {
    // The message names the option as it was typed, for example "--stub needs a value" when --stub
    // was the last argument.
    if (missingValue) throw Usage{text + " needs a value"};
    return value;
}

Arguments::Arguments(const std::vector<std::string>& args, size_t first,
                     const OptionSyntax& syntax) {
    for (size_t i = first; i < args.size(); ++i) {
        Argument arg;
        arg.text = args[i];
        // Names that take a value are checked before flags, so a name in both lists takes a value.
        // For example, with first = 2, the arguments {"sfxpack", "create", "--stub", "a.exe", "x"}
        // give "--stub" as a kOption with value "a.exe", and "x" as a kOperand.
        if (Holds(syntax.withValue, arg.text)) {
            arg.kind = Argument::Kind::kOption;
            if (i + 1 < args.size()) {
                arg.value = args[++i];
            } else {
                arg.missingValue = true;
            }
        } else if (Holds(syntax.flags, arg.text) || arg.text == "--help" || arg.text == "-h") {
            arg.kind = Argument::Kind::kFlag;
        } else if (arg.text.size() > 1 && arg.text[0] == '-') {
            arg.kind = Argument::Kind::kUnknown;
        }
        args_.push_back(std::move(arg));
    }
}

bool Arguments::Given(const char* name) const {
    return std::any_of(args_.begin(), args_.end(), [name](const Argument& arg) {
        return arg.kind == Argument::Kind::kFlag && arg.text == name;
    });
}

// Only the first match is taken out. A flag given twice leaves one copy behind, which Operands
// then reports as an unknown option.
bool Arguments::Flag(const char* name) {
    const auto it = std::find_if(args_.begin(), args_.end(), [name](const Argument& arg) {
        return arg.kind == Argument::Kind::kFlag && arg.text == name;
    });
    if (it == args_.end()) return false;
    args_.erase(it);
    return true;
}

bool Arguments::Help() {
    // Evaluation stops at the first match, so when both "--help" and "-h" are given, "-h" stays in
    // the list.
    return Flag("--help") || Flag("-h");
}

std::string Arguments::Option(const char* name) {
    const auto it = std::find_if(args_.begin(), args_.end(), [name](const Argument& arg) {
        return arg.kind == Argument::Kind::kOption && arg.text == name;
    });
    // An absent option and an option given an empty value (--name "") both come back as an empty
    // string.
    if (it == args_.end()) return std::string();
    std::string value = it->Value();
    args_.erase(it);
    return value;
}

const std::vector<Argument>& Arguments::Rest() const {
    return args_;
}

std::vector<std::string> Arguments::Operands() const {
    std::vector<std::string> operands;
    for (const Argument& arg : args_) {
        // kFlag, kOption and kUnknown entries that are left all throw, and the first one in
        // argument order is the one named.
        if (arg.kind != Argument::Kind::kOperand)
            throw Usage{"unknown option \"" + arg.text + "\""};
        operands.push_back(arg.text);
    }
    return operands;
}

}  // namespace sfx::pack
