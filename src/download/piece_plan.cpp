/*
 * Tracks each piece of a split download as Pending, Out or Finished, with where a pending piece
 * continues and how much of it is already on disk. take hands out the lowest pending piece inside
 * the window ahead of the hash, giveBack returns an unfinished one with its progress, and finish
 * marks one whole; hashedUpTo moves the window on. finishedList and wholeBytes describe the whole
 * pieces for the resume record, and parsePieceList reads such a list back.
 */
#include "download/piece_plan.h"

#include <algorithm>

#include "util/strings.h"

namespace brelvix::download {

PiecePlan::PiecePlan(std::int64_t total, std::int64_t pieceSize, int window)
    : total_(total), pieceSize_(pieceSize), window_(std::max(window, 1)) {
  // The count rounds up: 20 MiB in 8 MiB pieces gives 3, the last of 4 MiB.
  const auto count = static_cast<std::size_t>((total + pieceSize - 1) / pieceSize);
  state_.assign(count, State::Pending);
  next_.resize(count);
  kept_.resize(count);
  whole_.assign(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    next_[i] = kept_[i] = static_cast<std::int64_t>(i) * pieceSize;
  }
}

void PiecePlan::holdPiece(int index) {
  if (index < 0 || index >= pieces() || state_[index] != State::Pending) return;
  // A held piece stays Pending but with kept at its end, so take hands it out with nothing left to
  // fetch, only to hash.
  kept_[index] = std::min(total_, (index + 1) * pieceSize_);
  whole_[index] = true;
}

std::optional<Piece> PiecePlan::take() {
  // The window starts at the piece holding the first unhashed byte: hashed_ of 20 MiB with 8 MiB
  // pieces and window 8 gives limit 2 + 8, so pieces 0 to 9 may go out.
  const std::int64_t limit = hashed_ / pieceSize_ + window_;
  for (int i = 0; i < pieces() && i < limit; ++i) {
    if (state_[i] != State::Pending) continue;
    state_[i] = State::Out;
    return Piece{i, next_[i], kept_[i], std::min(total_, (i + 1) * pieceSize_)};
  }
  return std::nullopt;
}

void PiecePlan::giveBack(const Piece& piece) {
  if (piece.index < 0 || piece.index >= pieces() || state_[piece.index] != State::Out) return;
  state_[piece.index] = State::Pending;
  next_[piece.index] = piece.next;
  // kept is raised to next when it lies below it, so the part to hash from disk, [next, kept), is
  // never negative.
  kept_[piece.index] = std::max(piece.next, piece.kept);
}

void PiecePlan::finish(int index) {
  // A repeated finish returns here, so finished_ counts each piece once and done() compares
  // correctly.
  if (index < 0 || index >= pieces() || state_[index] == State::Finished) return;
  state_[index] = State::Finished;
  whole_[index] = true;
  ++finished_;
}

void PiecePlan::hashedUpTo(std::int64_t offset) { hashed_ = std::max(hashed_, offset); }

bool PiecePlan::nothingLeft() const {
  return std::none_of(state_.begin(), state_.end(), [](State s) { return s == State::Pending; });
}

std::string PiecePlan::finishedList() const {
  std::string out;
  for (int i = 0; i < pieces();) {
    if (!whole_[i]) {
      ++i;
      continue;
    }
    int last = i;
    while (last + 1 < pieces() && whole_[last + 1]) ++last;
    if (!out.empty()) out += ',';
    out += std::to_string(i);
    if (last > i) out += "-" + std::to_string(last);
    i = last + 1;
  }
  return out;
}

std::int64_t PiecePlan::wholeBytes() const {
  std::int64_t bytes = 0;
  for (int i = 0; i < pieces(); ++i) {
    if (whole_[i]) bytes += std::min(total_, (i + 1) * pieceSize_) - i * pieceSize_;
  }
  return bytes;
}

std::optional<std::vector<int>> parsePieceList(std::string_view text, int pieces) {
  std::vector<int> out;
  text = util::trimSpace(text);
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t dash = item.find('-');
    auto first = util::parseCount(item.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : util::parseCount(item.substr(dash + 1));
    // An item is one index or a range; a reversed range or an index at or past `pieces` rejects
    // the whole text, while a repeated index is simply added again.
    if (!first || !last || *first > *last || *last >= pieces) return std::nullopt;
    for (auto i = *first; i <= *last; ++i) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace brelvix::download
