#include "app/shell/PrivateCopy.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "app/shell/DataModel.h"
#include "app/shell/TableDefs.h"
#include "platform/locale/CodePages.h"
#include "platform/os/FileSystem.h"

namespace tvl::app {

namespace {

// The connection's private directory; the system's temporary directory
// when it names none, since a bare name would land among the data files.
std::filesystem::path PrivateDirectory(const tdb::components::TTdbDatabase& Database) {
  if (!Database.PrivateDir().empty()) return std::filesystem::path(Database.PrivateDir());
  return std::filesystem::path(tvl::os::TempDirectory());
}

}  // namespace

TPrivateCopy::TPrivateCopy(tdb::components::TTdbDatabase& Database,
                           std::u16string_view MirroredTable)
    : FDatabase(Database) {
  const TTableDesc* desc = FindTable(MirroredTable);
  if (desc == nullptr)
    throw std::out_of_range("no table " + tvl::locale::ToSystemAnsi(MirroredTable));
  const std::filesystem::path dir = PrivateDirectory(Database);
  FTable = std::make_unique<tdb::components::TTdbTable>(nullptr);
  FTable->SetDatabaseName(Database.DatabaseName());
  // A name no table has yet, as the connection's session sees the tables.
  std::random_device seed;
  std::uniform_int_distribution<int> letter(0, 25);
  do {
    std::u16string name(desc->Name);
    name += u'_';
    for (int i = 0; i < 8; ++i)
      name += static_cast<char16_t>(u'a' + letter(seed));
    FFileName = (dir / (name + u".tdbt")).u16string();
    FTable->SetTableName(FFileName);
  } while (FTable->Exists());
  SetFieldDefs(*desc, *FTable);
  FTable->CreateTable();
  try {
    FTable->Open();
  } catch (...) {
    FTable->DeleteTable();
    throw;
  }
}

TPrivateCopy::~TPrivateCopy() {
  // A disconnected database has closed the table already; deleting it then
  // would connect again.
  if (!FDatabase.Connected()) return;
  try {
    FTable->Close();
    FTable->DeleteTable();
  } catch (const std::exception&) {
    // Destructors do not throw; the copy lies in the private directory.
  }
}

}  // namespace tvl::app
