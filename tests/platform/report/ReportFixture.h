// Shared pieces of the report tests: a report whose laid-out pages a test
// can read, the list template of the application's register lists (title
// and column label above, one field per row, print time and page number
// below), data sets of named rows, and a fixed print time.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/report/Report.h"
#include "platform/report/ReportLayout.h"
#include "tests/platform/report/ReportTestData.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::report::test {

using tvl::db::TFieldType;

inline std::string Utf8(std::u16string_view Text) {
  return QString::fromStdU16String(std::u16string(Text)).toStdString();
}

// A report whose layout the test reads.
class TInspectableReport : public TReport {
 public:
  using TReport::Layout;
  using TReport::TReport;

  // Every printed line of each page, in print order.
  std::vector<std::vector<std::u16string>> PageTexts() {
    Prepare();
    std::vector<std::vector<std::u16string>> Out;
    for (const TLaidPage& Page : Layout().Pages) {
      Out.emplace_back();
      for (const TLaidBand& Band : Page.Bands)
        for (const TLaidItem& Item : Band.Items)
          for (const std::u16string& Line : Item.Lines)
            Out.back().push_back(Line);
    }
    return Out;
  }
};

inline constexpr std::u16string_view kListTitle = u"Motor típus törzs adatainak listája";

// The lookup lists' layout: header 20 mm, detail 5 mm, footer 10 mm, so 49
// rows fill an A4 page.
inline void BuildList(TReport& Report, TDataSet* Data) {
  Report.DataSet = Data;
  Report.ReportTitle = std::u16string(kListTitle);
  TReportBand& Header = Report.AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", 20);
  auto& Title = Header.Add<TReportLabel>(u"Label1", TReportBounds{0, 2, 190, 8}, kListTitle);
  Title.Alignment = TAlignment::taCenter;
  Title.Font = {14, true, false, true};
  Header.Add<TReportLabel>(u"Label2", TReportBounds{0, 13, 60, 5}, u"Motor típus:").Font.Bold =
      true;
  TReportBand& Detail = Report.AddBand(TReportBandType::rbDetail, u"DetailBand1", 5);
  Detail.Add<TReportDBText>(u"DBText1", TReportBounds{10, 0, 120, 5}, Data, u"TIP");
  TReportBand& Footer = Report.AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10);
  Footer.Add<TReportSysData>(u"SysData1", TReportBounds{0, 2, 60, 5},
                             TReportSysDataKind::sdDateTime);
  Footer
      .Add<TReportSysData>(u"SysData2", TReportBounds{150, 2, 40, 5},
                           TReportSysDataKind::sdPageNumber, u". oldal")
      .Alignment = TAlignment::taRightJustify;
}

inline std::u16string RowName(int Row) {
  return u"Tőrűs motor " + QString::number(Row).toStdU16String();
}

// One string column TIP with Rows rows "Tőrűs motor 1" ...
inline std::unique_ptr<TRowsDataSet> NamedRows(int Rows) {
  auto Data = std::make_unique<TRowsDataSet>(
      std::vector<TRowsDataSet::TColumn>{{u"TIP", TFieldType::ftString, 40}});
  for (int I = 1; I <= Rows; ++I)
    Data->AddRow({RowName(I)});
  Data->Open();
  return Data;
}

// The list report over Rows named rows.
struct TNamedList {
  std::unique_ptr<TRowsDataSet> Data;
  TInspectableReport Report{u"List"};
  explicit TNamedList(int Rows) : Data(NamedRows(Rows)) { BuildList(Report, Data.get()); }
};

// 2026.12.12 10:30:00 as the print time.
class FixedPrintTime {
 public:
  FixedPrintTime() {
    tvl::db::TDateTime Day = 0;
    tvl::db::TryEncodeDate(2026, 12, 12, Day);
    FSource.SetNow(Day + 10.5 / 24);
  }

 private:
  tvl::os::FixedDateTime FSource{0};
  tvl::os::ScopedDateTimeSource FScope{FSource};
};

// A fresh folder for the files a test writes.
class TempDir {
 public:
  TempDir() {
    FPath = std::filesystem::temp_directory_path() /
            ("tvl_report_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter()));
    std::filesystem::create_directories(FPath);
  }
  ~TempDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  std::string File(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  static int& Counter() {
    static int Value = 0;
    return Value;
  }
  std::filesystem::path FPath;
};

}  // namespace tvl::report::test
