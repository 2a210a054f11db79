// The package library called as the commands call it, without the command line: a package
// written from a request on a stand-in stub, then opened, verified, listed and extracted; and
// requests the library must refuse before it writes a byte.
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
#include <vector>

#include "common/common.h"
#include "pack/pack.h"
#include "package.h"
#include "record/record.h"
#include "test_stub.h"
#include "unit/test_files.h"

namespace sfx::pack {
namespace {

using testing_support::EarlierTestStubImage;
using testing_support::TempFolder;
using testing_support::TestKey;
using testing_support::TestStubImage;

constexpr uint32_t kTime = 1234567890;

// Test key `index` of keys/test (test-p256-private-N.pem), read once.
const P256SigningKey& P256TestKey(int index) {
    static std::unique_ptr<P256SigningKey> keys[kModernKeyCount];
    if (!keys[index]) {
        const fs::path path =
            fs::path(SFX_TEST_KEY_DIR) / ("test-p256-private-" + std::to_string(index) + ".pem");
        std::ifstream in(path, std::ios::binary);
        std::string error;
        keys[index] = P256SigningKey::FromPem(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            &error);
        if (!keys[index]) throw std::runtime_error(path.string() + ": " + error);
    }
    return *keys[index];
}

// A P-256 key no stub of these tests holds.
const P256SigningKey& StrangerKey() {
    static const std::unique_ptr<P256SigningKey> key = P256SigningKey::Generate();
    return *key;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes no packer shrinks: the top bytes of a linear congruential sequence from `seed`.
std::string Noise(size_t size, uint32_t seed) {
    std::string noise(size, '\0');
    uint32_t state = seed;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return noise;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder with a stand-in stub that holds the keys of this build (the test keys),
// one that holds none, and inputs of every storing method.
class PackageLibraryTest : public ::testing::Test {
  protected:
    PackageLibraryTest() : root_(folder_.Path(L"")) {
        const std::vector<uint8_t> stub = TestStubImage(kBuiltInKeySlot);
        WriteFile(Path("stub.exe"), std::string(stub.begin(), stub.end()));
        KeySlot empty = kBuiltInKeySlot;
        empty.keys = TrustedKeys{};
        const std::vector<uint8_t> emptyStub = TestStubImage(empty);
        WriteFile(Path("empty-stub.exe"), std::string(emptyStub.begin(), emptyStub.end()));
        const std::vector<uint8_t> earlier = EarlierTestStubImage(kBuiltInKeySlot.keys.dsa);
        WriteFile(Path("earlier-stub.exe"), std::string(earlier.begin(), earlier.end()));
        WriteFile(Path("setup.exe"), "the main setup program");
        WriteFile(Path("notes.txt"), "notes, packed with zlib");
        std::string repeated;
        for (int i = 0; i < 2000; ++i) repeated += "a line packed with LZMA " + std::to_string(i);
        WriteFile(Path("data.bin"), repeated);
        WriteFile(Path("signed.txt"), "kept as it is");
        WriteFile(Path("nul.txt"), "a name Windows keeps for a device");
    }

    fs::path Path(const std::string& name) const { return root_ / name; }

    // The main program listed as setup.record, and one file of each method, signed by `key`.
    PackageRequest Request(int key) const {
        PackageRequest request;
        request.stub = Path("stub.exe");
        request.mainProgram = {Path("setup.exe"), Method::kZlib};
        request.mainEntryName = "setup.record";
        request.files = {{Path("notes.txt"), Method::kZlib},
                         {Path("data.bin"), Method::kLzma},
                         {Path("signed.txt"), Method::kStored}};
        request.storedName = "Example Setup";
        request.storedCommandLine = "/quiet %CMDLINE%";
        request.key = &TestKey(key);
        request.fixedTime = true;
        request.time = kTime;
        return request;
    }

    // The same, signed by P-256 test key `key`.
    PackageRequest P256Request(int key) const {
        PackageRequest request = Request(1);
        request.key = nullptr;
        request.p256Signer = &P256TestKey(key);
        return request;
    }

    // What the folder holds, by name.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    TempFolder folder_;
    fs::path root_;
};

// Counts the opens of one file through the core's disk calls.
struct OpenCount {
    std::wstring path;
    int opens = 0;
} g_count;
DiskCalls g_platform;

int CountingOpen(const std::wstring& path, OpenMode mode) {
    if (path == g_count.path) ++g_count.opens;
    return g_platform.open(path, mode);
}

// The package is opened once, held, and its keys, check, directory, listing, extraction and
// content digest are all read through that open file: what is checked is what is written.
TEST_F(PackageLibraryTest, WrittenPackageOpensListsAndExtractsWhatWasAsked) {
    const fs::path package = Path("package.exe");
    WritePackage(Request(1), package);
    g_count = {Wide(package)};
    g_platform = PlatformDiskCalls();
    DiskCalls counting = g_platform;
    counting.open = CountingOpen;
    const DiskCalls previous = SetDiskCalls(counting);
    struct Restore {
        DiskCalls calls;
        ~Restore() { SetDiskCalls(calls); }
    } restore{previous};

    SfxArchive archive;
    HoldPackage(package, archive);
    const KeySet keys = LoadKeys("", package, archive);  // those of the stub inside it
    ASSERT_EQ(OpenPackage(package, keys, archive), kOk);
    EXPECT_EQ(archive.storedName, L"Example Setup");
    EXPECT_EQ(archive.storedCommandLine, L"/quiet %CMDLINE%");
    struct Listed {
        const char* name;
        const char* method;
        const char* original;  // the input it holds
    };
    const Listed expected[] = {{"setup.record", "zlib", "setup.exe"},
                               {"notes.txt", "zlib", "notes.txt"},
                               {"data.bin", "lzma", "data.bin"},
                               {"signed.txt", "stored", "signed.txt"}};
    ASSERT_EQ(archive.entries.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Utf8FromWide(archive.entries[i].name), expected[i].name);
        EXPECT_STREQ(StoredMethod(archive, archive.entries[i]), expected[i].method);
        EXPECT_EQ(archive.entries[i].time, kTime);
    }
    // The listed copy of the main program is its range, record and raw block alike.
    EXPECT_EQ(archive.entries[0].offset, archive.mainProgramOffset);
    EXPECT_EQ(archive.entries[0].length, archive.mainProgramLength);

    const ClosingBlock block = FindClosingBlock(archive.stream);
    ASSERT_EQ(block.found, kOk);
    EXPECT_EQ(block.kind, SIG_KIND_RAW);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(archive.stream, block, keys, &matched), kOk);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(ContentDigest(package, archive).size(), 32u);

    const fs::path folder = Path("extracted");
    CheckExtractionFolder(folder);
    ExtractPackage(archive, package, folder, true);
    EXPECT_EQ(g_count.opens, 1);
    EXPECT_EQ(ReadFile(folder / kMainProgramName), ReadFile(Path("setup.exe")));
    for (const Listed& listed : expected) {
        SCOPED_TRACE(listed.name);
        EXPECT_EQ(ReadFile(folder / listed.name), ReadFile(Path(listed.original)));
    }
}

TEST_F(PackageLibraryTest, ListingReadsPastADamagedPayloadThatVerifyingRefuses) {
    const fs::path package = Path("package.exe");
    WritePackage(Request(1), package);
    std::string bytes = ReadFile(package);
    SfxArchive listed;
    ASSERT_EQ(ReadPackageDirectory(package, listed), kOk);
    const size_t inData = listed.entries[2].offset + listed.entries[2].length / 2;
    listed.stream.Close();
    bytes[inData] = static_cast<char>(bytes[inData] ^ 0x01);
    WriteFile(package, bytes);

    SfxArchive directory;
    EXPECT_EQ(ReadPackageDirectory(package, directory), kOk);
    EXPECT_EQ(directory.entries.size(), 4u);
    const KeySet keys = LoadKeys("", package, directory);
    directory.stream.Close();
    SfxArchive archive;
    EXPECT_NE(OpenPackage(package, keys, archive), kOk);
    int matched = 0;
    EXPECT_NE(CheckClosingBlock(package, FindClosingBlock(package), keys, &matched), kOk);
    EXPECT_EQ(matched, -1);
}

// The bytes read from disk while counting.
uint64_t g_bytesRead = 0;
int32_t CountBytesRead(int fd, void* buffer, uint32_t count) {
    const int32_t moved = PlatformDiskCalls().read(fd, buffer, count);
    if (moved > 0) g_bytesRead += static_cast<uint32_t>(moved);
    return moved;
}

// Opening a package reads it once, and what that reading found of the closing block (where it
// is, of which kind, whether and by which key it verifies) is what a second look finds: verify
// reports it without reading the package again. The file is large enough that a second pass
// over it would show in the count.
TEST_F(PackageLibraryTest, OpeningReadsThePackageOnceAndSaysWhatItFoundOfTheClosingBlock) {
    const std::string noise = Noise(4 << 20, 12345);
    WriteFile(Path("noise.bin"), noise);
    struct Case {
        const char* name;
        bool p256;      // signed by P-256 test key 2, else by DSA test key 1
        bool keyTaken;  // the signing key's place emptied from the keys checked against
        Result verified;
        int matchedKey;
    };
    const Case cases[] = {{"DSA key 1", false, false, kOk, 1},
                          {"P-256 key 2", true, false, kOk, 2},
                          {"P-256 key 2, not trusted", true, true, kBadSignature, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageRequest request = Request(1);
        if (c.p256) request = P256Request(2);
        request.files.push_back({Path("noise.bin"), Method::kStored});
        const fs::path package = Path("package.exe");
        WritePackage(request, package);
        const uint64_t size = fs::file_size(package);

        SfxArchive archive;
        HoldPackage(package, archive);
        KeySet keys = LoadKeys("", package, archive);
        if (c.keyTaken) keys.keys.p256[2] = P256PublicKey{};
        BlockCheck check;
        g_bytesRead = 0;
        DiskCalls counting = PlatformDiskCalls();
        counting.read = CountBytesRead;
        const DiskCalls previous = SetDiskCalls(counting);
        const Result code = OpenPackage(package, keys, archive, &check);
        SetDiskCalls(previous);
        EXPECT_EQ(code, c.verified == kOk ? kOk : kErrorFileInvalid);
        EXPECT_GE(g_bytesRead, size - (4 << 10));  // everything the signature covers
        EXPECT_LT(g_bytesRead, size + size / 4);   // and that once

        const ClosingBlock block = FindClosingBlock(archive.stream);
        ASSERT_EQ(check.block.found, kOk);
        ASSERT_EQ(block.found, kOk);
        EXPECT_EQ(check.block.kind, block.kind);
        EXPECT_EQ(check.block.kind, c.p256 ? SIG_KIND_P256 : SIG_KIND_RAW);
        EXPECT_EQ(check.block.offset, block.offset);
        EXPECT_EQ(std::memcmp(check.block.keyId, block.keyId, kKeyIdSize), 0);
        int matched = -2;
        EXPECT_EQ(check.verified, CheckClosingBlock(archive.stream, block, keys, &matched));
        EXPECT_EQ(check.verified, c.verified);
        EXPECT_EQ(check.matchedKey, matched);
        EXPECT_EQ(check.matchedKey, c.matchedKey);
    }
}

TEST_F(PackageLibraryTest, ContentDigestIsTheSameForAnyKeyAndChangesWithTheContent) {
    // Keys 1 and 0 both close packages the stub accepts; the digest leaves their signatures out.
    WritePackage(Request(1), Path("by-key-1.exe"));
    WritePackage(Request(0), Path("by-key-0.exe"));
    PackageRequest later = Request(1);
    later.time = kTime + 1;
    WritePackage(later, Path("later.exe"));
    ASSERT_NE(ReadFile(Path("by-key-1.exe")), ReadFile(Path("by-key-0.exe")));

    auto digest = [&](const char* name) {
        SfxArchive archive;
        EXPECT_EQ(ReadPackageDirectory(Path(name), archive), kOk);
        return ContentDigest(Path(name), archive);
    };
    EXPECT_EQ(digest("by-key-1.exe"), digest("by-key-0.exe"));
    EXPECT_NE(digest("by-key-1.exe"), digest("later.exe"));
}

TEST_F(PackageLibraryTest, AnEmptyKeySlotComesToTrustTheSigningKeyInThePackageAlone) {
    PackageRequest request = Request(3);  // a key the stub would not try for a raw block
    request.stub = Path("empty-stub.exe");
    const std::string stubBefore = ReadFile(request.stub);
    ASSERT_TRUE(TrustSigningKeyInEmptySlot(request));
    WritePackage(request, Path("package.exe"));

    SfxArchive archive;
    HoldPackage(Path("package.exe"), archive);
    const KeySet keys = LoadKeys("", Path("package.exe"), archive);
    ASSERT_EQ(OpenPackage(Path("package.exe"), keys, archive), kOk);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(Path("package.exe"), FindClosingBlock(Path("package.exe")), keys,
                                &matched),
              kOk);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(ReadFile(request.stub), stubBefore);

    // A stub with keys of its own keeps them.
    PackageRequest own = Request(1);
    EXPECT_FALSE(TrustSigningKeyInEmptySlot(own));
    EXPECT_FALSE(own.writeKeys);
}

// Whether `bytes` end in a P-256 block, signed by `key` over `digest`.
bool EndsInP256BlockOver(const std::string& bytes, size_t end, const uint8_t digest[32],
                         const P256SigningKey& key) {
    if (end < kP256BlockSize || end > bytes.size()) return false;
    const auto* block = reinterpret_cast<const uint8_t*>(bytes.data()) + end - kP256BlockSize;
    uint8_t id[kKeyIdSize];
    key.KeyId(id);
    return MakeP256Block(block, id) == std::vector<uint8_t>(block, block + kP256BlockSize) &&
           VerifyP256Signature(digest, block, key.PublicKey()) == kOk;
}

// With a P-256 key every block is a P-256 block over SHA-256 of what it covers: the stub's
// image, each packed record, the directory's record and the whole signed range.
TEST_F(PackageLibraryTest, AP256KeyMakesEveryBlockAP256BlockOverWhatItCovers) {
    const fs::path package = Path("package.exe");
    WritePackage(P256Request(1), package);
    const std::string bytes = ReadFile(package);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());

    SfxArchive archive;
    HoldPackage(package, archive);
    const KeySet keys = LoadKeys("", package, archive);
    ASSERT_EQ(OpenPackage(package, keys, archive), kOk);
    const ClosingBlock block = FindClosingBlock(archive.stream);
    ASSERT_EQ(block.found, kOk);
    EXPECT_EQ(block.kind, SIG_KIND_P256);
    EXPECT_EQ(block.offset, bytes.size() - kP256BlockSize);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(archive.stream, block, keys, &matched), kOk);
    EXPECT_EQ(matched, 1);
    uint8_t digest[32];
    ASSERT_EQ(Sha256OfSignedRange(archive.stream, block.offset, digest), kOk);
    EXPECT_TRUE(EndsInP256BlockOver(bytes, bytes.size(), digest, P256TestKey(1)));

    // The stub's image, with the signing fields read as zeros, ends where the main program's
    // record starts.
    const uint32_t image = archive.mainProgramOffset - kP256BlockSize;
    Sha256OfSignedBuffer(data, image, digest);
    EXPECT_TRUE(EndsInP256BlockOver(bytes, archive.mainProgramOffset, digest, P256TestKey(1)));
    for (const PackedFileEntry& entry : archive.entries) {
        SCOPED_TRACE(Utf8FromWide(entry.name));
        if (std::string(StoredMethod(archive, entry)) == "stored") continue;
        Sha256OfBuffer(data + entry.offset, entry.length - kP256BlockSize, digest);
        EXPECT_TRUE(
            EndsInP256BlockOver(bytes, entry.offset + entry.length, digest, P256TestKey(1)));
    }
    // The trailer ends where the closing block starts; the directory's record and its block
    // lie right before it.
    uint32_t directory = 0;
    std::memcpy(&directory, data + block.offset - kTrailerSize, sizeof(directory));
    const size_t directoryEnd = block.offset - kTrailerSize;
    Sha256OfBuffer(data + directory, directoryEnd - kP256BlockSize - directory, digest);
    EXPECT_TRUE(EndsInP256BlockOver(bytes, directoryEnd, digest, P256TestKey(1)));
}

TEST_F(PackageLibraryTest, P256PackagesAreReproducibleAndCompareByContentAcrossKeys) {
    WritePackage(P256Request(0), Path("by-key-0.exe"));
    WritePackage(P256Request(0), Path("again.exe"));
    WritePackage(P256Request(2), Path("by-key-2.exe"));
    EXPECT_EQ(ReadFile(Path("by-key-0.exe")), ReadFile(Path("again.exe")));
    ASSERT_NE(ReadFile(Path("by-key-0.exe")), ReadFile(Path("by-key-2.exe")));
    WritePackage(Request(1), Path("dsa.exe"));

    auto digest = [&](const char* name) {
        SfxArchive archive;
        EXPECT_EQ(ReadPackageDirectory(Path(name), archive), kOk);
        return ContentDigest(Path(name), archive);
    };
    EXPECT_EQ(digest("by-key-0.exe"), digest("by-key-2.exe"));
    EXPECT_NE(digest("by-key-0.exe"), digest("dsa.exe"));
}

// Records are packed on several threads and written in order: the same bytes for any number
// of jobs, with a record longer than what waits in memory (so it waits in a file beside the
// package) and an empty one; and nothing is left beside the package.
TEST_F(PackageLibraryTest, AnyNumberOfJobsGivesTheSameBytes) {
    const std::string noise = Noise(5u << 20, 1);
    WriteFile(Path("noise.bin"), noise);
    WriteFile(Path("empty.bin"), "");
    PackageRequest request = P256Request(0);
    request.files.push_back({Path("noise.bin"), Method::kZlib});
    request.files.push_back({Path("empty.bin"), Method::kLzma});
    request.jobs = 1;
    WritePackage(request, Path("one-job.exe"));
    request.jobs = 4;
    WritePackage(request, Path("four-jobs.exe"));
    EXPECT_EQ(ReadFile(Path("one-job.exe")), ReadFile(Path("four-jobs.exe")));
    const std::vector<std::string> names = Names();
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find("partial") != std::string::npos;
    }));

    // And the package opens as the stub opens it.
    const fs::path package = Path("four-jobs.exe");
    SfxArchive archive;
    HoldPackage(package, archive);
    EXPECT_EQ(OpenPackage(package, LoadKeys("", package, archive), archive), kOk);
}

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
// and packed ones, hashed beside the writing (two jobs) or by it (one); and it verifies.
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

TEST_F(PackageLibraryTest, TheModernOnlyFlagAndTheKeysAskedForAreWrittenIntoTheCopyAlone) {
    PackageRequest request = P256Request(3);
    request.stub = Path("empty-stub.exe");
    const std::string stubBefore = ReadFile(request.stub);
    ASSERT_TRUE(TrustSigningKeyInEmptySlot(request));
    request.modernOnly = true;
    WritePackage(request, Path("package.exe"));
    EXPECT_EQ(ReadFile(request.stub), stubBefore);

    TrustedKeys copy;
    ReadStubKeys(Path("package.exe"), copy);
    EXPECT_TRUE(IsModernOnly(copy));
    const P256PublicKey signing = P256TestKey(3).PublicKey();
    EXPECT_EQ(std::memcmp(&copy.p256[0], &signing, sizeof(signing)), 0);
    SfxArchive archive;
    HoldPackage(Path("package.exe"), archive);
    const KeySet keys = LoadKeys("", Path("package.exe"), archive);
    ASSERT_EQ(OpenPackage(Path("package.exe"), keys, archive), kOk);
    int matched = -1;
    EXPECT_EQ(CheckClosingBlock(archive.stream, FindClosingBlock(archive.stream), keys, &matched),
              kOk);
    EXPECT_EQ(matched, 0);

    // Another stub keeps its own keys, and a package not asked to be modern-only is not.
    PackageRequest own = P256Request(1);
    EXPECT_FALSE(TrustSigningKeyInEmptySlot(own));
    WritePackage(own, Path("own.exe"));
    ReadStubKeys(Path("own.exe"), copy);
    EXPECT_FALSE(IsModernOnly(copy));
}

// A request the library refuses, and a piece of what it says: the usual request with one
// more file named in it (in the scratch folder; missing.txt is not there), or changed.
struct Refusal {
    const char* what;
    const char* addedFile;
    void (*change)(PackageRequest& request);
    const char* message;
};

const Refusal kRefusals[] = {
    {"neither key nor digest block", nullptr, [](PackageRequest& r) { r.key = nullptr; },
     "a signing key is needed"},
    {"a key the stub does not try", nullptr, [](PackageRequest& r) { r.key = &TestKey(3); },
     "does not hold the public half of the signing key as key 1, 0 or 2"},
    {"a stub that is no stub", nullptr, [](PackageRequest& r) { r.stub = r.files[0].path; },
     "is not an sfxstub stub"},
    {"a missing input", "missing.txt", nullptr, "missing.txt: no such file"},
    {"a device name", "nul.txt", nullptr, "a device name that Windows reserves"},
    {"two files of one name", "notes.txt", nullptr, "a second file named notes.txt"},
    {"two paths that differ in case alone", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "NOTES.txt"});
     },
     "differ only in case, which Windows does not tell apart"},
    {"a folder of a file's name", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "Notes.txt/inside.txt"});
     },
     "would be one name on Windows"},
    {"the stub's resource file at the top", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "InstUI.DLL"});
     },
     "the name InstUI.DLL is the stub's own"},
    {"a folder of the stub's own name at the top", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "qelpromotool.exe/x.txt"});
     },
     "the name qelpromotool.exe is the stub's own"},
    {"a path that climbs out", nullptr,
     [](PackageRequest& r) {
         r.files.push_back({r.files[0].path, Method::kZlib, "a/../../x"});
     },
     "would lead out of its folder"},
    {"the stub's own name for the main program", nullptr,
     [](PackageRequest& r) { r.mainEntryName = "Corvane.Setup"; }, "is the stub's own"},
    {"a main entry that looks runnable", nullptr,
     [](PackageRequest& r) { r.mainEntryName = "setup.exe"; },
     "the listed copy is a packed record, not a program"},
    {"a stored main program that is no record", nullptr,
     [](PackageRequest& r) { r.mainProgram.method = Method::kStored; },
     "the main program must be packed"},
    {"a stored name beyond 8-bit text", nullptr,
     [](PackageRequest& r) { r.storedName = "Setup \xE2\x82\xAC"; },
     "--name holds a character outside the 8-bit text"},
    {"two signing keys", nullptr, [](PackageRequest& r) { r.p256Signer = &P256TestKey(1); },
     "two were given"},
    {"a P-256 key the stub does not hold", nullptr,
     [](PackageRequest& r) {
         r.key = nullptr;
         r.p256Signer = &StrangerKey();
     },
     "does not hold the public half of the P-256 signing key in any of its four P-256 places"},
    {"modern-only with a DSA key", nullptr, [](PackageRequest& r) { r.modernOnly = true; },
     "--modern-only: the package would be signed with a DSA key"},
    {"modern-only with a digest block", nullptr,
     [](PackageRequest& r) {
         r.key = nullptr;
         r.p256Signer = &P256TestKey(1);
         r.digestBlock = true;
         r.modernOnly = true;
     },
     "would be closed by a digest block, which a modern-only stub refuses"},
    {"a P-256 key for an earlier stub", nullptr,
     [](PackageRequest& r) {
         r.stub = r.stub.parent_path() / "earlier-stub.exe";
         r.key = nullptr;
         r.p256Signer = &P256TestKey(1);
     },
     "is a stub of an earlier release"},
    {"modern-only for an earlier stub", nullptr,
     [](PackageRequest& r) {
         r.stub = r.stub.parent_path() / "earlier-stub.exe";
         r.key = nullptr;
         r.p256Signer = &P256TestKey(1);
         r.modernOnly = true;
     },
     "cannot be made modern-only (--modern-only)"},
    {"P-256 keys for an earlier stub's slot", nullptr,
     [](PackageRequest& r) {
         r.stub = r.stub.parent_path() / "earlier-stub.exe";
         r.writeKeys = true;
         r.stubKeys = kBuiltInKeySlot.keys;
     },
     "cannot take the P-256 keys of --public-keys"},
};

// The stub's own check of a path decides; the words say which part fails and why.
TEST(EntryPaths, TakesWhatTheStubWritesAndNamesWhyNot) {
    const std::string longest = std::string(119, 'a') + "/" + std::string(120, 'b');
    std::string deepest;
    for (uint32_t i = 0; i < kMaxEntryPathParts; ++i) deepest += (i ? "/" : "") + std::string("d");
    const char* const kTaken[] = {
        "top.txt",
        "caf\xC3\xA9/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC/a.txt",
        "\xD0\x9A\xD0\xB8\xD1\x80/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.bin",
        "a b/c.d/e",
        longest.c_str(),
        deepest.c_str()};
    for (const char* path : kTaken) EXPECT_EQ(EntryPathProblem(path), "") << path;

    struct Refused {
        std::string path;
        const char* words;
    };
    const Refused kRefused[] = {
        {"../x", "a part \"..\", which would lead out of its folder"},
        {"a/./b", "a part \".\""},
        {"a//b", "an empty part"},
        {"a/", "an empty part"},
        {"/a", "an empty part"},
        {"nul/x.txt", "a device name that Windows reserves"},
        {"x/COM\xC2\xB9.log", "a device name that Windows reserves"},
        {"a:b/c", "':', which Windows forbids"},
        {"\xE6\x97\xA5?/c", "'?', which Windows forbids"},
        {"x\\y", "a folder separator"},
        {"dir./x", "ends in a dot or a blank"},
        {"\xCE\xB1 /x", "ends in a dot or a blank"},
        {"tab\there", "a control character"},
        {longest + "b", "longer than the 240 bytes (UTF-8) the stub takes"},
        {deepest + "/d", "more than 32 parts"},
        {"bad\xFF", "not valid UTF-8"},
    };
    for (const Refused& refused : kRefused) {
        EXPECT_NE(EntryPathProblem(refused.path).find(refused.words), std::string::npos)
            << refused.path << ": " << EntryPathProblem(refused.path);
    }
}

// The name beside a path: what an earlier stub reads, and refuses where 8-bit text cannot say
// it, one '?' a character.
TEST(EntryPaths, NameBesideAPathIsEightBitWithBackslashes) {
    EXPECT_EQ(NameOfPath("docs/read me.txt"), "docs\\read me.txt");
    EXPECT_EQ(NameOfPath("caf\xC3\xA9/\xCE\xB1\xCE\xB2/\xE6\x97\xA5.txt"), "caf\xE9\\??\\?.txt");
    EXPECT_EQ(NameOfPath("\xF0\x9F\x98\x80.bin"), "?.bin");
}

// Windows compares names without case, in every script names use: such pairs are one file.
TEST(EntryPaths, WindowsKeysFoldCaseInTheScriptsNamesUse) {
    const std::pair<const char*, const char*> kSame[] = {
        {"Docs/Read.TXT", "docs/read.txt"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},                // été, ÉTÉ
        {"\xC3\xBF", "\xC5\xB8"},                                  // ÿ, Ÿ
        {"\xCE\xB1\xCF\x82\xCE\xAC", "\xCE\x91\xCE\xA3\xCE\x86"},  // αςά, ΑΣΆ
        {"\xD0\xB6\xD1\x91", "\xD0\x96\xD0\x81"},                  // жё, ЖЁ
        {"\xEF\xBD\x81", "\xEF\xBC\xA1"},                          // ａ, Ａ
    };
    for (const auto& [a, b] : kSame) EXPECT_EQ(WindowsKey(a), WindowsKey(b)) << a << " " << b;
    EXPECT_NE(WindowsKey("a.txt"), WindowsKey("b.txt"));
    EXPECT_NE(WindowsKey("\xE6\x97\xA5"), WindowsKey("\xE6\x9C\xAC"));
}

// By default every listed file carries its path, and a packed one is unpacked by the stub;
// the earlier layout carries a path only where one is needed, and unpacks nothing.
TEST_F(PackageLibraryTest, LayoutsSayWhereEachFileLiesAndWhetherItIsUnpacked) {
    struct Expected {
        const char* name;  // as the reader gives it: the path with '\\' when there is one
        bool fromPath;
        bool unpack;
    };
    struct Layout {
        bool asStoredRecords;
        Expected entries[5];
    };
    const Layout kLayouts[] = {
        {false,
         {{"setup.record", false, false},
          {"notes.txt", true, true},
          {"data.bin", true, true},
          {"signed.txt", true, false},
          {"sub\\\xCE\xB1.txt", true, true}}},
        {true,
         {{"setup.record", false, false},
          {"notes.txt", false, false},
          {"data.bin", false, false},
          {"signed.txt", false, false},
          {"sub\\\xCE\xB1.txt", true, false}}},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.asStoredRecords);
        PackageRequest request = Request(1);
        request.asStoredRecords = layout.asStoredRecords;
        request.files.push_back({Path("notes.txt"), Method::kZlib, "sub/\xCE\xB1.txt"});
        const fs::path package = Path("layout.exe");
        WritePackage(request, package);
        SfxArchive archive;
        HoldPackage(package, archive);
        ASSERT_EQ(ReadPackageDirectory(package, archive), kOk);
        ASSERT_EQ(archive.entries.size(), std::size(layout.entries));
        for (size_t i = 0; i < std::size(layout.entries); ++i) {
            SCOPED_TRACE(i);
            std::wstring name;
            ASSERT_TRUE(WideFromUtf8(layout.entries[i].name, name));
            EXPECT_EQ(archive.entries[i].name, name);
            EXPECT_EQ(archive.entries[i].fromPath, layout.entries[i].fromPath);
            EXPECT_EQ(archive.entries[i].unpack, layout.entries[i].unpack);
        }
    }
}

TEST_F(PackageLibraryTest, RefusedRequestsWriteNothing) {
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.what);
        PackageRequest request = Request(1);
        if (refusal.addedFile) request.files.push_back({Path(refusal.addedFile), Method::kZlib});
        if (refusal.change) refusal.change(request);
        const std::vector<std::string> before = Names();
        try {
            WritePackage(request, Path("package.exe"));
            ADD_FAILURE() << "the request was written";
        } catch (const PackError& error) {
            EXPECT_NE(error.message.find(refusal.message), std::string::npos) << error.message;
        }
        EXPECT_EQ(Names(), before);
    }
}

// Gives the package a directory of `entries` (their ranges those the package lists), closed
// again with test key 1 over the whole: a packager that writes paths and entries the stub
// unpacks, which the request cannot ask for.
void RewriteDirectory(const fs::path& package, const std::vector<DirectoryEntry>& entries) {
    SfxArchive archive;
    ASSERT_EQ(ReadPackageDirectory(package, archive), kOk);
    DirectoryContents contents;
    contents.storedName = Utf8FromWide(archive.storedName);
    contents.storedCommandLine = Utf8FromWide(archive.storedCommandLine);
    contents.mainProgramOffset = archive.mainProgramOffset;
    contents.mainProgramLength = archive.mainProgramLength;
    contents.entries = entries;
    std::string bytes = ReadFile(package);
    // The directory's record starts where the trailer says, 20 + 48 bytes before the end.
    const size_t trailer = bytes.size() - kRawBlockSize - 20;
    uint32_t directoryOffset = 0;
    std::memcpy(&directoryOffset, bytes.data() + trailer, 4);
    archive.stream.Close();
    bytes.resize(directoryOffset);
    const std::vector<uint8_t> directory = BuildDirectory(contents);
    std::vector<uint8_t> record;
    ASSERT_EQ(
        PackRecord(directory.data(), static_cast<uint32_t>(directory.size()), kMethodZlib, record),
        0);
    bytes.append(record.begin(), record.end());
    bytes.append(kRawBlockSize, '\0');  // no reader checks the directory's own block
    const std::vector<uint8_t> trailerBytes = BuildTrailer(directoryOffset);
    bytes.append(trailerBytes.begin(), trailerBytes.end());
    WriteFile(package, bytes);
    uint8_t digest[kDigestSize];
    ASSERT_EQ(Md5OfSignedRange(Wide(package), static_cast<uint32_t>(bytes.size()), digest, nullptr),
              kOk);
    uint8_t signature[kSignatureSize];
    TestKey(1).Sign(digest, kDigestSize, signature);
    const std::vector<uint8_t> block = MakeRawBlock(signature);
    bytes.append(block.begin(), block.end());
    WriteFile(package, bytes);
}

// The package of Request(1) with a file that is itself a packed record, and a directory that
// gives notes.txt and record.bin a path and has the stub unpack them, data.bin a path alone.
class PathsAndUnpackingTest : public PackageLibraryTest {
  protected:
    PathsAndUnpackingTest() {
        const std::string inner = "a record the setup program reads as it is";
        std::vector<uint8_t> record;
        PackRecord(reinterpret_cast<const uint8_t*>(inner.data()),
                   static_cast<uint32_t>(inner.size()), kMethodZlib, record);
        WriteFile(Path("record.bin"), std::string(record.begin(), record.end()));
        PackageRequest request = Request(1);
        request.files.push_back({Path("record.bin"), Method::kZlib});
        WritePackage(request, Path("package.exe"));
        SfxArchive archive;
        EXPECT_EQ(ReadPackageDirectory(Path("package.exe"), archive), kOk);
        for (const PackedFileEntry& entry : archive.entries) {
            entries_.push_back({Utf8FromWide(entry.name), entry.offset, entry.length, kTime});
        }
    }

    // Extracts the package as it is now into `folder`; the PackError's message when it fails.
    std::string Extract(const fs::path& folder, bool unpack) const {
        try {
            SfxArchive archive;
            HoldPackage(Path("package.exe"), archive);
            const KeySet keys = LoadKeys("", Path("package.exe"), archive);
            EXPECT_EQ(OpenPackage(Path("package.exe"), keys, archive), kOk);
            CheckExtractionFolder(folder);
            ExtractPackage(archive, Path("package.exe"), folder, unpack);
        } catch (const PackError& error) {
            return error.message;
        }
        return "";
    }

    std::vector<DirectoryEntry> entries_;  // setup.record, notes.txt, data.bin, signed.txt,
                                           // record.bin
};

TEST_F(PathsAndUnpackingTest, EntriesAreWrittenUnderTheirFoldersUnpackedOnceWhenMarked) {
    ASSERT_EQ(entries_.size(), 5u);
    entries_[1].path = "docs/notes.txt";
    entries_[1].unpack = true;
    entries_[2].path = "data/deep/data.bin";
    entries_[4].path = "docs/record.bin";
    entries_[4].unpack = true;
    RewriteDirectory(Path("package.exe"), entries_);
    // Stored entries are written as their ranges hold them: records and blocks alike.
    const std::string package = ReadFile(Path("package.exe"));
    const auto range = [&](const DirectoryEntry& entry) {
        return package.substr(entry.offset, entry.length);
    };

    struct Expected {
        std::string name;
        std::string stored;    // without --unpack
        std::string unpacked;  // with it
    };
    const std::string record = ReadFile(Path("record.bin"));
    const Expected expected[] = {
        {Utf8FromWide(kMainProgramName), ReadFile(Path("setup.exe")), ReadFile(Path("setup.exe"))},
        {"setup.record", range(entries_[0]), ReadFile(Path("setup.exe"))},
        {"docs/notes.txt", ReadFile(Path("notes.txt")), ReadFile(Path("notes.txt"))},
        {"data/deep/data.bin", range(entries_[2]), ReadFile(Path("data.bin"))},
        {"signed.txt", ReadFile(Path("signed.txt")), ReadFile(Path("signed.txt"))},
        // What the setup program finds: the file as it was given, a record or not.
        {"docs/record.bin", record, record},
    };
    for (const bool unpack : {false, true}) {
        SCOPED_TRACE(unpack ? "--unpack" : "as the stub writes");
        const fs::path folder = Path(unpack ? "unpacked" : "stored");
        ASSERT_EQ(Extract(folder, unpack), "");
        for (const Expected& file : expected) {
            SCOPED_TRACE(file.name);
            const std::string bytes = ReadFile(folder / file.name);
            EXPECT_EQ(bytes, unpack ? file.unpacked : file.stored);
            int64_t time = 0;
            if (file.name != Utf8FromWide(kMainProgramName)) {
                EXPECT_TRUE(FileModifiedTime(Wide(folder / file.name), time));
                EXPECT_EQ(time, kTime);
            }
        }
    }
}

TEST_F(PathsAndUnpackingTest, APathThatLeavesTheFolderWritesNothing) {
    const char* const kPaths[] = {"../escape.txt", "docs/../../escape.txt", "docs/CON/notes.txt",
                                  "docs/notes.txt."};
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        std::vector<DirectoryEntry> entries = entries_;
        entries[3].path = path;  // signed.txt, after files that would be written before it
        RewriteDirectory(Path("package.exe"), entries);
        const std::vector<std::string> before = Names();
        const std::string message = Extract(Path("out"), false);
        EXPECT_NE(message.find(std::string("\"") + path + "\" leaves the folder"),
                  std::string::npos)
            << message;
        EXPECT_EQ(Names(), before);
    }
}

TEST_F(PathsAndUnpackingTest, AnEntryToUnpackThatHoldsNoRecordWritesNothing) {
    entries_[3].path = "docs/signed.txt";
    entries_[3].unpack = true;  // signed.txt is stored text
    RewriteDirectory(Path("package.exe"), entries_);
    const std::vector<std::string> before = Names();
    for (const bool unpack : {false, true}) {
        const std::string message = Extract(Path("out"), unpack);
        EXPECT_NE(message.find("docs/signed.txt: cannot be unpacked: code 536870929"),
                  std::string::npos)
            << message;
        EXPECT_EQ(Names(), before);
    }
}

// The file's LZMA record unpacks to the file, and its dictionary is no larger than the file
// needs (64 KiB, the encoder's least, for these 50 KB), so the stub's window stays small.
TEST_F(PathsAndUnpackingTest, AnLzmaRecordUnpacksToTheFileWithADictionaryFittedToIt) {
    const std::string data = ReadFile(Path("data.bin"));
    const std::string package = ReadFile(Path("package.exe"));
    const std::string record =
        package.substr(entries_[2].offset, entries_[2].length - kRawBlockSize);
    ASSERT_GT(record.size(), kRecordHeaderSize + 5);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    EXPECT_EQ(RecordMethod(bytes), kMethodLzma);
    EXPECT_EQ(LoadUInt32LE(bytes + kRecordHeaderSize + 1), 1u << 16);
    CMFile stream;
    ASSERT_TRUE(stream.Attach(const_cast<uint8_t*>(bytes), static_cast<uint32_t>(record.size())));
    std::unique_ptr<uint8_t[]> unpacked;
    uint32_t length = 0;
    ASSERT_EQ(UnpackRecord(stream, unpacked, length), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked.get()), length), data);
}

// An LZMA record takes a 64 KiB window only where nothing far is to be found: for noise, not
// for text, nor for noise of which a stretch recurs 2 MiB further on; the others take the
// window their size needs (3 MiB). Every record unpacks to its file.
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
        {"noise.bin", Noise(3u << 20, 3), 1u << 16},
        {"text.bin", text.substr(0, 3u << 20), 3u << 20},
        {"recurring.bin", recurring, 3u << 20},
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
