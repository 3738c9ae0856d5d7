// Grouping, DISTINCT and set operations of the SELECT command.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlSelect.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

bool IsLongText(int16_t Type) {
  return Type == kTdbColMemo || Type == kTdbColWideMemo;
}

bool IsLongColumnType(int16_t Type) {
  return Type == kTdbColMemo || Type == kTdbColBlob || Type == kTdbColRelation ||
         Type == kTdbColWideMemo;
}

// Whether values of the type can be an index key: not a long value, nor
// a text without bounds, which is a long text's value.
bool CanBeKey(const TTdbDataType* Type) {
  if (Type == nullptr) return true;
  const TTdbStringType* text = Type->AsStringType();
  return TTdbRelation::CanIndexColumnType(Type->ColumnType()) &&
         (text == nullptr || !text->IsUnbounded());
}

bool SameColumnOrText(const TTdbExpression& A, const TTdbExpression& B) {
  if (dwCompareText(A.SqlText(), B.SqlText()) == 0) return true;
  const TTdbSimpleFactor* a = A.IsColumnName() ? A.LoneFactor() : nullptr;
  const TTdbSimpleFactor* b = B.IsColumnName() ? B.LoneFactor() : nullptr;
  return a != nullptr && b != nullptr && a->RltnIdx() > 0 && a->RltnIdx() == b->RltnIdx() &&
         a->FieldNo() == b->FieldNo();
}

// Resets or accumulates every aggregate of a HAVING condition.
class TAggregationsVisitor : public TTdbSyntaxNodeVisitor {
 public:
  explicit TAggregationsVisitor(bool Reset) : FReset(Reset) {}
  bool PerformOperation(TTdbSyntaxNode& Node) override {
    if (auto* function = dynamic_cast<TTdbFunction*>(&Node)) {
      if (FReset)
        function->ResetAggregations();
      else
        function->CalcAggregations();
    }
    return true;
  }

 private:
  bool FReset;
};

void ResetAggregations(TTdbSqlSelectExpression& Select) {
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i)
    Select.GetSelectElement(i)->ScalarExpression()->ResetAggregations();
  if (Select.HavingCondition() != nullptr) {
    TAggregationsVisitor reset(true);
    Select.HavingCondition()->TraverseDepthFirst(reset);
  }
}

void CalcAggregations(TTdbSqlSelectExpression& Select) {
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i)
    Select.GetSelectElement(i)->ScalarExpression()->CalcAggregations();
  if (Select.HavingCondition() != nullptr) {
    TAggregationsVisitor calc(false);
    Select.HavingCondition()->TraverseDepthFirst(calc);
  }
}

// Every aggregate with running values in the select elements and in the
// HAVING condition; false when an aggregating node of another kind keeps
// its values where a group cannot swap them.
class TAccumulatorsVisitor : public TTdbSyntaxNodeVisitor {
 public:
  bool PerformOperation(TTdbSyntaxNode& Node) override {
    auto* function = dynamic_cast<TTdbFunction*>(&Node);
    if (function == nullptr || !function->IsAggregation()) return true;
    auto* standard = dynamic_cast<TSqlStdFunction*>(function);
    if (standard == nullptr)
      FBindable = false;
    else if (standard->Accumulates())
      FFunctions.push_back(standard);
    return true;
  }
  bool Bindable() const { return FBindable; }
  std::vector<TSqlStdFunction*>& Functions() { return FFunctions; }

 private:
  std::vector<TSqlStdFunction*> FFunctions;
  bool FBindable = true;
};

// The groups of one grouping pass, each under its key (built with record
// number 0). Keys whose levels compare by their bytes are found through a
// hash of those bytes; a text level compares through its collation, which
// may fold case, accents or ligatures, so that equal texts need not share
// bytes: such keys are kept in an ordered set compared as the index
// compares them (a hash of them would have to repeat every collation's
// folding rules exactly). Either way a group is found only by a key that compares
// equal to its own, exactly as the sorted pass tells groups apart.
class TGroupKeys {
 public:
  TGroupKeys(TTdbRelation& Relation, const TTdbSortDef& Def)
      : FRelation(Relation),
        FDef(Def),
        FSize(static_cast<size_t>(Def.Size())),
        FOrdered(&Relation, &Def) {
    FHashed = !Def.IsCalculated() && !Def.IsVarSize() && Relation.Level() >= 6;
    for (int32_t i = 0; FHashed && i < Def.LevelCount(); ++i)
      FHashed = HashedBytes(Def.Items(i).Type, Def.Items(i).Size) >= 0;
  }
  TGroupKeys(const TGroupKeys&) = delete;
  TGroupKeys& operator=(const TGroupKeys&) = delete;

  // The group of Key, or -1 when it is new (its hash is kept for Add);
  // -2 when a level holds a value no hash can place (a floating-point
  // NaN, which compares equal to every number).
  int32_t Find(const uint8_t* Key) {
    if (!FHashed) {
      const std::string_view bytes(reinterpret_cast<const char*>(Key), FSize);
      if (const auto seen = FSeen.find(bytes); seen != FSeen.end()) return seen->second;
      int32_t found = -1;
      if (FLast >= 0 && FRelation.IsSameIndexKey(Key, KeyOf(FLast), FDef))
        found = FLast;
      else
        found = FOrdered.Find(Key);
      if (found >= 0) {
        FLast = found;
        RememberBytes(bytes, found);
      }
      return found;
    }
    if (!Hash(Key, FPendingHash)) return -2;
    const auto bucket = FBuckets.find(FPendingHash);
    if (bucket == FBuckets.end()) return -1;
    for (int32_t g = bucket->second; g >= 0; g = FChain[static_cast<size_t>(g)])
      if (FRelation.IsSameIndexKey(Key, KeyOf(g), FDef)) return g;
    return -1;
  }
  // Adds Key (just not found by Find) as the next group; its number.
  int32_t Add(const uint8_t* Key) {
    const auto g = static_cast<int32_t>(FKeys.size());
    FKeys.push_back(std::make_unique<uint8_t[]>(FSize));
    std::memcpy(FKeys.back().get(), Key, FSize);
    if (FHashed) {
      auto [bucket, fresh] = FBuckets.try_emplace(FPendingHash, g);
      FChain.push_back(fresh ? -1 : bucket->second);
      bucket->second = g;
    } else {
      FOrdered.Insert(KeyOf(g), g);
      FLast = g;
      RememberBytes(std::string_view(reinterpret_cast<const char*>(Key), FSize), g);
    }
    return g;
  }
  // The groups in key order, as the index orders their keys.
  std::vector<int32_t> Ordered() const {
    std::vector<int32_t> order(FKeys.size());
    for (size_t g = 0; g < order.size(); ++g)
      order[g] = static_cast<int32_t>(g);
    bool unique = true;
    std::sort(order.begin(), order.end(), [&](int32_t A, int32_t B) {
      return FRelation.IndexLess(KeyOf(A), KeyOf(B), FDef, 0, unique);
    });
    return order;
  }

 private:
  // The bytes of a level the comparison reads after its null indicator;
  // -1 for a type whose equality is not that of its bytes.
  static int32_t HashedBytes(int16_t Type, int32_t Size) {
    switch (Type) {
      case kTdbColChar:
      case kTdbColByte:
      case kTdbColBoolean:
      case kTdbColEnum:
        return 1;
      case kTdbColInt16:
        return 2;
      case kTdbColTime:
        return Size - 1 < 4 ? 2 : 4;
      case kTdbColDate:
      case kTdbColRecordId:
      case kTdbColLink:
      case kTdbColLongInt:
        return 4;
      case kTdbColFloat:
      case kTdbColDateTime:
      case kTdbColInt64:
        return 8;
      case kTdbColGuid:
        return 16;
      default:
        return -1;
    }
  }
  const uint8_t* KeyOf(int32_t Group) const { return FKeys[static_cast<size_t>(Group)].get(); }
  // Keys of the same bytes compare equal whatever the collation: a key
  // met before in these very bytes finds its group without a comparison.
  // Texts that compare equal in other bytes each add their own; the list
  // stops growing at a bound, after which they are compared again.
  void RememberBytes(std::string_view Bytes, int32_t Group) {
    if (FSeen.size() < kMaxSeen) FSeen.emplace(Bytes, Group);
  }
  // FNV-1a over what each level's comparison reads: nothing of a NULL
  // but its indicator, a zero of either sign as +0.
  bool Hash(const uint8_t* Key, uint64_t& Value) const {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const uint8_t* Bytes, int32_t Count) {
      for (int32_t i = 0; i < Count; ++i)
        h = (h ^ Bytes[i]) * 1099511628211ull;
    };
    const uint8_t* at = Key + 4;
    for (int32_t i = 0; i < FDef.LevelCount(); ++i) {
      const TTdbSortLevel& lv = FDef.Items(i);
      const bool nullByte = FRelation.GetColumnDef(lv.ColumnNo)->HasNullByte();
      const uint8_t* value = at;
      at += lv.Size;
      if (nullByte) {
        const uint8_t present = value[0] != 0 ? 1 : 0;
        mix(&present, 1);
        if (present == 0) continue;
        ++value;
      }
      const int32_t bytes = HashedBytes(lv.Type, nullByte ? lv.Size : lv.Size + 1);
      if (lv.Type == kTdbColFloat) {
        double x = TdwMemory::ReadDouble(value, 0);
        if (std::isnan(x)) return false;
        if (x == 0) x = 0;
        uint8_t normal[8];
        TdwMemory::WriteDouble(normal, 0, x);
        mix(normal, 8);
        continue;
      }
      mix(value, bytes);
    }
    Value = h;
    return true;
  }

  // Groups by their keys in index order, for keys no hash serves.
  class TOrdered {
   public:
    TOrdered(TTdbRelation* Relation, const TTdbSortDef* Def) : FMap(TLess{Relation, Def}) {}
    int32_t Find(const uint8_t* Key) const {
      const auto found = FMap.find(Key);
      return found != FMap.end() ? found->second : -1;
    }
    void Insert(const uint8_t* Key, int32_t Group) { FMap.emplace(Key, Group); }

   private:
    struct TLess {
      TTdbRelation* Relation;
      const TTdbSortDef* Def;
      bool operator()(const uint8_t* A, const uint8_t* B) const {
        bool unique = true;
        return Relation->IndexLess(A, B, *Def, 0, unique);
      }
    };
    std::map<const uint8_t*, int32_t, TLess> FMap;
  };

  TTdbRelation& FRelation;
  const TTdbSortDef& FDef;
  size_t FSize;
  bool FHashed = false;
  std::vector<std::unique_ptr<uint8_t[]>> FKeys;
  std::unordered_map<uint64_t, int32_t> FBuckets;  // hash -> its latest group
  std::vector<int32_t> FChain;                     // group -> earlier group of its hash
  uint64_t FPendingHash = 0;
  TOrdered FOrdered;
  int32_t FLast = -1;  // the group of the previous row (ordered keys)
  struct TBytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view Bytes) const { return std::hash<std::string_view>{}(Bytes); }
  };
  static constexpr size_t kMaxSeen = 4096;
  std::unordered_map<std::string, int32_t, TBytesHash, std::equal_to<>> FSeen;  // ordered keys
};

// The result column an ORDER BY item names: a number, or a column name
// (a qualifier before the point ignored); 0 when none.
int16_t OrderColumn(TTdbRelation& Result, std::u16string_view Item) {
  int32_t number = 0;
  if (dwTryStrToInt(Item, number))
    return number >= 1 && number <= Result.ColumnCount() ? static_cast<int16_t>(number) : 0;
  if (const int16_t c = Result.FindColumn(Item, false); c > 0) return c;
  if (const size_t point = Item.rfind(u'.'); point != std::u16string_view::npos) {
    const int16_t c = Result.FindColumn(Item.substr(point + 1), false);
    return c > 0 ? c : int16_t{0};
  }
  return 0;
}

}  // namespace

int16_t TTdbQuery::OrderText(TTdbRelation& Result, const TTdbSqlSortSpecificationList& Sort,
                             std::u16string& Text) {
  Text.clear();
  for (int32_t i = 0; i < Sort.Count(); ++i) {
    const int16_t column = OrderColumn(Result, Sort.GetItem(i)->ColumnNameOrIdx());
    if (column <= 0)
      return Result.Services().SetLastError(kTdbeUnknownIdentifier, Sort.GetItem(i)->WrittenText());
    if (!Text.empty()) Text += u",";
    if (!Sort.GetItem(i)->Asc()) Text += u'-';
    Text += dwUtf8ToUtf16(std::to_string(column));
  }
  return 0;
}

int16_t TTdbQuery::CalcGroupKeyText(TTdbSqlSelectExpression& Select, std::u16string& KeyText) {
  KeyText.clear();
  for (int32_t g = 0; g < Select.GroupByExpressionCount(); ++g) {
    const TTdbExpression& group = *Select.GetGroupByExpression(g);
    int32_t position = 0;  // among the non-aggregated elements
    int32_t found = 0;
    for (int32_t i = 0; i < Select.SelectElementCount() && found == 0; ++i) {
      const TTdbExpression& element = *Select.GetSelectElement(i)->ScalarExpression();
      if (element.IsAggregated()) continue;
      ++position;
      if (SameColumnOrText(element, group)) found = position;
    }
    if (found == 0) return FCatalog.Services().SetLastError(kTdbeGroupByMismatch, group.SqlText());
    if (!KeyText.empty()) KeyText += u", ";
    KeyText += u'$';
    KeyText += dwUtf8ToUtf16(std::to_string(found));
  }
  return 0;
}

int16_t TTdbQuery::ExecuteGrouping(TTdbSqlSelectExpression& Select, TTdbResultSet& Intermediate) {
  TTdbServices& services = FCatalog.Services();
  TTdbRelation& result = *FResultSet;
  std::u16string keyText;
  if (CalcGroupKeyText(Select, keyText) < 0) return kTdbrCannotExecuteSql.Value();
  // A long text is no key: its groups would all be one.
  for (int32_t g = 0; g < Select.GroupByExpressionCount(); ++g) {
    const TTdbExpression& group = *Select.GetGroupByExpression(g);
    if (!CanBeKey(group.DataType())) {
      services.SetLastError(kTdbeWrongFieldType, group.SqlText());
      return kTdbrCannotExecuteSql.Value();
    }
  }
  std::unique_ptr<TTdbSortDef> keyDef;
  if (!keyText.empty()) {
    if (Intermediate.CalcIndexDefinition(keyText, false, keyDef) < 0)
      return kTdbrCannotExecuteSql.Value();
  }
  TAccumulatorsVisitor accumulators;
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i)
    Select.GetSelectElement(i)->ScalarExpression()->TraverseDepthFirst(accumulators);
  if (Select.HavingCondition() != nullptr)
    Select.HavingCondition()->TraverseDepthFirst(accumulators);
  // The sorted pass needs the rows in key order before anything changes.
  bool hashed = accumulators.Bindable();
  if (!hashed)
    if (const int16_t r = Intermediate.Recalc(); r < 0) return r;
  if (result.ClearDat() < 0) return kTdbrCannotExecuteSql.Value();

  // The ordering index: the ORDER BY columns, else the first column. A
  // long text is no key: then the first column that can be one, and rows
  // of long texts alone are read in the order they were made.
  std::u16string order;
  const TTdbSqlSortSpecificationList& sort = SqlQuery().SortOrder();
  if (const int16_t r = OrderText(result, sort, order); r < 0) return r;
  for (int16_t c = 1; c <= result.ColumnCount() && order.empty(); ++c)
    if (!IsLongColumnType(result.GetDataType(c))) order = dwUtf8ToUtf16(std::to_string(c));
  int16_t indexNo = 255;  // row order
  if (!order.empty()) {
    const std::u16string indexName = result.StdName();
    indexNo = result.CreateIndex(indexName, order, false, result.GetCapacity(), {});
    if (indexNo == TdbFailure(kTdbeIndexAlreadyOpen)) indexNo = result.GetIndexNo(indexName);
    if (indexNo < 0) return kTdbrCannotExecuteSql.Value();
  }
  FLiveResultIndexNo = indexNo;

  if (Intermediate.WaitRead() < 0) return kTdbrTableBusy.Value();
  int16_t outcome = 0;
  try {
    TTdbAccessor emitter(result, u"Grouping_Result");
    if (hashed) {
      outcome = FoldHashedGroups(Select, Intermediate, keyDef.get(), accumulators.Functions(),
                                 emitter, hashed);
      if (!hashed && outcome >= 0) {
        // A key no hash can place: the groups are made again from the
        // sorted rows.
        outcome = Intermediate.Recalc();
        if (outcome >= 0 && result.ClearDat() < 0) outcome = kTdbrCannotExecuteSql.Value();
      }
    }
    if (!hashed && outcome >= 0)
      outcome = FoldSortedGroups(Select, Intermediate, keyDef.get(), emitter);
    // TOP with ORDER BY: every group stays in the table, the caller reads
    // the first TOP of them through an index of their own.
    const int32_t top = Select.TopCount();
    if (outcome >= 0 && top > 0 && sort.Count() > 0)
      outcome = RestrictToTop(result, static_cast<TTdbIndexNo>(indexNo), top);
  } catch (const ETdbEngine& e) {
    services.SetLastError(e);
    outcome = kTdbrCannotExecuteSql.Value();
  } catch (const std::exception& e) {
    services.SetLastError(kTdbeUnknownError, dwUtf8ToUtf16(e.what()));
    outcome = kTdbrCannotExecuteSql.Value();
  }
  result.Flush(false);
  Intermediate.EndRead();
  if (outcome < 0) return kTdbrCannotExecuteSql.Value();
  return FLiveResultIndexNo;
}

namespace {

// Binds each aggregate to one group's values, and every one back to its
// own when the pass ends, before the groups' values go.
class TAggregateBinding {
 public:
  explicit TAggregateBinding(std::vector<TSqlStdFunction*>& Functions) : FFunctions(Functions) {}
  TAggregateBinding(const TAggregateBinding&) = delete;
  TAggregateBinding& operator=(const TAggregateBinding&) = delete;
  ~TAggregateBinding() { Bind(nullptr); }
  void Bind(TTdbAggregateState* States) {
    for (size_t i = 0; i < FFunctions.size(); ++i)
      FFunctions[i]->BindAggregateState(States != nullptr ? &States[i] : nullptr);
  }

 private:
  std::vector<TSqlStdFunction*>& FFunctions;
};

}  // namespace

int16_t TTdbQuery::FoldHashedGroups(TTdbSqlSelectExpression& Select, TTdbResultSet& Intermediate,
                                    const TTdbSortDef* KeyDef,
                                    std::vector<TSqlStdFunction*>& Aggregates,
                                    TTdbAccessor& Emitter, bool& Hashed) {
  // Per group: the aggregates' values and the record numbers of its last
  // row, where the base relations stand when the group is emitted.
  std::vector<std::unique_ptr<TTdbAggregateState[]>> states;
  std::vector<int32_t> lastRows;
  std::vector<uint8_t> buffer(static_cast<size_t>(Intermediate.RecordSize()), 0);
  std::vector<uint8_t> key(KeyDef != nullptr ? static_cast<size_t>(KeyDef->Size()) : 0, 0);
  std::unique_ptr<TGroupKeys> keys;
  if (KeyDef != nullptr) keys = std::make_unique<TGroupKeys>(Intermediate, *KeyDef);
  TAggregateBinding binding(Aggregates);
  int32_t bound = -1;
  int32_t width = 0;
  const int16_t walked = Intermediate.VisitRows([&]() {
    width = Intermediate.RowWidth();
    int32_t group = 0;
    if (keys != nullptr) {
      Intermediate.FillBuffer(buffer);
      // Bytes a shorter text leaves unwritten would tell equal keys apart
      // by their bytes.
      std::fill(key.begin(), key.end(), uint8_t{0});
      Intermediate.CalcIndexInfo(buffer, *KeyDef, 0, key);
      group = keys->Find(key.data());
      if (group == -2) {
        Hashed = false;
        return false;
      }
    } else if (!states.empty()) {
      group = 0;
    } else {
      group = -1;
    }
    const bool fresh = group < 0;
    if (fresh) {
      group = keys != nullptr ? keys->Add(key.data()) : 0;
      states.push_back(std::make_unique<TTdbAggregateState[]>(Aggregates.size()));
      lastRows.resize(lastRows.size() + static_cast<size_t>(width));
    }
    if (group != bound) {
      binding.Bind(states[static_cast<size_t>(group)].get());
      bound = group;
    }
    if (fresh) ResetAggregations(Select);
    CalcAggregations(Select);
    Intermediate.CurrentRow(
        std::span<int32_t>(lastRows).subspan(static_cast<size_t>(group) * width, width));
    return true;
  });
  if (walked < 0 || !Hashed) return walked;
  if (states.empty()) {
    // No row: without GROUP BY one row of the empty aggregates.
    if (Select.GroupByExpressionCount() != 0) return 0;
    states.push_back(std::make_unique<TTdbAggregateState[]>(Aggregates.size()));
    binding.Bind(states.front().get());
    ResetAggregations(Select);
    return EmitGroup(Select, Emitter);
  }
  const int32_t top = Select.TopCount();
  const bool stopAtTop = top > 0 && SqlQuery().SortOrder().Count() == 0;
  std::vector<int32_t> order = keys != nullptr ? keys->Ordered() : std::vector<int32_t>{0};
  for (const int32_t group : order) {
    binding.Bind(states[static_cast<size_t>(group)].get());
    Intermediate.PositionAccessors(
        std::span<const int32_t>(lastRows).subspan(static_cast<size_t>(group) * width, width));
    if (const int16_t r = EmitGroup(Select, Emitter); r < 0) return r;
    if (stopAtTop && FResultSet->RecordCount() >= top) break;
  }
  return 0;
}

int16_t TTdbQuery::FoldSortedGroups(TTdbSqlSelectExpression& Select, TTdbRelation& Intermediate,
                                    const TTdbSortDef* KeyDef, TTdbAccessor& Emitter) {
  TTdbRelation& result = *FResultSet;
  TTdbAccessor grouping(Intermediate, u"Grouping");
  const size_t keySize = KeyDef != nullptr ? static_cast<size_t>(KeyDef->Size()) : 0;
  std::vector<uint8_t> current(keySize + 8), next(keySize + 8);
  auto keyOf = [&](std::vector<uint8_t>& Key) {
    if (KeyDef != nullptr)
      Intermediate.CalcIndexInfo(grouping.RecordPtr(), *KeyDef, grouping.RecordNo(),
                                 std::span<uint8_t>(Key));
  };
  const int32_t top = Select.TopCount();
  const bool stopAtTop = top > 0 && SqlQuery().SortOrder().Count() == 0;
  int16_t outcome = 0;
  ResetAggregations(Select);
  if (grouping.First() != 0) {
    if (Select.GroupByExpressionCount() == 0) outcome = EmitGroup(Select, Emitter);
    return outcome;
  }
  grouping.UpdateRecBuf();
  CalcAggregations(Select);
  keyOf(current);
  while (outcome >= 0 && grouping.Next() == 0) {
    grouping.UpdateRecBuf();
    keyOf(next);
    if (KeyDef != nullptr && !Intermediate.IsSameIndexInfo(current.data(), next.data(), *KeyDef)) {
      grouping.Prior();
      grouping.UpdateRecBuf();
      outcome = EmitGroup(Select, Emitter);
      if (stopAtTop && result.RecordCount() >= top) return outcome;
      grouping.Next();
      grouping.UpdateRecBuf();
      ResetAggregations(Select);
    }
    CalcAggregations(Select);
    current.swap(next);
  }
  if (outcome >= 0 && grouping.Last() == 0) {
    grouping.UpdateRecBuf();
    outcome = EmitGroup(Select, Emitter);
  }
  return outcome;
}

int16_t TTdbQuery::RestrictToTop(TTdbRelation& Result, TTdbIndexNo Ordering, int32_t Top) {
  constexpr std::u16string_view kRestricted = u"sys_Restricted";
  Result.CheckIndexOpen(Ordering);
  TTdbIndexFile& ordering = *Result.GetIndexFile(Ordering);
  int16_t restricted = Result.GetIndexNo(kRestricted);
  if (restricted < 0) {
    TTdbSortDef def(*ordering.IndexDef());
    def.SetName(std::u16string(kRestricted));
    restricted = Result.InitIndex(kRestricted, &def);
    if (restricted < 0) return restricted;
    TTdbIndexFile& file = *Result.GetIndexFile(static_cast<TTdbIndexNo>(restricted));
    const int16_t made = file.NewStorage(static_cast<uint16_t>(Result.Level()),
                                         file.CalcPageSizeForCapacity(Result.GetCapacity()));
    if (made < 0) return made;
  } else {
    // Every group of this run was added to it as to any index.
    Result.CheckIndexOpen(static_cast<TTdbIndexNo>(restricted));
    if (const int16_t cleared =
            Result.GetIndexFile(static_cast<TTdbIndexNo>(restricted))->Clear_Index();
        cleared < 0)
      return cleared;
  }
  TTdbIndexFile& file = *Result.GetIndexFile(static_cast<TTdbIndexNo>(restricted));
  std::vector<uint8_t> key(static_cast<size_t>(ordering.IndSize()), 0);
  int16_t walked = ordering.Erster_Index(key.data());
  for (int32_t n = 0; n < Top && walked == 0; ++n) {
    if (const int16_t added = file.Add_Index(key.data(), static_cast<uint16_t>(key.size()));
        added < 0)
      return added;
    walked = ordering.Naechster_Index(key.data());
  }
  if (walked < 0 && walked != TdbFailure(kTdbeRecordNotFound)) return walked;
  if (const int16_t flushed = file.Flush(); flushed < 0) return flushed;
  // In the first place, so that a reader asking for this order (a cursor
  // sorting the result by the ORDER BY) finds the restricted index before
  // the whole one.
  if (restricted != 0) {
    Result.MoveIndex(static_cast<TTdbIndexNo>(restricted), 0);
    restricted = 0;
  }
  FLiveResultIndexNo = restricted;
  return 0;
}

namespace {

// Puts the element's value into column Column of the accessor's work
// record. A long text goes through the accessor, which writes it with the
// row: the record holds only its reference. Other long columns stay empty.
int16_t PutElement(TTdbAccessor& Result, int16_t Column, TTdbExpression& Expression,
                   TTdbRltnIdxSet& Relations) {
  TTdbRelation& table = *Result.Relation();
  const int16_t type = table.GetDataType(Column);
  const bool longText = IsLongText(type);
  if (IsLongColumnType(type) && !longText) return 0;
  const TTdbDataValue& value = Expression.CalculateResult(Relations);
  return longText ? Result.PutFieldValue(Column, value, Expression.DataType())
                  : table.PutValue(Result.RecordPtr(), Column, Expression.DataType(), value);
}

}  // namespace

int16_t TTdbQuery::EmitGroup(TTdbSqlSelectExpression& Select, TTdbAccessor& Result) {
  TTdbRelation& table = *Result.Relation();
  if (const int16_t r = Result.Append(); r < 0) return r;
  TTdbRltnIdxSet relations;
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i) {
    const auto column = static_cast<int16_t>(i + 1);
    if (const int16_t r =
            PutElement(Result, column, *Select.GetSelectElement(i)->ScalarExpression(), relations);
        r < 0) {
      Result.Cancel();
      return r;
    }
  }
  table.BerechneFormeln(Result.RecordPtr(), 6);
  // A correlated sub-query of HAVING reads the group's key from the base
  // rows, which stand on the group's last row now; the values it was last
  // computed for may be those of another group or of the last row the
  // condition of WHERE tested.
  if (Select.HavingCondition() != nullptr && SqlQuery().OuterReferenceCount() > 0)
    SqlQuery().UpdateOuterReferences();
  if (Select.HavingCondition() != nullptr && !Select.HavingCondition()->Evaluate()) {
    Result.Cancel();
    return 0;
  }
  const int16_t posted = Result.Post();
  if (posted < 0) {
    FCatalog.Services().SetLastError(-posted, u"");
    Result.Cancel();
    return posted;
  }
  return 0;
}

int16_t TTdbQuery::CalcResultSortDef(std::unique_ptr<TTdbSortDef>& SortDef) {
  TTdbRelation& result = *FResultSet;
  TTdbServices& services = FCatalog.Services();
  std::vector<bool> used(static_cast<size_t>(result.ColumnCount()) + 1, false);
  std::u16string text;
  const TTdbSqlSortSpecificationList& sort = SqlQuery().SortOrder();
  for (int32_t i = 0; i < sort.Count(); ++i) {
    const std::u16string& item = sort.GetItem(i)->WrittenText();
    const int16_t column = OrderColumn(result, sort.GetItem(i)->ColumnNameOrIdx());
    if (column <= 0) return services.SetLastError(kTdbeUnknownIdentifier, item);
    if (IsLongColumnType(result.GetDataType(column)))
      return services.SetLastError(kTdbeWrongFieldType, item);
    if (used[static_cast<size_t>(column)]) continue;
    used[static_cast<size_t>(column)] = true;
    if (!text.empty()) text += u",";
    if (!sort.GetItem(i)->Asc()) text += u'-';
    text += dwUtf8ToUtf16(std::to_string(column));
  }
  for (int16_t c = 1; c <= result.ColumnCount(); ++c) {
    // Rows that differ only in a long value would merge: refused instead.
    if (IsLongColumnType(result.GetDataType(c)))
      return services.SetLastError(kTdbeWrongFieldType, result.GetFieldName(c));
    if (used[static_cast<size_t>(c)]) continue;
    if (!text.empty()) text += u",";
    text += dwUtf8ToUtf16(std::to_string(c));
  }
  return result.CalcIndexDefinition(text, true, SortDef);
}

// Deletes the rows that follow the first Top in the order of the index. The
// highest record number goes first: a deletion moves the last record into
// the hole, and the last one is then always a row that stays.
int16_t TTdbQuery::DropRowsAfter(TTdbRelation& Result, TTdbIndexNo Ordering, int32_t Top) {
  TTdbAccessor rows(Result, u"DistinctTop");
  rows.SetAccess(tatIndex, Ordering, false);
  std::vector<int32_t> surplus;
  int32_t n = 0;
  for (int16_t r = rows.First(); r == 0; r = rows.Next())
    if (++n > Top) surplus.push_back(rows.RecordNo());
  std::sort(surplus.begin(), surplus.end(), std::greater<>());
  for (const int32_t recordNo : surplus) {
    if (const int16_t r = rows.GotoRecord(recordNo); r < 0) return r;
    if (const int16_t r = rows.DeleteRecord(); r < 0) return r;
  }
  return 0;
}

int16_t TTdbQuery::FillDistinctResult(TTdbSqlSelectExpression& Select, TTdbRelation& Intermediate) {
  TTdbServices& services = FCatalog.Services();
  TTdbRelation& result = *FResultSet;
  if (result.ClearDat() < 0) return kTdbrCannotExecuteSql.Value();
  // Rows copied without DISTINCT come sorted and cut to TOP already; they
  // are read in the order they were written.
  const bool distinct = Select.IsDistinct();
  // The unique index made by the first run serves every later one.
  if (distinct && FDistinctIndexNo < 0) {
    std::unique_ptr<TTdbSortDef> def;
    if (const int16_t r = CalcResultSortDef(def); r < 0) return r;
    const int16_t made = result.CreateTempIndex(std::move(def));
    if (made < 0) return made;
    FDistinctIndexNo = made;
  }
  FLiveResultIndexNo = distinct ? FDistinctIndexNo : int16_t{255};
  int16_t outcome = 0;
  try {
    TTdbAccessor target(result, u"ResultSet");
    TTdbAccessor source(Intermediate, u"IntermediateResult");
    const int32_t top = distinct ? Select.TopCount() : 0;
    // With an ORDER BY, TOP keeps the first rows of that order, known only
    // once every row is in.
    const bool ordered = SqlQuery().SortOrder().Count() > 0;
    TTdbRltnIdxSet relations;
    // Keys of the rows kept: a repeated row is dropped before it is
    // written, instead of being refused by the index after.
    const TTdbSortDef* keyDef = nullptr;
    if (distinct) {
      result.CheckIndexOpen(static_cast<TTdbIndexNo>(FDistinctIndexNo));
      keyDef = result.GetIndexFile(static_cast<TTdbIndexNo>(FDistinctIndexNo))->IndexDef();
    }
    std::unordered_set<std::string> kept;
    std::string key(keyDef != nullptr ? static_cast<size_t>(keyDef->Size()) : 0, '\0');
    for (int16_t r = source.First(); r == 0 && outcome >= 0; r = source.Next()) {
      if (top > 0 && !ordered && result.RecordCount() >= top) break;
      if ((outcome = target.Append()) < 0) break;
      source.UpdateRecBuf();
      for (int32_t i = 0; i < Select.SelectElementCount() && outcome >= 0; ++i)
        outcome = PutElement(target, static_cast<int16_t>(i + 1),
                             *Select.GetSelectElement(i)->ScalarExpression(), relations);
      // A HAVING condition without aggregates holds or fails row by row: a
      // quantified comparison over a DISTINCT sub-query puts its test there.
      if (outcome >= 0 && Select.HavingCondition() != nullptr &&
          !Select.HavingCondition()->Evaluate()) {
        target.Cancel();
        continue;
      }
      if (outcome >= 0 && keyDef != nullptr) {
        std::fill(key.begin(), key.end(), '\0');
        result.CalcIndexInfo(
            target.RecordPtr(), *keyDef, 1,
            std::span<uint8_t>(reinterpret_cast<uint8_t*>(key.data()), key.size()));
        if (!kept.insert(key).second) {
          target.Cancel();
          continue;
        }
      }
      if (outcome >= 0) outcome = target.Post();
      if (outcome < 0) target.Cancel();
      if (outcome == TdbFailure(kTdbeRecordsNotUnique)) outcome = 0;
    }
    if (outcome >= 0 && ordered && top > 0 && result.RecordCount() > top)
      outcome = DropRowsAfter(result, static_cast<TTdbIndexNo>(FDistinctIndexNo), top);
  } catch (const ETdbEngine& e) {
    outcome = services.SetLastError(e);
  } catch (const std::exception& e) {
    outcome = services.SetLastError(kTdbeUnknownError, dwUtf8ToUtf16(e.what()));
  }
  return outcome < 0 ? outcome : int16_t{0};
}

// ---------------------------------------------------------------------------
// Set operations.

TTdbRelation* TTdbQuery::Operand(bool Right) const {
  TTdbSqlTableExpression& e = *SqlQuery().TableExpression();
  TTdbSqlTablePrimitive* primitive = nullptr;
  if (!Right)
    primitive = e.TableTerm()->TablePrimitive();
  else if (e.TableExpression() != nullptr)
    primitive = e.TableExpression()->TableTerm()->TablePrimitive();
  else if (e.TableTerm()->TableTerm() != nullptr)
    primitive = e.TableTerm()->TableTerm()->TablePrimitive();
  auto* simple = dynamic_cast<TTdbSqlTableSimplePrimitive*>(primitive);
  return simple != nullptr ? FCatalog.FindRelation(simple->GetInternalName()) : nullptr;
}

void TTdbQuery::SplitOperand(std::unique_ptr<TTdbSqlTableExpression> Expression,
                             TTdbSqlTableSimplePrimitive& Placeholder) {
  auto query = std::make_unique<TTdbSqlQuery>(&FCatalog, &SqlQuery(), std::move(Expression));
  query->Optimize();
  if (FSubCommands == nullptr) FSubCommands = std::make_unique<TTdbCommandList>();
  FSubCommands->AddSqlCommand(FCatalog, std::move(query));
  FSplitPlaceholders.push_back(&Placeholder);
}

namespace {

std::unique_ptr<TTdbSqlTableSimplePrimitive> Placeholder() {
  auto primitive = std::make_unique<TTdbSqlTableSimplePrimitive>();
  primitive->SetTableName(u"SplitQuery");
  return primitive;
}

// The query a non-trivial primitive stands for.
std::unique_ptr<TTdbSqlTableExpression> ExpressionOf(
    std::unique_ptr<TTdbSqlTablePrimitive> Primitive) {
  if (auto* simple = dynamic_cast<TTdbSqlTableSimplePrimitive*>(Primitive.get());
      simple != nullptr && simple->TableExpression() != nullptr)
    return simple->ReplaceTableExpression(u"");
  return std::make_unique<TTdbSqlTableExpression>(
      std::make_unique<TTdbSqlTableTerm>(std::move(Primitive)));
}

}  // namespace

int16_t TTdbQuery::SplitSetOperands() {
  FSplitPlaceholders.clear();
  TTdbSqlTableExpression& e = *SqlQuery().TableExpression();
  TTdbSqlTableTerm& term = *e.TableTerm();
  auto splitPrimitive = [&](TTdbSqlTableTerm& Term) {
    if (Term.TablePrimitive()->IsTrivial()) return;
    auto placeholder = Placeholder();
    TTdbSqlTableSimplePrimitive& marked = *placeholder;
    SplitOperand(ExpressionOf(Term.ReplaceTablePrimitive(std::move(placeholder))), marked);
  };
  if (e.TableExpression() != nullptr) {
    // UNION or EXCEPT: the first term and the rest of the chain.
    if (term.TableTerm() != nullptr) {
      auto placeholder = Placeholder();
      TTdbSqlTableSimplePrimitive& marked = *placeholder;
      auto old = e.ReplaceTableTerm(std::make_unique<TTdbSqlTableTerm>(std::move(placeholder)));
      SplitOperand(std::make_unique<TTdbSqlTableExpression>(std::move(old)), marked);
    } else {
      splitPrimitive(term);
    }
    TTdbSqlTableExpression& right = *e.TableExpression();
    if (right.TableExpression() != nullptr || right.TableTerm()->TableTerm() != nullptr) {
      auto placeholder = Placeholder();
      TTdbSqlTableSimplePrimitive& marked = *placeholder;
      auto old = e.ReplaceTableExpression(std::make_unique<TTdbSqlTableExpression>(
          std::make_unique<TTdbSqlTableTerm>(std::move(placeholder))));
      SplitOperand(std::move(old), marked);
    } else {
      splitPrimitive(*right.TableTerm());
    }
    return 0;
  }
  // INTERSECT: the first primitive and the rest of the chain.
  splitPrimitive(term);
  TTdbSqlTableTerm& second = *term.TableTerm();
  if (second.TableTerm() != nullptr) {
    auto placeholder = Placeholder();
    TTdbSqlTableSimplePrimitive& marked = *placeholder;
    auto old = term.ReplaceTableTerm(std::make_unique<TTdbSqlTableTerm>(std::move(placeholder)));
    SplitOperand(std::make_unique<TTdbSqlTableExpression>(std::move(old)), marked);
  } else {
    splitPrimitive(second);
  }
  return 0;
}

namespace {

// Whether a column of type Other may feed a column of type Target.
bool Fits(const TTdbColumnDef& Target, const TTdbColumnDef& Other) {
  const int16_t other = Other.ColumnType();
  switch (Target.ColumnType()) {
    case kTdbColEnum:
      return other == kTdbColEnum && Target.DataType() == Other.DataType();
    case kTdbColRecordId:
      return other == kTdbColInt16 || other == kTdbColByte || other == kTdbColRecordId ||
             other == kTdbColLongInt;
    case kTdbColLink:
    case kTdbColRelation:
      return true;
    case kTdbColBlob:
      return other == kTdbColBlob;
    default:
      return TTdbDataType::CanConvert(Other.DataType(), Target.DataType(), false);
  }
}

bool IsTextType(int16_t Type) {
  return Type == kTdbColString || Type == kTdbColWideString;
}

// The column both sides feed, named and optioned like Target.
std::unique_ptr<TTdbColumnDef> Merged(const TTdbColumnDef& Target, const TTdbColumnDef& Other) {
  const bool nullable = Target.Nullable() || Other.Nullable();
  std::unique_ptr<TTdbColumnDef> def;
  const int16_t type = Target.ColumnType();
  if (IsTextType(type) && IsTextType(Other.ColumnType())) {
    const int32_t length = std::max(Target.DataType()->AsStringType()->MaxLength(),
                                    Other.DataType()->AsStringType()->MaxLength());
    def = TTdbColumnDef::CreateColumnDef(
        Target.Name(), TTdbDataType::GetStringType(type, nullable, length, u"", 6),
        nullable ? kTdbColOptNullable : 0);
  } else if (type == kTdbColRecordId) {
    def = TTdbColumnDef::CreateColumnDef(
        Target.Name(), TTdbDataType::GetDataType(kTdbColLongInt, true, 6), kTdbColOptNullable);
  } else if (type == kTdbColRelation) {
    def = TTdbColumnDef::CreateColumnDef(
        Target.Name(), TTdbDataType::GetStringType(kTdbColWideString, true, 255, u"", 6),
        kTdbColOptNullable);
  } else {
    def = Target.Clone();
  }
  def->SetTableLevel(6);
  if (nullable) def->SetNullable(true, 6);
  return def;
}

bool HasLongText(TTdbRelation& Result) {
  for (int16_t c = 1; c <= Result.ColumnCount(); ++c)
    if (IsLongText(Result.GetDataType(c))) return true;
  return false;
}

// The rows a UNION keeps when long texts are among its columns, which no
// index holds: each by the key of its other columns and by its texts,
// compared as texts of their column's kind (case and accents folded as
// the collation folds them).
class TKeptRows {
 public:
  explicit TKeptRows(TTdbRelation& Result) : FResult(Result), FRows(Less{this}) {
    std::u16string text;
    for (int16_t c = 1; c <= Result.ColumnCount(); ++c) {
      const int16_t type = Result.GetDataType(c);
      if (IsLongText(type)) {
        FTexts.push_back(c);
        FTypes.push_back(TTdbDataType::GetVariableType(Result.GetColumnDef(c)->DataType()));
      } else if (!IsLongColumnType(type)) {
        if (!text.empty()) text += u",";
        text += dwUtf8ToUtf16(std::to_string(c));
      }
    }
    if (!text.empty() && Result.CalcIndexDefinition(text, false, FKeyDef) < 0)
      TdbRaise(Result.Services().LastErrorCode());
  }

  // Whether the row in Target's work record, copied from Operand's row
  // through Columns, is one not seen before; it is kept then. The texts
  // are read from the operand: the work record holds no more than where
  // its texts will go.
  bool Add(TTdbAccessor& Target, TTdbAccessor& Operand, const std::vector<int16_t>& Columns) {
    auto row = std::make_unique<TRow>();
    if (FKeyDef != nullptr) {
      row->Key.assign(static_cast<size_t>(FKeyDef->Size()), 0);
      FResult.CalcIndexInfo(Target.RecordPtr(), *FKeyDef, 1, row->Key);
    }
    for (size_t i = 0; i < FTexts.size(); ++i) {
      row->Texts.push_back(std::make_unique<TTdbWorkValue>());
      const int16_t column = Columns[static_cast<size_t>(FTexts[i] - 1)];
      if (const int16_t r = Operand.GetValue(column, row->Texts[i]->For(FTypes[i]), FTypes[i]);
          r < 0)
        TdbRaise(static_cast<int16_t>(-r));
    }
    if (!FRows.insert(row.get()).second) return false;
    FKept.push_back(std::move(row));
    return true;
  }

 private:
  struct TRow {
    std::vector<uint8_t> Key;
    std::vector<std::unique_ptr<TTdbWorkValue>> Texts;
  };
  struct Less {
    const TKeptRows* Owner;
    bool operator()(const TRow* A, const TRow* B) const { return Owner->Compare(*A, *B) < 0; }
  };

  int Compare(const TRow& A, const TRow& B) const {
    if (FKeyDef != nullptr) {
      bool unique = true;
      if (FResult.IndexLess(A.Key.data(), B.Key.data(), *FKeyDef, {}, unique)) return -1;
      if (FResult.IndexLess(B.Key.data(), A.Key.data(), *FKeyDef, {}, unique)) return 1;
    }
    for (size_t i = 0; i < FTexts.size(); ++i) {
      const TTdbDataValue& a = A.Texts[i]->Value();
      const TTdbDataValue& b = B.Texts[i]->Value();
      const TTdbCompareResult r = TTdbDataType::Compare(a, b, FTypes[i], FTypes[i], {});
      if (r == TTdbCompareResult::crNull) {
        // NULL equals NULL here and comes before every text.
        const bool nullA = FTypes[i]->IsNull(a), nullB = FTypes[i]->IsNull(b);
        if (nullA != nullB) return nullA ? -1 : 1;
        continue;
      }
      if (r == TTdbCompareResult::crLess) return -1;
      if (r == TTdbCompareResult::crGreater) return 1;
    }
    return 0;
  }

  TTdbRelation& FResult;
  std::unique_ptr<TTdbSortDef> FKeyDef;
  std::vector<int16_t> FTexts;
  std::vector<const TTdbDataType*> FTypes;
  std::set<const TRow*, Less> FRows;
  std::vector<std::unique_ptr<TRow>> FKept;
};

}  // namespace

int16_t TTdbQuery::PrepareSetOperation() {
  TTdbServices& services = FCatalog.Services();
  TTdbRelation* left = Operand(false);
  TTdbRelation* right = Operand(true);
  if (left == nullptr || right == nullptr)
    return services.SetLastError(kTdbeTableNotFound, SqlQuery().GetSqlText());
  const TTdbSqlTableExpression& e = *SqlQuery().TableExpression();
  const TTdbSqlSetOperation& op =
      IsIntersect() ? static_cast<const TTdbSqlSetOperation&>(*e.TableTerm()) : e;
  FLeftColumns.clear();
  FRightColumns.clear();
  try {
    const std::vector<std::u16string>* corresponding = op.CorrespondingFields();
    if (corresponding == nullptr) {
      if (left->ColumnCount() != right->ColumnCount())
        throw ETdbEngine(kTdbeColumnCountMismatch, std::span<const FormatArg>());
      for (int16_t c = 1; c <= left->ColumnCount(); ++c) {
        FLeftColumns.push_back(c);
        FRightColumns.push_back(c);
      }
    } else {
      std::vector<std::u16string> names = *corresponding;
      if (names.empty())
        for (int16_t c = 1; c <= left->ColumnCount(); ++c)
          names.push_back(left->GetFieldName(c));
      for (const std::u16string& name : names) {
        const int16_t l = left->FindColumn(name, false);
        const int16_t r = right->FindColumn(name, false);
        if (l <= 0 || r <= 0) throw ETdbEngine(kTdbeUnknownIdentifier, {FormatArg(name)});
        FLeftColumns.push_back(l);
        FRightColumns.push_back(r);
      }
    }
    TTdbColumnDefs columns;
    for (size_t i = 0; i < FLeftColumns.size(); ++i) {
      const TTdbColumnDef& l = *left->GetColumnDef(FLeftColumns[i]);
      const TTdbColumnDef& r = *right->GetColumnDef(FRightColumns[i]);
      if (Fits(l, r))
        columns.Add(Merged(l, r));
      else if (Fits(r, l))
        columns.Add(Merged(r, l));
      else
        throw ETdbEngine(kTdbeTypeMismatch,
                         {FormatArg(l.DataType()->SqlName() + u"<->" + r.DataType()->SqlName())});
    }
    const int16_t table = FCatalog.CreateAndOpenTempTable(u"SetOpResult", columns);
    if (table <= 0) return table < 0 ? table : int16_t{-1};
    FResultSet = FCatalog.GetRelation(table);
  } catch (const ETdbEngine& e) {
    return services.SetLastError(e);
  }
  if (!IsIntersect()) FQueryType = tqtUnion;
  std::u16string order;
  if (const int16_t r = OrderText(*FResultSet, SqlQuery().SortOrder(), order); r < 0) return r;
  std::u16string text = order;
  // INTERSECT and EXCEPT read the left operand in the order of its
  // columns: so does the caller, unless ORDER BY says otherwise.
  const bool keyOrder = !IsUnion() && order.empty();
  // Duplicate rows are refused by a unique index over every column; one
  // over the columns besides long texts would take rows that differ only
  // there for one: ExecuteUnion compares those rows itself.
  const bool unique = IsUnion() && !op.WithDuplicates() && !HasLongText(*FResultSet);
  if (unique || keyOrder) {
    for (int16_t c = 1; c <= FResultSet->ColumnCount(); ++c) {
      if (IsLongColumnType(FResultSet->GetDataType(c))) continue;
      if (!text.empty()) text += u",";
      text += dwUtf8ToUtf16(std::to_string(c));
    }
  }
  if (text.empty()) return 0;
  std::unique_ptr<TTdbSortDef> def;
  if (const int16_t r = FResultSet->CalcIndexDefinition(text, unique, def); r < 0) return r;
  const int16_t made = FResultSet->CreateTempIndex(std::move(def));
  if (made < 0) return made;
  if (!order.empty() || keyOrder) FLiveResultIndexNo = made;
  return 0;
}

int16_t TTdbQuery::PutOperandRow(TTdbAccessor& Operand, bool Right, TTdbAccessor& Target) {
  TTdbRelation& from = *Operand.Relation();
  const std::vector<int16_t>& columns = Right ? FRightColumns : FLeftColumns;
  if (const int16_t r = Target.Append(); r < 0) return r;
  for (size_t i = 0; i < columns.size(); ++i) {
    const TTdbDataType* type = from.GetColumnDef(columns[i])->DataType();
    TTdbWorkValue value;
    if (const int16_t r = Operand.GetValue(columns[i], value.For(type), type); r < 0) return r;
    // Through the accessor, which keeps a long text as the row's pending
    // value: the record holds only its reference.
    if (const int16_t r = Target.PutFieldValue(static_cast<int16_t>(i + 1), value.Value(), type);
        r < 0)
      return r;
  }
  return 0;
}

int32_t TTdbQuery::ExecuteUnion() {
  TTdbRelation& result = *FResultSet;
  if (result.ClearDat() < 0) return kTdbrCannotExecuteSql.Value();
  int16_t outcome = 0;
  try {
    TTdbAccessor target(result, u"SetOp");
    std::unique_ptr<TKeptRows> kept;
    if (!SqlQuery().TableExpression()->WithDuplicates() && HasLongText(result))
      kept = std::make_unique<TKeptRows>(result);
    for (const bool right : {false, true}) {
      TTdbAccessor operand(*Operand(right), u"SetOpOperand");
      for (int16_t r = operand.First(); r == 0 && outcome >= 0; r = operand.Next()) {
        operand.UpdateRecBuf();
        outcome = PutOperandRow(operand, right, target);
        if (outcome >= 0 && kept != nullptr &&
            !kept->Add(target, operand, right ? FRightColumns : FLeftColumns)) {
          target.Cancel();
          continue;
        }
        if (outcome >= 0) outcome = target.Post();
        if (outcome < 0) target.Cancel();
        // A duplicate of a row kept already.
        if (outcome == TdbFailure(kTdbeRecordsNotUnique)) outcome = 0;
      }
    }
  } catch (const ETdbEngine& e) {
    outcome = FCatalog.Services().SetLastError(e);
  }
  result.Flush(false);
  return outcome < 0 ? outcome : int16_t{0};
}

int32_t TTdbQuery::ExecuteIntersectExcept(bool All) {
  TTdbRelation& result = *FResultSet;
  if (result.ClearDat() < 0) return kTdbrCannotExecuteSql.Value();
  std::u16string text;
  for (int16_t c = 1; c <= result.ColumnCount(); ++c) {
    if (IsLongColumnType(result.GetDataType(c))) continue;
    if (!text.empty()) text += u",";
    text += dwUtf8ToUtf16(std::to_string(c));
  }
  std::unique_ptr<TTdbSortDef> keyDef;
  if (text.empty() || result.CalcIndexDefinition(text, false, keyDef) < 0) {
    FCatalog.Services().SetLastError(kTdbeNoSuitableIndex, u"Except/Intersect");
    return TdbFailure(kTdbeNoSuitableIndex);
  }
  const auto keySize = static_cast<size_t>(keyDef->Size());
  // Keys are built from the rows as the result table would hold them, so
  // that both operands compare in one layout.
  auto keyOfRecord = [&](TTdbAccessor& Target) {
    std::vector<uint8_t> key(keySize, 0);
    result.CalcIndexInfo(Target.RecordPtr(), *keyDef, 1, key);
    return std::string(key.begin(), key.end());
  };
  // Two rows are the same when their keys compare equal in the index's
  // order, as the index of each operand compares them: texts under their
  // collation, not byte for byte.
  auto less = [&](const std::string& X, const std::string& Y) {
    bool unique = true;
    return result.IndexLess(reinterpret_cast<const uint8_t*>(X.data()),
                            reinterpret_cast<const uint8_t*>(Y.data()), *keyDef, {}, unique);
  };
  using TKeys = std::set<std::string, decltype(less)>;
  int16_t outcome = 0;
  try {
    TTdbAccessor target(result, u"SetOp");
    TKeys rightKeys(less);
    {
      TTdbAccessor operand(*Operand(true), u"SetOpOperand");
      for (int16_t r = operand.First(); r == 0 && outcome >= 0; r = operand.Next()) {
        operand.UpdateRecBuf();
        outcome = PutOperandRow(operand, true, target);
        if (outcome >= 0) rightKeys.insert(keyOfRecord(target));
        target.Cancel();
      }
    }
    const bool intersect = IsIntersect();
    TKeys taken(less);
    TTdbAccessor operand(*Operand(false), u"SetOpOperand");
    for (int16_t r = operand.First(); r == 0 && outcome >= 0; r = operand.Next()) {
      operand.UpdateRecBuf();
      if ((outcome = PutOperandRow(operand, false, target)) < 0) break;
      const std::string key = keyOfRecord(target);
      const bool candidate = All || taken.insert(key).second;
      const bool found = rightKeys.count(key) > 0;
      if (candidate && found == intersect)
        outcome = target.Post();
      else
        target.Cancel();
    }
  } catch (const ETdbEngine& e) {
    outcome = FCatalog.Services().SetLastError(e);
  }
  result.Flush(false);
  return outcome < 0 ? outcome : int16_t{0};
}

}  // namespace tdb
