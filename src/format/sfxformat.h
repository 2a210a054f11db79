// Constants of the package format, the result codes, and the byte order of the format's
// numbers: what the stub and sfxpack share.
#pragma once

#include <cstdint>
#include <vector>

namespace sfx {

// Results are unsigned 32-bit: 0 is success, otherwise a Windows error number
// or one of the codes of the 0x2000xxxx family below.
using Result = uint32_t;

constexpr Result kOk = 0;

// Windows error numbers that the system itself produces or gives a meaning to.
constexpr Result kErrorFileNotFound = 2;
constexpr Result kErrorPathNotFound = 3;
constexpr Result kErrorAccessDenied = 5;
constexpr Result kErrorInvalidHandle = 6;
constexpr Result kErrorNotEnoughMemory = 8;
constexpr Result kErrorCannotMake = 82;
constexpr Result kErrorInvalidParameter = 87;
constexpr Result kErrorDiskFull = 112;
constexpr Result kErrorInvalidName = 123;
constexpr Result kErrorAlreadyExists = 183;
constexpr Result kErrorFilenameTooLong = 206;
constexpr Result kErrorFileTooLarge = 223;
constexpr Result kErrorHandleEof = 38;
constexpr Result kErrorCallNotImplemented = 120;  // any errno without a closer number
constexpr Result kErrorFileInvalid = 1006;        // the archive cannot be opened or read
constexpr Result kErrorCancelled = 1223;
constexpr Result kErrorInstallUserExit = 1602;
constexpr Result kErrorInstallFailure = 1603;

// A main-program chunk ("CMDP") of the wrong length fails the directory with this code (-1).
constexpr Result kBadMainProgramEntry = 0xFFFFFFFFu;

// The system's own codes.
constexpr Result kChildSuccessCode = 0x20000000;  // counted as success with "/msi"
constexpr Result kBusyCode = 0x2000000A;          // the installed product is updating
constexpr Result kBadSignature = 0x2000000B;
constexpr Result kRestartCode = 0x20000010;  // the main setup program asks to be started again
constexpr Result kBadData = 0x20000011;

// Packed-file record: a 16-byte magic naming the method, unpacked length U, packed length P
// (both 32-bit little-endian), then P packed bytes.
constexpr char kRecordMagicZlib[] = "QELsetupFPkgFile";  // method 1: a zlib stream
constexpr char kRecordMagicLzma[] = "QELsetupFPkgFil3";  // method 2: 5 property bytes, raw LZMA
// Method 3: one or more zstd frames, each with its content size, nothing else. Every frame
// stands alone (no dictionary, no skippable or legacy frame), so the frames of one record
// can be found by their headers and unpacked apart.
constexpr char kRecordMagicZstd[] = "QELsetupFPkgFilZ";
// The largest window a zstd frame may ask for (8 MiB): what bounds a reader's memory.
constexpr uint32_t kZstdMaxWindowLog = 23;
constexpr uint32_t kRecordMagicSize = 16;
constexpr uint32_t kRecordHeaderSize = 24;
constexpr uint32_t kRecordPackedLengthOffset = 20;  // P, behind the magic and U
constexpr uint32_t kLzmaPropsSize = 5;

// Signature blocks that close a signed file.
constexpr char kRawBlockMagic[] = "QELSignd";     // 40 signature bytes, then this
constexpr char kHexBlockMagic[] = "QELSignA";     // magic, 80 hex characters, magic
constexpr char kDigestBlockMagic[] = "QEL_MD5a";  // magic, 32 hex characters, magic
constexpr uint32_t kBlockMagicSize = 8;
constexpr uint32_t kRawBlockSize = 48;
constexpr uint32_t kHexBlockSize = 96;
constexpr uint32_t kDigestBlockSize = 48;
constexpr uint32_t kSignatureSize = 40;  // r and s, 20 bytes each, big-endian
constexpr uint32_t kDigestSize = 16;
// The ECDSA P-256 block: r || s (64 bytes, big-endian), the signing key's ID, the version
// byte, 7 zero bytes, then this magic; found where a raw block is found.
constexpr char kP256BlockMagic[] = "QELSigEC";
constexpr uint32_t kP256BlockSize = 88;
constexpr uint32_t kP256BlockKeyIdOffset = 64;
constexpr uint32_t kP256BlockVersionOffset = 72;
constexpr uint8_t kP256BlockVersion = 1;
// A key's ID: the first 8 bytes of SHA-256 of its SubjectPublicKeyInfo DER.
constexpr uint32_t kKeyIdSize = 8;
// Text blocks end within this many positions of the file's end (their closing magic starts
// somewhere in size-8 down to size-107).
constexpr uint32_t kTextBlockScanWindow = 100;

// The stub's key slot, once in the stub's file, where sfxpack finds it: this marker, its four
// DSA public keys (p, q, g, y each, as fixed-length big-endian byte strings), a policy word
// of 4 bytes and four P-256 public keys (X then Y, 32 bytes each, big-endian).
constexpr char kKeySlotMarker[] = "QELsetupKeySlot2";
// Earlier stubs carry this marker and the four DSA keys alone.
constexpr char kKeySlotMarkerV1[] = "QELsetupKeySlot1";
constexpr uint32_t kKeySlotMarkerSize = 16;

// The archive's trailer: directory offset (32-bit little-endian), then this magic. It ends
// where the closing block starts, or a line break before a digest block.
constexpr char kTrailerMagic[] = "QELsetupSelfExt2";
constexpr uint32_t kTrailerSize = 20;
constexpr uint32_t kDigestBlockGap = 2;  // "\r\n" between the trailer and a digest block

// The directory, a packed-file record: chunks of a 4-byte tag, a 32-bit little-endian body
// length and the body. At the top level: the mode, the stored name and command line (8-bit
// text), the main program's range (offset and length) and the file list; the list holds one
// "FILE" chunk per listed file, of its name and its range (offset, length and time).
constexpr uint32_t kChunkTagSize = 4;
constexpr char kChunkMode[] = "MODE";
constexpr char kChunkStoredName[] = "SFXN";
constexpr char kChunkCommandLine[] = "CMDL";
constexpr char kChunkMainProgram[] = "CMDP";
constexpr char kChunkFileList[] = "LIST";
constexpr char kChunkFile[] = "FILE";
constexpr char kChunkFileName[] = "NAME";
constexpr char kChunkFileRange[] = "PTRL";
// Inside "FILE" as well, skipped by stubs that do not know them: the entry's relative path
// (UTF-8, parts separated by '/'), used in place of "NAME", whose folders are made; and an
// empty "UNPK", which says that the entry's bytes are a record to unpack into the file. A
// path holds at most kMaxEntryPathBytes bytes in at most kMaxEntryPathParts parts.
constexpr char kChunkFilePath[] = "PATH";
constexpr char kChunkUnpack[] = "UNPK";
// A solid block: one record whose unpacked bytes are the contents of several listed files, one
// after another. Each of its files is a "FILE" whose "PTRL" range is the block's (the same for
// all of them) and whose "UNPK" body is its slice of the unpacked bytes: start and length
// (2 x 32 bits). Stubs that knew "UNPK" only as empty refuse such a directory; stubs older
// still read "NAME" alone, which for a file of a block begins with '?': Windows makes no file
// of that name, so they write nothing of the block.
constexpr uint32_t kUnpackSliceSize = 8;
constexpr char kSolidMemberNamePrefix = '?';
constexpr uint32_t kMaxEntryPathBytes = 240;
constexpr uint32_t kMaxEntryPathParts = 32;
// Inside "LIST", beside the "FILE" chunks: an empty folder to make in the working folder, its
// body the folder's path with the rules of a "PATH" body (its parent folders are made with it).
// Stubs that do not know it skip it, as they skip any chunk of the list but "FILE".
constexpr char kChunkFolder[] = "FOLD";
constexpr char kModeExtract[] = "extract";  // the one mode the stub runs
constexpr uint32_t kMainProgramRangeSize = 8;
constexpr uint32_t kFileRangeSize = 12;

// The files the stub writes into its working folder under names of its own: the main
// program unpacked from its record, and a copy of it under the name it is started as.
constexpr wchar_t kPackageCopyName[] = L"setup.pkg";
constexpr wchar_t kMainProgramName[] = L"corvane.setup";

// Numbers in the archive, in its records and in PE headers are little-endian whatever the
// host's order; every reader and writer of them goes through these.
inline uint16_t LoadUInt16LE(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline uint32_t LoadUInt32LE(const uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
inline void StoreUInt32LE(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void AppendUInt32LE(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    StoreUInt32LE(bytes, value);
    out.insert(out.end(), bytes, bytes + sizeof(bytes));
}

}  // namespace sfx
