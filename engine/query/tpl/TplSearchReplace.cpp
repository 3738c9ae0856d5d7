// Search and replace: procedural statements run over the records of a
// cursor's relation that a procedural condition selects.
#include <memory>
#include <vector>

#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

int32_t TTdbCursor::SearchAndReplace(std::u16string_view ConditionText,
                                     std::u16string_view ReplacementText,
                                     const TTdbProgressFunc& ProgressFunc, bool Transaction) {
  (void)Transaction;
  constexpr int32_t kStep = 1000;
  constexpr int32_t kTotal = 10000;
  TTplDbEnvironment* environment = Session().DbEnvironment();
  TTplContext* context = Session().Context();
  if (!environment || !context) TdbRaise(kTdbeNonCritical, u"No database is open");
  TTdbRltnIdxSet only;
  TdbIncludeRltnIdx(only, RltnIdx());
  environment->SetAvailableRltnIdxs(only);
  environment->SetPrimaryRltnIdx(RltnIdx());

  std::unique_ptr<TTdbCondition> condition;
  if (!ConditionText.empty()) {
    condition = Catalog().Services().CreateCondition(tesVuzezIV, ConditionText);
    if (!condition) TdbRaise(kTdbeNonCritical, u"No condition");
    condition->Prepare(only, RltnIdx(), 0);
  }
  std::vector<uint8_t> statements;
  TTplCompiler compiler;
  compiler.CompileBlock(0, ReplacementText, nullptr, statements, environment);

  TTdbAccessor* accessor = Catalog().GetAccessor(RltnIdx());
  if (!accessor) TdbRaise(kTdbeNonCritical, u"No accessor of the relation");
  // The walk sees every record; another filter of the accessor comes back
  // at the end.
  std::unique_ptr<TTdbCondition> previous = accessor->ExchangeFilter(nullptr);

  TTdbRelation& relation = Relation();
  if (relation.WaitWrite() < 0) {
    accessor->ExchangeFilter(std::move(previous));
    TdbRaise(kTdbeCannotOpenMemoFile);
  }
  bool cancelled = false;
  int32_t count = 0;
  int16_t flushed = 0;
  auto finish = [&] {
    flushed = relation.Flush(false);
    RelationChanged();
    relation.EndWrite();
    cancelled = false;
    if (ProgressFunc) ProgressFunc(kTotal, kTotal);
    accessor->ExchangeFilter(std::move(previous));
  };
  try {
    TTplInterpreter interpreter;
    auto replace = [&] {
      TdbCheck(accessor->Edit());
      interpreter.EvaluateStatements(0, statements, context);
      TdbCheck(accessor->Post());
      ++count;
      if (count % kStep == 0 && ProgressFunc && ProgressFunc(count % kTotal, kTotal) != 0)
        cancelled = true;
    };
    if (condition) {
      // The records the condition accepts, all found (through the index it
      // chooses) before the first change: a replacement that changes a key
      // of that index cannot make the walk meet a record twice or lose it.
      TTdbBookmarkList rows;
      if (const int16_t found = accessor->AppendBookmarks(*condition, nullptr, rows); found < 0)
        TdbRaise(-found);
      accessor->SetAccess(tatRecordNo, -1, false);
      for (int32_t i = 0; i < rows.Size() && !cancelled; ++i) {
        const int32_t recNo = rows.GetItem(i);
        if (recNo > 0 && accessor->GotoRecord(recNo) == 0) replace();
      }
    } else {
      int16_t moved = accessor->First();
      while (moved == 0 && !cancelled) {
        replace();
        if (!cancelled) moved = accessor->Next();
      }
      if (moved < 0 && moved != TdbFailure(kTdbeRecordNotFound)) TdbRaise(-moved);
    }
  } catch (...) {
    if (accessor->EditState() != esBrowse) accessor->Cancel();
    finish();
    throw;
  }
  finish();
  // Replacements answered as done are in the files: a flush that the disk
  // refused took them back.
  if (flushed < 0) TdbRaise(kTdbeFileWriteError, relation.StdName());
  return count;
}

}  // namespace tdb
