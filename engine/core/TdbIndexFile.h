// The index file: one index of a table in a file of its own. Page 0 holds
// the file's magic and version, the tree header and, behind it, the key
// count and the index definition; the tree's pages follow. Which tree keeps
// the keys is read from page 0: the B-tree of fixed-size keys
// (TdbBTree.h) or, for level-6 indexes with keys of varying size, the B+
// tree (TdbBPlusTree.h). At table level 6 the base table gives the file's
// storage the table's cryptor, so that the page cache enciphers every page;
// the index file itself enciphers nothing.
//
// Page 0 (little-endian; T = tree header position + tree header size):
//   B-tree, versions 4 to 6:  0 uint32 magic 0x00E537AF, 4 int16 version,
//                             6 B-tree header (24 bytes; T = 30)
//   B+ tree, version 6:       0 uint32 magic 0xA66678C9, 4 int16 version,
//                             6 B+ tree header (22 bytes; T = 28)
//   B-tree, versions 1 to 3:  no magic; 0 B-tree header (14 bytes; T = 14)
// Behind the tree header, versions 4 to 6:
//   T     int32  number of keys
//   T+4   byte   not written
//   T+5   byte   1 = calculated index (the key is an expression)
//   T+6   byte   1 = unique
//   T+7   int16  number of levels n
//   T+9   on columns: n levels of 5 bytes: int16 column number (from 1; bit
//         15 set = descending), int16 size, byte column type code;
//         calculated: byte result type, int16 result size, int16 expression
//         length m, m UTF-16 units (from version 5 a procedural expression
//         starts with "@")
//   then  int16  key size in bytes (record number included)
// Behind the tree header, versions 1 to 3:
//   T     50 bytes  the index definition in its fixed 50-byte form
//                   (TdbDefinitions.h)
//   T+50  byte      not written
//   T+51  int32     number of keys
//   T+55  int32     key size (readers take the low 16 bits)
//
// Results follow the engine's convention: 0 or above is success, -code a
// failure whose error went to OnError (or, without one, to the services'
// last error). Errors: -4 creating, -10 closing, -28 inconsistent file, -37
// missing file, -61 too many levels, -90 writing, -91 reading.
//
// Threads: one thread at a time, as the trees.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbBTree.h"
#include "engine/core/dwFormat.h"

namespace tdb {

class TTdbClientStorage;
class TTdbEncryption;
class TTdbServices;
class TTdbSortDef;
class TTdbStoragePageSite;

enum TTdbIndexKind : uint8_t { tikUnknown, tikUser, tikTemporary, tikAdl, tikConstraint };

// Records an error: the engine's code and its message arguments.
using TTdbErrorFunction = std::function<void(int16_t Code, std::span<const FormatArg> Params)>;
// Tells Achieved of Total; 1 asks to stop where the operation allows it.
using TTdbProgressFunc = std::function<int16_t(int32_t Achieved, int32_t Total)>;
// The next key of a bulk insert into Item (a buffer of the key size) with
// its size; Ordered when the keys come in index order. False when there are
// no more.
using TTdbGetIndexItemFunc =
    std::function<bool(void* Param, uint8_t* Item, int32_t& ItemSize, bool& Ordered)>;

inline constexpr uint32_t kTdbBTreeIndexMagic = 0x00E537AF;
inline constexpr uint32_t kTdbBPlusIndexMagic = 0xA66678C9;
// Work buffers an index file lends out (GetWorkInfo).
inline constexpr int32_t kTdbIndexWorkInfos = 5;

class TTdbIndexFile {
 public:
  // No definition, no tree, closed. Services (not owned, may be null) take
  // the errors when no OnError is set and make the calculations of
  // calculated indexes; Version is the table level. requires: Services
  // outlives the object.
  TTdbIndexFile(TTdbServices* Services, std::unique_ptr<TTdbClientStorage> Storage,
                uint16_t Version);
  // A closed index file over Storage (another client of IndexFile's file)
  // with IndexFile's definition, name, file name and open mode; its tree
  // is IndexFile's cloned onto Storage. Open reads the file's own state.
  static std::unique_ptr<TTdbIndexFile> CreateCopy(const TTdbIndexFile& IndexFile,
                                                   std::unique_ptr<TTdbClientStorage> Storage);
  // Closes without flushing.
  ~TTdbIndexFile();
  TTdbIndexFile(const TTdbIndexFile&) = delete;
  TTdbIndexFile& operator=(const TTdbIndexFile&) = delete;

  // Takes IndexDef over. -61 for more than 256 levels (10 below version 4);
  // IndexDef is dropped then.
  int16_t SetIndexDefinition(std::unique_ptr<TTdbSortDef> IndexDef);
  // Creates the file FileName with an empty tree of PageSize-byte pages,
  // the definition and key count 0, and leaves it open. From version 6 a
  // definition with keys of varying size gets a B+ tree, any other a
  // B-tree. -4 when it cannot (no definition, a definition or key that
  // page 0 or a page cannot hold, a failing file).
  // requires: a definition and a compare function.
  int16_t NewStorage(uint16_t Version, int32_t PageSize);
  // Opens FileName and reads tree, key count and definition from page 0.
  // -37 when the file does not exist, -28 when it cannot be read or page 0
  // contradicts itself; both mark the index lost.
  // requires: a compare function.
  int16_t Open();
  // Flushes first when Update. Frees the work buffers, the definition and
  // the tree and closes the storage; 0 when not open, -10 on failure.
  int16_t Close(bool Update);

  // Key operations. requires: open; Key buffers of IndSize bytes.
  // Inserts Item; the key count grows only when the tree took it (the
  // B-tree keeps no two equal keys). 0, or -90.
  int16_t Add_Index(const void* Item, uint16_t ItemSize);
  // Deletes Key; the key count falls only when Key was there. 0, or -90.
  int16_t Loesche_Index(const void* Key);
  // Writes New over Old where the tree can keep its order so (see
  // TTdbTreeBase::ReplaceInPlace): 0; 1 when it cannot and nothing changed
  // (delete Old and add New instead); 2 when it cannot and Old is deleted
  // (add New); -90.
  int16_t ReplaceKeyInPlace(const void* Old, const void* New);
  // Key itself or the first key above it copied over Key: 0; 1 when there
  // is none (a non-empty index leaves its last key in Key); -91.
  int16_t Suche_Index(void* Key);
  // The first / last key into Key: 0; 1 for an empty index; -91.
  int16_t Erster_Index(void* Key);
  int16_t Letzter_Index(void* Key);
  // The key after / before Key over Key: 0; 1 at the end; -1 when Key is
  // not in the index; -91.
  int16_t Naechster_Index(void* Key);
  int16_t Vorheriger_Index(void* Key);
  // The same from From (the key after when Up) into To, which may be From.
  int16_t StepKey(const void* From, void* To, bool Up);
  // Hands Sink the keys from the first not below Lower on, in order, until
  // it refuses one or they end: 0, or -91 (also when Sink raises).
  int16_t WalkKeys(const void* Lower, TTdbItemSink& Sink);
  // Removes every key. 0, or -90.
  int16_t Clear_Index();
  // Inserts every item GetIndexItemFunc(Param, ...) delivers, telling
  // ProgressFunc (when given) 0, every 1000 items, and Count of Count at
  // the end. The items are taken as runs in key order (a run ends before
  // an item below the one before it): a run into an empty index, or one of
  // more than 4096 items, is bulk-loaded into the tree bottom-up (merged
  // with the keys already there); a shorter one is inserted item by item,
  // and so is everything in a B-tree of versions 1 to 3. Ordered is not
  // read. 0; an engine error becomes the services' last error (-code), any
  // other failure error 52.
  int16_t BulkInsert(void* Param, int32_t Count, const TTdbProgressFunc& ProgressFunc,
                     const TTdbGetIndexItemFunc& GetIndexItemFunc);
  // Writes the changed pages (nothing when read-only). 0, or -90.
  int16_t Flush();
  // Drop unsaved pages; drop cached pages after another session wrote;
  // bring the file's directory entry up to date.
  void Undo();
  void Update();
  void UpdateDir();

  // The key count in page 0; 0 when not open.
  int32_t GetItemCount();
  int32_t ItemCount() { return GetItemCount(); }
  int32_t CalcPageSizeForCapacity(int32_t Capacity) const;
  // A zeroed buffer of the key size.
  std::vector<uint8_t> CreateLongIndexInfo() const;
  // Work buffer Index (0 to 4) of the key size, made on first use; null
  // outside 0 to 4 or without a definition.
  uint8_t* GetWorkInfo(int32_t Index);
  // Name without an ".ind" or ".tdbi" extension names this index.
  bool IsSameName(std::u16string_view Name) const;

  TTdbIndexKind Kind() const { return FKind; }
  void SetKind(TTdbIndexKind Value) { FKind = Value; }
  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Value) { FName = std::move(Value); }
  TTdbSortDef* IndexDef() const { return FIndexDef.get(); }
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(std::u16string Value) { FFileName = std::move(Value); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  // The definition is unique, or the index is the primary key.
  bool MustBeUnique() const;
  bool Unique() const;
  // Sets the definition's unique flag.
  void SetUnique(bool Value);
  bool IsPrimaryKey() const { return FIsPrimary; }
  // Also makes the definition unique when Value.
  void SetPrimary(bool Value);
  bool IsAutomatic() const { return FKind == tikAdl || FKind == tikConstraint; }
  // Open and calculated.
  bool Calculated() const;
  // The tree's version; the table level while there is no tree.
  uint16_t Version() const;
  // The definition's key size; 0 without one.
  int32_t IndSize() const;
  TVglFun CompareFunction() const { return FCompareFunction; }
  void SetCompareFunction(TVglFun Value) { FCompareFunction = Value; }
  // The compare function orders every two keys of the file (the record
  // number decides between equal keys), so that no key equals another: the
  // B+ tree's walks then step inside a leaf without comparing. Takes effect
  // at the next NewStorage or Open.
  void SetDistinctKeys(bool Value) { FDistinctKeys = Value; }
  TTdbEncryption* Encryption() const { return FEncryption; }
  void SetEncryption(TTdbEncryption* Value) { FEncryption = Value; }
  const TTdbErrorFunction& OnError() const { return FOnError; }
  void SetOnError(TTdbErrorFunction Value) { FOnError = std::move(Value); }
  bool IsOpen() const { return FIsOpen; }
  // The file was missing or unreadable at the last Open: rebuild it.
  bool IsLost() const { return FIsLost; }
  void SetIsLost(bool Value) { FIsLost = Value; }
  TTdbTreeBase* Tree() const { return FTree.get(); }
  TTdbClientStorage& Storage() const { return *FStorage; }
  // What the tree hands the compare function as its parameter: the address
  // of a TTdbSortDef* that always names the current definition.
  void* CompareParam() { return &FIndexDefRef; }

 private:
  // The positions of page 0's fields for the tree in FTree.
  void SetLayout();
  void WriteDefinition();
  void ReadDefinition();
  void SetItemCount(int32_t Value);
  void SetDefinition(std::unique_ptr<TTdbSortDef> IndexDef);
  // Inserts Item and counts it when the tree took it.
  void Insert(const void* Item, uint16_t ItemSize);
  void CheckOpen() const;
  // Records Code with Args and answers -Code.
  int16_t Error(int16_t Code, std::initializer_list<FormatArg> Args = {});
  // Runs a key change on the open tree; any failure is error 90.
  template <typename TChange>
  int16_t ChangeKeys(TChange&& Change);
  // Runs Find(key size) on the open tree and answers its result; any
  // failure is error 91.
  template <typename TFind>
  int16_t FindKey(TFind&& Find);
  // Raises the damage that Open reports as error 28.
  [[noreturn]] void RaiseInconsistent() const;
  void DropTree();
  void MakeBPlusTree(uint16_t Version);

  TTdbServices* FServices;  // not owned
  TTdbIndexKind FKind = tikUnknown;
  uint16_t FVersion;
  std::unique_ptr<TTdbSortDef> FIndexDef;
  TTdbSortDef* FIndexDefRef = nullptr;  // FIndexDef.get(), for the compare function
  std::unique_ptr<std::array<std::vector<uint8_t>, kTdbIndexWorkInfos>> FWorkInfos;
  int32_t FIsUniqueOffset = 0;
  int32_t FItemCountOffset = 0;
  int32_t FDefinitionOffset = 0;  // T
  std::u16string FName;
  std::u16string FFileName;
  std::unique_ptr<TTdbClientStorage> FStorage;
  std::unique_ptr<TTdbStoragePageSite> FPageSite;
  bool FReadOnly = false;
  bool FExclusive = false;
  TTdbErrorFunction FOnError;
  TVglFun FCompareFunction;
  TTdbEncryption* FEncryption = nullptr;  // not owned, not used here
  bool FIsPrimary = false;
  std::unique_ptr<TTdbTreeBase> FTree;
  bool FBPlus = false;  // FTree is the B+ tree
  bool FDistinctKeys = false;
  bool FIsOpen = false;
  bool FIsLost = false;
};

}  // namespace tdb
