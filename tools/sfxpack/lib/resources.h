// What the two halves of the stub copy's resources share: the resources built from the checked
// inputs (resource_inputs.cpp), for the image that carries them (resource_image.cpp). Private to
// the library.
#pragma once

#include <cstdint>
#include <vector>

#include "package.h"

namespace sfx::pack {

constexpr uint16_t kResourceIcon = 3;        // RT_ICON
constexpr uint16_t kResourceIconGroup = 14;  // RT_GROUP_ICON
constexpr uint16_t kResourceVersion = 16;    // RT_VERSION

// The images of a checked .ico file (IconProblem empty), each as the RT_ICON resource takes
// it: the bytes behind the file's directory entry.
std::vector<std::vector<uint8_t>> IconImages(const std::vector<uint8_t>& ico);

// The RT_GROUP_ICON resource of a checked .ico file, its images numbered by `ids`.
std::vector<uint8_t> IconGroup(const std::vector<uint8_t>& ico, const std::vector<uint16_t>& ids);

// The icon ids an RT_GROUP_ICON resource names; none for bytes that are no group.
std::vector<uint16_t> IconGroupIds(const std::vector<uint8_t>& group);

// The RT_VERSION resource (VS_VERSIONINFO) of checked version strings: the fixed part from
// FileVersion and ProductVersion, the strings in one table of US English, Unicode (040904B0),
// and the translation that names that table.
std::vector<uint8_t> VersionResource(const StubResources& resources);

}  // namespace sfx::pack
