/*
 * Holds the fixed descriptions of the two result filters and opens the shared filter dialog with
 * the one that fits the kind. The code here is nearly all data: each description joins a header
 * table with its field labels, hints and the windows whose counts are concerned, and TFilterForm
 * does the work.
 */
#include "app/service/ResultFilters.h"

#include "app/service/ResultKinds.h"
#include "app/shell/FilterComposer.h"

namespace tvl::app::service {

namespace {

// Every value is written as quoted text, the date, Boolean and number
// columns' too.
constexpr TFilterLabel kInspectionLabels[] = {
    {u"Nyilvántartási szám", u"NYSZAM"},
    {u"Vizsgálat dátuma", u"VDAT"},
    {u"Tervezett vizsgálat", u"TERV"},
    {u"Eredmény", u"EREDM"},
    {u"Osztályzat", u"OSZT"},
    {u"Karbantartás szükséges", u"KARBSZ"},
    {u"Tételek száma", u"TTSZ"},
};
// The left text is what the clerk reads, the right one the header field it stands for. OSZT and
// KARBSZ are absent because the entry window writes them for inspections only.
constexpr TFilterLabel kMaintenanceLabels[] = {
    {u"Nyilvántartási szám", u"NYSZAM"},  {u"Karbantartás dátuma", u"KDAT"},
    {u"Tervezett karbantartás", u"TERV"}, {u"Eredmény", u"EREDM"},
    {u"Tételek száma", u"TTSZ"},
};

// The record form and the grid of inspections show the count; of the
// maintenance views only the record form does.
constexpr std::u16string_view kInspectionCounts[] = {u"TForm163", u"TForm166"};
constexpr std::u16string_view kMaintenanceCounts[] = {u"TForm124"};

constexpr std::u16string_view kSetHint = u"Megadott szűrési feltétel beállítása !";
constexpr std::u16string_view kResetHint = u"Szűrési beállítások elvetése !";

// The values are matched to the members of TFilterDialogDesc by position, so their order must
// follow its declaration. The table name must be the Header of the same kind in ResultKinds.cpp.
const TFilterDialogDesc kInspectionFilter{u"Form114",
                                          u" Bevizsgálási adatok szűrése:",
                                          u"Bevizsg",
                                          kInspectionLabels,
                                          3,
                                          kSetHint,
                                          kResetHint,
                                          true,
                                          kInspectionCounts};
const TFilterDialogDesc kMaintenanceFilter{u"Form126",
                                           u" Karbantartási adatok szűrése:",
                                           u"Karbant",
                                           kMaintenanceLabels,
                                           3,
                                           kSetHint,
                                           kResetHint,
                                           true,
                                           kMaintenanceCounts};

}  // namespace

// Graded serves as the mark of an inspection, which holds as long as there are just the two kinds.
// A third kind would need a choice of its own here.
tvl::ui::TForm& MakeResultFilter(const TResultKind& Kind) {
  return tvl::ui::Application().CreateForm<TFilterForm>(Kind.Graded ? kInspectionFilter
                                                                    : kMaintenanceFilter);
}

}  // namespace tvl::app::service
