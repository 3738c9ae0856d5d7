// Grouping, DISTINCT and set operations of the SELECT command.
#include <string>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUtils.h"
#include "engine/query/TdbAccessor.h"
#include "engine/query/TdbCatalog.h"
#include "engine/query/TdbResultSet.h"
#include "engine/query/TdbSqlSelect.h"
#include "engine/query/TdbSqlStatements.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// The grouping code returns this negated for nearly all its failures. The precise cause stays in
// the services' last error where a step has recorded one, so callers should test for a negative
// result and not for a particular code.
constexpr int16_t kErrStatement = 60;

// Column types whose values cannot take part in a result key: DISTINCT refuses them with error
// 162, and a group row leaves such columns unfilled.
bool IsLongColumnType(int16_t Type) {
  return Type == kTdbColMemo || Type == kTdbColBlob || Type == kTdbColRelation ||
         Type == kTdbColWideMemo;
}

// Decides whether a select element and a GROUP BY expression mean the same thing. Equal SQL text
// is enough. Otherwise both must be plain columns with the same relation index and field number,
// so "Name" and "T.Name" match once both are resolved to one field. A relation index of 0 or less
// never matches, which keeps two unresolved columns from passing as equal.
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

// Must run before the first row of each group, because the accumulated values live in the
// expression nodes themselves and would otherwise carry over. HAVING needs its own traversal,
// since it may hold aggregates that appear in no select element.
void ResetAggregations(TTdbSqlSelectExpression& Select) {
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i)
    Select.GetSelectElement(i)->ScalarExpression()->ResetAggregations();
  if (Select.HavingCondition() != nullptr) {
    TAggregationsVisitor reset(true);
    Select.HavingCondition()->TraverseDepthFirst(reset);
  }
}

// Adds the current source row to the running group. The caller refreshes the record buffer first
// and calls this exactly once per row, as a second call would count the row twice.
void CalcAggregations(TTdbSqlSelectExpression& Select) {
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i)
    Select.GetSelectElement(i)->ScalarExpression()->CalcAggregations();
  if (Select.HavingCondition() != nullptr) {
    TAggregationsVisitor calc(false);
    Select.HavingCondition()->TraverseDepthFirst(calc);
  }
}

// The result column an ORDER BY item names: a number, or a column name
// (a qualifier before the point ignored); 0 when none.
int16_t OrderColumn(TTdbRelation& Result, std::u16string_view Item) {
  int32_t number = 0;
  // Text that reads as a number is only ever a position: with 3 result columns, "2" gives 2, while
  // "4" gives 0 and is not tried as a name.
  if (dwTryStrToInt(Item, number))
    return number >= 1 && number <= Result.ColumnCount() ? static_cast<int16_t>(number) : 0;
  // The whole text is tried before it is cut at the last point, so a result column whose own name
  // contains a point is still found. "T.Name" falls back to "Name".
  if (const int16_t c = Result.FindColumn(Item, false); c > 0) return c;
  if (const size_t point = Item.rfind(u'.'); point != std::u16string_view::npos) {
    const int16_t c = Result.FindColumn(Item.substr(point + 1), false);
    return c > 0 ? c : int16_t{0};
  }
  return 0;
}

}  // namespace

// Writes each GROUP BY expression as "$n", n being its position among the non-aggregated select
// elements only. For SELECT a, SUM(b), c GROUP BY c, a the positions are a = 1 and c = 2, which
// gives "$2, $1". An expression that matches no element fails with error 172; without GROUP BY the
// text stays empty and the result is 0.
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
    if (found == 0) return FCatalog.Services().SetLastError(172, group.SqlText());
    if (!KeyText.empty()) KeyText += u", ";
    KeyText += u"$" + dwUtf8ToUtf16(std::to_string(found));
  }
  return 0;
}

// Reads the intermediate rows once and writes one result row per run of equal keys. Only
// neighbouring rows are compared, so rows of one group must arrive next to each other, or the
// group would come out in several pieces. Returns the number of the ordering index on the result,
// or a negative value.
int16_t TTdbQuery::ExecuteGrouping(TTdbSqlSelectExpression& Select, TTdbRelation& Intermediate) {
  TTdbServices& services = FCatalog.Services();
  TTdbRelation& result = *FResultSet;
  std::u16string keyText;
  if (CalcGroupKeyText(Select, keyText) < 0) return -kErrStatement;
  std::unique_ptr<TTdbSortDef> keyDef;
  // Without a key definition all rows form a single group, and the key comparisons below are
  // skipped.
  if (!keyText.empty()) {
    if (Intermediate.CalcIndexDefinition(keyText, false, keyDef) < 0) return -kErrStatement;
  }
  if (result.ClearDat() < 0) return -kErrStatement;

  // The ordering index: the ORDER BY columns, else the first column.
  std::u16string order;
  const TTdbSqlSortSpecificationList& sort = SqlQuery().SortOrder();
  for (int32_t i = 0; i < sort.Count(); ++i) {
    const int16_t column = OrderColumn(result, sort.GetItem(i)->ColumnNameOrIdx());
    if (column <= 0) return services.SetLastError(50, sort.GetItem(i)->ColumnNameOrIdx());
    if (!order.empty()) order += u",";
    // A descending item gets a minus sign: ORDER BY 2 DESC, 1 becomes "-2,1".
    order += (sort.GetItem(i)->Asc() ? u"" : u"-") + dwUtf8ToUtf16(std::to_string(column));
  }
  if (order.empty()) order = u"1";
  const std::u16string indexName = result.StdName();
  int16_t indexNo = result.CreateIndex(indexName, order, false, result.GetCapacity(), {});
  // On -23 the index already registered under this name is looked up and used instead.
  if (indexNo == -23) indexNo = result.GetIndexNo(indexName);
  if (indexNo < 0) return -kErrStatement;
  FLiveResultIndexNo = indexNo;

  // From here on each path must reach EndRead below. That is why failures inside the try block set
  // the outcome instead of returning.
  if (Intermediate.WaitRead() < 0) return -31;
  int16_t outcome = 0;
  try {
    TTdbAccessor grouping(Intermediate, u"Grouping");
    TTdbAccessor emitter(result, u"Grouping_Result");
    const size_t keySize = keyDef != nullptr ? static_cast<size_t>(keyDef->Size()) : 0;
    std::vector<uint8_t> current(keySize + 8), next(keySize + 8);
    auto keyOf = [&](std::vector<uint8_t>& Key) {
      if (keyDef != nullptr)
        Intermediate.CalcIndexInfo(grouping.RecordPtr(), *keyDef, grouping.RecordNo(),
                                   std::span<uint8_t>(Key));
    };
    const int32_t top = Select.TopCount();
    // Without ORDER BY any groups will do, so the walk can end once TOP rows are stored. With
    // ORDER BY a later group may sort first, so all groups are built and the surplus is removed
    // afterwards.
    const bool stopAtTop = top > 0 && sort.Count() == 0;
    ResetAggregations(Select);
    bool ended = false;
    // No source rows: a query without GROUP BY still yields one row from the freshly reset
    // aggregates, subject to HAVING, while one with GROUP BY yields none.
    if (grouping.First() != 0) {
      if (Select.GroupByExpressionCount() == 0) outcome = EmitGroup(Select, emitter);
      ended = true;
    } else {
      grouping.UpdateRecBuf();
      CalcAggregations(Select);
      keyOf(current);
    }
    while (!ended && outcome >= 0 && grouping.Next() == 0) {
      grouping.UpdateRecBuf();
      keyOf(next);
      // The key change is noticed one row too late, when the buffer already holds the next group.
      // For keys A, A, B the walk steps back from B to the second A, emits group A so that plain
      // columns are read from one of its own rows, then returns to B and starts afresh.
      if (keyDef != nullptr && !Intermediate.IsSameIndexInfo(current.data(), next.data(), *keyDef)) {
        grouping.Prior();
        grouping.UpdateRecBuf();
        outcome = EmitGroup(Select, emitter);
        // The count is taken from the stored rows, so groups rejected by HAVING do not use up TOP.
        if (stopAtTop && result.RecordCount() >= top) {
          ended = true;
          break;
        }
        grouping.Next();
        grouping.UpdateRecBuf();
        ResetAggregations(Select);
      }
      CalcAggregations(Select);
      // The key just computed becomes the one to compare with; swapping reuses both buffers.
      current.swap(next);
    }
    // The loop emits a group only when the next one begins, so the last group is still pending
    // here. Moving to the last row puts the buffer back on a valid record.
    if (!ended && outcome >= 0 && grouping.Last() == 0) {
      grouping.UpdateRecBuf();
      outcome = EmitGroup(Select, emitter);
    }
    // TOP with ORDER BY: the first TOP groups of the ordering index stay.
    if (outcome >= 0 && top > 0 && sort.Count() > 0 && result.RecordCount() > top) {
      TTdbAccessor trim(result, u"Grouping_Top");
      trim.SetAccess(tatIndex, static_cast<TTdbIndexNo>(indexNo), false);
      // A delete may move another record into the hole: the walk starts
      // over from the first entry each time.
      while (outcome >= 0 && result.RecordCount() > top) {
        // First plus TOP steps lands on the first surplus entry: with TOP 3 and 5 groups the 4th
        // is deleted, then the new 4th, leaving 3.
        int16_t r = trim.First();
        for (int32_t k = 0; k < top && r == 0; ++k)
          r = trim.Next();
        if (r != 0) break;
        outcome = trim.DeleteRecord();
      }
    }
  } catch (const ETdbEngine& e) {
    services.SetLastError(e);
    outcome = -kErrStatement;
  } catch (const std::exception& e) {
    services.SetLastError(52, dwUtf8ToUtf16(e.what()));
    outcome = -kErrStatement;
  }
  result.Flush(false);
  Intermediate.EndRead();
  if (outcome < 0) return -kErrStatement;
  return FLiveResultIndexNo;
}

// Stores the finished group as one result row. The aggregates must be complete and the source
// buffer must hold a row of that group. A group that fails HAVING is cancelled and still returns
// 0, so only real errors are negative.
int16_t TTdbQuery::EmitGroup(TTdbSqlSelectExpression& Select, TTdbAccessor& Result) {
  TTdbRelation& table = *Result.Relation();
  if (const int16_t r = Result.Append(); r < 0) return r;
  TTdbRltnIdxSet relations;
  for (int32_t i = 0; i < Select.SelectElementCount(); ++i) {
    const auto column = static_cast<int16_t>(i + 1);
    if (IsLongColumnType(table.GetDataType(column))) continue;
    TTdbExpression& expression = *Select.GetSelectElement(i)->ScalarExpression();
    const TTdbDataValue& value = expression.CalculateResult(relations);
    if (const int16_t r = table.PutValue(Result.RecordPtr(), column, expression.DataType(), value);
        r < 0) {
      Result.Cancel();
      return r;
    }
  }
  // Computed after the plain values are in the record and before it is posted.
  table.BerechneFormeln(Result.RecordPtr(), 6);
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

// Builds a unique key over every result column, the ORDER BY columns first, so one index both
// orders the rows and detects duplicates. With 3 columns, ORDER BY 2 DESC gives "-2,1,3".
int16_t TTdbQuery::CalcResultSortDef(std::unique_ptr<TTdbSortDef>& SortDef) {
  TTdbRelation& result = *FResultSet;
  TTdbServices& services = FCatalog.Services();
  std::vector<bool> used(static_cast<size_t>(result.ColumnCount()) + 1, false);
  std::u16string text;
  const TTdbSqlSortSpecificationList& sort = SqlQuery().SortOrder();
  for (int32_t i = 0; i < sort.Count(); ++i) {
    const std::u16string& item = sort.GetItem(i)->ColumnNameOrIdx();
    const int16_t column = OrderColumn(result, item);
    if (column <= 0) return services.SetLastError(50, item);
    if (IsLongColumnType(result.GetDataType(column))) return services.SetLastError(162, item);
    // A column named twice keeps its first place and direction.
    if (used[static_cast<size_t>(column)]) continue;
    used[static_cast<size_t>(column)] = true;
    if (!text.empty()) text += u",";
    text += (sort.GetItem(i)->Asc() ? u"" : u"-") + dwUtf8ToUtf16(std::to_string(column));
  }
  for (int16_t c = 1; c <= result.ColumnCount(); ++c) {
    // Rows that differ only in a long value would merge: refused instead.
    if (IsLongColumnType(result.GetDataType(c)))
      return services.SetLastError(162, result.GetFieldName(c));
    if (used[static_cast<size_t>(c)]) continue;
    if (!text.empty()) text += u",";
    text += dwUtf8ToUtf16(std::to_string(c));
  }
  return result.CalcIndexDefinition(text, true, SortDef);
}

// Copies the intermediate rows into the result and lets the unique index reject repeats, so the
// source needs no particular order.
int16_t TTdbQuery::FillDistinctResult(TTdbSqlSelectExpression& Select, TTdbRelation& Intermediate) {
  TTdbServices& services = FCatalog.Services();
  TTdbRelation& result = *FResultSet;
  if (result.ClearDat() < 0) return -kErrStatement;
  // The unique index made by the first run serves every later one.
  if (FDistinctIndexNo < 0) {
    std::unique_ptr<TTdbSortDef> def;
    if (const int16_t r = CalcResultSortDef(def); r < 0) return r;
    const int16_t made = result.CreateTempIndex(std::move(def));
    if (made < 0) return made;
    FDistinctIndexNo = made;
  }
  FLiveResultIndexNo = FDistinctIndexNo;
  int16_t outcome = 0;
  try {
    TTdbAccessor target(result, u"ResultSet");
    TTdbAccessor source(Intermediate, u"IntermediateResult");
    const int32_t top = Select.TopCount();
    TTdbRltnIdxSet relations;
    for (int16_t r = source.First(); r == 0 && outcome >= 0; r = source.Next()) {
      // Duplicates are never stored, so TOP counts distinct rows.
      if (top > 0 && result.RecordCount() >= top) break;
      if ((outcome = target.Append()) < 0) break;
      source.UpdateRecBuf();
      for (int32_t i = 0; i < Select.SelectElementCount() && outcome >= 0; ++i) {
        TTdbExpression& expression = *Select.GetSelectElement(i)->ScalarExpression();
        outcome = result.PutValue(target.RecordPtr(), static_cast<int16_t>(i + 1),
                                  expression.DataType(), expression.CalculateResult(relations));
      }
      if (outcome >= 0) outcome = target.Post();
      if (outcome < 0) target.Cancel();
      // A post refused with -30 is a duplicate: its record has just been cancelled, and clearing
      // the code lets the loop go on to the next row.
      if (outcome == -30) outcome = 0;
    }
  } catch (const ETdbEngine& e) {
    outcome = services.SetLastError(e);
  } catch (const std::exception& e) {
    outcome = services.SetLastError(52, dwUtf8ToUtf16(e.what()));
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
  // Only an operand that is a simple table can be looked up; a missing operand or another kind of
  // primitive gives null, which callers must expect.
  auto* simple = dynamic_cast<TTdbSqlTableSimplePrimitive*>(primitive);
  return simple != nullptr ? FCatalog.FindRelation(simple->GetInternalName()) : nullptr;
}

int16_t TTdbQuery::PrepareSetOperation() {
  return FCatalog.Services().SetLastError(187, u"UNION, INTERSECT, EXCEPT");
}

int32_t TTdbQuery::ExecuteUnion() {
  return FCatalog.Services().SetLastError(187, u"UNION");
}

int32_t TTdbQuery::ExecuteIntersectExcept(bool) {
  return FCatalog.Services().SetLastError(187, u"INTERSECT, EXCEPT");
}

}  // namespace tdb
