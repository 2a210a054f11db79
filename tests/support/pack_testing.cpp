// The package library's closing block, found and checked on its own (pack_testing.h).
#include "support/pack_testing.h"

namespace sfx::pack {

ClosingBlock FindClosingBlock(const std::filesystem::path& package) {
    CUFile file;
    if (!file.OpenForRead(Wide(package))) {
        ClosingBlock block;
        block.found = file.LastError();
        return block;
    }
    return FindClosingBlock(file);
}

ClosingBlock FindClosingBlock(CGenFile& package) {
    ClosingBlock block;
    block.found = LocateSignature(package, block);
    return block;
}

Result CheckClosingBlock(const std::filesystem::path& package, const ClosingBlock& block,
                         const KeySet& keys, int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (block.found != kOk) return block.found;
    CUFile file;
    if (!file.OpenForRead(Wide(package))) return file.LastError();
    return CheckClosingBlock(file, block, keys, matchedKey);
}

Result CheckClosingBlock(CGenFile& package, const ClosingBlock& block, const KeySet& keys,
                         int* matchedKey) {
    if (matchedKey) *matchedKey = -1;
    if (block.found != kOk) return block.found;
    return VerifyFileSignature(package, block, keys.keys, matchedKey);
}

}  // namespace sfx::pack
