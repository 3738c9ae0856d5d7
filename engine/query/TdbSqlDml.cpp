/*
 * Runs INSERT, UPDATE and DELETE against one base table. OpenTables opens the table and builds the
 * accessor set and the context over it, Prepare binds the variables and prepares the tree in that
 * context, and Execute picks the routine by the class of the tree. The calls need this order:
 * Prepare reports error 88 without a context, and the routines return -1 without an accessor.
 * UPDATE and DELETE with a condition collect the matching rows as bookmarks before they change
 * any. Success gives the number of rows, failure a negative code.
 */
#include "engine/query/TdbSqlDml.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/query/TdbAccessor.h"
#include "engine/query/TdbCatalog.h"
#include "engine/query/TdbExpression.h"
#include "engine/query/TdbSqlStatements.h"
#include "engine/query/TplBase.h"
#include "engine/query/TplDatabase.h"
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

}  // namespace

TTdbWriteCommand::TTdbWriteCommand(TTdbCatalog& Catalog, TTdbSqlCommand& Tree)
    : TTdbDmlCommand(Catalog, Tree),
      FTree(Tree),
      FVariables(std::make_unique<TTdbSqlVariableList>()) {}

TTdbWriteCommand::TTdbWriteCommand(TTdbCatalog& Catalog, std::unique_ptr<TTdbSqlCommand> Tree)
    : TTdbDmlCommand(Catalog, std::move(Tree)),
      FTree(*FSqlCommand),
      FVariables(std::make_unique<TTdbSqlVariableList>()) {}

TTdbWriteCommand::~TTdbWriteCommand() {
  // The context refers to the accessors: it goes first.
  FContext.reset();
  FAccessorSet.reset();
}

int16_t TTdbWriteCommand::SetupTables(TTdbSqlVariableList& Parameters) {
  if (const int16_t opened = OpenTables(); opened < 0) return opened;
  return Prepare(&Parameters);
}

void TTdbWriteCommand::GetTouchedRelations(TTdbTouchedRelations& Relations) {
  TTdbCommand::GetTouchedRelations(Relations);
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(FTree.TableName());
  // A table that is not open has no valid index and adds no write entry.
  if (idx > 0) Relations.AddWrite(idx);
}

int16_t TTdbWriteCommand::OpenTables() {
  // MustBeWritable is true, so a missing file is not tried again read-only: a write command has no
  // use for such a table.
  const int16_t idx = FCatalog.TryOpenTable(FTree.TableName(), u"", 15, true, true);
  if (idx < 1) return idx;
  // On a repeated call the old context must go before the set it points to is replaced.
  FContext.reset();
  FAccessorSet = std::make_unique<TTdbAccessorSet>(&FCatalog, false);
  FAccessorSet->AddAccessor(std::make_unique<TTdbAccessor>(
      *FCatalog.GetRelation(static_cast<TTdbRltnIdx>(idx)), kBaseAccessorTag));
  FContext = std::make_unique<TTplContext>(nullptr, FAccessorSet.get());
  if (auto* insert = dynamic_cast<TTdbSqlInsertCommand*>(&FTree)) {
    // Filling from a query needs the query's result, which this command
    // does not compute.
    if (insert->SourceQuery() != nullptr)
      return FCatalog.Services().SetLastError(52, u"INSERT ... SELECT");
    // At least one value is required, and a column list, when given, must match the values in
    // number. Three columns with two values are refused; without a column list this test accepts
    // any number of values from one up.
    if (insert->ValueCount() == 0 ||
        (insert->ColumnCount() > 0 && insert->ColumnCount() != insert->ValueCount())) {
      // The last error becomes 57, while the caller receives -64.
      FCatalog.Services().SetLastError(57, u"");
      return -64;
    }
  }
  return 0;
}

int16_t TTdbWriteCommand::Prepare(TTdbSqlVariableList* Parameters) {
  if (FContext == nullptr) return FCatalog.Services().SetLastError(88, FTree.TableName());
  try {
    // Binding comes before both phases, so the factors already have their variable list when they
    // are prepared. Without parameters the command's own list serves.
    TVariableBinder binder(Parameters != nullptr ? *Parameters : *FVariables);
    FTree.TraverseDepthFirst(binder);
    FTree.PreparePhase1(*FContext, 0, {});
    FTree.PreparePhase2(*FContext, 0, {});
  } catch (const ETdbEngine& e) {
    return FCatalog.Services().SetLastError(e);
  }
  return 0;
}

int32_t TTdbWriteCommand::Execute() {
  if (dynamic_cast<TTdbSqlInsertCommand*>(&FTree) != nullptr) return ExecuteInsert();
  if (dynamic_cast<TTdbSqlUpdateCommand*>(&FTree) != nullptr) return ExecuteUpdate();
  if (dynamic_cast<TTdbSqlDeleteCommand*>(&FTree) != nullptr) return ExecuteDelete();
  // A tree of any other class is refused without touching the table.
  return -52;
}

int16_t TTdbWriteCommand::ExecuteInsert() {
  auto& tree = static_cast<TTdbSqlInsertCommand&>(FTree);
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  TTdbAccessor* accessor = FAccessorSet != nullptr ? FAccessorSet->GetAccessor(idx) : nullptr;
  // The accessor is missing when OpenTables has not run or did not get as far as building the set.
  if (idx <= 0 || accessor == nullptr) return -1;
  try {
    // Append starts the new record, the assignments fill it and Post stores it. Each failure after
    // that start goes through Cancel, so no half-filled record stays pending in the accessor;
    // exceptions other than ETdbEngine are passed on after the Cancel.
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

int16_t TTdbWriteCommand::ExecuteUpdate() {
  auto& tree = static_cast<TTdbSqlUpdateCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  TTdbAccessor* accessor = FAccessorSet != nullptr ? FAccessorSet->GetAccessor(idx) : nullptr;
  if (idx <= 0 || accessor == nullptr) return -1;
  // An empty table is answered before the condition is cloned and prepared.
  if (FCatalog.GetRelation(idx)->RecordCount() == 0) return 0;

  // The rows to change are fixed before the first change, so that a row
  // whose key the update moves is not met again.
  if (tree.SearchCondition() != nullptr) {
    try {
      // The condition object takes ownership of what it is given, so it gets a clone and the tree
      // keeps its own condition.
      std::unique_ptr<TTdbSearchCondition> copy = tree.SearchCondition()->Clone();
      copy->Prepare(*FContext, 0, {});
      TTdbSqlCondition condition(std::move(copy), FContext.get());
      accessor->SetBestAccess(condition);
      accessor->Bookmarks().Clear();
      if (const int16_t r = accessor->AppendBookmarks(condition, nullptr, accessor->Bookmarks());
          r < 0)
        return r;
      // From here Next walks the collected bookmarks instead of the access path chosen by
      // SetBestAccess.
      accessor->SetAccess(tatBookmarks, 0, false);
    } catch (const ETdbEngine& e) {
      return services.SetLastError(e);
    }
  }

  int32_t count = 0;
  int16_t result = 0;
  accessor->ToBoT();
  // The loop ends at the first negative result of Next; -19 is the regular end, as the return
  // statement shows.
  for (result = accessor->Next(); result >= 0; result = accessor->Next()) {
    tree.UpdateOuterReferences();
    if (accessor->Edit() < 0) {
      result = -31;
      break;
    }
    bool failed = false;
    try {
      tree.ExecuteAssignment();
    } catch (const ETdbEngine& e) {
      services.SetLastError(e);
      failed = true;
    }
    // A failed assignment or Post cancels the current row and ends the command with -25. Rows
    // posted earlier are not undone here.
    if (failed || accessor->Post() < 0) {
      accessor->Cancel();
      result = -25;
      break;
    }
    ++count;
  }
  // After three changed rows and a final -19 the answer is 3; another negative code is returned in
  // place of the count.
  return result == -19 ? static_cast<int16_t>(count) : result;
}

int16_t TTdbWriteCommand::ExecuteDelete() {
  auto& tree = static_cast<TTdbSqlDeleteCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  TTdbAccessor* accessor = FAccessorSet != nullptr ? FAccessorSet->GetAccessor(idx) : nullptr;
  if (idx <= 0 || accessor == nullptr) return -1;
  if (tree.SearchCondition() == nullptr) {
    // Without a condition the table is emptied in one call, with no bookmarks, and any failure is
    // reported as -60.
    const int32_t cleared = FCatalog.GetRelation(idx)->ClearDat();
    return cleared < 0 ? int16_t{-60} : static_cast<int16_t>(cleared);
  }
  // The matching records are chosen first, then deleted one by one.
  int32_t count = 0;
  try {
    std::unique_ptr<TTdbSearchCondition> copy = tree.SearchCondition()->Clone();
    copy->Prepare(*FContext, 0, {});
    TTdbSqlCondition condition(std::move(copy), FContext.get());
    accessor->Bookmarks().Clear();
    if (accessor->AppendBookmarks(condition, nullptr, accessor->Bookmarks()) < 0) return -60;
    TTdbBookmarkList& marks = accessor->Bookmarks();
    // The record numbers are copied out, so they can be sorted and the loop does not depend on the
    // accessor's bookmark list while records disappear.
    std::vector<int32_t> records;
    for (int32_t i = 0; i < marks.Count(); ++i)
      records.push_back(marks.GetItem(i));
    // Deleting a record moves those behind it: the last ones go first.
    std::sort(records.rbegin(), records.rend());
    // Matches 2, 5 and 7 are deleted as 7, 5, 2, so removing 7 leaves the numbers 5 and 2 valid.
    for (const int32_t record : records) {
      // The first failure ends the command with -60, and the count of records already deleted is
      // not reported.
      if (accessor->GotoRecord(record) < 0 || accessor->DeleteRecord() < 0) return -60;
      ++count;
    }
  } catch (const ETdbEngine& e) {
    // The exception's own code is kept as the last error, while the caller gets the general -60.
    services.SetLastError(e);
    return -60;
  }
  return static_cast<int16_t>(count);
}

}  // namespace tdb
