// The category windows: one set-up class for the 13 windows that count (the
// invoice windows also total) up to five ranges of one field into Stat_tmp
// under a run key of their own, one result class for the 13 windows that
// show a run, and the bar chart TForm183 they share. Each class is filled
// from its member's row (CategoryWindows.cpp).
//
// The run key is checked against every row of Stat_tmp, whichever filter
// an earlier run left; a run that fails takes its posted rows out again;
// sums are 64-bit and a category total that the 32-bit columns of Stat_tmp
// cannot hold stops the run instead of being stored wrapped.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "app/statistics/StatisticsForms.h"
#include "app/statistics/StatisticsParts.h"
#include "engine/access/TdbQuery.h"
#include "platform/chart/Series.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Random.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::statistics {

using namespace tvl::ui;
using tvl::db::IntToStr;

namespace {

// Ranges per window; the edits and the texts read from them come in pairs, hence arrays of 2 *
// kRows.
constexpr int kRows = 5;
// A free key is found at the first draw but for once in a billion; the
// bound only keeps a broken table from spinning for ever.
constexpr int kMaxKeyDraws = 1000;

std::u16string Str(std::u16string_view Text) {
  return std::u16string(Text);
}

std::u16string Numbered(std::u16string_view Prefix, int Number) {
  return Str(Prefix) + IntToStr(Number);
}

// Raises instead of falling back to 0, so an unreadable end cannot turn into a query bound of 0.
int32_t IntOf(std::u16string_view Text) {
  int32_t value = 0;
  if (!tvl::db::TryStrToInt(Text, value))
    throw tvl::db::EConvertError(u"'" + Str(Text) + u"' is not a valid integer value");
  return value;
}

// The comma is the decimal separator; "100," is 100 and ",5" is 0.5.
double DecimalOf(std::u16string_view Text) {
  double value = 0;
  if (!tvl::db::TryStrToFloat(Text, value))
    throw tvl::db::EConvertError(u"'" + Str(Text) + u"' is not a valid floating point value");
  return value;
}

// True for an empty text as well, so callers test separately whether anything was entered.
bool OnlyOf(std::u16string_view Text, std::u16string_view Accepted) {
  for (char16_t c : Text)
    if (Accepted.find(c) == std::u16string_view::npos) return false;
  return true;
}

// The characters the motor windows' ends may hold.
std::u16string_view AcceptedCharacters(TRangeKind Kind) {
  return Kind == TRangeKind::Decimal ? u"0123456789," : u"0123456789";
}

// A Stat_tmp column holds 32 bits.
int32_t Stored(int64_t Total, std::u16string_view Label) {
  // The check comes before the narrowing cast: 2147483647 is stored, 2147483648 raises with the
  // range's label in the message.
  if (Total < std::numeric_limits<int32_t>::min() || Total > std::numeric_limits<int32_t>::max())
    throw tvl::db::Exception(u"A(z) \"" + Str(Label) +
                             u"\" kategória összege nem tárolható (túl nagy szám) !!!");
  return static_cast<int32_t>(Total);
}

tdb::components::TTdbTable& StatTable() {
  return DataModule2()->tbl(u"Stat_tmp");
}

// ---------------------------------------------------------------------------
// The set-up windows.

class TCategoryForm : public TForm {
 public:
  // Desc is kept by reference, not copied, so the row handed in must outlive the window; the rows
  // come from a constant table that lasts as long as the program.
  explicit TCategoryForm(const TCategoryDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.ClassName)),
        FDesc(Desc),
        FQuery1(std::make_unique<tdb::components::TTdbQuery>(nullptr)),
        FDataSource1(std::make_unique<tvl::db::TDataSource>(nullptr)) {
    SetCaption(Desc.Caption);
    SetClientSize(380, 250);
    FQuery1->SetName(u"Query1");
    FQuery1->SetDatabaseName(u"TdbDatabase1");
    FQuery1->SetRequestLive(true);
    FDataSource1->SetName(u"DataSource1");
    FDataSource1->SetDataSet(FQuery1.get());

    CloseButton(*this, 262, 208);
    TButton& run = PlaceButton(*this, u"BitBtn2", u"Elkészít", Desc.RunHint, 150, 208, 100);
    run.OnClick = [this](TComponent&) { Make(); };
    for (int row = 0; row < kRows; ++row) {
      const int top = 14 + 36 * row;
      PlaceLabel(*this, Numbered(u"Label", row + 1), Numbered(u"", row + 1) + u".", 16, top + 4,
                 24);
      PlaceLabel(*this, Numbered(u"Label", row + 6), u"-", 184, top + 4, 12);
      // Lower and upper end of a row lie next to each other: the third row (row 2) makes MaskEdit5
      // and MaskEdit6, kept in FEdits[4] and FEdits[5]. Validate and AddCategoryRow rely on this
      // pairing.
      for (int end = 0; end < 2; ++end) {
        TMaskEdit& edit = Create<TMaskEdit>(Numbered(u"MaskEdit", 2 * row + end + 1));
        edit.SetEditMask(Desc.Mask);
        edit.SetBounds(48 + 160 * end, top, 120, 24);
        edit.OnKeyPress = [this, &edit](TComponent&, char16_t& Key) {
          if (Key != 13) return;
          // Enter is swallowed here and only moves the focus on to the next control.
          Key = 0;
          SelectNext(&edit);
        };
        FEdits[static_cast<size_t>(2 * row + end)] = &edit;
      }
    }
    // Each showing starts with blank ranges, so the entries of an earlier run do not slip into a
    // new one.
    OnShow = [this](TComponent&) {
      for (TMaskEdit* edit : FEdits)
        edit->Clear();
    };
    OnClose = [this](TComponent&, TCloseAction&) { FQuery1->Close(); };
  }

  // Unhooks the source from the query while both still exist; the members are destroyed only after
  // this body.
  ~TCategoryForm() override { FDataSource1->SetDataSet(nullptr); }

 private:
  // The masks leave their separators in the text, so an untouched box is not empty after trimming.
  // The limits are the lengths of what remains: four characters for a date, one for a decimal,
  // none for whole numbers.
  bool Filled(std::u16string_view Trimmed) const {
    switch (FDesc.Kind) {
      case TRangeKind::Date:
        return Trimmed.size() > 4;  // ".  ." is a date left untouched
      case TRangeKind::Decimal:
        return Trimmed.size() > 1;  // the comma alone
      case TRangeKind::Amount:
      case TRangeKind::Price:
        return !Trimmed.empty();
    }
    return false;
  }

  // Whether Lower lies above Upper. The motor windows compare only ends
  // that read as numbers; any other end is reported by the character check.
  bool Greater(const std::u16string& Lower, const std::u16string& Upper) const {
    const std::u16string_view accepted = AcceptedCharacters(FDesc.Kind);
    switch (FDesc.Kind) {
      case TRangeKind::Date:
        // Comparing as text gives date order because year, month and day stand in that order at
        // fixed widths: "2003.12.31" sorts before "2004.01.01".
        return Lower > Upper;
      case TRangeKind::Amount: {
        // Amounts are converted without a character check first, so an end that is not a whole
        // number raises out of Validate. The separate statement makes sure the lower end is
        // converted, and reported, first.
        const int32_t lower = IntOf(Lower);
        return lower > IntOf(Upper);
      }
      case TRangeKind::Price:
        if (!OnlyOf(Lower, accepted) || !OnlyOf(Upper, accepted)) return false;
        return IntOf(Lower) > IntOf(Upper);
      case TRangeKind::Decimal: {
        double lower = 0, upper = 0;
        if (!OnlyOf(Lower, accepted) || !OnlyOf(Upper, accepted) ||
            !tvl::db::TryStrToFloat(Lower, lower) || !tvl::db::TryStrToFloat(Upper, upper))
          return false;
        return lower > upper;
      }
    }
    return false;
  }

  // Gives back false so that a check in Validate can show its message and refuse the input in one
  // statement.
  bool Fault(std::u16string_view Message, std::u16string_view Caption = u"Hiba:") {
    Application().MessageBox(Message, Caption, MB_OK);
    return false;
  }

  // Reads the boxes once into FEnds and marks the usable rows in FFlags; AddCategoryRow works from
  // these copies and not from the boxes. After a refusal some flags may already be set, but Make
  // then returns before reading them.
  bool Validate() {
    for (size_t i = 0; i < FEdits.size(); ++i)
      FEnds[i] = Str(Trim(FEdits[i]->Text()));
    bool any = false;
    for (const std::u16string& end : FEnds)
      any = any || Filled(end);
    if (!any) return Fault(FDesc.NothingGiven);
    FFlags = {};
    for (size_t row = 0; row < kRows; ++row) {
      const std::u16string& lower = FEnds[2 * row];
      const std::u16string& upper = FEnds[2 * row + 1];
      // Blank rows may lie between filled ones: with the first and third filled, the flags are
      // true, false, true, false, false.
      if (!Filled(lower) && !Filled(upper)) continue;
      if (Filled(lower) != Filled(upper)) return Fault(FDesc.OneEnd);
      if (Greater(lower, upper)) return Fault(FDesc.LowerGreater);
      FFlags[row] = true;
    }
    // Comes after the row checks, so a missing end or a reversed range is reported first. Greater
    // answers false for ends with foreign characters, which leaves them to this loop.
    if (!FDesc.BadCharacter.empty())
      for (const std::u16string& end : FEnds)
        if (Filled(end) && !OnlyOf(end, AcceptedCharacters(FDesc.Kind)))
          return Fault(FDesc.BadCharacter, u"Hiba történt:");
    return true;
  }

  // A number no row of Stat_tmp holds, whichever workstation wrote it.
  int32_t NewFilterKey() {
    auto& stat = StatTable();
    // Every run's rows count, not only those of the filter an earlier
    // run left in force.
    stat.SetFiltered(false);
    stat.SetFilterText(u"");
    // Fetches rows posted by other workstations before keys are compared; without it the search
    // could miss a key already in use.
    stat.Refresh();
    for (int draw = 0; draw < kMaxKeyDraws; ++draw) {
      const auto key = static_cast<int32_t>(tvl::os::Random(kWorkTagLimit));
      if (!stat.Locate(u"SZUR", tvl::db::TVariant(key), {})) return key;
    }
    // Raised before Make enters its try block, when this run has posted nothing that would need
    // removing.
    throw std::runtime_error("No statistics run key is free");
  }

  // Index follows the order of the parameters in CategorySql: 0 is :Kezd, the lower end, and 1 is
  // :Zar, the upper. The value is passed in the type that suits the kind: text for dates, integer
  // for amounts and prices, floating point for decimals.
  void SetParam(int Index, const std::u16string& End) {
    tvl::db::TParam& param = *FQuery1->Params().Items(Index);
    switch (FDesc.Kind) {
      case TRangeKind::Date:
        return param.SetAsString(End);
      case TRangeKind::Amount:
      case TRangeKind::Price:
        return param.SetAsInteger(IntOf(End));
      case TRangeKind::Decimal:
        return param.SetAsFloat(DecimalOf(End));
    }
  }

  // K counts from 1: K = 3 takes FEnds[4] and FEnds[5]. Call it only for rows flagged by Validate,
  // since blank ends would not convert, and only with the run's filter set, so that a failure can
  // be cleaned up.
  void AddCategoryRow(int K, int32_t Key) {
    const std::u16string& lower = FEnds[static_cast<size_t>(2 * (K - 1))];
    const std::u16string& upper = FEnds[static_cast<size_t>(2 * (K - 1) + 1)];
    FQuery1->Close();
    FQuery1->SQL().Clear();
    const std::u16string sql = CategorySql(FDesc);
    for (std::u16string_view line : Split(sql, u"\r\n"))
      FQuery1->SQL().Add(std::u16string(line));
    SetParam(0, lower);
    SetParam(1, upper);
    FQuery1->Open();
    const std::u16string label = lower + u" - " + upper;
    const bool amounts = TotalsAmounts(FDesc);
    std::array<int64_t, 4> totals{};  // count, net, VAT, gross
    // The query groups by the field's value and returns one row for each distinct value in the
    // range, so the category's figure is the sum over them. Two invoices on one day and three on
    // another come back as counts 2 and 3 and give 5.
    for (FQuery1->First(); !FQuery1->Eof(); FQuery1->Next()) {
      totals[0] += WholeOf(FQuery1->FieldByName(FDesc.CountColumn).AsString());
      if (!amounts) continue;
      totals[1] += WholeOf(FQuery1->FieldByName(u"SNETT").AsString());
      totals[2] += WholeOf(FQuery1->FieldByName(u"SAFA").AsString());
      totals[3] += WholeOf(FQuery1->FieldByName(u"SBR").AsString());
    }
    auto& stat = StatTable();
    // From here to Post the table is in the middle of an insert. If Stored raises for a total that
    // is too large, RemoveRun cancels this half-filled row.
    stat.Append();
    stat.FieldByName(u"SZOV").SetAsString(label);
    stat.FieldByName(u"TAR").SetAsInteger(Stored(totals[0], label));
    if (amounts) {
      stat.FieldByName(u"BAR").SetAsInteger(Stored(totals[1], label));
      stat.FieldByName(u"AR").SetAsInteger(Stored(totals[2], label));
      stat.FieldByName(u"ERT").SetAsInteger(Stored(totals[3], label));
    }
    // The key ties the row to the run: the filter shows the row by it, and RemoveRun finds it by
    // the same filter.
    stat.FieldByName(u"SZUR").SetAsInteger(Key);
    stat.Post();
  }

  // The rows under the run's filter.
  static void RemoveRun() {
    auto& stat = StatTable();
    // An unfinished insert is dropped first, so that the delete starts from browse state.
    if (stat.State() != tvl::db::TDataSetState::dsBrowse) stat.Cancel();
    // Deletes what the current filter lets through, so the filter must still be that of this run;
    // without it the rows of other runs would be hit as well.
    if (stat.RecordCount() > 0) stat.DeleteAll();
  }

  // Runs the whole statistic: check the input, draw a key, filter Stat_tmp to it, post one row per
  // flagged range, show the result, remove the rows. The removal runs on both the normal and the
  // failing path.
  void Make() {
    if (!Validate()) return;
    DataModule2()->tbl(FDesc.Table).Refresh();
    const int32_t key = NewFilterKey();
    auto& stat = StatTable();
    // The filter is set before the first row is posted and stays on after the run, which is why
    // NewFilterKey switches it off first. Key 1234 gives SZUR = '1234'.
    stat.SetFilterText(u"SZUR = '" + IntToStr(key) + u"'");
    stat.SetFiltered(true);
    try {
      for (int row = 0; row < kRows; ++row)
        if (FFlags[static_cast<size_t>(row)]) AddCategoryRow(row + 1, key);
      // The modal call returns only when the result window is closed; until then its grid, share
      // view and chart read the run's rows, so they may not be removed earlier.
      Forms().Form(FDesc.ResultWindow).ShowModal();
    } catch (...) {
      // The failure is what the user must see; a second one while taking
      // the rows out would only hide it.
      try {
        RemoveRun();
      } catch (...) {
      }
      throw;
    }
    RemoveRun();
  }

  const TCategoryDesc& FDesc;
  std::unique_ptr<tdb::components::TTdbQuery> FQuery1;
  std::unique_ptr<tvl::db::TDataSource> FDataSource1;
  std::array<TMaskEdit*, 2 * kRows> FEdits{};
  std::array<std::u16string, 2 * kRows> FEnds;  // trimmed, as validated
  std::array<bool, kRows> FFlags{};
};

// ---------------------------------------------------------------------------
// The result windows.

struct TChartButtonText {
  // Caption and Hint are shown while a result window uses the chart; PlainCaption and PlainHint
  // are restored when it closes.
  std::u16string_view Button, Caption, Hint, PlainCaption, PlainHint;
};

// What "Diagram" writes on the chart's amount buttons, and puts back.
constexpr TChartButtonText kChartButtons[] = {
    {u"Button3", u"Nettó összesen", u"Nettó végösszeg szerint !", u"Besz.-i Ár",
     u"Besz.-i Ár szerint !"},
    {u"Button2", u"Áfa összesen", u"Áfa végösszeg szerint !", u"Ár", u"Ár szerint !"},
    {u"Button4", u"Bruttó összesen", u"Bruttó végösszeg szerint !", u"Érték", u"Érték szerint !"},
};

// Shows the rows the set-up window has just posted and keeps no copy of them beyond the totals. It
// implements ICategoryGrid so that the chart, which knows it only by window name, can reach the
// same rows.
class TCategoryResultForm : public TForm, public ICategoryGrid {
 public:
  explicit TCategoryResultForm(const TCategoryResultDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.ClassName)), FDesc(Desc) {
    SetCaption(Desc.Caption);
    // The buttons sit right of the count: a narrower window would put them
    // over it and over the end of its label.
    const int width = Desc.Amounts ? 720 : 664;
    SetClientSize(width, 360);
    PlaceLabel(*this, u"Label1", Desc.Label1, 12, 16, 330);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 350, 16, 80);
    // At 664 wide the Diagram button starts at 440, just past the count, which ends at 350 + 80 =
    // 430; at 720 it starts at 496.
    CloseButton(*this, width - 112, 10);
    TButton& diagram = PlaceButton(*this, u"BitBtn2", u"Diagram",
                                   u"Diagram készítése az adatokról !", width - 224, 10, 100);
    diagram.OnClick = [this](TComponent&) { ShowChart(); };
    TDBGrid& grid = Create<TDBGrid>(u"DBGrid1");
    grid.SetBounds(12, 50, width - 24, 298);
    grid.SetReadOnly(true);
    grid.SetDataSource(DataModule2()->dsr(u"Stat_tmp"));
    grid.AddColumn(u"SZOV", Desc.RangeTitle, 210);
    grid.AddColumn(u"TAR", u"Tárolva", 80, TAlignment::taCenter);
    if (Desc.Amounts) {
      grid.AddColumn(u"BAR", u"Nettó összesen", 120, TAlignment::taCenter);
      grid.AddColumn(u"AR", u"ÁFA összesen", 120, TAlignment::taCenter);
      grid.AddColumn(u"ERT", u"Bruttó összesen", 120, TAlignment::taCenter);
    }
    const std::u16string shortHint =
        u"Dupla click: " + Str(Desc.HintWord) + u" az egészhez viszonyítva";
    grid.SetHint(shortHint + u"|" + shortHint + u" !");
    grid.SetShowHint(true);
    grid.OnDblClick = [this](TComponent&) { ShowShare(); };
    // The sums are taken anew on each showing, since the rows belong to a different run each time.
    OnShow = [this](TComponent&) { Total(); };
  }

  tvl::db::TDataSet& GridData() override { return StatTable(); }

 private:
  // Reads the table's current row. Without amounts the last three places stay 0, so callers can
  // add up or pass on all four without asking.
  std::array<int64_t, 4> Row() {
    tvl::db::TDataSet& data = GridData();
    std::array<int64_t, 4> row{};
    row[0] = WholeOf(data.FieldByName(u"TAR").AsString());
    if (FDesc.Amounts) {
      row[1] = WholeOf(data.FieldByName(u"BAR").AsString());
      row[2] = WholeOf(data.FieldByName(u"AR").AsString());
      row[3] = WholeOf(data.FieldByName(u"ERT").AsString());
    }
    return row;
  }

  // Walks the shared table itself, so the grid's selection moves along; it is put back on the
  // first row at the end. The sums stay in FTotals as the whole that ShowShare measures a row
  // against.
  void Total() {
    tvl::db::TDataSet& data = GridData();
    FTotals = {};
    for (data.First(); !data.Eof(); data.Next()) {
      const std::array<int64_t, 4> row = Row();
      for (size_t i = 0; i < row.size(); ++i)
        FTotals[i] += row[i];
    }
    data.First();
    FLabel2->SetCaption(IntToStr(FTotals[0]));
  }

  void ShowShare() {
    // "Dátum kategória szerinti megoszlás /Előfordulás/" names its amount
    // views "Dátum kategória szerinti megoszlás /Nettó összesen/" and so on.
    const std::u16string_view title = FDesc.PieTitle;
    TShareOpening opening;
    opening.PieLabel1 = FDesc.PieLabel1;
    opening.Dcsz = FDesc.SliceLabel;
    opening.SliceLabel = FDesc.SliceLabel;
    opening.Measure = u"Előfordulás";
    opening.PieTitle = title;
    // Cuts the title before " szerinti", leaving "Dátum kategória" in the example above. A title
    // without that word would be taken whole.
    opening.AmountStem = title.substr(0, title.find(u" szerinti"));
    opening.Amounts = FDesc.Amounts;
    tvl::db::TDataSet& data = GridData();
    // With no current row there is nothing to read, so key, count and row keep the values
    // TShareOpening starts with.
    if (!data.IsEmpty()) {
      opening.Key = data.FieldByName(u"SZOV").AsString();
      opening.CountText = data.FieldByName(u"TAR").AsString();
      opening.Row = Row();
    }
    opening.Totals = FTotals;
    OpenShare(FLabel2->Caption(), opening);
  }

  void ShowChart() {
    TForm& form = Forms().Form(u"TForm183");
    ICategoryChart& chart = *Forms().Coupling<ICategoryChart>(u"TForm183");
    // The caption is more than decoration: Redraw looks up the opener by it, so it must be set
    // before the window is shown.
    form.SetCaption(FDesc.ChartCaption);
    chart.Chart1().Title().Clear();
    chart.Chart1().Title().Add(FDesc.ChartTitle);
    // The chart window is shared, so the bars of the previous opener have to go before new ones
    // are added.
    chart.Series1().Clear();
    tvl::db::TDataSet& data = GridData();
    // Bars are numbered instead of carrying their range: the first is labelled "1. dátum kat.",
    // the second "2. dátum kat.".
    int n = 1;
    for (data.First(); !data.Eof(); data.Next())
      chart.Series1().Add(static_cast<double>(WholeOf(data.FieldByName(u"TAR").AsString())),
                          IntToStr(n++) + Str(FDesc.BarSuffix), clRed);
    for (const TChartButtonText& text : kChartButtons) {
      chart.Button(text.Button).SetHint(text.Hint);
      chart.Button(text.Button).SetCaption(text.Caption);
    }
    // The count is what has just been drawn, so its button starts disabled. The amount buttons
    // work only for runs that filled the amount columns.
    chart.Button(u"Button1").SetEnabled(false);
    for (const TChartButtonText& text : kChartButtons)
      chart.Button(text.Button).SetEnabled(FDesc.Amounts);
    form.ShowModal();
    // Reached after the chart is closed: the buttons go back to their plain state, so that the
    // next opener does not inherit this one's.
    if (!FDesc.Amounts) {
      chart.Button(u"Button1").SetEnabled(false);
      for (const TChartButtonText& text : kChartButtons)
        chart.Button(text.Button).SetEnabled(true);
    }
    for (const TChartButtonText& text : kChartButtons) {
      chart.Button(text.Button).SetCaption(text.PlainCaption);
      chart.Button(text.Button).SetHint(text.PlainHint);
    }
  }

  const TCategoryResultDesc& FDesc;
  TLabel* FLabel2 = nullptr;
  std::array<int64_t, 4> FTotals{};  // count, net, VAT, gross
};

// ---------------------------------------------------------------------------
// TForm183: the bars of an invoice run by count or by an amount.

struct TChartView {
  // Ties a chart button to the Stat_tmp column it draws and to the words that end the chart's
  // title.
  std::u16string_view Button;
  std::u16string_view Field;
  std::u16string_view Measure;
};

// The columns must match what AddCategoryRow stores: TAR the count, AR the VAT, BAR the net and
// ERT the gross total. Button2 is therefore VAT and Button3 net, as in kChartButtons.
constexpr TChartView kChartViews[] = {
    {u"Button1", u"TAR", u"/Előfordulás/"},
    {u"Button2", u"AR", u"/Áfa végösszeg/"},
    {u"Button3", u"BAR", u"/Nettó végösszeg/"},
    {u"Button4", u"ERT", u"/Bruttó végösszeg/"},
};

// The chart knows its opener only by the caption the opener gave it.
struct TChartOpener {
  std::u16string_view Caption, Grid, TitleStem, BarSuffix;
};

// Each Caption has to equal the chart caption of that window's row in CategoryResults, apart from
// blanks at the ends. Only the invoice windows are listed, because the others keep all four
// buttons disabled.
constexpr TChartOpener kChartOpeners[] = {
    {u"Számla adatok megoszlása /dátum kategóriák szerint/ - Diagram:", u"TForm182",
     u"Számla kelte dátum kategória szerinti megoszlás", u". dátum kat."},
    {u"Számla adatok megoszlása /dátum kategóriák szerint-TK/ - Diagram:", u"TForm185",
     u"Teljesítés kelte dátum kategória szerinti megoszlás", u". dátum kat."},
    {u"Számla adatok megoszlása /dátum kategóriák szerint-FHI/ - Diagram:", u"TForm187",
     u"Fizetési határido dátum kategória szerinti megoszlás", u". dátum kat."},
    {u"Számla adatok megoszlása /összeg kategóriák szerint-NVÖ/ - Diagram:", u"TForm189",
     u"Nettó végösszeg kategória szerinti megoszlás", u". össz. kat."},
    {u"Számla adatok megoszlása /összeg kategóriák szerint-ÁVÖ/ - Diagram:", u"TForm191",
     u"Áfa végösszeg kategória szerinti megoszlás", u". össz. kat."},
    {u"Számla adatok megoszlása /összeg kategóriák szerint-BVÖ/ - Diagram:", u"TForm193",
     u"Bruttó végösszeg kategória szerinti megoszlás", u". össz. kat."},
};

// One window serves all result windows: ShowChart fills it through ICategoryChart before showing
// it, and afterwards its own buttons redraw it from the opener's rows.
class TCategoryChartForm : public TForm, public ICategoryChart {
 public:
  TCategoryChartForm() : TForm(u"Form183") {
    SetCaption(u" Számla adatok megoszlása /Dátumkategóriák szerint/ - Diagram:");
    SetClientSize(720, 480);
    FChart = &Create<TChart>(u"Chart1");
    FChart->SetBounds(8, 8, 704, 420);
    FChart->Title().Add(u"TDBChart");
    FSeries = &FChart->Create<TBarSeries>(u"Series1");
    // The order here is the order on the screen, not that of the numbers: Button1, 3, 2 and 4
    // stand at 8, 146, 284 and 422.
    struct {
      std::u16string_view Name, Caption, Hint;
    } const buttons[] = {
        {u"Button1", u"Előfordulás", u"Tárolt mennyiség szerint !"},
        {u"Button3", u"Besz.-i ár", u"Besz.-i ár szerint !"},
        {u"Button2", u"Ár", u"Ár szerint !"},
        {u"Button4", u"Érték", u"Érték szerint !"},
    };
    int left = 8;
    for (const auto& b : buttons) {
      TButton& button = Create<TButton>(b.Name);
      button.SetCaption(b.Caption);
      button.SetHint(b.Hint);
      button.SetBounds(left, 440, 130, 28);
      left += 138;
      FButtons.push_back(&button);
      // Finds the view by button name, since the two lists are ordered differently. The handler
      // keeps the index by value and reads the constant table when clicked.
      for (size_t view = 0; view < std::size(kChartViews); ++view)
        if (kChartViews[view].Button == b.Name)
          button.OnClick = [this, view](TComponent&) { Redraw(kChartViews[view]); };
    }
    CloseButton(*this, 612, 440);
  }

  TButton& Button(std::u16string_view Name) override { return NamedButton(FButtons, Name); }
  TChart& Chart1() override { return *FChart; }
  TChartSeries& Series1() override { return *FSeries; }

 private:
  // Draws one column of the opener's run. It works while the result window is still open below the
  // chart, because the rows and their filter last only that long.
  void Redraw(const TChartView& View) {
    const std::u16string caption = Caption();
    for (const TChartOpener& opener : kChartOpeners) {
      // Trimming is needed because the caption set for TForm182 ends in a blank that the table's
      // entry lacks. If no entry matches, the bars and title stay as they are.
      if (Trim(caption) != opener.Caption) continue;
      FChart->Title().Clear();
      FChart->Title().Add(Str(opener.TitleStem) + u" " + Str(View.Measure));
      FSeries->Clear();
      Forms().Form(opener.Grid);
      tvl::db::TDataSet& data = Forms().Coupling<ICategoryGrid>(opener.Grid)->GridData();
      int n = 1;
      for (data.First(); !data.Eof(); data.Next())
        FSeries->Add(static_cast<double>(WholeOf(data.FieldByName(View.Field).AsString())),
                     IntToStr(n++) + Str(opener.BarSuffix), clRed);
    }
    // Disables the button of the view now shown and enables the other three, so a view cannot be
    // asked for twice in a row.
    for (TButton* button : FButtons)
      button->SetEnabled(button->Name() != View.Button);
  }

  TChart* FChart = nullptr;
  TChartSeries* FSeries = nullptr;
  std::vector<TButton*> FButtons;
};

}  // namespace

// Registers how each window is made; nothing is created until a factory is called. The lambdas
// hold desc by reference, which works because it refers to an element of a constant table and not
// to a loop copy.
void RegisterCategoryWindows() {
  Forms().SetFactory(u"TForm183",
                     []() -> TForm& { return Application().CreateForm<TCategoryChartForm>(); });
  for (const TCategoryDesc& desc : CategoryWindows())
    Forms().SetFactory(desc.ClassName, [&desc]() -> TForm& {
      return Application().CreateForm<TCategoryForm>(desc);
    });
  for (const TCategoryResultDesc& desc : CategoryResults())
    Forms().SetFactory(desc.ClassName, [&desc]() -> TForm& {
      return Application().CreateForm<TCategoryResultForm>(desc);
    });
}

}  // namespace tvl::app::statistics
