// A byte source that gives its data in pieces and a sink that keeps them: the two ends of
// the packers' and decoders' streaming calls, for the tests of both; and data for them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "record/record.h"

namespace sfx {

// Gives `data` in pieces of at most `pieceSize` bytes, and fails at `failAt` bytes.
struct PieceSource final : ByteSource {
    PieceSource(const std::vector<uint8_t>& data, uint32_t pieceSize)
        : data_(data), pieceSize_(pieceSize) {}
    bool Get(uint8_t* bytes, uint32_t capacity, uint32_t& count) override {
        if (given_ >= failAt) return false;
        count =
            static_cast<uint32_t>(std::min<size_t>({capacity, pieceSize_, data_.size() - given_}));
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(given_), count, bytes);
        given_ += count;
        return true;
    }
    const std::vector<uint8_t>& data_;
    uint32_t pieceSize_;
    size_t given_ = 0;
    size_t failAt = SIZE_MAX;
};

// Keeps what it is given, and refuses once it holds `refuseAfter` bytes.
struct CollectingSink final : ByteSink {
    bool Put(const uint8_t* bytes, uint32_t count) override {
        if (bytes_.size() + count > refuseAfter) return false;
        bytes_.insert(bytes_.end(), bytes, bytes + count);
        return true;
    }
    std::vector<uint8_t> bytes_;
    size_t refuseAfter = SIZE_MAX;
};

// Half words that repeat (long matches that reach back across pieces), half noise (packed
// bytes as many as unpacked, so the packed side crosses its pieces too); or noise alone.
inline std::vector<uint8_t> MixedData(size_t size, bool noise = false) {
    std::mt19937 random(7);
    std::vector<uint8_t> data;
    data.reserve(size);
    while (data.size() < size) {
        if (!noise && data.size() / 50000 % 2 == 0) {
            const std::string word = "piece " + std::to_string(random() % 300) + " ";
            data.insert(data.end(), word.begin(), word.end());
        } else {
            data.push_back(static_cast<uint8_t>(random()));
        }
    }
    data.resize(size);
    return data;
}

}  // namespace sfx
