// Pieces the register's printed sheets and lists share: the label/value
// lines of a detail band, the motor's general data and state lines, and
// the page footer.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/Report.h"

namespace tvl::db {
class TDataSet;
}

namespace tvl::app {

struct TReportPair {
  std::u16string_view Label, Field;
};
using TReportLine = std::vector<TReportPair>;

// The printed label of a motor field: the sheets' own where they shorten
// the data model's label, else the model's label ("Egyéb - A" printed as
// "Egyéb -A"); followed by a colon.
std::u16string_view MotorPrintLabel(std::u16string_view Field);

// Printed lines over the motor fields in the order the windows list them:
// from the field First on, line i takes the next Lengths[i] fields, passing
// over those named in Skip.
std::vector<TReportLine> MotorLines(std::u16string_view First,
                                    std::initializer_list<size_t> Lengths,
                                    std::initializer_list<std::u16string_view> Skip = {});

// The motor's general data, nine lines from the maker to the "Egyéb -D"
// field.
const std::vector<TReportLine>& MotorGeneralLines();
// Running, storage place, in store, condition, faulty.
const TReportLine& MotorStateLine();
// The installation place and the last and next inspection and maintenance.
const std::vector<TReportLine>& MotorPlaceDateLines();

inline constexpr double kReportLine = 5;
inline constexpr double kReportFontSize = 8;

// How a writer names what it lays out.
struct TReportLineStyle {
  std::u16string_view RulePrefix;  // the name prefix of a rule
};

// Lays a band out from the top down, naming items Prefix + a running
// number from First so that no name of one band repeats in another.
class TReportBandWriter {
 public:
  TReportBandWriter(tvl::report::TReportBand& Band, tvl::db::TDataSet& Rows, double Width,
                    const TReportLineStyle& Style, int First = 1)
      : FBand(Band), FRows(Rows), FWidth(Width), FStyle(Style), FCount(First - 1) {}

  // The pairs of one printed line: up to three in columns of a third; more
  // each as wide as its label plus an equal share of what the labels
  // leave. Each label is as wide as its text prints; the last value of a
  // line has the rest of the line. A value longer than its room is cut at
  // its end.
  void Line(const TReportLine& Pairs);
  void Lines(const std::vector<TReportLine>& Block);
  void Rule(std::u16string_view Heading = {});
  // Caption, then the row's MEGJ below it.
  void Remarks(std::u16string_view Caption);
  double Height() const { return FTop + 1; }

 protected:
  // A bold caption across the band.
  void Label(std::u16string_view Text);
  std::u16string Next(std::u16string_view Prefix);

  tvl::report::TReportBand& FBand;
  tvl::db::TDataSet& FRows;
  double FWidth;
  TReportLineStyle FStyle;
  double FTop = 0;
  int FCount;
};

// The centred title of a page header band.
void AddReportTitle(tvl::report::TReportBand& Header, std::u16string_view Title, double Width);
// The footer band: printing time on the left, page number on the right.
void AddReportFooter(tvl::report::TReport& Report, double Width);

}  // namespace tvl::app
