// The six data pages of a motor as rows: where each control stands, its
// label, kind, name, the field it fills, its limit or mask, its check and
// the message of a failed check. The entry window builds its controls from
// these rows; the other motor windows show the same pages, built once here
// as TMotorPageSet.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::ui {
class TControl;
class TDBImage;
class TDBMemo;
class TFormBuilder;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app {

struct TFieldDesc;
struct TFieldLabel;

// The 108 motor fields that the lists and the exports show: those the
// windows list but the notes and the photo, in their order.
std::span<const TFieldDesc* const> MotorListFields();

// The label of a motor field in the filter's and the grid's lists: its
// entry in Own; else, for the "Egyéb - A" .. "Egyéb - D" fields, the short
// name of their page and the letter ("Ált. adatok - EA"); else the data
// model's label.
std::u16string MotorListLabel(const TFieldDesc& Field, std::span<const TFieldLabel> Own);

enum class TMotorEntry : uint8_t {
  meEdit,    // text, Limit characters at most
  meMask,    // masked edit with Mask
  meLookup,  // lookup list of Mask, "Table.FIELD"
  meCombo,   // editable list of the items in Mask, separated by "|"
  meCheck,   // check box, the caption as its text
  meMemo,
  mePhoto
};

enum class TMotorCheck : uint8_t {
  mcNone,
  mcRequired,
  mcDigits,         // whole number, 0 when empty
  mcDigitsComma,    // number with the decimal comma, 0 when empty
  mcDate,           // text date, stored empty when blank
  mcDateKeepBlank,  // text date, stored as shown also when blank
  mcState           // one of "0" .. "9" or empty
};

struct TMotorField {
  std::u16string_view Page;
  std::u16string_view Caption;
  TMotorEntry Entry;
  std::u16string_view Name;
  std::u16string_view Field;
  int Limit;
  std::u16string_view Mask;
  TMotorCheck Check;
  std::u16string_view Message;
};

// The rows of the six data pages and the photo, in the order the motor
// fields are stored.
std::span<const TMotorField> MotorFields();

// The current motor of dsr_Motor on seven read-only pages that fill Parent:
// the six data pages, the stator and rotor coil groups (edits of the
// current coil row, the count labels Label78 and Label100, a navigator and
// a grid on the coil data sources) and the photo page with its centring and
// stretching buttons.
class TMotorPageSet {
 public:
  explicit TMotorPageSet(tvl::ui::TControl& Parent);
  ~TMotorPageSet();
  TMotorPageSet(const TMotorPageSet&) = delete;
  TMotorPageSet& operator=(const TMotorPageSet&) = delete;

  // A control of the pages by name; nullptr for none.
  tvl::ui::TControl* Find(std::u16string_view Name) const;
  // The control showing the motor field Field; nullptr for none.
  tvl::ui::TControl* FieldControl(std::u16string_view Field) const;
  tvl::ui::TLabel& StatorCount() const { return *FLabel78; }
  tvl::ui::TLabel& RotorCount() const { return *FLabel100; }
  tvl::ui::TDBImage& Photo() const { return *FPhoto; }
  tvl::ui::TDBMemo& Remarks() const { return *FRemarks; }
  int ActivePage() const;
  void ShowPage(int Index);

 private:
  void Build();
  void BuildCoilGroup(bool Stator);
  void BuildPhotoPage();

  std::unique_ptr<tvl::ui::TFormBuilder> FBuilder;
  tvl::ui::TLabel* FLabel78 = nullptr;
  tvl::ui::TLabel* FLabel100 = nullptr;
  tvl::ui::TDBImage* FPhoto = nullptr;
  tvl::ui::TDBMemo* FRemarks = nullptr;
};

}  // namespace tvl::app
