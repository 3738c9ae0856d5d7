/*
 * Builds the windows that group a table's records by one stored value and the pie window that sets
 * one group against the total. A grouping window runs its query when shown, adds up the filtered
 * rows, and on a double click packs the current row and those totals into a TShareOpening.
 * OpenShare writes that package into the pie through the IShareOfWhole coupling, shows the pie
 * modally and then restores its button texts. From then on the pie redraws itself from the fields
 * it was given, so they must be filled before it is shown. RegisterStatisticsWindows ties the
 * class names to factories and has to run before a window is requested by name.
 */
#include "app/statistics/StatisticsForms.h"

#include "app/statistics/StatisticsParts.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "engine/access/TdbQuery.h"
#include "platform/chart/Series.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::statistics {

using namespace tvl::ui;
using tvl::db::IntToStr;

namespace {

// Makes an owned string from a view, because the standard + used here joins strings and not string
// views.
std::u16string StatStr(std::u16string_view Text) {
  return std::u16string(Text);
}

// ---------------------------------------------------------------------------
// TForm178: one item against the whole, as a two-slice pie.

struct TMeasure {
  std::u16string_view Button;
  // Pointers to members let the one handler ShowMeasure serve all four buttons: each row names the
  // whole, the part and the title to read from TShareFields.
  int64_t TShareFields::*Whole;
  int64_t TShareFields::*Value;
  std::u16string TShareFields::*Title;
  // Label7 takes this name while v_szamla is set and PlainName otherwise.
  std::u16string_view InvoiceName;
  std::u16string_view PlainName;
};

// The position in this table is the measure's index: the button captions in TShareForm, FButtons
// and ShowMeasure all rely on the same order of count, then the three amounts.
constexpr TMeasure kMeasures[] = {
    {u"Button1", &TShareFields::v_all_elof, &TShareFields::v_elof, &TShareFields::v_t_elof,
     u"Előfordulás", u"Előfordulás"},
    {u"Button2", &TShareFields::v_all_bar, &TShareFields::v_bar, &TShareFields::v_t_bar,
     u"Nettó összesen", u"Besz.-i Ár"},
    {u"Button3", &TShareFields::v_all_ar, &TShareFields::v_ar, &TShareFields::v_t_ar,
     u"Áfa összesen", u"Ár"},
    {u"Button4", &TShareFields::v_all_ert, &TShareFields::v_ert, &TShareFields::v_t_ert,
     u"Bruttó összesen", u"Érték"},
};

// Share is a whole percentage, not a count, so the second slice is simply what remains to 100: a
// share of 25 draws 25 and 75. Both title and series are cleared first, since each drawing would
// otherwise be added to the one before.
void DrawPie(TChart& Chart, TChartSeries& Series, std::u16string_view Title, int64_t Share,
             std::u16string_view SliceLabel) {
  Chart.Title().Clear();
  Chart.Title().Add(Title);
  Series.Clear();
  Series.Add(static_cast<double>(Share), SliceLabel, clBlue);
  Series.Add(static_cast<double>(100 - Share), u"Egyéb", clRed);
}

class TShareForm : public TForm, public IShareOfWhole {
 public:
  TShareForm() : TForm(u"Form178") {
    SetCaption(u" Egészhez viszonyítás:");
    SetClientSize(640, 420);
    // The hints go to the main window's status line only.
    SetShowHint(false);
    struct {
      std::u16string_view Name, Caption;
      int Left, Top, Width;
    } const labels[] = {
        {u"Label1", u"", 12, 12, 200},
        {u"Label2", u"Előfordulás:", 12, 36, 120},
        {u"Label3", u"Egészhez viszonyítva [%]:", 12, 60, 170},
        {u"Label4", u"", 220, 12, 300},
        {u"Label5", u"", 220, 36, 120},
        {u"Label6", u"", 220, 60, 120},
        {u"Label7", u"", 470, 96, 160},
        {u"Label8", u"Össz.:", 470, 124, 60},
        {u"Label9", u"Akt.:", 470, 148, 60},
        {u"Label10", u"Eg. v. [%]:", 470, 172, 70},
        {u"Label11", u"0", 545, 124, 90},
        {u"Label12", u"0", 545, 148, 90},
        {u"Label13", u"0", 545, 172, 90},
    };
    // The pointers are kept because openers address the labels by name through Label(), which
    // searches this list.
    for (const auto& label : labels)
      FLabels.push_back(
          &PlaceLabel(*this, label.Name, label.Caption, label.Left, label.Top, label.Width));
    FChart = &Create<TChart>(u"Chart1");
    FChart->SetBounds(12, 90, 450, 320);
    FSeries = &FChart->Create<TPieSeries>(u"Series1");
    struct {
      std::u16string_view Caption, Hint;
    } const buttons[] = {
        {u"Előfordulás", u"Diagram előfordulás szerint !"},
        {u"Besz.-i Ár", u"Diagram besz.-i ár szerint !"},
        {u"Ár", u"Diagram ár szerint !"},
        {u"Érték", u"Diagram érték szerint !"},
    };
    // One index joins button, caption and measure, and places the buttons 34 apart at tops 210,
    // 244, 278 and 312.
    for (int i = 0; i < 4; ++i) {
      TButton& button = PlaceButton(*this, kMeasures[i].Button, buttons[i].Caption, buttons[i].Hint,
                                    470, 210 + 34 * i, 150);
      // The index is captured by value, as the handler runs long after the loop variable is gone.
      button.OnClick = [this, i](TComponent&) { ShowMeasure(i); };
      FButtons.push_back(&button);
    }
    CloseButton(*this, 520, 380);
  }

  TShareFields& Fields() override { return FFields; }
  TLabel& Label(std::u16string_view Name) override {
    for (TLabel* label : FLabels)
      if (label->Name() == Name) return *label;
    throw std::out_of_range("no label");
  }
  TButton& Button(std::u16string_view Name) override { return NamedButton(FButtons, Name); }
  TChart& Chart1() override { return *FChart; }
  TChartSeries& Series1() override { return *FSeries; }

 private:
  // Redraws the pie from the stored fields alone, without going back to the opener's query. The
  // share is worked out anew with SharePercent, so a whole of 0 shows 0 percent and a pie that is
  // entirely "Egyéb".
  void ShowMeasure(int Index) {
    const TMeasure& measure = kMeasures[Index];
    const int64_t whole = FFields.*measure.Whole;
    const int64_t value = FFields.*measure.Value;
    Label(u"Label7").SetCaption(FFields.v_szamla ? measure.InvoiceName : measure.PlainName);
    Label(u"Label11").SetCaption(IntToStr(whole));
    Label(u"Label12").SetCaption(IntToStr(value));
    const int64_t share = SharePercent(value, whole);
    Label(u"Label13").SetCaption(IntToStr(share));
    DrawPie(*FChart, *FSeries, FFields.*measure.Title, share, FFields.v_dcsz);
    // Only the measure on display is disabled. Enabling the rest cannot expose amounts an opener
    // did not supply, because OpenShare then leaves all four buttons disabled and this handler is
    // not reached by a click.
    for (int i = 0; i < 4; ++i)
      FButtons[static_cast<size_t>(i)]->SetEnabled(i != Index);
  }

  TShareFields FFields;
  std::vector<TLabel*> FLabels;
  std::vector<TButton*> FButtons;
  TChart* FChart = nullptr;
  TChartSeries* FSeries = nullptr;
};

// ---------------------------------------------------------------------------
// The grouping windows.

class TGroupForm : public TForm {
 public:
  explicit TGroupForm(const TGroupDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.ClassName)),
        FDesc(Desc),
        FInvoice(SumsInvoices(Desc)),
        FQuery1(std::make_unique<tdb::components::TTdbQuery>(nullptr)),
        FDataSource1(std::make_unique<tvl::db::TDataSource>(nullptr)) {
    SetCaption(Desc.Caption);
    // Invoice windows are 200 wider to hold the three extra sum columns.
    const int width = FInvoice ? 720 : 520;
    SetClientSize(width, 400);
    FQuery1->SetName(u"Query1");
    FQuery1->SetDatabaseName(u"TdbDatabase1");
    FQuery1->SetRequestLive(false);
    FQuery1->SetRequestStable(false);
    FQuery1->SetUniDirectional(false);
    FQuery1->SetSQL(GroupSql(Desc));
    FQuery1->SetFilterText(GroupFilter(Desc));
    // The component keeps the filter text but evaluates only a filter
    // event: the event holds the same conditions.
    const std::u16string key(Desc.Key);
    // Must equal the alias GroupSql gives the count, "C" followed by the key; the filter event,
    // the grid column and Row() all look the field up by it.
    const std::u16string count = u"C" + key;
    const bool text = Desc.Kind == TKeyKind::Text;
    // The names are captured by value, since the event fires after the constructor's locals are
    // gone. It must stay in step with GroupFilter: a change to one condition needs the same change
    // in the other. Flag and number keys are tested by count only.
    FQuery1->SetOnFilterRecord([key, count, text](tvl::db::TDataSet& DataSet, bool& Accept) {
      Accept = DataSet.FieldByName(count).AsInteger() > 0 &&
               (!text || !DataSet.FieldByName(key).AsString().empty());
    });
    FQuery1->SetFiltered(true);
    FDataSource1->SetName(u"DataSource1");
    FDataSource1->SetDataSet(FQuery1.get());

    PlaceLabel(*this, u"Label1", Desc.Label1, 12, 16, 340);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 360, 16, 44);
    CloseButton(*this, width - 112, 10);
    TDBGrid& grid = Create<TDBGrid>(u"DBGrid1");
    grid.SetBounds(12, 50, width - 24, 338);
    grid.SetReadOnly(true);
    grid.SetDataSource(FDataSource1.get());
    grid.AddColumn(Desc.Key, Desc.KeyTitle, 200);
    grid.AddColumn(count, u"Tárolva", 80, TAlignment::taCenter);
    if (FInvoice) {
      grid.AddColumn(u"SNETT", u"Nettó összesen", 120, TAlignment::taCenter);
      grid.AddColumn(u"SAFA", u"ÁFA összesen", 120, TAlignment::taCenter);
      grid.AddColumn(u"SBR", u"Bruttó összesen", 120, TAlignment::taCenter);
    }
    const std::u16string shortHint =
        u"Dupla click: " + StatStr(Desc.HintWord) + u" az egészhez viszonyítva";
    grid.SetHint(shortHint + u"|" + shortHint + u" !");
    grid.SetShowHint(Desc.ClassName != u"TForm180");
    grid.OnDblClick = [this](TComponent&) { ShowShare(); };

    // The query is open only while the window is shown, so each showing reads the table again and
    // recomputes the totals.
    OnShow = [this](TComponent&) { Open(); };
    OnClose = [this](TComponent&, TCloseAction&) { FQuery1->Close(); };
  }

  // Unlinks the source from the query while both still exist; the members then go in reverse order
  // of declaration, FDataSource1 before FQuery1.
  ~TGroupForm() override { FDataSource1->SetDataSet(nullptr); }

 private:
  // Label2 receives the number of rows, which are groups, while FTotals adds up what the rows
  // contain: two groups of 3 and 5 records show 2 and give a count total of 8.
  void Open() {
    FQuery1->Open();
    FLabel2->SetCaption(IntToStr(FQuery1->RecordCount()));
    // The form can be shown more than once, so the sums of an earlier showing must be dropped
    // before adding.
    FTotals = {};
    FQuery1->First();
    while (!FQuery1->Eof()) {
      const std::array<int64_t, 4> row = Row();
      for (size_t i = 0; i < row.size(); ++i)
        FTotals[i] += row[i];
      FQuery1->Next();
    }
    // The walk leaves the cursor at the end; going back gives the grid and a double click a
    // current row.
    FQuery1->First();
  }

  // The current row's count and, for invoices, its three sums.
  std::array<int64_t, 4> Row() {
    std::array<int64_t, 4> row{};
    // The columns are read as text and parsed to 64 bits by WholeOf, which also turns a blank sum
    // into 0. Without invoices the last three entries stay 0.
    row[0] = WholeOf(FQuery1->FieldByName(u"C" + StatStr(FDesc.Key)).AsString());
    if (FInvoice) {
      row[1] = WholeOf(FQuery1->FieldByName(u"SNETT").AsString());
      row[2] = WholeOf(FQuery1->FieldByName(u"SAFA").AsString());
      row[3] = WholeOf(FQuery1->FieldByName(u"SBR").AsString());
    }
    return row;
  }

  // The texts taken from FDesc are passed as views, whereas the key and count text are copied into
  // the opening, so they do not depend on the cursor. On an empty query the row stays all zeros.
  void ShowShare() {
    TShareOpening opening;
    opening.PieLabel1 = FDesc.PieLabel1;
    opening.Dcsz = FDesc.Name;
    opening.SliceLabel = FDesc.SliceLabel;
    opening.Measure = FDesc.Measure;
    opening.PieTitle = FDesc.PieTitle;
    opening.AmountStem = FDesc.Name;
    opening.Amounts = FInvoice;
    if (!FQuery1->IsEmpty()) {
      opening.Key = FQuery1->FieldByName(FDesc.Key).AsString();
      opening.CountText = FQuery1->FieldByName(u"C" + StatStr(FDesc.Key)).AsString();
      opening.Row = Row();
    }
    opening.Totals = FTotals;
    // The number tested for 0 is the caption of Label2, the count of groups, not FTotals[0].
    OpenShare(FLabel2->Caption(), opening);
  }

  // Held by reference, so the description must outlive the form.
  const TGroupDesc& FDesc;
  const bool FInvoice;
  std::unique_ptr<tdb::components::TTdbQuery> FQuery1;
  std::unique_ptr<tvl::db::TDataSource> FDataSource1;
  TLabel* FLabel2 = nullptr;
  std::array<int64_t, 4> FTotals{};  // count, net, VAT, gross
};

}  // namespace

TLabel& PlaceLabel(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                   int Left, int Top, int Width) {
  TLabel& label = Parent.Create<TLabel>(Name);
  label.SetCaption(Caption);
  label.SetBounds(Left, Top, Width, 18);
  return label;
}

TButton& PlaceButton(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                     std::u16string_view Hint, int Left, int Top, int Width) {
  // Creates a TBitBtn but hands it out as a TButton, which is all the callers need.
  TButton& button = Parent.Create<TBitBtn>(Name);
  button.SetCaption(Caption);
  button.SetHint(Hint);
  button.SetBounds(Left, Top, Width, 28);
  return button;
}

TButton& CloseButton(TForm& Form, int Left, int Top) {
  TButton& close = PlaceButton(Form, u"BitBtn1", u"Befejezés", u"Befejezés !", Left, Top, 100);
  // Captures the form by reference; the button is created as the form's own child.
  close.OnClick = [&Form](TComponent&) { Form.Close(); };
  return close;
}

TButton& NamedButton(std::span<TButton* const> Buttons, std::u16string_view Name) {
  for (TButton* button : Buttons)
    if (button->Name() == Name) return *button;
  throw std::out_of_range("no button");
}

// Blanks around the number are ignored, so " 42 " gives 42, but the error message quotes the text
// untrimmed.
int64_t WholeOf(std::u16string_view Text) {
  const std::u16string_view trimmed = Trim(Text);
  if (trimmed.empty()) return 0;
  int64_t value = 0;
  if (!tvl::db::TryStrToInt64(trimmed, value))
    throw tvl::db::EConvertError(u"'" + StatStr(Text) + u"' is not a valid integer value");
  return value;
}

void OpenShare(std::u16string_view ShownTotal, const TShareOpening& Opening) {
  int64_t shown = 0;
  tvl::db::TryStrToInt64(ShownTotal, shown);
  // Refused before the pie window is even requested, so nothing in it has changed.
  if (shown == 0) {
    Application().MessageBox(u"Az eljárás nem hajtható végre !!!", u"Egészhez viszonyítás:", MB_OK);
    return;
  }
  const bool amounts = Opening.Amounts;
  const std::array<int64_t, 4>& row = Opening.Row;
  const std::array<int64_t, 4>& totals = Opening.Totals;
  // The pie always opens on the count, entry 0 of both arrays; the amounts wait in the fields for
  // their buttons.
  const int64_t share = SharePercent(row[0], totals[0]);
  TForm& form = Forms().Form(u"TForm178");
  // The coupling is dereferenced without a test, so the window registered as TForm178 must
  // implement IShareOfWhole, as TShareForm does.
  IShareOfWhole& pie = *Forms().Coupling<IShareOfWhole>(u"TForm178");
  TShareFields& fields = pie.Fields();
  pie.Label(u"Label1").SetCaption(Opening.PieLabel1);
  fields.v_dcsz = StatStr(Opening.Dcsz);
  pie.Label(u"Label4").SetCaption(Opening.Key);
  pie.Label(u"Label5").SetCaption(Opening.CountText);
  pie.Label(u"Label6").SetCaption(IntToStr(share));
  fields.v_all_elof = totals[0];
  fields.v_elof = row[0];
  // Without amounts these six fields keep whatever they held; the disabled amount buttons keep
  // them from being displayed.
  if (amounts) {
    fields.v_all_bar = totals[1];
    fields.v_all_ar = totals[2];
    fields.v_all_ert = totals[3];
    fields.v_bar = row[1];
    fields.v_ar = row[2];
    fields.v_ert = row[3];
  }
  // These labels are set directly because ShowMeasure runs only on a click; they must show the
  // same count values it would produce for Button1.
  pie.Label(u"Label7").SetCaption(Opening.Measure);
  pie.Label(u"Label11").SetCaption(IntToStr(totals[0]));
  pie.Label(u"Label12").SetCaption(IntToStr(row[0]));
  pie.Label(u"Label13").SetCaption(IntToStr(share));
  // The count is the measure already on display, so its button starts disabled just as ShowMeasure
  // would leave it.
  pie.Button(u"Button1").SetEnabled(false);
  static constexpr std::u16string_view kAmounts[] = {u"Nettó összesen", u"Áfa összesen",
                                                     u"Bruttó összesen"};
  static constexpr std::u16string_view kButtons[] = {u"Button2", u"Button3", u"Button4"};
  for (int i = 0; i < 3; ++i) {
    pie.Button(kButtons[i]).SetEnabled(amounts);
    pie.Button(kButtons[i]).SetCaption(kAmounts[i]);
  }
  fields.v_t_elof = StatStr(Opening.PieTitle);
  if (amounts) {
    fields.v_t_bar = StatStr(Opening.AmountStem) + u" szerinti megoszlás /Nettó összesen/";
    fields.v_t_ar = StatStr(Opening.AmountStem) + u" szerinti megoszlás /Áfa összesen/";
    fields.v_t_ert = StatStr(Opening.AmountStem) + u" szerinti megoszlás /Bruttó összesen/";
  }
  DrawPie(pie.Chart1(), pie.Series1(), Opening.PieTitle, share, Opening.SliceLabel);
  // Has to be set before ShowModal, as ShowMeasure reads it on each click while the window is
  // open, and it is cleared once the window closes.
  fields.v_szamla = true;
  if (amounts) {
    pie.Button(u"Button2").SetHint(u"Diagram nettó végösszeg szerint !");
    pie.Button(u"Button3").SetHint(u"Diagram Áfa végösszeg szerint !");
    pie.Button(u"Button4").SetHint(u"Diagram bruttó végösszeg szerint !");
  }
  // Returns only when the pie is closed, so everything below runs after the user has finished with
  // it.
  form.ShowModal();
  fields.v_szamla = false;
  static constexpr std::u16string_view kCaptions[] = {u"Besz.-i Ár", u"Ár", u"Érték"};
  static constexpr std::u16string_view kHints[] = {
      u"Diagram beszerzési ár szerint !", u"Diagram ár szerint !", u"Diagram érték szerint !"};
  for (int i = 0; i < 3; ++i) {
    pie.Button(kButtons[i]).SetCaption(kCaptions[i]);
    pie.Button(kButtons[i]).SetHint(kHints[i]);
  }
}

// An exact, case-sensitive match on the table name. The answer drives the SQL, the extra grid
// columns and the reading of the sums together, so they cannot disagree.
bool SumsInvoices(const TGroupDesc& Desc) {
  return Desc.Table == u"Szamla";
}

// For a key K the first line reads "SELECT K, COUNT(K) as CK". In standard SQL COUNT(K) skips
// nulls, so a group of null keys counts 0 and is then removed by the filter.
std::u16string GroupSql(const TGroupDesc& Desc) {
  const std::u16string key(Desc.Key);
  std::u16string select = u"SELECT " + key + u", COUNT(" + key + u") as C" + key;
  if (SumsInvoices(Desc))
    select += u", SUM(SUMNETT) as SNETT, SUM(SUMAFA) as SAFA, SUM(SUMBR) as SBR";
  return select + u"\r\nFROM " + StatStr(Desc.Table) + u"\r\nGROUP BY " + key;
}

// For a text key K this gives "K <> '' and CK > 0", for other kinds just "CK > 0".
std::u16string GroupFilter(const TGroupDesc& Desc) {
  const std::u16string key(Desc.Key);
  const std::u16string count = u"C" + key + u" > 0";
  if (Desc.Kind != TKeyKind::Text) return count;
  return key + u" <> '' and " + count;
}

int64_t SharePercent(int64_t Value, int64_t Whole) {
  if (Whole == 0) return 0;
  // The product is formed in floating point, so a large Value cannot overflow 64 bits when
  // multiplied by 100. Halves go to the even neighbour: 1 of 8 is 12.5 and gives 12, 3 of 8 is
  // 37.5 and gives 38.
  return tvl::db::Round(static_cast<double>(Value) * 100.0 / static_cast<double>(Whole));
}

TForm& MakeSummaryForm(std::u16string_view ClassName);

void RegisterStatisticsWindows() {
  Forms().SetFactory(u"TForm178",
                     []() -> TForm& { return Application().CreateForm<TShareForm>(); });
  // Each factory keeps a reference to its row of GroupWindows(), not a copy, and passes it on to
  // the form, so the table must live as long as the registry can create windows.
  for (const TGroupDesc& desc : GroupWindows())
    Forms().SetFactory(desc.ClassName,
                       [&desc]() -> TForm& { return Application().CreateForm<TGroupForm>(desc); });
  // The view is captured by value; it points at a string literal, which lasts for the whole run.
  for (std::u16string_view summary : {u"TForm196", u"TForm256"})
    Forms().SetFactory(summary, [summary]() -> TForm& { return MakeSummaryForm(summary); });
  RegisterCategoryWindows();
}

}  // namespace tvl::app::statistics
