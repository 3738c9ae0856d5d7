// Band reports: a report is data (a page, bands, items) laid out from the
// data sets it is bound to, then previewed, printed or exported as PDF and as
// an XML dump. This header includes no Qt, so the application's templates
// describe themselves with it alone.
//
// Page: A4 portrait by default, every length in millimetres, 10 mm margins.
// Bands stack from the top margin down: the page header on every page (on
// the first only with FirstPageHeader), then the detail band once per row of
// the report's data set, each followed by the sub-detail bands in the order
// they were added; the page footer sits at the bottom margin of every page
// (on the last only with LastPageFooter) and its height is kept free on every
// page.
//
// Data: the report walks its data set with First and Next, so the data set's
// AfterScroll fires once per row, in the data set's own index order and under
// its own filter; the report never changes either and leaves the data set
// after its last row. A report without a data set prints its detail band
// once. A sub-detail band walks its own data set the same way after each
// detail row (the rows its master link or filter presents); without a data
// set it prints once per detail row. With no rows and PrintIfEmpty the report
// is one page with header and footer; without PrintIfEmpty it has no page
// (Print then prints nothing; a PDF holds one empty page).
//
// Stretching: a data-aware rich-text item (TReportDBRichText) wraps its text
// into as many lines as it needs; the band grows by the extra lines and the
// items below the memo move down with it. A band that does not fit the rest
// of the page goes to the next page; one that holds a memo is cut between
// two lines instead, and the rest continues at the top of the next page's
// band area, so no line is lost.
//
// Texts of data items are the fields' display texts. A text of one line
// (label, data text, system data) that is wider than its item is cut at the
// item's right edge and ends in "…"; memos wrap instead. System data give the
// date and time of printing (from the platform's date-time source, taken
// once per layout) and the page number.
//
// Failures (a closed data set, a field that does not exist, no printer, an
// unwritable file) raise EReportError or the data set's own exception to the
// caller; a half-written file is removed.
//
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/SysUtils.h"
#include "platform/ui/Controls.h"

namespace tvl::db {
class TDataSet;
}

namespace tvl::report {

using tvl::db::TDataSet;
using tvl::ui::TAlignment;

class EReportError : public tvl::db::Exception {
 public:
  using Exception::Exception;
};

// Position and size inside a band, in millimetres.
struct TReportBounds {
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
};

// Type size in points; the face is DejaVu Sans, embedded in every PDF.
struct TReportFont {
  double Size = 10;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
};

// The width in millimetres that Text takes on one line in Font, as every
// output prints it; a template places what follows a label behind it.
double TextWidth(std::u16string_view Text, const TReportFont& Font);

enum class TReportItemKind { Label, DBText, DBRichText, DBImage, SysData, Rule };

class TReportBand;

class TReportItem {
 public:
  virtual ~TReportItem() = default;
  TReportItem(const TReportItem&) = delete;
  TReportItem& operator=(const TReportItem&) = delete;

  const std::u16string& Name() const { return FName; }
  TReportItemKind Kind() const { return FKind; }
  TReportBand* Band() const { return FBand; }

  TReportBounds Bounds;
  TReportFont Font;
  TAlignment Alignment = TAlignment::taLeftJustify;

 protected:
  TReportItem(TReportItemKind AKind, std::u16string_view AName, TReportBounds ABounds)
      : Bounds(ABounds), FName(AName), FKind(AKind) {}

 private:
  friend class TReportBand;
  std::u16string FName;
  TReportItemKind FKind;
  TReportBand* FBand = nullptr;
};

// A fixed text; its caption may be changed before a preview or export.
class TReportLabel : public TReportItem {
 public:
  TReportLabel(std::u16string_view AName, TReportBounds ABounds, std::u16string_view ACaption)
      : TReportItem(TReportItemKind::Label, AName, ABounds), FCaption(ACaption) {}
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(std::u16string_view Value) { FCaption = Value; }

 private:
  std::u16string FCaption;
};

// Items that show a field of a data set's current row.
class TReportDataItem : public TReportItem {
 public:
  TDataSet* DataSet() const { return FDataSet; }
  const std::u16string& DataField() const { return FDataField; }

 protected:
  TReportDataItem(TReportItemKind AKind, std::u16string_view AName, TReportBounds ABounds,
                  TDataSet* ADataSet, std::u16string_view ADataField)
      : TReportItem(AKind, AName, ABounds), FDataSet(ADataSet), FDataField(ADataField) {}

 private:
  TDataSet* FDataSet;
  std::u16string FDataField;
};

// The field's display text on one line.
class TReportDBText : public TReportDataItem {
 public:
  TReportDBText(std::u16string_view AName, TReportBounds ABounds, TDataSet* ADataSet,
                std::u16string_view ADataField)
      : TReportDataItem(TReportItemKind::DBText, AName, ABounds, ADataSet, ADataField) {}
};

// The field's text wrapped into lines; stretches its band (see the top).
// Bounds.Height is the least height it takes.
class TReportDBRichText : public TReportDataItem {
 public:
  TReportDBRichText(std::u16string_view AName, TReportBounds ABounds, TDataSet* ADataSet,
                    std::u16string_view ADataField)
      : TReportDataItem(TReportItemKind::DBRichText, AName, ABounds, ADataSet, ADataField) {}
};

// The field's bitmap (a BMP stream) scaled to fit its bounds, keeping its
// proportions, centred. An empty or unreadable value prints nothing.
class TReportDBImage : public TReportDataItem {
 public:
  TReportDBImage(std::u16string_view AName, TReportBounds ABounds, TDataSet* ADataSet,
                 std::u16string_view ADataField)
      : TReportDataItem(TReportItemKind::DBImage, AName, ABounds, ADataSet, ADataField) {}
};

enum class TReportSysDataKind {
  sdDate,        // "YYYY.MM.DD"
  sdTime,        // "HH:MM:SS"
  sdDateTime,    // "YYYY.MM.DD HH:MM:SS"
  sdPageNumber,  // 1, 2, ...
};

// Prefix, the value, Suffix ("1. oldal" is sdPageNumber with Suffix ". oldal").
class TReportSysData : public TReportItem {
 public:
  TReportSysData(std::u16string_view AName, TReportBounds ABounds, TReportSysDataKind AData,
                 std::u16string_view ASuffix = {})
      : TReportItem(TReportItemKind::SysData, AName, ABounds), Data(AData), Suffix(ASuffix) {}
  TReportSysDataKind Data;
  std::u16string Prefix;
  std::u16string Suffix;
};

// A separator: Heading followed by Char ("-" or "=") repeated to the item's
// width, one character per Pitch millimetres.
class TReportRule : public TReportItem {
 public:
  TReportRule(std::u16string_view AName, TReportBounds ABounds, char16_t AChar = u'-',
              std::u16string_view AHeading = {})
      : TReportItem(TReportItemKind::Rule, AName, ABounds), Char(AChar), Heading(AHeading) {}
  char16_t Char;
  std::u16string Heading;
  double Pitch = 2.0;
  // The printed text.
  std::u16string Text() const;
};

enum class TReportBandType { rbPageHeader, rbDetail, rbSubDetail, rbPageFooter };

class TReportBand {
 public:
  TReportBand(TReportBandType AType, std::u16string_view AName, double AHeight)
      : Height(AHeight), FType(AType), FName(AName) {}
  TReportBand(const TReportBand&) = delete;
  TReportBand& operator=(const TReportBand&) = delete;

  TReportBandType Type() const { return FType; }
  const std::u16string& Name() const { return FName; }

  // Makes an item T(Args...) on the band and keeps it.
  template <class T, class... A>
  T& Add(A&&... Args) {
    auto Made = std::make_unique<T>(std::forward<A>(Args)...);
    T& Result = *Made;
    Made->FBand = this;
    FItems.push_back(std::move(Made));
    return Result;
  }
  const std::vector<std::unique_ptr<TReportItem>>& Items() const { return FItems; }
  // The item named Name, nullptr for none.
  TReportItem* FindItem(std::u16string_view Name) const;

  double Height;  // least height, millimetres
  // Sub-detail bands: the rows to print after each detail row (nullptr: once).
  TDataSet* DataSet = nullptr;

 private:
  TReportBandType FType;
  std::u16string FName;
  std::vector<std::unique_ptr<TReportItem>> FItems;
};

struct TReportPage {
  double Width = 210;  // A4 portrait
  double Length = 297;
  double LeftMargin = 10;
  double TopMargin = 10;
  double RightMargin = 10;
  double BottomMargin = 10;
  int Zoom = 100;  // the preview's first zoom, percent
};

struct TReportLayout;

class TReport {
 public:
  explicit TReport(std::u16string_view AName);
  virtual ~TReport();
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  const std::u16string& Name() const { return FName; }
  // The document's title in the preview's caption and the PDF's information.
  std::u16string ReportTitle;
  TReportPage Page;
  // The rows of the detail band; nullptr: the detail band prints once.
  TDataSet* DataSet = nullptr;
  bool FirstPageHeader = true;
  bool LastPageFooter = true;
  bool PrintIfEmpty = true;

  // Makes a band; at most one page header, detail and page footer.
  // Raises EReportError for a second one.
  TReportBand& AddBand(TReportBandType AType, std::u16string_view AName, double AHeight);
  const std::vector<std::unique_ptr<TReportBand>>& Bands() const { return FBands; }
  TReportBand* FindBand(std::u16string_view Name) const;
  // The item named Name on any band, nullptr for none.
  TReportItem* FindItem(std::u16string_view Name) const;

  // Walks the data and lays the pages out; every call below prepares anew.
  // Returns the number of pages.
  int Prepare();
  int PageCount() const;

  // Shows the prepared pages in the modal preview form (its name is
  // PreviewFormName), from which the user zooms, turns pages, prints and
  // exports; returns when the user closes it.
  void Preview();
  static constexpr std::u16string_view PreviewFormName = u"ReportPreview";
  // Prints on the shared printer that the printer set-up dialog configures.
  void Print();
  // Writes the pages as a PDF with the fonts embedded.
  void ExportToPdf(const std::string& Path);
  // Writes the structured dump (pages, bands, items with their texts in
  // print order) as UTF-8 XML.
  void ExportToXml(const std::string& Path);
  // The files the program keeps for itself (its database): a path for which
  // Rule answers true is never replaced by an export, which fails as for a
  // file that cannot be created. No rule: every path may be written.
  using TKeptFileRule = bool (*)(const std::string& Path);
  static void SetKeptFileRule(TKeptFileRule Rule);
  // Renders page PageNumber (from 1) as a PNG picture at Dpi.
  void SavePageImage(int PageNumber, const std::string& Path, int Dpi = 96);

 protected:
  const TReportLayout& Layout() const { return *FLayout; }

 private:
  friend class TReportPreview;
  // The shared printer takes the report's page, with no margins of its own.
  void ReadyPrinter();
  void PrintLayout();
  void PdfOfLayout(const std::string& Path);
  void XmlOfLayout(const std::string& Path);

  std::u16string FName;
  std::vector<std::unique_ptr<TReportBand>> FBands;
  std::unique_ptr<TReportLayout> FLayout;
};

}  // namespace tvl::report
