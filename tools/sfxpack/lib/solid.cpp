// Which inputs share a solid block: the records of a package, in list order.
#include <algorithm>
#include <map>
#include <utility>

#include "writing.h"

namespace sfx::pack {
namespace {

// Whether path[from, to) is a number: a version part, as in "libz.so.1.2.13".
bool IsNumber(const std::string& path, size_t from, size_t to) {
    return from < to && std::all_of(path.begin() + static_cast<std::ptrdiff_t>(from),
                                    path.begin() + static_cast<std::ptrdiff_t>(to),
                                    [](char c) { return c >= '0' && c <= '9'; });
}

// The kind of a file: its extension, as Windows compares names, passing over numbers behind
// another extension ("libz.so.1.2.13" is of the kind "so", as "libz.so" is; "ls.1" of the kind
// "1"); a file without one is of the kind "" with every other such file. A leading dot starts
// a name, not an extension.
std::wstring KindOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    size_t end = path.size();  // the extension looked at ends here
    for (;;) {
        const size_t dot = path.rfind('.', end - 1);
        if (end == name || dot == std::string::npos || dot <= name) return std::wstring();
        const size_t before = dot == 0 ? std::string::npos : path.rfind('.', dot - 1);
        const bool another = before != std::string::npos && before > name;
        if (!another || !IsNumber(path, dot + 1, end)) {
            return WindowsKey(path.substr(dot + 1, end - dot - 1));
        }
        end = dot;
    }
}

// Files the stub unpacks, other than the main program (whose record the stub reads on its
// own), small enough that a block of them stays within kMaxBlockInput several at a time.
bool MayShareBlock(const CheckedInput& item, bool main) {
    return !main && item.unpack && !item.path.empty() && item.input.method != Method::kStored &&
           item.size <= kMaxBlockMember;
}

// A file lands in the block its middle falls in, of blocks of equal shares of its kind: so a
// block spans at most a share and half a file at either end.
static_assert(kBlockTarget + kMaxBlockMember <= kMaxBlockInput, "a block may grow too large");

uint64_t BytesOf(const std::vector<CheckedInput>& inputs, const PackedUnit& unit) {
    uint64_t bytes = 0;
    for (const size_t member : unit.members) bytes += inputs[member].size;
    return bytes;
}

}  // namespace

std::vector<PackedUnit> PlanUnits(const std::vector<CheckedInput>& inputs, bool solid) {
    std::vector<PackedUnit> units;
    if (!solid) {
        for (size_t i = 0; i < inputs.size(); ++i) units.push_back({{i}});
        return units;
    }
    // The files of each method and kind, in input order, with their bytes.
    using Kind = std::pair<Method, std::wstring>;
    struct Group {
        std::vector<size_t> files;
        uint64_t bytes = 0;
        bool planned = false;
    };
    std::map<Kind, Group> groups;
    std::vector<Kind> kindOf(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!MayShareBlock(inputs[i], i == 0)) continue;
        kindOf[i] = {inputs[i].input.method, KindOf(inputs[i].path)};
        Group& group = groups[kindOf[i]];
        group.files.push_back(i);
        group.bytes += inputs[i].size;
    }
    // Each file of its own, and each kind's blocks, where its first file stands.
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!MayShareBlock(inputs[i], i == 0)) {
            units.push_back({{i}});
            continue;
        }
        Group& group = groups[kindOf[i]];
        if (group.planned) continue;
        group.planned = true;
        // As few blocks as hold the kind in shares of at most kBlockTarget: their number
        // depends on the kind's bytes alone, so the package is the same for any jobs.
        const uint64_t count =
            std::max<uint64_t>(1, (group.bytes + kBlockTarget - 1) / kBlockTarget);
        const size_t base = units.size();
        units.resize(base + count);
        uint64_t before = 0;
        for (const size_t file : group.files) {
            const uint64_t middle = before + inputs[file].size / 2;
            const uint64_t block =
                std::min(count - 1, middle * count / std::max<uint64_t>(group.bytes, 1));
            units[base + block].members.push_back(file);
            before += inputs[file].size;
        }
        // A file larger than a share may leave a block with none.
        units.erase(std::remove_if(units.begin() + static_cast<std::ptrdiff_t>(base), units.end(),
                                   [](const PackedUnit& unit) { return unit.members.empty(); }),
                    units.end());
    }
    // The long records first, after the main program's, largest first: threads that pack or
    // unpack them in list order start the longest work first, rather than end on one thread
    // with it. Shorter ones keep their places, so a small package lists its files as given.
    std::vector<uint64_t> bytes;
    bytes.reserve(units.size());
    for (const PackedUnit& unit : units) bytes.push_back(BytesOf(inputs, unit));
    std::vector<size_t> order(units.size());
    for (size_t u = 0; u < order.size(); ++u) order[u] = u;
    std::stable_sort(order.begin() + 1, order.end(), [&](size_t a, size_t b) {
        const uint64_t left = bytes[a] >= kLongRecord ? bytes[a] : 0;
        const uint64_t right = bytes[b] >= kLongRecord ? bytes[b] : 0;
        return left > right;
    });
    std::vector<PackedUnit> sorted;
    sorted.reserve(order.size());
    for (const size_t u : order) sorted.push_back(std::move(units[u]));
    return sorted;
}

}  // namespace sfx::pack
