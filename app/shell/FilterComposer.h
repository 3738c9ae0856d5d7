// The filter dialogs of the registers: rows of field, comparison, value and
// connector composed into the lines of a condition, and the dialog that
// sets the condition on one table component of the data module.
//
// TFilterComposer is the model alone, parameterised by the number of rows
// and the dialog's field labels; TFilterForm is the window built on it, the
// same for every register, told apart by a TFilterDialogDesc.
//
// Literals are written through q(), so a quote typed into a value (O'Neil)
// stays part of the value instead of breaking the condition.
//
// Used on the user-interface thread only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Forms.h"

namespace tvl::ui {
class TComboBox;
class TEdit;
class TLabel;
class TMemo;
class TRadioButton;
}  // namespace tvl::ui

namespace tvl::app {

// One item of the field combos: the label the user picks, the field it
// stands for and whether the row's value is written as typed (numbers)
// rather than as a quoted text.
struct TFilterLabel {
  std::u16string_view Label;
  std::u16string_view Field;
  bool AsTyped = false;
};

// The texts of one row's four controls, or the four composed parts.
struct TFilterRow {
  std::u16string Field;
  std::u16string Compare;
  std::u16string Value;
  std::u16string Connector;
};

class TFilterComposer {
 public:
  // requires: Labels outlives the composer (a static table).
  TFilterComposer(std::span<const TFilterLabel> Labels, int RowCount);

  int RowCount() const { return static_cast<int>(FParts.size()); }
  std::span<const TFilterLabel> Labels() const { return FLabels; }
  // The label equal to Text as a whole (case and accents count); nullptr
  // for none.
  const TFilterLabel* FindLabel(std::u16string_view Text) const;

  // Rewrites the parts of every row from the controls' texts (rows missing
  // from Rows count as empty) and returns the condition's lines: one per
  // row whose parts are not all empty, the parts joined by single blanks.
  std::vector<std::u16string> BuildFilterLines(std::span<const TFilterRow> Rows);
  // The parts of Row (0-based) as the last BuildFilterLines left them.
  const TFilterRow& Parts(int Row) const { return FParts.at(static_cast<size_t>(Row)); }

  // The condition of Lines: each line trimmed and followed by one blank,
  // the whole trimmed.
  static std::u16string ConditionText(std::span<const std::u16string> Lines);

 private:
  std::span<const TFilterLabel> FLabels;
  std::vector<TFilterRow> FParts;
};

// The control named Name among the children of Root, at any depth; nullptr
// for none. The filter dialogs find their row controls with it, and so may
// other windows built from tables of rows.
tvl::ui::TControl* FindNamedControl(const tvl::ui::TControl& Root, std::u16string_view Name);

// What sets one filter dialog apart from the others.
struct TFilterDialogDesc {
  std::u16string_view InstanceName;  // "Form59"
  std::u16string_view Caption;
  std::u16string_view TableName;  // the data module's table, "Motor"
  std::span<const TFilterLabel> Labels;
  int RowCount = 3;
  std::u16string_view SetHint;    // of "Beállít"
  std::u16string_view ResetHint;  // of "Alaphelyzet"
  // Whether entering a row control composes too, not only leaving it.
  bool BuildOnEnter = false;
  // Windows whose count label Label2 gets the table's record count after
  // "Beállít" while they show.
  std::span<const std::u16string_view> CountWindows;
};

class TFilterForm : public tvl::ui::TForm {
 public:
  // requires: the spans of Desc outlive the window (static tables).
  explicit TFilterForm(const TFilterDialogDesc& Desc);
  ~TFilterForm() override;

  // The control named Name ("ComboBox1", "Edit1", "Memo1", "Label2", ...).
  template <class T>
  T& Control(std::u16string_view Name) const {
    return dynamic_cast<T&>(*FindControl(Name));
  }
  const TFilterComposer& Composer() const { return *FComposer; }

  // Recomposes the memo from the rows (run whenever a row control is left).
  void BuildFilterLines();

 private:
  struct TRowControls {
    tvl::ui::TComboBox* Field;
    tvl::ui::TComboBox* Compare;
    tvl::ui::TEdit* Value;
    tvl::ui::TComboBox* Connector;
  };
  tvl::ui::TControl* FindControl(std::u16string_view Name) const;
  void BuildRow(tvl::ui::TControl& Parent, int Row, int Top);
  void FormShow();
  void SetClick();
  void ResetClick();

  TFilterDialogDesc FDesc;
  std::unique_ptr<TFilterComposer> FComposer;
  std::vector<TRowControls> FRows;
  tvl::ui::TLabel* FStatus = nullptr;
  tvl::ui::TMemo* FMemo = nullptr;
  tvl::ui::TRadioButton* FOn = nullptr;
  tvl::ui::TRadioButton* FOff = nullptr;
};

}  // namespace tvl::app
