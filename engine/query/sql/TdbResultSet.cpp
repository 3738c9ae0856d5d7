/*
 * Keeps the result of a query as record numbers, not as values: FRows holds one group of FRowWidth
 * numbers per row, one for each accessor of the plan, with the primary's first. Recalc and
 * VisitRows lead through RunPlan, which sees to the read locks, to CollectRows, which steps the
 * plan and stores the rows as found, through an index, or through the sorter. Reading a row sets
 * the shared accessors on its records and lets FillBuffer build the record from them. Changes go
 * through the primary accessor, whose delete event keeps FRows in step. Columns and plan must be
 * set before a run, and a new sort order shows only after the next Recalc.
 */
#include "engine/query/sql/TdbResultSet.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/TdbSorter.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbExpression.h"

namespace tdb {

namespace {

// The types whose record field holds a reference to data kept elsewhere. Blobs count here, whereas
// TLongTextOrder::IsLongText takes only the two memo types.
bool IsLongType(int16_t ColumnType) {
  return ColumnType == kTdbColMemo || ColumnType == kTdbColBlob || ColumnType == kTdbColWideMemo;
}

// Keys of the two columns compare alike: same type, size, null indicator
// and, for text, the same collation.
bool SameKeyOrder(const TTdbColumnDef& A, const TTdbColumnDef& B) {
  if (A.ColumnType() != B.ColumnType() || A.Size() != B.Size() ||
      A.HasNullByte() != B.HasNullByte())
    return false;
  // Columns that are not text have no string type. Two such columns already agree on all that
  // shapes their keys, so only texts go on to compare locale and options.
  const TTdbStringType* a = A.DataType()->AsStringType();
  const TTdbStringType* b = B.DataType()->AsStringType();
  if ((a == nullptr) != (b == nullptr)) return false;
  return a == nullptr ||
         (a->LocaleId() == b->LocaleId() && a->StrCmpOptions() == b->StrCmpOptions());
}

// Strips spaces only, no tabs or line ends. The result still views the caller's characters and
// must not outlive them.
std::u16string_view Trimmed(std::u16string_view S) {
  while (!S.empty() && S.front() == u' ')
    S.remove_prefix(1);
  while (!S.empty() && S.back() == u' ')
    S.remove_suffix(1);
  return S;
}

// Sorting by long texts. A long text has no key of fixed size: its column
// holds only the text's reference. The sort's item is the key of the other
// levels followed, for each long level, by the head of its text: a state
// byte (null, whole, cut), the count of characters kept and up to
// kLongHeadChars characters. Two whole heads are the texts themselves and
// compare at once; where either is cut the whole texts are read again from
// the rows, so that texts agreeing far beyond the head still sort by all
// of their characters. The items stay of one bounded size per row, as the
// other sorts' keys are.
class TLongTextOrder {
 public:
  // A head takes 3 + 64 = 67 bytes for a narrow text and 3 + 128 = 131 for a wide one, however
  // long the text is.
  static constexpr int32_t kLongHeadChars = 64;

  // Sort by Def (over the columns of Rows) where a level is a long text;
  // Items holds the rows' record numbers, Width of them per row.
  TLongTextOrder(TTdbResultSet& Rows, const TTdbSortDef& Def, const std::vector<int32_t>& Items,
                 int32_t Width)
      : FRows(Rows), FItems(Items), FWidth(Width), FShortDef(u"") {
    // Splits the levels while keeping their places in the sort. For levels A, M, B with M a memo,
    // FShortDef gets A and B, FShortLevelAt becomes {0, 2} and M's long level has Index 1. Less
    // needs these places to weigh the two kinds in the right order.
    for (int32_t i = 0; i < Def.LevelCount(); ++i) {
      const TTdbSortLevel& level = Def.Items(i);
      const TTdbColumnDef* column = Rows.GetColumnDef(level.ColumnNo);
      if (!IsLongText(column->ColumnType())) {
        FShortDef.AddLevel(level);
        FShortLevelAt.push_back(i);
        continue;
      }
      const TTdbStringType* text = column->DataType()->AsStringType();
      TLongLevel lv;
      lv.Index = i;
      lv.ColumnNo = level.ColumnNo;
      lv.Descending = level.Descending;
      lv.Wide = column->ColumnType() == kTdbColWideMemo;
      lv.Locale = text != nullptr ? text->LocaleId() : kBuiltInLocale;
      lv.Options = text != nullptr ? text->StrCmpOptions() : TStrCmpOptions{0};
      FLongLevels.push_back(lv);
    }
    // The heads lie behind the short key, so its size has to be fixed first. With a short key of
    // 20 bytes, a memo's head starts at 20, a wide memo's after it at 87, and the item takes 218
    // bytes.
    FShortDef.SetSize(TdbSortKeySize(FShortDef, Rows.Level()));
    FItemSize = FShortDef.Size();
    for (TLongLevel& lv : FLongLevels) {
      lv.Offset = FItemSize;
      FItemSize += kHeadBytes + kLongHeadChars * (lv.Wide ? 2 : 1);
    }
  }

  static bool IsLongText(int16_t ColumnType) {
    return ColumnType == kTdbColMemo || ColumnType == kTdbColWideMemo;
  }
  // One long text among the levels is enough to send the whole sort through this class.
  // CollectRows asks this before it builds the items.
  static bool Applies(TTdbResultSet& Rows, const TTdbSortDef& Def) {
    for (int32_t i = 0; i < Def.LevelCount(); ++i)
      if (IsLongText(Rows.GetColumnDef(Def.Items(i).ColumnNo)->ColumnType())) return true;
    return false;
  }

  int32_t ItemSize() const { return FItemSize; }
  // The columns the short levels read from the record buffer.
  void MarkShortColumns(std::vector<bool>& Columns) const {
    // Column numbers count from 1, so Columns needs one entry more than there are columns.
    for (int32_t i = 0; i < FShortDef.LevelCount(); ++i)
      Columns[static_cast<size_t>(FShortDef.Items(i).ColumnNo)] = true;
  }

  // The item of row RowNo (from 1), whose accessors stand on its records
  // and whose short levels' columns are in RecBuffer.
  void MakeItem(std::span<const uint8_t> RecBuffer, int32_t RowNo, std::span<uint8_t> Item) {
    // The caller reuses one buffer for all rows. Without the fill a NULL text would keep the head
    // of the row before it, since a NULL level writes nothing below.
    std::fill(Item.begin(), Item.end(), uint8_t{0});
    // Either way the item starts with the row number as four bytes. Less, CompareLevel and the
    // final read in CollectRows all take it from there.
    if (FShortDef.LevelCount() > 0)
      FRows.CalcIndexInfo(RecBuffer, FShortDef, RowNo, Item);
    else
      TdwMemory::WriteInt32(Item.data(), 0, RowNo);
    for (const TLongLevel& lv : FLongLevels) {
      std::string text;
      uint8_t* head = Item.data() + lv.Offset;
      if (!ReadText(lv, text)) continue;  // null: all zero
      const int32_t size = lv.Wide ? 2 : 1;
      const auto chars = static_cast<int32_t>(text.size()) / size;
      const int32_t kept = std::min(chars, kLongHeadChars);
      // A text of exactly 64 characters is still whole; one of 65 is cut, with 64 kept. The state
      // byte is at 0, the count at 1 and 2, and the characters start at 3.
      head[0] = chars <= kLongHeadChars ? kWhole : kCut;
      TdwMemory::WriteInt16(head, 1, static_cast<int16_t>(kept));
      std::copy_n(text.data(), static_cast<size_t>(kept * size), head + kHeadBytes);
    }
  }

  // Item X sorts before item Y.
  bool Less(const uint8_t* X, const uint8_t* Y) {
    // Gives a strict order over all items: the levels in their sequence, then the row number.
    const int32_t shortLevels = FShortDef.LevelCount();
    // The short levels' first difference; long levels before it decide
    // first.
    const int32_t agreeing = shortLevels > 0 ? FRows.FindSortKeyDiff(X, Y, FShortDef) : 0;
    // For levels A, M, B with M long: if A differs, the boundary is 0 and M is not compared at
    // all. If A agrees and B differs, the boundary is 2, so M at 1 is weighed before B may decide.
    // If all short levels agree, every long level is in reach.
    const int32_t boundary = agreeing < shortLevels ? FShortLevelAt[static_cast<size_t>(agreeing)]
                                                    : std::numeric_limits<int32_t>::max();
    for (const TLongLevel& lv : FLongLevels) {
      // The long levels were added in sort order, so the first one past the boundary ends the
      // search.
      if (lv.Index > boundary) break;
      const int32_t r = CompareLevel(lv, X, Y);
      // Descending turns the whole comparison round, NULL included, so NULL comes last there.
      if (r != 0) return lv.Descending ? r > 0 : r < 0;
    }
    if (agreeing < shortLevels) {
      bool unique = true;
      return FRows.IndexLess(X, Y, FShortDef, 0, unique);
    }
    // Rows equal in all levels stay in the order in which the plan delivered them, as row numbers
    // were given out in that order.
    return TdwMemory::ReadInt32(X, 0) < TdwMemory::ReadInt32(Y, 0);
  }

 private:
  static constexpr int32_t kHeadBytes = 3;
  // Zero is kept free for NULL, the state a zeroed item already shows.
  static constexpr uint8_t kWhole = 1;
  static constexpr uint8_t kCut = 2;

  // What one long level needs during the sort, gathered once so that comparisons do not look up
  // the column again.
  struct TLongLevel {
    int32_t Index = 0;  // among the sort's levels
    int16_t ColumnNo = 0;
    bool Descending = false;
    bool Wide = false;
    uint32_t Locale = 0;
    TStrCmpOptions Options = 0;
    int32_t Offset = 0;  // of the head in an item
  };

  // The text of the level's column for the row the accessors stand on, as
  // its bytes (UTF-16 little-endian for a wide one); false for NULL, which
  // only a row that an outer join left without a record has: a stored
  // long text holds none.
  bool ReadText(const TLongLevel& Level, std::string& Text) {
    // Text is emptied first, so each early return leaves an empty text and not that of an earlier
    // row in the same cache slot.
    Text.clear();
    const TTdbColumnDef* def = FRows.GetColumnDef(Level.ColumnNo);
    const TTdbColumnOrigin* origin = FRows.GetColumnOrigin(Level.ColumnNo);
    TTdbWorkValue value;
    if (origin != nullptr && origin->Kind == qckData && def->BaseRltnIdx() > 0) {
      TTdbAccessor* accessor = FRows.GetAccessor(def->BaseRltnIdx());
      if (accessor == nullptr || accessor->RecordNo() <= 0) return false;
      // A read error is raised, not returned as NULL, which would sort the row to a wrong place
      // unnoticed. CollectRows catches it and fails the run.
      if (const int16_t r =
              accessor->GetValue(def->BaseFieldNo(), value.For(def->DataType()), def->DataType());
          r < 0)
        TdbRaise(static_cast<int16_t>(-r));
    } else if (origin != nullptr && origin->Calculation) {
      origin->Calculation->Calculate(value.For(origin->Calculation->ResultType()));
    } else {
      return false;
    }
    const TTdbDataType* type = value.Type();
    if (type == nullptr || value.IsEmpty()) return true;
    // A stored text that reads as null counts as present and empty, so it sorts after the NULL of
    // a row without a record. A calculated null counts as NULL.
    if (type->IsNull(value.Value())) return origin->Kind == qckData;
    if (Level.Wide) {
      // Each UTF-16 unit becomes two bytes, so a head can be copied by bytes and CompareText can
      // put the units together again.
      std::u16string wide;
      type->GetWideString(value.Value(), wide);
      Text.resize(wide.size() * 2);
      for (size_t i = 0; i < wide.size(); ++i)
        TdwMemory::WriteInt16(reinterpret_cast<uint8_t*>(Text.data()), static_cast<int32_t>(2 * i),
                              static_cast<int16_t>(wide[i]));
    } else {
      Text = type->GetAnsiString(value.Value());
    }
    return true;
  }

  // The whole text of the level in row RowNo; false for NULL. The last
  // rows read are kept: a merge compares one item with many in a row.
  bool WholeText(const TLongLevel& Level, int32_t RowNo, const std::string*& Text) {
    // A hit needs no read and leaves the accessors where they are. Level is part of the match
    // because a row may have several long texts.
    for (TCached& c : FCache)
      if (c.RowNo == RowNo && c.Level == Level.Index) {
        Text = &c.Text;
        return c.Present;
      }
    // The slots are refilled in turn, whichever was used last. The pointer handed out in Text is
    // therefore good only until its slot comes round again.
    TCached& slot = FCache[FNextSlot];
    FNextSlot = (FNextSlot + 1) % FCache.size();
    // Row numbers count from 1: row 3 with a width of 2 starts at entry 4 of FItems.
    const auto at = static_cast<size_t>(RowNo - 1) * static_cast<size_t>(FWidth);
    // This moves the accessors that the plan itself uses. It is possible here because the sorter
    // gets its comparison only after the plan has delivered its last row.
    FRows.PositionAccessors(
        std::span<const int32_t>(FItems).subspan(at, static_cast<size_t>(FWidth)));
    // ReadText may raise after it has begun to change the text. With the number taken away first,
    // a slot left half filled is not found again under its old row.
    slot.RowNo = -1;
    slot.Present = ReadText(Level, slot.Text);
    slot.RowNo = RowNo;
    slot.Level = Level.Index;
    Text = &slot.Text;
    return slot.Present;
  }

  // The sizes are given in characters of the level's kind: bytes for a narrow text, UTF-16 units
  // for a wide one.
  int32_t CompareText(const TLongLevel& Level, std::string_view A, std::string_view B) {
    if (!Level.Wide)
      return dwCompareStrA(A.data(), B.data(), static_cast<int32_t>(A.size()), Level.Options,
                           Level.Locale, static_cast<int32_t>(B.size()));
    // The bytes are copied because the characters of a head start 3 bytes into it and need not be
    // aligned for char16_t. The two member strings keep their memory from one comparison to the
    // next.
    auto units = [](std::string_view Bytes, std::u16string& Out) {
      Out.resize(Bytes.size() / 2);
      for (size_t i = 0; i < Out.size(); ++i)
        Out[i] = static_cast<char16_t>(TdwMemory::ReadInt16(
            reinterpret_cast<const uint8_t*>(Bytes.data()), static_cast<int32_t>(2 * i)));
    };
    units(A, FWideA);
    units(B, FWideB);
    return dwCompareStrW(FWideA.data(), FWideB.data(), static_cast<int32_t>(FWideA.size()),
                         Level.Options, Level.Locale, static_cast<int32_t>(FWideB.size()));
  }

  // Ascending order of the level in two items: NULL first.
  int32_t CompareLevel(const TLongLevel& Level, const uint8_t* X, const uint8_t* Y) {
    const uint8_t* hx = X + Level.Offset;
    const uint8_t* hy = Y + Level.Offset;
    // Both NULL gives 0, only X NULL gives 0 - 1 = -1, only Y NULL gives 1 - 0 = 1.
    if (hx[0] == 0 || hy[0] == 0) return static_cast<int32_t>(hx[0] != 0) - (hy[0] != 0);
    if (hx[0] == kWhole && hy[0] == kWhole) {
      const int32_t size = Level.Wide ? 2 : 1;
      auto head = [&](const uint8_t* H) {
        // The count is in characters, the view in bytes: 10 kept characters of a wide text make a
        // view of 20 bytes.
        return std::string_view(
            reinterpret_cast<const char*>(H + kHeadBytes),
            static_cast<size_t>(static_cast<uint16_t>(TdwMemory::ReadInt16(H, 1)) * size));
      };
      return CompareText(Level, head(hx), head(hy));
    }
    // One cut head is enough to need both whole texts: a cut text and a whole one of 64 characters
    // can agree in everything their heads hold.
    const std::string* a = nullptr;
    const std::string* b = nullptr;
    // The returned flag is not needed, as NULL was decided by the heads; the pointer is set in
    // either case.
    WholeText(Level, TdwMemory::ReadInt32(X, 0), a);
    // The first text stays in its slot while the second is read.
    const std::string first = *a;
    WholeText(Level, TdwMemory::ReadInt32(Y, 0), b);
    return CompareText(Level, first, *b);
  }

  // One whole text kept in memory. Real rows count from 1, so -1 marks a slot without content.
  struct TCached {
    int32_t RowNo = -1;
    int32_t Level = -1;
    bool Present = false;
    std::string Text;
  };

  TTdbResultSet& FRows;
  // A reference to the collector's own vector, which is still empty when the order is built and
  // grows with each row. It must outlive this object, and no pointer into it may be kept while
  // rows are added.
  const std::vector<int32_t>& FItems;
  int32_t FWidth;
  TTdbSortDef FShortDef;
  std::vector<int32_t> FShortLevelAt;  // the sort level of each short level
  std::vector<TLongLevel> FLongLevels;
  int32_t FItemSize = 0;
  std::array<TCached, 4> FCache;
  size_t FNextSlot = 0;
  std::u16string FWideA, FWideB;
};

}  // namespace

TTdbResultSet::TTdbResultSet(TTdbCatalog& Catalog, std::u16string Name)
    : TTdbRelation(Catalog.Services()), FCatalog(&Catalog), FName(std::move(Name)) {
  // The standard form of the name is what the errors for unsupported operations show.
  FStdName = CalcStdTableName(FName);
  Temporary = true;
}

TTdbResultSet::~TTdbResultSet() {
  // The handlers on the accessors capture this object, so they are taken off while it is still
  // whole.
  HookEvents(false);
}

// FAccessors is the pointer in use; FOwnedAccessors only keeps the set alive. Adopt before
// SetQueryExecutionPlan, which takes the plan's own context only where no set is present.
void TTdbResultSet::AdoptAccessors(std::unique_ptr<TTdbAccessorSet> Accessors) {
  FAccessors = Accessors.get();
  FOwnedAccessors = std::move(Accessors);
}

[[noreturn]] void TTdbResultSet::RaiseUnsupported() {
  TdbRaise(kTdbeFeatureNotSupported, {FormatArg(FStdName)});
}

// The counterpart of RaiseUnsupported for methods that report by code: it records the error and
// returns it instead of throwing.
int16_t TTdbResultSet::Unsupported() {
  return Services().SetLastError(kTdbeFeatureNotSupported, {FormatArg(FStdName)});
}

void TTdbResultSet::SetSchema(TTdbColumnDefs& ColumnDefs, TTdbColumnOrigins ColumnOrigins) {
  // All columns are checked before anything is changed, so a refused schema leaves the old columns
  // in place. A missing origin passes the check and gets a default one below.
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i) {
    const auto* origin = static_cast<size_t>(i) < ColumnOrigins.size()
                             ? ColumnOrigins[static_cast<size_t>(i)].get()
                             : nullptr;
    if (origin != nullptr && origin->Kind == qckCalculated &&
        IsLongType(ColumnDefs[i]->ColumnType()))
      TdbRaise(kTdbeNotSupportedByLevel, {FormatArg(FName), FormatArg(u"Calculated long column")});
  }
  FColumnDefs.Clear();
  // The definitions are cloned, so the caller's list stays its own. The origins, in contrast, are
  // taken over.
  for (int32_t i = 0; i < ColumnDefs.Count(); ++i)
    FColumnDefs.Add(ColumnDefs[i]->Clone());
  FColumnOrigins = std::move(ColumnOrigins);
  // From here on there is exactly one origin per column and none is null, which FillBuffer relies
  // on. With 5 columns and 3 origins, the last two get default ones.
  FColumnOrigins.resize(static_cast<size_t>(FColumnDefs.Count()));
  for (auto& origin : FColumnOrigins)
    if (!origin) origin = std::make_unique<TTdbColumnOrigin>();
  // The level of the first column stands for the whole set. Where a base relation has the same
  // level, FillBuffer may copy bytes and WalkInSortOrder may use an index.
  FTableLevel = FColumnDefs.Count() > 0 ? FColumnDefs[0]->DataType()->Level() : 6;
  AnalyzeColumns();
}

void TTdbResultSet::SetVariables(std::unique_ptr<TTdbSqlVariableList> Variables) {
  FVariables = std::move(Variables);
}

void TTdbResultSet::UpdateVariableValues(const TTdbSqlVariableList& Variables) {
  // Values are matched by name. Variables that this query does not have are passed over, and its
  // own without a counterpart keep their values.
  if (!FVariables) return;
  for (int32_t i = 0; i < Variables.Count(); ++i) {
    const TTdbSqlVariable& source = *Variables.GetVariable(i);
    TTdbSqlVariable* own = FVariables->FindVariable(source.Name());
    if (own == nullptr) continue;
    // The type has to be in place before the value is assigned to it.
    if (own->TakesTypeOfValue()) own->SetDataType(source.DataType());
    own->AssignValue(source);
  }
}

void TTdbResultSet::SetQueryExecutionPlan(std::unique_ptr<TTdbQueryExecutionPlan> Plan) {
  // The old plan may own the accessors that carry the handlers, so these are removed before the
  // plan is replaced.
  HookEvents(false);
  FQEP = std::move(Plan);
  if (FAccessors == nullptr && FQEP) FAccessors = FQEP->Context();
  // The width of a row is fixed by the number of accessors, empty places included, so that
  // position i of a row belongs to accessor i.
  FRowWidth = FAccessors != nullptr ? FAccessors->AccessorCount() : 0;
  FBaseRelations = FAccessors != nullptr ? FAccessors->RltnIdxSet() : TTdbRltnIdxSet{};
  FReadLockRelations = FBaseRelations;
  HookEvents(true);
}

void TTdbResultSet::HookEvents(bool Hook) {
  if (FAccessors == nullptr) return;
  for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i) {
    TTdbAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (accessor == nullptr) continue;
    // The handler is put on every accessor; RecordDeleted itself drops the events that do not come
    // from the primary.
    if (Hook)
      accessor->OnRecordDeleted = [this](TTdbAccessor& Sender, int32_t Deleted, int32_t Moved) {
        RecordDeleted(Sender, Deleted, Moved);
      };
    else
      accessor->OnRecordDeleted = nullptr;
  }
}

void TTdbResultSet::RecordDeleted(TTdbAccessor& Sender, int32_t DeletedRecordNo,
                                  int32_t MovedRecordNo) {
  // Keeps the row list true after a delete in which the table's last record filled the hole. With
  // width 2 and rows (3,7) (5,8) (9,8), deleting record 5 while 9 moves to 5 leaves (3,7) (5,8).
  if (FRowWidth == 0 || &Sender != PrimaryAccessor()) return;
  size_t kept = 0;
  for (size_t at = 0; at < FRows.size(); at += static_cast<size_t>(FRowWidth)) {
    int32_t& first = FRows[at];
    // The test for the deleted number comes before the renumbering. The other way round, the moved
    // record would take that number and be dropped as well.
    if (first == DeletedRecordNo) continue;
    if (MovedRecordNo > 0 && first == MovedRecordNo) first = DeletedRecordNo;
    // The rows are closed up in place: kept never runs ahead of at, so no row is overwritten
    // before it has been looked at.
    std::copy_n(FRows.begin() + static_cast<std::ptrdiff_t>(at), FRowWidth,
                FRows.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += static_cast<size_t>(FRowWidth);
  }
  FRows.resize(kept);
}

int16_t TTdbResultSet::SetSortOrder(std::u16string_view SortOrder, int32_t* FailedItem) {
  // Reads a list such as "-$2, {Name}": a minus sorts descending, a dollar sign is skipped, braces
  // are stripped. An item is looked up as a column name, then as a field of the accessors, then as
  // a column number. The first unknown item clears the order, sets FailedItem to its index from 0
  // and returns the error.
  FIndexDef->Clear();
  FIndexWorkInfos.clear();
  size_t start = 0;
  for (int32_t itemNo = 0;; ++itemNo) {
    // An empty text gives no levels. After "A," the start is 2, equal to the length, so one more,
    // empty item is still looked up; after "A" it is 2 with a length of 1 and the loop ends.
    if (!(!SortOrder.empty() && start <= SortOrder.size())) break;
    const size_t comma = std::min(SortOrder.find(u',', start), SortOrder.size());
    std::u16string_view item = Trimmed(SortOrder.substr(start, comma - start));
    start = comma + 1;
    // Kept with its sign and braces, so that the error shows the item as it was written.
    const std::u16string original(item);
    TTdbSortLevel level;
    if (!item.empty() && item.front() == u'-') {
      level.Descending = true;
      item.remove_prefix(1);
    }
    if (!item.empty() && item.front() == u'$') item.remove_prefix(1);
    if (item.size() >= 2 && item.front() == u'{' && item.back() == u'}')
      item = item.substr(1, item.size() - 2);
    int16_t column = 0;
    for (int32_t i = 0; i < FColumnDefs.Count() && column == 0; ++i) {
      const TTdbColumnDef* def = FColumnDefs[i];
      int16_t baseNo = 0;
      TTdbRelation* base = BaseOf(static_cast<int16_t>(i + 1), baseNo);
      // A column renamed in the query is found by its own name and by the name of its field in the
      // base table. The first column that fits wins.
      if (dwCompareText(def->Name(), item) == 0 ||
          (base != nullptr && dwCompareText(base->GetFieldName(baseNo), item) == 0))
        column = static_cast<int16_t>(i + 1);
    }
    TTdbRltnIdx rltnIdx = 0;
    int16_t fieldNo = 0;
    // The field found must also be shown by a data column of the result, since the sort key is
    // built from the result's columns alone.
    if (column == 0 && FAccessors != nullptr &&
        FAccessors->FindField(item, false, false, rltnIdx, fieldNo))
      for (int32_t i = 0; i < FColumnDefs.Count() && column == 0; ++i)
        if (FColumnOrigins[static_cast<size_t>(i)]->Kind == qckData &&
            FColumnDefs[i]->BaseRltnIdx() == rltnIdx && FColumnDefs[i]->BaseFieldNo() == fieldNo)
          column = static_cast<int16_t>(i + 1);
    int32_t number = 0;
    // Numbers come last, so a column whose name is a number is found by its name first.
    if (column == 0 && dwTryStrToInt(item, number) && number > 0 && number <= FColumnDefs.Count())
      column = static_cast<int16_t>(number);
    if (column == 0) {
      FIndexDef->Clear();
      if (FailedItem != nullptr) *FailedItem = itemNo;
      return Services().SetLastError(kTdbeUnknownIdentifier, {FormatArg(original)});
    }
    level.ColumnNo = column;
    level.Size = GetColumnDef(column)->Size();
    level.Type = static_cast<uint8_t>(GetColumnDef(column)->ColumnType());
    FIndexDef->AddLevel(level);
  }
  // The key size depends on all levels, so it is set once the list is complete.
  FIndexDef->SetSize(TdbSortKeySize(*FIndexDef, FTableLevel));
  return 0;
}

// ---------------------------------------------------------------------------
// Rows

std::span<int32_t> TTdbResultSet::Row(int32_t RecNo) {
  // An empty span stands for a row number out of range. A full one points into FRows and is good
  // only until the list changes.
  if (RecNo < 1 || RecNo > RowCount()) return {};
  return std::span<int32_t>(FRows).subspan(static_cast<size_t>(RecNo - 1) * FRowWidth,
                                           static_cast<size_t>(FRowWidth));
}

int32_t TTdbResultSet::PrimaryRecNo(int32_t RecNo) {
  const std::span<int32_t> row = Row(RecNo);
  // ReplaceRecord and DeleteRecord take any value not above 0 as a missing record.
  return row.empty() ? TdbFailure(kTdbeRecordNotFound) : row[0];
}

TTdbAccessor* TTdbResultSet::PrimaryAccessor() const {
  return FAccessors != nullptr ? FAccessors->GetAccessorAt(0) : nullptr;
}

TTdbRelation* TTdbResultSet::GetPrimaryBaseRelation() const {
  TTdbAccessor* accessor = PrimaryAccessor();
  return accessor != nullptr ? accessor->Relation() : nullptr;
}

// Throws where there is no primary, so the many methods that simply pass a call on need no test of
// their own.
TTdbRelation& TTdbResultSet::PrimaryRelation() const {
  TTdbRelation* relation = GetPrimaryBaseRelation();
  if (relation == nullptr) TdbRaise(kTdbeFeatureNotSupported, {FormatArg(FStdName)});
  return *relation;
}

void TTdbResultSet::SetFullTextResult(TTdbRltnIdx RltnIdx,
                                      std::unique_ptr<TTdbFulltextResult> FullTextResult) {
  if (TTdbAccessor* accessor = GetAccessor(RltnIdx))
    accessor->AddFullTextResult(std::move(FullTextResult));
}

TTdbAccessor* TTdbResultSet::GetAccessor(TTdbRltnIdx RltnIdx) const {
  return FAccessors != nullptr ? FAccessors->GetAccessor(RltnIdx) : nullptr;
}

TTdbColumnOrigin* TTdbResultSet::GetColumnOrigin(int16_t FieldNo) const {
  if (FieldNo < 1 || FieldNo > static_cast<int32_t>(FColumnOrigins.size())) return nullptr;
  return FColumnOrigins[static_cast<size_t>(FieldNo - 1)].get();
}

bool TTdbResultSet::IsLive() {
  // Rows can be written back only where the plan reads a single relation.
  return !ReadOnly() && FQEP && FQEP->LeafCount() == 1;
}

TTdbRelation* TTdbResultSet::BaseOf(int16_t FieldNo, int16_t& BaseFieldNo) const {
  // Leads a column of the result to the relation and field it comes from; nullptr for a calculated
  // one. FieldNo must be the number of an existing column, and BaseFieldNo means something only
  // when a relation is returned.
  const TTdbColumnOrigin* origin = GetColumnOrigin(FieldNo);
  const TTdbColumnDef* def = FColumnDefs[FieldNo - 1];
  if (origin == nullptr || origin->Kind != qckData || def->BaseRltnIdx() <= 0) return nullptr;
  TTdbAccessor* accessor = GetAccessor(def->BaseRltnIdx());
  BaseFieldNo = def->BaseFieldNo();
  return accessor != nullptr ? accessor->Relation() : nullptr;
}

void TTdbResultSet::PositionAccessors(std::span<const int32_t> Row) {
  for (int32_t i = 0; i < FRowWidth; ++i) {
    TTdbAccessor* accessor = FAccessors->GetAccessorAt(i);
    if (accessor == nullptr) continue;
    // An entry of 0 is a place without a record, as an outer join leaves it. Its accessor is moved
    // off the record that the row before may have left it on.
    const int32_t recNo = Row[static_cast<size_t>(i)];
    if (recNo > 0)
      accessor->GotoRecord(recNo);
    else
      accessor->ToBoT();
  }
}

int16_t TTdbResultSet::FillBuffer(std::span<uint8_t> RecBuffer, const std::vector<bool>* Only) {
  // Columns that are left out, or whose accessor has no record, keep these zero bytes.
  std::fill(RecBuffer.begin(), RecBuffer.end(), 0);
  int16_t result = 0;
  for (int16_t no = 1; no <= FColumnDefs.Count(); ++no) {
    // Only is indexed by column number, so its entry 0 is unused. The sort passes it to compute
    // just the columns its key needs.
    if (Only != nullptr && !(*Only)[static_cast<size_t>(no)]) continue;
    const TTdbColumnDef* def = FColumnDefs[no - 1];
    const TTdbColumnOrigin& origin = *FColumnOrigins[static_cast<size_t>(no - 1)];
    if (origin.Kind == qckData && def->BaseRltnIdx() > 0) {
      TTdbAccessor* accessor = GetAccessor(def->BaseRltnIdx());
      if (accessor == nullptr || accessor->RecordNo() <= 0) continue;
      TTdbRelation& base = *accessor->Relation();
      const int16_t baseType = base.GetDataType(def->BaseFieldNo());
      // The bytes may be copied only if nothing about the field differs: level, type, size and
      // null indicator. Otherwise the value goes through the data type below, which converts it.
      if (const TTdbColumnDef* from = base.GetColumnDef(def->BaseFieldNo());
          !IsLongType(baseType) && baseType != kTdbColLink && baseType != kTdbColRelation &&
          from != nullptr && base.Level() == FTableLevel &&
          from->ColumnType() == def->ColumnType() && from->Size() == def->Size() &&
          from->HasNullByte() == def->HasNullByte()) {
        // Stored alike on both sides: the bytes themselves, without a
        // round trip through a value (links and relations keep theirs).
        const std::span<const uint8_t> record = accessor->ColumnRecord(def->BaseFieldNo());
        const auto size = static_cast<size_t>(def->Size());
        const auto at = static_cast<size_t>(from->Position());
        const auto to = static_cast<size_t>(def->Position());
        // A field that does not fit into either buffer is skipped rather than copied in part.
        if (at + size <= record.size() && to + size <= RecBuffer.size())
          std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(at), size,
                      RecBuffer.begin() + static_cast<std::ptrdiff_t>(to));
        continue;
      }
      // For a long column the reference is copied, not the data. That is why the blob and memo
      // methods can pass a BlockIdx from this record straight to the base relation.
      if (IsLongType(baseType) ||
          (baseType == kTdbColRecordId && def->ColumnType() == kTdbColLongInt)) {
        // The stored reference or number itself, each side with its own
        // null indicator and level.
        const TTdbColumnDef& from = *base.GetColumnDef(def->BaseFieldNo());
        int32_t value = 0;
        const bool present = TdbGetFieldInt32(accessor->RecordPtrExc(), from.Position(),
                                              from.Size(), from.HasNullByte(), base.Level(), value);
        TdbSetFieldInt32(RecBuffer, def->Position(), def->Size(), def->HasNullByte(), FTableLevel,
                         value, !present);
        continue;
      }
      TTdbWorkValue value;
      if (accessor->GetValue(def->BaseFieldNo(), value.For(def->DataType()), def->DataType()) == 0)
        SetValue(RecBuffer, no, def->DataType(), value.Value());
    } else if (origin.Kind == qckCalculated && origin.Calculation) {
      // A failed calculation does not stop the others: the remaining columns are still filled. If
      // several fail, the code and the recorded error are those of the last one.
      try {
        TTdbWorkValue value;
        origin.Calculation->Calculate(value.For(origin.Calculation->ResultType()));
        PutValue(RecBuffer, no, origin.Calculation->ResultType(), value.Value());
      } catch (const ETdbEngine& e) {
        Services().SetLastError(e);
        result = static_cast<int16_t>(-e.Code());
      }
    }
  }
  return result;
}

void TTdbResultSet::CurrentRow(std::span<int32_t> Row) const {
  // The reverse of PositionAccessors: takes down where the accessors stand, in the order used by
  // FRows.
  for (int32_t i = 0; i < FRowWidth; ++i) {
    TTdbAccessor* accessor = FAccessors->GetAccessorAt(i);
    Row[static_cast<size_t>(i)] = accessor != nullptr ? accessor->RecordNo() : 0;
  }
}

void TTdbResultSet::StoreRow(std::vector<int32_t>& Rows) {
  // Serves both FRows and the sort's item list, which share one layout. The vector is enlarged
  // before the span is taken, since growing may move its memory.
  const size_t at = Rows.size();
  Rows.resize(at + static_cast<size_t>(FRowWidth));
  CurrentRow(std::span<int32_t>(Rows).subspan(at));
}

bool TTdbResultSet::WalkInSortOrder() {
  TTdbQueryExecNode* root = FQEP ? FQEP->RelationTree() : nullptr;
  // Only a plan that consists of one relation can be walked by an index; a join has no relation
  // node at its root and goes to the sorter.
  TTdbQueryRelationNode* leaf = root != nullptr ? root->AsRelationNode() : nullptr;
  if (leaf == nullptr) return false;
  // Takes back the index chosen by an earlier run, so that each return of false below leaves a
  // plain walk.
  leaf->SetOrderIndex(-1);
  const int32_t levels = FIndexDef->LevelCount();
  TTdbRelation& base = *leaf->Accessor().Relation();
  if (levels == 0 || FIndexDef->IsCalculated() || base.Level() != FTableLevel) return false;
  // The sort levels as columns of the base relation.
  std::vector<int16_t> baseColumns;
  for (int32_t i = 0; i < levels; ++i) {
    const int16_t no = FIndexDef->Items(i).ColumnNo;
    const TTdbColumnDef* column = GetColumnDef(no);
    const TTdbColumnOrigin* origin = GetColumnOrigin(no);
    if (column == nullptr || origin == nullptr || origin->Kind != qckData ||
        column->BaseRltnIdx() != leaf->RltnIdx())
      return false;
    const TTdbColumnDef* baseColumn = base.GetColumnDef(column->BaseFieldNo());
    // An index sorts by the base column's key, so its order counts for the result only where both
    // keys compare alike.
    if (baseColumn == nullptr || !SameKeyOrder(*column, *baseColumn)) return false;
    baseColumns.push_back(column->BaseFieldNo());
  }
  // An index of exactly these levels: equal keys then come in record order
  // there as they do out of the sort.
  for (TTdbIndexNo no = 0; no < base.IndexCount(); ++no) {
    const TTdbIndexFile* file = base.GetIndexFile(no);
    // An index not yet opened has not read its definition.
    if (file == nullptr || (file->IndexDef() == nullptr && !base.CheckIndexOpen(no, true)) ||
        file->IndexDef() == nullptr)
      continue;
    const TTdbSortDef& def = *file->IndexDef();
    // The index of a TOP restriction holds only some of the records.
    if (def.IsCalculated() || def.LevelCount() != levels ||
        dwCompareText(file->Name(), u"sys_Restricted") == 0)
      continue;
    bool same = true;
    // Column and direction must agree level by level; an index running wholly the other way is not
    // used backwards here.
    for (int32_t i = 0; i < levels && same; ++i)
      same = def.Items(i).ColumnNo == baseColumns[static_cast<size_t>(i)] &&
             def.Items(i).Descending == FIndexDef->Items(i).Descending;
    if (same && leaf->CanWalkInOrderOf(no) && base.CheckIndexOpen(no, true)) {
      leaf->SetOrderIndex(no);
      return true;
    }
  }
  return false;
}

// Runs the plan once in one of three ways: rows are handed to OnRow, stored as they come, or
// gathered in items and sorted. WalkInSortOrder is asked before the plan is started, because it
// sets the index the leaf walks by. On failure FRows does not pass for a complete result.
int16_t TTdbResultSet::CollectRows(const std::function<bool()>* OnRow, bool PlanStands) {
  // Rows handed on one by one need no order.
  const bool sorting = OnRow == nullptr && !WalkInSortOrder() && FIndexDef->LevelCount() > 0;
  TTdbSorter& sorter = Services().Sorter();
  std::vector<int32_t> items;
  // A correlated query collects its rows once per outer row: the sort's
  // buffers are made only where it sorts.
  std::vector<uint8_t> key;
  const TTdbSortDef* sortDef = FIndexDef.get();
  // A key reads only its own columns: the others are read with the row.
  std::vector<bool> keyColumns;
  // A long text sorts by its whole text, which no key of the index kind
  // holds.
  std::unique_ptr<TLongTextOrder> longOrder;
  if (sorting) {
    // One entry more than there are columns, as column numbers count from 1.
    keyColumns.assign(static_cast<size_t>(FColumnDefs.Count()) + 1, false);
    if (TLongTextOrder::Applies(*this, *FIndexDef)) {
      longOrder = std::make_unique<TLongTextOrder>(*this, *FIndexDef, items, FRowWidth);
      key.assign(static_cast<size_t>(longOrder->ItemSize()), 0);
      longOrder->MarkShortColumns(keyColumns);
    } else {
      key.assign(static_cast<size_t>(FIndexDef->Size()), 0);
      for (int32_t i = 0; i < FIndexDef->LevelCount(); ++i)
        if (const int16_t no = FIndexDef->Items(i).ColumnNo; no >= 1 && no <= FColumnDefs.Count())
          keyColumns[static_cast<size_t>(no)] = true;
    }
  }
  bool sorterOpen = false;
  // Errors of the sorter itself are reported as lack of memory, whatever they carry. The sorter is
  // cleared only if InitSort had succeeded.
  auto sorterFailed = [&]() -> int16_t {
    if (sorterOpen) sorter.ClearSort();
    return Services().SetLastError(kTdbeOutOfMemory, std::span<const FormatArg>());
  };
  if (sorting) {
    try {
      sorter.InitSort();
      sorterOpen = true;
      sorter.InitSortVar(&sortDef);
    } catch (const ETdbEngine&) {
      return sorterFailed();
    }
  }
  if (PlanStands)
    FQEP->Restart();
  else
    FQEP->Reset();
  while (FQEP->FindNext()) {
    if (OnRow != nullptr) {
      // OnRow ends the run by returning false, which is no error. The accessors stand on the row
      // during the call.
      if (!(*OnRow)()) break;
      continue;
    }
    if (!sorting) {
      StoreRow(FRows);
      // Here the rows come in their final order, so a TOP count can stop the plan early. When
      // sorting, every row must be read first, as the last one may belong at the top.
      if (FTopCount > 0 && RowCount() >= FTopCount) break;
      continue;
    }
    // The index of this row in items: with 6 entries and a width of 2 it is row 3, and its key
    // gets the number 4. The max keeps the division valid when there are no accessors.
    const auto k = static_cast<int32_t>(items.size()) / std::max(FRowWidth, 1);
    StoreRow(items);
    // A key that could not be computed is no NULL to sort by.
    if (const int16_t filled = FillBuffer(FRecBuffer, &keyColumns); filled < 0) {
      if (sorterOpen) sorter.ExitSort();
      FRows.clear();
      return filled;
    }
    if (!longOrder) {
      CalcIndexInfo(FRecBuffer, *FIndexDef, k + 1, key);
    } else {
      try {
        // Reading a long text can raise. Such an error is reported with its own code, unlike those
        // of the sorter.
        longOrder->MakeItem(FRecBuffer, k + 1, key);
      } catch (const ETdbEngine& e) {
        sorter.ExitSort();
        FRows.clear();
        return Services().SetLastError(e);
      }
    }
    try {
      // The size is passed in 16 bits, so key and heads together must stay within 32767 bytes.
      sorter.ToSort(key.data(), static_cast<int16_t>(key.size()));
    } catch (const ETdbEngine&) {
      return sorterFailed();
    }
  }
  if (FQEP->LastFindResult() == tqfError) {
    if (sorterOpen) sorter.ExitSort();
    FRows.clear();
    // A read error is no end of the data: a truncated result must not pass
    // for the whole one.
    const int16_t code = FQEP->LastFindError() < 0 ? FQEP->LastFindError() : kTdbErrorAlreadySet;
    // If this very error is already recorded it is left alone, because setting it again here would
    // replace its arguments with none.
    if (Services().LastErrorCode() != -code)
      Services().SetLastError(static_cast<int16_t>(-code), std::span<const FormatArg>());
    return code;
  }
  if (sorting) {
    // The sorter's other arguments are not needed, since the order object already knows its
    // levels.
    auto longLess = [&longOrder](const void* X, const void* Y, void*, const void*, bool&) {
      return longOrder->Less(static_cast<const uint8_t*>(X), static_cast<const uint8_t*>(Y));
    };
    try {
      if (longOrder)
        sorter.SortStart(longLess, 0);
      else
        sorter.SortStart(IndexCompareFunction(), 0);
      // TOP is applied while drawing from the sorter, so it cuts by the sort order and not by the
      // order of reading.
      while (!sorter.SortEmpty() && (FTopCount <= 0 || RowCount() < FTopCount)) {
        sorter.FromSort(key.data());
        // The item begins with its row number from 1: the number 4 gives k = 3, and with a width
        // of 2 entries 6 and 7 of items are copied.
        const int32_t k = TdwMemory::ReadInt32(key.data(), 0) - 1;
        const auto at = items.begin() + static_cast<std::ptrdiff_t>(k) * FRowWidth;
        FRows.insert(FRows.end(), at, at + FRowWidth);
      }
      sorter.ExitSort();
    } catch (const ETdbEngine& e) {
      // A long text read again for a comparison may fail as a read fails.
      if (!longOrder) return sorterFailed();
      sorter.ExitSort();
      FRows.clear();
      return Services().SetLastError(e);
    }
  }
  return 0;
}

int16_t TTdbResultSet::Recalc() {
  // Fills the row list anew, in the current sort order.
  return RunPlan(nullptr);
}

int16_t TTdbResultSet::VisitRows(const std::function<bool()>& OnRow) {
  // Runs the query without storing rows: FRows is empty afterwards, and neither the sort order nor
  // the TOP count is applied.
  return RunPlan(&OnRow);
}

int16_t TTdbResultSet::RunPlan(const std::function<bool()>* OnRow) {
  // The flag holds for one run only. It is taken before the first return, so a run that fails
  // early uses it up too.
  const bool planStands = std::exchange(FPlanStands, false);
  FRows.clear();
  if (!FQEP || FAccessors == nullptr) return Unsupported();
  FRowWidth = FAccessors->AccessorCount();
  if (FRecBuffer.size() < static_cast<size_t>(RecordSize()))
    FRecBuffer.assign(static_cast<size_t>(RecordSize()), 0);
  // Locks held through HoldReadLocks already cover this run, so none are taken here and none
  // released below.
  const int16_t locked = FHeldReadLocks > 0 ? int16_t{0} : WaitRead();
  if (locked < 0) return locked;
  int16_t result = 0;
  try {
    result = CollectRows(OnRow, planStands);
    if (result >= 0) {
      // A query over one relation passes on the rights of that relation; a join gets none of them
      // and keeps only the index right.
      const uint16_t rights = FQEP->LeafCount() < 2 ? PrimaryRelation().Rights() : 0;
      SetRights(static_cast<uint16_t>(rights | kTdbRightIndex));
      FUsingRowList = true;
    }
  } catch (const ETdbEngine& e) {
    Services().SetLastError(e);
    result = static_cast<int16_t>(-e.Code());
  } catch (const std::exception& e) {
    // Any other failure of an expression: the locks go all the same.
    Services().SetLastError(kTdbeUnknownError, dwUtf8ToUtf16(e.what()));
    result = TdbFailure(kTdbeUnknownError);
  }
  if (FHeldReadLocks == 0) EndRead();
  // Done after a failure as well: the accessors go back to access by record number, which is how
  // ReadRecord uses them, and drop their bookmarks.
  for (int32_t i = 0; i < FRowWidth; ++i)
    if (TTdbAccessor* accessor = FAccessors->GetAccessorAt(i)) {
      accessor->SetAccess(tatRecordNo, -1, false);
      accessor->Bookmarks().Clear();
    }
  return result;
}

int16_t TTdbResultSet::HoldReadLocks() {
  // Only the first holder takes the locks. If that fails the count stays at 0, so ReleaseReadLocks
  // must be called only for calls that succeeded.
  if (FHeldReadLocks == 0)
    if (const int16_t locked = WaitRead(); locked < 0) return locked;
  ++FHeldReadLocks;
  return 0;
}

void TTdbResultSet::ReleaseReadLocks() {
  // The last release frees the locks; one too many does nothing.
  if (FHeldReadLocks > 0 && --FHeldReadLocks == 0) EndRead();
}

// ---------------------------------------------------------------------------
// Relation operations

void TTdbResultSet::ClearDefinitions() {
  TTdbRelation::ClearDefinitions();
  // The origins run parallel to the columns and have to go with them.
  FColumnOrigins.clear();
}

int16_t TTdbResultSet::DoOpen(bool) {
  FRecBuffer.assign(static_cast<size_t>(RecordSize()), 0);
  FUsingRowList = true;
  return 0;
}

int16_t TTdbResultSet::DoClose() {
  if (FUsingRowList) DropUnusedIndexes();
  // The columns and the plan stay, so the rows can be collected again by a later run.
  FRows.clear();
  FUsingRowList = false;
  return TTdbRelation::DoClose();
}

int32_t TTdbResultSet::ConstraintCount() {
  TTdbRelation* primary = GetPrimaryBaseRelation();
  return primary != nullptr ? primary->ConstraintCount() : 0;
}

TTdbCheckDef* TTdbResultSet::GetConstraint(int32_t Index) {
  return PrimaryRelation().GetConstraint(Index);
}

TTdbIndexFile* TTdbResultSet::GetIndexFile(TTdbIndexNo) {
  // The set has no index files: its one order is FIndexDef, kept by the sequence of the rows.
  throw Exception(u"Index number out of range");
}

int16_t TTdbResultSet::BeginRead(bool) {
  // Reading needs every base relation of the query, while the write locks below go to the primary
  // alone, the only relation that is changed through this set.
  return FCatalog->WaitReadFiles(FReadLockRelations);
}

int16_t TTdbResultSet::EndRead() {
  return FCatalog->EndReadFiles(FReadLockRelations);
}

int16_t TTdbResultSet::BeginUpgrade(bool Wait) {
  return PrimaryRelation().BeginUpgrade(Wait);
}
int16_t TTdbResultSet::BeginWrite(bool Wait) {
  return PrimaryRelation().BeginWrite(Wait);
}
int16_t TTdbResultSet::BeginExclusive() {
  return PrimaryRelation().BeginExclusive();
}
int16_t TTdbResultSet::EndUpgrade() {
  return PrimaryRelation().EndUpgrade();
}
int16_t TTdbResultSet::EndWrite() {
  return PrimaryRelation().EndWrite();
}
int16_t TTdbResultSet::EndExclusive() {
  return PrimaryRelation().EndExclusive();
}

int32_t TTdbResultSet::GetBlobLength(int16_t FieldNo, int32_t BlockIdx) {
  // This and the following methods turn the column into its base field and pass BlockIdx on
  // unchanged, as the record holds the base's own reference. Without a base relation, lengths are
  // 0 and reads report an unsupported operation.
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(FieldNo, baseNo);
  return base != nullptr ? base->GetBlobLength(baseNo, BlockIdx) : 0;
}

int32_t TTdbResultSet::GetMemoLength(int16_t FieldNo, int32_t BlockIdx) {
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(FieldNo, baseNo);
  return base != nullptr ? base->GetMemoLength(baseNo, BlockIdx) : 0;
}

int16_t TTdbResultSet::ReadMemoString(int16_t FieldNo, int32_t BlockIdx, int32_t MaxLen,
                                      bool SupressCrLf, std::string& MemoStr) {
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(FieldNo, baseNo);
  if (base == nullptr) return Unsupported();
  return base->ReadMemoString(baseNo, BlockIdx, MaxLen, SupressCrLf, MemoStr);
}

int16_t TTdbResultSet::GetBlobType(int16_t FieldNo, int32_t BlockIdx) {
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(FieldNo, baseNo);
  return base != nullptr ? base->GetBlobType(baseNo, BlockIdx) : Unsupported();
}

int16_t TTdbResultSet::ReadBlobData(int16_t FieldNo, int32_t BlockIdx, std::string& BlobData) {
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(FieldNo, baseNo);
  return base != nullptr ? base->ReadBlobData(baseNo, BlockIdx, BlobData) : Unsupported();
}

int16_t TTdbResultSet::ReadBlobDataWide(int16_t FieldNo, int32_t BlockIdx,
                                        std::u16string& BlobData) {
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(FieldNo, baseNo);
  return base != nullptr ? base->ReadBlobDataWide(baseNo, BlockIdx, BlobData) : Unsupported();
}

std::u16string TTdbResultSet::GetBlobBaseDir(int16_t FieldNo) {
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(FieldNo, baseNo);
  return base != nullptr ? base->GetBlobBaseDir(baseNo) : std::u16string();
}

int16_t TTdbResultSet::WriteMemoString(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                       std::string_view MemoStr) {
  // The field number is taken from the column but the relation is always the primary, so FieldNo
  // must name one of the primary's columns. The same holds for the two methods below.
  return PrimaryRelation().WriteMemoString(ARecordPtr, FColumnDefs[FieldNo - 1]->BaseFieldNo(),
                                           MemoStr);
}

int16_t TTdbResultSet::WriteBlobData(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                     std::string_view BlobData) {
  return PrimaryRelation().WriteBlobData(ARecordPtr, FColumnDefs[FieldNo - 1]->BaseFieldNo(),
                                         BlobData);
}

int16_t TTdbResultSet::WriteBlobDataWide(std::span<uint8_t> ARecordPtr, int32_t FieldNo,
                                         std::u16string_view BlobData) {
  return PrimaryRelation().WriteBlobDataWide(ARecordPtr, FColumnDefs[FieldNo - 1]->BaseFieldNo(),
                                             BlobData);
}

int16_t TTdbResultSet::Flush(bool NewFileSize) {
  return PrimaryRelation().Flush(NewFileSize);
}

int16_t TTdbResultSet::GetBaseField(int16_t AFieldNo, std::u16string& TableName,
                                    std::u16string& ColumnName) {
  TableName.clear();
  ColumnName.clear();
  // An unknown column is an error, while a calculated one returns 0 with both names empty.
  if (AFieldNo < 1 || AFieldNo > FColumnDefs.Count()) return kTdbrUnknownColumn.Value();
  int16_t baseNo = 0;
  TTdbRelation* base = BaseOf(AFieldNo, baseNo);
  return base != nullptr ? base->GetBaseField(baseNo, TableName, ColumnName) : 0;
}

int16_t TTdbResultSet::FindColumn(std::u16string_view S, bool) {
  // Accepts "3", "$3", "Name" and "Table.Name". A text that reads as a number is taken as one at
  // once, whereas SetSortOrder tries names first.
  if (S.empty()) return kTdbrUnknownColumn.Value();
  if (S.front() == u'$') S.remove_prefix(1);
  int32_t number = 0;
  if (dwTryStrToInt(S, number))
    return number >= 1 && number <= FColumnDefs.Count() ? static_cast<int16_t>(number)
                                                        : kTdbrUnknownColumn.Value();
  std::u16string_view table;
  // Splits at the first point: "Orders.Id" gives the table "Orders" and the column "Id".
  if (const size_t point = S.find(u'.'); point != std::u16string_view::npos) {
    table = S.substr(0, point);
    S = S.substr(point + 1);
  }
  for (int16_t no = 1; no <= FColumnDefs.Count(); ++no) {
    if (dwCompareText(FColumnDefs[no - 1]->Name(), S) != 0) continue;
    if (!table.empty()) {
      // The qualifier names the base table whatever its level or folder.
      int16_t baseNo = 0;
      TTdbRelation* base = BaseOf(no, baseNo);
      if (base == nullptr ||
          dwCompareText(CalcStdTableName(base->FullName()), CalcStdTableName(table)) != 0)
        continue;
    }
    return no;
  }
  return kTdbrUnknownColumn.Value();
}

std::u16string TTdbResultSet::GetPhysicalColumnName(int16_t AFieldNo) {
  const TTdbColumnOrigin* origin = GetColumnOrigin(AFieldNo);
  // Calculated columns have no physical name and give an empty text. A data column whose relation
  // cannot be reached falls back to its name in the result.
  if (origin == nullptr || origin->Kind != qckData) return {};
  int16_t baseNo = 0;
  if (TTdbRelation* base = BaseOf(AFieldNo, baseNo))
    return base->Name() + u"." + base->GetFieldName(baseNo);
  return FColumnDefs[AFieldNo - 1]->Name();
}

TTdbLongIndexInfo* TTdbResultSet::GetIndexWorkInfo(TTdbSortNo, int32_t WorkInfoIndex) {
  if (WorkInfoIndex < 0 || WorkInfoIndex > 4)
    TdbRaise(kTdbeFeatureNotSupported, {FormatArg(FStdName)});
  // Five work areas, each created on first use and then reused. SetSortOrder discards them, so a
  // pointer from here must not be kept across it.
  if (FIndexWorkInfos.size() < 5) FIndexWorkInfos.resize(5);
  auto& info = FIndexWorkInfos[static_cast<size_t>(WorkInfoIndex)];
  if (!info) info = TTdbLongIndexInfo::Create();
  return info.get();
}

TTdbSortNo TTdbResultSet::FindIndex(const TTdbSortDef& IndexDef, TTdbIndexFindOptions Options,
                                    bool& Reverse) {
  Reverse = false;
  // A set without an order takes on the one asked for and runs the query again, so row numbers
  // from before no longer hold. Once it has an order, only a search that this order covers
  // succeeds. 100 is the number of the set's own order, -1 means none.
  if (FIndexDef->LevelCount() == 0) {
    FIndexDef = std::make_unique<TTdbSortDef>(IndexDef);
    FIndexDef->SetSize(TdbSortKeySize(*FIndexDef, FTableLevel));
    Recalc();
    return 100;
  }
  return FIndexDef->Covers(IndexDef, !TdbHasOption(Options, tifoNoReverse), Reverse) ? 100 : -1;
}

int16_t TTdbResultSet::FindSortInfo(TTdbSortNo, const TTdbLongIndexInfo& SearchInfo,
                                    TTdbLongIndexInfo& FoundInfo) {
  // Finds by halving the last row whose key is not above the one searched. Returns 0 for an empty
  // set, 2 if that row has the same key and 1 if not. The rows must lie in the order of FIndexDef.
  const int32_t n = RowCount();
  if (n == 0) return 0;
  const auto size = static_cast<size_t>(FIndexDef->Size());
  std::vector<uint8_t> key(size, 0);
  auto keyOf = [&](int32_t RecNo, int32_t KeyRecNo) {
    // Each probe reads a whole row, so the search moves the accessors and overwrites FRecBuffer.
    ReadRecord(RecNo, FRecBuffer);
    CalcIndexInfo(FRecBuffer, *FIndexDef, KeyRecNo, key);
  };
  int32_t low = 0, high = n;
  // With keys 10, 20, 20, 30 and a search for 20, low goes from 0 to 2 and high from 4 to 3, which
  // gives row 3. A search for 5 leaves low at 0, so row 1 is returned although its key is greater.
  while (low + 1 < high) {
    const int32_t mid = (low + high) / 2;
    keyOf(mid + 1, 0);
    bool unique = true;
    if (IndexLess(SearchInfo.Data(), key.data(), *FIndexDef, 0, unique))
      high = mid;
    else
      low = mid;
  }
  // Only the key handed back carries the real row number; the probes were built with 0.
  keyOf(low + 1, low + 1);
  std::copy(key.begin(), key.end(), FoundInfo.Bytes.begin());
  return IsSameIndexKey(SearchInfo.Data(), key.data(), *FIndexDef) ? 2 : 1;
}

void TTdbResultSet::CancelAutoNum(int32_t RecordId) {
  PrimaryRelation().CancelAutoNum(RecordId);
}

int16_t TTdbResultSet::ReadRecord(int32_t RecNo, std::span<uint8_t> RecBuffer) {
  const std::span<int32_t> row = Row(RecNo);
  if (row.empty()) return TdbFailure(kTdbeRecordNotFound);
  // The accessors stay on this row's records afterwards, for whatever reads through them next.
  PositionAccessors(row);
  return FillBuffer(RecBuffer);
}

int16_t TTdbResultSet::InitRecord(std::span<uint8_t> RecBuffer, bool Preset) {
  // The empty record is built by the accessors, then brought into the result's layout by
  // FillBuffer like any other row.
  if (FAccessors != nullptr)
    for (int32_t i = 0; i < FAccessors->AccessorCount(); ++i)
      if (TTdbAccessor* accessor = FAccessors->GetAccessorAt(i)) accessor->InitRecord(Preset);
  return FillBuffer(RecBuffer);
}

int16_t TTdbResultSet::CopyToPrimary(std::span<const uint8_t> RecBuffer, TTdbBlobDataList* Blobs) {
  TTdbAccessor& primary = *PrimaryAccessor();
  const TTdbRltnIdx primaryIdx = primary.RltnIdx();
  // GetValue is given this copy, as RecBuffer itself may not be changed.
  std::vector<uint8_t> record(RecBuffer.begin(), RecBuffer.end());
  for (int16_t no = 1; no <= FColumnDefs.Count(); ++no) {
    const TTdbColumnDef* def = FColumnDefs[no - 1];
    // Columns of other relations are left out, so changes to them are not written. Long columns
    // hold only a reference here; their new data comes through Blobs.
    if (def->BaseRltnIdx() != primaryIdx || def->Size() <= 0 || IsLongType(def->ColumnType()))
      continue;
    TTdbWorkValue value;
    GetValue(record, no, def->DataType(), value.For(def->DataType()));
    if (const int16_t r = primary.SetValue(def->BaseFieldNo(), value.Value(), def->DataType());
        r < 0)
      return r;
  }
  // New long values of the primary's columns become its pending values,
  // written by its post.
  if (Blobs != nullptr)
    for (const TTdbBlobData& blob : *Blobs) {
      // Entries for columns that do not exist are passed over, not reported.
      if (blob.FieldNo < 1 || blob.FieldNo > FColumnDefs.Count()) continue;
      const TTdbColumnDef* def = FColumnDefs[blob.FieldNo - 1];
      if (def->BaseRltnIdx() != primaryIdx || !IsLongType(def->ColumnType())) continue;
      // The type decides which member of the entry counts: WideData for a wide memo, AnsiData for
      // memos and blobs.
      const int16_t r = def->ColumnType() == kTdbColWideMemo
                            ? primary.SetWideMemo(def->BaseFieldNo(), blob.WideData)
                            : primary.SetMemo(def->BaseFieldNo(), blob.AnsiData);
      if (r < 0) return r;
    }
  return 0;
}

int16_t TTdbResultSet::PostToPrimary(std::span<const uint8_t> RecBuffer, TTdbBlobDataList* Blobs) {
  // The primary must already be in an append or an edit. A failure in copying or posting cancels
  // it, so no half-changed record stays open.
  TTdbAccessor& primary = *PrimaryAccessor();
  int16_t r = CopyToPrimary(RecBuffer, Blobs);
  if (r >= 0) r = primary.Post();
  if (r < 0) primary.Cancel();
  return r < 0 ? r : int16_t{0};
}

int32_t TTdbResultSet::AppendRecord(std::span<uint8_t> RecBuffer, TTdbBlobDataList* Blobs) {
  TTdbAccessor* primary = PrimaryAccessor();
  if (primary == nullptr) return Unsupported();
  if (const int16_t r = primary->Append(); r < 0) return r;
  if (const int16_t r = PostToPrimary(RecBuffer, Blobs); r < 0) return r;
  // The new row goes to the end, whatever the sort order says, and has no records in the other
  // places: with a width of 3, record 12 is added as 12, 0, 0. Its row number is thus the new row
  // count.
  if (FUsingRowList) {
    FRows.push_back(primary->RecordNo());
    FRows.insert(FRows.end(), static_cast<size_t>(std::max(FRowWidth - 1, 0)), 0);
  }
  return RowCount();
}

int16_t TTdbResultSet::ReplaceRecord(std::span<uint8_t> RecBuffer, std::span<const uint8_t>,
                                     TTdbBlobDataList* Blobs, int32_t RecNo) {
  TTdbAccessor* primary = PrimaryAccessor();
  const int32_t recNo = PrimaryRecNo(RecNo);
  if (primary == nullptr || recNo <= 0) return TdbFailure(kTdbeRecordNotFound);
  if (const int16_t r = primary->GotoRecord(recNo); r < 0) return r;
  if (const int16_t r = primary->Edit(); r < 0) return r;
  // The row keeps its place even if a sort column has changed; the next Recalc puts it in order.
  return PostToPrimary(RecBuffer, Blobs);
}

int16_t TTdbResultSet::DeleteRecord(std::span<uint8_t>, int32_t RecNo) {
  TTdbAccessor* primary = PrimaryAccessor();
  const int32_t recNo = PrimaryRecNo(RecNo);
  if (primary == nullptr || recNo <= 0) return TdbFailure(kTdbeRecordNotFound);
  if (const int16_t r = primary->GotoRecord(recNo); r < 0) return r;
  // FRows is not touched here: RecordDeleted, hooked to this accessor, takes the row out and
  // renumbers the record that moved.
  if (const int16_t r = primary->DeleteRecord(); r < 0) return r;
  // Reports the number of the row in this set, not that of the record in its table.
  NotifyRecordMove(RecNo, 0);
  return 0;
}

int16_t TTdbResultSet::BerechneFormeln(std::span<uint8_t> ARecordPtr,
                                       TTdbCalculationPurposes Purposes) {
  return PrimaryRelation().BerechneFormeln(ARecordPtr, Purposes);
}

int32_t TTdbResultSet::ClearDat() {
  // All rows go at once at the end, so the list need not be closed up after every single delete.
  HookEvents(false);
  const int32_t n = RowCount();
  std::vector<int32_t> records(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    records[static_cast<size_t>(i)] = PrimaryRecNo(i + 1);
  // Highest record first: the last record moving into a hole is never one
  // still to be deleted.
  std::sort(records.begin(), records.end(), std::greater<>());
  int32_t deleted = 0;
  int16_t failure = 0;
  TTdbAccessor* primary = PrimaryAccessor();
  // With 5 records of which 2 and 5 go, starting at 2 would move record 5 into its place and leave
  // number 5 naming nothing. Deleting 5 first lets record 4, which stays, fill the hole.
  for (auto it = records.begin(); primary != nullptr && it != records.end(); ++it) {
    int16_t r = primary->GotoRecord(*it);
    if (r >= 0) r = primary->DeleteRecord();
    if (r < 0) {
      // The loop goes on after an error to delete what it can, and the first error is the one
      // returned.
      if (failure == 0) failure = r;
    } else {
      ++deleted;
    }
  }
  FRows.clear();
  HookEvents(true);
  // A partial deletion is a failure, not a smaller success.
  return failure < 0 ? failure : deleted;
}

int16_t TTdbResultSet::CountReadLocks() {
  // Locks are counted only for a query over one relation; others report 0.
  return FQEP && FQEP->LeafCount() == 1 ? PrimaryRelation().CountReadLocks() : 0;
}

int16_t TTdbResultSet::CountWriteLocks() {
  return FQEP && FQEP->LeafCount() == 1 ? PrimaryRelation().CountWriteLocks() : 0;
}

int16_t TTdbResultSet::CheckUpdate() {
  int16_t result = 0;
  if (FQEP)
    for (int32_t pos = 0; pos < FQEP->LeafCount(); ++pos) {
      TTdbAccessor* accessor = FQEP->GetAccessor(FQEP->RltnIdxVector()[static_cast<size_t>(pos)]);
      if (accessor == nullptr) continue;
      // One changed relation is enough for a result of 1, but the loop goes on, since a later
      // relation may still report an error.
      const int16_t r = accessor->Relation()->CheckUpdate();
      if (r < 0) return r;
      if (r > 0) result = 1;
    }
  return result;
}

int16_t TTdbResultSet::CheckEdit(int32_t RecordNo, IRelationListener* ExcludedAccessor) {
  // Callers name rows of this set, while the primary locks its own records, so the numbers are
  // translated here and in the two methods below.
  return PrimaryRelation().CheckEdit(PrimaryRecNo(RecordNo), ExcludedAccessor);
}

int16_t TTdbResultSet::SwitchEdit(int32_t RecNoFrom, int32_t RecNoTo) {
  return PrimaryRelation().SwitchEdit(PrimaryRecNo(RecNoFrom), PrimaryRecNo(RecNoTo));
}

int16_t TTdbResultSet::EndEdit(int32_t RecordNo) {
  return PrimaryRelation().EndEdit(PrimaryRecNo(RecordNo));
}

}  // namespace tdb
