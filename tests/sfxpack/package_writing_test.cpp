// How the library writes a package: the same bytes for any number of jobs, the output never
// read back, and the window each LZMA record takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/common.h"
#include "package.h"
#include "package_lib_fixture.h"
#include "record/record.h"
#include "support/pack_testing.h"
#include "support/test_files.h"
#include "test_stub.h"

namespace sfx::pack {
namespace {

using library_testing::Noise;
using library_testing::NoiseOnlyLzmaShrinks;
using library_testing::PackageLibraryTest;
using library_testing::ReadFile;
using library_testing::WriteFile;

// Whether none of a folder's names is that of something a package's writing left.
bool NothingPartial(const std::vector<std::string>& names) {
    return std::none_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find("partial") != std::string::npos;
    });
}

// Records are packed on several threads and written in order: the same bytes for any number
// of jobs, with a record longer than what waits in memory (so it waits in a file beside the
// package), an empty one, and solid blocks, one of them as long; and nothing is left beside
// the package. The noise is of seven bits, so that its records pay and are written.
TEST_F(PackageLibraryTest, AnyNumberOfJobsGivesTheSameBytes) {
    const std::string noise = Noise(5u << 20, 1, 0x7F);
    WriteFile(Path("noise.bin"), noise);
    WriteFile(Path("empty.bin"), "");
    PackageRequest request = P256Request(0);
    request.files.push_back({Path("noise.bin"), Method::kZlib});
    request.files.push_back({Path("empty.bin"), Method::kLzma});
    for (int i = 0; i < 4; ++i) {
        const std::string name = "part" + std::to_string(i);
        WriteFile(Path(name + ".dat"), Noise(3u << 20, 10 + i, 0x7F));
        request.files.push_back({Path(name + ".dat"), Method::kZlib});
        request.files.push_back({Path("notes.txt"), Method::kLzma, name + "/notes.txt"});
        request.files.push_back({Path("data.bin"), Method::kLzma, name + "/data.bin"});
    }
    request.jobs = 1;
    WritePackage(request, Path("one-job.exe"));
    request.jobs = 4;
    WritePackage(request, Path("four-jobs.exe"));
    EXPECT_EQ(ReadFile(Path("one-job.exe")), ReadFile(Path("four-jobs.exe")));
    EXPECT_TRUE(NothingPartial(Names()));

    // And the package opens as the stub opens it.
    const fs::path package = Path("four-jobs.exe");
    SfxArchive archive;
    HoldPackage(package, archive);
    EXPECT_EQ(OpenPackage(package, LoadKeys("", package, archive), archive), kOk);
}

// A record longer than what waits in memory goes straight into the package once its turn
// comes; one that then does not pay (noise, packed by zlib and by zstd) is cut off again and
// its file stored as it is in its place, the records behind it where they belong, one of them
// longer than the memory too: the same bytes for any number of jobs, none left beside the
// package, and the package verifies, with each noise file's bytes at its entry.
TEST_F(PackageLibraryTest, ARecordWrittenStraightThatDoesNotPayIsCutOffAgain) {
    const std::string noise = Noise(6u << 20, 3);
    const std::string frames = Noise(5u << 20, 4);
    WriteFile(Path("noise.bin"), noise);
    WriteFile(Path("frames.dat"), frames);
    WriteFile(Path("shrinks.raw"), Noise(5u << 20, 5, 0x7F));
    PackageRequest request = P256Request(0);
    request.files.push_back({Path("noise.bin"), Method::kZlib});
    request.files.push_back({Path("frames.dat"), Method::kZstd});
    request.files.push_back({Path("shrinks.raw"), Method::kZlib});
    std::string bytes[3];
    const unsigned jobs[] = {1, 2, 4};
    for (size_t i = 0; i < std::size(jobs); ++i) {
        request.jobs = jobs[i];
        WritePackage(request, Path("straight.exe"));
        bytes[i] = ReadFile(Path("straight.exe"));
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(bytes[0], bytes[2]);
    EXPECT_TRUE(NothingPartial(Names()));

    const fs::path package = Path("straight.exe");
    SfxArchive archive;
    HoldPackage(package, archive);
    ASSERT_EQ(OpenPackage(package, LoadKeys("", package, archive), archive), kOk);
    const std::pair<const char*, const std::string*> stored[] = {{"noise.bin", &noise},
                                                                 {"frames.dat", &frames}};
    for (const auto& file : stored) {
        const std::string name = file.first;
        const auto entry =
            std::find_if(archive.entries.begin(), archive.entries.end(),
                         [&](const PackedFileEntry& e) { return Utf8FromWide(e.name) == name; });
        ASSERT_NE(entry, archive.entries.end()) << name;
        EXPECT_FALSE(entry->unpack) << name;
        EXPECT_TRUE(bytes[0].compare(entry->offset, entry->length, *file.second) == 0) << name;
    }
}

// A package that grows past the most one holds while it is packed is refused with the size
// it reached, and the most, in bytes.
TEST(PackageTooLarge, SaysTheSizeReached) {
    const std::string words = PackageTooLarge(2147490000);
    EXPECT_NE(words.find("exceed 2 GiB"), std::string::npos) << words;
    EXPECT_NE(words.find("reached 2147490000 bytes"), std::string::npos) << words;
    EXPECT_NE(words.find("2147483647"), std::string::npos) << words;
}

// The platform's disk calls, which the watch passes every call on to.
DiskCalls g_platform;

// Watches the package being written in its staging folder through the core's disk calls:
// every open of it to read, every read of it, and every move back among its written bytes.
struct OutputWatch {
    std::wstring prefix;  // the package's path and ".partial-"
    std::atomic<int> fd{-1};
    std::atomic<uint64_t> written{0};
    std::atomic<int> readBack{0};
    std::atomic<int> movedBack{0};
} g_watch;

bool IsWatched(const std::wstring& path) {
    const std::wstring name = L"package";
    return path.compare(0, g_watch.prefix.size(), g_watch.prefix) == 0 &&
           path.size() > name.size() &&
           path.compare(path.size() - name.size(), name.size(), name) == 0;
}

int WatchedOpen(const std::wstring& path, OpenMode mode) {
    const int fd = g_platform.open(path, mode);
    if (fd != -1 && IsWatched(path)) {
        if (mode == OpenMode::kWrite) {
            g_watch.fd = fd;
        } else {
            ++g_watch.readBack;
        }
    }
    return fd;
}
int32_t WatchedRead(int fd, void* buffer, uint32_t count) {
    if (fd == g_watch.fd) ++g_watch.readBack;
    return g_platform.read(fd, buffer, count);
}
int32_t WatchedWrite(int fd, const void* buffer, uint32_t count) {
    const int32_t moved = g_platform.write(fd, buffer, count);
    if (fd == g_watch.fd && moved > 0) g_watch.written += static_cast<uint32_t>(moved);
    return moved;
}
int64_t WatchedSeek(int fd, int64_t offset, int origin) {
    const bool back = (origin == kSeekStart && static_cast<uint64_t>(offset) < g_watch.written) ||
                      (origin == kSeekCurrent && offset != 0);
    if (fd == g_watch.fd && back) ++g_watch.movedBack;
    return g_platform.seek(fd, offset, origin);
}
void WatchedClose(int fd) {
    if (fd == g_watch.fd) g_watch.fd = -1;
    g_platform.close(fd);
}

// Every block is signed over digests of the bytes as they were written: the package is never
// read back nor written over, whatever closes it, with stored records of more than a piece
// and packed ones that fit in what a record keeps in memory (a longer one goes straight into
// the package, and what lies past that is read back once it is whole), hashed beside the
// writing (two jobs) or by it (one); and it verifies.
TEST_F(PackageLibraryTest, CreateReadsNoneOfItsOutputBackAndThePackageVerifies) {
    const std::string noise = Noise(3u << 20, 7);
    WriteFile(Path("noise.bin"), noise);
    struct Case {
        const char* name;
        bool p256;
        bool digestBlock;
        bool key;
        SignatureKind closing;
    };
    const Case cases[] = {
        {"DSA key", false, false, true, SIG_KIND_RAW},
        {"P-256 key", true, false, true, SIG_KIND_P256},
        {"digest block", false, true, false, SIG_KIND_MD5},
        {"digest block, P-256 key", true, true, true, SIG_KIND_MD5},
    };
    for (const Case& c : cases) {
        std::string bytes[2];
        for (const unsigned jobs : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
            PackageRequest request = c.p256 ? P256Request(1) : Request(1);
            if (!c.key) request.key = nullptr;
            request.digestBlock = c.digestBlock;
            request.jobs = jobs;
            request.files.push_back({Path("noise.bin"), Method::kStored});
            const fs::path package = Path("package.exe");
            g_watch.prefix = package.wstring() + L".partial-";
            g_watch.fd = -1;
            g_watch.written = 0;
            g_watch.readBack = 0;
            g_watch.movedBack = 0;
            g_platform = PlatformDiskCalls();
            DiskCalls watched = g_platform;
            watched.open = WatchedOpen;
            watched.read = WatchedRead;
            watched.write = WatchedWrite;
            watched.seek = WatchedSeek;
            watched.close = WatchedClose;
            SetDiskCalls(watched);
            try {
                WritePackage(request, package);
            } catch (...) {
                SetDiskCalls(g_platform);
                throw;
            }
            SetDiskCalls(g_platform);
            EXPECT_EQ(g_watch.written, fs::file_size(package));  // the file watched
            EXPECT_EQ(g_watch.readBack, 0);
            EXPECT_EQ(g_watch.movedBack, 0);

            SfxArchive archive;
            HoldPackage(package, archive);
            EXPECT_EQ(OpenPackage(package, LoadKeys("", package, archive), archive), kOk);
            const ClosingBlock block = FindClosingBlock(archive.stream);
            EXPECT_EQ(block.found, kOk);
            EXPECT_EQ(block.kind, c.closing);
            archive.stream.Close();
            bytes[jobs - 1] = ReadFile(package);
        }
        EXPECT_EQ(bytes[0], bytes[1]) << c.name;
    }
}

// An LZMA record of a file of its own (each of a kind of its own) takes a 64 KiB window only
// where nothing far is to be found: for noise (of a kind LZMA shrinks by its literals alone,
// so that its record pays), not for text, nor for noise of which a stretch recurs 2 MiB
// further on; the others take the window their size needs (3 MiB). Every record unpacks to
// its file.
TEST_F(PackageLibraryTest, LzmaRecordsTakeTheSmallWindowOnlyWhereNothingFarIsToBeFound) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t dictionary;
    };
    std::string text;
    for (uint32_t i = 0; text.size() < (3u << 20); ++i) {
        text += "line " + std::to_string(i * 7919 % 100003) + " of the notes\n";
    }
    std::string recurring = Noise(3u << 20, 5);
    recurring.replace(2600000, 256u << 10, recurring.substr(100000, 256u << 10));
    const Case cases[] = {
        {"noise.raw", NoiseOnlyLzmaShrinks(3u << 20, 3), 1u << 16},
        {"text.txt", text.substr(0, 3u << 20), 3u << 20},
        {"recurring.dat", recurring, 3u << 20},
    };
    PackageRequest request = Request(1);
    for (const Case& c : cases) {
        WriteFile(Path(c.name), c.bytes);
        request.files.push_back({Path(c.name), Method::kLzma});
    }
    WritePackage(request, Path("windows.exe"));
    SfxArchive archive;
    ASSERT_EQ(ReadPackageDirectory(Path("windows.exe"), archive), kOk);
    std::string package = ReadFile(Path("windows.exe"));
    for (const Case& c : cases) {
        const auto entry =
            std::find_if(archive.entries.begin(), archive.entries.end(),
                         [&](const PackedFileEntry& e) { return Utf8FromWide(e.name) == c.name; });
        ASSERT_NE(entry, archive.entries.end()) << c.name;
        auto* record = reinterpret_cast<uint8_t*>(&package[entry->offset]);
        EXPECT_EQ(LoadUInt32LE(record + kRecordHeaderSize + 1), c.dictionary) << c.name;
        CMFile stream;
        ASSERT_TRUE(stream.Attach(record, entry->length - kRawBlockSize));
        std::unique_ptr<uint8_t[]> unpacked;
        uint32_t length = 0;
        ASSERT_EQ(UnpackRecord(stream, unpacked, length), kOk) << c.name;
        EXPECT_TRUE(std::string(reinterpret_cast<char*>(unpacked.get()), length) == c.bytes)
            << c.name;
    }
}

}  // namespace
}  // namespace sfx::pack
