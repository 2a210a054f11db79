// Whether an LZMA record needs its full window. On data with nothing to find (already packed
// archives, media, random bytes) the encoder's time goes mostly to cache misses in its match
// tables, which grow with the window: a 64 KiB window packs such a file to the same size
// (within a few bytes in a million) about five times as fast as 8 MiB. Two things would make
// the small window cost bytes, and the probe looks for both: short-range redundancy, which a
// fast deflate of samples finds, and a stretch repeated far apart (the same archive embedded
// twice), which content-defined fingerprints find at any distance.
#include <libdeflate.h>

#include <algorithm>
#include <array>

#include "pack/pack.h"

namespace sfx {
namespace {

// Every kSampleSpacing bytes, the kSampleSize bytes from there are deflated.
constexpr uint64_t kSampleSpacing = 1u << 20;
constexpr size_t kSampleSize = 64u << 10;
// A sample that deflates below 99% of its size has something the encoder would find. Random
// bytes come out a little larger than they went in, compressed media at 99.8% or more; a zip
// of small files' headers and names at 93 to 99%.
constexpr size_t kShrunkPerThousand = 990;
// A fast level: the answer is whether anything is found, not how much.
constexpr int kSampleLevel = 1;

// A gear hash: shifted one bit a byte, each value depends on the last 64 bytes exactly. A
// position whose hash has its top 12 bits clear is an anchor (one in 4 KiB, wherever the same
// 64 bytes recur), and the hash there is a fingerprint of the 64 bytes before it.
constexpr uint64_t kAnchorMask = 0xFFF0000000000000ull;
// Four times the anchors of the largest input a package holds (2 GiB): 16 MiB at most.
constexpr size_t kMostAnchors = 1u << 21;

constexpr std::array<uint64_t, 256> MakeGear() {
    std::array<uint64_t, 256> table{};
    uint64_t state = 0;
    for (uint64_t& value : table) {  // splitmix64: fixed, so the same on every machine
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        value = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<uint64_t, 256> kGear = MakeGear();

}  // namespace

void LzmaWindowProbe::CompressorRelease::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

LzmaWindowProbe::LzmaWindowProbe() : compressor_(libdeflate_alloc_compressor(kSampleLevel)) {
    // Without a compressor nothing can be ruled out: the full window is the safe answer.
    if (!compressor_) farWindow_ = true;
}

LzmaWindowProbe::~LzmaWindowProbe() = default;

void LzmaWindowProbe::Add(const uint8_t* bytes, size_t count) {
    // The bytes that fall in a sample, first: a file that compresses is found out in its
    // first sample, before its anchors are counted.
    for (size_t used = 0; used < count && !farWindow_;) {
        const uint64_t at = seen_ + used;
        const uint64_t intoSpacing = at % kSampleSpacing;
        if (intoSpacing >= kSampleSize) {
            used +=
                static_cast<size_t>(std::min<uint64_t>(kSampleSpacing - intoSpacing, count - used));
            continue;
        }
        const size_t take = std::min<size_t>(kSampleSize - intoSpacing, count - used);
        sample_.insert(sample_.end(), bytes + used, bytes + used + take);
        used += take;
        if (sample_.size() == kSampleSize) TestSample();
    }
    if (farWindow_) return;
    for (size_t i = 0; i < count; ++i) {
        hash_ = (hash_ << 1) + kGear[bytes[i]];
        if ((hash_ & kAnchorMask) == 0) anchors_.push_back(hash_);
    }
    seen_ += count;
    // Random bytes give one anchor in 4 KiB; far more means bytes made to hit them, which
    // only the full window is sure to serve, and the list stays small.
    if (anchors_.size() > kMostAnchors) farWindow_ = true;
}

bool LzmaWindowProbe::Decided() const {
    return farWindow_;
}

bool LzmaWindowProbe::NeedsFarWindow() {
    if (farWindow_) return true;
    if (!sample_.empty()) TestSample();
    std::sort(anchors_.begin(), anchors_.end());
    if (std::adjacent_find(anchors_.begin(), anchors_.end()) != anchors_.end()) farWindow_ = true;
    return farWindow_;
}

void LzmaWindowProbe::TestSample() {
    // libdeflate gives 0 when the output does not fit: then the sample did not shrink enough.
    const size_t room = sample_.size() * kShrunkPerThousand / 1000;
    packed_.resize(room + 1);
    if (room > 0 && libdeflate_deflate_compress(compressor_.get(), sample_.data(), sample_.size(),
                                                packed_.data(), room) != 0) {
        farWindow_ = true;
    }
    sample_.clear();
}

}  // namespace sfx
