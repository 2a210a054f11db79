// Times the core's hot paths for bench/run-core: MD5 of a file's prefix and unpacking a
// record from memory, whole or in pieces. Prints the best of several runs in milliseconds.
//
//   core_bench md5 FILE [RUNS]
//   core_bench sha256 FILE [RUNS]      (SHA-256 of the file as a P-256 check reads it)
//   core_bench md5-blocks SECONDS      (MD5 of 16 KiB blocks in memory, as `openssl speed`:
//                                       prints thousands of bytes a second)
//   core_bench sha256-blocks SECONDS   (the same for SHA-256 with the compressor chosen at run
//                                       time; sha256-portable-blocks with the portable one)
//   core_bench unpack RECORD [RUNS]
//   core_bench unpack-to RECORD [RUNS]         (in pieces, as the stub unpacks a file; the
//                                               unpacked bytes are dropped)
//   core_bench pack zlib|lzma|zstd INPUT RECORD     (writes a record of INPUT)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "record/record.h"
#include "signature/sha256_blocks.h"
#include "signature/signature.h"

namespace {

using Clock = std::chrono::steady_clock;

std::wstring Wide(const char* path) {
    std::wstring out;
    for (const char* c = path; *c; ++c) out += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return out;
}

std::vector<uint8_t> ReadFile(const char* path) {
    sfx::CUFile file;
    std::vector<uint8_t> bytes;
    if (!file.OpenForRead(Wide(path))) return bytes;
    bytes.resize(file.GetSize());
    file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    return bytes;
}

template <typename Work>
double BestMilliseconds(int runs, Work work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!work()) return -1;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms < best) best = ms;
    }
    return best;
}

// The measure of `openssl speed -bytes 16384`: whole digests of one 16 KiB block for
// `seconds`; prints thousands of bytes a second.
template <typename Digest>
int BlockSpeed(double seconds, Digest digest) {
    std::vector<uint8_t> block(16384, 0x5A);
    uint64_t digests = 0;
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        for (int i = 0; i < 64; ++i, ++digests) digest(block);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.0f\n", digests * 16384.0 / elapsed / 1000.0);
    return 0;
}

int Pack(const char* method, const char* input, const char* output) {
    const std::vector<uint8_t> data = ReadFile(input);
    std::vector<uint8_t> record;
    const int packMethod = std::strcmp(method, "lzma") == 0   ? sfx::kMethodLzma
                           : std::strcmp(method, "zstd") == 0 ? sfx::kMethodZstd
                                                              : sfx::kMethodZlib;
    if (sfx::PackRecord(data.data(), static_cast<uint32_t>(data.size()), packMethod, record) != 0) {
        std::fprintf(stderr, "packing failed\n");
        return 1;
    }
    sfx::CUFile out;
    if (!out.CreateForWrite(Wide(output))) return 1;
    return out.Write(record.data(), static_cast<uint32_t>(record.size()), nullptr) ? 0 : 1;
}

// Takes the unpacked bytes and keeps none.
class DroppingSink final : public sfx::ByteSink {
  public:
    bool Put(const uint8_t*, uint32_t) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "pack") == 0) return Pack(argv[2], argv[3], argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "md5-blocks") == 0) {
        return BlockSpeed(std::atof(argv[2]), [](std::vector<uint8_t>& block) {
            uint8_t digest[16];
            sfx::Md5OfBuffer(block.data(), static_cast<uint32_t>(block.size()), digest);
            block[0] = digest[0];  // each digest feeds the next, so none is skipped
        });
    }
    const bool portable = argc >= 3 && std::strcmp(argv[1], "sha256-portable-blocks") == 0;
    if (argc >= 3 && (portable || std::strcmp(argv[1], "sha256-blocks") == 0)) {
        const sfx::Sha256::BlockFunction blocks =
            portable ? &sfx::sha256::PortableBlocks : sfx::sha256::FastestBlocks();
        return BlockSpeed(std::atof(argv[2]), [blocks](std::vector<uint8_t>& block) {
            sfx::Sha256 sha256(blocks);
            sha256.Update(block.data(), block.size());
            uint8_t digest[32];
            sha256.Final(digest);
            block[0] = digest[0];
        });
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: core_bench md5|sha256|unpack FILE [RUNS] | pack METHOD IN OUT\n");
        return 2;
    }
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    double ms = -1;
    if (std::strcmp(argv[1], "md5") == 0) {
        const std::wstring path = Wide(argv[2]);
        ms = BestMilliseconds(runs, [&] {
            uint8_t digest[16];
            return sfx::Md5OfFilePrefix(path, digest, 0) == sfx::kOk;
        });
    } else if (std::strcmp(argv[1], "sha256") == 0) {
        sfx::CUFile file;
        if (!file.OpenForRead(Wide(argv[2]))) return 1;
        const uint32_t size = file.GetSize();
        ms = BestMilliseconds(runs, [&] {
            uint8_t digest[32];
            return sfx::Sha256OfSignedRange(file, size, digest) == sfx::kOk;
        });
    } else if (std::strcmp(argv[1], "unpack") == 0) {
        std::vector<uint8_t> record = ReadFile(argv[2]);
        ms = BestMilliseconds(runs, [&] {
            sfx::CMFile stream;
            stream.Attach(record.data(), static_cast<uint32_t>(record.size()));
            std::unique_ptr<uint8_t[]> bytes;
            uint32_t length = 0;
            return sfx::UnpackRecord(stream, bytes, length) == sfx::kOk;
        });
    } else if (std::strcmp(argv[1], "unpack-to") == 0) {
        std::vector<uint8_t> record = ReadFile(argv[2]);
        ms = BestMilliseconds(runs, [&] {
            sfx::CMFile stream;
            stream.Attach(record.data(), static_cast<uint32_t>(record.size()));
            DroppingSink sink;
            uint32_t produced = 0;
            return sfx::UnpackRecordTo(stream, 0, static_cast<uint32_t>(record.size()), sink,
                                       produced) == sfx::kOk;
        });
    }
    if (ms < 0) {
        std::fprintf(stderr, "core_bench: %s failed\n", argv[1]);
        return 1;
    }
    std::printf("%.1f\n", ms);
    return 0;
}
