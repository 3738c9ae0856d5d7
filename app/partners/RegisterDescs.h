// The three partner registers described once: their tables, windows, boxes
// and texts. The windows of RegisterForms.cpp are built from these.
#pragma once

#include <span>
#include <string_view>

#include "platform/ui/Forms.h"

namespace tvl::app::partners {

enum class TBoxKind { Edit, Mask, Memo, Combo };

// One labelled box of a window's data panel.
struct TBoxRow {
  std::u16string_view Caption;
  TBoxKind Kind;
  std::u16string_view Name;
  std::u16string_view Field;
  int MaxLength = 0;  // entry boxes; 0: no limit
  std::u16string_view Mask = {};
  int Width = 320;
  bool ReadOnly = false;  // bound boxes
};

// When the postal-code look-ups of the entry and modification windows run.
enum class TLookups { None, Leave, EnterAndLeave };

enum class TAddressPart { Name, PostalCode, Town, Street, HouseNumber, Phone, Fax, Email, Web };
struct TTakeOver {
  TAddressPart Part;
  std::u16string_view Box;
};

struct TWindowName {
  std::u16string_view ClassName;
  std::u16string_view Caption;
};

struct TEntryTexts {
  std::u16string_view Required, RequiredCaption, Duplicate, DuplicateCaption, SearchCaption;
};
using TRenameTexts = TEntryTexts;

// A button of the modification window that opens a window on the row.
struct TSideButton {
  std::u16string_view Name, Caption, Hint, ClassName;
};

struct TRegisterDesc {
  std::u16string_view Table;
  std::u16string_view KeyField;  // also the name of its index
  std::u16string_view KeyCaption;
  int KeyLength;
  TWindowName Entry, Modify, Delete, Rename;
  std::span<const TBoxRow> EntryRows;
  std::span<const TBoxRow> BoundRows;  // modification and deletion
  std::u16string_view EntryCountTitle;
  TEntryTexts EntryTexts;
  TRenameTexts RenameTexts;
  std::u16string_view EmptyNotice;
  TLookups Lookups;       // entry window
  TLookups BoundLookups;  // modification window
  std::u16string_view BoundCodeBox, BoundTownBox;
  bool NumberChecks;
  bool TakeOver;
  bool HasMemo;
  bool CountOnReset;   // "Alaphelyzet" shows the count too
  bool RefreshOnShow;  // modification and deletion windows
  std::span<const TSideButton> SideButtons;
  std::span<const TTakeOver> TakeOverBoxes;
};

inline constexpr std::u16string_view kAddressTypes[] = {
    u"Gyártó", u"Kereskedő", u"Alkatrész kereskedő", u"Szervíz", u"Egyéb"};

const TRegisterDesc& SupplierDesc();
const TRegisterDesc& ManufacturerDesc();
const TRegisterDesc& AddressBookDesc();

tvl::ui::TForm& MakeEntryForm(const TRegisterDesc& Desc);
tvl::ui::TForm& MakeModifyForm(const TRegisterDesc& Desc);
tvl::ui::TForm& MakeDeleteForm(const TRegisterDesc& Desc);
tvl::ui::TForm& MakeRenameForm(const TRegisterDesc& Desc);
tvl::ui::TForm& MakeTypeForm();
tvl::ui::TForm& MakeTakeOverForm();
tvl::ui::TForm& MakeViewForm(std::u16string_view ClassName);

}  // namespace tvl::app::partners
