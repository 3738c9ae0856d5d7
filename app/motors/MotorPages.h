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
class TDBLookupComboBox;
struct TFormRow;
class TDBImage;
class TDBMemo;
class TFormBuilder;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app {

class TAllRowsShown;
struct TFieldDesc;
struct TFieldLabel;

// The 108 motor fields that the lists and the exports show: those the
// windows list but the notes and the photo, in their order.
std::span<const TFieldDesc* const> MotorListFields();

// The label of a motor field in the filter's and the grid's lists: its
// entry in Own; else, for the "Egyéb - A" .. "Egyéb - D" fields, the short
// name of their page and the letter ("Ált. adatok - EA"); else the data
// model's label, its long label with Long.
std::u16string MotorListLabel(const TFieldDesc& Field, std::span<const TFieldLabel> Own, bool Long);

// The coil table of a motor's stator or rotor.
std::u16string_view CoilTableName(bool Rotor);
// The coil fields the windows list, TEKMEGN to LEPESK and, of a rotor
// coil, ELTOL.
std::span<const TFieldDesc* const> CoilFields(bool Rotor);
// The caption of a coil field's edit on the motor pages: the data model's
// label, "Huzal átm." for the rotor's wire diameter.
std::u16string_view CoilEditCaption(const TFieldDesc& Field, bool Rotor);
// The title of a coil field's grid column on the motor pages: the data
// model's label, "Tekercsek száma" for the number of coils.
std::u16string_view CoilColumnTitle(const TFieldDesc& Field);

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

// How a window holds the motor's fields.
enum class TMotorPagesUse : uint8_t {
  puEntry,   // controls of its own, which it stores
  puShow,    // read-only controls on dsr_Motor, a lookup field as an edit
  puModify,  // controls on dsr_Motor, a lookup field as its list
};

// The rows of the motor's data pages for a window of Use: each field of
// MotorFields() on its page under its caption, named Names[i]; a masked
// field as wide as its mask with FitMasks.
std::vector<tvl::ui::TFormRow> MotorPageRows(TMotorPagesUse Use,
                                             std::span<const std::u16string_view> Names,
                                             bool FitMasks);

// The rows of a coil group's edits (" Tekercsek " on the stator's or the
// rotor's page): the coil fields under CoilEditCaption or their entry in
// Own, named Names[i], Width(field) wide; masked edits of the fields'
// formats for the entry window, else edits to be bound to the coil table
// (BindCoilEdit).
std::vector<tvl::ui::TFormRow> CoilEditRows(bool Rotor, TMotorPagesUse Use,
                                            std::span<const std::u16string_view> Names,
                                            int (*Width)(const TFieldDesc&),
                                            std::span<const TFieldLabel> Own = {});

// Shows the lookup table of a lookup field's row in List.
void BindLookup(tvl::ui::TDBLookupComboBox& List, const TMotorField& Field);

// While alive, the lookup lists of the motor's pages hold every row of
// their tables: a maker or supplier the clerk's filter of that register
// hides is still one a motor can name, and a motor naming one shows it.
// Afterwards the filters are on again.
class TAllLookupRows {
 public:
  TAllLookupRows();
  ~TAllLookupRows();
  TAllLookupRows(const TAllLookupRows&) = delete;
  TAllLookupRows& operator=(const TAllLookupRows&) = delete;

 private:
  std::vector<std::unique_ptr<TAllRowsShown>> FTables;
};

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
