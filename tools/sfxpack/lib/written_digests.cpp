// Hashing the package as it is written (WrittenDigests), on a second thread where the
// request allows one more: MD5 runs at about the speed of the copy itself, so hashing beside
// the copy rather than after each piece takes its time off a stored package's.
#include "written_digests.h"

#include <algorithm>
#include <cstring>

namespace sfx::pack {
namespace {

// How many pieces may be filled, wait or be hashed at once: enough that the writer seldom
// waits for the thread, few enough that memory stays a few megabytes.
constexpr size_t kPieces = 4;

}  // namespace

WrittenDigests::WrittenDigests(RangeDigest::Kind closing, std::optional<RangeDigest::Kind> records,
                               bool ownThread)
    : closing_(closing), recordKind_(records) {
    if (ownThread) thread_ = std::thread([this] { Work(); });
}

WrittenDigests::~WrittenDigests() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WrittenDigests::Hash(const uint8_t* bytes, size_t count) {
    closing_.Update(bytes, count);
    if (record_) record_->Update(bytes, count);
}

// A piece out of the spare ones, once the thread has given one back.
WrittenDigests::Piece WrittenDigests::Spare() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pieces_ < kPieces; });
    Piece piece;
    if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
    } else {
        piece.bytes = std::make_unique<uint8_t[]>(kPieceSize);
    }
    ++pieces_;
    piece.size = 0;
    return piece;
}

void WrittenDigests::Add(const void* bytes, size_t count) {
    if (finished_) return;  // the closing block, behind what its digest covers
    const auto* from = static_cast<const uint8_t*>(bytes);
    if (!thread_.joinable()) {
        Hash(from, count);
        return;
    }
    while (count > 0) {
        if (!filling_.bytes) filling_ = Spare();
        const size_t take = std::min(count, kPieceSize - filling_.size);
        std::memcpy(filling_.bytes.get() + filling_.size, from, take);
        filling_.size += take;
        from += take;
        count -= take;
        if (filling_.size == kPieceSize) Queue();
    }
}

WrittenDigests::Piece WrittenDigests::TakePiece() {
    if (!thread_.joinable()) {
        if (!own_.bytes) own_.bytes = std::make_unique<uint8_t[]>(kPieceSize);
        own_.size = 0;
        return std::move(own_);
    }
    Queue();  // the bytes fed before go first
    return Spare();
}

void WrittenDigests::AddPiece(Piece piece) {
    if (!thread_.joinable()) {
        if (!finished_) Hash(piece.bytes.get(), piece.size);
        own_ = std::move(piece);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) piece.size = 0;
        queued_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

// Hands the piece being filled to the thread.
void WrittenDigests::Queue() {
    if (!filling_.bytes) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back(std::move(filling_));
    }
    filling_ = Piece();
    changed_.notify_all();
}

// Waits until every byte fed is hashed: the digests may then be read or changed here.
void WrittenDigests::Drain() {
    if (!thread_.joinable()) return;
    Queue();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queued_.empty() && !busy_; });
}

void WrittenDigests::BeginRecord() {
    // Without record digests nothing changes here, and the thread need not be waited for.
    if (!recordKind_) return;
    Drain();
    record_.emplace(*recordKind_);
}

void WrittenDigests::EndRecord(uint8_t digest[32]) {
    if (!recordKind_) {
        std::memset(digest, 0, 32);
        return;
    }
    Drain();
    record_->Final(digest);
    record_.reset();
}

void WrittenDigests::Final(uint8_t digest[32]) {
    Drain();
    closing_.Final(digest);
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
}

void WrittenDigests::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) return;
        Piece piece = std::move(queued_.front());
        queued_.pop_front();
        busy_ = true;
        lock.unlock();
        Hash(piece.bytes.get(), piece.size);
        lock.lock();
        busy_ = false;
        spare_.push_back(std::move(piece));
        --pieces_;
        changed_.notify_all();
    }
}

}  // namespace sfx::pack
