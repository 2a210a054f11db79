// The directory and the trailer as a packager writes them: the other half of directory.cpp,
// kept beside it so that the two cannot drift apart.
#include "archive/archive.h"

namespace sfx {
namespace {

void PutUInt32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
    out.insert(out.end(), tag, tag + kChunkTagSize);
    PutUInt32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> TextBody(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

std::vector<uint8_t> BuildDirectory(const DirectoryContents& contents) {
    std::vector<uint8_t> directory;
    PutChunk(directory, kChunkMode, TextBody(kModeExtract));
    PutChunk(directory, kChunkStoredName, TextBody(contents.storedName));
    PutChunk(directory, kChunkCommandLine, TextBody(contents.storedCommandLine));
    std::vector<uint8_t> mainRange;
    PutUInt32(mainRange, contents.mainProgramOffset);
    PutUInt32(mainRange, contents.mainProgramLength);
    PutChunk(directory, kChunkMainProgram, mainRange);
    std::vector<uint8_t> list;
    for (const DirectoryEntry& entry : contents.entries) {
        std::vector<uint8_t> body;
        PutChunk(body, kChunkFileName, TextBody(entry.name));
        std::vector<uint8_t> range;
        PutUInt32(range, entry.offset);
        PutUInt32(range, entry.length);
        PutUInt32(range, entry.time);
        PutChunk(body, kChunkFileRange, range);
        PutChunk(list, kChunkFile, body);
    }
    PutChunk(directory, kChunkFileList, list);
    return directory;
}

std::vector<uint8_t> BuildTrailer(uint32_t directoryOffset) {
    std::vector<uint8_t> trailer;
    PutUInt32(trailer, directoryOffset);
    trailer.insert(trailer.end(), kTrailerMagic, kTrailerMagic + sizeof(kTrailerMagic) - 1);
    return trailer;
}

}  // namespace sfx
