// The seven motor pages bound to the data module's motor tables: the data
// pages' fields on the current motor, the stator and rotor coil groups on
// its coil rows (grid, count label and, where asked, a navigator with the
// current row's edits) and the photo page. Read-only for the windows that
// only show a motor, editable for the modification window, whose numeric
// edits take the lengths of the register's values and whose lookup fields
// are lists of their lookup tables.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/FormRegistry.h"
#include "app/shell/WindowParts.h"
#include "platform/ui/Forms.h"

namespace tvl::ui {
class TControl;
class TDBGrid;
class TDBImage;
class TDBNavigator;
class TFormBuilder;
class TLabel;
class TPageControl;
enum class TNavigateBtn;
}  // namespace tvl::ui

namespace tvl::app {

struct TMotorField;

struct TRecordPagesOptions {
  bool Editable = false;
  // A navigator and the current row's edits in each coil group.
  bool CoilRecords = false;
};

class TMotorRecordPages {
 public:
  // Builds the pages on Parent.
  TMotorRecordPages(tvl::ui::TControl& Parent, TRecordPagesOptions Options);
  ~TMotorRecordPages();

  // The control of a field, a coil row edit, a grid, navigator or label by
  // its name ("DBEdit14", "DBLookupComboBox1", "DBNavigator2", "Label78").
  tvl::ui::TControl* Find(std::u16string_view Name) const;
  tvl::ui::TPageControl& Pages() const;
  tvl::ui::TDBImage& Photo() const { return *FPhoto; }
  tvl::ui::TLabel& CountLabel(bool Rotor) const { return Rotor ? *FRotorCount : *FStatorCount; }
  tvl::ui::TDBNavigator* Navigator(bool Rotor) const { return Rotor ? FRotorNav : FStatorNav; }
  // Writes Count into "Label78" or "Label100"; other names are ignored.
  void SetCount(std::u16string_view LabelName, int32_t Count);
  // The name edit of the current coil row ("DBEdit8", "DBEdit82").
  static std::u16string_view CoilNameEdit(bool Rotor) { return Rotor ? u"DBEdit82" : u"DBEdit8"; }

  // The name of a data field's control on these pages.
  static std::u16string ControlName(const TMotorField& Field, bool Editable);

 private:
  void BuildCoilGroup(bool Rotor);

  TRecordPagesOptions FOptions;
  std::unique_ptr<tvl::ui::TFormBuilder> FBuilder;
  tvl::ui::TDBImage* FPhoto = nullptr;
  tvl::ui::TLabel* FStatorCount = nullptr;
  tvl::ui::TLabel* FRotorCount = nullptr;
  tvl::ui::TDBNavigator* FStatorNav = nullptr;
  tvl::ui::TDBNavigator* FRotorNav = nullptr;
  std::vector<tvl::ui::TControl*> FExtra;
};

// A window showing the motor pages under a top panel with the record count
// "Tárolt rekordok száma" (Label2); the data module writes its counts.
class TMotorRecordForm : public tvl::ui::TForm, public ICountLabels {
 public:
  ~TMotorRecordForm() override;

  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override;

  // The control named Name.
  template <class T>
  T& Control(std::u16string_view Name) const {
    return dynamic_cast<T&>(*FindControl(Name));
  }

 protected:
  TMotorRecordForm(std::u16string_view Name, std::u16string_view Caption);
  // Builds the pages under the top panel.
  void BuildPages(TRecordPagesOptions Options);
  // The navigator of the motor table with Buttons on the top panel.
  tvl::ui::TDBNavigator& AddNavigator(int Left, int Width,
                                      std::initializer_list<tvl::ui::TNavigateBtn> Buttons);
  // The count's title and Label2, and "Befejezés".
  void AddCountAndClose(int CountLeft, int CloseLeft);

  tvl::ui::TControl* FindControl(std::u16string_view Name) const;
  tvl::ui::TControl& TopPanel() const { return *FTop; }
  TMotorRecordPages& Pages() const { return *FPages; }
  tvl::ui::TLabel& Label2() const { return *FLabel2; }

 private:
  tvl::ui::TControl* FTop = nullptr;
  tvl::ui::TControl* FBody = nullptr;
  std::unique_ptr<TMotorRecordPages> FPages;
  tvl::ui::TLabel* FLabel2 = nullptr;
};

}  // namespace tvl::app
