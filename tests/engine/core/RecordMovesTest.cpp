/*
 * Checks how sessions on one table tell each other about records that changed their numbers.
 * AddRecordMove puts an 8-byte entry into a shared file beside the table, and each session reads
 * on from its own position, skipping its own entries. Under a write lock the moves are gathered
 * first and go out on unlock, flush or logout. Sessions come and go within a test, since login
 * sets the starting position and the last logout deletes the file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbLockFile.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "tests/TempDir.h"
#include "tests/engine/core/LockSessionProcess.h"
#include "tests/engine/core/TestUtil.h"

using namespace tdb;
using tdb_test::ErrorCodeOf;
using tdb_test::LockSessionProcess;

namespace {

using Move = std::pair<int32_t, int32_t>;  // from, to

// Every session of a test logs in on the same base path, so all of them share one move file in the
// temporary directory.
class RecordMoves : public testing::Test {
 protected:
  std::string Base() const { return FDir.Path() + "/T"; }
  std::string MovPath() const { return Base() + ".tdbv"; }

  // Callers pass a different id for each session of a test, and it is set before LogIn.
  std::unique_ptr<TTdbLockFile> Session(int64_t Id) {
    auto lock = std::make_unique<TTdbLockFile>(FFileSystem);
    lock->SetSessionId(Id);
    lock->LogIn(dwUtf8ToUtf16(Base()), 6, false);
    return lock;
  }

  // Drains the session: each successful read moves its position on, so a second call returns only
  // what arrived in between. The two numbers are used only after a read has returned true.
  static std::vector<Move> Pending(TTdbLockFile& Lock) {
    std::vector<Move> moves;
    int32_t from, to;
    while (Lock.ReadRecordMove(from, to))
      moves.emplace_back(from, to);
    return moves;
  }

  // Writes past the lock object to forge entries. The stream closes on return, so the bytes are in
  // the file before the next read.
  void AppendRaw(const std::vector<uint8_t>& Bytes) {
    std::ofstream out(MovPath(), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
  }

  tvl_test::TempDir FDir{"recordmoves"};
  TdwOSFileSystem FFileSystem;
};

TEST_F(RecordMoves, OthersReadEachMoveOnceInOrderTheMoverNone) {
  auto mover = Session(1);
  auto other = Session(2);
  mover->AddRecordMove(120, 37);
  mover->AddRecordMove(5, 2);
  std::ifstream in(MovPath(), std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Two entries of 8 bytes. It is an assertion because the reads below index into the buffer.
  ASSERT_EQ(bytes.size(), 16u);
  // The entry stores the new number before the old one, the reverse of the pair order in Move.
  EXPECT_EQ(TdwMemory::ReadInt32(bytes.data(), 0), 37) << "ToRecNo first";
  EXPECT_EQ(TdwMemory::ReadInt32(bytes.data(), 4), 120);

  EXPECT_EQ(Pending(*other), (std::vector<Move>{{120, 37}, {5, 2}}));
  EXPECT_EQ(Pending(*other), std::vector<Move>{});
  EXPECT_EQ(Pending(*mover), std::vector<Move>{});

  // A session that logs in later starts behind the moves made before it.
  auto late = Session(3);
  EXPECT_EQ(Pending(*late), std::vector<Move>{});
  other->AddRecordMove(9, 4);
  EXPECT_EQ(Pending(*late), (std::vector<Move>{{9, 4}}));
  EXPECT_EQ(Pending(*mover), (std::vector<Move>{{9, 4}}));
}

// The file holds 50 to 10, 60 to 11 and 70 to 12, in that order. Session a can't just jump to the
// end after adding its own move, or it would lose b's first one; it has to step over the middle
// entry while reading.
TEST_F(RecordMoves, OwnMoveBehindUnreadMovesKeepsThemReadable) {
  auto a = Session(1);
  auto b = Session(2);
  b->AddRecordMove(50, 10);
  a->AddRecordMove(60, 11);  // before a read b's move
  b->AddRecordMove(70, 12);
  EXPECT_EQ(Pending(*a), (std::vector<Move>{{50, 10}, {70, 12}}));
  EXPECT_EQ(Pending(*b), (std::vector<Move>{{60, 11}}));
}

// Moves made under the write lock reach the others once it goes, or once
// the mover flushes them; the mover skips its own moves gathered behind
// another session's unread one.
TEST_F(RecordMoves, MovesUnderTheWriteLockGoOutWithItOrAFlush) {
  auto mover = Session(1);
  auto other = Session(2);
  ASSERT_TRUE(mover->LockTable(tltNone, tltWrite, true));
  mover->AddRecordMove(9, 4);
  mover->AddRecordMove(4, 2);
  mover->UnlockTable(tltWrite, tltNone);
  EXPECT_EQ(Pending(*other), (std::vector<Move>{{9, 4}, {4, 2}}));

  // The mover leaves this move unread until the end, so its own later entries pile up behind it.
  other->AddRecordMove(7, 3);
  ASSERT_TRUE(mover->LockTable(tltNone, tltWrite, true));
  mover->AddRecordMove(8, 1);
  mover->AddRecordMove(6, 5);
  // Publishes the two gathered moves while the write lock is still held; the move added after it
  // waits for the unlock.
  mover->FlushRecordMoves();
  EXPECT_EQ(Pending(*other), (std::vector<Move>{{8, 1}, {6, 5}}));
  mover->AddRecordMove(5, 2);
  mover->UnlockTable(tltWrite, tltNone);
  EXPECT_EQ(Pending(*other), (std::vector<Move>{{5, 2}}));
  // Of all the entries so far only 7 to 3 came from the other session, so it is the only one
  // returned.
  EXPECT_EQ(Pending(*mover), (std::vector<Move>{{7, 3}}));

  // Logging out with the write lock held publishes what it gathered.
  ASSERT_TRUE(mover->LockTable(tltNone, tltWrite, true));
  mover->AddRecordMove(3, 1);
  mover->LogOut();
  EXPECT_EQ(Pending(*other), (std::vector<Move>{{3, 1}}));
}

TEST_F(RecordMoves, LastLogoutDeletesTheFileAndTheNextStartsEmpty) {
  auto a = Session(1);
  a->AddRecordMove(3, 1);
  a->LogOut();
  EXPECT_FALSE(std::ifstream(MovPath()).good());
  auto b = Session(2);
  // Login alone creates the file again, before any move is added.
  EXPECT_EQ(FFileSystem.FileExists(dwUtf8ToUtf16(MovPath())), true);
  auto c = Session(3);
  EXPECT_EQ(Pending(*c), std::vector<Move>{});
}

TEST_F(RecordMoves, DamagedEntries) {
  auto reader = Session(1);
  auto writer = Session(2);
  // A piece of an entry is not read until it is whole.
  std::vector<uint8_t> entry(8);
  TdwMemory::WriteInt32(entry.data(), 0, 8);
  TdwMemory::WriteInt32(entry.data(), 4, 9);
  // Five of the eight bytes: the new number is complete, the old one is not. The reader must not
  // move its position here, or the remaining three bytes would no longer complete the entry.
  AppendRaw({entry.begin(), entry.begin() + 5});
  EXPECT_EQ(Pending(*reader), std::vector<Move>{});
  AppendRaw({entry.begin() + 5, entry.end()});
  EXPECT_EQ(Pending(*reader), (std::vector<Move>{{9, 8}}));

  // A record number below 1 is damage, not a move.
  for (int32_t bad : {0, -5}) {
    std::vector<uint8_t> e(8);
    // Only the new number is bad; the old number, 3, is valid, so one bad half is enough for the
    // error.
    TdwMemory::WriteInt32(e.data(), 0, bad);
    TdwMemory::WriteInt32(e.data(), 4, 3);
    AppendRaw(e);
    int32_t from, to;
    EXPECT_EQ(ErrorCodeOf([&] { reader->ReadRecordMove(from, to); }), kTdbeFileReadError) << bad;
  }
}

// The second session lives in a process of its own and is driven by text commands, so the moves
// can only meet in the file.
TEST_F(RecordMoves, MultiProcessMovesAreSeenByTheOtherProcess) {
  auto a = Session(1);
  LockSessionProcess other(Base(), 2);
  ASSERT_TRUE(other.Ready());
  EXPECT_EQ(other.Ask("move 120 37"), "ok");
  EXPECT_EQ(Pending(*a), (std::vector<Move>{{120, 37}}));
  a->AddRecordMove(8, 3);
  // The first answer is already 8 to 3: the process skips its own earlier move of 120 to 37.
  EXPECT_EQ(other.Ask("readmove"), "move 8 3");
  EXPECT_EQ(other.Ask("readmove"), "none");
}

}  // namespace
