// Which inputs share a solid block: the records of a package, in list order.
#include <map>
#include <utility>

#include "writing.h"

namespace sfx::pack {
namespace {

// The kind of a file: its extension, as Windows compares names; a file without one is of the
// kind "" with every other such file. A leading dot starts a name, not an extension.
std::wstring KindOf(const std::string& path) {
    const size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name) return std::wstring();
    return WindowsKey(path.substr(dot + 1));
}

// Files the stub unpacks, other than the main program (whose record the stub reads on its
// own), small enough that a block of them stays within kMaxBlockInput several at a time.
bool MayShareBlock(const CheckedInput& item, bool main) {
    return !main && item.unpack && !item.path.empty() && item.input.method != Method::kStored &&
           item.size <= kMaxBlockMember;
}

}  // namespace

std::vector<PackedUnit> PlanUnits(const std::vector<CheckedInput>& inputs, bool solid) {
    std::vector<PackedUnit> units;
    std::vector<uint64_t> unitBytes;
    // The block of each method and kind that files are still added to.
    std::map<std::pair<Method, std::wstring>, size_t> open;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const CheckedInput& item = inputs[i];
        if (!solid || !MayShareBlock(item, i == 0)) {
            units.push_back({{i}});
            unitBytes.push_back(item.size);
            continue;
        }
        const auto key = std::make_pair(item.input.method, KindOf(item.path));
        const auto block = open.find(key);
        if (block != open.end() && unitBytes[block->second] + item.size <= kMaxBlockInput) {
            units[block->second].members.push_back(i);
            unitBytes[block->second] += item.size;
            continue;
        }
        // The first file of its kind, or the first that no longer fits: a block of its own
        // begins here, in list order.
        open[key] = units.size();
        units.push_back({{i}});
        unitBytes.push_back(item.size);
    }
    return units;
}

}  // namespace sfx::pack
