/*
 * Stores long values as chains of equal-sized blocks and keeps freed blocks on a free chain for
 * reuse. The base class reads the header into FNextBlock and FLastBlock and moves single blocks
 * between page and buffer, through the cipher when one is set. The memo class finds a value's end
 * by a terminator byte, the blob class by a stored length. A write frees the old chain first, then
 * takes its blocks through AllocateBlock and saves the header last. Reads, writes and frees share
 * FWorkBlock, so its contents last only until the next of them. Values are reachable only after
 * Open has found a usable block size.
 */
#include "engine/core/TdbBlobFile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbPageSite.h"
#include "engine/core/dwCrypt.h"
#include "engine/core/dwMemory.h"

namespace tdb {

namespace {

// The answer of walks that follow memo text. Refused memo writes and frees along -1 links answer
// the blob storage code instead, so a caller must expect both from a memo file.
constexpr int16_t kMemoDamaged = TdbFailure(kTdbeMemoStorageDamaged);

constexpr int32_t kMemoBlockSize = 256;
constexpr int32_t kDefaultBlockSize = 4096;
// Smallest block whose first block still carries a 16-bit blob type.
constexpr int32_t kMinBlockSize = 16;
// The header is read through pages of this size until the block size is
// known.
constexpr int32_t kHeaderPageSize = 256;

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr uint8_t kEOF = 26;

// Offset of a memo block's text end: its first 0 or 26, or Size when none.
int32_t TextEnd(const uint8_t* Text, int32_t Size) {
  for (int32_t i = 0; i < Size; ++i)
    if (Text[i] == 0 || Text[i] == kEOF) return i;
  // Size means the block is full and the text goes on in the next one. Callers test the result
  // against Size for that, and also use it as the count of text bytes.
  return Size;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTdbBlockedBinaryFile

TTdbBlockedBinaryFile::TTdbBlockedBinaryFile(std::unique_ptr<TTdbClientStorage> Storage,
                                             int32_t BlockSize, bool Fixed)
    : FStorage(std::move(Storage)), FFixedBlockSize(Fixed), FBlockSize(BlockSize) {}

TTdbBlockedBinaryFile::~TTdbBlockedBinaryFile() {
  Close();
}

bool TTdbBlockedBinaryFile::IsOpen() const {
  return FStorage->IsOpen();
}

int64_t TTdbBlockedBinaryFile::GetFileSize() const {
  return FStorage->Size();
}

int16_t TTdbBlockedBinaryFile::NewFile() {
  Close();
  try {
    FStorage->SetPageSize(FBlockSize);
    FStorage->NewStorage();
    {
      // An empty file has its free head at 1 and its last block at 0. The head lies above the last
      // block, so the first allocation appends block 1.
      auto site = FStorage->NewPage(0);
      site->WriteInt32(0, 1);
      site->WriteInt32(4, 0);
      site->WriteInt32(8, FBlockSize);
    }
    FStorage->Flush();
    FStorage->Close();
  } catch (const std::exception&) {
    if (FStorage->IsOpen()) FStorage->Close();
    return TdbFailure(kTdbeFileWriteError);
  }
  return 0;
}

int16_t TTdbBlockedBinaryFile::Open(bool ReadOnly, bool Exclusive) {
  Close();
  FDamaged = false;
  try {
    // A file with a variable block size tells its size only in the header, so page 0 is first read
    // at the small size and ReadHeader switches the storage afterwards. A file with a fixed size
    // is paged correctly from the start.
    FStorage->SetPageSize(FFixedBlockSize ? FBlockSize : kHeaderPageSize);
    FStorage->Open(ReadOnly, Exclusive);
    FPage = FStorage->CreatePageSite();
    // Only a failed read fails the opening. A header that was read but makes no sense leaves the
    // file open with FDamaged set, so that values can still be read where the block size allows
    // it.
    if (ReadHeader() < 0) {
      Close();
      return TdbFailure(kTdbeFileReadError);
    }
  } catch (const std::exception&) {
    Close();
    return TdbFailure(kTdbeFileReadError);
  }
  return 0;
}

// Clearing FUsableBlockSize is what guards a closed file: ReadBlock and the value writes test it
// before they touch FPage, which is null from here on.
void TTdbBlockedBinaryFile::Close() {
  FPage.reset();
  FWorkBlock.clear();
  FTempBlock.clear();
  FUsableBlockSize = false;
  if (FStorage->IsOpen()) {
    try {
      FStorage->Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): closing never fails the caller
    }
  }
}

int16_t TTdbBlockedBinaryFile::ReadHeader() {
  if (!FPage) return TdbFailure(kTdbeFileReadError);
  try {
    FPage->LoadPage(0);
    // The file as it is now decides. A header read while a failed flush had
    // left the file torn, before its journal put it back, must not keep the
    // file marked damaged once it is whole again; damage a walk found is
    // found again by the next walk that meets it.
    FDamaged = false;
    // Both numbers are taken before the page size may change below, because that change unloads
    // the page they are read from.
    const int32_t next = FPage->ReadInt32(0);
    const int32_t last = FPage->ReadInt32(4);
    if (!FFixedBlockSize) {
      const int32_t stored = FPage->ReadInt32(8);
      FBlockSize = stored == 0 ? kDefaultBlockSize : stored;
    }
    FNextBlock = next;
    FLastBlock = last;
    FUsableBlockSize = FBlockSize >= kMinBlockSize && FBlockSize <= kTdbMaxBlobBlockSize;
    if (FUsableBlockSize && FStorage->PageSize() != FBlockSize) {
      FPage->UnloadPage();
      try {
        FStorage->SetPageSize(FBlockSize);
      } catch (const ETdbPageManager&) {
        FUsableBlockSize = false;  // not a size the cache can page
      }
    }
    if (!FUsableBlockSize) {
      FDamaged = true;
      return 0;
    }
    // The header counts as a whole block. With 3 whole blocks the last block in use may be at most
    // 2 and the free head at most 3, the number the next append would get. A negative head passes:
    // AllocateBlock and FreeFrom take it as an empty free chain.
    const int64_t wholeBlocks = FStorage->Size() / FBlockSize;
    // A head of 0 would hand out the header as a free block, a negative last
    // block would append over it, and blocks in use that the file lacks
    // would make the next append grow the file to the header's fancy.
    if (FNextBlock > wholeBlocks || FNextBlock == 0 || FLastBlock < 0 || FLastBlock >= wholeBlocks)
      FDamaged = true;
    FWorkBlock.assign(static_cast<size_t>(FBlockSize), 0);
    FTempBlock.assign(static_cast<size_t>(FBlockSize), 0);
  } catch (const std::exception&) {
    return TdbFailure(kTdbeFileReadError);
  }
  return 0;
}

// Puts the header into page 0 only; Flush is a separate call. FNextBlock and FLastBlock must
// already describe the blocks as written.
int16_t TTdbBlockedBinaryFile::WriteHeader() {
  if (!FPage) return TdbFailure(kTdbeFileWriteError);
  try {
    FPage->LoadPage(0);
    FPage->WriteInt32(0, FNextBlock);
    FPage->WriteInt32(4, FLastBlock);
    FPage->WriteInt32(8, FBlockSize);
  } catch (const std::exception&) {
    return TdbFailure(kTdbeFileWriteError);
  }
  return 0;
}

template <typename TAction>
int16_t TTdbBlockedBinaryFile::OnStorage(int16_t Failure, TAction&& Action) {
  if (!IsOpen()) return Failure;
  try {
    Action(*FStorage);
  } catch (const std::exception&) {
    return Failure;
  }
  return 0;
}

int16_t TTdbBlockedBinaryFile::Empty() {
  // One page is kept because the header is block 0. The free head and last block then return to
  // the values NewFile writes, as the old numbers would name blocks that were cut off.
  const int16_t r =
      OnStorage(TdbFailure(kTdbeFileWriteError), [](TTdbClientStorage& S) { S.SetPageCount(1); });
  if (r < 0) return r;
  FNextBlock = 1;
  FLastBlock = 0;
  return WriteHeader();
}

int16_t TTdbBlockedBinaryFile::Flush() {
  return OnStorage(TdbFailure(kTdbeFileWriteError), [](TTdbClientStorage& S) { S.Flush(); });
}

int16_t TTdbBlockedBinaryFile::UpdateDir() {
  return OnStorage(TdbFailure(kTdbeFileWriteError), [](TTdbClientStorage& S) { S.UpdateDir(); });
}

int16_t TTdbBlockedBinaryFile::Undo() {
  const int16_t r =
      OnStorage(TdbFailure(kTdbeFileReadError), [](TTdbClientStorage& S) { S.Undo(); });
  // FNextBlock and FLastBlock may still hold values from the dropped changes. Without rereading
  // them, the next write could take a block that is in use.
  return r < 0 ? r : ReadHeader();
}

int16_t TTdbBlockedBinaryFile::Update() {
  const int16_t r =
      OnStorage(TdbFailure(kTdbeFileReadError), [](TTdbClientStorage& S) { S.Invalidate(); });
  return r < 0 ? r : ReadHeader();
}

// Copies settings only: the storage, the version and the free chain's numbers stay this object's
// own.
void TTdbBlockedBinaryFile::Assign(const TTdbBlockedBinaryFile& Source) {
  FEncryption = Source.FEncryption;
  FFixedBlockSize = Source.FFixedBlockSize;
  FBlockSize = Source.FBlockSize;
  FDamaged = Source.FDamaged;
}

// The value passes through memory as plain bytes, so the two files may differ in block size and
// cipher. Block 0 tells WriteString that there is no old chain to free.
int32_t TTdbBlockedBinaryFile::CopyFrom(TTdbBlockedBinaryFile& Source, int32_t BlockIdx) {
  std::string value;
  const int32_t r = Source.ReadString(BlockIdx, value);
  if (r < 0) return r;
  return WriteString(0, value);
}

int16_t TTdbBlockedBinaryFile::ReadBlock(int32_t BlockNo, uint8_t* Block, int16_t Damaged) {
  // Also the way out for a closed file, which is why FDamaged is not set here; a block number out
  // of range does set it.
  if (!FUsableBlockSize) return Damaged;
  if (!IsChainBlock(BlockNo)) return MarkDamaged(Damaged);
  try {
    FPage->LoadPage(BlockNo);
    const auto size = static_cast<size_t>(FBlockSize);
    std::span<const uint8_t> stored(FPage->Memory(), size);
    if (FEncryption != nullptr)
      FEncryption->DecryptTo(stored, std::span<uint8_t>(Block, size));
    else
      std::memcpy(Block, stored.data(), size);
  } catch (const std::exception&) {
    return TdbFailure(kTdbeFileReadError);
  }
  return 0;
}

int16_t TTdbBlockedBinaryFile::WriteBlock(int32_t BlockNo, const uint8_t* Block) {
  try {
    FPage->InitPage(BlockNo);
    const auto size = static_cast<size_t>(FBlockSize);
    // The block is the whole page.
    FPage->ModifyBefore();
    std::span<uint8_t> stored(FPage->Memory(), size);
    // Enciphered straight into the page: the caller's block stays plain.
    if (FEncryption != nullptr)
      FEncryption->EncryptTo(std::span<const uint8_t>(Block, size), stored);
    else
      std::memcpy(stored.data(), Block, size);
  } catch (const std::exception&) {
    return TdbFailure(kTdbeFileWriteError);
  }
  return 0;
}

// Block's first four bytes are overwritten with the link, so callers put their data from byte 4
// on. On success FNextBlock names the block the next call will give, which is also the link stored
// here unless IsLast is set. The header in the file is not touched: EndChain writes it once for
// the whole value.
int32_t TTdbBlockedBinaryFile::AllocateBlock(uint8_t* Block, bool IsLast) {
  // Keeps block numbers within 28 bits, since memo walks cut the top four bits off a link.
  if (FNextBlock > kTdbMaxBlobBlockNo) return TdbFailure(kTdbeStorageTooLarge);
  if (FNextBlock < 0 || FNextBlock > FLastBlock) {
    if (FLastBlock >= kTdbMaxBlobBlockNo) return TdbFailure(kTdbeStorageTooLarge);
    // Appending with last block 5 writes block 6 with link 7, then sets the last block to 6 and
    // the head to 7. The members change only after the write succeeded. VisitOnce is not needed
    // here, as appended numbers only rise.
    const int32_t blockNo = FLastBlock + 1;
    TdwMemory::WriteInt32(Block, 0, IsLast ? -1 : blockNo + 1);
    const int16_t r = WriteBlock(blockNo, Block);
    if (r < 0) return r;
    FLastBlock = blockNo;
    FNextBlock = blockNo + 1;
    return blockNo;
  }
  const int32_t blockNo = FNextBlock;
  // The free chain led back to a block this value took already.
  if (!VisitOnce(blockNo)) {
    FNextBlock = FLastBlock + 1;
    return MarkDamaged(TdbFailure(kTdbeBlobStorageDamaged));
  }
  // Read into TempBlock because Block is usually FWorkBlock and already holds the caller's data.
  int16_t r = ReadBlock(blockNo, TempBlock(), TdbFailure(kTdbeBlobStorageDamaged));
  if (r < 0) return r;
  const int32_t next = TdwMemory::ReadInt32(TempBlock(), 0);
  // The free chain ends in a link to the last block + 1, so that value is valid and lets a value
  // run on from reused blocks into appended ones. With last block 10 and head 3 linking to 11,
  // block 3 is reused and the next call appends block 11. For any other link out of range the free
  // chain is given up and the head set to append.
  if (next <= 0 || next > FLastBlock + 1) {
    FNextBlock = FLastBlock + 1;
    return MarkDamaged(TdbFailure(kTdbeBlobStorageDamaged));
  }
  TdwMemory::WriteInt32(Block, 0, IsLast ? -1 : next);
  r = WriteBlock(blockNo, Block);
  if (r < 0) return r;
  FNextBlock = next;
  return blockNo;
}

int16_t TTdbBlockedBinaryFile::WalkTo(int32_t Block, int16_t Damaged) {
  // ReadBlock takes only blocks in use, so a walk that meets none twice
  // ends within the last block's number of steps.
  if (!VisitOnce(Block)) return MarkDamaged(Damaged);
  return ReadBlock(Block, WorkBlock(), Damaged);
}

int32_t TTdbBlockedBinaryFile::EndChain(int32_t Result, int32_t First) {
  // Written even when the value failed: blocks taken so far have left the free chain or lengthened
  // the file, and the header must agree with that. The value's own error goes before a header
  // error.
  const int16_t h = WriteHeader();
  if (Result < 0) return Result;
  return h < 0 ? h : First;
}

int16_t TTdbBlockedBinaryFile::FreeChain(int32_t First) {
  if (First <= 0) return 0;
  if (FVersion < 5) return FreeOldChain(First);
  BeginChain();
  for (int32_t block = First;;) {
    const int16_t r = WalkTo(block, TdbFailure(kTdbeBlobStorageDamaged));
    if (r < 0) return r;
    // A link that is neither -1 nor a block in use is caught by the next WalkTo, so a broken chain
    // is reported before anything on it was changed.
    const int32_t next = TdwMemory::ReadInt32(WorkBlock(), 0);
    if (next == -1) return FreeFrom(First, block);
    block = next;
  }
}

int16_t TTdbBlockedBinaryFile::FreeFrom(int32_t First, int32_t Last) {
  // A value that starts at the free chain's head is free already; linking
  // it again would close the free chain into a loop.
  if (First == FNextBlock) return MarkDamaged(TdbFailure(kTdbeBlobStorageDamaged));
  // Only the chain's last block is rewritten, since the others are linked already. Freeing 4 to 7
  // while the head is 9 gives block 7 the link 9 and makes 4 the head: 4, 7, 9. The block is
  // written before the head moves, so a failed write leaves the old free chain in force.
  const int32_t head = FNextBlock < 0 ? FLastBlock + 1 : FNextBlock;
  TdwMemory::WriteInt32(WorkBlock(), 0, head);
  const int16_t r = WriteBlock(Last, WorkBlock());
  if (r < 0) return r;
  FNextBlock = First;
  return WriteHeader();
}

int16_t TTdbBlockedBinaryFile::CreateBlockList(std::vector<TBlobBlockListItem>& BlockList,
                                               int32_t& CountBlocks, int32_t& FirstFreeBlock) {
  BlockList.clear();
  CountBlocks = 0;
  FirstFreeBlock = FNextBlock;
  if (!FUsableBlockSize) return TdbFailure(kTdbeBlobStorageDamaged);
  // Trusts neither number alone. A file of 10 whole blocks whose header names 12 as the last block
  // gives 9 items and the result 1.
  const int64_t behindHeader = std::max<int64_t>(FStorage->Size() / FBlockSize - 1, 0);
  const auto count = static_cast<int32_t>(std::min<int64_t>(behindHeader, FLastBlock));
  try {
    BlockList.resize(static_cast<size_t>(count));
  } catch (const std::exception&) {
    return TdbFailure(kTdbeFileReadError);
  }
  for (int32_t b = 1; b <= count; ++b) {
    const int16_t r = ReadBlock(b, WorkBlock(), TdbFailure(kTdbeBlobStorageDamaged));
    if (r < 0) {
      BlockList.clear();
      return r;
    }
    TBlobBlockListItem& item = BlockList[static_cast<size_t>(b - 1)];
    item.NextBlockNo = TdwMemory::ReadInt32(WorkBlock(), 0);
    item.RecordNo = 0;
    item.FieldNo = 0;
    FillBlockListItem(item);
  }
  CountBlocks = count;
  return count < FLastBlock ? 1 : 0;
}

// ---------------------------------------------------------------------------
// TTdbMemoFile

TTdbMemoFile::TTdbMemoFile(std::unique_ptr<TTdbClientStorage> Storage)
    : TTdbBlockedBinaryFile(std::move(Storage), kMemoBlockSize, true) {}

template <typename TVisit>
int16_t TTdbMemoFile::WalkText(int32_t BlockIdx, int32_t& Last, TVisit&& Visit) {
  // 252 bytes of text per block, after the 4-byte link.
  const int32_t textSize = FBlockSize - 4;
  BeginChain();
  for (int32_t block = BlockIdx;;) {
    const int16_t r = WalkTo(block, kMemoDamaged);
    if (r < 0) return r;
    const uint8_t* text = WorkBlock() + 4;
    const int32_t end = TextEnd(text, textSize);
    // A visitor that answers false ends the walk with success and leaves Last unset, so a caller
    // that needs Last must visit to the end. After a full walk FWorkBlock still holds block Last.
    if (!Visit(text, end)) return 0;
    if (end < textSize) {
      Last = block;
      return 0;
    }
    // Old files keep flags in the top four bits of a memo's next pointer.
    block = TdwMemory::ReadInt32(WorkBlock(), 0) & 0x0FFFFFFF;
  }
}

int16_t TTdbMemoFile::ReadMemo(int32_t BlockIdx, std::string& S, bool SupressCrLf, int32_t MaxLen) {
  S.clear();
  // A limit of 0 has to be answered here: the test in the loop comes after a character was added
  // and would let one through.
  if (BlockIdx <= 0 || MaxLen == 0) return 0;
  const auto limit = MaxLen < 0 ? S.max_size() : static_cast<size_t>(MaxLen);
  int32_t last = 0;
  try {
    return WalkText(BlockIdx, last, [&](const uint8_t* Text, int32_t End) {
      for (int32_t i = 0; i < End; ++i) {
        const uint8_t c = Text[i];
        if (c == kCR && !SupressCrLf) {
          // Keeps a line end whole. With MaxLen 5 and a CR stored after "abcd", 4 + 2 exceeds 5
          // and the result stays "abcd".
          if (S.size() + 2 > limit) return false;
          S += "\r\n";
        } else {
          S += (c == kCR || c == kLF) ? ' ' : static_cast<char>(c);
        }
        if (S.size() >= limit) return false;
      }
      return true;
    });
  } catch (const std::exception&) {
    return MarkDamaged(kMemoDamaged);
  }
}

int32_t TTdbMemoFile::CalcMemoLength(int32_t BlockIdx) {
  if (BlockIdx <= 0) return 0;
  int64_t length = 0;
  int32_t last = 0;
  const int16_t r = WalkText(BlockIdx, last, [&](const uint8_t* Text, int32_t End) {
    // Each stored CR is read back as two characters, so it counts twice: "ab", CR, "c" takes 4
    // bytes and has length 5.
    length += End + std::count(Text, Text + End, kCR);
    return true;
  });
  if (r < 0) return r;
  // A walk is bounded by the block count, so the length stays far below
  // this; a file of 2^28 full blocks still could pass it.
  if (length > INT32_MAX) return MarkDamaged(kMemoDamaged);
  return static_cast<int32_t>(length);
}

int32_t TTdbMemoFile::ReadString(int32_t BlockIdx, std::string& S) {
  return ReadMemo(BlockIdx, S, false, -1);
}

int32_t TTdbMemoFile::WriteString(int32_t BlockIdx, std::string_view S) {
  if (FDamaged || !FUsableBlockSize) return TdbFailure(kTdbeBlobStorageDamaged);
  if (BlockIdx > 0) {
    // Must come before the first byte goes into the block buffer, because walking the old chain
    // overwrites FWorkBlock. It also lets the new value reuse the blocks just freed.
    const int16_t r = FreeChain(BlockIdx);
    if (r < 0) return r;
  }
  BeginChain();
  uint8_t* block = WorkBlock();
  int32_t pos = 4;
  int32_t first = 0;
  int32_t result = 0;
  // A failure is kept in result, which stops the loop and skips the final block; pos then still
  // equals the block size and would index past the buffer.
  auto store = [&](bool IsLast) {
    const int32_t r = AllocateBlock(block, IsLast);
    if (r < 0) {
      result = r;
      return false;
    }
    if (first == 0) first = r;
    pos = 4;
    return true;
  };
  for (size_t i = 0; i < S.size() && result == 0; ++i) {
    uint8_t c = static_cast<uint8_t>(S[i]);
    if (c == kCR || c == kLF) {
      // CR LF is taken as one line end by skipping the LF, even where the pair falls on a block
      // boundary, since the test looks at S and not at the block.
      if (c == kCR && i + 1 < S.size() && static_cast<uint8_t>(S[i + 1]) == kLF) ++i;
      c = kCR;
    }
    block[pos++] = c;
    if (pos == FBlockSize) store(false);
  }
  if (!S.empty() && result == 0) {
    // There is always room for the terminator, as a full block was stored at once and pos went
    // back to 4. A text of 252 bytes therefore takes two blocks, the second holding only the
    // terminator. The fill clears bytes left from the block before.
    block[pos] = 0;
    std::fill(block + pos + 1, block + FBlockSize, uint8_t{0});
    store(true);
  }
  return EndChain(result, first);
}

// The text's terminator marks the end here, not a link of -1. FreeFrom relies on the walk having
// left the last block in FWorkBlock.
int16_t TTdbMemoFile::FreeOldChain(int32_t First) {
  int32_t last = 0;
  const int16_t r = WalkText(First, last, [](const uint8_t*, int32_t) { return true; });
  if (r < 0) return r;
  return FreeFrom(First, last);
}

void TTdbMemoFile::FillBlockListItem(TBlobBlockListItem& Item) const {
  const uint8_t* text = FWorkBlock.data() + 4;
  Item.BlobSize = -1;
  Item.IsLast = TextEnd(text, FBlockSize - 4) < FBlockSize - 4;
}

// Gives every block one owner: first the free chain, then each value from its first block on.
// Whatever is left without an owner at the end is an error too. A result of 1 from CreateBlockList
// does not stop the check, which then covers the blocks the file has.
int16_t TTdbMemoFile::Check() {
  std::vector<TBlobBlockListItem> list;
  int32_t count = 0;
  int32_t firstFree = 0;
  const int16_t r = CreateBlockList(list, count, firstFree);
  if (r < 0) return r;
  // The chain each block belongs to: 0 none yet, -1 the free chain, else
  // the first block of its value.
  std::vector<int32_t> owner(static_cast<size_t>(count) + 1, 0);
  auto next = [&](int32_t Block) { return list[static_cast<size_t>(Block - 1)].NextBlockNo; };
  for (int32_t b = firstFree; b >= 1 && b <= count; b = next(b)) {
    if (owner[static_cast<size_t>(b)] != 0) return 1;
    owner[static_cast<size_t>(b)] = -1;
  }
  // A value starts at a block no other value block leads to.
  std::vector<bool> led(static_cast<size_t>(count) + 1, false);
  for (int32_t b = 1; b <= count; ++b) {
    const int32_t n = next(b) & 0x0FFFFFFF;
    // Links of free blocks and of blocks holding a text's end are left out, as they do not
    // continue a value and would hide the true start of another.
    if (owner[static_cast<size_t>(b)] == 0 && !list[static_cast<size_t>(b - 1)].IsLast && n >= 1 &&
        n <= count)
      led[static_cast<size_t>(n)] = true;
  }
  for (int32_t start = 1; start <= count; ++start) {
    if (led[static_cast<size_t>(start)] || owner[static_cast<size_t>(start)] != 0) continue;
    for (int32_t b = start;;) {
      int32_t& o = owner[static_cast<size_t>(b)];
      // Meeting the own number is a loop, meeting another is a shared block. If 2 and 3 both link
      // to 5, start 2 claims 5 and start 3 finds it taken, which gives 2. A value that runs into
      // the free chain finds -1 and also gives 2.
      if (o == start) return 1;
      if (o != 0) return 2;
      o = start;
      if (list[static_cast<size_t>(b - 1)].IsLast) break;
      b = next(b) & 0x0FFFFFFF;
      if (b < 1 || b > count) return 1;
    }
  }
  // Blocks no walk reached lie on a loop that nothing enters.
  for (int32_t b = 1; b <= count; ++b)
    if (owner[static_cast<size_t>(b)] == 0) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// TTdbBlobFile

TTdbBlobFile::TTdbBlobFile(std::unique_ptr<TTdbClientStorage> Storage, int32_t BlockSize)
    : TTdbBlockedBinaryFile(std::move(Storage), BlockSize, false) {}

int32_t TTdbBlobFile::ReadFirstBlock(int32_t BlockIdx, int32_t& Size) {
  const int16_t r = ReadBlock(BlockIdx, WorkBlock(), TdbFailure(kTdbeBlobStorageDamaged));
  if (r < 0) return r;
  Size = TdwMemory::ReadInt32(WorkBlock(), 4);
  // The most a chain of every block in use that the file holds could hold.
  const int64_t blocks = std::min<int64_t>(FLastBlock, FStorage->Size() / FBlockSize - 1);
  // With 256-byte blocks and 3 of them in use, a value can hold at most 248 + 2 x 252 = 752 bytes.
  // The test keeps ReadString from allocating memory for a length that cannot be real.
  const int64_t most = int64_t{FBlockSize - 8} + (blocks - 1) * (FBlockSize - 4);
  if (Size < 0 || Size > most) return MarkDamaged(TdbFailure(kTdbeBlobStorageDamaged));
  return 0;
}

int32_t TTdbBlobFile::CalcBlobLength(int32_t BlockIdx) {
  if (BlockIdx <= 0) return 0;
  int32_t size = 0;
  const int32_t r = ReadFirstBlock(BlockIdx, size);
  return r < 0 ? r : size;
}

int32_t TTdbBlobFile::ReadBlobType(int32_t BlockIdx) {
  if (BlockIdx <= 0) return 0;
  int32_t size = 0;
  const int32_t r = ReadFirstBlock(BlockIdx, size);
  if (r < 0) return r;
  if (size < 2) return 0;
  // The unsigned cast keeps types from 0x8000 up positive; otherwise they would look like error
  // codes.
  return static_cast<uint16_t>(TdwMemory::ReadInt16(WorkBlock(), 8));
}

int32_t TTdbBlobFile::ReadString(int32_t BlockIdx, std::string& S) {
  S.clear();
  if (BlockIdx <= 0) return 0;
  try {
    int32_t size = 0;
    int32_t r = ReadFirstBlock(BlockIdx, size);
    if (r < 0) return r;
    S.resize(static_cast<size_t>(size));
    int32_t done = std::min(size, FBlockSize - 8);
    std::memcpy(S.data(), WorkBlock() + 8, static_cast<size_t>(done));
    // The length was checked against the blocks in use, so a loop in the
    // chain ends when the length is covered.
    while (done < size) {
      const int32_t next = TdwMemory::ReadInt32(WorkBlock(), 0);
      // The length rules, not the link: a chain that ends with -1 before all bytes are read is
      // damaged.
      if (!IsChainBlock(next)) {
        S.clear();
        return MarkDamaged(TdbFailure(kTdbeBlobStorageDamaged));
      }
      r = ReadBlock(next, WorkBlock(), TdbFailure(kTdbeBlobStorageDamaged));
      if (r < 0) {
        S.clear();
        return r;
      }
      const int32_t n = std::min(size - done, FBlockSize - 4);
      std::memcpy(S.data() + done, WorkBlock() + 4, static_cast<size_t>(n));
      done += n;
    }
  } catch (const std::exception&) {
    S.clear();
    return MarkDamaged(TdbFailure(kTdbeBlobStorageDamaged));
  }
  return 0;
}

int32_t TTdbBlobFile::WriteString(int32_t BlockIdx, std::string_view S) {
  return WriteData(BlockIdx, S.data(), static_cast<int32_t>(std::min<size_t>(S.size(), INT32_MAX)));
}

int32_t TTdbBlobFile::WriteData(int32_t BlockIdx, const void* Data, int32_t Size) {
  if (FDamaged || !FUsableBlockSize) return TdbFailure(kTdbeBlobStorageDamaged);
  if (BlockIdx > 0) {
    const int16_t r = FreeChain(BlockIdx);
    if (r < 0) return r;
  }
  // The old chain is already free at this point, and the header's 0 on success is the block number
  // that stands for no value.
  if (Size <= 0) return WriteHeader();
  BeginChain();
  const auto* data = static_cast<const uint8_t*>(Data);
  uint8_t* block = WorkBlock();
  TdwMemory::WriteInt32(block, 4, Size);
  int32_t offset = 8;
  int32_t done = 0;
  int32_t first = 0;
  int32_t result = 0;
  while (done < Size) {
    // Only the first block starts its data at 8, behind the length. 600 bytes in 256-byte blocks
    // are split into 248, 252 and 100, and the last block is zeroed from byte 104 on, where data
    // of the block before still stands.
    const int32_t n = std::min(Size - done, FBlockSize - offset);
    std::memcpy(block + offset, data + done, static_cast<size_t>(n));
    done += n;
    if (done == Size) std::fill(block + offset + n, block + FBlockSize, uint8_t{0});
    const int32_t r = AllocateBlock(block, done == Size);
    if (r < 0) {
      result = r;
      break;
    }
    if (first == 0) first = r;
    offset = 4;
  }
  return EndChain(result, first);
}

int16_t TTdbBlobFile::FreeOldChain(int32_t First) {
  int32_t size = 0;
  const int32_t r = ReadFirstBlock(First, size);
  if (r < 0) return static_cast<int16_t>(r);
  BeginChain();
  // ReadFirstBlock does not enter the block in the walk, so it is done by hand; otherwise a link
  // back to First would go unnoticed at first.
  VisitOnce(First);
  int32_t last = First;
  // The length tells how many links to follow. For 600 bytes in 256-byte blocks, covered runs 248,
  // 500, 752, so two links are followed and the third block is the last.
  for (int64_t covered = FBlockSize - 8; covered < size; covered += FBlockSize - 4) {
    last = TdwMemory::ReadInt32(WorkBlock(), 0);
    const int16_t rb = WalkTo(last, TdbFailure(kTdbeBlobStorageDamaged));
    if (rb < 0) return rb;
  }
  return FreeFrom(First, last);
}

void TTdbBlobFile::FillBlockListItem(TBlobBlockListItem& Item) const {
  // Holds a length only for a value's first block; in later blocks the same four bytes are data. A
  // single block does not tell which it is, so the reader of the list must know.
  Item.BlobSize = TdwMemory::ReadInt32(FWorkBlock.data(), 4);
  Item.IsLast = false;
}

}  // namespace tdb
