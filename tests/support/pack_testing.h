// What the package library's tests call and sfxpack does not: the closing block found and
// checked on its own, by path or through a stream.
#pragma once

#include <filesystem>

#include "package.h"

namespace sfx::pack {

// The closing block alone, located where the stub looks for it (LocateSignature); `found` is
// the open's error for a path that cannot be opened.
ClosingBlock FindClosingBlock(const std::filesystem::path& package);
ClosingBlock FindClosingBlock(CGenFile& package);

// Checks the closing block alone against the keys (VerifyFileSignature): 0 when it verifies; a
// block that was not found gives why. `matchedKey`, when given, takes the index of the key that
// verifies it within its kind's list, -1 for none.
Result CheckClosingBlock(const std::filesystem::path& package, const ClosingBlock& block,
                         const KeySet& keys, int* matchedKey = nullptr);
Result CheckClosingBlock(CGenFile& package, const ClosingBlock& block, const KeySet& keys,
                         int* matchedKey = nullptr);

}  // namespace sfx::pack
