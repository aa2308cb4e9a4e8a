// The piece plan: lowest offset first, never beyond the window, pieces put back where they
// stopped, and the list kept for a resume.

#include "download/piece_plan.h"

#include <gtest/gtest.h>

#include <limits>

namespace brelvix::download {
namespace {

std::vector<int> takeAll(PiecePlan& plan) {
  std::vector<int> out;
  while (auto piece = plan.take()) out.push_back(piece->index);
  return out;
}

TEST(PiecePlanTest, HandsOutLowestFirstOnlyWithinTheWindow) {
  PiecePlan plan(10 * 100 + 30, 100, 3);  // 11 pieces, the last one of 30 bytes
  ASSERT_EQ(plan.pieces(), 11);
  EXPECT_EQ(takeAll(plan), (std::vector<int>{0, 1, 2}));
  // Finished pieces ahead of the hash do not move the window: only hashing does.
  plan.finish(1);
  plan.finish(2);
  EXPECT_FALSE(plan.take());
  plan.hashedUpTo(99);
  EXPECT_FALSE(plan.take());
  plan.hashedUpTo(100);
  EXPECT_EQ(takeAll(plan), (std::vector<int>{3}));
  plan.finish(0);
  plan.hashedUpTo(1000);
  EXPECT_EQ(takeAll(plan), (std::vector<int>{4, 5, 6, 7, 8, 9, 10}));
  plan.giveBack({9, 950, 950, 1000});
  auto again = plan.take();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->index, 9);
  EXPECT_EQ(again->next, 950);
  EXPECT_EQ(again->end, 1000);
  EXPECT_EQ(plan.finishedList(), "0-2");
  EXPECT_FALSE(plan.done());
}

TEST(PiecePlanTest, APieceGivenBackContinuesWhereItStoppedAndComesFirst) {
  PiecePlan plan(400, 100, 4);
  auto first = plan.take();
  auto second = plan.take();
  ASSERT_TRUE(first && second);
  first->next = 40;
  plan.giveBack(*first);
  auto again = plan.take();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->index, 0);
  EXPECT_EQ(again->next, 40);
  EXPECT_EQ(again->kept, 40);  // nothing of it is to be read from disk
  EXPECT_FALSE(plan.nothingLeft());
  EXPECT_EQ(takeAll(plan), (std::vector<int>{2, 3}));
  EXPECT_TRUE(plan.nothingLeft());
  for (int i = 0; i < 4; ++i) plan.finish(i);
  EXPECT_TRUE(plan.done());
  EXPECT_EQ(plan.finishedList(), "0-3");
}

TEST(PiecePlanTest, HeldPiecesAreReadBackAndCountAsKept) {
  PiecePlan plan(450, 100, 8);
  plan.holdPiece(1);  // kept whole by an earlier run
  plan.holdPiece(4);  // the short last piece
  std::vector<Piece> pieces;
  while (auto piece = plan.take()) pieces.push_back(*piece);
  ASSERT_EQ(pieces.size(), 5u);
  auto span = [](const Piece& p) { return std::vector<std::int64_t>{p.next, p.kept, p.end}; };
  EXPECT_EQ(span(pieces[0]), (std::vector<std::int64_t>{0, 0, 100}));
  EXPECT_EQ(span(pieces[1]), (std::vector<std::int64_t>{100, 200, 200}));
  EXPECT_EQ(span(pieces[4]), (std::vector<std::int64_t>{400, 450, 450}));
  // Held pieces stay in the record while they wait to be hashed.
  EXPECT_EQ(plan.finishedList(), "1,4");
  EXPECT_EQ(plan.wholeBytes(), 150);
  plan.finish(0);
  EXPECT_EQ(plan.finishedList(), "0-1,4");
}

TEST(PiecePlanTest, OnlyAFileOfAtMostTheMostPiecesIsSplit) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(splittable(0, kPieceSize));
  EXPECT_FALSE(splittable(-1, kPieceSize));
  EXPECT_TRUE(splittable(1, kPieceSize));
  EXPECT_TRUE(splittable(kMaxPieces * kPieceSize, kPieceSize));
  EXPECT_FALSE(splittable(kMaxPieces * kPieceSize + 1, kPieceSize));
  EXPECT_FALSE(splittable(kMax, kPieceSize));  // no overflow in the count
  EXPECT_FALSE(splittable(kMax, 1));
}

TEST(PiecePlanTest, TheKeptListReadsBackAndMalformedOnesAreRefused) {
  PiecePlan plan(1000, 100, 10);
  for (int i : {0, 1, 2, 5, 7, 8}) plan.finish(i);
  EXPECT_EQ(plan.finishedList(), "0-2,5,7-8");
  EXPECT_EQ(parsePieceList(plan.finishedList(), 10), (std::vector<int>{0, 1, 2, 5, 7, 8}));
  EXPECT_EQ(parsePieceList("", 10), std::vector<int>{});
  for (const char* bad : {"10", "3-1", "1,,2", "a", "-1", "1-", "0-10", "2 3"}) {
    EXPECT_FALSE(parsePieceList(bad, 10)) << bad;
  }
}

}  // namespace
}  // namespace brelvix::download
