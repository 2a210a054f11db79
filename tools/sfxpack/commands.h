// sfxpack's commands, one file each (command_*.cpp), over the package library. Each takes
// its arguments without the program's and the command's names, prints what it reports and
// returns the exit code; a Usage or PackError it throws is printed by Run.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "package.h"

namespace sfx::pack {

// The program's entry, given the arguments as UTF-8 (the program's name first): picks the
// command, and turns what it throws into a line on stderr and an exit code.
int Run(const std::vector<std::string>& args);

int Keygen(Arguments& args);
int Create(Arguments& args);
int Verify(Arguments& args);
int List(Arguments& args);
int Extract(Arguments& args);

// What the commands that read a package share (output.cpp).

// Holds the package in `archive` (HoldPackage), refusing one that cannot be read, then loads
// the keys it is to be checked against (LoadKeys): in that order, so that an unreadable
// package is said to be so first.
KeySet HeldWithKeys(const fs::path& package, const std::string& keyFolder, SfxArchive& archive);

// Opens the package as the stub does (OpenPackage), with progress on a terminal under `what`.
// The progress line ends at 100% when the package opens, and with `finishOnFailure` also when
// it does not (verify, which reports either way); else it is cut short for the error line.
// `check`, when given, takes what the open found of the closing block.
Result OpenShowingProgress(const char* what, const fs::path& package, const KeySet& keys,
                           SfxArchive& archive, bool finishOnFailure, BlockCheck* check = nullptr);

// The exit code for a result: Linux keeps only its low 8 bits, and they must not read 0.
int ExitCodeFor(Result code);

// A JSON string of UTF-8 text.
std::string Json(const std::string& text);

// The places of a stub's key slot that hold published test keys (PublishedTestKeyPlaces), as a
// JSON array: [{"kind": "dsa" | "p256", "place": N, "file": "keys/test/..."}], empty for none.
std::string TestKeysJson(const std::vector<TestKeyPlace>& places);

// Says why a command failed: the line on stderr, and with `json` also, on stdout, the one
// JSON document a script reads instead of the command's usual one:
// {"error": {"code": N, "message": "..."}}, N being the exit code. Returns the exit code.
int Failure(bool json, int exitCode, const std::string& message);

}  // namespace sfx::pack
