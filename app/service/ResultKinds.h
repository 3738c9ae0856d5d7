// The two kinds of result, inspection and maintenance: the tables, fields,
// window names and texts in which the windows that record, correct and
// delete results differ. Each result window is one class told apart by the
// kind it is given.
//
// The record rules every result window keeps:
// - a header (Bevizsg, Karbant) and its items (Bevizsg_tet, Karbant_tet)
//   carry the key NYSZPVD / NYSZPKD: the trimmed registration number
//   followed by the trimmed date text, without a separator;
// - the header's TTSZ is the number of its items, the items' TETSZ run
//   from 1 to TTSZ without gaps;
// - dates are text "yyyy.MM.dd".
#pragma once

#include <string>
#include <string_view>

#include "app/shell/ShellUtils.h"

namespace tvl::app::service {

struct TResultKind {
  // Tables and fields.
  std::u16string_view Header, Items, Work, Operations;  // Operations: lookup table
  std::u16string_view DateField, KeyField, MotorDateField;
  bool Graded;  // inspections: the grades OSZT and the flag KARBSZ

  // Words shared by the windows.
  std::u16string_view DateLabel;       // "Vizsgálat dátuma"
  std::u16string_view PlannedCaption;  // "Tervezett vizsgálat"
  std::u16string_view OperationLabel;  // "Vizsgálati művelet"
  std::u16string_view ItemCountLabel;  // "Vizsgálati tételek száma"
  std::u16string_view ItemStoreHint, ItemDropHint, ItemModifyHint, ItemDeleteHint, GridHint;
  std::u16string_view NoOperation, NoItems, DeleteItemQuestion;
  std::u16string_view EmptyHeaderTable;  // the menu's notice

  // Recording (TForm157 / TForm119).
  std::u16string_view EntryClass, EntryCaption;
  std::u16string_view EntryNoDate, BadDate;

  // Correcting (TForm159 / TForm120) and its number and date dialogs.
  std::u16string_view ModifyClass, ModifyCaption, NumberClass, DateClass;
  std::u16string_view NavNoDate;            // the navigator's empty-date message
  std::u16string_view NumberLookupCaption;  // the number dialog's look-up error
  std::u16string_view DialogNoDate, DialogBadChar;
  // Deleting (TForm162 / TForm123).
  std::u16string_view DeleteClass, DeleteCaption;
};

const TResultKind& InspectionResults();
const TResultKind& MaintenanceResults();

// A text date of ten characters, each a digit or ".".
bool DateCharsOnly(std::u16string_view Date);
// A text date "yyyy.MM.dd" that names a day of the calendar.
bool IsDayOfCalendar(std::u16string_view Date);

// The message that refuses a result whose key another result has.
inline constexpr std::u16string_view kKeyTaken =
    u"Már szerepel ilyen nyilvántartási számú és dátumú eredmény az adatbázisban !!!";
inline constexpr std::u16string_view kErrorCaption = u"Hiba történt:";

}  // namespace tvl::app::service
