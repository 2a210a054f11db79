// The archive appended to the stub: opening (signature, trailer, directory) and extraction.
//
// Layout, in file order: the stub image, a raw or P-256 signature block, the listed files (as
// a rule a packed-file record and a block each), the directory (a record and a block), the
// 20-byte trailer (directory offset and "QELsetupSelfExt2"), and the closing signature block
// over everything before it. The trailer ends where a raw or P-256 closing block starts, and
// 2 bytes before a digest block.
// The format's constants are in format/sfxformat.h; the directory's reader and writer are
// directory.cpp and directory_writer.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/sfxformat.h"
#include "signature/signature.h"
#include "stream/stream.h"

namespace sfx {

// One listed file: its bytes are [offset, offset + length) of the stub's file, written out
// under `name`, stamped with `time` (seconds since 1970-01-01 UTC). As stored, or, with
// `unpack` ("UNPK"), unpacked from the packed-file record they hold. With `fromPath` the name
// came from a "PATH" chunk: a relative path, parts separated by '\', whose folders are made
// inside the target folder; a "PATH" that cannot be one (not UTF-8, a backslash or a zero
// byte, longer than kMaxEntryPathBytes) leaves the name empty, which extraction refuses.
// With `sliced` (an "UNPK" body) the range is a solid block's, and the file is the slice
// [sliceStart, sliceStart + sliceLength) of its unpacked bytes.
struct PackedFileEntry {
    std::wstring name;
    uint32_t offset = 0;
    uint32_t length = 0;
    int64_t time = 0;
    bool unpack = false;
    bool fromPath = false;
    bool sliced = false;
    uint32_t sliceStart = 0;
    uint32_t sliceLength = 0;
};

// The block that closes the archive's file, as located (LocateSignature): `found` is 0 with the
// block, 0x2000000B when no block closes the file, or why the file could not be read.
struct ClosingBlock : LocatedBlock {
    Result found = kBadSignature;
};

// The parsed archive of one run. It reads the stub's own file through one stream, opened once
// and held (nobody may write, rename or replace the file meanwhile) until the archive is
// destroyed: the closing block is located, checked, and the directory and every entry read
// through it, so the bytes checked are the bytes used.
class SfxArchive {
  public:
    SfxArchive() = default;
    SfxArchive(const SfxArchive&) = delete;
    SfxArchive& operator=(const SfxArchive&) = delete;

    CUFile stream;
    // Located once (LocateClosingBlock) and kept: the check, the trailer's place, a listing and
    // a content digest all take it from here.
    ClosingBlock closing;
    bool closingLocated = false;
    uint32_t mainProgramOffset = 0;
    uint32_t mainProgramLength = 0;
    std::wstring storedName;         // chunk "SFXN"
    std::wstring storedCommandLine;  // chunk "CMDL"
    std::vector<PackedFileEntry> entries;
    // The empty folders to make ("FOLD"), paths with '\' between their parts, in list order;
    // one whose body can be no path (as for "PATH") is empty, which extraction refuses.
    std::vector<std::wstring> folders;
};

// Opens `path` for reading into the archive's stream, held (CUFile::OpenForReadHeld), unless
// the stream holds a file already, which is then the one read: every reader of a package, the
// stub on its own file or a tool, holds it through here. False with the stream's LastError().
bool HoldArchiveFile(SfxArchive& archive, const std::wstring& path);

// The block that closes the archive's held file: located on the first call and kept in
// `archive.closing`, which later calls return as it is. A stream that holds no file gives
// `found` 6 and is not marked located.
const ClosingBlock& LocateClosingBlock(SfxArchive& archive);

// Where the trailer ends in front of a closing block: where a raw or P-256 block starts, 2
// bytes before a digest block. False for a hex block, which closes no archive, and for a
// digest block too near the start to leave those 2 bytes.
bool TrailerEnd(const LocatedBlock& block, uint32_t& end);

// What the check of the closing block answered, for a tool that reports it without reading
// the file again: VerifyFileSignature's answer (or, when no block was located, why not) and the
// key that verified it.
struct ClosingBlockCheck {
    Result verified = kBadSignature;
    int matchedKey = -1;
};
// Verifies the closing signature of the file the archive's stream holds (HoldArchiveFile)
// against `keys`, then reads the trailer and the directory. 0; 1006 for a stream that holds
// no file, a missing or bad signature, a hex block, a bad trailer or an unreadable directory;
// -1 for a bad "CMDP"; 87 when the mode is not "extract". The stub passes the built-in keys
// (its key slot, which a package's copy of the stub may hold others in). `check`, when given,
// takes the check's answer, whatever the directory then gave.
Result OpenHeldArchive(SfxArchive& archive, const TrustedKeys& keys = kBuiltInTrustedKeys,
                       ClosingBlockCheck* check = nullptr);

// The trailer and the directory alone, without the signature check: what a listing needs,
// and never enough to trust or extract anything. Holds `stubPath` as HoldArchiveFile does;
// codes as OpenHeldArchive's.
Result ReadArchiveDirectory(SfxArchive& archive, const std::wstring& stubPath);

// The unpacked directory's walk, which OpenHeldArchive runs; public for the tests and the
// fuzzer, which feed it directories of their own.
Result ParseDirectory(CGenFile& stream, SfxArchive& archive);

// Unpacks the main setup program to `path`, through fixed buffers: 0; 1006 when its record
// cannot be read or unpacked; 82 when the file cannot be written (a partial file is deleted).
Result ExtractMainProgram(SfxArchive& archive, const std::wstring& path);
// How ExtractAllFiles runs. `workers` 0 takes one thread per core, as many as the memory
// budget allows (48 MiB for all the unpacking at once); 1 runs on the calling thread alone.
// With `unpackStoredRecords`, an entry without "UNPK" whose bytes begin with a record is
// unpacked too (sfxpack extract --unpack). `stop`, when given, is asked before each unit (a
// file or a solid block), from whichever worker takes it next but never from two at once;
// true ends the extraction with 1223. `failedAt`, when given, takes the index in `entries` of
// the entry whose failure was returned.
struct ExtractionOptions {
    unsigned workers = 0;
    bool unpackStoredRecords = false;
    bool (*stop)() = nullptr;
    size_t* failedAt = nullptr;
};
// Writes every listed file into `folder`. The entries form units in list order: a single
// entry, or a solid block (a run of consecutive entries with an "UNPK" slice and the same
// range), whose record is unpacked once and cut into its files. Workers take the units in list
// order; a unit starts only while no unit before it has failed. Before anything is written,
// each block's slices are checked to tile its record's unpacked length (read from its header)
// and every name is checked: nothing from a refused unit on is written. Returns 0 or the code
// of the first failing unit in list order, the same whatever the number of workers: a block's
// slices that do not tile 1006 (at its first file), a bad name 123, otherwise the code as
// ExtractEntry gives it, at the file that failed. No file is left half written, and a block
// that fails leaves none of its files; whole files of the units before the failing one stay,
// and with more than one worker, so may those of units begun beside it. Entries that write
// one file twice, or a file where another's folder goes, are written on one thread, in order.
// The empty folders ("FOLD") are made last, with their parents, as a path's folders are; a
// folder's path the stub would refuse gives 123 before anything is written, and one that
// cannot be made HeldFolder::Hold's code (`failedAt` is not set for either).
Result ExtractAllFiles(SfxArchive& archive, const std::wstring& folder,
                       const ExtractionOptions& options = {});
// One file: 0; 8 without memory; 123 for a name or path that would leave the folder or that
// Windows cannot create (nothing is made for it); 1006 when an entry to unpack holds no good
// record, and for a file of a solid block, which is written only with its block; for a path,
// 5 when a link stands where one of its folders should be and 3 when a file does; otherwise
// the disk stream's error. A file that cannot be finished is deleted. Bytes are copied and
// unpacked through fixed buffers, whatever the entry's size.
Result ExtractEntry(const PackedFileEntry& entry, SfxArchive& archive, const std::wstring& folder);

// What a packager writes into the directory (texts as the 8-bit bytes stored), and the
// directory's bytes before they are packed into a record; ParseDirectory reads them back.
struct DirectoryEntry {
    std::string name;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t time = 0;
    std::string path{};   // UTF-8, parts separated by '/'; written as "PATH" when not empty
    bool unpack = false;  // written as "UNPK"
    // A file of a solid block: "UNPK" carries its slice of the block's unpacked bytes.
    bool sliced = false;
    uint32_t sliceStart = 0;
    uint32_t sliceLength = 0;
};
struct DirectoryContents {
    std::string storedName;
    std::string storedCommandLine;
    uint32_t mainProgramOffset = 0;
    uint32_t mainProgramLength = 0;
    std::vector<DirectoryEntry> entries;
    // Empty folders (UTF-8, parts separated by '/'), written as "FOLD" after the files.
    std::vector<std::string> folders{};
};
std::vector<uint8_t> BuildDirectory(const DirectoryContents& contents);
// The trailer: the directory record's offset and the magic.
std::vector<uint8_t> BuildTrailer(uint32_t directoryOffset);

// True for a name that stays inside the folder it is joined to: not empty, no drive or
// stream colon, not rooted, and no ".." part.
bool IsSafeEntryName(const std::wstring& name);
// True for an entry's path (parts separated by '\') that stays inside the folder and that
// Windows can create part by part: at most kMaxEntryPathParts parts, each one a name Windows
// can create (not empty, not "." or "..", no control character and none of <>:"/\|?*, not
// ending in a dot or a blank, not a device name such as CON or COM1 with or without an
// extension).
bool IsSafeEntryPath(const std::wstring& path);

}  // namespace sfx
