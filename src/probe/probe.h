// Probes of the unpacked package and of the stub's own build, and the files the stub carries
// as resources.
#pragma once

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sfx {

// True when the build day began more than 180 days before `now` (seconds since 1970). The
// build date is the compiler's form, "Jul  3 2012"; its midnight is taken in local time. A
// date that cannot be read counts as not too old.
bool IsBuildTooOldAt(const char* buildDate, int64_t now);

// The build date this program carries: the compiler's, unless the build pinned one.
const char* BuildDate();

#ifdef _WIN32
// Writes the stub's "FILE" resource `id` into `folder` as `fileName`, replacing a file of
// that name. Every failure is silent and writes nothing more.
void WriteResourceFile(const std::wstring& folder, WORD id, const std::wstring& fileName);
// True when an entry of `folder` matches "part-prg*.qpk".
bool HasPartProgramPackage(const std::wstring& folder);
// The name of the first entry matching "prod-*.qpk" into `name` (260 characters, zeroed
// first); false, with `name` untouched, when there is none.
bool FindProductPackage(const std::wstring& folder, wchar_t* name);
// IsBuildTooOldAt for this build and the current time.
bool IsBuildTooOld();
#endif

}  // namespace sfx
