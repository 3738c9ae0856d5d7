#include "app/shell/PrivateCopy.h"

#include <stdexcept>

#include "app/shell/DataModel.h"
#include "app/shell/TableDefs.h"
#include "engine/access/TdbComponentErrors.h"
#include "engine/access/TdbEng.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"

namespace tvl::app {

namespace {

tdb::TTdbCatalog& CatalogOf(tdb::components::TTdbDatabase& Database) {
  tdb::TTdbLocalSession* session = tdb::GetLocalSessionOf(Database.Handle());
  if (session == nullptr) throw std::logic_error("a private copy needs a local database");
  return session->Catalog();
}

}  // namespace

TPrivateCopy::TPrivateCopy(tdb::components::TTdbDatabase& Database,
                           std::u16string_view MirroredTable)
    : FDatabase(Database) {
  const TTableDesc* desc = FindTable(MirroredTable);
  if (desc == nullptr)
    throw std::out_of_range("no table " + std::string(MirroredTable.begin(), MirroredTable.end()));
  tdb::TTdbColumnDefs columns;
  AddColumnDefs(*desc, columns);
  tdb::TTdbCatalog& catalog = CatalogOf(Database);
  const int16_t idx = catalog.CreateAndOpenTempTable(desc->Name, columns);
  if (idx < 0)
    tdb::components::RaiseEngineErrorFmt(Database.Handle(), u"Creating a private copy of %s",
                                         {std::u16string(desc->Name)}, idx);
  FRltnIdx = idx;
  if (const auto* table = dynamic_cast<const tdb::TTdbBaseTable*>(catalog.GetRelation(idx)))
    FFileName = table->FileName();
  try {
    FTable = std::make_unique<tdb::components::TTdbTable>(nullptr);
    FTable->SetDatabaseName(Database.DatabaseName());
    FTable->SetTableName(FFileName);
    FTable->Open();
  } catch (...) {
    FTable.reset();
    catalog.CloseRelation(FRltnIdx, true, true);
    throw;
  }
}

TPrivateCopy::~TPrivateCopy() {
  FTable.reset();
  if (FDatabase.Connected() && tdb::GetLocalSessionOf(FDatabase.Handle()) != nullptr)
    CatalogOf(FDatabase).CloseRelation(FRltnIdx, true, true);
}

}  // namespace tvl::app
