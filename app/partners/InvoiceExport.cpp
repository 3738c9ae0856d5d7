/*
 * Writes invoices, their items and the motors linked to those items either as semicolon-headed CSV
 * files or as one padded text report. The CSV path writes the invoices first and collects their
 * keys, then, if the user agrees, scans the item and link tables for rows with those keys and puts
 * each table in its own file. The text path instead filters those two tables for one invoice at a
 * time and prints the matches under that invoice. Both paths move the cursors of shared data
 * module tables and change their filters, so the filter state is saved when the window shows and
 * given back when it closes.
 */
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/partners/PartnerExport.h"
#include "app/shell/DataModule.h"
#include "app/shell/ExportFlow.h"
#include "app/shell/ExportText.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/ShellUtils.h"
#include "platform/dataset/Fields.h"

namespace tvl::app::partners {

namespace {

using namespace tvl::ui;

// The order here must match the titles in kInvoiceHeader, because the header line and the value
// lines are written independently. The item and link lists are paired with their headers in the
// same way.
constexpr std::u16string_view kInvoiceFields[] = {
    u"SZALL",    u"ADOSZ",   u"BANKSZLA",  u"IRSZ",    u"TELEP",  u"UTCA",
    u"HAZSZ",    u"SZLASZ",  u"SZLAKELET", u"TKELET",  u"FIZHI",  u"FIZMOD",
    u"RENDSZAM", u"SZLEVSZ", u"KERESKAZ",  u"SUMNETT", u"SUMAFA", u"SUMBR"};
constexpr std::u16string_view kExportItemFields[] = {u"SZALL",  u"SZLASZ", u"TETSZ",  u"CIKKSZ",
                                                     u"MEGNEV", u"MENNY",  u"EGYSAR", u"NETTAR",
                                                     u"AFASZ",  u"AFA",    u"BRAR",   u"MEGJ"};
constexpr std::u16string_view kExportLinkFields[] = {u"SZALL", u"SZLASZ", u"TETSZ", u"TMOTOR"};

constexpr std::u16string_view kInvoiceHeader =
    u"Szállító;Adószám;Bankszámla szám;Ir. sz.;Település;Utca;Ház szám;Számla szám;Számla "
    u"kelte;Teljesítés kelte;Fizetési határidő;Fizetési mód;Rendelés szám;Szállítólevél "
    u"szám;Kereskedő azonosító;Nettó összesen;ÁFA összesen;Bruttó összesen";
constexpr std::u16string_view kItemHeader =
    u"Szállító;Számla szám;Tétel szám;Cikkszám;Megnevezés;Mennyiség;Egységár;Nettó ár;Áfa "
    u"%;Áfa;Bruttó ár;Megjegyzés";
constexpr std::u16string_view kLinkHeader = u"Szállító;Számla szám;Tétel szám;Társított motor";

constexpr std::u16string_view kItemsAsked =
    u"Számla adatok exportálása elkészült ! Kívánja exportálni a számla tételeket is ?";
constexpr std::u16string_view kLinksAsked =
    u"Kívánja exportálni a számla tételekhez társított motorok adatait is ?";
constexpr std::u16string_view kLinksAfterItems =
    u"Számla tétel adatok exportálása elkészült ! Kívánja exportálni a tételekhez társított "
    u"motorok adatait is ?";

// A text and the width it is padded to; a longer text pushes the rest right.
struct TColumn {
  std::u16string_view Field;
  size_t Width;
};

// The TEXT block's value lines under the headings: fields, widths, and the
// blanks between them.
struct TValueLine {
  std::u16string_view Heading;
  // A block with fewer than four columns leaves the last ones empty. The empty ones must stay at
  // the end, since values are matched to columns by position after empty fields are skipped.
  TColumn Columns[4];
  // Gaps[i - 1] is the number of blanks before column i, so the first column has none.
  size_t Gaps[3];
};

// clang-format off
const TValueLine kBlockLines[] = {
    {u"Szállító                                  Adószám        Bankszámla szám           ",
     {{u"SZALL", 40}, {u"ADOSZ", 13}, {u"BANKSZLA", 26}, {}}, {2, 2, 0}},
    {u"Ir. sz.  Település                                 Utca                       Ház szám ",
     {{u"IRSZ", 4}, {u"TELEP", 40}, {u"UTCA", 25}, {u"HAZSZ", 10}}, {5, 2, 2}},
    {u"Számla szám           Számla kelte  Teljesítés kelte  Fizetési határidő",
     {{u"SZLASZ", 20}, {u"SZLAKELET", 10}, {u"TKELET", 10}, {u"FIZHI", 10}}, {2, 4, 8}},
    {u"Fizetés módja         Rendelés szám         Szállítólevél szám    Kereskedő azonosító",
     {{u"FIZMOD", 20}, {u"RENDSZAM", 20}, {u"SZLEVSZ", 20}, {u"KERESKAZ", 10}}, {2, 2, 2}},
    {u"Nettó össesen  ÁFA összesn  Bruttó összesen",
     {{u"SUMNETT", 15}, {u"SUMAFA", 13}, {u"SUMBR", 20}, {}}, {0, 0, 0}},
};
// These widths include the spacing, as ColumnsLine adds no gaps: a 10 wide TETSZ lines up with
// "Tét. sz.  ", which is 8 characters and 2 blanks. A text that fills its width touches the next
// column. Change a width together with the heading written in ExportText.
const TColumn kItemColumns[] = {
    {u"TETSZ", 10}, {u"CIKKSZ", 17}, {u"MEGNEV", 42}, {u"MENNY", 8}, {u"EGYSAR", 11},
    {u"NETTAR", 11}, {u"AFASZ", 6}, {u"AFA", 11}, {u"BRAR", 11}, {u"MEGJ", 20}};
const TColumn kLinkColumns[] = {{u"TETSZ", 10}, {u"TMOTOR", 60}};
// clang-format on

std::u16string Text(tvl::db::TDataSet& Row, std::u16string_view Field) {
  return Row.FieldByName(Field).DisplayText();
}

std::u16string ColumnsLine(tvl::db::TDataSet& Row, std::span<const TColumn> Columns) {
  std::u16string line;
  for (const TColumn& column : Columns)
    line += PadRight(Text(Row, column.Field), column.Width);
  return line;
}

using TInvoiceKey = std::pair<std::u16string, std::u16string>;

// Both parts must be equal for a match, so the same SZLASZ under another SZALL is a different
// invoice. The key is built from display texts, so the two fields have to be displayed alike in
// the invoice, item and link tables.
TInvoiceKey KeyOf(tvl::db::TDataSet& Row) {
  return {Text(Row, u"SZALL"), Text(Row, u"SZLASZ")};
}

// A table's filter state, given back (text first, then the switch) when
// the object ends.
class TExportSavedFilter {
 public:
  // The filter text is copied into a string of its own, so later changes to the table's filter do
  // not touch the saved one.
  explicit TExportSavedFilter(tvl::db::TDataSet& Table)
      : FTable(Table), FFilter(Table.Filter()), FFiltered(Table.Filtered()) {}
  ~TExportSavedFilter() {
    // An exception must not leave a destructor, as that would end the program. If setting the text
    // throws, the switch is not set either.
    try {
      FTable.SetFilterText(FFilter);
      FTable.SetFiltered(FFiltered);
    } catch (...) {
      // The filter stays as the export left it; the next read reports why.
    }
  }
  // A copy would put the same state back a second time, possibly over a newer filter.
  TExportSavedFilter(const TExportSavedFilter&) = delete;
  TExportSavedFilter& operator=(const TExportSavedFilter&) = delete;

 private:
  tvl::db::TDataSet& FTable;
  std::u16string FFilter;
  bool FFiltered;
};

class TForm70 : public TExportForm {
 public:
  TForm70()
      : TExportForm(u"Form70", u" Számla adatok exportálása:",
                    {u"Label4", u"Label3", u"Label7", u"Label8"}) {
    OnShow = [this](TComponent&) {
      FItemsFilter = std::make_unique<TExportSavedFilter>(Table(u"Szamla_Tet"));
      FLinksFilter = std::make_unique<TExportSavedFilter>(Table(u"Szamla_Tet_Mtars"));
      ResetWindow();
    };
    // Dropping the two objects runs their destructors, which is what puts the filters back.
    // ExportText relies on this, since it leaves both tables filtered on the last invoice it
    // printed.
    OnClose = [this](TComponent&, TCloseAction&) {
      FItemsFilter.reset();
      FLinksFilter.reset();
    };
  }

 protected:
  tvl::db::TDataSet& Exported() override { return Table(u"Szamla"); }
  void RefreshTables() override {
    Table(u"Szamla").Refresh();
    Table(u"Szamla_Tet").Refresh();
    Table(u"Szamla_Tet_Mtars").Refresh();
  }
  void ExportCsv() override;
  void ExportText() override;

 private:
  static comp::TTdbTable& Table(std::u16string_view Name) { return DataModule2()->tbl(Name); }
  // The rows of Name's table that belong to the exported invoices, whatever
  // filter the table has, into the file Label shows.
  void WriteCompanion(std::u16string_view Name, std::u16string_view Header,
                      std::span<const std::u16string_view> Fields,
                      const std::set<TInvoiceKey>& Invoices);
  // Selects the rows of Table that belong to the current invoice.
  static void SelectInvoice(comp::TTdbTable& Table, comp::TTdbTable& Invoice);

  std::unique_ptr<TExportSavedFilter> FItemsFilter;
  std::unique_ptr<TExportSavedFilter> FLinksFilter;
};

void TForm70::ExportCsv() {
  const std::u16string fileName = FileName();
  if (!MayWrite(fileName)) return;
  comp::TTdbTable& invoice = Table(u"Szamla");
  // Filled while the invoices are written and later used to pick the companion rows, so these
  // follow the invoices that were really exported, even if the invoice table was filtered.
  std::set<TInvoiceKey> invoices;
  {
    // The inner block ends the writer's life before the first question, so the invoice file is
    // finished while the user decides and before another file is opened.
    TExportWriter writer{std::filesystem::path(fileName)};
    StartProgress(SelectedRows(invoice));
    writer.WriteLine(kInvoiceHeader);
    for (invoice.First(); !invoice.Eof(); invoice.Next()) {
      writer.WriteLine(JoinedFields(invoice, kInvoiceFields));
      invoices.insert(KeyOf(invoice));
      Step();
    }
    writer.Close();
  }
  if (AskContinue(kItemsAsked)) {
    const std::u16string itemName = CompanionFileName(fileName, u"_Tet");
    // The name is set before the write because WriteCompanion takes its target from FileName(),
    // not from a parameter.
    SetFileName(itemName);
    if (MayWrite(itemName)) {
      WriteCompanion(u"Szamla_Tet", kItemHeader, kExportItemFields, invoices);
      // The question depends on how this point was reached: after written items it also reports
      // that they are done, while refused or unwritable items lead to the plain question about
      // links.
      if (!AskContinue(kLinksAfterItems)) return;
    } else if (!AskContinue(kLinksAsked)) {
      return;
    }
  } else if (!AskContinue(kLinksAsked)) {
    return;
  }
  // Named after the file the label shows: the item file's once the items
  // were asked for.
  const std::u16string linkName = CompanionFileName(FileName(), u"_Mtars");
  SetFileName(linkName);
  if (MayWrite(linkName))
    WriteCompanion(u"Szamla_Tet_Mtars", kLinkHeader, kExportLinkFields, invoices);
}

void TForm70::WriteCompanion(std::u16string_view Name, std::u16string_view Header,
                             std::span<const std::u16string_view> Fields,
                             const std::set<TInvoiceKey>& Invoices) {
  comp::TTdbTable& table = Table(Name);
  // Gives the table's filter back on return and also when a write throws, so the window's own
  // saved state is not disturbed.
  TExportSavedFilter saved(table);
  // A filter left by an earlier text export would hide rows of the other invoices.
  table.SetFiltered(false);
  int32_t rows = 0;
  // A first pass counts the matches, because the progress needs its total before writing starts.
  // With 5 rows of which 3 belong to exported invoices, rows becomes 3 and the second pass makes
  // exactly 3 steps.
  for (table.First(); !table.Eof(); table.Next())
    rows += Invoices.contains(KeyOf(table)) ? 1 : 0;
  // The state shown is the invoices': their filter selects these rows.
  ShowState(Table(u"Szamla").Filtered(), rows);
  StartProgress(rows);
  TExportWriter writer{std::filesystem::path(FileName())};
  writer.WriteLine(Header);
  for (table.First(); !table.Eof(); table.Next()) {
    if (!Invoices.contains(KeyOf(table))) continue;
    writer.WriteLine(JoinedFields(table, Fields));
    Step();
  }
  // Without matches Step() is never called, so the finished state has to be shown separately. The
  // file then holds just its header.
  if (rows == 0) ShowEmptyDone();
  writer.Close();
}

// Sets the text before switching the filter on, then moves to the first match. The loops in
// ExportText start reading without a First() of their own and depend on that. Both values pass
// through q() because they are placed inside a filter expression.
void TForm70::SelectInvoice(comp::TTdbTable& Table, comp::TTdbTable& Invoice) {
  Table.SetFilterText(u"SZALL=" + q(Text(Invoice, u"SZALL")) + u" and SZLASZ=" +
                      q(Text(Invoice, u"SZLASZ")));
  Table.SetFiltered(true);
  Table.First();
}

void TForm70::ExportText() {
  const std::u16string fileName = FileName();
  if (!MayWrite(fileName)) return;
  comp::TTdbTable& invoice = Table(u"Szamla");
  comp::TTdbTable& items = Table(u"Szamla_Tet");
  comp::TTdbTable& links = Table(u"Szamla_Tet_Mtars");
  TExportWriter writer{std::filesystem::path(fileName)};
  StartProgress(SelectedRows(invoice));
  for (invoice.First(); !invoice.Eof(); invoice.Next()) {
    // The index is also passed to InvoiceValueLine, which looks up the widths in the same
    // kBlockLines entry that supplied the heading.
    for (size_t line = 0; line < std::size(kBlockLines); ++line) {
      writer.WriteLine(kBlockLines[line].Heading);
      std::vector<std::u16string> values;
      for (const TColumn& column : kBlockLines[line].Columns)
        if (!column.Field.empty()) values.push_back(Text(invoice, column.Field));
      writer.WriteLine(InvoiceValueLine(line, values));
      writer.WriteLine();
    }
    writer.WriteLine();
    writer.WriteLine(u"Számla tételek");
    writer.WriteLine(std::u16string(14, u'-'));
    writer.WriteLine();
    writer.WriteLine(
        u"Tét. sz.  Cikkszám         Megnevezés                                Menny.  Egység ár  "
        u"Nettó ár   ÁFA%  ÁFA        Bruttó ár  Megjegyzés");
    // An invoice without items or links gets no blank line for them.
    SelectInvoice(items, invoice);
    for (; !items.Eof(); items.Next())
      writer.WriteLine(ColumnsLine(items, kItemColumns));
    writer.WriteLine();
    writer.WriteLine();
    writer.WriteLine(u"Számla tételekhez társított motorok");
    writer.WriteLine(std::u16string(35, u'-'));
    writer.WriteLine();
    writer.WriteLine(u"Tét. sz.  Társított motor");
    // The links are selected by invoice, not by item, so they form one list per invoice and TETSZ
    // tells which item a motor belongs to.
    SelectInvoice(links, invoice);
    for (; !links.Eof(); links.Next())
      writer.WriteLine(ColumnsLine(links, kLinkColumns));
    writer.WriteLine();
    writer.WriteLine();
    writer.WriteLine(std::u16string(147, u'_'));
    writer.WriteLine();
    writer.WriteLine();
    // Progress counts invoices, matching the total given to StartProgress; items and links do not
    // advance it.
    Step();
  }
  writer.Close();
}

}  // namespace

std::u16string InvoiceValueLine(size_t Line, std::span<const std::u16string> Values) {
  std::u16string text;
  if (Line >= std::size(kBlockLines)) return text;
  const TValueLine& line = kBlockLines[Line];
  for (size_t i = 0; i < Values.size() && i < std::size(line.Columns); ++i) {
    if (i > 0) text.append(line.Gaps[i - 1], u' ');
    text += PadRight(Values[i], line.Columns[i].Width);
  }
  return text;
}

void RegisterInvoiceExport() {
  // Registers just the way to create the form; the form itself is built when the factory is
  // called.
  Forms().SetFactory(u"TForm70", []() -> TForm& { return Application().CreateForm<TForm70>(); });
}

}  // namespace tvl::app::partners
