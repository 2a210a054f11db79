// The directory and the trailer as a packager writes them: the other half of directory.cpp,
// kept beside it so that the two cannot drift apart.
#include "archive/archive.h"

namespace sfx {
namespace {

// Appends a tag of kChunkTagSize bytes, the body's length as four little-endian bytes, then the
// body: the layout NextChunk reads back, with the next chunk starting right after the body.
void PutChunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& body) {
    out.insert(out.end(), tag, tag + kChunkTagSize);
    AppendUInt32LE(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// Only the string's bytes, no final zero; ReadText stops at the first zero or at the body's end.
std::vector<uint8_t> TextBody(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

std::vector<uint8_t> BuildDirectory(const DirectoryContents& contents) {
    std::vector<uint8_t> directory;
    // ParseDirectory ignores the file list unless this body equals kModeExtract without its final
    // zero, which is what a std::string built from it holds.
    PutChunk(directory, kChunkMode, TextBody(kModeExtract));
    PutChunk(directory, kChunkStoredName, TextBody(contents.storedName));
    PutChunk(directory, kChunkCommandLine, TextBody(contents.storedCommandLine));
    std::vector<uint8_t> mainRange;
    AppendUInt32LE(mainRange, contents.mainProgramOffset);
    AppendUInt32LE(mainRange, contents.mainProgramLength);
    PutChunk(directory, kChunkMainProgram, mainRange);
    std::vector<uint8_t> list;
    for (const DirectoryEntry& entry : contents.entries) {
        std::vector<uint8_t> body;
        // The name is written even beside a path: the reader lets a "PATH" replace it, wherever
        // the "PATH" stands.
        PutChunk(body, kChunkFileName, TextBody(entry.name));
        std::vector<uint8_t> range;
        AppendUInt32LE(range, entry.offset);
        AppendUInt32LE(range, entry.length);
        AppendUInt32LE(range, entry.time);
        PutChunk(body, kChunkFileRange, range);
        if (!entry.path.empty()) PutChunk(body, kChunkFilePath, TextBody(entry.path));
        // A slice wins over `unpack`: the reader marks any "UNPK" entry as unpacked, so an 8-byte
        // body means a sliced, unpacked entry.
        if (entry.sliced) {
            std::vector<uint8_t> slice;
            AppendUInt32LE(slice, entry.sliceStart);
            AppendUInt32LE(slice, entry.sliceLength);
            PutChunk(body, kChunkUnpack, slice);
        } else if (entry.unpack) {
            PutChunk(body, kChunkUnpack, {});
        }
        PutChunk(list, kChunkFile, body);
    }
    // Folders follow every file inside the list; each body goes through ReadPath, so it needs '/'
    // separators and valid UTF-8.
    for (const std::string& folder : contents.folders) {
        PutChunk(list, kChunkFolder, TextBody(folder));
    }
    PutChunk(directory, kChunkFileList, list);
    return directory;
}

// The directory's offset as four little-endian bytes, then the magic without its final zero.
std::vector<uint8_t> BuildTrailer(uint32_t directoryOffset) {
    std::vector<uint8_t> trailer;
    AppendUInt32LE(trailer, directoryOffset);
    trailer.insert(trailer.end(), kTrailerMagic, kTrailerMagic + sizeof(kTrailerMagic) - 1);
    return trailer;
}

}  // namespace sfx
