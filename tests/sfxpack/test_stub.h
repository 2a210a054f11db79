// A stand-in for sfxstub.exe where no Windows build is at hand: a minimal PE image whose one
// section holds a key slot, which is all sfxpack reads of a stub. Shared by the program that
// writes one for the command-line tests and by the package library's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "signature/signature.h"

namespace sfx::testing_support {

// The stand-in's bytes, its key slot holding `slot`.
std::vector<uint8_t> TestStubImage(const KeySlot& slot);
// The stand-in of a stub of an earlier release: its slot the marker "QELsetupKeySlot1" and the
// DSA keys alone, with no policy and no P-256 places.
std::vector<uint8_t> EarlierTestStubImage(const DsaPublicKey (&keys)[kBuiltInKeyCount]);

}  // namespace sfx::testing_support
