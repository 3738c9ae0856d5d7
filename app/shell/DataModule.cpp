#include "app/shell/DataModule.h"

#include <stdexcept>

#include "app/shell/DataModel.h"
#include "app/shell/DataRestore.h"
#include "app/shell/TableEvents.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Random.h"

namespace tvl::app {

namespace {

TDataModule2* GDataModule2 = nullptr;

// Draws before giving up: a table that keeps no row would otherwise be
// drawn against for ever.
constexpr int kMaxTagDraws = 1000;

}  // namespace

TDataModule2* DataModule2() {
  return GDataModule2;
}

TDataModule2::TDataModule2(std::u16string_view Location)
    : FDatabase(std::make_unique<comp::TTdbDatabase>(nullptr)) {
  comp::TTdbDatabase& db = *FDatabase;
  db.SetName(u"TdbDatabase1");
  db.SetDatabaseName(u"TdbDatabase1");
  db.SetDatabaseType(comp::TTdbDatabaseType::dbtDirectory);
  db.SetLocation(Location);
  db.SetExclusive(false);
  db.SetReadOnly(false);
  db.SetIndexPageSize(kIndexPageSize);
  db.SetBlobBlockSize(kBlobBlockSize);
  db.SetLockingTimeout(10);

  for (const TTableDesc& desc : DataModelTables()) {
    Entry entry{desc.Name, std::make_unique<comp::TTdbTable>(nullptr), nullptr};
    comp::TTdbTable& table = *entry.Table;
    table.SetName(u"tbl_" + std::u16string(desc.Name));
    table.SetDatabaseName(u"TdbDatabase1");
    table.SetTableName(desc.Name);
    table.SetTableLevel(kTableLevel);
    table.SetCapacity(kTableCapacity);
    if (!desc.DefaultIndex.empty()) table.SetIndexName(desc.DefaultIndex);
    if (desc.Name != u"AZ_tmp") {
      entry.Source = std::make_unique<tvl::db::TDataSource>(nullptr);
      entry.Source->SetName(u"dsr_" + std::u16string(desc.Name));
      entry.Source->SetDataSet(&table);
    }
    FEntries.push_back(std::move(entry));
  }
  // Masters come before their details in the model's order, so each link
  // finds its master's source made.
  for (const TTableDesc& desc : DataModelTables()) {
    if (desc.MasterTable.empty()) continue;
    comp::TTdbTable& detail = tbl(desc.Name);
    detail.SetMasterSource(dsr(desc.MasterTable));
    detail.SetMasterFields(desc.MasterField);
  }
  FEvents = std::make_unique<TTableEvents>(*this);
  GDataModule2 = this;
}

TDataModule2::~TDataModule2() {
  if (GDataModule2 == this) GDataModule2 = nullptr;
  try {
    CloseTables();
  } catch (...) {
    // Closing frees handles and locks; a failure to write back cannot be
    // reported from here, and the engine's own close releases the rest.
  }
  FEvents.reset();
  // Details go before their masters' sources.
  for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it)
    it->Table.reset();
  FEntries.clear();
}

TDataModule2::Entry& TDataModule2::Find(std::u16string_view TableName) {
  for (Entry& entry : FEntries)
    if (entry.TableName == TableName) return entry;
  throw std::out_of_range("no table " + tvl::locale::ToSystemAnsi(TableName));
}

comp::TTdbTable& TDataModule2::tbl(std::u16string_view TableName) {
  return *Find(TableName).Table;
}

tvl::db::TDataSource* TDataModule2::dsr(std::u16string_view TableName) {
  return Find(TableName).Source.get();
}

void TDataModule2::OpenTables() {
  // A restore killed part-way is finished or taken back before any table
  // reads the files it was replacing.
  FinishRestore(FDatabase->Location());
  FDatabase->Open();
  for (Entry& entry : FEntries)
    entry.Table->Open();
}

void TDataModule2::CloseTables() {
  for (Entry& entry : FEntries)
    entry.Table->Close();
  FDatabase->Close();
}

void TDataModule2::ForEachTable(const std::function<void(comp::TTdbTable&)>& Visit) {
  for (Entry& entry : FEntries)
    Visit(*entry.Table);
}

int32_t TDataModule2::OpenTableCount() {
  int32_t count = 0;
  for (Entry& entry : FEntries)
    if (entry.Table->Active()) ++count;
  return count;
}

int32_t TDataModule2::CountWorkTag(int32_t Tag) {
  comp::TTdbTable& tags = tbl(u"AZ_tmp");
  tags.Refresh();
  int32_t count = 0;
  for (tags.First(); !tags.Eof(); tags.Next())
    if (!tags.FieldByName(u"AZ").IsNull() && tags.FieldByName(u"AZ").AsInteger() == Tag) ++count;
  return count;
}

int32_t TDataModule2::DrawWorkTag() {
  comp::TTdbTable& tags = tbl(u"AZ_tmp");
  for (int draw = 0; draw < kMaxTagDraws; ++draw) {
    const auto tag = static_cast<int32_t>(tvl::os::Random(kWorkTagLimit));
    if (CountWorkTag(tag) > 0) continue;
    tags.Append();
    tags.FieldByName(u"AZ").SetAsInteger(tag);
    tags.Post();
    const int32_t rowNo = tags.RecordNo();
    if (CountWorkTag(tag) == 1) return tag;
    // Another workstation posted the same number meanwhile: give it up,
    // as the other does, and draw again.
    tags.Refresh();
    for (tags.First(); !tags.Eof(); tags.Next())
      if (tags.RecordNo() == rowNo) {
        tags.Delete();
        break;
      }
    // Workstations whose sources run alike (one seed) would draw the same
    // numbers again: each skips as many as its station number says.
    for (uint32_t skip = FDatabase->ConnectionId() % 97; skip > 0; --skip)
      tvl::os::Random(kWorkTagLimit);
  }
  throw std::runtime_error("No work tag could be registered");
}

void TDataModule2::ReleaseWorkTag(int32_t Tag) {
  comp::TTdbTable& tags = tbl(u"AZ_tmp");
  tags.Refresh();
  tags.First();
  while (!tags.Eof()) {
    if (!tags.FieldByName(u"AZ").IsNull() && tags.FieldByName(u"AZ").AsInteger() == Tag)
      tags.Delete();
    else
      tags.Next();
  }
}

}  // namespace tvl::app
