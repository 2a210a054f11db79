// What the two halves of the package writer share: the request as its checks leave it
// (request.cpp), for the writing that follows (writer.cpp). Private to the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package.h"

namespace sfx::pack {

constexpr uint64_t kMaxPackage = 0x7FFFFFFF;  // offsets are 32-bit, the stub seeks signed

// Removes what runs of create that were killed left beside `output`: the staging folders named
// for it (its name, ".partial-" and a process number) whose process has ended, that this user
// made, and only the files the writer makes in them. A folder of a process that still runs, a
// link of such a name and anything else stay. Fails silently: what stays is only in the way.
void RemoveStagingOfEndedRuns(const fs::path& output);

[[noreturn]] inline void Fail(const fs::path& path, const std::string& cause) {
    throw PackError{Utf8(path) + ": " + cause};
}

// One input, checked: its size, its stored name, path and time, and whether the stub is to
// unpack it.
struct CheckedInput {
    InputFile input;
    uint64_t size = 0;
    std::string name;  // 8-bit archive text
    uint32_t time = 0;
    std::string path{};  // UTF-8, parts separated by '/'; empty: the name alone says it
    bool unpack = false;
};

// One record of the package: a file of its own, or a solid block of several files (their
// bytes one after another, in this order), as indices into the inputs.
struct PackedUnit {
    std::vector<size_t> members;
};

// The most a solid block holds, unpacked, and the largest file that may share one: a larger
// file stays a record of its own.
constexpr uint64_t kMaxBlockInput = 64u << 20;
constexpr uint64_t kMaxBlockMember = 16u << 20;
// The most of a kind's bytes one block takes: a larger kind is cut into as few blocks of
// equal shares as that allows, which pack and unpack side by side on two cores where one block
// would keep one core busy long after the other is done. Larger shares pack a little smaller
// (files of a kind find each other in fewer streams): on real payloads 24 MiB costs about 0.3%
// over one block of 33 MiB, 16 MiB about 1%.
constexpr uint64_t kBlockTarget = 24u << 20;
// A record of at least this many unpacked bytes is listed before shorter ones, largest first.
constexpr uint64_t kLongRecord = 1u << 20;

// The problems of the inputs, gathered so that one run tells them all, each as the line its
// check gave, with the folder given whose walk found the input (empty for one given alone).
class InputProblems {
  public:
    static constexpr size_t kShown = 20;
    void Add(const fs::path& tree, const std::string& line);
    // Throws PackError when there is any: one alone as its own line; more as their count,
    // under the folder they all come from (or "the inputs"), and the first kShown a line each.
    void ThrowIfAny() const;

  private:
    std::vector<std::string> lines_;  // the first kShown
    size_t count_ = 0;
    fs::path tree_;
    bool oneTree_ = true;
};

struct CheckedRequest {
    std::vector<CheckedInput> inputs;  // the main program first
    std::vector<std::string> folders;  // the empty folders' paths, UTF-8 with '/'
    // The records, in the order they are written and listed: the main program's first.
    std::vector<PackedUnit> units;
    std::string storedName;
    std::string storedCommandLine;
    uint64_t inputBytes = 0;
    int zstdLevel = kZstdDefaultLevel;
};

// The keys the stub's copy in the package carries, from the stub's own: the request's keys
// when it names them, and the modern-only flag when it asks for it.
TrustedKeys CopyKeys(const TrustedKeys& own, const PackageRequest& request);

// Every check that needs no file's contents, so a mistake is found before any work is done.
// Throws PackError.
CheckedRequest CheckRequest(const PackageRequest& request);

// The records of `inputs` (the main program first), in list order. With `solid`, the files the
// stub unpacks, other than the main program and those larger than kMaxBlockMember, share solid
// blocks by method and kind (extension, as Windows compares names, numbers after another
// extension passed over): a kind's files, in input order, fill as few blocks as hold at most
// kBlockTarget of its bytes each, in about equal shares; any other input is a record of its
// own. Each record stands where its first file does, except that records of kLongRecord
// unpacked bytes or more come first after the main program's, largest first (equal ones in
// their order). Without `solid`, each input is a record of its own, in input order. The same
// inputs give the same units, whatever else differs.
std::vector<PackedUnit> PlanUnits(const std::vector<CheckedInput>& inputs, bool solid);

// A stored main program must be a packed record already: the stub unpacks it. Reads its
// first bytes. Throws PackError.
void CheckStoredMainProgram(const CheckedInput& main);

}  // namespace sfx::pack
