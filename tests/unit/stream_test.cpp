// Disk and memory streams: reads at the end, blocks, positions, errors and byte order.
#include "stream/stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/test_files.h"

namespace sfx {
namespace {

using testing_support::Bytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;

// Byte k holds k + 1, wrapping to 0 at k = 255, so a read value tells the offset it came from:
// after seeking to 16 the first byte read is 17.
Bytes Counting(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

// A short read on disk returns false but still reports the 4 bytes it got (16 to 19), sets a
// nonzero error and leaves the position at 20. The memory stream instead returns true for a short
// read.
TEST(DiskStream, ShortReadAtTheEndFailsWithTheCountAndAnError) {
    ScratchFolder temp;
    CUFile file;
    ASSERT_TRUE(file.OpenForRead(temp.Write(L"f", Counting(20))));
    EXPECT_EQ(file.GetSize(), 20u);
    file.Seek(16, kSeekStart);
    uint8_t buffer[10] = {};
    uint32_t done = 99;
    EXPECT_FALSE(file.Read(buffer, 10, &done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(buffer[0], 17);
    EXPECT_NE(file.LastError(), 0u);
    EXPECT_EQ(file.m_pos, 20u);
}

// A second OpenForRead or a CreateForWrite on a stream that is already open fails with
// kErrorInvalidHandle and does not close the first file, so bytes 1 and 2 still read as 0x0201.
TEST(DiskStream, OpenErrors) {
    ScratchFolder temp;
    CUFile file;
    EXPECT_FALSE(file.OpenForRead(temp.Path(L"missing")));
    EXPECT_EQ(file.LastError(), kErrorFileNotFound);
    ASSERT_TRUE(file.OpenForRead(temp.Write(L"f", Counting(3))));
    EXPECT_FALSE(file.OpenForRead(temp.Path(L"f")));
    EXPECT_EQ(file.LastError(), kErrorInvalidHandle);
    EXPECT_FALSE(file.CreateForWrite(temp.Path(L"g")));
    EXPECT_EQ(file.LastError(), kErrorInvalidHandle);
    // The open file is left alone.
    EXPECT_EQ(file.ReadUInt16LE(), 0x0201);
}

// A stream that was never opened reports failure through LastError for reads, and through the
// return value 0xFFFFFFFF for Seek.
TEST(DiskStream, OperationsOnAClosedStreamFailWithInvalidHandle) {
    CUFile file;
    uint8_t byte;
    EXPECT_FALSE(file.Read(&byte, 1, nullptr));
    EXPECT_EQ(file.LastError(), kErrorInvalidHandle);
    EXPECT_EQ(file.Seek(0, kSeekStart), 0xFFFFFFFFu);
}

// The file starts at 100 bytes, so a size of 0 after CreateForWrite shows it was truncated. The
// write marks the cached size stale, and GetSize then measures 3.
TEST(DiskStream, CreateForWriteTruncatesAndReopensAfterClose) {
    ScratchFolder temp;
    const std::wstring path = temp.Write(L"f", Counting(100));
    CUFile file;
    ASSERT_TRUE(file.CreateForWrite(path));
    EXPECT_EQ(file.GetSize(), 0u);
    uint32_t done = 0;
    EXPECT_TRUE(file.Write("abc", 3, &done));
    EXPECT_EQ(done, 3u);
    EXPECT_TRUE(file.m_sizeStale);
    EXPECT_EQ(file.GetSize(), 3u);  // measured again after the write
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadAll(path), (Bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(file.OpenForRead(path));
}

// From offset 6 in a 10-byte file, an 8-byte block holds the last four bytes (7 to 10) followed by
// four zeros. A zero-length block is still a real pointer that must be given back.
TEST(DiskStream, BlockPastTheEndEndsInZeros) {
    ScratchFolder temp;
    CUFile file;
    ASSERT_TRUE(file.OpenForRead(temp.Write(L"f", Counting(10))));
    file.Seek(6, kSeekStart);
    uint8_t* block = file.ReadBlock(8);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + 8), (Bytes{7, 8, 9, 10, 0, 0, 0, 0}));
    file.ReleaseBlock(block);
    uint8_t* empty = file.ReadBlock(0);
    EXPECT_NE(empty, nullptr);
    file.ReleaseBlock(empty);
}

// The first block is released and may be lent again, so its old bytes 8 to 10 must not show
// through the zero padding of the second block. A block requested while another is still out must
// be a different buffer. Releasing nullptr is accepted.
TEST(DiskStream, BlockGivenBackAndLentAgainCarriesNoOldBytes) {
    ScratchFolder temp;
    CUFile file;
    ASSERT_TRUE(file.OpenForRead(temp.Write(L"f", Counting(10))));
    uint8_t* first = file.ReadBlock(10);
    ASSERT_NE(first, nullptr);
    file.ReleaseBlock(first);
    file.Seek(7, kSeekStart);
    uint8_t* second = file.ReadBlock(6);  // 3 bytes of file, 3 past its end
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Bytes(second, second + 6), (Bytes{8, 9, 10, 0, 0, 0}));
    uint8_t* third = file.ReadBlock(4);  // while the second is still out
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, second);
    file.ReleaseBlock(second);
    file.ReleaseBlock(third);
    file.ReleaseBlock(nullptr);
}

#ifndef NDEBUG
// In the tree built with assertions (the sanitize tree), a broken block rule stops the run
// where it breaks: a block given back twice would otherwise be lent again while its first
// holder still reads it.
TEST(DiskStreamDeathTest, BlockGivenBackTwiceIsCaught) {
    ScratchFolder temp;
    const std::wstring path = temp.Write(L"f", Counting(10));
    // The expected text is the failing assertion in ReleaseBlock, so the run must stop on the
    // second release of the same block.
    EXPECT_DEATH(
        {
            CUFile file;
            file.OpenForRead(path);
            uint8_t* block = file.ReadBlock(4);
            file.ReleaseBlock(block);
            file.ReleaseBlock(block);
        },
        "block != m_spare");
}
#endif

// 9 MiB + 3 bytes spans the 4 MiB boundaries at 4 and 8 MiB plus a 3-byte tail. The write and the
// single block read must each cover the whole length in one call.
TEST(DiskStream, LargeTransfersCrossThe4MiBPieces) {
    ScratchFolder temp;
    const Bytes bytes = Counting(9 * 1024 * 1024 + 3);
    const std::wstring path = temp.Path(L"big");
    {
        CUFile file;
        ASSERT_TRUE(file.CreateForWrite(path));
        uint32_t done = 0;
        ASSERT_TRUE(file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &done));
        EXPECT_EQ(done, bytes.size());
    }
    CUFile file;
    ASSERT_TRUE(file.OpenForRead(path));
    uint8_t* block = file.ReadBlock(static_cast<uint32_t>(bytes.size()));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
    file.ReleaseBlock(block);
}

// Unlike the disk stream, a short memory read returns true with the count cut to the 4 bytes left.
// Only a read with no bytes left fails.
TEST(MemoryStream, ReadAtTheEndIsCutThenFails) {
    Bytes bytes = Counting(20);
    CMFile stream;
    ASSERT_TRUE(stream.Attach(bytes.data(), 20));
    stream.Seek(16, kSeekStart);
    uint8_t buffer[10];
    uint32_t done = 0;
    EXPECT_TRUE(stream.Read(buffer, 10, &done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(buffer[3], 20);
    EXPECT_FALSE(stream.Read(buffer, 10, &done));
}

// A block that would end one byte past the buffer returns null and keeps the position at 12. An
// exact fit returns a pointer straight into the attached buffer and moves the position to 20.
TEST(MemoryStream, BlockEndingExactlyAtTheEndIsGivenOneByteMoreIsNot) {
    Bytes bytes = Counting(20);
    CMFile stream;
    ASSERT_TRUE(stream.Attach(bytes.data(), 20));
    stream.Seek(12, kSeekStart);
    EXPECT_EQ(stream.ReadBlock(9), nullptr);
    EXPECT_EQ(stream.m_pos, 12u);
    EXPECT_EQ(stream.ReadBlock(8), bytes.data() + 12);  // no copy
    EXPECT_EQ(stream.m_pos, 20u);
}

// In 32 bits, 8 + 0xFFFFFFFF wraps to 7 and 8 + 0xFFFFFFF9 wraps to 1. Both would look in range if
// the bound were checked on the sum, so null here shows the check does not wrap.
TEST(MemoryStream, PositionsNear4GiBNeverWrapPastTheBound) {
    Bytes bytes = Counting(16);
    CMFile stream;
    ASSERT_TRUE(stream.Attach(bytes.data(), 16));
    stream.Seek(8, kSeekStart);
    EXPECT_EQ(stream.ReadBlock(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(stream.ReadBlock(0xFFFFFFF9u), nullptr);
    uint8_t buffer[16];
    uint32_t done = 0;
    EXPECT_TRUE(stream.Read(buffer, 0xFFFFFFFFu, &done));  // cut to what remains
    EXPECT_EQ(done, 8u);
    stream.Seek(-1, kSeekStart);  // 0xFFFFFFFF: past the end, every access fails
    EXPECT_FALSE(stream.Read(buffer, 1, &done));
    EXPECT_EQ(stream.ReadBlock(1), nullptr);
    // Relative seeks use 32-bit arithmetic: 0xFFFFFFFF + 2 = 1. A 15-byte block from 1 ends
    // exactly at 16.
    stream.Seek(2, kSeekCurrent);  // wraps to 1
    EXPECT_EQ(stream.m_pos, 1u);
    EXPECT_EQ(stream.ReadBlock(15), bytes.data() + 1);
}

// Attach rejects a null buffer and a second attach while one is held. Close drops both the flag
// and the pointer, after which reads fail until a new Attach.
TEST(MemoryStream, AttachRulesAndCloseForgetsTheBuffer) {
    Bytes bytes = Counting(4);
    CMFile stream;
    EXPECT_FALSE(stream.Attach(nullptr, 4));
    ASSERT_TRUE(stream.Attach(bytes.data(), 4));
    EXPECT_FALSE(stream.Attach(bytes.data(), 4));
    stream.Close();
    EXPECT_FALSE(stream.m_attached);
    EXPECT_EQ(stream.m_data, nullptr);
    uint8_t byte;
    EXPECT_FALSE(stream.Read(&byte, 1, nullptr));
    EXPECT_TRUE(stream.Attach(bytes.data(), 4));
}

// Writing 4 bytes at offset 4 of a 6-byte buffer stores only "wx" and still returns true with a
// count of 2. A write with no room left returns false.
TEST(MemoryStream, WriteStaysInsideTheBuffer) {
    Bytes bytes(6, 0);
    CMFile stream;
    ASSERT_TRUE(stream.Attach(bytes.data(), 6));
    stream.Seek(4, kSeekStart);
    uint32_t done = 0;
    EXPECT_TRUE(stream.Write("wxyz", 4, &done));
    EXPECT_EQ(done, 2u);
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0, 'w', 'x'}));
    EXPECT_FALSE(stream.Write("z", 1, &done));
}

// Numbers are little-endian. At offset 4 only 0x05 and 0x06 remain, so the two missing high bytes
// read as zero, giving 0x0605.
TEST(NumberReaders, LittleEndianAndMissingBytesCountAsZero) {
    Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    CMFile stream;
    ASSERT_TRUE(stream.Attach(bytes.data(), 6));
    EXPECT_EQ(stream.ReadUInt32LE(), 0x04030201u);
    EXPECT_EQ(stream.ReadUInt32LE(), 0x0605u);  // two bytes left
    stream.Seek(0, kSeekStart);
    EXPECT_EQ(stream.ReadUInt16LE(), 0x0201);
}

TEST(MapErrnoToResult, ByName) {
    struct Case {
        int error;
        Result expected;
    };
    // Each errno is checked against its fixed result. EDOM and 0 both expect 120.
    for (const Case& c :
         {Case{ENOENT, 2}, Case{E2BIG, 10}, Case{ENOEXEC, 11}, Case{EBADF, 6}, Case{ECHILD, 128},
          Case{EAGAIN, 89}, Case{ENOMEM, 8}, Case{EACCES, 5}, Case{EEXIST, 183}, Case{EXDEV, 17},
          Case{ENODEV, 15}, Case{ENOTDIR, 3}, Case{EINVAL, 87}, Case{EMFILE, 4}, Case{ENOSPC, 112},
          Case{EPIPE, 109}, Case{ENOTEMPTY, 145}, Case{EDOM, 120}, Case{0, 120}}) {
        EXPECT_EQ(MapErrnoToResult(c.error), c.expected) << c.error;
    }
}

}  // namespace
}  // namespace sfx
