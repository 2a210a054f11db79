// Progress on a terminal: one line on stderr, rewritten as the percentage grows.
#include <cstdio>

#include "package.h"
#include "platform.h"

namespace sfx::pack {
namespace {

constexpr uint64_t kShownFrom = 4ull << 20;  // smaller work ends before anyone looks
Progress* g_counting = nullptr;              // the one that counts the core's disk reads
DiskCalls g_uncounted;                       // the disk calls in force before it counted

// The core's disk read, counted.
int32_t CountedRead(int fd, void* buffer, uint32_t count) {
    const int32_t moved = g_uncounted.read(fd, buffer, count);
    if (moved > 0 && g_counting) g_counting->Add(static_cast<uint32_t>(moved));
    return moved;
}

}  // namespace

Progress::Progress(const char* what, uint64_t total, bool countReads)
    : what_(what),
      total_(total),
      active_(total >= kShownFrom && platform::StderrIsTerminal()),
      // One at a time counts: a second would count the first's counted reads again.
      countReads_(countReads && active_ && g_counting == nullptr) {
    if (countReads_) {
        g_counting = this;
        // The calls in force are learnt only by replacing them; nothing reads the disk between.
        g_uncounted = SetDiskCalls(PlatformDiskCalls());
        DiskCalls counted = g_uncounted;
        counted.read = CountedRead;
        SetDiskCalls(counted);
    }
}

Progress::~Progress() {
    if (countReads_) {
        SetDiskCalls(g_uncounted);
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
