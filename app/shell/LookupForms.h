// The ten lookup tables behind the drop-down lists of the motor and
// service windows, and their windows: a maintenance dialog (TForm3 to
// TForm12) over the data module's table component, a list of the values
// stored more than once (TForm85, TForm131, TForm132, TForm170 to
// TForm176), a printed list (List91 to List100) and the chooser TForm39
// that opens any maintenance dialog or the partner entry windows.
//
// Every window kind is one class filled from one row of kLookupTables; the
// registry (FormRegistry.h) builds them on first use.
//
// Used on the user-interface thread only.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tvl::report {
class TReport;
}

namespace tvl::app {

class TFormRegistry;

struct TLookupDesc {
  std::u16string_view Table;  // also names tbl_<Table> and dsr_<Table>
  std::u16string_view Field;  // the one text field and its index
  std::u16string_view Title;  // grid column title and chooser item
  std::u16string_view DialogClass;
  std::u16string_view DialogCaption;
  std::u16string_view DuplicateClass;
  std::u16string_view DuplicateCaption;
  std::u16string_view DuplicateLabel;
  int ListNumber;  // List91 ... List100
  std::u16string_view ListTitle;
  std::u16string_view ListLabel;
};

// The ten lookup tables in the chooser's order.
std::span<const TLookupDesc> LookupTables();

// The duplicate list's query text, three lines joined by CR LF, and its
// filter on the count column ("C" and the field name).
std::u16string LookupDuplicateSql(const TLookupDesc& Desc);
std::u16string LookupDuplicateFilter(const TLookupDesc& Desc);

// Gives the maintenance dialogs, the duplicate lists and the chooser their
// real factories.
void RegisterLookupForms(TFormRegistry& Registry);

// The printed list Number (91 to 100) over the data module's table
// component, in its current index order. Raises std::out_of_range for
// another number.
std::unique_ptr<tvl::report::TReport> MakeLookupList(int Number);

}  // namespace tvl::app
