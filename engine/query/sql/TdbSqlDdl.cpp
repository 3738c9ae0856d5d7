/*
 * Runs a parsed data definition statement by turning its tree into calls on the catalog and on the
 * physical table. OpenTables and Execute both pick their course from the dynamic type of FTree:
 * the first opens the target where it must exist beforehand, the second hands over to the one
 * private method for that statement. Those methods cast FTree statically and so rely on the type
 * test in Execute. Failures come back as negative results.
 */
#include "engine/query/sql/TdbSqlDdl.h"

#include <memory>
#include <string>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/sql/TdbSqlStatements.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/tables/TdbBaseTable.h"

namespace tdb {

namespace {

// Copies of Defs less those named in Dropped.
void CopyDefsExcept(const TTdbNamedDefs& Defs, const TTdbSqlAlterTableCommand& Tree,
                    TTdbNamedDefs& Copy) {
  // Cloning gives Copy definitions of its own, so the deletions below leave Defs, which may be the
  // table's own list, as it was.
  for (int32_t i = 0; i < Defs.Count(); ++i)
    Copy.Add(Defs.GetNamedDef(i)->Clone());
  for (int32_t i = 0; i < Tree.DeletedConstraintCount(); ++i)
    Copy.DeleteByName(Tree.GetDeletedConstraintName(i));
}

}  // namespace

// CREATE TABLE falls through to the plain 0, as its table does not exist yet; CreateTable opens it
// once it is made.
int16_t TTdbDdlCommand::OpenTables() {
  bool withRelTables = true;
  if (dynamic_cast<TTdbSqlUpdateIndexCommand*>(&FTree) != nullptr) {
    withRelTables = false;
  } else if (dynamic_cast<TTdbSqlCreateIndexCommand*>(&FTree) == nullptr &&
             dynamic_cast<TTdbSqlCreateFulltextIndexCommand*>(&FTree) == nullptr &&
             dynamic_cast<TTdbSqlAlterTableCommand*>(&FTree) == nullptr &&
             dynamic_cast<TTdbSqlDropCommand*>(&FTree) == nullptr) {
    return 0;
  }
  const int16_t opened = FCatalog.TryOpenTable(FTree.TableName(), u"", 15, withRelTables, true);
  // TryOpenTable answers with a relation number on success. It is folded to 0 here, as the caller
  // expects only 0 or an error.
  return opened < 0 ? opened : int16_t{0};
}

void TTdbDdlCommand::GetTouchedRelations(TTdbTouchedRelations& Relations) {
  TTdbCommand::GetTouchedRelations(Relations);
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(FTree.TableName());
  // A name without a positive index adds nothing, as with a table that CREATE TABLE has yet to
  // make.
  if (idx > 0) Relations.AddManaged(idx);
}

int32_t TTdbDdlCommand::Execute() {
  if (dynamic_cast<TTdbSqlCreateTableCommand*>(&FTree) != nullptr) return CreateTable();
  if (dynamic_cast<TTdbSqlCreateIndexCommand*>(&FTree) != nullptr) return CreateIndex();
  if (dynamic_cast<TTdbSqlCreateFulltextIndexCommand*>(&FTree) != nullptr)
    return CreateFulltextIndex();
  if (dynamic_cast<TTdbSqlAlterTableCommand*>(&FTree) != nullptr) return AlterTable();
  if (dynamic_cast<TTdbSqlUpdateIndexCommand*>(&FTree) != nullptr) return UpdateIndex();
  if (dynamic_cast<TTdbSqlDropCommand*>(&FTree) != nullptr) return Drop();
  // Reached only by a tree that is none of the six statement types above.
  return TdbFailure(kTdbeUnknownError);
}

int16_t TTdbDdlCommand::CreateTable() {
  auto& tree = static_cast<TTdbSqlCreateTableCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  TTdbColumnDefs columns;
  TTdbNamedDefs checks;
  // The definitions are built before the catalog is called, so one that raises an error ends the
  // statement with no table created.
  try {
    for (int32_t i = 0; i < tree.CheckCount(); ++i)
      checks.Add(tree.CreateCheckDef(i, services));
    for (int32_t i = 0; i < tree.ColumnCount(); ++i)
      columns.Add(tree.CreateColumnDef(i, services));
  } catch (const ETdbEngine& e) {
    services.SetLastError(e);
    return kTdbrCannotCreateTable.Value();
  }
  const TTdbNamedDefs none;
  if (FCatalog.CreateTable(tree.TableName(), tree.Language(), tree.SecurityLevel(), tree.Key(),
                           tree.Level(), tree.Capacity(), columns, tree.CandidateKeys(), checks,
                           tree.ForeignKeys(), none, rfmAll) < 0)
    return kTdbrCannotCreateTable.Value();
  // Registered: opened, and in a managed database entered in its catalog
  // tables (an unmanaged one knows its tables by their files).
  const int16_t opened = FCatalog.TryOpenTable(tree.TableName(), tree.Key(), 15, true, true);
  // From here on, opened is the relation number of the new table, by which the catalog finds it
  // for registration.
  if (opened < 0) return opened;
  const int16_t registered = FCatalog.RegisterInCatalog(*FCatalog.GetRelation(opened));
  return registered < 0 ? registered : int16_t{0};
}

int16_t TTdbDdlCommand::CreateIndex() {
  auto& tree = static_cast<TTdbSqlCreateIndexCommand&>(FTree);
  // The cast gives null for an unknown name and also for a relation that is not a base table; both
  // are reported as an unknown identifier.
  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.FindRelation(tree.TableName()));
  if (table == nullptr)
    return FCatalog.Services().SetLastError(kTdbeUnknownIdentifier, tree.TableName());
  const int16_t made =
      table->CreateUserIndex(tree.IndexName(), tree.TdbIndexExpression(), tree.Unique(), 0, {});
  // Other results of the table are folded to 0, so that the statement's answer is not taken for a
  // count.
  return made < 0 ? made : int16_t{0};
}

int16_t TTdbDdlCommand::CreateFulltextIndex() {
  auto& tree = static_cast<TTdbSqlCreateFulltextIndexCommand&>(FTree);
  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.FindRelation(tree.TableName()));
  if (table == nullptr)
    return FCatalog.Services().SetLastError(kTdbeUnknownIdentifier, tree.TableName());
  std::u16string fields;
  // Joins the names into one list with a comma before each but the first: A, B and C become
  // "A,B,C".
  for (const std::u16string& name : tree.FieldNames())
    fields += (fields.empty() ? u"" : u",") + name;
  const int16_t made = table->CreateFullTextIndex(tree.IndexName(), fields, tree.DictionaryName(),
                                                  tree.Separators(), {});
  return made < 0 ? made : int16_t{0};
}

// Builds the complete new definition from clones of the present columns, keys, checks and rules,
// applies the statement's changes to them, and passes everything to the catalog in one call at the
// end. An error on the way therefore leaves the table untouched.
int16_t TTdbDdlCommand::AlterTable() {
  auto& tree = static_cast<TTdbSqlAlterTableCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  const TTdbRltnIdx idx = FCatalog.FindRltnIdx(tree.TableName());
  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(idx));
  if (table == nullptr) return -1;

  // Level and capacity count as not given below 1: a capacity of 0 in the tree keeps the table's
  // present one.
  const int16_t level = tree.Level() < 1 ? table->Level() : tree.Level();
  const int32_t capacity = tree.Capacity() < 1 ? table->Capacity() : tree.Capacity();
  const std::u16string language =
      tree.Language().empty() ? table->GetCollationName() : tree.Language();
  // Without ENCRYPTION the table keeps its method and key: a restructure
  // must not decrypt it.
  const TTdbEncryptionMethod method =
      tree.EncryptionGiven() ? tree.EncryptionMethod() : table->EncryptionMethod();
  const std::u16string key = tree.EncryptionGiven() ? tree.Key() : table->Key();

  TTdbColumnDefs columns;
  TTdbTransferVector transfer;
  // The transfer starts as the identity. Row 0 holds the old column number and row 1 the new one,
  // both counted from 1, whereas positions in columns count from 0.
  for (int16_t col = 1; col <= table->ColumnCount(); ++col) {
    columns.Add(table->GetColumnDef(col)->Clone());
    transfer.FieldNos[0][transfer.Size] = col;
    transfer.FieldNos[1][transfer.Size] = col;
    ++transfer.Size;
  }
  try {
    // Changes apply in the order of the statement, and each name is looked up in the list as the
    // earlier ones left it: after A is renamed to B, a later change must say B.
    for (int32_t i = 0; i < tree.ColumnDefinitionCount(); ++i) {
      const std::u16string& oldName = tree.GetOldColumnName(i);
      if (oldName.empty()) {
        // An added column goes to the end and gets no transfer pair, since no old column feeds it.
        columns.Add(tree.CreateColumnDef(i, services, table->Level()));
        continue;
      }
      const int32_t pos = columns.Find(oldName);
      if (pos < 0) {
        services.SetLastError(kTdbeNotADataField, oldName);
        return kTdbrCannotExecuteSql.Value();
      }
      // A missing definition for a named column means that the column is dropped.
      if (tree.GetColumnDefinition(i) == nullptr) {
        columns.Delete(pos);
        // The dropped column's pair goes; later targets move down.
        int32_t kept = 0;
        // Compacts the pairs in place, which works because kept never runs ahead of t. With four
        // columns and pos 1, the pairs 1-1, 2-2, 3-3, 4-4 become 1-1, 3-2, 4-3 and Size becomes 3.
        for (int32_t t = 0; t < transfer.Size; ++t) {
          int16_t target = transfer.FieldNos[1][t];
          if (target == pos + 1) continue;
          if (target > pos + 1) --target;
          transfer.FieldNos[0][kept] = transfer.FieldNos[0][t];
          transfer.FieldNos[1][kept] = target;
          ++kept;
        }
        transfer.Size = static_cast<uint16_t>(kept);
      } else if (tree.GetNewColumnType(i) != sqlNone) {
        // A change of type replaces the definition but keeps the column's name and position, so
        // its transfer pair stays valid.
        std::unique_ptr<TTdbColumnDef> modified = tree.CreateColumnDef(i, services, table->Level());
        modified->SetName(columns[pos]->Name());
        columns.Replace(pos, std::move(modified));
      } else {
        const std::u16string newName = tree.GetNewColumnName(i);
        columns[pos]->SetName(newName);
        // Record id columns name other columns in the text of their index specification, so a
        // rename must be carried into each of them. The transfer goes by number and needs no
        // change.
        for (int32_t c = 0; c < columns.Count(); ++c)
          if (auto* id = dynamic_cast<TTdbRecordIdColumnDef*>(columns[c]))
            id->SetIndexSpec(TTPlScanner::ReplaceIdentifier(id->IndexSpec(), oldName, newName));
      }
    }
  } catch (const ETdbEngine& e) {
    return services.SetLastError(e);
  }

  // tableChecks and tableRules only gather what the table hands out one by one, because
  // CopyDefsExcept takes a whole list.
  TTdbNamedDefs keys, checks, foreignKeys, tableChecks, tableRules;
  // The dropped names are applied to keys, checks and foreign keys alike. New definitions are
  // added after that, so a statement can drop a constraint and add another under the same name.
  CopyDefsExcept(table->KeyDefs(), tree, keys);
  for (int32_t i = 0; i < tree.CandidateKeys().Count(); ++i)
    keys.Add(tree.CandidateKeys().GetNamedDef(i)->Clone());
  for (int32_t i = 0; i < table->ConstraintCount(); ++i)
    tableChecks.Add(table->GetConstraint(i)->Clone());
  CopyDefsExcept(tableChecks, tree, checks);
  try {
    for (int32_t i = 0; i < tree.CheckConstraintCount(); ++i)
      checks.Add(tree.CreateCheckDef(i, services, table->Level()));
  } catch (const ETdbEngine& e) {
    return services.SetLastError(e);
  }
  for (int32_t i = 0; i < table->IntegrityRuleCount(); ++i)
    tableRules.Add(table->GetIntegrityRule(i)->Clone());
  CopyDefsExcept(tableRules, tree, foreignKeys);
  for (int32_t i = 0; i < tree.ForeignKeys().Count(); ++i)
    foreignKeys.Add(tree.ForeignKeys().GetNamedDef(i)->Clone());

  return FCatalog.AlterTable(idx, language, method, key, level, capacity, columns, keys, checks,
                             foreignKeys, transfer, {});
}

int16_t TTdbDdlCommand::UpdateIndex() {
  auto& tree = static_cast<TTdbSqlUpdateIndexCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.FindRelation(tree.TableName()));
  if (table == nullptr) {
    services.SetLastError(kTdbeTableNotFound, {FormatArg(tree.TableName())});
    return -1;
  }
  // The name "*" stands for all indexes of the chosen kind, ordinary or full-text.
  if (tree.IndexName() == u"*") {
    int16_t answer = 0;
    if (tree.IsFulltext()) {
      // EndWrite is called only when WaitWrite has succeeded, and then whether or not the refresh
      // did.
      answer = table->WaitWrite();
      if (answer >= 0) {
        answer = table->RefreshAllFulltextIndexes();
        table->EndWrite();
      }
    } else {
      answer = table->RegenIndex({});
    }
    return answer < 0 ? kTdbrCannotExecuteSql.Value() : answer;
  }
  // As for a drop: the list numbers the indexes, and another workstation
  // may have made or dropped some since this session read it; the write
  // lock the rebuild takes anyway brings it up to date first.
  if (table->WaitWrite() < 0) return kTdbrCannotExecuteSql.Value();
  int16_t answer = 0;
  // With the full-text keyword the ordinary lookup is skipped, so an ordinary index of the same
  // name cannot hide the full-text one. Without it an ordinary index is preferred and a full-text
  // one is tried second. Ordinary numbers are valid from 0.
  const int16_t indexNo = tree.IsFulltext() ? int16_t{-1} : table->GetIndexNo(tree.IndexName());
  const int16_t fulltextNo =
      indexNo >= 0 ? int16_t{0} : table->GetFullTextIndexNo(tree.IndexName());
  if (indexNo >= 0) {
    answer =
        table->ErzeugeIndexFile(static_cast<TTdbIndexNo>(indexNo), table->Capacity(), true, {});
  } else if (fulltextNo >= 1) {
    answer = table->RefreshFullTextIndex(fulltextNo, {});
  }
  // The lock is given back before the unknown name is reported, so that this path does not keep
  // it.
  table->EndWrite();
  if (indexNo < 0 && fulltextNo < 1) {
    services.SetLastError(kTdbeIndexNotFound, tree.IndexName());
    return kTdbrNoSuchIndex.Value();
  }
  return answer != 0 ? kTdbrCannotExecuteSql.Value() : int16_t{0};
}

int16_t TTdbDdlCommand::Drop() {
  auto& tree = static_cast<TTdbSqlDropCommand&>(FTree);
  TTdbServices& services = FCatalog.Services();
  auto* table = dynamic_cast<TTdbBaseTable*>(FCatalog.FindRelation(tree.TableName()));
  if (table == nullptr) return -1;
  // Without an index name in play the whole table goes, and the catalog's result is returned as it
  // is.
  if (!tree.ForIndex()) return FCatalog.DeleteTable(tree.TableName(), u"", rfmAll, {});
  // Another workstation may have made or dropped indexes since this session
  // read the table's list, which numbers them: the name is looked up in the
  // list as the exclusive use has brought it up to date. When that use is
  // refused, the name known to none is still reported as such.
  const bool exclusive = table->BeginExclusive() >= 0;
  const int16_t indexNo = table->GetIndexNo(tree.IndexName());
  const int16_t fulltextNo =
      indexNo >= 0 ? int16_t{0} : table->GetFullTextIndexNo(tree.IndexName());
  int16_t answer = 0;
  if (indexNo < 0 && fulltextNo < 1) {
    services.SetLastError(kTdbeIndexNotFound, tree.IndexName());
    answer = kTdbrNoSuchIndex.Value();
  } else if (!exclusive) {
    // The refusal's error stands.
    answer = kTdbrCannotExecuteSql.Value();
  } else if (indexNo >= 0) {
    answer = table->DeleteIndex(static_cast<TTdbIndexNo>(indexNo));
  } else {
    // Full-text numbers start at 1: 0 means there is none.
    answer = table->DeleteFulltextIndex(fulltextNo);
  }
  // The exclusive use is ended only if it was obtained. Its result counts only when all went well
  // before, so an earlier error is not replaced by a later one.
  if (const int16_t ended = exclusive ? table->EndExclusive() : int16_t{0}; answer == 0)
    answer = ended;
  // An unknown index keeps its own code; every other failure becomes the general one.
  if (answer == kTdbrNoSuchIndex.Value()) return answer;
  return answer != 0 ? kTdbrCannotExecuteSql.Value() : int16_t{0};
}

}  // namespace tdb
