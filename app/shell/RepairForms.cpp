/*
 * Two maintenance windows work through fixed lists of tables: one rebuilds the named indexes of
 * each table, the other rebuilds whole tables from their own definition. Both share a base window
 * whose start button runs the loop, writes progress to a memo and hands each table to the
 * subclass. The work goes through the table components of the data module, which must exist before
 * a run starts. A table whose work raises a standard exception is reported and counted, and the
 * run goes on with the next one. A hook shared by both windows is called ahead of each rebuild.
 */
#include "app/shell/RepairForms.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/WindowParts.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngTable.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

namespace {

using namespace tvl::ui;
namespace api = tdb::api;

// The memo lines of one table: Start is written before the work, then Error if the work raised, or
// Success once the refresh after it has passed as well. The views point at string literals, so
// they stay valid as long as the program runs.
struct TItemLines {
  std::u16string_view Start;
  std::u16string_view Error;
  std::u16string_view Success;
};

// Table is the name asked of the data module, and Indexes are rebuilt from left to right. A
// failure skips the rest: if NYSZAM, the second of Motor's four, fails, GYARSZ is already rebuilt
// while RAKTTH and TIPSZ are left as they were.
struct TReindexItem {
  std::u16string_view Table;
  std::vector<std::u16string_view> Indexes;
  TItemLines Lines;
};

// There is no index list here, because a repair rebuilds the table as a whole. The same name finds
// the component in the data module and opens the table in RepairTable, so it has to suit both.
struct TRepairItem {
  std::u16string_view Table;
  TItemLines Lines;
};

// clang-format off
// The re-index list: each table with its indexes in the order they are rebuilt.
const TReindexItem kReindexItems[] = {
    {u"Bevizsg", {u"NYSZAM", u"NYSZPVD", u"VDAT"}, {u"Bevizsgálás afatok újraindexelése...", u"Hiba történt a bevizsgálás adatok újraindexelése közben !", u"Bevizsgálás adatok újraindexelése rendben megtörtént."}},
    {u"Bevizsg_tet", {u"NYSZAM", u"NYSZPVD", u"VDAT"}, {u"Bevizsgálás tétel adatok újraindexelése...", u"Hiba történt a bevizsgálás tétel adatok újraindexelése közben !", u"Bevizsgálás tétel adatok újraindexelése rendben megtörtént."}},
    {u"Cimtar", {u"NEV"}, {u"Címtár adatok újraindexelése...", u"Hiba történt a címtár adatok újraindexelése közben !", u"Címtár adatok újraindexelése rendben megtörtént."}},
    {u"Irsz", {u"IRSZ", u"TELEP"}, {u"Irányítószám adatok újraindexelése...", u"Hiba történt az irányítószám adatok újraindexelése közben !", u"Irányítószám adatok újraindexelése rendben megtörtént."}},
    {u"Karbant", {u"NYSZAM", u"NYSZPKD"}, {u"Karbantartás adatok újraindexelése...", u"Hiba történt a karbantartás adatok újraindexelése közben !", u"Karbantartás adatok újraindexelése rendben megtörtént."}},
    {u"Karbant_tet", {u"NYSZAM", u"NYSZPKD"}, {u"Karbantartás tétel adatok újraindexelése...", u"Hiba történt a karbantartás tétel adatok újraindexelése közben !", u"Karbantartás tétel adatok újraindexelése rendben megtörtént."}},
    {u"Motor", {u"GYARSZ", u"NYSZAM", u"RAKTTH", u"TIPSZ"}, {u"Motor adatok újraindexelése...", u"Hiba történt a motor adatok újraindexelése közben !", u"Motor adatok újraindexelése rendben megtörtént."}},
    {u"Motor_Allr_tek", {u"TEKMEGN", u"NYSZAM"}, {u"Motor állórész tekercs adatok újraindexelése...", u"Hiba történt a motor állórész tekercs adatok újraindexelése közben !", u"Motor állórész tekercs adatok újraindexelése rendben megtörtént."}},
    {u"Motor_Fr_Tek", {u"TEKMEGN", u"NYSZAM"}, {u"Motor forgórész tekercs adatok újraindexelése...", u"Hiba történt a motor forgórész tekercs adatok újraindexelése közben !", u"Motor forgórész tekercs adatok újraindexelése rendben megtörtént."}},
    {u"S_naplo", {u"SDAT"}, {u"Selejtezési napló újraindexelése...", u"Hiba történt a selejtezési napló újraindexelése közben !", u"Selejtezési napló újraindexelése rendben megtörtént."}},
    {u"Szall", {u"SZALL"}, {u"Szállító törzs újraindexelése...", u"Hiba történt a szállító törzs újraindexelése közben !", u"Szállító törzs újraindexelése rendben megtörtént."}},
    {u"Szamla", {u"SZLEVSZ", u"RENDSZAM", u"SZLASZ", u"SZALL"}, {u"Számla adattábla újraindexelése...", u"Hiba történt a számla adattábla újraindexelése közben !", u"Számla adattábla újraindexelése rendben megtörtént."}},
    {u"Szamla_Tet", {u"MEGNEV", u"CIKKSZ", u"TETSZ", u"SZALL", u"SZLASZ"}, {u"Számla tétel adattábla újraindexelése...", u"Hiba történt a számla tétel adattábla újraindexelése közben !", u"Számla tétel adattábla újraindexelése rendben megtörtént."}},
    {u"Szamla_Tet_Mtars", {u"SZLASZ", u"TETSZ", u"TMOTOR"}, {u"Számla tétel 2 adattábla újraindexelése...", u"Hiba történt a számla tétel 2 adattábla újraindexelése közben !", u"Számla tétel 2 adattábla újraindexelése rendben megtörtént."}},
    {u"T_Atekrendsz", {u"ATEKRENDSZ"}, {u"Állórész tekercselési rendszer törzs újraindexelése...", u"Hiba történt az állórész tekercselési rendszer törzs újraindexelése közben !", u"Állórész tekercselési rendszer törzs újraindexelése rendben megtörtént."}},
    {u"T_Epforma", {u"EPFORMA"}, {u"Építési forma törzs újraindexelése...", u"Hiba történt az építési forma törzs újraindexelése közben !", u"Építési forma törzs újraindexelése rendben megtörtént."}},
    {u"T_Ftekrendsz", {u"FTEKRENDSZ"}, {u"Forgórész tekercselési rendszer törzs újraindexelése...", u"Hiba történt a forgórész tekercselési rendszer törzs újraindexelése közben !", u"Forgórész tekercselési rendszer törzs újraindexelése rendben megtörtént."}},
    {u"T_Ftip", {u"FTIP"}, {u"Forgórész típus törzs újraindexelése...", u"Hiba történt a forgórész típus törzs újraindexelése közben !", u"Forgórész típus törzs újraindexelése rendben megtörtént."}},
    {u"T_Gyarto", {u"GYART"}, {u"Gyártó törzs újraindexelése...", u"Hiba történt a gyártó törzs újraindexelése közben !", u"Gyártó törzs újraindexelése rendben megtörtént."}},
    {u"T_Indmod", {u"INDMOD"}, {u"Indítási mód törzs újraindexelése...", u"Hiba történt az indítási mód törzs újraindexelése közben !", u"Indítási mód törzs újraindexelése rendben megtörtént."}},
    {u"T_Karbmuv", {u"MUVELET"}, {u"Karbantartási művelet törzs újraindexelése...", u"Hiba történt a karbantartási művelet törzs újraindexelése közben !", u"Karbantartási művelet törzs újraindexelése rendben megtörtént."}},
    {u"T_Ktip", {u"TIP"}, {u"Kondenzátor típus törzs újraindexelése...", u"Hiba történt a kondenzátor típus törzs újraindexelése közben !", u"Kondenzátor típus törzs újraindexelése rendben megtörtént."}},
    {u"T_Mothaz", {u"MOTHAZ"}, {u"Motorház törzs újraindexelése...", u"Hiba történt a motorház törzs újraindexelése közben !", u"Motorház törzs újraindexelése rendben megtörtént."}},
    {u"T_Mtip", {u"TIP"}, {u"Motor típus törzs újraindexelése...", u"Hiba történt a motor típus törzs újraindexelése közben !", u"Motor típus törzs újraindexelése rendben megtörtént."}},
    {u"T_Vizsgmuv", {u"MUVELET"}, {u"Vizsgálati művelet törzs újraindexelése...", u"Hiba történt a vizsgálati művelet törzs újraindexelése közben !", u"Vizsgálati művelet törzs újraindexelése rendben megtörtént."}},
    {u"Stat_tmp", {u"SZOV"}, {u"Segéd adattábla újraindexelése...", u"Hiba történt a segéd adattábla újraindexelése közben !", u"Segéd adattábla újraindexelése rendben megtörtént."}},
};

// The repair list: every table but the work-tag register.
const TRepairItem kRepairItems[] = {
    {u"T_Atekrendsz", {u"Állórész tekercselési rendszer törzs helyreállítása...", u"Hiba történt az állórész tekercselési rendszer törzs helyreállítása közben !", u"Állórész tekercselési rendszer törzs helyreállítása rendben megtörtént."}},
    {u"T_Epforma", {u"Építési forma törzs helyreállítása...", u"Hiba történt az építési forma törzs helyreállítása közben !", u"Építési forma törzs helyreállítása rendben megtörtént."}},
    {u"T_Ftekrendsz", {u"Forgórész tekercselési rendszer törzs helyreállítása...", u"Hiba történt a forgórész tekercselési rendszer törzs helyreállítása közben !", u"Forgórész tekercselési rendszer törzs helyreállítása rendben megtörtént."}},
    {u"T_Ftip", {u"Forgórész típus törzs helyreállítása...", u"Hiba történt a Forgórész típus törzs helyreállítása közben !", u"Forgórész típus törzs helyreállítása rendben megtörtént."}},
    {u"T_Gyarto", {u"Gyártó törzs helyreállítása...", u"Hiba történt a gyártó törzs helyreállítása közben !", u"Gyártó törzs helyreállítása rendben megtörtént."}},
    {u"T_Indmod", {u"Indítási mód törzs helyreállítása...", u"Hiba történt az indítási mód törzs helyreállítása közben !", u"Indítási mód törzs helyreállítása rendben megtörtént."}},
    {u"T_Karbmuv", {u"Karbantartási művelet törzs helyreállítása...", u"Hiba történt a karbantartási művelet törzs helyreállítása közben !", u"Karbantartási művelet törzs helyreállítása rendben megtörtént."}},
    {u"T_Ktip", {u"Kondenzátor típus törzs helyreállítása...", u"Hiba történt a kondenzátor típus törzs helyreállítása közben !", u"Kondenzátor típus törzs helyreállítása rendben megtörtént."}},
    {u"T_Mothaz", {u"Motorház törzs helyreállítása...", u"Hiba történt a motorház törzs helyreállítása közben !", u"Motorház törzs helyreállítása rendben megtörtént."}},
    {u"T_Mtip", {u"Motor típus törzs helyreállítása...", u"Hiba történt a motor típus törzs helyreállítása közben !", u"Motor típus törzs helyreállítása rendben megtörtént."}},
    {u"T_Vizsgmuv", {u"Vizsgálati művelet törzs helyreállítása...", u"Hiba történt a vizsgálati művelet törzs helyreállítása közben !", u"Vizsgálati művelet törzs helyreállítása rendben megtörtént."}},
    {u"Bevizsg", {u"Bevizsgálás adattábla helyreállítása...", u"Hiba történt a bevizsgálás adattábla helyreállítása közben !", u"Bevizsgálás adattábla helyreállítása rendben megtörtént."}},
    {u"Bevizsg_tet", {u"Bevizsgálás tétel adattábla helyreállítása...", u"Hiba történt a bevizsgálás tétel adattábla helyreállítása közben !", u"Bevizsgálás tétel adattábla helyreállítása rendben megtörtént."}},
    {u"Karbant", {u"Karbantartás adattábla helyreállítása...", u"Hiba történt a karbantartás adattábla helyreállítása közben !", u"Karbantartás adattábla helyreállítása rendben megtörtént."}},
    {u"Karbant_tet", {u"Karbantartás tétel adattábla helyreállítása...", u"Hiba történt a karbantartás tétel adattábla helyreállítása közben !", u"Karbantartás tétel adattábla helyreállítása rendben megtörtént."}},
    {u"Motor", {u"Motor adattábla helyreállítása...", u"Hiba történt a motor adattábla helyreállítása közben !", u"Motor adattábla helyreállítása rendben megtörtént."}},
    {u"Motor_Allr_tek", {u"Motor állórész tekercselési rendszer adattábla helyreállítása...", u"Hiba történt a motor állórész tekercselési rendszer adattábla helyreállítása közben !", u"Motor állórész tekercselési rendszer adattábla helyreállítása rendben megtörtént."}},
    {u"Motor_Fr_Tek", {u"Motor forgórész tekercselési rendszer adattábla helyreállítása...", u"Hiba történt a motor forgórész tekercselési rendszer helyreállítása közben !", u"Motor forgórész tekercselési rendszer helyreállítása rendben megtörtént."}},
    {u"Cimtar", {u"Címtár adattábla helyreállítása...", u"Hiba történt a címtár adattábla helyreállítása közben !", u"Címtár adattábla helyreállítása rendben megtörtént."}},
    {u"Irsz", {u"Irányítószám adattábla helyreállítása...", u"Hiba történt az Irányítószám adattábla helyreállítása közben !", u"Irányítószám adattábla helyreállítása rendben megtörtént."}},
    {u"S_naplo", {u"Selejtezési napló adattábla helyreállítása...", u"Hiba történt a selejtezési napló adattábla helyreállítása közben !", u"Selejtezési napló adattábla helyreállítása rendben megtörtént."}},
    {u"Szall", {u"Szállító törzs helyreállítása...", u"Hiba történt a szállító törzs helyreállítása közben !", u"Szállító törzs helyreállítása rendben megtörtént."}},
    {u"Szamla", {u"Számla adattábla helyreállítása...", u"Hiba történt a számla adattábla helyreállítása közben !", u"Számla adattábla helyreállítása rendben megtörtént."}},
    {u"Szamla_Tet", {u"Számla tétel adattábla helyreállítása...", u"Hiba történt a számla tétel adattábla helyreállítása közben !", u"Számla tétel adattábla helyreállítása rendben megtörtént."}},
    {u"Szamla_Tet_Mtars", {u"Számla tétel 2 adattábla helyreállítása...", u"Hiba történt a számla tétel 2 adattábla helyreállítása közben !", u"Számla tétel 2 adattábla helyreállítása rendben megtörtént."}},
    {u"T_Gyarto_tmp", {u"1. segéd adattábla helyreállítása...", u"Hiba történt az 1. segéd adattábla helyreállítása közben !", u"1. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Bevizsg_tet_tmp", {u"2. segéd adattábla helyreállítása...", u"Hiba történt a 2. segéd adattábla helyreállítása közben !", u"2. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Bevizsg_tmp", {u"3. segéd adattábla helyreállítása...", u"Hiba történt a 3. segéd adattábla helyreállítása közben !", u"3. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Karbant_tet_tmp", {u"4. segéd adattábla helyreállítása...", u"Hiba történt a 4. segéd adattábla helyreállítása közben !", u"4. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Karbant_tmp", {u"5. segéd adattábla helyreállítása...", u"Hiba történt az 5. segéd adattábla helyreállítása közben !", u"5. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Motor_Allr_tek_tmp", {u"6. segéd adattábla helyreállítása...", u"Hiba történt a 6. segéd adattábla helyreállítása közben !", u"6. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Motor_Fr_Tek_tmp", {u"7. segéd adattábla helyreállítása...", u"Hiba történt a 7. segéd adattábla helyreállítása közben !", u"7. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Motor_tmp", {u"8. segéd adattábla helyreállítása...", u"Hiba történt a 8. segéd adattábla helyreállítása közben !", u"8. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Cimtar_Tmp", {u"9. segéd adattábla helyreállítása...", u"Hiba történt a 9. segéd adattábla helyreállítása közben !", u"9. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Stat_tmp", {u"10. segéd adattábla helyreállítása...", u"Hiba történt a 10. segéd adattábla helyreállítása közben !", u"10. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Szall_tmp", {u"11. segéd adattábla helyreállítása...", u"Hiba történt a 11. segéd adattábla helyreállítása közben !", u"11. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Szamla_Tet_Mtars_tmp", {u"12. segéd adattábla helyreállítása...", u"Hiba történt a 12. segéd adattábla helyreállítása közben !", u"12. segéd adattábla helyreállítása rendben megtörtént."}},
    {u"Szamla_Tet_Tmp", {u"13. segéd adattábla helyreállítása...", u"Hiba történt a 13. segéd adattábla helyreállítása közben !", u"13. segéd adattábla helyreállítása rendben megtörtént."}},
};
// clang-format on

TMaintenanceHook& Hook() {
  // A local static is constructed at the first call, so the hook is usable whatever the order in
  // which other static objects are set up. It starts empty, which is why callers test it before
  // calling it. It is returned by reference because TScopedMaintenanceHook swaps its content in
  // place.
  static TMaintenanceHook hook;
  return hook;
}

// Finds a component by table name in the data module, which keeps it. Run calls this outside its
// try block, so a data module that is not made yet ends the run instead of counting as one failed
// table.
comp::TTdbTable& Table(std::u16string_view Name) {
  TDataModule2* data = DataModule2();
  if (data == nullptr) throw std::logic_error("the data module is not made yet");
  return data->tbl(Name);
}

// Rebuilds one index of the open table.
void UpdateIndex(comp::TTdbTable& Table, std::u16string_view TableName,
                 std::u16string_view IndexName) {
  // The hook runs before the engine call and inside the item's work, so a standard exception it
  // raises leaves this index untouched and marks the table failed.
  if (Hook()) Hook()(TableName, IndexName);
  // The engine reports failure as a negative result; it becomes an exception because that is how
  // Run recognises a failed item. The handle comes from the component, so the table must be open
  // here.
  if (tdb::TdbRltnRefreshIndex(Table.RltnHdl(), IndexName, nullptr).Value() < 0)
    throw std::runtime_error("index not rebuilt");
}

// A table's definition as it stands.
struct TDefinition {
  // Value-initialised, so a definition that has not been read yet holds no indeterminate values.
  api::TTdbTableInfo Info{};
  // The three lists keep the order in which the engine numbers their entries. ReadDefinition fills
  // them and RepairTable hands them back in that same order.
  std::vector<api::TTdbFieldSpec> Fields;
  std::vector<api::TTdbCheckSpec> Checks;
  std::vector<api::TTdbIntegrityRuleSpec> Rules;
};

// Column specs are read through the cursor, everything else through the relation, so both must be
// open on the same table. A spec that cannot be read raises, and RepairTable then never reaches
// the rebuild.
TDefinition ReadDefinition(int16_t Relation, int16_t Cursor) {
  TDefinition def;
  if (tdb::TdbRltnGetTableInfo(Relation, def.Info).Value() < 0)
    throw std::runtime_error("no table information");
  // The count is signed. It is clamped at zero because a negative value converted to size_t would
  // ask resize for an enormous length; the two counts below are treated the same way.
  def.Fields.resize(std::max<int32_t>(0, tdb::TdbTableGetNumFields(Cursor).Value()));
  for (size_t i = 0; i < def.Fields.size(); ++i) {
    // The engine numbers columns from 1 while the vector starts at 0: with three columns, the
    // calls ask for 1, 2 and 3 and fill Fields[0], Fields[1] and Fields[2].
    if (tdb::TdbTableGetFieldSpec(Cursor, static_cast<int16_t>(i + 1), def.Fields[i]).Value() < 0)
      throw std::runtime_error("no column definition");
    def.Fields[i].No = static_cast<int16_t>(i + 1);  // every column keeps its values
  }
  def.Checks.resize(std::max<int32_t>(0, tdb::TdbRltnGetCheckCount(Relation).Value()));
  for (size_t i = 0; i < def.Checks.size(); ++i)
    if (tdb::TdbRltnGetCheckSpec(Relation, static_cast<int16_t>(i), def.Checks[i]).Value() < 0)
      throw std::runtime_error("no check definition");
  def.Rules.resize(std::max<int32_t>(0, tdb::TdbRltnGetIntegrityRuleCount(Relation).Value()));
  for (size_t i = 0; i < def.Rules.size(); ++i)
    if (tdb::TdbRltnGetIntegrityRuleSpec(Relation, static_cast<int16_t>(i + 1), def.Rules[i])
            .Value() < 0)
      throw std::runtime_error("no integrity rule");
  return def;
}

// Rebuilds the table of the open component with its own definition, every
// row carried over: the component closes for the rebuild (the engine
// rebuilds no table this session reads) and is open again afterwards, also
// after a failure.
void RepairTable(comp::TTdbTable& Table, std::u16string_view TableName) {
  // An empty index name tells the hook that the whole table is about to be rebuilt. The call comes
  // before Close, so a hook that raises leaves the component open and the table untouched.
  if (Hook()) Hook()(TableName, {});
  // The module is not tested for null here, because Run got the component through Table(), which
  // raises when there is no module. A new caller has to make sure of that itself.
  comp::TTdbDatabase& database = DataModule2()->TdbDatabase1();
  Table.Close();
  // Its destructor opens the component again on every way out of the function, by return or by
  // exception. The object is declared after Close, so a Close that raises does not set it off.
  struct TReopen {
    comp::TTdbTable& Shown;
    // A destructor is noexcept by default, so an exception that left it would terminate the
    // program, even when the rebuild itself had gone well. Hence everything is caught.
    ~TReopen() {
      try {
        Shown.Open();
      } catch (...) {
        // The refresh that follows reports a table that stays closed.
      }
    }
  } reopen{Table};
  // Opens the table by name, apart from the component, which is closed by now. Password and flush
  // mode are still taken from the component, so the table is opened with the same settings.
  const int16_t relation = database.OpenTable(TableName, Table.Password(), Table.FlushMode(),
                                              comp::kTdbAllRights, false);
  const int16_t cursor = tdb::TdbTableCreate(relation, u"TvlRepair").Value();
  // Zero counts as failure here too, unlike the plain result codes elsewhere, where only a
  // negative value does.
  if (cursor <= 0) throw std::runtime_error("no cursor");
  // Declared outside the try block because the rebuild below still needs it.
  TDefinition def;
  try {
    def = ReadDefinition(relation, cursor);
  } catch (...) {
    // The cursor must go on the failing path as well. The bare throw passes the original exception
    // on unchanged, so Run still sees its real type.
    tdb::TdbTableDelete(cursor);
    throw;
  }
  // Reading is over. A cursor left on the table would mean that this session still reads it when
  // the rebuild starts, which the engine refuses.
  tdb::TdbTableDelete(cursor);
  // The definition goes back as it was read, with column 2 still numbered 2. If this raises, the
  // component is reopened while the stack unwinds, before Run writes the error line.
  if (tdb::TdbRltnRestructure(relation, def.Info, Table.Password(), def.Fields, {}, def.Checks,
                              def.Rules, nullptr)
          .Value() < 0)
    throw std::runtime_error("table not rebuilt");
}

// The common window: the constructor lays out the controls, and a subclass supplies its list and
// its work through four virtual methods. Only Run calls these, after a click, when the object is
// complete; called from this constructor they would still be pure virtual.
class TMaintenanceForm : public TForm {
 protected:
  // An empty RunHint leaves the start button without a hint, as TForm258 has it.
  TMaintenanceForm(std::u16string_view Name, std::u16string_view Caption,
                   std::u16string_view RunHint)
      : TForm(Name) {
    SetCaption(Caption);
    SetClientSize(560, 420);
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetAlign(TAlign::alTop);
    top.SetBounds(0, 0, 560, 52);
    TLabel& label1 = top.Create<TLabel>(u"Label1");
    label1.SetCaption(u"Adattáblák száma");
    label1.SetBounds(10, 6, 120, 18);
    FLabel2 = &top.Create<TLabel>(u"Label2");
    FLabel2->SetCaption(u"38");
    FLabel2->SetBounds(10, 26, 120, 18);
    TButton& close = top.Create<TButton>(u"BitBtn1");
    close.SetCaption(u"Befejezés");
    close.SetHint(u"Befejezés !");
    close.SetShowHint(true);
    close.SetBounds(330, 12, 100, 28);
    close.OnClick = [this](TComponent&) { Close(); };
    FIndul = &top.Create<TButton>(u"BitBtn2");
    FIndul->SetCaption(u"Indul");
    if (!RunHint.empty()) {
      FIndul->SetHint(RunHint);
      FIndul->SetShowHint(true);
    }
    FIndul->SetBounds(445, 12, 100, 28);
    // The whole run takes place inside this click handler, which returns only when the list is
    // finished or an exception leaves Run.
    FIndul->OnClick = [this](TComponent&) { Run(); };
    FMemo1 = &Create<TMemo>(u"Memo1");
    FMemo1->SetAlign(TAlign::alClient);
    FMemo1->SetReadOnly(true);
    // Each showing starts afresh. Run disables the start button and does not enable it again, so
    // there is one run per showing. FText has to be cleared together with the memo, or the next
    // AddLine would bring the old lines back.
    OnShow = [this](TComponent&) {
      FLabel2->SetCaption(u"38");
      FIndul->SetEnabled(true);
      FMemo1->Clear();
      FText.clear();
    };
  }

  // Does the item's work; raising marks the item failed.
  virtual int ItemCount() const = 0;
  // Item runs from 0 to ItemCount() - 1. The overrides index their arrays with it unchecked, so a
  // caller must keep to that range.
  virtual std::u16string_view ItemTable(int Item) const = 0;
  // Run holds the returned reference across the work and the refresh, so an override must return
  // an object that lasts, such as an entry of a constant list, and not a temporary.
  virtual const TItemLines& ItemLines(int Item) const = 0;
  // An override may close the component for its work but has to leave it fit for the Refresh that
  // follows success and failure alike.
  virtual void Work(int Item, comp::TTdbTable& Table) = 0;

 private:
  // The memo's lines kept here as well: an empty line appended to the memo
  // alone would merge with the line break before it.
  void AddLine(std::u16string_view Line) {
    // The break goes in front of a new line, not behind the last one, so the text neither begins
    // nor ends with a stray break. The memo then gets the whole text anew.
    if (!FText.empty()) FText += u'\n';
    FText += Line;
    FMemo1->SetText(FText);
  }

  void Run() {
    // The memo is repainted after each table; a click or key that arrives
    // meanwhile must not close the window over a run that has not ended.
    TInputHeld held(*this);
    FIndul->SetEnabled(false);
    // Counts tables, not indexes: a table with four indexes adds at most one, since its work stops
    // at the first failure.
    int errors = 0;
    for (int item = 0; item < ItemCount(); ++item) {
      const TItemLines& lines = ItemLines(item);
      AddLine(lines.Start);
      comp::TTdbTable& table = Table(ItemTable(item));
      bool done = true;
      try {
        // Only the work is guarded. An exception not derived from std::exception is not counted
        // but leaves Run and ends the run.
        Work(item, table);
      } catch (const std::exception&) {
        AddLine(lines.Error);
        ++errors;
        done = false;
      }
      // A failing refresh is the program's failure, not the item's.
      table.Refresh();
      // Written only after the refresh, so a table that cannot be refreshed is not reported as
      // done. In that case the exception also skips the remaining tables and the closing count.
      if (done) AddLine(lines.Success);
      Application().ProcessMessages();
    }
    // Two empty lines set the total apart: a text ending in "x" grows to "x\n", then "x\n\n", and
    // the total follows after a third break.
    AddLine(u"");
    AddLine(u"");
    AddLine(u"Fellépett hibák száma: " + tvl::db::IntToStr(errors));
  }

  // The three control pointers are set in the constructor and not deleted here; they refer to
  // controls made through Create.
  TLabel* FLabel2 = nullptr;
  TButton* FIndul = nullptr;
  TMemo* FMemo1 = nullptr;
  std::u16string FText;
};

// Works on the component while it stays open, because the index rebuild uses the component's own
// relation handle. Nothing has to be reopened afterwards.
class TForm257 : public TMaintenanceForm {
 public:
  TForm257()
      : TMaintenanceForm(u"Form257", u"Adatállományok újraindexelése:",
                         u"Újraindexelési eljárás elindítása !") {}

 protected:
  // The loop's end follows the array, so a table added to the list is worked on without a change
  // here.
  int ItemCount() const override { return static_cast<int>(std::size(kReindexItems)); }
  std::u16string_view ItemTable(int Item) const override { return kReindexItems[Item].Table; }
  const TItemLines& ItemLines(int Item) const override { return kReindexItems[Item].Lines; }
  void Work(int Item, comp::TTdbTable& Table) override {
    // The first index that fails ends the table's work.
    for (std::u16string_view index : kReindexItems[Item].Indexes)
      UpdateIndex(Table, kReindexItems[Item].Table, index);
  }
};

// Unlike the index window, its work closes the component and opens it again, so code reacting to
// the component sees both events for each table whose rebuild gets that far.
class TForm258 : public TMaintenanceForm {
 public:
  TForm258() : TMaintenanceForm(u"Form258", u"Adatállományok helyreállítása:", u"") {}

 protected:
  int ItemCount() const override { return static_cast<int>(std::size(kRepairItems)); }
  std::u16string_view ItemTable(int Item) const override { return kRepairItems[Item].Table; }
  const TItemLines& ItemLines(int Item) const override { return kRepairItems[Item].Lines; }
  void Work(int Item, comp::TTdbTable& Table) override {
    RepairTable(Table, kRepairItems[Item].Table);
  }
};

}  // namespace

// FPrevious first takes the new hook, and the swap then puts it in force and leaves the former one
// in FPrevious. The parameter hides the function of the same name, hence the qualified call.
TScopedMaintenanceHook::TScopedMaintenanceHook(TMaintenanceHook Hook) : FPrevious(std::move(Hook)) {
  std::swap(FPrevious, tvl::app::Hook());
}

// Swaps back, so the former hook is in force again and this object's own one dies with it. Nested
// scopes must end in reverse order: with A, then B installed, B has to go first to bring A back.
TScopedMaintenanceHook::~TScopedMaintenanceHook() {
  std::swap(FPrevious, Hook());
}

// Ties the class names to factories. A window is made when its factory is called, not here. The
// key carries the leading T ("TForm257"), while the form names itself without it ("Form257").
void RegisterRepairForms(TFormRegistry& Registry) {
  Registry.SetFactory(u"TForm257", []() -> TForm& { return Application().CreateForm<TForm257>(); });
  Registry.SetFactory(u"TForm258", []() -> TForm& { return Application().CreateForm<TForm258>(); });
}

}  // namespace tvl::app
