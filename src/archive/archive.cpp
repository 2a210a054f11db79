// Archive opening and extraction. Until the reader lands, opening fails as a damaged
// archive does, so no run gets past stage 0.
#include "archive/archive.h"

namespace sfx {

Result OpenArchive(SfxArchive&, const std::wstring&) {
    return kErrorFileInvalid;
}

Result ExtractMainProgram(SfxArchive&, const std::wstring&) {
    return kErrorFileInvalid;
}

Result ExtractAllFiles(SfxArchive&, const std::wstring&) {
    return kErrorFileInvalid;
}

}  // namespace sfx
