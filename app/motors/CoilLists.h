// A coil group of the motor entry window: the entry fields of one coil,
// "Tárol", "Elvet", the count label and a read-only grid on the window's
// rows of a shared work table, with "Módosítás" and "Törlés" in the grid's
// pop-up menu. The stator and the rotor group are this one class; the rotor
// group has the offset ELTOL besides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/access/TdbTable.h"

namespace tvl::ui {
class TButton;
class TControl;
class TDBGrid;
class TEdit;
class TLabel;
class TMaskEdit;
class TMenuItem;
class TPopupMenu;
class TFormBuilder;
}  // namespace tvl::ui

namespace tvl::db {
class TDataSource;
}

namespace tvl::app {

struct TCoilGroupNames {
  std::u16string_view WorkTable, CoilTable;
  std::u16string_view Grid, Popup, StoreButton, DiscardButton, ModifyItem, DeleteItem, CountLabel;
  // Megnevezés, Menetszám, Huzal típus, Huzal átmérő, Kötés, Tekercsek
  // száma, Tekercs lábak száma, Lépésköz, Eltolás (empty: none).
  std::u16string_view Fields[9];
};

extern const TCoilGroupNames kStatorCoils;
extern const TCoilGroupNames kRotorCoils;

class TCoilGroup {
 public:
  // Finds the entry fields made by Builder and makes the buttons, the count
  // label, the grid and its menu on Parent beside them.
  // Work rows carry the decimal text of Tag, the window's work tag.
  TCoilGroup(const TCoilGroupNames& Names, const int32_t& Tag, tvl::ui::TFormBuilder& Builder,
             tvl::ui::TControl& Parent, int Left, int Top);

  // "Tárol", "Elvet", "Módosítás", "Törlés".
  void Store();
  void Discard();
  void Modify();
  void Delete();

  // Empties the entry fields.
  void ClearFields();
  // Deletes the window's rows of the work table.
  void DeleteWorkRows();
  // Copies the window's rows into the coil table under RegNumber.
  void CopyTo(std::u16string_view RegNumber);
  // Refreshes the work table and shows its rows' count.
  void ShowCount();
  void SetCountText(std::u16string_view Text);

  bool Editing() const { return FEditing; }
  void EndEditing() { FEditing = false; }
  tvl::ui::TDBGrid& Grid() const { return *FGrid; }
  tdb::components::TTdbTable& WorkTable() const;
  const TCoilGroupNames& Names() const { return FNames; }

 private:
  bool HasOffset() const { return !FNames.Fields[8].empty(); }
  bool NoRows();

  const TCoilGroupNames& FNames;
  const int32_t& FTag;
  tvl::ui::TEdit* FName;
  tvl::ui::TMaskEdit* FTurns;
  tvl::ui::TEdit* FWireType;
  tvl::ui::TMaskEdit* FDiameter;
  tvl::ui::TEdit* FConnection;
  tvl::ui::TMaskEdit* FCoils;
  tvl::ui::TMaskEdit* FLegs;
  tvl::ui::TMaskEdit* FPitch;
  tvl::ui::TMaskEdit* FOffset = nullptr;
  tvl::ui::TLabel* FCount;
  tvl::ui::TDBGrid* FGrid;
  bool FEditing = false;
};

}  // namespace tvl::app
