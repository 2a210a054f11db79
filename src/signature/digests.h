// Digests the signature check takes that callers outside this folder do not need.
#pragma once

#include <cstdint>
#include <string>

#include "format/sfxformat.h"

namespace sfx {

// Md5OfText of a file's first `length` bytes, streamed. 0x20000011 when the file is shorter.
Result Md5OfTextFilePrefix(const std::wstring& path, uint32_t length, uint8_t digest[16]);

}  // namespace sfx
