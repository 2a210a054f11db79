// What the two halves of the package writer share: the request as its checks leave it
// (request.cpp), for the writing that follows (writer.cpp). Private to the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package.h"

namespace sfx::pack {

constexpr uint64_t kMaxPackage = 0x7FFFFFFF;  // offsets are 32-bit, the stub seeks signed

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

struct CheckedRequest {
    std::vector<CheckedInput> inputs;  // the main program first
    std::string storedName;
    std::string storedCommandLine;
    uint64_t inputBytes = 0;
};

// The keys the stub's copy in the package carries, from the stub's own: the request's keys
// when it names them, and the modern-only flag when it asks for it.
TrustedKeys CopyKeys(const TrustedKeys& own, const PackageRequest& request);

// Every check that needs no file's contents, so a mistake is found before any work is done.
// Throws PackError.
CheckedRequest CheckRequest(const PackageRequest& request);

// A stored main program must be a packed record already: the stub unpacks it. Reads its
// first bytes. Throws PackError.
void CheckStoredMainProgram(const CheckedInput& main);

}  // namespace sfx::pack
