// The small vocabulary every engine layer shares: referential actions and
// the other option enumerations, relation-index sets and vectors, the
// blob-data list of a record write, named definitions with their owning
// list, the foreign-key definition, and database locations.
//
// Relation indexes number the relations of a session 1..254; a negative
// one means none. A set holds 256 bits (bit i = relation index i, only
// 1..254 used); a vector lists up to 254 of them in order and ends at its
// first negative entry, its owner keeping a count of the entries in use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwStringList.h"
#include "engine/core/dwUtils.h"

namespace tdb {

// ---------------------------------------------------------------------------
// Enumerations (one byte, values in order from 0). A set of options is a
// byte with bit (1 << option) for each member: TdbOptionBit.

enum TTdbReferentialAction : uint8_t { traNone, traSetNull, traSetDefault, traCascade };

enum TTdbIndexFindOption : uint8_t {
  tifoExact,
  tifoNoOpen,
  tifoCreate,
  tifoNoReverse,
  tifoIncludeSpecial,
};
using TTdbIndexFindOptions = uint8_t;

enum TTdbExpressionSyntax : uint8_t { tesVuzezIV, tesZidarAZE };

enum TTdbIsolationLevel : uint8_t {
  tilNone,
  tilDirtyRead,
  tilReadCommited,
  tilRepeatableRead,
};

enum TTdbPrepareOption : uint8_t {
  tpoLocalFormats,
  tpoCaseInsensitive,
  tpoUseJokers,
  tpoNativeJokers,
};
using TTdbPrepareOptions = uint8_t;

template <typename Option>
constexpr uint8_t TdbOptionBit(Option O) {
  return static_cast<uint8_t>(1u << O);
}
template <typename Option>
constexpr bool TdbHasOption(uint8_t Options, Option O) {
  return (Options & TdbOptionBit(O)) != 0;
}

// ---------------------------------------------------------------------------
// Index numbers and relation indexes.

using TTdbIndexNo = int8_t;  // -1..50; -1 none

using TTdbRltnIdx = int16_t;  // 1..254; negative none
inline constexpr int32_t kTdbMaxRltnIdx = 254;

struct TTdbRltnIdxSet {
  uint8_t Bits[32] = {};  // relation index i: bit i mod 8 of byte i div 8
  friend bool operator==(const TTdbRltnIdxSet&, const TTdbRltnIdxSet&) = default;
};
static_assert(sizeof(TTdbRltnIdxSet) == 32);

using TTdbRltnIdxVector = std::array<TTdbRltnIdx, kTdbMaxRltnIdx>;
static_assert(sizeof(TTdbRltnIdxVector) == 508);

// Relation indexes 1..254.
inline constexpr TTdbRltnIdxSet kTdbFullRltnIdxSet = [] {
  TTdbRltnIdxSet s;
  for (int32_t i = 1; i <= kTdbMaxRltnIdx; ++i)
    s.Bits[i >> 3] = static_cast<uint8_t>(s.Bits[i >> 3] | (1u << (i & 7)));
  return s;
}();

// Add / remove RltnIdx when it is 0..255; any other value is ignored.
void TdbIncludeRltnIdx(TTdbRltnIdxSet& Set, int32_t RltnIdx);
void TdbExcludeRltnIdx(TTdbRltnIdxSet& Set, int32_t RltnIdx);
// False outside 0..255.
bool TdbRltnIdxInSet(const TTdbRltnIdxSet& Set, int32_t RltnIdx);
// Adds every member of Other to Set.
void TdbRltnIdxSetUnion(TTdbRltnIdxSet& Set, const TTdbRltnIdxSet& Other);
bool TdbIsEmptyRltnIdxSet(const TTdbRltnIdxSet& Set);
// Every member of A is in B.
bool TdbRltnIdxSetIsSubset(const TTdbRltnIdxSet& A, const TTdbRltnIdxSet& B);
void TdbClearRltnIdxSet(TTdbRltnIdxSet& Set);
// 1..254; 0 and 255 stay out.
void TdbFullRltnIdxSet(TTdbRltnIdxSet& Set);
// Exactly RltnIdx (empty when it is outside 0..255).
void TdbSingleRltnIdxSet(int32_t RltnIdx, TTdbRltnIdxSet& Set);
// 1..254 without the members of Set. Result may be Set itself.
void TdbComplementRltnIdxSet(const TTdbRltnIdxSet& Set, TTdbRltnIdxSet& Result);

// Position (from 0) of RltnIdx before the end of the vector; -1 when absent.
int32_t TdbRltnIdxVectorIndexOf(const TTdbRltnIdxVector& Vector, TTdbRltnIdx RltnIdx);
// Appends RltnIdx at position Count and raises Count, unless it is already
// among the first Count entries or is negative; the entry after it becomes
// -1 so that the vector stays ended. Raises EListError when Count is
// outside 0..253 and RltnIdx would have to be stored.
void TdbAddToRltnIdxVector(TTdbRltnIdxVector& Vector, int32_t& Count, TTdbRltnIdx RltnIdx);
// The highest position (from 0) among all 254 entries whose value is a
// member of Set; 0 when none (as when only entry 0 is).
int32_t TdbLastRltnIdxInSet(const TTdbRltnIdxVector& Vector, const TTdbRltnIdxSet& Set);

// ---------------------------------------------------------------------------
// New or old memo and blob values of a record write.

struct TTdbBlobData {
  int32_t FieldNo = 0;
  std::string AnsiData;     // ANSI columns
  std::u16string WideData;  // wide columns
};
using TTdbBlobDataList = std::vector<TTdbBlobData>;

// Every entry: FieldNo 0, both texts empty (the entries stay).
void TdbClearBlobDataList(TTdbBlobDataList& List);

// ---------------------------------------------------------------------------
// Named definitions: the base of column, sort, check, key and foreign-key
// definitions.

class TTdbNamedDef {
 public:
  explicit TTdbNamedDef(std::u16string Name) : FName(std::move(Name)) {}
  TTdbNamedDef(const TTdbNamedDef&) = delete;
  TTdbNamedDef& operator=(const TTdbNamedDef&) = delete;
  virtual ~TTdbNamedDef() = default;

  const std::u16string& Name() const { return FName; }
  void SetName(std::u16string Name) { FName = std::move(Name); }

  // A new, independent copy of the same class.
  virtual std::unique_ptr<TTdbNamedDef> Clone() const = 0;

 protected:
  std::u16string FName;
};

// Always owns its definitions: deleting one destroys it.
class TTdbNamedDefs : public TdwObjectList<TTdbNamedDef> {
 public:
  TTdbNamedDefs() : TdwObjectList<TTdbNamedDef>(true) {}

  // Raises EListError outside 0..Count-1.
  virtual TTdbNamedDef* GetNamedDef(int32_t Index) const { return GetItem(Index); }
  // Index of the first definition whose name equals Name by dwCompareText
  // (case-, accent- and ligature-insensitive); -1 when none.
  int32_t FindByName(std::u16string_view Name) const;
  // Deletes (and destroys) that definition; nothing when there is none.
  void DeleteByName(std::u16string_view Name);
};

// ---------------------------------------------------------------------------
// Foreign keys. Column names are kept in their engine form, a reference
// with the column marker "$" ("$Name"); the plain form is without it. The
// lists read and write as comma text (dwStringList.h): commas separate the
// items and so do blanks outside double quotes, so "Last Name" must be
// quoted to stay one item.

class TTdbForeignKeyDef : public TTdbNamedDef {
 public:
  // Both column lists from comma text, taken as given.
  TTdbForeignKeyDef(std::u16string Name, std::u16string_view ColumnNames,
                    std::u16string ParentTableName, std::u16string_view ParentColumnNames,
                    TTdbReferentialAction UpdateAction, TTdbReferentialAction DeleteAction);
  // From plain names separated by commas (white space around a name
  // dropped, no quoting: the form GetColumnNamesStr writes); each name gets
  // a leading "$".
  static std::unique_ptr<TTdbForeignKeyDef> CreateStr(std::u16string Name,
                                                      std::u16string_view ColumnNames,
                                                      std::u16string ParentTableName,
                                                      std::u16string_view ParentColumnNames,
                                                      TTdbReferentialAction UpdateAction,
                                                      TTdbReferentialAction DeleteAction);

  // Same name, column lists, parent table and actions; the three resolved
  // fields start at 0.
  std::unique_ptr<TTdbNamedDef> Clone() const override;

  // Appends one name as given.
  void AddColumnName(std::u16string ColumnName) { FColumnNames.Add(std::move(ColumnName)); }
  void AddParentColumnName(std::u16string ColumnName) {
    FParentColumnNames.Add(std::move(ColumnName));
  }
  // Replace a list from comma text.
  void SetColumnNamesTdb(std::u16string_view Names) { FColumnNames.SetCommaText(Names); }
  void SetParentColumnNamesTdb(std::u16string_view Names) {
    FParentColumnNames.SetCommaText(Names);
  }
  // The list as comma text.
  std::u16string GetColumnNamesTdb() const { return FColumnNames.CommaText(); }
  std::u16string GetParentColumnNamesTdb() const { return FParentColumnNames.CommaText(); }
  std::u16string ColumnNamesTdb() const { return GetColumnNamesTdb(); }
  std::u16string ParentColumnNamesTdb() const { return GetParentColumnNamesTdb(); }
  // The names joined by "," without a leading "$" each, unquoted.
  std::u16string GetColumnNamesStr() const;
  std::u16string GetParentColumnNamesStr() const;
  std::u16string ColumnNamesStr() const { return GetColumnNamesStr(); }
  std::u16string ParentColumnNamesStr() const { return GetParentColumnNamesStr(); }
  // One name as stored; EListError outside 0..count-1.
  const std::u16string& GetColumnName(int32_t Index) const { return FColumnNames[Index]; }
  const std::u16string& GetParentColumnName(int32_t Index) const {
    return FParentColumnNames[Index];
  }
  const TStringList& ColumnNames() const { return FColumnNames; }
  const TStringList& ParentColumnNames() const { return FParentColumnNames; }

  const std::u16string& ParentTableName() const { return FParentTableName; }
  void SetParentTableName(std::u16string TableName) { FParentTableName = std::move(TableName); }
  TTdbReferentialAction UpdateAction() const { return FUpdateAction; }
  void SetUpdateAction(TTdbReferentialAction Action) { FUpdateAction = Action; }
  TTdbReferentialAction DeleteAction() const { return FDeleteAction; }
  void SetDeleteAction(TTdbReferentialAction Action) { FDeleteAction = Action; }

  // Set by the base table when it resolves the key.
  TTdbIndexNo ChildIndexNo() const { return FChildIndexNo; }
  void SetChildIndexNo(TTdbIndexNo Value) { FChildIndexNo = Value; }
  TTdbRltnIdx ParentRltnIdx() const { return FParentRltnIdx; }
  void SetParentRltnIdx(TTdbRltnIdx Value) { FParentRltnIdx = Value; }
  TTdbIndexNo ParentIndexNo() const { return FParentIndexNo; }
  void SetParentIndexNo(TTdbIndexNo Value) { FParentIndexNo = Value; }

 private:
  TStringList FColumnNames;  // the child table's key columns, in order
  std::u16string FParentTableName;
  TStringList FParentColumnNames;       // the parent's key columns, same order
  TTdbReferentialAction FUpdateAction;  // when a parent key changes
  TTdbReferentialAction FDeleteAction;  // when a parent row is deleted
  TTdbIndexNo FChildIndexNo = 0;        // child index that finds the children
  TTdbRltnIdx FParentRltnIdx = 0;       // the open parent relation
  TTdbIndexNo FParentIndexNo = 0;       // parent index that finds the parent row
};

// ---------------------------------------------------------------------------
// Database locations: a path, or path@server for a database on a server.

// The location contains "@".
bool TdbIsRemoteLocation(std::u16string_view Location);
// The text after the first "@"; empty without one.
std::u16string TdbExtractServerName(std::u16string_view Location);
// The text before the first "@"; the whole location without one.
std::u16string TdbExtractDatabasePath(std::u16string_view Location);

}  // namespace tdb
