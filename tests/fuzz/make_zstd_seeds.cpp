// Writes the seeds of the zstd fuzzer, packed by the zstd library as a writer packs: a few
// small inputs in one frame and in several, each as U and the packed bytes (corpus/zstd_record),
// and one whole record for the record fuzzer (corpus/unpack_record).
//
// usage: make_zstd_seeds CORPUS_FOLDER
#include <cstdint>
#include <cstdio>
#include <string>

#include "support/zstd_frames.h"

namespace {

using sfx::testing_support::AppendU32;
using sfx::testing_support::Bytes;
using sfx::testing_support::ZstdFrames;

bool Write(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

Bytes Text(size_t size, unsigned seed) {
    Bytes data;
    uint32_t state = seed;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        const std::string word = "seed " + std::to_string(state >> 22) + " ";
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

Bytes Noise(size_t size) {
    Bytes data(size);
    uint32_t state = 1;
    for (uint8_t& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_zstd_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const std::string corpus = argv[1];
    struct Seed {
        const char* name;
        Bytes data;
        size_t frameContent;
        int level;
    };
    const std::string hello = "hello";
    const Seed seeds[] = {
        {"empty", {}, 0, 3},
        {"hello", Bytes(hello.begin(), hello.end()), 0, 3},
        {"text", Text(3000, 1), 0, 19},
        {"text-frames", Text(5000, 2), 1024, 3},
        {"noise-and-zeros",
         [] {
             Bytes data = Noise(2000);
             data.resize(6000, 0);
             return data;
         }(),
         2500, 1},
        {"blocks", Text(300000, 3), 150000, 5},
    };
    for (const Seed& seed : seeds) {
        const Bytes frames = ZstdFrames(seed.data, seed.frameContent, seed.level);
        Bytes input;
        AppendU32(input, static_cast<uint32_t>(seed.data.size()));
        input.insert(input.end(), frames.begin(), frames.end());
        if (!Write(corpus + "/zstd_record/" + seed.name, input)) return 1;
    }
    // The record fuzzer's seed: the whole record.
    return Write(corpus + "/unpack_record/zstd",
                 sfx::testing_support::ZstdRecordOf(Text(3000, 4), 1000))
               ? 0
               : 1;
}
