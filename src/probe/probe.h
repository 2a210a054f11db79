// Probes of the unpacked package and of the stub's own build. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace sfx {

// Writes the stub's "FILE" resource `id` into `folder` as `fileName`; failures are silent.
void WriteResourceFile(const std::wstring& folder, WORD id, const std::wstring& fileName);
// True when an entry of `folder` matches "part-prg*.qpk".
bool HasPartProgramPackage(const std::wstring& folder);
// The name of the first entry matching "prod-*.qpk" into `name` (260 characters).
bool FindProductPackage(const std::wstring& folder, wchar_t* name);
// True when the stub's build day began more than 180 days ago.
bool IsBuildTooOld();

}  // namespace sfx
