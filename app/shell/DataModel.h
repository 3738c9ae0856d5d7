// The data model of the program: its 39 tables with their fields, indexes,
// default indexes, master links and files, described once. The data module
// builds its table components from this description and the table builder
// (tools/tvl_tablebuilder) the empty table files; nothing else restates it.
//
// Plain data, no engine or toolkit types: names and labels are UTF-16 as the
// engine and the data sets take them.
//
// Files of a table, all named after it (level 6 of the engine): the table
// file "<table>.tdbt"; one index file "<table>!<index>.tdbi" per index; the
// memo file "<table>.tdbm" when it has a memo field and the blob file
// "<table>.tdbb" when it has a blob field. The 39 tables make 96 such files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::app {

// What a field stores.
enum class TDataKind : uint8_t {
  dkText,      // ANSI characters, at most Width of them
  dkSmallInt,  // signed 16-bit
  dkInteger,   // signed 32-bit
  dkFloat,     // 64-bit floating point
  dkBoolean,
  dkMemo,  // text of any length, in the memo file
  dkBlob,  // bytes of any length, in the blob file
};

struct TFieldDesc {
  std::u16string_view Name;
  TDataKind Kind;
  int32_t Width;              // characters of a text field; 0 for the other kinds
  std::u16string_view Label;  // as the windows show it; empty when the model gives none
  // How the windows take and write the value, as its entry mask says: only
  // "9"s for a whole number ("9999"), "9"s with a decimal comma for a
  // decimal ("99999,99"), "9999.99.99" for a text date; empty for the rest.
  std::u16string_view Format = {};
  // The field's place, from 1, in the order in which the windows list the
  // table's fields (entry pages, grid, filter, exports); 0: not listed.
  int16_t Shown = 0;
  // The data page the field stands on, from 1 (TTableDesc::Groups); 0: none.
  uint8_t Group = 0;
  // The label under which the lists and the exports name the field at more
  // length than its page does; empty: the same label.
  std::u16string_view Long = {};
};

// How a field's value is read and written out.
enum class TValueForm : uint8_t {
  vfText,
  vfWhole,    // a whole number; a stored fraction is rounded
  vfDecimal,  // a number with decimals
  vfYesNo,
};

// The form of Field: yes/no for a boolean, else as its Format says.
TValueForm ValueForm(const TFieldDesc& Field);

struct TTableDesc {
  std::u16string_view Name;            // the table's name, which is also its files' name
  std::span<const TFieldDesc> Fields;  // in their stored order
  // Each index has one key field, the field of its name, ascending; listed
  // in the order in which the backup lists their files.
  std::span<const std::u16string_view> Indexes;
  std::u16string_view DefaultIndex;  // the component's index at start; empty: none
  // A detail table shows only the rows whose MasterField equals that field
  // of the current row of MasterTable; both empty for other tables.
  std::u16string_view MasterTable;
  std::u16string_view MasterField;
  // The names of the data pages its fields stand on; empty when the
  // windows show the table's fields on one page.
  std::span<const std::u16string_view> Groups = {};

  bool HasMemo() const;
  bool HasBlob() const;
  // The field of that name (exact case); nullptr when there is none.
  const TFieldDesc* FindField(std::u16string_view FieldName) const;
  // The name of data page Group; empty for 0 or a page the table lacks.
  std::u16string_view GroupName(uint8_t Group) const;
};

// The fields of Table that the windows list, in their order.
std::vector<const TFieldDesc*> ShownFields(const TTableDesc& Table);

// A window's own label of a field, where it names the field otherwise than
// the data model does.
struct TFieldLabel {
  std::u16string_view Field;
  std::u16string_view Label;
};
// The label of Field in a window: its entry in Own, else the model's.
std::u16string_view LabelOf(const TFieldDesc& Field, std::span<const TFieldLabel> Own);
// The label of Field in a list or an export: its entry in Own, else the
// model's long label, else its label.
std::u16string_view LongLabelOf(const TFieldDesc& Field, std::span<const TFieldLabel> Own);

// Settings of every table file and of the connection.
inline constexpr int16_t kTableLevel = 6;
inline constexpr int32_t kTableCapacity = 10000000;
inline constexpr std::u16string_view kTableCollation = u"DuzudOZ";
inline constexpr int32_t kIndexPageSize = 4096;
inline constexpr int32_t kBlobBlockSize = 512;

// The 39 tables, in the order in which the program opens and closes them.
std::span<const TTableDesc> DataModelTables();
// The table of that name (exact case); nullptr when there is none.
const TTableDesc* FindTable(std::u16string_view TableName);

// The file names of a table (index files, then blob, memo and table file),
// UTF-8.
std::vector<std::string> TableFileNames(const TTableDesc& Table);
// The 96 data files of the database in the order of the backup: ascending
// by character code, except that "AZ_tmp.tdbt" stands second. Lock files and
// the database's control file are not among them.
std::vector<std::string> DataFileNames();

}  // namespace tvl::app
