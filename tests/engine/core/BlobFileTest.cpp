/*
 * Writes values to blob and memo files, then checks the block layout on disk, reuse of freed
 * blocks, line-end conversion in memos and the answers to damaged files. A file is a row of equal
 * blocks: block 0 is a plain header, the rest form chains linked through their first four bytes.
 * Free blocks are chained the same way from the header. Most damage tests write values, let the
 * fixture flush, close, patch and reopen the file, and then expect an error code and the Damaged
 * flag. Expected block numbers depend on the order of the writes before them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbBlobFile.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/PageCacheFixture.h"

using namespace tdb;

namespace {

class BlobFile : public pagecache_test::PageCacheFixture {
 protected:
  void TearDown() override {
    // The files work on storage obtained from the fixture through Client, so they are released
    // before the fixture is torn down.
    FBlob.reset();
    FMemo.reset();
    PageCacheFixture::TearDown();
  }

  // New open files of the table level Version.
  void NewBlob(int32_t BlockSize, int16_t Version = 6, TTdbEncryption* Cipher = nullptr) {
    FBlob = std::make_unique<TTdbBlobFile>(Client(u"t.blb"), BlockSize);
    Prepare(*FBlob, Version, Cipher);
  }
  void NewMemo(int16_t Version = 6, TTdbEncryption* Cipher = nullptr) {
    FMemo = std::make_unique<TTdbMemoFile>(Client(u"t.mmo"));
    Prepare(*FMemo, Version, Cipher);
  }
  // Level and cipher are set before NewFile so that they apply from the first block written. A
  // failed ASSERT leaves only this helper, and the calling test goes on.
  static void Prepare(TTdbBlockedBinaryFile& File, int16_t Version, TTdbEncryption* Cipher) {
    File.SetVersion(Version);
    File.SetEncryption(Cipher);
    ASSERT_EQ(File.NewFile(), 0);
    ASSERT_EQ(File.Open(false, false), 0);
  }
  // Flushes and closes File, applies Change to its bytes on disk, opens it.
  static std::string NameOf(const TTdbBlockedBinaryFile& File) {
    return dwUtf16ToUtf8(File.Storage().Name());
  }
  void Reopen(TTdbBlockedBinaryFile& File) {
    ReopenAfter(File, [](std::string&) {});
  }
  template <typename TChange>
  void ReopenAfter(TTdbBlockedBinaryFile& File, TChange&& Change) {
    // The flush brings pending blocks to disk before the bytes are read there. The file is closed
    // while they change, so the new Open has to take its header from the altered bytes. In an
    // enciphered file Change sees the data blocks still enciphered.
    ASSERT_EQ(File.Flush(), 0);
    File.Close();
    std::string bytes = DiskBytes(NameOf(File));
    Change(bytes);
    WriteDisk(NameOf(File), bytes);
    ASSERT_EQ(File.Open(false, false), 0);
  }
  // Plain bytes of block No as the file holds them after a flush.
  std::string Block(TTdbBlockedBinaryFile& File, int32_t No) {
    EXPECT_EQ(File.Flush(), 0);
    const int32_t size = File.BlockSize();
    // Block n starts at byte n * size, so block 3 of a 256-byte file starts at 768. Only this copy
    // is deciphered, and block 0 is skipped because the header is stored plain.
    std::string block = DiskBytes(NameOf(File)).substr(static_cast<size_t>(No) * size, size);
    if (No > 0 && File.Encryption() != nullptr) File.Encryption()->DecryptBlock(block.data(), size);
    return block;
  }
  // The link is the next block of the chain. A value ends with -1, whereas the free chain ends
  // with the number of the block to append next.
  int32_t NextOf(TTdbBlockedBinaryFile& File, int32_t No) {
    return TdwMemory::ReadInt32(Block(File, No).data(), 0);
  }
  // The header as {free-chain head, last block, block size}.
  std::vector<int32_t> Header(TTdbBlockedBinaryFile& File) {
    const std::string b = Block(File, 0);
    return {TdwMemory::ReadInt32(b.data(), 0), TdwMemory::ReadInt32(b.data(), 4),
            TdwMemory::ReadInt32(b.data(), 8)};
  }
  // Puts an int32 at byte Pos of plain (unenciphered) file bytes.
  static void Put(std::string& Bytes, size_t Pos, int32_t Value) {
    TdwMemory::WriteInt32(Bytes.data(), static_cast<int32_t>(Pos), Value);
  }

  std::unique_ptr<TTdbBlobFile> FBlob;
  std::unique_ptr<TTdbMemoFile> FMemo;
};

// The pattern repeats after 256 bytes, which differs from the 248 and 252 data bytes of a 256-byte
// block, so a part put in the wrong place shows up. It also contains zero bytes, which a blob must
// carry through unchanged.
std::string PatternBytes(size_t Count) {
  std::string s(Count, '\0');
  for (size_t i = 0; i < Count; ++i)
    s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

// ---------------------------------------------------------------------------
// Chains.

TEST_F(BlobFile, ValueIsWrittenAsALinkedChainOfNewBlocks) {
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    TTdbFastEncryption cipher(4711);
    NewBlob(256, 6, enciphered ? &cipher : nullptr);
    const std::string value = PatternBytes(600);
    ASSERT_EQ(FBlob->WriteString(0, value), 1);
    // The head of the free chain, 4, is one past the last block, 3: nothing is free, and the next
    // write appends there.
    EXPECT_EQ(Header(*FBlob), (std::vector<int32_t>{4, 3, 256}));
    const std::string b1 = Block(*FBlob, 1);
    EXPECT_EQ(TdwMemory::ReadInt32(b1.data(), 0), 2);
    EXPECT_EQ(TdwMemory::ReadInt32(b1.data(), 4), 600);
    // The first block spends eight bytes on link and length and holds 248 of the 600 bytes. Later
    // blocks spend four on the link and hold 252, which leaves 100 for block 3.
    EXPECT_EQ(b1.substr(8), value.substr(0, 248));
    EXPECT_EQ(NextOf(*FBlob, 2), 3);
    EXPECT_EQ(Block(*FBlob, 2).substr(4), value.substr(248, 252));
    EXPECT_EQ(NextOf(*FBlob, 3), -1);
    EXPECT_EQ(Block(*FBlob, 3).substr(4, 100), value.substr(500));

    Reopen(*FBlob);
    std::string read;
    EXPECT_EQ(FBlob->ReadString(1, read), 0);
    EXPECT_EQ(read, value);
    EXPECT_EQ(FBlob->CalcBlobLength(1), 600);
    FBlob.reset();
  }
}

TEST_F(BlobFile, EncipheredBlocksDoNotShowTheirBytes) {
  TTdbFastEncryption cipher(4711);
  NewBlob(256, 6, &cipher);
  // The value spans two blocks, 248 and 52 bytes, so both kinds of block are searched for plain
  // text.
  const std::string value(300, 'Q');
  ASSERT_EQ(FBlob->WriteString(0, value), 1);
  ASSERT_EQ(FBlob->Flush(), 0);
  const std::string disk = DiskBytes("t.blb");
  EXPECT_EQ(disk.find(std::string(40, 'Q')), std::string::npos);
  // The header stays plain.
  EXPECT_EQ(TdwMemory::ReadInt32(disk.data(), 4), 2);
}

// Rewriting frees the old chain first, so its blocks serve the new value;
// both ways of freeing (along -1 from level 5, by length or terminator
// below) give the same free chain.
TEST_F(BlobFile, RewriteReusesTheFreedChainBeforeTheFileGrows) {
  // Levels 4 and 6 lie on either side of the change at level 5, so both ways of freeing run
  // through the same expectations.
  for (int16_t version : {4, 6}) {
    SCOPED_TRACE(version);
    NewBlob(256, version);
    ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
    ASSERT_EQ(FBlob->WriteString(1, PatternBytes(10)), 1);
    // Rewriting value 1 frees blocks 1, 2 and 3 and takes block 1 again. That leaves 2 -> 3 -> 4
    // free, where 4 is not yet in the file.
    EXPECT_EQ(Header(*FBlob), (std::vector<int32_t>{2, 3, 256}));
    EXPECT_EQ(NextOf(*FBlob, 1), -1);
    EXPECT_EQ(NextOf(*FBlob, 2), 3);
    EXPECT_EQ(NextOf(*FBlob, 3), 4);
    EXPECT_EQ(FBlob->WriteString(0, PatternBytes(5)), 2);
    // Two blocks: the last free one, then one appended.
    EXPECT_EQ(FBlob->WriteString(0, PatternBytes(400)), 3);
    // 400 bytes need 248 + 152, so block 3 is reused and block 4 appended. The head then moves to
    // 5, one past the new last block.
    EXPECT_EQ(Header(*FBlob), (std::vector<int32_t>{5, 4, 256}));
    EXPECT_EQ(NextOf(*FBlob, 3), 4);
    std::string read;
    EXPECT_EQ(FBlob->ReadString(3, read), 0);
    EXPECT_EQ(read, PatternBytes(400));
    EXPECT_EQ(FBlob->ReadString(1, read), 0);
    EXPECT_EQ(read, PatternBytes(10));

    // An empty value frees its chain and takes no block.
    EXPECT_EQ(FBlob->WriteString(3, ""), 0);
    // Blocks 3 and 4 go back in chain order, so the head is the first block of the freed value.
    EXPECT_EQ(Header(*FBlob)[0], 3);
    FBlob.reset();
  }
}

TEST_F(BlobFile, NegativeFreeChainHeadAppends) {
  NewBlob(256);
  // 300 bytes fill blocks 1 and 2, which makes 3 the append position. A head of -1 is accepted and
  // stands for that position.
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(300)), 1);
  ReopenAfter(*FBlob, [](std::string& b) { Put(b, 0, -1); });
  EXPECT_FALSE(FBlob->Damaged());
  // Freeing links the chain to the append position, not to -1.
  EXPECT_EQ(FBlob->WriteString(1, "y"), 1);
  EXPECT_EQ(NextOf(*FBlob, 2), 3);
  // Block 2 is the remaining free one, and its link 3 then leads to the append. Had it been -1,
  // the order of reuse would depend on the special case again.
  EXPECT_EQ(FBlob->WriteString(0, "z"), 2);
  EXPECT_EQ(FBlob->WriteString(0, "w"), 3);
  ReopenAfter(*FBlob, [](std::string& b) { Put(b, 0, -1); });
  EXPECT_EQ(FBlob->WriteString(0, "v"), 4);
}

TEST_F(BlobFile, EmptyCutsTheFileToItsHeader) {
  NewBlob(512);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(5000)), 1);
  ASSERT_EQ(FBlob->Empty(), 0);
  // With no block in use, the last block is 0 and the next write gets block 1. The block size
  // stays in the header.
  EXPECT_EQ(Header(*FBlob), (std::vector<int32_t>{1, 0, 512}));
  EXPECT_EQ(FBlob->WriteString(0, PatternBytes(3)), 1);
}

TEST_F(BlobFile, BlobTypeIsTheFirstTwoBytes) {
  NewBlob(256);
  const int32_t one = FBlob->WriteString(0, "A");
  // The count of 6 covers two type bytes and four more. The low byte comes first, so 0x34, 0x12
  // reads as 0x1234.
  const int32_t two = FBlob->WriteString(0, std::string("\x34\x12rest", 6));
  // A value shorter than two bytes has type 0, and so does block number 0, which stands for no
  // value.
  EXPECT_EQ(FBlob->ReadBlobType(one), 0);
  EXPECT_EQ(FBlob->ReadBlobType(two), 0x1234);
  EXPECT_EQ(FBlob->ReadBlobType(0), 0);
}

TEST_F(BlobFile, UpdateRereadsTheHeaderAnotherWriterChanged) {
  NewBlob(256);
  ASSERT_EQ(FBlob->Flush(), 0);
  TTdbBlobFile other(Client(u"t.blb"), 256);
  ASSERT_EQ(other.Open(false, false), 0);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  ASSERT_EQ(FBlob->Flush(), 0);
  // The second open file still works from the header it read at Open. Until Update it would take
  // block 1 as the next to write, which now belongs to another value.
  EXPECT_EQ(other.LastBlock(), 0);
  ASSERT_EQ(other.Update(), 0);
  EXPECT_EQ(other.LastBlock(), 3);
  EXPECT_EQ(other.WriteString(0, "x"), 4);
}

// A header read while the file was torn (a flush cut short, before its
// journal put the file back) says damage; read again once the file is whole,
// it says none, and the file takes writes again.
TEST_F(BlobFile, UpdateJudgesTheFileAsItIsNow) {
  NewBlob(256);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  ASSERT_EQ(FBlob->Flush(), 0);
  TTdbBlobFile other(Client(u"t.blb"), 256);
  ASSERT_EQ(other.Open(false, false), 0);
  const std::string whole = DiskBytes(NameOf(*FBlob));
  std::string torn = whole;
  Put(torn, 4, 100);  // the last block of a flush whose blocks never came
  WriteDisk(NameOf(*FBlob), torn);
  // Update itself succeeds on a torn file; the finding is reported through Damaged, so a caller
  // has to ask for it.
  ASSERT_EQ(other.Update(), 0);
  EXPECT_TRUE(other.Damaged());
  WriteDisk(NameOf(*FBlob), whole);
  ASSERT_EQ(other.Update(), 0);
  EXPECT_FALSE(other.Damaged());
  // Block 4 follows the three blocks of the whole file, so nothing of the torn header's last
  // block, 100, is left behind.
  EXPECT_EQ(other.WriteString(0, "x"), 4);
}

TEST_F(BlobFile, CopyFromWritesTheValueAsANewChain) {
  NewBlob(256);
  NewMemo();
  const int32_t source = FMemo->WriteString(0, "line\r\nnext");
  ASSERT_GT(source, 0);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(10)), 1);
  // The memo stores its line end as a single CR, but the blob receives the text as a memo read
  // gives it, with CR and LF.
  EXPECT_EQ(FBlob->CopyFrom(*FMemo, source), 2);
  std::string read;
  EXPECT_EQ(FBlob->ReadString(2, read), 0);
  EXPECT_EQ(read, "line\r\nnext");
}

TEST_F(BlobFile, BlockListDescribesEveryBlockInUse) {
  NewBlob(256);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  std::vector<TBlobBlockListItem> list;
  int32_t count = -1, firstFree = -1;
  EXPECT_EQ(FBlob->CreateBlockList(list, count, firstFree), 0);
  ASSERT_EQ(count, 3);
  ASSERT_EQ(list.size(), 3u);
  // The first free block is the append position here. Entry 0 of the list describes block 1, since
  // the header has no entry.
  EXPECT_EQ(firstFree, 4);
  EXPECT_EQ(list[0].NextBlockNo, 2);
  EXPECT_EQ(list[0].BlobSize, 600);
  EXPECT_EQ(list[2].NextBlockNo, -1);

  // A header that claims more blocks than the file holds.
  ReopenAfter(*FBlob, [](std::string& b) { Put(b, 4, 100); });
  EXPECT_EQ(FBlob->CreateBlockList(list, count, firstFree), 1);
  // The count is cut to what the file can hold, not the claimed 100: 31 blocks and the header make
  // 32 blocks of 256, or 8192 bytes. The answer 1 tells the caller that it was cut.
  EXPECT_EQ(count, 31);
}

TEST_F(BlobFile, MissingOrClosedFileAnswersErrors) {
  TTdbBlobFile blob(Client(u"none.blb"), 256);
  EXPECT_EQ(blob.Open(false, false), -2);
  EXPECT_FALSE(blob.IsOpen());
  std::string read;
  // No single code stands for a file that is not open: reading and writing a value answer -113,
  // Empty and Flush -3, Open and Update -2.
  EXPECT_EQ(blob.ReadString(1, read), -113);
  EXPECT_EQ(blob.WriteString(0, "x"), -113);
  EXPECT_EQ(blob.Empty(), -3);
  EXPECT_EQ(blob.Flush(), -3);
  EXPECT_EQ(blob.Update(), -2);
}

// ---------------------------------------------------------------------------
// Memo texts.

TEST_F(BlobFile, MemoStoresEveryLineEndAsOneCR) {
  // CR LF counts as one line end, but LF CR counts as two, hence two CRs. Reading turns each CR
  // into CR LF, or into one blank when line ends are suppressed.
  const struct {
    std::string_view Text, Stored, Read, Suppressed;
  } cases[] = {
      {"a\r\nb", "a\rb", "a\r\nb", "a b"},
      {"a\rb", "a\rb", "a\r\nb", "a b"},
      {"a\nb", "a\rb", "a\r\nb", "a b"},
      {"\n\r", "\r\r", "\r\n\r\n", "  "},
      {"x\r\n\r\ny\r", "x\r\ry\r", "x\r\n\r\ny\r\n", "x  y "},
  };
  NewMemo();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    const int32_t first = FMemo->WriteString(0, c.Text);
    ASSERT_GT(first, 0);
    const std::string block = Block(*FMemo, first);
    // A memo block has only the four-byte link before its text and no length. The text ends at a
    // zero byte, which is why one byte more than the text is compared.
    EXPECT_EQ(block.substr(4, c.Stored.size() + 1), std::string(c.Stored) + '\0');
    std::string read;
    EXPECT_EQ(FMemo->ReadString(first, read), 0);
    EXPECT_EQ(read, c.Read);
    EXPECT_EQ(FMemo->ReadMemo(first, read, true, -1), 0);
    EXPECT_EQ(read, c.Suppressed);
    // The length is that of the text as read, not as stored: "a", CR, "b" takes three bytes in the
    // block and counts as 4.
    EXPECT_EQ(FMemo->CalcMemoLength(first), static_cast<int32_t>(c.Read.size()));
  }
}

TEST_F(BlobFile, MemoReadStopsAtMaxLenWithoutSplittingALineEnd) {
  NewMemo();
  const int32_t first = FMemo->WriteString(0, "ab\r\ncd");
  const struct {
    int32_t MaxLen;
    // At limit 3 there is room for the CR but not for its LF, so the read stops at "ab" and the
    // pair comes in whole at 4. A limit of 0 gives an empty text and replaces the old content.
    std::string_view Read;
  } cases[] = {{0, ""},       {1, "a"},       {2, "ab"},       {3, "ab"},
               {4, "ab\r\n"}, {5, "ab\r\nc"}, {99, "ab\r\ncd"}};
  for (const auto& c : cases) {
    std::string read = "old";
    EXPECT_EQ(FMemo->ReadMemo(first, read, false, c.MaxLen), 0);
    EXPECT_EQ(read, c.Read) << c.MaxLen;
  }
}

TEST_F(BlobFile, MemoTerminatorGetsABlockOfItsOwnAfterAFullBlock) {
  NewMemo();
  // 252 characters fill a block exactly after its link, so the terminator needs block 2. With 251
  // characters text and terminator share one block.
  const std::string full(252, 'm');
  EXPECT_EQ(FMemo->WriteString(0, full), 1);
  EXPECT_EQ(Header(*FMemo), (std::vector<int32_t>{3, 2, 256}));
  EXPECT_EQ(NextOf(*FMemo, 1), 2);
  EXPECT_EQ(Block(*FMemo, 2)[4], '\0');
  EXPECT_EQ(FMemo->WriteString(0, std::string(251, 'm')), 3);
  EXPECT_EQ(Header(*FMemo)[1], 3);
  std::string read;
  EXPECT_EQ(FMemo->ReadString(1, read), 0);
  EXPECT_EQ(read, full);
  EXPECT_EQ(FMemo->WriteString(0, ""), 0);
}

TEST_F(BlobFile, MemoTextEndsAtByte26AndReadsAStoredLFAsBlank) {
  NewMemo();
  ASSERT_EQ(FMemo->WriteString(0, "abcde"), 1);
  ReopenAfter(*FMemo, [](std::string& b) {
    // The text starts at byte 4 of block 1, so offset 5 is the "b" and offset 7 the "d". The LF
    // reads as a blank and the 26 ends the text before "d", leaving "a c".
    b[256 + 5] = '\n';
    b[256 + 7] = 26;
  });
  std::string read;
  EXPECT_EQ(FMemo->ReadString(1, read), 0);
  EXPECT_EQ(read, "a c");
  EXPECT_EQ(FMemo->CalcMemoLength(1), 3);
}

TEST_F(BlobFile, MemoReadIgnoresFlagsInTheTopBitsOfItsLinks) {
  NewMemo(4);
  const std::string text(600, 't');
  ASSERT_EQ(FMemo->WriteString(0, text), 1);
  // The low bits still say block 2. Taken whole, the link would be 805306370 and far outside the
  // file, so the read has to mask it before checking its range.
  ReopenAfter(*FMemo, [](std::string& b) { Put(b, 256, 0x30000002); });
  std::string read;
  EXPECT_EQ(FMemo->ReadString(1, read), 0);
  EXPECT_EQ(read, text);
  EXPECT_EQ(FMemo->CalcMemoLength(1), 600);
}

// ---------------------------------------------------------------------------
// Damage. Every case ends in the engine's error, bounded, and a damaged file
// refuses writes but still reads what it can.

TEST_F(BlobFile, DamagedHeaderOpensDamagedAndRefusesWrites) {
  // Positions 0, 4 and 8 are the header's free-chain head, last block and block size. Size 8 would
  // leave no data byte in the first block of a value, which needs eight for link and length. The
  // file still opens with 0 in each case, so Damaged and the refused writes are what protects it.
  const struct {
    const char* What;
    size_t Pos;
    int32_t Value;
  } cases[] = {
      {"block size above the limit", 8, 70000},
      {"negative block size", 8, -1},
      {"block size the cache cannot page", 8, 1000},
      {"block size too small", 8, 8},
      {"free chain beyond the file", 0, 1000},
      {"free chain at the header", 0, 0},
      {"negative last block", 4, -1},
      {"last block beyond the file", 4, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    NewBlob(256);
    ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
    ReopenAfter(*FBlob, [&](std::string& b) { Put(b, c.Pos, c.Value); });
    EXPECT_TRUE(FBlob->Damaged());
    EXPECT_EQ(FBlob->WriteString(0, "x"), -113);
    EXPECT_EQ(FBlob->WriteData(1, "x", 1), -113);
    FBlob.reset();
  }
}

TEST_F(BlobFile, DamagedFileStillServesReads) {
  NewBlob(256);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  // Only the free-chain head is spoilt. Reading a value follows its own links and does not need
  // that field.
  ReopenAfter(*FBlob, [](std::string& b) { Put(b, 0, 1000); });
  ASSERT_TRUE(FBlob->Damaged());
  std::string read;
  EXPECT_EQ(FBlob->ReadString(1, read), 0);
  EXPECT_EQ(read, PatternBytes(600));
}

TEST_F(BlobFile, LoopingValueChainIsDamageNotAHang) {
  for (int16_t version : {4, 6}) {
    SCOPED_TRACE(version);
    NewBlob(256, version);
    ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
    // From level 5 the chain is walked to its -1, below as far as the
    // length reaches: a link back to block 1 makes either walk loop.
    ReopenAfter(*FBlob, [&](std::string& b) { Put(b, version >= 5 ? 3 * 256 : 2 * 256, 1); });
    // The error comes from freeing the old chain, which happens before the new value is written.
    EXPECT_EQ(FBlob->WriteString(1, "x"), -113);
    EXPECT_TRUE(FBlob->Damaged());
    FBlob.reset();
  }
}

TEST_F(BlobFile, ImpossibleBlobLengthIsDamageNotAnAllocation) {
  NewBlob(256);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  // One length is close to 2 GB, one is negative, and 1000 is more than three blocks can hold, 248
  // + 252 + 252 = 752. Each has to be rejected before memory is reserved for it.
  for (int32_t size : {0x7FFFFFF0, -5, 1000}) {
    SCOPED_TRACE(size);
    ReopenAfter(*FBlob, [&](std::string& b) { Put(b, 256 + 4, size); });
    std::string read = "old";
    EXPECT_EQ(FBlob->ReadString(1, read), -113);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(FBlob->CalcBlobLength(1), -113);
    EXPECT_TRUE(FBlob->Damaged());
  }
}

TEST_F(BlobFile, LinkOutsideTheBlocksInUseIsDamage) {
  NewBlob(256);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  // The last block in use is 3, so a link to 17 is refused, and so is a read that starts at block
  // 9.
  ReopenAfter(*FBlob, [](std::string& b) { Put(b, 256, 17); });
  std::string read;
  EXPECT_EQ(FBlob->ReadString(1, read), -113);
  EXPECT_EQ(FBlob->ReadString(9, read), -113);
}

TEST_F(BlobFile, LoopingFreeChainStopsTheWriteThatWouldReuseABlockTwice) {
  NewBlob(256);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  ASSERT_EQ(FBlob->WriteString(1, PatternBytes(10)), 1);  // free chain 2 -> 3 -> 4
  ReopenAfter(*FBlob, [](std::string& b) { Put(b, 3 * 256, 2); });
  // The write needs three blocks and the free chain now runs 2 -> 3 -> 2. Taking block 2 again
  // would overwrite the first part of the value with its last.
  EXPECT_EQ(FBlob->WriteString(0, PatternBytes(600)), -113);
  EXPECT_TRUE(FBlob->Damaged());
  std::string read;
  EXPECT_EQ(FBlob->ReadString(1, read), 0);
  EXPECT_EQ(read, PatternBytes(10));
}

TEST_F(BlobFile, FreeBlockWithoutAValidLinkIsDamage) {
  NewBlob(256);
  ASSERT_EQ(FBlob->WriteString(0, PatternBytes(600)), 1);
  ASSERT_EQ(FBlob->WriteString(1, PatternBytes(10)), 1);
  ReopenAfter(*FBlob, [](std::string& b) { Put(b, 2 * 256, 0); });
  // Taking block 2 would make its link the new head of the free chain, and 0 is the header. The
  // write therefore fails instead of letting a later one overwrite block 0.
  EXPECT_EQ(FBlob->WriteString(0, "x"), -113);
  // The append position is still one past block 3, so the refused write added no block.
  EXPECT_EQ(FBlob->NextBlock(), 4);
}

TEST_F(BlobFile, LoopingMemoChainIsDamageNotAHang) {
  NewMemo();
  ASSERT_EQ(FMemo->WriteString(0, std::string(600, 'l')), 1);
  // Blocks 1 and 2 hold no terminator, so a read that trusted the links would circle between them
  // without end.
  ReopenAfter(*FMemo, [](std::string& b) { Put(b, 2 * 256, 1); });
  std::string read;
  // A broken memo chain answers -112, while the refused write afterwards answers -113.
  EXPECT_EQ(FMemo->ReadString(1, read), -112);
  EXPECT_EQ(FMemo->CalcMemoLength(1), -112);
  EXPECT_TRUE(FMemo->Damaged());
  EXPECT_EQ(FMemo->WriteString(0, "x"), -113);
}

TEST_F(BlobFile, MemoCheckFindsLoopsAndSharedBlocks) {
  // Check answers 0 for a sound file, 1 for a chain that returns to itself and 2 for a block that
  // two chains reach. In the third row block 4 links to 7, which already belongs to the value in 6
  // and 7.
  const struct {
    const char* What;
    size_t Pos;
    int32_t Value;
    int16_t Check;
  } cases[] = {
      {"sound", 0, 2, 0},
      {"free chain loops", 3 * 256, 2, 1},
      {"a value leads into another", 4 * 256, 7, 2},
      {"a value loops", 6 * 256, 6, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    NewMemo();
    // Values in 1, 4-5 and 6-7; blocks 2 and 3 free (2 -> 3 -> 8).
    ASSERT_EQ(FMemo->WriteString(0, std::string(600, 'a')), 1);
    ASSERT_EQ(FMemo->WriteString(0, std::string(300, 'd')), 4);
    ASSERT_EQ(FMemo->WriteString(0, std::string(300, 'e')), 6);
    // Shrinking the first value to one block frees 2 and 3, which gives Check a real free chain to
    // follow besides the values.
    ASSERT_EQ(FMemo->WriteString(1, "b"), 1);
    ASSERT_EQ(Header(*FMemo)[0], 2);
    ReopenAfter(*FMemo, [&](std::string& b) {
      // The sound row is left as written, so its position and value are not used.
      if (c.Check != 0) Put(b, c.Pos, c.Value);
    });
    EXPECT_EQ(FMemo->Check(), c.Check);
    FMemo.reset();
  }
}

}  // namespace
