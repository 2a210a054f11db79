// The digests of what the package writer has written, taken from the bytes as they are
// written rather than read back from the file (private to the library).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "signature/signature.h"

namespace sfx::pack {

// Fed every byte of the package once, in file order, each only after its write succeeded:
// the closing block's digest runs over all of them, and a record's digest over those fed
// between BeginRecord and EndRecord. With its own thread, the bytes go in a few pieces of a
// megabyte that the thread hashes while the writer goes on: small writes are copied into
// one, and a stored file is read straight into them (TakePiece, AddPiece). Without, the
// bytes are hashed as they come.
class WrittenDigests {
  public:
    static constexpr size_t kPieceSize = 1u << 20;
    struct Piece {
        std::unique_ptr<uint8_t[]> bytes;  // kPieceSize of them
        size_t size = 0;                   // how many are held
    };

    // `records`: the kind of the records' digests; none when no block behind a record is
    // signed, so that no byte is hashed twice for nothing.
    WrittenDigests(RangeDigest::Kind closing, std::optional<RangeDigest::Kind> records,
                   bool ownThread);
    ~WrittenDigests();
    WrittenDigests(const WrittenDigests&) = delete;
    WrittenDigests& operator=(const WrittenDigests&) = delete;

    // Where the closing digest hashes zeros; before any byte is fed.
    void BlankFields(const PeSigningFields& fields) { closing_.BlankFields(fields); }
    void Add(const void* bytes, size_t count);
    // An empty piece to read bytes into; once written, they are fed by AddPiece, after
    // every byte fed before the piece was taken.
    Piece TakePiece();
    void AddPiece(Piece piece);
    void BeginRecord();
    // The record's digest; zeros when the records have none.
    void EndRecord(uint8_t digest[32]);
    // The closing digest over every byte fed; what is fed afterwards is hashed by none.
    void Final(uint8_t digest[32]);

  private:
    void Hash(const uint8_t* bytes, size_t count);
    Piece Spare();
    void Queue();
    void Drain();
    void Work();

    RangeDigest closing_;
    std::optional<RangeDigest::Kind> recordKind_;
    std::optional<RangeDigest> record_;  // changed only while the thread is idle
    Piece filling_;                      // small writes not yet handed to the thread
    Piece own_;                          // the one piece used without a thread
    std::deque<Piece> queued_;
    std::vector<Piece> spare_;
    size_t pieces_ = 0;  // pieces out of spare_: filling, taken, queued or being hashed
    bool finished_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace sfx::pack
