// The package probes. Until they land, nothing is written and no probe matches.
#include "probe/probe.h"

namespace sfx {

void WriteResourceFile(const std::wstring&, WORD, const std::wstring&) {}

bool HasPartProgramPackage(const std::wstring&) {
    return false;
}

bool FindProductPackage(const std::wstring&, wchar_t*) {
    return false;
}

bool IsBuildTooOld() {
    return false;
}

}  // namespace sfx
