// What the result windows share: the item group (operation, result, grade,
// "Tárol", "Elvet", the count and the grid with "Módosítás" and "Törlés"),
// its checks, and small helpers for messages and the busy cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/ResultKinds.h"
#include "app/shell/WindowParts.h"
#include "engine/access/TdbTable.h"

namespace tvl::db {
class TDataSet;
class TDataSource;
}  // namespace tvl::db

namespace tdb::components {
class TTdbQuery;
}

namespace tvl::ui {
class TButton;
class TComboBox;
class TControl;
class TDBGrid;
class TDBNavigator;
class TDBLookupComboBox;
class TEdit;
class TForm;
class TLabel;
class TMenuItem;
}  // namespace tvl::ui

namespace tvl::app::service {

// An OK box; caption "Hiba történt:" unless given.
void ShowError(std::u16string_view Text, std::u16string_view Caption = kErrorCaption);
// A Yes/No box; true for Yes.
bool AskYes(std::u16string_view Text, std::u16string_view Caption);

// Ends a pending insert or edit that a failure left on Table.
void CancelPending(tdb::components::TTdbTable& Table);

// The motor of Number as typed, on the motor table's NYSZAM index. A
// database error shows "Hiba történt !!!" with ErrorCaption and counts as
// not found.
bool FindMotor(std::u16string_view Number, std::u16string_view ErrorCaption);
// Whether a motor of Number as typed is stored, whatever the clerk's motor
// filter shows; under a filter the motor table keeps its current row,
// without one the motor found is current (as by FindMotor), and the NYSZAM
// index stays. A database error is reported as by FindMotor.
bool MotorStored(std::u16string_view Number,
                 std::u16string_view ErrorCaption = u"Motor adatok keresése:");

// Whether a header of Kind carries Key, looked for past any filter the
// header table has (the filter and the current header are put back).
bool KeyTaken(const TResultKind& Kind, std::u16string_view Key);

// One change of results as one transaction of the connection. Until
// Commit, the destructor undoes everything: it ends the pending edits of
// the given tables, releases the key lock, rolls back and refreshes the
// tables, so that they show what is stored.
class TResultTransaction {
 public:
  explicit TResultTransaction(std::initializer_list<tdb::components::TTdbTable*> Tables);
  ~TResultTransaction();
  TResultTransaction(const TResultTransaction&) = delete;
  TResultTransaction& operator=(const TResultTransaction&) = delete;

  // Locks the whole header table until the transaction ends, so that no
  // other workstation stores a key between its look-up and its post.
  void LockKeys(tdb::components::TTdbTable& Header);
  void Commit();

 private:
  void Unlock();
  std::vector<tdb::components::TTdbTable*> FTables;
  tdb::components::TTdbTable* FLocked = nullptr;
  bool FDone = false;
};

// A result's items in the order of their numbers (items of one number in
// the order of the table file), for the grids and lists that show them:
// the items of the current header of Kind, read anew whenever the header
// moves or changes while open, or, without Headers, the work rows of
// Kind's entry window that carry its work tag. The tables list the rows
// in the order of their files, which deletions (of any workstation) and
// later additions change; none of their indexes holds the numbers.
class TItemsByNumber {
 public:
  TItemsByNumber(const TResultKind& Kind, tvl::db::TDataSource* Headers);
  ~TItemsByNumber();
  TItemsByNumber(const TItemsByNumber&) = delete;
  TItemsByNumber& operator=(const TItemsByNumber&) = delete;

  tvl::db::TDataSource* Source() const { return FSource.get(); }
  tvl::db::TDataSet& Rows();
  void Open();
  // The work rows of Tag, without Headers.
  void Open(int32_t Tag);
  void Close();
  // Reads the items afresh; the row at the same place stays current (the
  // last one when fewer are left).
  void Reread();
  // Moves Items, the item table on the same header (or the work table
  // filtered to the tag), to the item the current row shows; false when
  // none of its rows is that item (any more).
  bool ShowCurrentIn(tdb::components::TTdbTable& Items);

 private:
  class THeaderLink;
  void Follow();
  void Read(int32_t Place);

  const TResultKind& FKind;
  tvl::db::TDataSource* FHeaders;
  int32_t FTag = 0;
  std::unique_ptr<tdb::components::TTdbQuery> FQuery;
  std::unique_ptr<tvl::db::TDataSource> FSource;
  std::unique_ptr<THeaderLink> FLink;
  bool FOpen = false;
};

tvl::ui::TLabel& PlaceLabel(tvl::ui::TControl& Parent, std::u16string_view Name,
                            std::u16string_view Caption, int Left, int Top, int Width);

// The header's data-aware controls on Source (DBEdit1 number, DBEdit2 date,
// DBCheckBox1, DBEdit3, for inspections DBEdit4 and DBCheckBox2, DBMemo1);
// number and date are read-only, the rest too with ReadOnly.
void PlaceHeaderControls(tvl::ui::TForm& Form, const TResultKind& Kind,
                         tvl::db::TDataSource* Source, bool ReadOnly);
struct TItemNames {
  std::u16string_view ResultEdit;               // "Edit3" (recording) or "Edit1"
  std::u16string_view StoreButton, DropButton;  // "BitBtn4", "BitBtn5" or "BitBtn2", "BitBtn3"
  std::u16string_view StoreHint, DropHint, ModifyHint, DeleteHint, GridHint;
};

// The item group " Tételek " on the form, its grid on GridSource.
struct TItemGroup {
  TItemGroup(tvl::ui::TForm& Form, const TResultKind& Kind, const TItemNames& Names,
             tvl::db::TDataSource* GridSource, int Top);

  // The entry's checks in order; false after the first failure's message.
  bool Check() const;
  // The operation, result and grade as the item takes them.
  std::u16string Operation() const;
  std::u16string Result() const;
  std::u16string Grade() const;
  // Puts a stored item's values into the entry controls.
  void Show(std::u16string_view Operation, std::u16string_view Result, std::u16string_view Grade);
  void Clear();
  void SetCount(int32_t Count);

  const TResultKind& Kind;
  tvl::ui::TDBLookupComboBox* Lookup = nullptr;  // DBLookupComboBox1
  tvl::ui::TEdit* ResultEdit = nullptr;
  tvl::ui::TComboBox* GradeBox = nullptr;  // ComboBox1, inspections only
  tvl::ui::TButton* Store = nullptr;
  tvl::ui::TButton* Drop = nullptr;
  tvl::ui::TLabel* Count = nullptr;      // Label12
  tvl::ui::TDBGrid* Grid = nullptr;      // DBGrid1
  tvl::ui::TMenuItem* Modify = nullptr;  // Mdosts1
  tvl::ui::TMenuItem* Delete = nullptr;  // rls1
};

}  // namespace tvl::app::service
