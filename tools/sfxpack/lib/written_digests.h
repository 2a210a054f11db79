// The digests of what the package writer has written, taken from the bytes as they are
// written rather than read back from the file (private to the library).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "signature/signature.h"

namespace sfx::pack {

// Fed every byte of the package once, in file order, each only after its write succeeded:
// the closing block's digest runs over all of them, and a record's digest over those fed
// between BeginRecord and EndRecord. With its own thread, the bytes are copied into a few
// pieces of a megabyte that the thread hashes while the writer goes on; without, they are
// hashed as they come.
class WrittenDigests {
  public:
    WrittenDigests(RangeDigest::Kind closing, RangeDigest::Kind records, bool ownThread);
    ~WrittenDigests();
    WrittenDigests(const WrittenDigests&) = delete;
    WrittenDigests& operator=(const WrittenDigests&) = delete;

    // Where the closing digest hashes zeros; before any byte is fed.
    void BlankFields(const PeSigningFields& fields) { closing_.BlankFields(fields); }
    void Add(const void* bytes, size_t count);
    void BeginRecord();
    void EndRecord(uint8_t digest[32]);
    // The closing digest over every byte fed; what is fed afterwards is hashed by none.
    void Final(uint8_t digest[32]);

  private:
    void Hash(const uint8_t* bytes, size_t count);
    void Queue();
    void Drain();
    void Work();

    RangeDigest closing_;
    RangeDigest::Kind recordKind_;
    std::optional<RangeDigest> record_;  // changed only while the thread is idle
    std::vector<uint8_t> filling_;       // bytes not yet handed to the thread
    std::deque<std::vector<uint8_t>> queued_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t pieces_ = 0;  // pieces in use: filling, queued or being hashed
    bool finished_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace sfx::pack
