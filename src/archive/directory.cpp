// The directory's chunk walks: top level, the file list and one file entry.
#include <cassert>
#include <cstring>

#include "archive/archive.h"
#include "common/common.h"

namespace sfx {
namespace {

// One chunk: its tag, its body length and where the next chunk starts.
struct Chunk {
    char tag[4];
    uint32_t length;
    uint32_t next;
};

// Reads the next chunk header. False when the walk is over: the end was reached, or the
// chunk's body runs past the end of its container (it is then ignored).
bool NextChunk(CGenFile& stream, Chunk& chunk) {
    const uint32_t size = stream.GetSize();
    if (stream.m_pos >= size) return false;
    for (char& c : chunk.tag) {
        uint8_t byte = 0;
        if (!stream.Read(&byte, 1, nullptr)) byte = 0;
        c = static_cast<char>(byte);
    }
    chunk.length = stream.ReadUInt32LE();
    // 64-bit sum: a length near 4 GiB must not wrap around to a small position.
    const uint64_t next = uint64_t{stream.m_pos} + chunk.length;
    if (next > size) return false;
    chunk.next = static_cast<uint32_t>(next);
    return true;
}

// Moves to the chunk after `chunk`, whose body was read within the chunk.
void NextAfter(CGenFile& stream, const Chunk& chunk) {
    // A body read past its chunk would have taken the next chunk's bytes as its own.
    assert(stream.m_pos <= chunk.next);
    stream.Seek(static_cast<int32_t>(chunk.next), kSeekStart);
}

bool Is(const Chunk& chunk, const char* tag) {
    return std::memcmp(chunk.tag, tag, kChunkTagSize) == 0;
}

// A text body: 8-bit bytes up to the first zero, widened by value.
std::wstring ReadText(CGenFile& stream, uint32_t length) {
    const BlockGuard body(stream, length);
    if (!body) return std::wstring();
    const auto* end = static_cast<const uint8_t*>(std::memchr(body.get(), 0, length));
    const size_t count = end ? static_cast<size_t>(end - body.get()) : length;
    const auto wide = NarrowToWide(reinterpret_cast<const char*>(body.get()), count);
    return wide ? std::wstring(wide.get(), count) : std::wstring();
}

// Runs `parse` on a nested body through a memory stream over it.
Result ParseNested(CGenFile& stream, uint32_t length, SfxArchive& archive,
                   Result (*parse)(CGenFile&, SfxArchive&), Result onUnreadable) {
    const BlockGuard body(stream, length);
    if (!body) return onUnreadable;
    CMFile nested;
    Result result = onUnreadable;
    if (nested.Attach(body.get(), length)) {
        result = parse(nested, archive);
        nested.Close();
    }
    return result;
}

// A "PATH" body: UTF-8, '/' between the parts, as a path with '\\' between them. Empty (and
// so refused when the entry is extracted) when it is no such path: too long, not UTF-8, or
// holding a backslash or a zero byte, which no part may hold and which would otherwise read
// as a separator or an end.
std::wstring ReadPath(CGenFile& stream, uint32_t length) {
    if (length > kMaxEntryPathBytes) return std::wstring();
    const BlockGuard body(stream, length);
    if (!body) return std::wstring();
    const auto* text = reinterpret_cast<const char*>(body.get());
    std::wstring path;
    if (std::memchr(text, 0, length) != nullptr || std::memchr(text, '\\', length) != nullptr ||
        !WideFromUtf8(text, length, path)) {
        return std::wstring();
    }
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

// One "FILE" chunk's body: the entry's name or path, range and time, and whether to unpack.
Result ParseFileEntry(CGenFile& stream, SfxArchive& archive) {
    PackedFileEntry entry;
    std::wstring path;
    stream.Seek(0, kSeekStart);
    Chunk chunk;
    while (NextChunk(stream, chunk)) {
        if (Is(chunk, kChunkFileName)) {
            entry.name = ReadText(stream, chunk.length);
        } else if (Is(chunk, kChunkFilePath)) {
            entry.fromPath = true;
            path = ReadPath(stream, chunk.length);
        } else if (Is(chunk, kChunkUnpack)) {
            // Empty, or a slice of a solid block; any other body would be something this stub
            // does not know how to honour.
            if (chunk.length == kUnpackSliceSize) {
                entry.sliced = true;
                entry.sliceStart = stream.ReadUInt32LE();
                entry.sliceLength = stream.ReadUInt32LE();
            } else if (chunk.length != 0) {
                return kErrorFileInvalid;
            }
            entry.unpack = true;
        } else if (Is(chunk, kChunkFileRange)) {
            if (chunk.length != kFileRangeSize) return kErrorFileInvalid;
            entry.offset = stream.ReadUInt32LE();
            entry.length = stream.ReadUInt32LE();
            entry.time = stream.ReadUInt32LE();
        }
        NextAfter(stream, chunk);
    }
    // A path, wherever it stands, takes the place of the name, which earlier stubs use.
    if (entry.fromPath) entry.name = path;
    archive.entries.push_back(entry);
    return kOk;
}

// The "LIST" chunk's body: its "FILE" and "FOLD" chunks, in order. Any other chunk is skipped,
// as every stub before has skipped "FOLD".
Result ParseFileList(CGenFile& stream, SfxArchive& archive) {
    Result result = kOk;
    stream.Seek(0, kSeekStart);
    Chunk chunk;
    while (NextChunk(stream, chunk)) {
        if (Is(chunk, kChunkFile)) {
            result = ParseNested(stream, chunk.length, archive, ParseFileEntry, kErrorFileInvalid);
        } else if (Is(chunk, kChunkFolder)) {
            archive.folders.push_back(ReadPath(stream, chunk.length));
        }
        NextAfter(stream, chunk);
    }
    return result;
}

}  // namespace

Result ParseDirectory(CGenFile& stream, SfxArchive& archive) {
    bool modeIsExtract = false;
    Result listResult = kOk;
    stream.Seek(0, kSeekStart);
    Chunk chunk;
    while (NextChunk(stream, chunk)) {
        if (Is(chunk, kChunkMode)) {
            const BlockGuard body(stream, chunk.length);
            modeIsExtract = body && chunk.length == sizeof(kModeExtract) - 1 &&
                            std::memcmp(body.get(), kModeExtract, chunk.length) == 0;
        } else if (Is(chunk, kChunkStoredName)) {
            archive.storedName = ReadText(stream, chunk.length);
        } else if (Is(chunk, kChunkCommandLine)) {
            archive.storedCommandLine = ReadText(stream, chunk.length);
        } else if (Is(chunk, kChunkMainProgram)) {
            if (chunk.length != kMainProgramRangeSize) return kBadMainProgramEntry;
            archive.mainProgramOffset = stream.ReadUInt32LE();
            archive.mainProgramLength = stream.ReadUInt32LE();
        } else if (Is(chunk, kChunkFileList)) {
            listResult =
                ParseNested(stream, chunk.length, archive, ParseFileList, kErrorFileInvalid);
        }
        NextAfter(stream, chunk);
    }
    return modeIsExtract ? listResult : kErrorInvalidParameter;
}

}  // namespace sfx
