// The records of the procedural interface, passed by address between the
// components and the interface. A text field of n WC is n UTF-16 code units
// holding a zero-terminated text (the last unit is kept for the zero when
// the text fills the field).
//
// Six records travel byte for byte in the remote protocol and have a fixed
// little-endian layout, checked below at compile time (sizes and offsets in
// bytes):
// - TTdbDatabaseInfo, 4: ManagementLevel i16 @0, EncryptionMethod i16 @2.
// - TTdbRltnInfo, 20: nRecs i32 @0, nFields u16 @4, RecSize u16 @6, FSize
//   i32 @8, TotalSize i32 @12, MemoOkay u8 @16, BlobOkay u8 @17, 2 padding.
// - TTdbCheckSpec, 596: ConstraintType i16 @0, Name 41 WC @2,
//   SearchCondition 256 WC @84.
// - TTdbFullTextDefinition, 1820: IndexTable 45 WC @0, Relation 41 WC @90,
//   FieldList 256 WC @172 (names each ended by a zero, one more zero after
//   the last), ExtendedCharSet 256 WC @684, ContraIndex 256 WC @1196,
//   ContraIndexIsAnsi u8 @1708, 1 padding, MaskField 41 WC @1710,
//   MaxReference i32 @1792, WorkStep i32 @1796, UseExistingIndexTable,
//   IncludeNewWords, ScanHtml, ScanRTF, MinimalMode u8 @1800..1804, 3
//   padding, RecordsRead i32 @1808, SizeOfIndexTable i32 @1812,
//   SizeOfRelTable i32 @1816 (the last three are results).
// - TTdbFullTextSearch, 1636: IndexTable 45 WC @0, RelationList 256 WC @90,
//   Expression 256 WC @602, ExtendedCharSet 256 WC @1114, Operators 4 WC
//   @1626, Mask i16 @1634.
// - TTdbTableUsage, 276032: ItemCount, UserCount, ReadCount, UpgradeCount,
//   WriteCount, WaitCount, WaitWriteCount, UpdateCount i32 @0, 4, ..., 28;
//   UserInfo @32: 1000 entries of 276 bytes, one per session slot of the
//   table's lock file: SessionName 128 WC @0, SessionId i32 @256, InUse u8
//   @260, 3 padding, TableLock i32 @264 (none 0, read 1, upgrade 2, write
//   -1), Reserved i32 @268, EditRecNo i32 @272.
// The other records are given by their fields in order.
//
// These interface records live in namespace tdb::api: the storage core has
// an in-memory TTdbTableUsage of its own.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tdb::api {

static_assert(std::endian::native == std::endian::little,
              "the interface records are little-endian in memory");

enum TTdbCharSet : uint8_t { tcsAnsi, tcsOem };
enum TTdbTableFormat : uint8_t { tffDBase, tffSDF, tffMyBase, tffTdb };
enum TTdbBatchMode : uint8_t { tbmAppend, tbmUpdate, tbmAppendUpdate, tbmCopy, tbmDelete };
enum TTdbBlobFormat : uint8_t {
  tbfUnknown,
  tbfBMP,
  tbfPCX,
  tbfWAV,
  tbfWMF,
  tbfGIF,
  tbfJPG,
  tbfPNG
};

#pragma pack(push, 1)

struct TTdbDatabaseInfo {
  int16_t ManagementLevel;
  int16_t EncryptionMethod;
};

struct TTdbRltnInfo {
  int32_t nRecs;
  uint16_t nFields;
  uint16_t RecSize;
  int32_t FSize;
  int32_t TotalSize;
  uint8_t MemoOkay;
  uint8_t BlobOkay;
  uint8_t Padding[2];
};

struct TTdbCheckSpec {
  int16_t ConstraintType;
  char16_t Name[41];
  char16_t SearchCondition[256];
};

struct TTdbFullTextDefinition {
  char16_t IndexTable[45];
  char16_t Relation[41];
  char16_t FieldList[256];
  char16_t ExtendedCharSet[256];
  char16_t ContraIndex[256];
  uint8_t ContraIndexIsAnsi;
  uint8_t Padding1;
  char16_t MaskField[41];
  int32_t MaxReference;
  int32_t WorkStep;
  uint8_t UseExistingIndexTable;
  uint8_t IncludeNewWords;
  uint8_t ScanHtml;
  uint8_t ScanRTF;
  uint8_t MinimalMode;
  uint8_t Padding2[3];
  int32_t RecordsRead;
  int32_t SizeOfIndexTable;
  int32_t SizeOfRelTable;
};

struct TTdbFullTextSearch {
  char16_t IndexTable[45];
  char16_t RelationList[256];
  char16_t Expression[256];
  char16_t ExtendedCharSet[256];
  char16_t Operators[4];
  int16_t Mask;
};

struct TTdbUserInfo {
  char16_t SessionName[128];
  int32_t SessionId;
  uint8_t InUse;
  uint8_t Padding[3];
  int32_t TableLock;
  int32_t Reserved;
  int32_t EditRecNo;
};

struct TTdbTableUsage {
  int32_t ItemCount;
  int32_t UserCount;
  int32_t ReadCount;
  int32_t UpgradeCount;
  int32_t WriteCount;
  int32_t WaitCount;
  int32_t WaitWriteCount;
  int32_t UpdateCount;
  TTdbUserInfo UserInfo[1000];
};

#pragma pack(pop)

static_assert(sizeof(TTdbDatabaseInfo) == 4);
static_assert(offsetof(TTdbDatabaseInfo, EncryptionMethod) == 2);

static_assert(sizeof(TTdbRltnInfo) == 20);
static_assert(offsetof(TTdbRltnInfo, nFields) == 4);
static_assert(offsetof(TTdbRltnInfo, RecSize) == 6);
static_assert(offsetof(TTdbRltnInfo, FSize) == 8);
static_assert(offsetof(TTdbRltnInfo, TotalSize) == 12);
static_assert(offsetof(TTdbRltnInfo, MemoOkay) == 16);
static_assert(offsetof(TTdbRltnInfo, BlobOkay) == 17);

static_assert(sizeof(TTdbCheckSpec) == 596);
static_assert(offsetof(TTdbCheckSpec, Name) == 2);
static_assert(offsetof(TTdbCheckSpec, SearchCondition) == 84);

static_assert(sizeof(TTdbFullTextDefinition) == 1820);
static_assert(offsetof(TTdbFullTextDefinition, Relation) == 90);
static_assert(offsetof(TTdbFullTextDefinition, FieldList) == 172);
static_assert(offsetof(TTdbFullTextDefinition, ExtendedCharSet) == 684);
static_assert(offsetof(TTdbFullTextDefinition, ContraIndex) == 1196);
static_assert(offsetof(TTdbFullTextDefinition, ContraIndexIsAnsi) == 1708);
static_assert(offsetof(TTdbFullTextDefinition, MaskField) == 1710);
static_assert(offsetof(TTdbFullTextDefinition, MaxReference) == 1792);
static_assert(offsetof(TTdbFullTextDefinition, WorkStep) == 1796);
static_assert(offsetof(TTdbFullTextDefinition, UseExistingIndexTable) == 1800);
static_assert(offsetof(TTdbFullTextDefinition, MinimalMode) == 1804);
static_assert(offsetof(TTdbFullTextDefinition, RecordsRead) == 1808);
static_assert(offsetof(TTdbFullTextDefinition, SizeOfIndexTable) == 1812);
static_assert(offsetof(TTdbFullTextDefinition, SizeOfRelTable) == 1816);

static_assert(sizeof(TTdbFullTextSearch) == 1636);
static_assert(offsetof(TTdbFullTextSearch, RelationList) == 90);
static_assert(offsetof(TTdbFullTextSearch, Expression) == 602);
static_assert(offsetof(TTdbFullTextSearch, ExtendedCharSet) == 1114);
static_assert(offsetof(TTdbFullTextSearch, Operators) == 1626);
static_assert(offsetof(TTdbFullTextSearch, Mask) == 1634);

static_assert(sizeof(TTdbUserInfo) == 276);
static_assert(offsetof(TTdbUserInfo, SessionId) == 256);
static_assert(offsetof(TTdbUserInfo, InUse) == 260);
static_assert(offsetof(TTdbUserInfo, TableLock) == 264);
static_assert(offsetof(TTdbUserInfo, EditRecNo) == 272);
static_assert(sizeof(TTdbTableUsage) == 276032);
static_assert(offsetof(TTdbTableUsage, UpdateCount) == 28);
static_assert(offsetof(TTdbTableUsage, UserInfo) == 32);

// The records given by their fields in order.

struct TTdbIndexInfoBlock {
  char16_t Name[45];
  uint16_t KeySize;
  uint16_t Order;
  uint16_t Height;
  int64_t Cap;
  int32_t PageSize;
};

struct TTdbTableInfo {
  char16_t FileName[256];  // table file path
  int16_t Level;           // table level 1..6
  char16_t Language[41];   // collation name
  uint8_t EncryptionMethod;
  int32_t Capacity;  // expected record count
};

struct TTdbNetParams {
  char16_t NetDirs[256];
  char16_t PrivateDir[256];
  uint32_t StationNo;
  char16_t StationName[41];
  char16_t ReadOnlyDirs[256];
  int32_t ServerTimeout;  // milliseconds
};

struct TTdbKeySpec {
  bool IsPrimaryKey;
  char16_t Name[41];
  char16_t Fields[256];  // the key's column list
};

struct TTdbIntegrityRuleSpec {
  char16_t Name[41];
  char16_t MasterTable[45];
  char16_t MasterIndexSpec[256];  // the parent's columns
  char16_t IndexSpec[256];        // the child's columns
  int16_t InsertAction;
  int16_t UpdateAction;
  int16_t DeleteAction;
};

struct TTdbFieldSpec {
  int16_t No;
  char16_t Name[41];
  uint8_t Options;
  char16_t RangeOrFormula[256];
  char16_t SelectOrLink[2001];
  int16_t FldType;  // column type code
  int32_t Param;
  int16_t InternalPosition;
  int16_t InternalSize;
};

struct TTdbFullTextIndexSpec {
  char16_t Name[41];
  char16_t Fields[1024];
  char16_t Separators[1024];
  char16_t Dictionary[41];
};

struct TTplUnit {
  char16_t FilePath[256];
  char16_t PrimaryTable[41];
  char16_t ActiveClassName[41];
  const char16_t* Source;  // zero-terminated
  bool IsJob;
};

// Call-backs. Progress: 1 asks to cancel where the operation can.
using TTdbProgressFunc = int16_t (*)(int32_t Achieved, int32_t Total);
using TTdbProgressFunc2 = int16_t (*)(int32_t Achieved, int32_t Total, void* Param);
// Puts the table's password into Key (256 characters) and answers 0, or
// any other value to give up.
using TTdbPasswordCallback = int16_t (*)(int16_t SessHdl, const char16_t* TableName, char16_t* Key);
using TTdbTableCallback = void (*)(int16_t SessHdl, int16_t TableHdl, int32_t TRecNo1,
                                   int32_t RecNo2);

}  // namespace tdb::api
