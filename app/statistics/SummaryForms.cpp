// The inspection and motor summaries: one scan of the data module's table
// component, in its order and under its filter, fills the value labels.
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/TableEvents.h"
#include "app/shell/WindowParts.h"
#include "app/statistics/StatisticsForms.h"
#include "platform/dataset/Fields.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::statistics {

using namespace tvl::ui;
using tvl::db::IntToStr;

namespace {

// One line of a summary window. The form's constructor makes a label named CaptionLabel showing
// Caption and, to its right, one named ValueLabel. ValueLabel is also the key under which a scan
// returns its figure, so the names here must agree with those in ScanInspections and ScanMotors.
struct TSummaryRow {
  std::u16string_view CaptionLabel, Caption, ValueLabel;
};

// Label10 to Label16 are filled from ScanInspections; Label9, the record count, is set by
// TSummaryForm::Scan itself.
constexpr TSummaryRow kInspectionRows[] = {
    {u"Label1", u"Bevizsgálás rekordok száma:", u"Label9"},
    {u"Label2", u"Legelső vizsgálat:", u"Label10"},
    {u"Label3", u"Legutolsó vizsgálat:", u"Label11"},
    {u"Label4", u"Tervezett vizsgálatok száma:", u"Label12"},
    {u"Label5", u"Nem tervezett vizsgálatok száma:", u"Label13"},
    {u"Label6", u"Osztályzatok átlaga:", u"Label14"},
    {u"Label7", u"Vizsgálat után karbantartás szükséges:", u"Label15"},
    {u"Label8", u"Vizsgálat után karbantartás nem szükséges:", u"Label16"},
};

// The first eight rows pair Label1 to Label8 with Label9 to Label16; the last four pair Label17 to
// Label20 with Label21 to Label24, so a value label's number can't be worked out from its row.
constexpr TSummaryRow kMotorRows[] = {
    {u"Label1", u"Motor adatrekordok száma:", u"Label9"},
    {u"Label2", u"Motorok ára összesen:", u"Label10"},
    {u"Label3", u"Átlagos hatásfok:", u"Label11"},
    {u"Label4", u"Legkésőbbi utolsó bevizsgálás:", u"Label12"},
    {u"Label5", u"Legkorábbi tervezett következő bevizsgálás:", u"Label13"},
    {u"Label6", u"Legkésőbbi utolsó karbantartás:", u"Label14"},
    {u"Label7", u"Legkorábbi tervezett következő karbantartás:", u"Label15"},
    {u"Label8", u"Üzemelő motorok száma:", u"Label16"},
    {u"Label17", u"Nem üzemelő motorok száma:", u"Label21"},
    {u"Label18", u"Raktárban levő motorok száma:", u"Label22"},
    {u"Label19", u"Motorok állapotának átlaga:", u"Label23"},
    {u"Label20", u"Hibás motorok száma:", u"Label24"},
};

// A text holding a whole number; anything else stops the scan.
int64_t TextWhole(const std::u16string& Text) {
  int64_t value = 0;
  if (!tvl::db::TryStrToInt64(Text, value))
    throw tvl::db::EConvertError(u"'" + Text + u"' is not a valid integer value");
  return value;
}

// A whole number text field's sum and the count of rows whose text is not
// empty. The text is read into memory kept from row to row.
class TWholeTexts {
 public:
  // Keeps a reference to the field, which must outlive this object. Take reads whatever row the
  // table stands on, so it is to be called once per row.
  explicit TWholeTexts(const tvl::db::TField& Field) : FField(Field) {}
  void Take() {
    FField.ReadString(FText);
    // An empty text enters neither the sum nor the count: "4", "" and "5" leave 9 over 2, not 9
    // over 3.
    if (FText.empty()) return;
    Sum += TextWhole(FText);
    ++Count;
  }
  int64_t Sum = 0, Count = 0;

 private:
  const tvl::db::TField& FField;
  std::u16string FText;
};

// Sum ÷ count rounded half to even; 0 over no counted row.
int64_t Average(int64_t Sum, int64_t Count) {
  // Without this an empty table would divide 0.0 by 0.0 and hand Round a NaN.
  if (Count == 0) return 0;
  // For example, 9 over 2 is 4.5 and gives 4, while 11 over 2 is 5.5 and gives 6.
  return tvl::db::Round(static_cast<double>(Sum) / static_cast<double>(Count));
}

// A field's running earliest or latest text; the first row sets it. Each
// row's text is read into memory kept from row to row, and a text that
// wins changes places with the running one, so a scan makes no string per
// row.
class TRunningText {
 public:
  TRunningText(const tvl::db::TField& Field, bool Latest) : FField(Field), FLatest(Latest) {}
  void Take() {
    FField.ReadString(FRow);
    // The comparison is of text by code unit, not of dates, so earliest and latest hold only as
    // far as the field's text sorts in date order.
    if (!FSet || (FLatest ? FRow > FValue : FRow < FValue)) {
      // FRow now holds the beaten text, which the next ReadString replaces.
      FValue.swap(FRow);
      FSet = true;
    }
  }
  // Empty when no row was taken, so over an empty table the label goes blank instead of showing 0.
  const std::u16string& Shown() const { return FValue; }

 private:
  const tvl::db::TField& FField;
  bool FLatest;
  bool FSet = false;
  std::u16string FValue, FRow;
};

std::vector<TSummaryValue> ScanInspections(tvl::db::TDataSet& Table) {
  tvl::db::TField& vdat = Table.FieldByName(u"VDAT");
  tvl::db::TField& terv = Table.FieldByName(u"TERV");
  tvl::db::TField& karbsz = Table.FieldByName(u"KARBSZ");
  TRunningText first(vdat, false), last(vdat, true);
  TWholeTexts grades(Table.FieldByName(u"OSZT"));
  int64_t planned = 0, unplanned = 0, needed = 0, notNeeded = 0;
  // The loop moves the table's own cursor and leaves it past the last row; the fields looked up
  // above follow it from row to row.
  for (Table.First(); !Table.Eof(); Table.Next()) {
    first.Take();
    last.Take();
    // Each row falls on one side or the other, so the two counts add up to the rows scanned; the
    // next line does the same.
    ++(terv.AsBoolean() ? planned : unplanned);
    ++(karbsz.AsBoolean() ? needed : notNeeded);
    grades.Take();
  }
  return {
      {u"Label10", first.Shown()},
      {u"Label11", last.Shown()},
      {u"Label12", IntToStr(planned)},
      {u"Label13", IntToStr(unplanned)},
      {u"Label14", IntToStr(Average(grades.Sum, grades.Count))},
      {u"Label15", IntToStr(needed)},
      {u"Label16", IntToStr(notNeeded)},
  };
}

std::vector<TSummaryValue> ScanMotors(tvl::db::TDataSet& Table) {
  TRunningText lastInspection(Table.FieldByName(u"UTBEV"), true),
      nextInspection(Table.FieldByName(u"TERVKBEV"), false),
      lastMaintenance(Table.FieldByName(u"UTKARB"), true),
      nextMaintenance(Table.FieldByName(u"TERVKKARB"), false);
  int64_t priceSum = 0, efficiencySum = 0, efficiencies = 0;
  int64_t running = 0, idle = 0, stored = 0, faulty = 0;
  tvl::db::TField& uzemel = Table.FieldByName(u"UZEMEL");
  tvl::db::TField& raktban = Table.FieldByName(u"RAKTBAN");
  tvl::db::TField& hibas = Table.FieldByName(u"HIBAS");
  tvl::db::TField& ar = Table.FieldByName(u"AR");
  tvl::db::TField& hatf = Table.FieldByName(u"HATF");
  TWholeTexts states(Table.FieldByName(u"ALLAP"));
  for (Table.First(); !Table.Eof(); Table.Next()) {
    lastInspection.Take();
    nextInspection.Take();
    lastMaintenance.Take();
    nextMaintenance.Take();
    // Running and idle split the rows between them, while stored and faulty are separate flags:
    // one motor may count in both or in neither.
    ++(uzemel.AsBoolean() ? running : idle);
    if (raktban.AsBoolean()) ++stored;
    if (hibas.AsBoolean()) ++faulty;
    // Each price is rounded before it is added, so 10.4 and 10.4 total 20, not 21.
    const int64_t price = tvl::db::Round(ar.AsFloat());
    if (price > 0) priceSum += price;
    const int64_t efficiency = hatf.AsInteger();
    // A value of zero or below is left out of the count as well as the sum: 90, 0 and 80 average
    // 85, not 57.
    if (efficiency > 0) {
      efficiencySum += efficiency;
      ++efficiencies;
    }
    states.Take();
  }
  return {
      {u"Label10", IntToStr(priceSum)},
      {u"Label11", IntToStr(Average(efficiencySum, efficiencies))},
      {u"Label12", lastInspection.Shown()},
      {u"Label13", nextInspection.Shown()},
      {u"Label14", lastMaintenance.Shown()},
      {u"Label15", nextMaintenance.Shown()},
      {u"Label16", IntToStr(running)},
      {u"Label21", IntToStr(idle)},
      {u"Label22", IntToStr(stored)},
      {u"Label23", IntToStr(Average(states.Sum, states.Count))},
      {u"Label24", IntToStr(faulty)},
  };
}

class TSummaryForm : public TForm {
 public:
  TSummaryForm(std::u16string_view ClassName, std::u16string_view Caption,
               std::u16string_view Table, std::span<const TSummaryRow> Rows)
      : TForm(TFormRegistry::InstanceName(ClassName)), FClassName(ClassName), FTable(Table) {
    SetCaption(Caption);
    // 24 pixels a row plus 70 for the margin and the buttons: 8 rows give 262, 12 rows give 358.
    const int height = 24 * static_cast<int>(Rows.size()) + 70;
    SetClientSize(520, height);
    int top = 12;
    for (const TSummaryRow& row : Rows) {
      TLabel& caption = Create<TLabel>(row.CaptionLabel);
      caption.SetCaption(row.Caption);
      caption.SetBounds(12, top, 300, 18);
      TLabel& value = Create<TLabel>(row.ValueLabel);
      value.SetCaption(u"0");
      value.SetBounds(320, top, 180, 18);
      // Set and the OnShow handler reach the value labels through these pointers, which do not own
      // them.
      FValues.push_back(&value);
      top += 24;
    }
    TButton& close = Create<TBitBtn>(u"BitBtn1");
    close.SetCaption(u"Befejezés");
    close.SetHint(u"Befejezés !");
    close.SetBounds(400, height - 40, 100, 28);
    close.OnClick = [this](TComponent&) { Close(); };
    FBitBtn2 = &Create<TBitBtn>(u"BitBtn2");
    FBitBtn2->SetCaption(u"Adatgyűjtés");
    FBitBtn2->SetHint(u"Adatok összegyűjtése és elemzése !");
    FBitBtn2->SetBounds(280, height - 40, 110, 28);
    FBitBtn2->OnClick = [this](TComponent&) { Scan(); };
    // Each showing clears the old figures and allows one more scan.
    OnShow = [this](TComponent&) {
      FBitBtn2->SetEnabled(true);
      for (TLabel* value : FValues)
        value->SetCaption(u"0");
    };
  }

 private:
  void Set(std::u16string_view Name, std::u16string_view Text) {
    for (TLabel* value : FValues)
      if (value->Name() == Name) return value->SetCaption(Text);
    // Reached when a scan returns a label that the window's rows lack.
    throw std::out_of_range("no value label");
  }

  void Scan() {
    // A failed scan leaves the arrow; the button stays off until the next
    // showing, as after a finished one.
    TBusyCursor busy;
    FBitBtn2->SetEnabled(false);
    // The scan reads no coils.
    std::optional<TDetachedCoils> detached;
    // The optional lets the object exist for the motor table alone and still last to the end of
    // the scan; declared inside the if, it would be gone before Refresh.
    if (FTable == u"Motor") detached.emplace();
    auto& table = DataModule2()->tbl(FTable);
    table.Refresh();
    // Set ahead of the scan. SummaryValues returns its whole list before any other label changes,
    // so a scan that throws leaves the count shown and the rest as they were.
    Set(u"Label9", IntToStr(table.RecordCount()));
    for (const TSummaryValue& value : SummaryValues(FClassName, table))
      Set(value.Label, value.Text);
  }

  // This and FTable are views, not copies: the text given to the constructor must outlive the
  // form.
  std::u16string_view FClassName;
  std::u16string_view FTable;
  std::vector<TLabel*> FValues;
  TButton* FBitBtn2 = nullptr;
};

}  // namespace

// Picks the scan by window class; the table must have the fields that scan looks up by name.
std::vector<TSummaryValue> SummaryValues(std::u16string_view ClassName, tvl::db::TDataSet& Table) {
  if (ClassName == u"TForm196") return ScanInspections(Table);
  if (ClassName == u"TForm256") return ScanMotors(Table);
  throw std::out_of_range("no summary window");
}

// The class name is stored in the form and comes back to SummaryValues when the user starts a
// scan, so a new window needs a branch in both functions.
TForm& MakeSummaryForm(std::u16string_view ClassName) {
  if (ClassName == u"TForm196")
    return Application().CreateForm<TSummaryForm>(ClassName, u" Bevizsgálás adatok - összesítés:",
                                                  u"Bevizsg", kInspectionRows);
  if (ClassName == u"TForm256")
    return Application().CreateForm<TSummaryForm>(ClassName, u" Motor adatok - összesítés:",
                                                  u"Motor", kMotorRows);
  throw std::out_of_range("no summary window");
}

}  // namespace tvl::app::statistics
