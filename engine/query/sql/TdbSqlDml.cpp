#include "engine/query/sql/TdbSqlDml.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/sql/TdbExpression.h"
#include "engine/query/sql/TdbResultSet.h"
#include "engine/query/sql/TdbSqlCommand.h"
#include "engine/query/sql/TdbSqlParser.h"
#include "engine/query/sql/TdbSqlSelect.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/tables/TdbAliasRelation.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

constexpr const char16_t* kBaseAccessorTag = u"WriteCommand_Base";

// Hands the command's variable list to every simple factor of the tree.
class TVariableBinder : public TTdbSyntaxNodeVisitor {
 public:
  explicit TVariableBinder(TTdbSqlVariableList& Variables) : FVariables(Variables) {}
  bool PerformOperation(TTdbSyntaxNode& Node) override {
    if (auto* factor = dynamic_cast<TTdbSimpleFactor*>(&Node)) factor->SetVariables(&FVariables);
    return true;
  }

 private:
  TTdbSqlVariableList& FVariables;
};

// The sub-query comparisons of a condition, in tree order.
class TSubQueryCollector : public TTdbSyntaxNodeVisitor {
 public:
  bool PerformOperation(TTdbSyntaxNode& Node) override {
    if (auto* comparison = dynamic_cast<TTdbSqlSubQueryComparison*>(&Node))
      if (dynamic_cast<TTdbSqlQuery*>(comparison->SubQuery()) != nullptr)
        Comparisons.push_back(comparison);
    return true;
  }
  std::vector<TTdbSqlSubQueryComparison*> Comparisons;
};

std::vector<TTdbSqlSubQueryComparison*> SubQueryComparisons(TTdbSearchCondition* Condition) {
  TSubQueryCollector collector;
  if (Condition != nullptr) Condition->TraverseDepthFirst(collector);
  return collector.Comparisons;
}

// A row condition of an UPDATE: each candidate row first hands its values
// to the sub-queries that refer to it, so that a correlated sub-query is
// computed for that row.
class TUpdateRowCondition : public TTdbSqlCondition {
 public:
  TUpdateRowCondition(std::unique_ptr<TTdbSearchCondition> Condition, TTplContext* Context,
                      TTdbSqlCommand& Tree)
      : TTdbSqlCondition(std::move(Condition), Context), FTree(Tree) {}
  bool Evaluate(TTdbRltnIdxSet& RltnIdxs) override {
    FTree.UpdateOuterReferences();
    return TTdbSqlCondition::Evaluate(RltnIdxs);
  }
  using TTdbSqlCondition::Evaluate;

 private:
  TTdbSqlCommand& FTree;
};

constexpr const char16_t* kSetResultAccessorTag = u"UpdateParent_Access";

// Whether a relation of Set is Target or an alias of it.
bool ReadsTable(TTdbCatalog& Catalog, const TTdbRltnIdxSet& Set, const TTdbRelation& Target) {
  for (TTdbRltnIdx i = 1; i <= Catalog.MaxRltnIdx(); ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    TTdbRelation* relation = Catalog.GetRelation(i);
    const auto* alias = dynamic_cast<const TTdbVirtualRelation*>(relation);
    if (relation == &Target || (alias != nullptr && &alias->BaseRelation() == &Target)) return true;
  }
  return false;
}

// The read locks of sub-query results, held while an UPDATE chooses and
// changes its rows: a correlated sub-query is computed once per row, and
// taking and dropping its locks each time costs about as much as its
// search. A result that reads a table the UPDATE writes takes its own
// locks as before: a read lock held on that table would refuse the
// upgrade of each change where no write lock of the statement covers it.
// Besides the changed table, that may be any table below it when rules name
// it as their parent (a changed key carried over): then none is held.
class THeldSubQueryReads {
 public:
  THeldSubQueryReads() = default;
  THeldSubQueryReads(const THeldSubQueryReads&) = delete;
  THeldSubQueryReads& operator=(const THeldSubQueryReads&) = delete;
  ~THeldSubQueryReads() {
    for (TTdbResultSet* rows : FHeld)
      rows->ReleaseReadLocks();
  }
  // A lock that cannot be had now is left to the computations, which
  // report it.
  void Hold(TTdbCatalog& Catalog, TTdbRelation* Result, const TTdbRelation& Target) {
    auto* rows = dynamic_cast<TTdbResultSet*>(Result);
    if (rows == nullptr || ReadsTable(Catalog, rows->ReadLockRelations(), Target)) return;
    if (rows->HoldReadLocks() == 0) FHeld.push_back(rows);
  }

 private:
  std::vector<TTdbResultSet*> FHeld;
};

}  // namespace

TTdbWriteCommand::TTdbWriteCommand(TTdbCatalog& Catalog, TTdbSqlCommand& Tree)
    : TTdbDmlCommand(Catalog, Tree),
      FTree(Tree),
      FVariables(std::make_unique<TTdbSqlVariableList>()),
      FTargetName(Tree.TableName()) {}

TTdbWriteCommand::TTdbWriteCommand(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> Tree)
    : TTdbDmlCommand(Catalog, std::move(Tree)),
      FTree(*FSqlCommand),
      FVariables(std::make_unique<TTdbSqlVariableList>()),
      FTargetName(FTree.TableName()) {}

TTdbWriteCommand::~TTdbWriteCommand() {
  // The kept condition refers to the context, the context to the
  // accessors: they go first; the sub-commands borrow the split queries.
  FKeptCondition.reset();
  FContext.reset();
  FAccessorSet.reset();
  FSubCommands.reset();
}

int16_t TTdbWriteCommand::SplitSubQueries() {
  // Split by an earlier preparation already.
  if (FSubCommands != nullptr) return 0;
  if (auto* insert = dynamic_cast<TTdbSqlInsertCommand*>(&FTree)) {
    if (FSplitQueries.empty() && insert->SourceQuery() != nullptr)
      FSplitQueries.push_back(insert->ReplaceSourceQuery(u"SplitQuery"));
    for (auto& query : FSplitQueries)
      AddSubQuery(*query, &FTree);
    // The rows to copy are fixed by the query's run before the first is
    // added: a live view of the table written to would also show the
    // copies, and copy them again without end.
    for (int32_t i = 0; FSubCommands != nullptr && i < FSubCommands->CommandCount(); ++i)
      if (auto* source = dynamic_cast<TTdbQuery*>(FSubCommands->GetCommand(i)))
        source->SetRequestedCursorType(tctKeySet);
  } else if (auto* update = dynamic_cast<TTdbSqlUpdateCommand*>(&FTree)) {
    const auto comparisons = SubQueryComparisons(update->SearchCondition());
    FWhereSubQueryCount = static_cast<int32_t>(comparisons.size());
    for (TTdbSqlSubQueryComparison* comparison : comparisons)
      AddSubQuery(*dynamic_cast<TTdbSqlQuery*>(comparison->SubQuery()), &FTree);
    if (FSplitQueries.empty())
      for (int32_t i = 0; i < update->SubQueryCount(); ++i)
        if (update->GetSubQuery(i) != nullptr) {
          FSplitQueries.push_back(update->ReplaceSubquery(i, nullptr));
          FSetPositions.push_back(i);
          // Only the first row gives the value: the query stops there.
          TTdbSqlSelectExpression* select = FSplitQueries.back()->TableExpression()->Select();
          if (select != nullptr && select->TopCount() == 0) select->SetTopCount(1);
        }
    for (auto& query : FSplitQueries)
      AddSubQuery(*query, &FTree);
  } else if (auto* remove = dynamic_cast<TTdbSqlDeleteCommand*>(&FTree)) {
    if (FSplitQueries.empty() && remove->SearchCondition() != nullptr) {
      // The rows to delete are those of a live result over the table.
      try {
        TSqlParser parser;
        parser.SetStatementText(u"SELECT * FROM " + SqlQuotedName(FTargetName) + u" " +
                                SqlQuotedName(FTargetName));
        std::unique_ptr<TTdbSqlCommand> parsed = parser.ParseFirstStatement(&FCatalog);
        auto* query = dynamic_cast<TTdbSqlQuery*>(parsed.get());
        auto* select = query != nullptr
                           ? dynamic_cast<TTdbSqlSelectExpression*>(
                                 query->TableExpression()->TableTerm()->TablePrimitive())
                           : nullptr;
        if (select == nullptr)
          return FCatalog.Services().SetLastError(kTdbeUnknownError, u"DELETE");
        select->SetSearchCondition(remove->SearchCondition()->Clone());
        remove->SetSearchCondition(nullptr);
        // The query is the parsed command itself: ownership moves over.
        std::unique_ptr<TTdbSqlQuery> owned(query);
        (void)parsed.release();
        owned->SetParentCommand(nullptr);
        FSplitQueries.push_back(std::move(owned));
      } catch (const ESqlParser& e) {
        return FCatalog.Services().SetLastError(e);
      }
    }
    for (auto& query : FSplitQueries)
      AddSubQuery(*query, nullptr);
  }
  return FSubCommands != nullptr ? FSubCommands->SplitCommands() : int16_t{0};
}

void TTdbWriteCommand::RenameSplitTables() {
  if (FSplitQueries.empty() && FWhereSubQueryCount == 0) return;
  if (auto* insert = dynamic_cast<TTdbSqlInsertCommand*>(&FTree)) {
    TTdbSqlQuery* source = insert->SourceQuery();
    if (auto* placeholder = source != nullptr
                                ? dynamic_cast<TTdbSqlTableSimplePrimitive*>(
                                      source->TableExpression()->TableTerm()->TablePrimitive())
                                : nullptr)
      placeholder->SetTableName(GetSubResultName(0));
  } else if (auto* update = dynamic_cast<TTdbSqlUpdateCommand*>(&FTree)) {
    int32_t k = 0;
    for (TTdbSqlSubQueryComparison* comparison : SubQueryComparisons(update->SearchCondition()))
      comparison->ReplaceSubSelect(FCatalog, GetSubResultName(k++));
    for (size_t j = 0; j < FSetPositions.size(); ++j) {
      TTdbRelation* result = SubResult(FWhereSubQueryCount + static_cast<int32_t>(j));
      if (result == nullptr) continue;
      update->ReplaceExpression(
          FSetPositions[j], TTdbExpression::CreateSimple(TTdbSimpleFactor::CreateColumnReference(
                                result->StdName() + u"." + result->GetFieldName(1))));
    }
  } else if (dynamic_cast<TTdbSqlDeleteCommand*>(&FTree) != nullptr) {
    FTree.SetTableName(GetSubResultName(0));
  }
}

TTdbRelation* TTdbWriteCommand::SubResult(int32_t Index) const {
  if (FSubCommands == nullptr || Index < 0 || Index >= FSubCommands->CommandCount()) return nullptr;
  TTdbQuery* query = FSubCommands->GetCommand(Index)->AsQuery();
  return query != nullptr ? query->ResultSet() : nullptr;
}

int16_t TTdbWriteCommand::SetupTables(TTdbSqlVariableList& Parameters) {
  return Answer([&]() -> int16_t {
    if (FSubCommands != nullptr) {
      if (const int16_t r = FSubCommands->SetupTables(Parameters); r < 0) return r;
    }
    RenameSplitTables();
    if (const int16_t opened = OpenTables(); opened < 0) return opened;
    return Prepare(&Parameters);
  });
}

int16_t TTdbWriteCommand::InitExecution() {
  return FSubCommands != nullptr ? FSubCommands->InitExecution() : int16_t{0};
}

void TTdbWriteCommand::GetTouchedRelations(TTdbTouchedRelations& Relations) {
  TTdbCommand::GetTouchedRelations(Relations);
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(FTargetName);
  if (idx > 0) Relations.AddWrite(idx);
}

int16_t TTdbWriteCommand::OpenTables() {
  const int16_t idx = FCatalog.TryOpenTable(FTree.TableName(), u"", 15, true, true);
  if (idx < 1) return idx;
  FKeptCondition.reset();
  FContext.reset();
  FAccessorSet = std::make_unique<TTdbAccessorSet>(&FCatalog, false);
  FAccessorSet->AddAccessor(std::make_unique<TTdbAccessor>(
      *FCatalog.GetRelation(static_cast<TTdbRltnIdx>(idx)), kBaseAccessorTag));
  FContext = std::make_unique<TTplContext>(nullptr, FAccessorSet.get());
  // A SET sub-query is read through the first row of its result.
  if (FSubCommands != nullptr && dynamic_cast<TTdbSqlUpdateCommand*>(&FTree) != nullptr)
    for (int32_t k = 0; k < FSubCommands->CommandCount(); ++k)
      if (TTdbRelation* result = SubResult(k))
        FAccessorSet->AddAccessor(std::make_unique<TTdbAccessor>(*result, kSetResultAccessorTag));
  if (auto* insert = dynamic_cast<TTdbSqlInsertCommand*>(&FTree)) {
    if (insert->SourceQuery() != nullptr) {
      TTdbRelation* source = SubResult(0);
      if (source == nullptr)
        return FCatalog.Services().SetLastError(kTdbeUnknownError, u"INSERT ... SELECT");
      TTdbRelation& table = *FCatalog.GetRelation(static_cast<TTdbRltnIdx>(idx));
      const int16_t count = source->ColumnCount();
      // Every source column needs its own target column, or values would
      // be dropped unseen.
      if (insert->ColumnCount() == 0 && count <= table.ColumnCount()) {
        for (int16_t no = 1; no <= count; ++no)
          insert->AddColumn(TTdbExpression::CreateSimple(
              TTdbSimpleFactor::CreateColumnReference(table.GetFieldName(no))));
      } else if (insert->ColumnCount() != count) {
        FCatalog.Services().SetLastError(kTdbeColumnCountMismatch, u"");
        return kTdbrCannotPrepareSql.Value();
      }
      return 0;
    }
    if (insert->ValueCount() == 0 ||
        (insert->ColumnCount() > 0 && insert->ColumnCount() != insert->ValueCount())) {
      FCatalog.Services().SetLastError(kTdbeColumnCountMismatch, u"");
      return kTdbrCannotPrepareSql.Value();
    }
  }
  return 0;
}

int16_t TTdbWriteCommand::Prepare(TTdbSqlVariableList* Parameters) {
  if (FContext == nullptr)
    return FCatalog.Services().SetLastError(kTdbeTableNotFound, FTree.TableName());
  // The tree is bound and prepared anew: a condition prepared from the
  // old one is not kept.
  FKeptCondition.reset();
  FBoundVariables = Parameters != nullptr ? Parameters : FVariables.get();
  try {
    TVariableBinder binder(*FBoundVariables);
    FTree.TraverseDepthFirst(binder);
    FTree.PreparePhase1(*FContext, 0, {});
    FTree.PreparePhase2(*FContext, 0, {});
  } catch (const ETdbEngine& e) {
    return FCatalog.Services().SetLastError(e);
  }
  return 0;
}

void TTdbWriteCommand::Unprepare() {
  FKeptCondition.reset();
  TTdbDmlCommand::Unprepare();
}

int32_t TTdbWriteCommand::Execute() {
  if (FSubCommands != nullptr) {
    try {
      if (const int32_t r = FSubCommands->Execute(); r < 0) return r;
    } catch (const ETdbEngine& e) {
      return FCatalog.Services().SetLastError(e);
    }
  }
  if (auto* insert = dynamic_cast<TTdbSqlInsertCommand*>(&FTree)) {
    if (insert->SourceQuery() != nullptr) return ExecuteInsertQuery();
    return ExecuteInsert();
  }
  if (dynamic_cast<TTdbSqlUpdateCommand*>(&FTree) != nullptr) return ExecuteUpdate();
  if (dynamic_cast<TTdbSqlDeleteCommand*>(&FTree) != nullptr) return ExecuteDelete();
  return TdbFailure(kTdbeUnknownError);
}

int16_t TTdbWriteCommand::ExecuteInsert() {
  auto& tree = static_cast<TTdbSqlInsertCommand&>(FTree);
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  TTdbAccessor* accessor = FAccessorSet != nullptr ? FAccessorSet->GetAccessor(idx) : nullptr;
  if (idx <= 0 || accessor == nullptr) return kTdbrCannotOpenTable.Value();
  try {
    int16_t result = accessor->Append();
    if (result >= 0) {
      tree.ExecuteAssignment();
      result = accessor->Post();
    }
    if (result < 0) {
      accessor->Cancel();
      return result;
    }
  } catch (const ETdbEngine& e) {
    accessor->Cancel();
    return FCatalog.Services().SetLastError(e);
  } catch (...) {
    accessor->Cancel();
    throw;
  }
  return 1;
}

int32_t TTdbWriteCommand::ExecuteInsertQuery() {
  auto& tree = static_cast<TTdbSqlInsertCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  TTdbRelation* source = SubResult(0);
  if (idx <= 0 || source == nullptr) return kTdbrCannotOpenTable.Value();
  TTdbRelation& table = *FCatalog.GetRelation(idx);
  // Table column n takes source column map[n - 1]; 0 leaves it.
  std::vector<int16_t> map(static_cast<size_t>(table.ColumnCount()), 0);
  for (int32_t i = 0; i < tree.ColumnCount(); ++i) {
    const std::u16string name = tree.GetColumnName(i);
    const int16_t no = table.FindColumn(name, false);
    if (no < 1) {
      services.SetLastError(kTdbeUnknownIdentifier, name);
      return kTdbrUnknownColumn.Value();
    }
    map[static_cast<size_t>(no - 1)] = static_cast<int16_t>(i + 1);
  }
  TTdbLocalSession* session = nullptr;
  try {
    session = GetLocalSession(services.SessionHdl());
  } catch (const std::bad_cast&) {
    session = nullptr;
  }
  if (session == nullptr || &session->Catalog() != &FCatalog)
    return services.SetLastError(kTdbeUnknownError, u"INSERT ... SELECT outside a local session");
  try {
    TTdbCursor from(0, *session, source->RltnIdx(), u"InsertCommand_Source");
    TTdbCursor to(0, *session, idx, u"InsertCommand_Target");
    to.Open();
    return from.ExportInto(to.Accessor(), u"", map, 1, false, nullptr);
  } catch (const ETdbEngine& e) {
    return services.SetLastError(e);
  }
}

int16_t TTdbWriteCommand::RefreshSetResult(int32_t Index, bool Always) {
  TTdbRelation* result = SubResult(Index);
  TTdbAccessor* accessor =
      result != nullptr ? FAccessorSet->GetAccessor(result->RltnIdx()) : nullptr;
  if (accessor == nullptr) return 0;
  auto& query = static_cast<TTdbSqlQuery&>(FSubCommands->GetCommand(Index)->SqlCommand());
  if (Always || query.MustRecalc()) {
    accessor->ToBoT();
    query.Recalc();
  }
  const int16_t first = accessor->First();
  if (first == TdbFailure(kTdbeRecordNotFound)) return 0;
  if (first < 0) return first;
  // The row is read here, not by the assignment, which would take a row
  // that could not be computed for NULL.
  return std::min<int16_t>(accessor->UpdateRecBuf(), 0);
}

int32_t TTdbWriteCommand::ExecuteUpdate() {
  auto& tree = static_cast<TTdbSqlUpdateCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  TTdbAccessor* accessor = FAccessorSet != nullptr ? FAccessorSet->GetAccessor(idx) : nullptr;
  if (idx <= 0 || accessor == nullptr) return kTdbrCannotOpenTable.Value();
  if (FCatalog.GetRelation(idx)->RecordCount() == 0) return 0;
  THeldSubQueryReads held;
  if (FSubCommands != nullptr && !FCatalog.IsReferenced(*FCatalog.GetRelation(idx)))
    for (int32_t k = 0; k < FSubCommands->CommandCount(); ++k)
      held.Hold(FCatalog, SubResult(k), *FCatalog.GetRelation(idx));

  // The rows to change are fixed before the first change, so that a row
  // whose key the update moves is not met again.
  if (tree.SearchCondition() != nullptr) {
    try {
      std::unique_ptr<TTdbSqlCondition> once;
      TTdbSqlCondition* condition = nullptr;
      if (const int16_t r = RowCondition(tree, once, condition); r < 0) return r;
      // The walk of an earlier run left the accessor on its bookmarks,
      // which are cleared below: the rows are chosen in record order unless
      // an index serves the condition (AppendBookmarks looks for one).
      accessor->SetAccess(tatRecordNo, -1, false);
      accessor->Bookmarks().Clear();
      if (const int16_t r = accessor->AppendBookmarks(*condition, nullptr, accessor->Bookmarks());
          r < 0)
        return r;
      accessor->SetAccess(tatBookmarks, 0, false);
    } catch (const ETdbEngine& e) {
      return services.SetLastError(e);
    }
  }

  int32_t count = 0;
  int16_t result = 0;
  accessor->ToBoT();
  const int32_t setResults = static_cast<int32_t>(FSetPositions.size());
  for (result = accessor->Next(); result >= 0; result = accessor->Next()) {
    // The edit reads the row under its lock: the sub-queries take the
    // row's values from there, as the assignments do, without a read of
    // their own.
    if (accessor->Edit() < 0) {
      result = kTdbrTableBusy.Value();
      break;
    }
    bool failed = false;
    try {
      tree.UpdateOuterReferences();
      // A value the sub-query could not compute is no NULL to assign.
      for (int32_t j = 0; j < setResults && !failed; ++j)
        failed = RefreshSetResult(FWhereSubQueryCount + j, false) < 0;
      if (!failed) tree.ExecuteAssignment();
    } catch (const ETdbEngine& e) {
      services.SetLastError(e);
      failed = true;
    } catch (...) {
      // A correlated sub-query that fails raises a plain exception, which
      // the statement reports; the row must not stay under edit, or its
      // lock would bar every later change of it.
      accessor->Cancel();
      throw;
    }
    if (failed || accessor->Post() < 0) {
      accessor->Cancel();
      result = kTdbrCannotWriteRecord.Value();
      break;
    }
    ++count;
  }
  return result == TdbFailure(kTdbeRecordNotFound) ? count : result;
}

std::vector<const TTdbDataType*> TTdbWriteCommand::ParameterTypes() const {
  std::vector<const TTdbDataType*> types;
  if (FBoundVariables != nullptr)
    for (int32_t i = 0; i < FBoundVariables->Count(); ++i)
      types.push_back(FBoundVariables->GetVariable(i)->DataType());
  return types;
}

int16_t TTdbWriteCommand::RowCondition(TTdbSqlUpdateCommand& Tree,
                                       std::unique_ptr<TTdbSqlCondition>& Once,
                                       TTdbSqlCondition*& Condition) {
  // A parameter that takes the type of each value it is given may have
  // another type now than the one the kept condition was prepared for.
  if (FKeptCondition != nullptr && FKeptTypes == ParameterTypes()) {
    Condition = FKeptCondition.get();
    return 0;
  }
  FKeptCondition.reset();
  std::unique_ptr<TTdbSearchCondition> copy = Tree.SearchCondition()->Clone();
  copy->Prepare(*FContext, 0, {});
  // The copy's CONTAINS have hit sets of their own, searched for this run.
  bool fulltext = false;
  if (const int16_t r = RunFulltextSearches(copy.get(), &fulltext); r < 0) return r;
  // Only a sub-query of the condition reads the candidate row's values:
  // a SET sub-query reads them once the row is chosen.
  std::unique_ptr<TTdbSqlCondition> condition =
      FWhereSubQueryCount > 0
          ? std::make_unique<TUpdateRowCondition>(std::move(copy), FContext.get(), Tree)
          : std::make_unique<TTdbSqlCondition>(std::move(copy), FContext.get());
  // The rows are those of the condition's range: what it implies needs no
  // test per row.
  condition->SetSkipImplied(true);
  if (fulltext || FWhereSubQueryCount > 0) {
    Once = std::move(condition);
    Condition = Once.get();
    return 0;
  }
  FKeptCondition = std::move(condition);
  FKeptTypes = ParameterTypes();
  Condition = FKeptCondition.get();
  return 0;
}

int32_t TTdbWriteCommand::ExecuteDelete() {
  auto& tree = static_cast<TTdbSqlDeleteCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  TTdbAccessor* accessor = FAccessorSet != nullptr ? FAccessorSet->GetAccessor(idx) : nullptr;
  if (idx <= 0 || accessor == nullptr) return kTdbrCannotOpenTable.Value();
  if (tree.SearchCondition() == nullptr) {
    const int32_t cleared = FCatalog.GetRelation(idx)->ClearDat();
    return cleared < 0 ? kTdbrCannotExecuteSql.Value() : cleared;
  }
  // The matching records are chosen first, then deleted one by one.
  int32_t count = 0;
  try {
    std::unique_ptr<TTdbSearchCondition> copy = tree.SearchCondition()->Clone();
    copy->Prepare(*FContext, 0, {});
    if (RunFulltextSearches(copy.get()) < 0) return kTdbrCannotExecuteSql.Value();
    TTdbSqlCondition condition(std::move(copy), FContext.get());
    condition.SetSkipImplied(true);
    accessor->Bookmarks().Clear();
    if (accessor->AppendBookmarks(condition, nullptr, accessor->Bookmarks()) < 0)
      return kTdbrCannotExecuteSql.Value();
    TTdbBookmarkList& marks = accessor->Bookmarks();
    std::vector<int32_t> records;
    for (int32_t i = 0; i < marks.Count(); ++i)
      records.push_back(marks.GetItem(i));
    // Deleting a record moves those behind it: the last ones go first.
    std::sort(records.rbegin(), records.rend());
    for (const int32_t record : records) {
      if (accessor->GotoRecord(record) < 0 || accessor->DeleteRecord() < 0)
        return kTdbrCannotExecuteSql.Value();
      ++count;
    }
  } catch (const ETdbEngine& e) {
    services.SetLastError(e);
    return kTdbrCannotExecuteSql.Value();
  }
  return count;
}

}  // namespace tdb
