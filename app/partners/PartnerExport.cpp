/*
 * Writes the supplier and manufacturer registers to a file, either as CSV lines or as labelled
 * text blocks divided by dashes. TPartnerExport holds the common path: both formats pass a row
 * writer to one private loop, which asks for permission, opens the file, walks the table and
 * reports progress. The concrete windows supply the table, the CSV header with its fields, and the
 * text block. The loop works on the data module's own table, so it exports the rows that table
 * currently presents and moves its current row.
 */
#include "app/partners/PartnerExport.h"

#include <string>
#include <string_view>

#include "app/shell/DataModule.h"
#include "app/shell/ExportFlow.h"
#include "app/shell/ExportText.h"
#include "app/shell/FormRegistry.h"
#include "platform/dataset/Fields.h"

namespace tvl::app::partners {

namespace {

using namespace tvl::ui;

// The labels are matched by position, not by number: Label8 stands before Label7.
constexpr TExportLabels kLabels = {u"Label3", u"Label4", u"Label8", u"Label7"};

// Without leading and trailing blanks.
std::u16string Trimmed(std::u16string_view Text) {
  // Blank or empty text returns at once, as there is no last character to measure to. For "  1011
  // " first is 2 and the last non-blank is 5, so 5 - 2 + 1 = 4 characters are kept.
  const size_t first = Text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  return std::u16string(Text.substr(first, Text.find_last_not_of(u' ') - first + 1));
}

// A register's export: its table, CSV header and fields; the TEXT block
// comes from the window.
class TPartnerExport : public TExportForm {
 protected:
  // Table name, header and fields are kept as views, not copies, so they must outlive the window;
  // the derived classes pass literals and constant arrays.
  TPartnerExport(std::u16string_view Name, std::u16string_view Caption,
                 std::u16string_view TableName, std::u16string_view CsvHeader,
                 std::span<const std::u16string_view> CsvFields)
      : TExportForm(Name, Caption, kLabels),
        FTableName(TableName),
        FCsvHeader(CsvHeader),
        FCsvFields(CsvFields) {
    OnShow = [this](TComponent&) { ResetWindow(); };
  }

  comp::TTdbTable& Table() { return DataModule2()->tbl(FTableName); }
  tvl::db::TDataSet& Exported() override { return Table(); }
  void RefreshTables() override { Table().Refresh(); }

  // Header and fields are separate lists matched only by order, so a column added to one must be
  // added to the other at the same place.
  void ExportCsv() override {
    Export([this](TExportWriter& Writer) { Writer.WriteLine(JoinedFields(Table(), FCsvFields)); },
           FCsvHeader);
  }
  // The empty header means the file starts directly with the first block; a line of 99 dashes
  // closes each block, the last one too.
  void ExportText() override {
    Export(
        [this](TExportWriter& Writer) {
          WriteBlock(Writer, Table());
          Writer.WriteLine(std::u16string(99, u'-'));
        },
        {});
  }

  // Writes the current row only; it must not move Row, because Export is stepping through the same
  // table.
  virtual void WriteBlock(TExportWriter& Writer, tvl::db::TDataSet& Row) = 0;

  static std::u16string Text(tvl::db::TDataSet& Row, std::u16string_view Field) {
    return Row.FieldByName(Field).DisplayText();
  }

 private:
  template <class F>
  void Export(F WriteRow, std::u16string_view Header) {
    const std::u16string fileName = FileName();
    // Asked before the writer is created, so a refusal leaves without opening the file or starting
    // the progress display.
    if (!MayWrite(fileName)) return;
    comp::TTdbTable& table = Table();
    TExportWriter writer{std::filesystem::path(fileName)};
    // The total is taken before the walk, and each row then counts as one Step.
    StartProgress(SelectedRows(table));
    if (!Header.empty()) writer.WriteLine(Header);
    for (table.First(); !table.Eof(); table.Next()) {
      WriteRow(writer);
      Step();
    }
    writer.Close();
  }

  std::u16string_view FTableName;
  std::u16string_view FCsvHeader;
  std::span<const std::u16string_view> FCsvFields;
};

// Eleven fields in the order of the eleven heads in TForm66's CSV header.
constexpr std::u16string_view kSupplierFields[] = {u"SZALL", u"ADOSZ", u"BANKSZLA", u"IRSZ",
                                                   u"TELEP", u"UTCA",  u"HAZSZ",    u"TEL",
                                                   u"FAX",   u"EMAIL", u"INTERNET"};

class TForm66 : public TPartnerExport {
 public:
  TForm66()
      : TPartnerExport(u"Form66", u" Szállító adatok exportálása:", u"Szall",
                       u"Szállító;Adószám;Bankszámla szám;Ir. sz.;Település;Utca; Ház "
                       u"szám;Telefon;Fax;E-mail;Internet cím",
                       kSupplierFields) {}

 protected:
  void WriteBlock(TExportWriter& Writer, tvl::db::TDataSet& Row) override {
    Writer.WriteLine(u"Szállító        : " + Text(Row, u"SZALL"));
    Writer.WriteLine(u"Adószám:        : " + Text(Row, u"ADOSZ"));
    Writer.WriteLine(u"Bankszámla szám : " + Text(Row, u"BANKSZLA"));
    // The four address fields are trimmed first, so that blanks around them do not widen the gaps
    // in the joined line.
    Writer.WriteLine(u"Cím             : " + Trimmed(Text(Row, u"IRSZ")) + u" " +
                     Trimmed(Text(Row, u"TELEP")) + u" " + Trimmed(Text(Row, u"UTCA")) + u" " +
                     Trimmed(Text(Row, u"HAZSZ")));
    Writer.WriteLine(u"Telefon         : " + Text(Row, u"TEL"));
    Writer.WriteLine(u"FAX             : " + Text(Row, u"FAX"));
    Writer.WriteLine(u"E-mail          : " + Text(Row, u"EMAIL"));
    Writer.WriteLine(u"Internet cím    : " + Text(Row, u"INTERNET"));
  }
};

// Eight fields for eight heads. The description LEIR is not among them and appears only in the
// text export.
constexpr std::u16string_view kManufacturerFields[] = {u"GYART", u"ORSZ", u"CIM",   u"TEL",
                                                       u"FAX",   u"UINT", u"EMAIL", u"WWW"};

class TForm67 : public TPartnerExport {
 public:
  TForm67()
      : TPartnerExport(u"Form67", u" Gyártó adatok exportálása:", u"T_Gyarto",
                       u"Gyártó;Ország;Cím;Telefon;Fax;Ügyintéző;E-mail;Internet cím",
                       kManufacturerFields) {}

 protected:
  void WriteBlock(TExportWriter& Writer, tvl::db::TDataSet& Row) override {
    Writer.WriteLine(u"Gyártó       : " + Text(Row, u"GYART"));
    Writer.WriteLine(u"Ország       : " + Text(Row, u"ORSZ"));
    Writer.WriteLine(u"Cím          : " + Text(Row, u"CIM"));
    Writer.WriteLine(u"Telefon      : " + Text(Row, u"TEL"));
    Writer.WriteLine(u"FAX          : " + Text(Row, u"FAX"));
    Writer.WriteLine(u"Ügyintéző    : " + Text(Row, u"UINT"));
    Writer.WriteLine(u"E-mail       : " + Text(Row, u"EMAIL"));
    Writer.WriteLine(u"Internet cím : " + Text(Row, u"WWW"));
    const std::vector<std::u16string> lines = WrapLines(Text(Row, u"LEIR"), kDescriptionWidth);
    // An empty description still gets its label, and returning here keeps front() from being
    // called on an empty list.
    if (lines.empty()) {
      Writer.WriteLine(u"Leírás       : ");
      return;
    }
    Writer.WriteLine(u"Leírás       : " + lines.front());
    // The 15 blanks equal the width of the label with its colon and blank, so continuation lines
    // start under the first line's text.
    for (size_t i = 1; i < lines.size(); ++i)
      Writer.WriteLine(std::u16string(15, u' ') + lines[i]);
  }
};

}  // namespace

// Only factories are stored here; a window is created when its factory is called.
void RegisterExportWindows() {
  Forms().SetFactory(u"TForm66", []() -> TForm& { return Application().CreateForm<TForm66>(); });
  Forms().SetFactory(u"TForm67", []() -> TForm& { return Application().CreateForm<TForm67>(); });
  RegisterInvoiceExport();
}

}  // namespace tvl::app::partners
