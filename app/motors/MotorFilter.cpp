/*
 * Supplies the motor filter window with its caption table and its options. The captions are built
 * once, on first use, from the listed motor fields plus SELEJT, and stay in a function-local
 * static for the rest of the run. The form's constructor and MotorFilterLabels() therefore hand
 * out the same table, and a span taken from it does not expire.
 */
#include "app/motors/MotorFilter.h"

#include <string>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/shell/DataModel.h"

namespace tvl::app {

namespace {

// Where the filter names a motor field otherwise than the data model's
// long labels do.
constexpr TFieldLabel kFilterLabels[] = {
    {u"ALLANYAG", u"Állórész anyag"},
    {u"ALLVASM", u"Állórész vasmag"},
    {u"LEMCSH", u"Állórész lemezcsom. hossz"},
    {u"HORONYSZ", u"Állórész horonyszám"},
    {u"ATEKRENDSZ", u"Állórész tekercs.-i rendszer"},
    {u"FTIP", u"Forgórész típus"},
    {u"FTEKRENDSZ", u"Forgórész tek.-i rendszer"},
    {u"VAKDKSZ", u"Kapocsd. kiv.-ek száma"},
    {u"VAKDBEKM", u"Kapocsd. bekötési mód"},
    {u"SZABTIP", u"Szab. egys. típusa"},
    {u"SZABEGYS", u"Szab. egys."},
    {u"SELEJT", u"Selejtezve"},
};

// The listed motor fields, then the scrapped flag. A number field compares
// its value as typed, not quoted.
std::span<const TFilterLabel> FilterLabels() {
  // Texts owns the captions and Labels refers to them, so the two have to live and move together.
  struct TLabels {
    std::vector<std::u16string> Texts;
    std::vector<TFilterLabel> Labels;
  };
  static const TLabels labels = [] {
    std::vector<const TFieldDesc*> fields(MotorListFields().begin(), MotorListFields().end());
    fields.push_back(FindTable(u"Motor")->FindField(u"SELEJT"));
    TLabels made;
    // Reserving first keeps Texts from reallocating in the loop; a reallocation would move the
    // strings and leave earlier labels pointing at dead text.
    made.Texts.reserve(fields.size());
    for (const TFieldDesc* field : fields) {
      made.Texts.push_back(MotorListLabel(*field, kFilterLabels, true));
      const TValueForm form = ValueForm(*field);
      made.Labels.push_back({made.Texts.back(), field->Name,
                             form == TValueForm::vfWhole || form == TValueForm::vfDecimal});
    }
    return made;
  }();
  return labels.Labels;
}

// Both windows show a motor count and take a new one through SetCountLabel.
constexpr std::u16string_view kCountWindows[] = {u"TForm74", u"TForm111"};

}  // namespace

std::span<const TFilterLabel> MotorFilterLabels() {
  return FilterLabels();
}

TForm59::TForm59()
    : TFilterForm({.InstanceName = u"Form59",
                   .Caption = u" Motor adatok szűrése:",
                   .TableName = u"Motor",
                   .Labels = FilterLabels(),
                   .RowCount = 5,
                   .SetHint = u"Szűrés|Megadott szűrési feltétel beállítása !",
                   .ResetHint = u"Alaphelyzet|Szűrési beállítások elvetése !",
                   .BuildOnEnter = false,
                   .CountWindows = kCountWindows}) {}

}  // namespace tvl::app
