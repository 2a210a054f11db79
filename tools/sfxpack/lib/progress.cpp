// Progress on a terminal: one line on stderr, rewritten as the percentage grows.
#include <cstdio>

#include "package.h"
#include "platform.h"

namespace sfx::pack {
namespace {

constexpr uint64_t kShownFrom = 4ull << 20;  // smaller work ends before anyone looks
Progress* g_counting = nullptr;              // the one that counts the core's disk reads

void CountRead(uint32_t bytes) {
    if (g_counting) g_counting->Add(bytes);
}

}  // namespace

Progress::Progress(const char* what, uint64_t total, bool countReads)
    : what_(what),
      total_(total),
      active_(total >= kShownFrom && platform::StderrIsTerminal()),
      countReads_(countReads && active_) {
    if (countReads_) {
        g_counting = this;
        SetReadObserver(CountRead);
    }
}

Progress::~Progress() {
    if (countReads_) {
        SetReadObserver(nullptr);
        g_counting = nullptr;
    }
    // A line cut short by an error ends, so the error stands on a line of its own.
    if (active_ && shown_ >= 0 && shown_ < 100) std::fputc('\n', stderr);
}

void Progress::Add(uint64_t bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ += bytes;
    Show(false);
}

void Progress::Finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    Show(true);
}

void Progress::Show(bool final) {
    if (!active_) return;
    // Until the work is done, never 100: an estimate of the total may fall short.
    int percent = final ? 100 : static_cast<int>(done_ * 100 / total_);
    if (!final && percent > 99) percent = 99;
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(stderr, "\rsfxpack: %s %3d%% (%llu MB)%s", what_, percent,
                 static_cast<unsigned long long>((final ? total_ : done_) >> 20),
                 final ? "\n" : "");
    std::fflush(stderr);
}

}  // namespace sfx::pack
