// The statistics windows: the 33 grouping windows that count (invoices also
// sum) the records of a table per stored value, the share-of-the-whole pie
// TForm178 they open on a double click, the inspection and motor
// summaries TForm196 and TForm256, and the 13 category windows that count
// (invoices also sum) up to five ranges of one field, with their 13 result
// windows and the bar chart TForm183 they share.
//
// The grouping windows are one class filled from one row of GroupWindows().
// Every window reaches the pie only through the registry's coupling
// IShareOfWhole. Counts, sums and wholes are 64-bit: nine-digit invoice
// totals overflow 32 bits after a few invoices.
//
// Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::db {
class TDataSet;
}

namespace tvl::ui {
class TButton;
class TChart;
class TChartSeries;
class TLabel;
}  // namespace tvl::ui

namespace tvl::app::statistics {

enum class TKeyKind { Text, Flag, Number };

struct TGroupDesc {
  std::u16string_view ClassName;
  std::u16string_view MenuItem;
  std::u16string_view Caption;
  std::u16string_view Label1;
  std::u16string_view Table;
  std::u16string_view Key;
  TKeyKind Kind;
  std::u16string_view KeyTitle;
  // Texts handed to the pie.
  std::u16string_view PieLabel1;
  std::u16string_view Name;  // v_dcsz
  std::u16string_view Measure;
  std::u16string_view SliceLabel;
  std::u16string_view PieTitle;
  // Names the value in the grid's hint.
  std::u16string_view HintWord;
};

// The 33 grouping windows in menu order.
std::span<const TGroupDesc> GroupWindows();
// Whether the window also sums the invoice totals.
bool SumsInvoices(const TGroupDesc& Desc);
// The query's lines joined by CR LF, and its filter text.
std::u16string GroupSql(const TGroupDesc& Desc);
std::u16string GroupFilter(const TGroupDesc& Desc);

// Value × 100 ÷ Whole, rounded half to even; 0 for a whole of 0.
int64_t SharePercent(int64_t Value, int64_t Whole);

// What an opener writes into the pie before showing it.
struct TShareFields {
  int64_t v_all_elof = 0, v_all_bar = 0, v_all_ar = 0, v_all_ert = 0;
  int64_t v_elof = 0, v_bar = 0, v_ar = 0, v_ert = 0;
  std::u16string v_t_elof, v_t_bar, v_t_ar, v_t_ert;
  std::u16string v_dcsz;
  bool v_szamla = false;
};

// The pie window's hand-over, for its openers.
class IShareOfWhole {
 public:
  virtual ~IShareOfWhole() = default;
  virtual TShareFields& Fields() = 0;
  // "Label1" ... "Label13".
  virtual tvl::ui::TLabel& Label(std::u16string_view Name) = 0;
  // "Button1" ... "Button4".
  virtual tvl::ui::TButton& Button(std::u16string_view Name) = 0;
  virtual tvl::ui::TChart& Chart1() = 0;
  virtual tvl::ui::TChartSeries& Series1() = 0;
};

// One value label of a summary and its text.
struct TSummaryValue {
  std::u16string_view Label;
  std::u16string Text;
};
// The summary ClassName ("TForm196" over inspections, "TForm256" over
// motors) of Table's rows from the first to the end, in its order and under
// its filter: every value label but the record count's Label9. A grade or
// state text that is no whole number raises the conversion error.
std::vector<TSummaryValue> SummaryValues(std::u16string_view ClassName, tvl::db::TDataSet& Table);

// What the range ends of a category window hold: text dates compared as
// text; invoice amounts (whole numbers, no character check); prices (whole
// numbers of digits only); decimals with a comma (power, rated current).
enum class TRangeKind { Date, Amount, Price, Decimal };

// One category set-up window.
struct TCategoryDesc {
  std::u16string_view ClassName;
  std::u16string_view ResultWindow;
  std::u16string_view Caption;
  std::u16string_view RunHint;  // of "Elkészít"
  TRangeKind Kind;
  std::u16string_view Mask;  // of the ten range edits
  std::u16string_view Table;
  std::u16string_view Field;
  std::u16string_view CountColumn;
  // The validation's messages; the last is empty where no character check
  // is made.
  std::u16string_view NothingGiven, OneEnd, LowerGreater, BadCharacter;
};

// The 13 set-up windows.
std::span<const TCategoryDesc> CategoryWindows();
// Whether the window also totals the invoice amounts.
bool TotalsAmounts(const TCategoryDesc& Desc);
// The range query's four lines joined by CR LF.
std::u16string CategorySql(const TCategoryDesc& Desc);

// One category result window.
struct TCategoryResultDesc {
  std::u16string_view ClassName;
  std::u16string_view Caption;
  std::u16string_view Label1;
  std::u16string_view RangeTitle;  // the SZOV column's title
  std::u16string_view HintWord;
  bool Amounts;
  // Texts handed to the pie.
  std::u16string_view PieLabel1;
  std::u16string_view SliceLabel;  // v_dcsz
  std::u16string_view PieTitle;
  // Texts handed to the bar chart.
  std::u16string_view ChartCaption;
  std::u16string_view ChartTitle;
  std::u16string_view BarSuffix;
};
std::span<const TCategoryResultDesc> CategoryResults();

// The rows a result window's grid shows: the data module's Stat_tmp
// component under the run's filter.
class ICategoryGrid {
 public:
  virtual ~ICategoryGrid() = default;
  virtual tvl::db::TDataSet& GridData() = 0;
};

// The bar chart's hand-over, for the result windows.
class ICategoryChart {
 public:
  virtual ~ICategoryChart() = default;
  // "Button1" ... "Button4".
  virtual tvl::ui::TButton& Button(std::u16string_view Name) = 0;
  virtual tvl::ui::TChart& Chart1() = 0;
  virtual tvl::ui::TChartSeries& Series1() = 0;
};

// Gives the statistics windows their factories in the program's registry.
void RegisterStatisticsWindows();

}  // namespace tvl::app::statistics
