// The two kinds of series a chart draws.
#pragma once

#include <string_view>

#include "platform/chart/Chart.h"

namespace tvl::ui {

// Slices in the order of the points, each its point's share of the sum of the
// values, in the point's colour, labelled with the point's label beside it.
// Points with value 0 draw no slice; a pie whose values sum to 0 draws none.
class TPieSeries : public TChartSeries {
 public:
  TPieSeries(TControl& AChart, std::u16string_view AName) : TChartSeries(AChart, AName) {}

 protected:
  void Draw(QChart& Chart) const override;
};

// One bar per point from a value axis starting at 0, in the point's colour,
// labelled with its value; the point labels stand under the bars.
class TBarSeries : public TChartSeries {
 public:
  TBarSeries(TControl& AChart, std::u16string_view AName) : TChartSeries(AChart, AName) {}

 protected:
  void Draw(QChart& Chart) const override;
};

}  // namespace tvl::ui
