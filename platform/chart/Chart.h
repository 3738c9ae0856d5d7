// Charts: a control that draws one series of points (value, label, colour)
// under a title of text lines, on Qt Charts.
//
// The model (title lines, the series and its points) is what the owner set
// and reads back unchanged; the picture follows every change of the model at
// once. A series is a component made on its chart (Chart.Create<TPieSeries>
// (u"Series1")) and owned by the chart's form, like every other component.
// Legend, axes of a pie, zooming and panning are off. Everything runs on the
// user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"

class QChart;
class QImage;

namespace tvl::ui {

class TChart;

struct TChartPoint {
  double Value;
  std::u16string Label;
  TColor Color;
};

// The points of a chart; TPieSeries and TBarSeries (Series.h) draw them.
class TChartSeries : public TComponent {
 public:
  ~TChartSeries() override;

  int Count() const { return static_cast<int>(FPoints.size()); }
  // requires: 0 <= Index < Count.
  const TChartPoint& Point(int Index) const { return FPoints.at(static_cast<size_t>(Index)); }
  void Clear();
  // Appends a point; returns its index.
  int Add(double AValue, std::u16string_view ALabel, TColor AColor);
  // nullptr once the chart is gone.
  TChart* ParentChart() const { return FChart; }

 protected:
  // AChart must be a TChart (EInvalidOperation otherwise).
  TChartSeries(TControl& AChart, std::u16string_view AName);
  // Adds the Qt series of the points (and its axes) to Chart.
  virtual void Draw(QChart& Chart) const = 0;

 private:
  friend class TChart;
  TChart* FChart;
  std::vector<TChartPoint> FPoints;
};

// The title over the chart: lines of text, drawn one under the other.
class TChartTitle {
 public:
  void Clear();
  void Add(std::u16string_view Line);
  const std::vector<std::u16string>& Lines() const { return FLines; }

 private:
  friend class TChart;
  explicit TChartTitle(TChart& AChart) : FChart(AChart) {}
  TChart& FChart;
  std::vector<std::u16string> FLines;
};

class TChart : public TControl {
 public:
  TChart(TControl& AParent, std::u16string_view AName);
  ~TChart() override;

  TChartTitle& Title() { return FTitle; }
  const TChartTitle& Title() const { return FTitle; }
  // The series in the order they were made.
  const std::vector<TChartSeries*>& Series() const { return FSeries; }
  // The chart drawn offscreen at AWidth × AHeight pixels (white background),
  // whatever size the control has.
  QImage RenderToImage(int AWidth, int AHeight) const;

 private:
  friend class TChartSeries;
  friend class TChartTitle;
  // Brings the picture in line with the model.
  void Changed();
  // Width: of the picture, in pixels; the title is laid out to it.
  void Draw(QChart& Chart, int Width) const;

  TChartTitle FTitle{*this};
  std::vector<TChartSeries*> FSeries;
};

}  // namespace tvl::ui
