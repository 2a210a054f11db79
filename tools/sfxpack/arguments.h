// A command's arguments as sfxpack reads them: walked once against the options the command
// takes, then taken out by name as the command asks for them; what is left are the operands.
// A mistake in them is a Usage error, which sfxpack answers with exit code 2 and a pointer to
// the command's help.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sfx::pack {

struct Usage {
    std::string message;
};

// The options a command takes. An option that takes a value takes the argument after it,
// whatever it looks like: in `--name --json`, "--json" is the name. --help and -h are flags of
// every command.
struct OptionSyntax {
    std::vector<std::string> withValue;
    std::vector<std::string> flags;
};

// One argument as the walk read it.
struct Argument {
    enum class Kind {
        kOperand,  // `text` is the operand
        kFlag,     // `text` is the flag's name
        kOption,   // `text` is the option's name, `value` its value
        kUnknown,  // `text` looks like an option the command does not take
    };
    Kind kind = Kind::kOperand;
    std::string text;
    std::string value;
    bool missingValue = false;  // a kOption given last, with nothing after it

    // The option's value; throws Usage when it was given none.
    const std::string& Value() const;
};

class Arguments {
  public:
    // Walks the arguments from `first` on (those before it name the program and the command)
    // against `syntax`. Throws nothing: a mistake is found when the command reads it, so that
    // --help still answers.
    Arguments(const std::vector<std::string>& args, size_t first, const OptionSyntax& syntax);
    // Whether the command's flag `name` is given, left where it is.
    bool Given(const char* name) const;
    // Whether the flag is given; takes it out.
    bool Flag(const char* name);
    bool Help();
    // The value of the option, or empty when it is not given; takes it out. Throws Usage when
    // the value is missing.
    std::string Option(const char* name);
    // Everything not yet taken out, in order, for a command whose options' order matters.
    const std::vector<Argument>& Rest() const;
    // What is left once the options are taken: the operands. An option left over is one the
    // command does not take, or takes once: throws Usage.
    std::vector<std::string> Operands() const;

  private:
    std::vector<Argument> args_;
};

}  // namespace sfx::pack
