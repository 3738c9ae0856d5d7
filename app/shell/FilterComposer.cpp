/*
 * Composes rows of field, comparison, value and connector into a filter condition and puts it on a
 * table. Leaving a row control sends the texts of the rows through the composer into the memo. The
 * button that sets the filter reads the memo, not the rows, so what stands in the memo is what the
 * table gets. The composer remembers the parts of its last run; the table is looked up by name at
 * each use.
 */
#include "app/shell/FilterComposer.h"

#include <stdexcept>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

// Walks the tree with a stack of its own. The children of a control are compared before their own
// children, Root's own name is not compared, and the first match ends the search.
TControl* FindNamedControl(const TControl& Root, std::u16string_view Name) {
  std::vector<const TControl*> pending{&Root};
  while (!pending.empty()) {
    const TControl* control = pending.back();
    pending.pop_back();
    for (TControl* child : control->Controls()) {
      if (child->Name() == Name) return child;
      pending.push_back(child);
    }
  }
  return nullptr;
}

TFilterComposer::TFilterComposer(std::span<const TFilterLabel> Labels, int RowCount)
    : FLabels(Labels), FParts(static_cast<size_t>(RowCount)) {}

const TFilterLabel* TFilterComposer::FindLabel(std::u16string_view Text) const {
  for (const TFilterLabel& label : FLabels)
    if (label.Label == Text) return &label;
  return nullptr;
}

// Example: a label for field F, "=", 7 and "And" give the line F = 7 And when the label is
// AsTyped; otherwise the 7 goes through q(). Rows beyond the row count are ignored.
std::vector<std::u16string> TFilterComposer::BuildFilterLines(std::span<const TFilterRow> Rows) {
  std::vector<std::u16string> lines;
  for (size_t k = 0; k < FParts.size(); ++k) {
    const TFilterRow row = k < Rows.size() ? Rows[k] : TFilterRow{};
    TFilterRow& parts = FParts[k];
    const std::u16string field(Trim(row.Field));
    const TFilterLabel* label = FindLabel(field);
    // A text that matches no label is taken as a literal, not as a field name.
    if (label != nullptr)
      parts.Field = label->Field;
    else
      parts.Field = field.empty() ? std::u16string() : q(field);
    parts.Compare = Trim(row.Compare);
    const std::u16string value(Trim(row.Value));
    // An AsTyped value stays bare even when empty. In the other rows an empty value becomes ''
    // once field and comparison are given, so that the comparison keeps a right-hand side.
    if (label != nullptr && label->AsTyped)
      parts.Value = value;
    else if (!value.empty())
      parts.Value = q(value);
    else if (!field.empty() && !parts.Compare.empty())
      parts.Value = u"''";
    else
      parts.Value = row.Value;
    const std::u16string connector(Trim(row.Connector));
    if (connector.empty() || connector == u"And" || connector == u"Or" || connector == u"Xor")
      parts.Connector = connector;
    else
      parts.Connector = q(connector);
    // A skipped row still has its parts rewritten, so Parts(k) matches row k although the returned
    // lines may be fewer.
    if ((parts.Field + parts.Compare + parts.Value + parts.Connector).empty()) continue;
    // Empty parts keep their blanks: a row with field F alone gives F and three blanks, which
    // ConditionText trims.
    lines.push_back(parts.Field + u' ' + parts.Compare + u' ' + parts.Value + u' ' +
                    parts.Connector);
  }
  return lines;
}

std::u16string TFilterComposer::ConditionText(std::span<const std::u16string> Lines) {
  std::u16string text;
  for (const std::u16string& line : Lines) {
    text += Trim(line);
    text += u' ';
  }
  return std::u16string(Trim(text));
}

// ---------------------------------------------------------------------------

namespace {

constexpr std::u16string_view kOn = u"Bekapcsolva";
constexpr std::u16string_view kOff = u"Kikapcsolva";
constexpr int kRowTop = 56;
constexpr int kRowHeight = 30;

}  // namespace

TFilterForm::TFilterForm(const TFilterDialogDesc& Desc)
    : TForm(Desc.InstanceName),
      FDesc(Desc),
      FComposer(std::make_unique<TFilterComposer>(Desc.Labels, Desc.RowCount)) {
  SetCaption(Desc.Caption);
  // Three rows end at 56 + 3 × 30 = 146, so the window is 336 high and the group box below spans
  // 154 to 326.
  const int rowsBottom = kRowTop + Desc.RowCount * kRowHeight;
  SetClientSize(760, rowsBottom + 190);

  auto& title = Create<TLabel>(u"Label1");
  title.SetCaption(u"Szűrés");
  title.SetBounds(12, 8, 120, 18);
  FStatus = &Create<TLabel>(u"Label2");
  FStatus->SetBounds(12, 28, 120, 18);
  const TRowButton buttons[] = {
      {u"BitBtn2", u"Beállít", Desc.SetHint, [this] { SetClick(); }},
      {u"BitBtn3", u"Alaphelyzet", Desc.ResetHint, [this] { ResetClick(); }},
      {u"BitBtn1", u"Befejezés", u"Befejezés !", [this] { Close(); }},
  };
  AddButtonRow(*this, buttons, {380, 12, 115, 30, 125});

  for (int k = 0; k < Desc.RowCount; ++k)
    BuildRow(*this, k, kRowTop + k * kRowHeight);

  auto& group = Create<TGroupBox>(u"GroupBox1");
  group.SetCaption(u" Szűrési feltétel ");
  group.SetBounds(8, rowsBottom + 8, 744, 172);
  FMemo = &group.Create<TMemo>(u"Memo1");
  FMemo->SetBounds(10, 22, 600, 140);
  FOn = &group.Create<TRadioButton>(u"RadioButton1");
  FOn->SetCaption(kOn);
  FOn->SetBounds(622, 40, 110, 22);
  FOff = &group.Create<TRadioButton>(u"RadioButton2");
  FOff->SetCaption(kOff);
  FOff->SetBounds(622, 70, 110, 22);
  // Starts on off, so the first "Beállít" stores the condition without applying it unless the user
  // picks the other button.
  FOff->SetChecked(true);

  OnShow = [this](TComponent&) { FormShow(); };
}

TFilterForm::~TFilterForm() = default;

void TFilterForm::BuildRow(TControl& Parent, int Row, int Top) {
  const std::u16string n = tvl::db::IntToStr(Row + 1);
  auto& number = Parent.Create<TLabel>(u"LabelRow" + n);
  number.SetCaption(n + u".");
  number.SetBounds(12, Top + 4, 22, 18);
  const auto combo = [&](int Index, int Left, int Width) -> TComboBox& {
    // The numbers run on across the rows: the second row (Row 1) has ComboBox4 to ComboBox6 beside
    // Edit2.
    auto& box = Parent.Create<TComboBox>(u"ComboBox" + tvl::db::IntToStr(Row * 3 + Index));
    box.SetBounds(Left, Top, Width, 24);
    return box;
  };
  TRowControls row{};
  row.Field = &combo(1, 38, 250);
  std::vector<std::u16string> labels;
  for (const TFilterLabel& label : FDesc.Labels)
    labels.emplace_back(label.Label);
  row.Field->SetItems(labels);
  row.Compare = &combo(2, 296, 60);
  row.Compare->SetItems({u"<", u">", u"=", u"<=", u">=", u"<>"});
  row.Value = &Parent.Create<TEdit>(u"Edit" + n);
  row.Value->SetBounds(364, Top, 280, 24);
  row.Connector = &combo(3, 652, 70);
  row.Connector->SetItems({u"And", u"Or", u"Xor"});
  for (TControl* control :
       {static_cast<TControl*>(row.Field), static_cast<TControl*>(row.Compare),
        static_cast<TControl*>(row.Value), static_cast<TControl*>(row.Connector)}) {
    // Composing replaces the whole memo, so text typed there by hand is lost when a row control is
    // left.
    control->OnExit = [this](TComponent&) { BuildFilterLines(); };
    if (FDesc.BuildOnEnter) control->OnEnter = [this](TComponent&) { BuildFilterLines(); };
    control->OnKeyPress = [this, control](TComponent&, char16_t& Key) {
      if (Key != 13) return;
      // Enter only moves to the next control; the zeroed key keeps the current one from handling
      // it as well.
      Key = 0;
      SelectNext(control, true, true);
    };
  }
  FRows.push_back(row);
}

TControl* TFilterForm::FindControl(std::u16string_view Name) const {
  if (TControl* found = FindNamedControl(*this, Name)) return found;
  throw std::out_of_range("no control " + tvl::db::Utf8Of(Name));
}

void TFilterForm::BuildFilterLines() {
  std::vector<TFilterRow> rows;
  for (const TRowControls& row : FRows)
    rows.push_back(
        {row.Field->Text(), row.Compare->Text(), row.Value->Text(), row.Connector->Text()});
  FMemo->Clear();
  for (const std::u16string& line : FComposer->BuildFilterLines(rows))
    FMemo->AddLine(line);
}

void TFilterForm::FormShow() {
  FStatus->SetCaption(DataModule2()->tbl(FDesc.TableName).Filtered() ? kOn : kOff);
}

void TFilterForm::SetClick() {
  auto& table = DataModule2()->tbl(FDesc.TableName);
  // Outside the guard: a pending edit the table posts first and that fails
  // ends the click with nothing else changed.
  table.SetFiltered(false);
  FilterSetByClerk(table);
  std::vector<std::u16string> lines;
  for (int i = 0; i < FMemo->LineCount(); ++i)
    lines.push_back(FMemo->Line(i));
  try {
    table.SetFilterText(TFilterComposer::ConditionText(lines));
    if (FOn->Checked()) {
      table.SetFiltered(true);
      FStatus->SetCaption(kOn);
    } else if (FOff->Checked()) {
      table.SetFiltered(false);
      FStatus->SetCaption(kOff);
    }
  } catch (const tvl::db::EAbort&) {
    // An abort leaves the click without a message and without updating the counts. It is caught
    // ahead of the general handler, which could otherwise report it as a bad condition.
    throw;
  } catch (const std::exception&) {
    ExecuteMessageBox(u"Hibás a szűrési feltétel !!!", u"Szűrő beállítása:", MB_OK);
    // The table was switched off above and a rejected condition leaves it
    // off; the status says so rather than what it said before.
    FStatus->SetCaption(kOff);
  }
  // Runs after a rejected condition too, so the counts follow the table as it then stands. Windows
  // without ICountLabels are passed over.
  for (std::u16string_view window : FDesc.CountWindows)
    if (Forms().Showing(window))
      if (auto* labels = Forms().Coupling<ICountLabels>(window))
        labels->SetCountLabel(u"Label2", table.RecordCount());
}

// Clears the dialog alone: the table keeps its filter until "Beállít" is pressed.
void TFilterForm::ResetClick() {
  for (const TRowControls& row : FRows) {
    for (TComboBox* box : {row.Field, row.Compare, row.Connector}) {
      box->SetItemIndex(-1);
      box->SetText(u"");
    }
    row.Value->SetText(u"");
  }
  FMemo->Clear();
  FOff->SetChecked(true);
}

}  // namespace tvl::app
