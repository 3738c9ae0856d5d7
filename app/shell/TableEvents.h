// The data module's table events: they keep the windows' count labels up
// to date, confirm deletes, take a motor's coils along with it, stamp the
// motor's registration number into its coils, narrow the invoice items to
// the current invoice, honour the refusals the inspection and maintenance
// windows raise, and answer every table's lock conflicts with a question.
//
// Windows are reached through the registry only: their count labels by
// coupling, their flags, whether they are showing or active.
//
// Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/access/TdbTable.h"

namespace tvl::app {

class TDataModule2;

// The true number of rows Table shows through its filter and link: the
// component's count, or a walk when it does not count (-1) and browses.
// The walk keeps the current row and fires no event.
int32_t TrueRecordCount(tdb::components::TTdbTable& Table);

// While alive, Table shows all its rows: a filter the clerk set hides rows
// from the windows, never from the look-ups that keep keys apart or find
// the row a write belongs to. Afterwards the filter is on again and the
// row that was current before is current again, unless the clerk set the
// table's filter meanwhile (FilterSetByClerk): that filter stays.
class TAllRowsShown {
 public:
  explicit TAllRowsShown(tdb::components::TTdbTable& Table);
  ~TAllRowsShown();
  TAllRowsShown(const TAllRowsShown&) = delete;
  TAllRowsShown& operator=(const TAllRowsShown&) = delete;

 private:
  friend void FilterSetByClerk(tdb::components::TTdbTable& Table);
  tdb::components::TTdbTable& FTable;
  bool FFiltered;
  tvl::db::TBookmark FMark;
  TAllRowsShown* FOuter = nullptr;  // the guard alive before this one
};

// The clerk set Table's filter in a filter dialog, on or off: the
// TAllRowsShown alive on Table leave it as set.
void FilterSetByClerk(tdb::components::TTdbTable& Table);

// FindKey of Key on the table's active index among all its rows, the
// current row kept (TAllRowsShown).
bool FindKeyInAllRows(tdb::components::TTdbTable& Table, const std::u16string& Key);

// While alive, the row Find looks up on Table (and makes current) is
// current for a window that opens at it: found through the clerk's
// filter, the table stays on it afterwards; a row the filter hides is
// looked up among all rows, and the filter and the row current before come
// back when this goes (as TAllRowsShown). A database error raises, with the
// filter back.
class TKeyedRow {
 public:
  TKeyedRow(tdb::components::TTdbTable& Table, const std::function<bool()>& Find);
  // FindKey of Key on the table's active index.
  TKeyedRow(tdb::components::TTdbTable& Table, const std::u16string& Key);
  TKeyedRow(const TKeyedRow&) = delete;
  TKeyedRow& operator=(const TKeyedRow&) = delete;
  bool Found() const { return FFound; }

 private:
  std::optional<TAllRowsShown> FAll;
  bool FFound = false;
};

// Asks the question shared by every write another workstation keeps from
// a table ("Adatok kiírása nem sikerült ... Megpróbáljuk újra ?", Yes/No);
// true to try again.
bool AskWriteAgain();

// Takes the whole-table lock of Table for a store that looks a key up
// before it writes. While another workstation keeps the table, asks
// AskWriteAgain: Yes tries again, No ends in a silent abort (EAbort).
void LockForStore(tdb::components::TTdbTable& Table);

// While it lives, the coil tables do not follow the motor: a walk over the
// motors that reads no coils would otherwise re-read both coil tables on
// every motor. Nor are the data-aware controls on the motor told of every
// row: the grids and pages of windows built earlier stay bound to it while
// hidden, and following every row made such a walk ten times as long and
// more. Afterwards the coils follow the motor again, re-read on the motor
// then current, and the controls show that motor, however the walk ended.
class TDetachedCoils {
 public:
  TDetachedCoils();
  ~TDetachedCoils();
  TDetachedCoils(const TDetachedCoils&) = delete;
  TDetachedCoils& operator=(const TDetachedCoils&) = delete;
};

class TTableEvents {
 public:
  // Binds the handlers to the components of Data.
  explicit TTableEvents(TDataModule2& Data);
  TTableEvents(const TTableEvents&) = delete;
  TTableEvents& operator=(const TTableEvents&) = delete;

 private:
  tdb::components::TTdbTable& T(std::u16string_view Name);
  // Writes the count of Table into label LabelName of window Form when the
  // window is built.
  void CountInto(std::u16string_view Table, std::u16string_view Form,
                 std::u16string_view LabelName);
  // The invoice items and links narrowed to the current invoice.
  void FilterInvoiceItems();
  void BindLockQuestions(tdb::components::TTdbTable& Table);
  // After a refused delete: Table re-read, with the coil count of the motor
  // modification window.
  void ShowAsStored(tdb::components::TTdbTable& Table);
  void BindMotor();
  void BindCoils(std::u16string_view Table, std::u16string_view CountLabel);
  void BindResults(std::u16string_view Master, std::u16string_view Items,
                   std::u16string_view ModifyForm, std::u16string_view DeleteForm,
                   std::u16string_view ViewForm, std::u16string_view GridForm);

  TDataModule2& FData;
  // Set while a motor's coils go with it in the connection's transaction.
  bool FCascading = false;
};

}  // namespace tvl::app
