// Memo and blob files: block files that keep a table's long values outside
// its records. A record holds only the number of a value's first block
// (0 = no value).
//
// Stored form (little-endian). The file is an array of blocks of B bytes;
// block n starts at byte n * B.
//   Block 0, the header, always plain; only its first 12 bytes count:
//     0  int32  head of the free chain; above the last block: none, the next
//               block is appended
//     4  int32  last block in use
//     8  int32  block size B (0 reads as 4096); a memo file always has 256
//   Every other block is enciphered as a whole with the table's cipher
//   object when the table has one. Plain, it starts with
//     0  int32  next block of its chain (free blocks: of the free chain);
//               -1 ends a chain written at table levels 5 and 6
//   Blob chains: the first block holds the blob's byte length at 4 and data
//   from 8, every further block data from 4, as many blocks as the length
//   needs.
//   Memo chains: text bytes from 4 in every block; the text ends at the
//   first byte 0 or 26. A block without one is full and the text goes on in
//   its next block. Every line end (CR LF, a lone CR or a lone LF) is stored
//   as one CR and read back as CR LF.
//   Writing a value takes blocks from the free chain before the file grows.
//   Each block written names as its next the block the next allocation will
//   give, so a chain links while it is written.
//
// Results: block numbers (0 or above) or the engine's negated codes: -2
// read or open failure, -3 write failure, -112 damaged memo chain, -113
// damaged blob storage or any write to a damaged file, -156 file too large.
// The block files record no error message: their caller adds the table's
// name. A file found damaged refuses every write until it is opened again
// and keeps serving reads. Chain walks never take more steps than the file
// has blocks, and a value never claims more bytes than its chain can hold.
//
// Threads: one table object uses a block file at a time; other sessions'
// writes become visible through Update.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tdb {

class TTdbClientStorage;
class TTdbEncryption;
class TTdbStoragePageSite;

// One block of a file as the storage check sees it.
struct TBlobBlockListItem {
  int32_t BlobSize = 0;     // blob: the block's size field; memo: -1
  int32_t NextBlockNo = 0;  // the block's next pointer
  int32_t RecordNo = 0;     // the record claiming the block (filled by the check)
  int32_t FieldNo = 0;
  bool IsLast = false;  // memo: the block holds the text's end
};

// Largest block a file may declare.
inline constexpr int32_t kTdbMaxBlobBlockSize = 65768;
// Highest head of the free chain a file may have before it is full.
inline constexpr int32_t kTdbMaxBlobBlockNo = 0x0FFFFFFF;

class TTdbBlockedBinaryFile {
 public:
  TTdbBlockedBinaryFile(const TTdbBlockedBinaryFile&) = delete;
  TTdbBlockedBinaryFile& operator=(const TTdbBlockedBinaryFile&) = delete;
  // Closes.
  virtual ~TTdbBlockedBinaryFile();

  // Creates the file (emptying an existing one) with an empty header and
  // leaves it closed. 0, or -3.
  int16_t NewFile();
  // Opens the file and reads its header. A block size outside 16 to 65768,
  // or one the page cache cannot take, and a free-chain head or last block
  // the file cannot hold, set Damaged. 0, or -2 when the file cannot be
  // opened or its header read.
  int16_t Open(bool ReadOnly, bool Exclusive);
  // Nothing when not open.
  void Close();
  bool IsOpen() const;
  // Drops every value: the file is cut to its header. 0, or -3. On a
  // closed file the operations below answer their failure code (value
  // writes -113) and touch nothing.
  int16_t Empty();
  // The storage's Flush and UpdateDir; 0, or -3.
  int16_t Flush();
  int16_t UpdateDir();
  // Drop unsaved changes / another session's changes, then reread the
  // header. 0, or -2.
  int16_t Undo();
  int16_t Update();
  int64_t GetFileSize() const;

  // Takes cipher object, fixed-size flag, block size and damaged flag.
  void Assign(const TTdbBlockedBinaryFile& Source);
  // Reads the value at BlockIdx of Source and writes it here as a new chain:
  // its first block, or an error.
  int32_t CopyFrom(TTdbBlockedBinaryFile& Source, int32_t BlockIdx);
  // One item per block behind the header, CountBlocks of them (the file's
  // whole blocks, or the last block when fewer are in use); FirstFreeBlock
  // the free chain's head. 1 when the file is shorter than the header says,
  // else 0; a read error is returned and leaves the list empty.
  int16_t CreateBlockList(std::vector<TBlobBlockListItem>& BlockList, int32_t& CountBlocks,
                          int32_t& FirstFreeBlock);

  // The value at BlockIdx (0: empty) as bytes. 0, or an error.
  virtual int32_t ReadString(int32_t BlockIdx, std::string& S) = 0;
  // Writes S over the value at BlockIdx (0: none): the old chain is freed
  // first. The new first block (0 for an empty S), or an error.
  virtual int32_t WriteString(int32_t BlockIdx, std::string_view S) = 0;
  virtual int16_t Check() = 0;

  int16_t Version() const { return FVersion; }
  // The table level: 5 and 6 end chains with -1 and free them along it.
  void SetVersion(int16_t Value) { FVersion = Value; }
  TTdbEncryption* Encryption() const { return FEncryption; }
  // Not owned; null for a plain file.
  void SetEncryption(TTdbEncryption* Value) { FEncryption = Value; }
  int32_t BlockSize() const { return FBlockSize; }
  // For a file not yet created.
  void SetBlockSize(int32_t Value) { FBlockSize = Value; }
  bool FixedBlockSize() const { return FFixedBlockSize; }
  void SetFixedBlockSize(bool Value) { FFixedBlockSize = Value; }
  bool Damaged() const { return FDamaged; }
  // The free chain's head and the last block in use, as last read or
  // written.
  int32_t NextBlock() const { return FNextBlock; }
  int32_t LastBlock() const { return FLastBlock; }
  TTdbClientStorage& Storage() const { return *FStorage; }

 protected:
  // Takes the storage over; it is named already.
  TTdbBlockedBinaryFile(std::unique_ptr<TTdbClientStorage> Storage, int32_t BlockSize, bool Fixed);

  // Levels 1 to 4: walk the chain at First to its end as the value's own
  // rules say, then hand it to FreeFrom.
  virtual int16_t FreeOldChain(int32_t First) = 0;
  // Fills BlobSize and IsLast of Item from FWorkBlock.
  virtual void FillBlockListItem(TBlobBlockListItem& Item) const = 0;

  // Bytes of a block as a buffer.
  uint8_t* WorkBlock() { return FWorkBlock.data(); }
  uint8_t* TempBlock() { return FTempBlock.data(); }

  // Deciphers block BlockNo into Block. 0, -2 (not readable), or Damaged
  // (a number outside the blocks in use, or blocks of an unusable size).
  int16_t ReadBlock(int32_t BlockNo, uint8_t* Block, int16_t Damaged);
  // Writes the enciphered form of Block at BlockNo; Block stays plain. 0,
  // or -3.
  int16_t WriteBlock(int32_t BlockNo, const uint8_t* Block);
  int16_t ReadHeader();
  int16_t WriteHeader();
  // Runs Action on the open storage: 0, or Failure when the file is closed
  // or Action fails.
  template <typename TAction>
  int16_t OnStorage(int16_t Failure, TAction&& Action);
  // The next block of a walk along a chain into FWorkBlock: 0, a read
  // error, or Damaged (set) when the walk met Block before or Block is not
  // in use. requires: BeginChain at the walk's start.
  int16_t WalkTo(int32_t Block, int16_t Damaged);
  // Starts a walk along a chain or the writing of a value: forgets the
  // blocks met so far.
  void BeginChain() { FChainBlocks.clear(); }
  // False when the current walk or write met Block before: the chain
  // loops.
  bool VisitOnce(int32_t Block) { return FChainBlocks.insert(Block).second; }
  // Writes Block into a free or new block and returns its number, or an
  // error. The block's next pointer is set to -1 when IsLast, else to the
  // block the next allocation will give.
  int32_t AllocateBlock(uint8_t* Block, bool IsLast);
  // Ends the writing of a value: writes the header and answers the value's
  // first block, or Result or the header's failure.
  int32_t EndChain(int32_t Result, int32_t First);
  // Frees the chain at First (0 or below: nothing) by the rules of the
  // file's version.
  int16_t FreeChain(int32_t First);
  // Puts the chain First..Last on the free chain; FWorkBlock holds block
  // Last.
  int16_t FreeFrom(int32_t First, int32_t Last);
  // Sets Damaged; returns Code.
  int16_t MarkDamaged(int16_t Code) {
    FDamaged = true;
    return Code;
  }
  // A block number that may name a block of a chain: 1 to the last block.
  bool IsChainBlock(int32_t BlockNo) const { return BlockNo >= 1 && BlockNo <= FLastBlock; }

  std::unique_ptr<TTdbClientStorage> FStorage;
  std::unique_ptr<TTdbStoragePageSite> FPage;
  TTdbEncryption* FEncryption = nullptr;  // not owned
  bool FFixedBlockSize;
  bool FUsableBlockSize = false;  // blocks can be read and written
  int32_t FBlockSize;
  int16_t FVersion = 6;
  int32_t FNextBlock = 1;
  int32_t FLastBlock = 0;
  bool FDamaged = false;
  std::vector<uint8_t> FWorkBlock;
  std::vector<uint8_t> FTempBlock;

 private:
  // Blocks the current walk visited or the current write took from the
  // free chain.
  std::unordered_set<int32_t> FChainBlocks;
};

// Single-byte text in 256-byte blocks.
class TTdbMemoFile final : public TTdbBlockedBinaryFile {
 public:
  explicit TTdbMemoFile(std::unique_ptr<TTdbClientStorage> Storage);

  // The text at BlockIdx with every stored CR as CR LF (a blank with
  // SupressCrLf) and every stored LF as a blank; at most MaxLen characters
  // (below 0: no limit), a CR LF that would pass MaxLen left out. BlockIdx
  // 0 or below: empty. 0, or an error.
  int16_t ReadMemo(int32_t BlockIdx, std::string& S, bool SupressCrLf, int32_t MaxLen);
  // The length ReadMemo delivers without limit; 0 for BlockIdx 0 or below.
  int32_t CalcMemoLength(int32_t BlockIdx);

  int32_t ReadString(int32_t BlockIdx, std::string& S) override;
  int32_t WriteString(int32_t BlockIdx, std::string_view S) override;
  // 0 when the free chain and the value chains are sound; 1 when a chain
  // (the free chain or a value's) loops or leaves the file; 2 when a block
  // belongs to two chains. A read error is returned.
  int16_t Check() override;

 protected:
  int16_t FreeOldChain(int32_t First) override;
  void FillBlockListItem(TBlobBlockListItem& Item) const override;

 private:
  // Walks the chain at BlockIdx: calls Visit(block, text bytes) for each
  // block, the text ending at its terminator. Last gets the last block.
  template <typename TVisit>
  int16_t WalkText(int32_t BlockIdx, int32_t& Last, TVisit&& Visit);
};

// Byte strings with their length, in blocks of the services' blob block size.
class TTdbBlobFile final : public TTdbBlockedBinaryFile {
 public:
  // BlockSize: the block size of a new file (the services'
  // DefBlobBlockSize); Open takes the header's.
  TTdbBlobFile(std::unique_ptr<TTdbClientStorage> Storage, int32_t BlockSize);

  // Writes Size bytes of Data over the value at BlockIdx: the first block,
  // 0 for Size 0, or an error.
  int32_t WriteData(int32_t BlockIdx, const void* Data, int32_t Size);
  // The byte length of the value at BlockIdx (0 for 0); -113 for a length
  // its chain cannot hold.
  int32_t CalcBlobLength(int32_t BlockIdx);
  // The first two bytes of the value as a 16-bit number; 0 for a value
  // shorter than 2 bytes.
  int32_t ReadBlobType(int32_t BlockIdx);

  int32_t ReadString(int32_t BlockIdx, std::string& S) override;
  int32_t WriteString(int32_t BlockIdx, std::string_view S) override;
  int16_t Check() override { return 0; }

 protected:
  int16_t FreeOldChain(int32_t First) override;
  void FillBlockListItem(TBlobBlockListItem& Item) const override;

 private:
  // Reads the first block at BlockIdx into FWorkBlock and its length, which
  // must be one the file's blocks can hold.
  int32_t ReadFirstBlock(int32_t BlockIdx, int32_t& Size);
};

}  // namespace tdb
