#pragma once

// Which pieces of a file split over several connections are still to fetch, and which one may be
// handed out next.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvix::download {

// The size of one piece: large enough that a request per piece costs little even over a long
// link, small enough that a window of them in memory stays small.
inline constexpr std::int64_t kPieceSize = 8 * 1024 * 1024;
// How many pieces, counted from the one being hashed, may be fetched at once: what arrives ahead
// of the hash waits in memory, so this bounds the memory (7 pieces ahead, 56 MiB) whatever the
// link does. It also bounds the connections that can be busy at once.
inline constexpr int kWindowPieces = 8;

// The most pieces a file is split into (1 TiB in pieces of 8 MiB). The plan keeps a few bytes a
// piece, so a length the server claims cannot make it large; a longer file goes over one
// connection.
inline constexpr std::int64_t kMaxPieces = 131072;

// True when a file of `total` bytes is split into pieces of `pieceSize`: it has a length and no
// more than kMaxPieces of them.
inline bool splittable(std::int64_t total, std::int64_t pieceSize) {
  return total > 0 && pieceSize > 0 && total / pieceSize + (total % pieceSize != 0) <= kMaxPieces;
}

// One piece handed to a connection: bytes [next, kept) are already on disk from an earlier run
// and only need hashing, bytes [kept, end) are fetched.
struct Piece {
  int index = 0;
  std::int64_t next = 0;
  std::int64_t kept = 0;
  std::int64_t end = 0;
};

// The pieces of one file of `total` bytes. Pieces are handed out lowest offset first, and only
// while they lie within `window` pieces of the first byte not yet hashed, so the connections
// that are ahead wait for the hash to catch up. Not thread-safe: its owner locks.
class PiecePlan {
 public:
  PiecePlan(std::int64_t total, std::int64_t pieceSize, int window);

  // Before anything is handed out: the piece is whole on disk (from an earlier run).
  void holdPiece(int index);
  // The lowest piece still to fetch within the window; nullopt when there is none now.
  std::optional<Piece> take();
  // A piece comes back unfinished, to be handed out again from its `next` byte.
  void giveBack(const Piece& piece);
  // The piece is whole on disk.
  void finish(int index);
  // Every byte before `offset` is hashed.
  void hashedUpTo(std::int64_t offset);

  // Every piece is whole on disk.
  bool done() const { return finished_ == static_cast<int>(state_.size()); }
  // No piece waits to be handed out (some may still be out).
  bool nothingLeft() const;
  int pieces() const { return static_cast<int>(state_.size()); }
  std::int64_t total() const { return total_; }
  std::int64_t pieceSize() const { return pieceSize_; }
  // The pieces whole on disk (finished, or held and not yet hashed), as kept in the resume
  // record: "0-3,5,9"; and their bytes.
  std::string finishedList() const;
  std::int64_t wholeBytes() const;

 private:
  enum class State { Pending, Out, Finished };
  std::int64_t total_;
  std::int64_t pieceSize_;
  int window_;
  std::int64_t hashed_ = 0;
  std::vector<State> state_;
  std::vector<std::int64_t> next_;  // where each pending piece continues
  std::vector<std::int64_t> kept_;  // up to where each pending piece is on disk already
  std::vector<bool> whole_;         // on disk whole
  int finished_ = 0;
};

// The pieces listed by PiecePlan::finishedList, each below `pieces`; nullopt when the text is
// malformed.
std::optional<std::vector<int>> parsePieceList(std::string_view text, int pieces);

}  // namespace brelvix::download
