// The chart control: pie shares and bar heights as drawn, the readable model,
// and the pictures of both kinds inside a form.
#include <gtest/gtest.h>

#include <QBarCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDialog>
#include <QGraphicsTextItem>
#include <QImage>
#include <QValueAxis>

#include <cmath>
#include <string>
#include <vector>

#include "platform/chart/Chart.h"
#include "platform/chart/Series.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Graphics.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::ui::test {
namespace {

using Charts = GuiTest;

// Green is 192 here, with red and blue at 0, so it clears the limit of 150 in HueOf and counts as
// Hue::Green.
constexpr TColor clChartGreen = 0x00C000;

// Pixels clearly of one of the three pure colours (edges blend into white).
enum class Hue { Other, Red, Green, Blue };
// At most one test can match, because each wants its own channel high and the two others below 80.
// Anything else is Other: a red edge pixel half blended into white is about (255, 128, 128), and
// its green of 128 fails the red test. White, grey and black text drop out the same way.
Hue HueOf(QRgb P) {
  const int R = qRed(P), G = qGreen(P), B = qBlue(P);
  if (R > 180 && G < 80 && B < 80) return Hue::Red;
  if (G > 150 && R < 80 && B < 80) return Hue::Green;
  if (B > 180 && R < 80 && G < 80) return Hue::Blue;
  return Hue::Other;
}

// The start values stand for "nothing seen": Top lies below any picture row and Bottom above row
// 0, so the first pixel found replaces both. Both ends count, so rows 10 to 12 give a height of 3,
// and an extent without pixels gives 0.
struct Extent {
  long Pixels = 0;
  int Top = 1 << 30;
  int Bottom = -1;
  int Height() const { return Bottom < Top ? 0 : Bottom - Top + 1; }
};

// Takes every pixel of one hue in the whole picture as one shape. Two bars of the same colour
// would merge into a single extent, so a test that measures bars must give each its own colour.
Extent Measure(const QImage& Image, Hue Wanted) {
  Extent E;
  for (int Y = 0; Y < Image.height(); ++Y) {
    for (int X = 0; X < Image.width(); ++X) {
      if (HueOf(Image.pixel(X, Y)) != Wanted) continue;
      ++E.Pixels;
      E.Top = std::min(E.Top, Y);
      E.Bottom = std::max(E.Bottom, Y);
    }
  }
  return E;
}

TEST_F(Charts, PieSlicesKeepTheSharesOfTheirValues) {
  struct Case {
    double Item;
    double Rest;
  };
  const Case Cases[] = {{67, 33}, {100, 0}, {12, 88}, {0, 100}};
  auto& Form = Application().CreateForm<TForm>(u"Form178");
  auto& Chart = Form.Create<TChart>(u"Chart1");
  auto& Series1 = Chart.Create<TPieSeries>(u"Series1");
  // All cases share one series, so each begins with Clear; otherwise the slices of the case before
  // would still take their share of the pie.
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Item << " and " << C.Rest);
    Series1.Clear();
    Series1.Add(C.Item, u"Tétel", clBlue);
    Series1.Add(C.Rest, u"Egyéb", clRed);
    const QImage Image = Chart.RenderToImage(400, 400);
    ASSERT_EQ(Image.size(), QSize(400, 400));
    // The area of a slice is proportional to its share, so counting pixels measures the angle.
    // Only blue and red go into the total, which leaves out the background and the blended edges.
    // For 67 and 33 the blue part must lie between 0.64 and 0.70. The two values of a case must
    // add up to 100, since Item / 100 is taken as the expected share.
    const long Blue = Measure(Image, Hue::Blue).Pixels;
    const long Red = Measure(Image, Hue::Red).Pixels;
    // A tenth of the picture is 16000 pixels. As an ASSERT it also stops the test before the
    // division below could run with a total of 0.
    ASSERT_GT(Blue + Red, 400 * 400 / 10) << "the pie covers a fair part of the picture";
    EXPECT_NEAR(static_cast<double>(Blue) / static_cast<double>(Blue + Red), C.Item / 100, 0.03);
    if (C.Rest == 0) {
      EXPECT_EQ(Red, 0) << "a slice of 0 draws nothing";
    }
    if (C.Item == 0) {
      EXPECT_EQ(Blue, 0);
    }
  }
}

TEST_F(Charts, BarsStandInTheirColoursAtHeightsOfTheirValues) {
  auto& Form = Application().CreateForm<TForm>(u"Form183");
  auto& Chart = Form.Create<TChart>(u"Chart1");
  auto& Series1 = Chart.Create<TBarSeries>(u"Series1");
  Series1.Add(4, u"1. dátum kat.", clBlue);
  Series1.Add(0, u"2. dátum kat.", clChartGreen);
  // Three different hues let Measure tell the bars apart, and the zero stands in the middle so
  // that a missing bar cannot be mistaken for the end of the row.
  Series1.Add(2, u"3. dátum kat.", clRed);

  const QImage Image = Chart.RenderToImage(400, 400);
  const Extent Four = Measure(Image, Hue::Blue);
  const Extent Zero = Measure(Image, Hue::Green);
  const Extent Two = Measure(Image, Hue::Red);
  // Guards the division below and keeps rounding small: against a bar of 21 pixels, one pixel more
  // or less on the tall bar moves the ratio by about 0.05, still inside the tolerance of 0.06.
  ASSERT_GT(Two.Height(), 20);
  EXPECT_NEAR(static_cast<double>(Four.Height()) / Two.Height(), 2.0, 0.06);
  EXPECT_EQ(Zero.Pixels, 0) << "a bar of 0 has no height";
  EXPECT_NEAR(Four.Bottom, Two.Bottom, 1) << "bars stand on one base line";

  // The point labels stand under the bars, one per bar, in order.
  auto* View = static_cast<QChartView*>(Chart.Handle());
  const auto Axes = View->chart()->axes(Qt::Horizontal);
  ASSERT_EQ(Axes.size(), 1);
  // The cast gives null for an axis of another type, so the check after it also proves that the
  // bars stand on a category axis.
  auto* Labels = qobject_cast<QBarCategoryAxis*>(Axes.first());
  ASSERT_NE(Labels, nullptr);
  EXPECT_EQ(Labels->categories(), QStringList({"1. dátum kat.", "2. dátum kat.", "3. dátum kat."}));
}

// The values at which the axis draws its ticks and labels.
std::vector<double> Ticks(const QValueAxis& Axis) {
  // Repeats the placing of the ticks from the properties of the axis, so the test needs no reading
  // of drawn labels. Dynamic ticks stand at the anchor plus whole multiples of the interval,
  // starting with the first one not below the minimum: anchor 0, interval 2 and minimum 1 give
  // ceil(0.5) * 2 = 2.
  std::vector<double> Result;
  if (Axis.tickType() == QValueAxis::TicksDynamic) {
    const double Interval = Axis.tickInterval();
    double At =
        Axis.tickAnchor() + std::ceil((Axis.min() - Axis.tickAnchor()) / Interval) * Interval;
    // The small allowance keeps the last tick when repeated addition has carried At a hair above
    // the maximum.
    for (; At <= Axis.max() + 1e-9; At += Interval)
      Result.push_back(At);
  } else {
    // Fixed ticks split the range evenly with one on each end, so there is one gap fewer than
    // ticks: 0 to 3 with 4 ticks gives 0, 1, 2 and 3.
    const int Count = Axis.tickCount();
    for (int I = 0; I < Count; ++I)
      Result.push_back(Axis.min() + I * (Axis.max() - Axis.min()) / (Count - 1));
  }
  return Result;
}

// The cases include ranges where an even split easily falls between whole numbers: a single 1,
// only zeros, which have no range of their own, and values on both sides of 0.
TEST_F(Charts, CountAxisTicksAreWholeNumbers) {
  const std::vector<double> Cases[] = {{1}, {1, 0}, {2, 3}, {3, 7, 2}, {0, 0}, {13, 5, 1}, {-2, 3}};
  auto& Form = Application().CreateForm<TForm>(u"Form183");
  auto& Chart = Form.Create<TChart>(u"Chart1");
  auto& Series1 = Chart.Create<TBarSeries>(u"Series1");
  for (const std::vector<double>& Values : Cases) {
    std::string Name;
    Series1.Clear();
    for (double V : Values) {
      Series1.Add(V, u"kat.", clRed);
      Name += std::to_string(static_cast<int>(V)) + " ";
    }
    SCOPED_TRACE(Name);
    // The axis is fetched anew for each case and read without rendering, so Clear and Add alone
    // must have brought it up to date.
    auto* View = static_cast<QChartView*>(Chart.Handle());
    const auto Axes = View->chart()->axes(Qt::Vertical);
    ASSERT_EQ(Axes.size(), 1);
    auto* Axis = qobject_cast<QValueAxis*>(Axes.first());
    ASSERT_NE(Axis, nullptr);
    const std::vector<double> At = Ticks(*Axis);
    EXPECT_GE(At.size(), 2u);
    for (double Tick : At)
      EXPECT_EQ(Tick, std::round(Tick)) << "a tick between whole numbers";
    for (double V : Values) {
      EXPECT_LE(Axis->min(), V);
      EXPECT_GE(Axis->max(), V);
    }
  }
}

TEST_F(Charts, ModelReadsBackAndClearEmptiesIt) {
  auto& Form = Application().CreateForm<TForm>(u"Form178");
  auto& Chart = Form.Create<TChart>(u"Chart1");
  // Wide enough for the title to stand on one line.
  Chart.SetBounds(12, 90, 600, 320);
  auto& Series1 = Chart.Create<TPieSeries>(u"Series1");
  ASSERT_EQ(Chart.Series(), std::vector<TChartSeries*>{&Series1});
  EXPECT_EQ(Series1.ParentChart(), &Chart);

  // The first line is added only to be cleared; if Clear left it behind, Lines would hold two
  // entries below.
  Chart.Title().Add(u"TDBChart");
  Chart.Title().Clear();
  Chart.Title().Add(u"Dátum kategória szerinti megoszlás /Nettó összesen/");
  EXPECT_EQ(Chart.Title().Lines(),
            std::vector<std::u16string>{u"Dátum kategória szerinti megoszlás /Nettó összesen/"});
  EXPECT_EQ(static_cast<QChartView*>(Chart.Handle())->chart()->title(),
            "Dátum kategória szerinti megoszlás /Nettó összesen/");

  // Add returns the zero-based index of the new point, the same index that Point takes.
  EXPECT_EQ(Series1.Add(38, u"Ganz", clBlue), 0);
  EXPECT_EQ(Series1.Add(62, u"Egyéb", clRed), 1);
  ASSERT_EQ(Series1.Count(), 2);
  EXPECT_EQ(Series1.Point(1).Value, 62);
  EXPECT_EQ(Series1.Point(1).Label, u"Egyéb");
  EXPECT_EQ(Series1.Point(1).Color, clRed);

  Series1.Clear();
  EXPECT_EQ(Series1.Count(), 0);
  const QImage Image = Chart.RenderToImage(200, 200);
  EXPECT_EQ(Measure(Image, Hue::Blue).Pixels + Measure(Image, Hue::Red).Pixels, 0)
      << "a cleared series draws nothing";
}

// A title wider than its chart is broken into lines at its blanks: every
// word shows whole, none cut short with "...". A title that fits stays one
// line of plain text.
TEST_F(Charts, ATitleWiderThanItsChartShowsEveryWord) {
  struct Case {
    const char* Title;
    int Width;
    bool OneLine;
  };
  const Case Cases[] = {
      {"Névleges áramf. kategória szerinti megoszlás /Előfordulás/", 700, true},
      {"Névleges áramf. kategória szerinti megoszlás /Előfordulás/", 450, false},
      {"Névleges áramf. kategória szerinti megoszlás /Előfordulás/", 300, false},
      {"Névleges áramf. kategória szerinti megoszlás /Előfordulás/", 200, false},
      {"Dátum kategória szerinti megoszlás /Nettó összesen/", 450, false},
      {"Dátum kategória szerinti megoszlás /Nettó összesen/", 600, true},
  };
  // Each case gets a form with a name of its own, Form1 to Form6, because the earlier forms are
  // only hidden, not destroyed.
  int N = 0;
  for (const Case& C : Cases) {
    const QString Title = QString::fromUtf8(C.Title);
    SCOPED_TRACE(C.Title + std::string(" in ") + std::to_string(C.Width));
    auto& Form = Application().CreateForm<TForm>(u"Form" + QString::number(++N).toStdU16String());
    Form.SetClientSize(C.Width + 20, 320);
    auto& Chart = Form.Create<TChart>(u"Chart1");
    Chart.SetBounds(10, 10, C.Width, 300);
    Chart.Create<TPieSeries>(u"Series1").Add(100, u"Ganz", clBlue);
    Chart.Title().Add(Title.toStdU16String());
    Form.Dialog()->show();
    QCoreApplication::processEvents();
    auto* View = static_cast<QChartView*>(Chart.Handle());
    // Looks for the title among the text items of the scene by "megoszl", a piece of a word that
    // both titles contain and the label "Ganz" does not. If no visible item matches, Shown stays
    // empty and the word checks below fail.
    QString Shown;
    for (QGraphicsItem* Item : View->scene()->items())
      if (auto* Text = dynamic_cast<QGraphicsTextItem*>(Item);
          Text != nullptr && Text->isVisible() && Text->toPlainText().contains(u"megoszl"))
        Shown = Text->toPlainText();
    EXPECT_FALSE(Shown.contains(QStringLiteral("..."))) << Shown.toStdString();
    // Words are looked up one at a time because a broken title has line breaks where the original
    // has blanks, so the whole text would not match.
    for (const QString& Word : Title.split(QChar(u' ')))
      EXPECT_TRUE(Shown.contains(Word))
          << Word.toStdString() << " is missing from " << Shown.toStdString();
    if (C.OneLine) {
      EXPECT_EQ(View->chart()->title(), Title);
    }
    Form.Dialog()->hide();
  }
}

TEST_F(Charts, SeriesIsMadeOnlyOnAChart) {
  auto& Form = Application().CreateForm<TForm>(u"Form178");
  EXPECT_THROW(Form.Create<TBarSeries>(u"Series1"), EInvalidOperation);
}

// A window of the given client size filled by its chart, titled as the
// statistics windows title theirs before they add the points.
template <class S>
S& ChartWindow(std::u16string_view Name, std::u16string_view Caption, int Width, int Height,
               std::u16string_view Title) {
  // The series is returned by reference and used after this function ends, so it has to live on
  // with its form; the caller gets back to the form through OwnerForm. The title is set and the
  // chart repainted while the series is still without points.
  auto& Form = Application().CreateForm<TForm>(Name);
  Form.SetCaption(Caption);
  Form.SetClientSize(Width, Height);
  auto& Chart = Form.Create<TChart>(u"Chart1");
  // Leaves a margin of 10 on each side: a client area of 420 by 400 holds a chart of 400 by 380.
  Chart.SetBounds(10, 10, Width - 20, Height - 20);
  auto& Series1 = Chart.Create<S>(u"Series1");
  Chart.Title().Clear();
  Chart.Title().Add(Title);
  Chart.Repaint();
  Series1.Clear();
  return Series1;
}

TEST_F(Charts, PieAndBarChartsInTheirWindows) {
  auto& Slices = ChartWindow<TPieSeries>(u"Form178", u" Egészhez viszonyítás:", 420, 400,
                                         u"Motor típus szerinti megoszlás /Előfordulás/");
  Slices.Add(67, u"Aszinkron", clBlue);
  Slices.Add(33, u"Egyéb", clRed);
  EXPECT_TRUE(SaveScreenshot(*Slices.OwnerForm(), "platform", "PieChart"));

  auto& Bars = ChartWindow<TBarSeries>(
      u"Form183", u" Számla adatok megoszlása /Dátumkategóriák szerint/ - Diagram:", 620, 420,
      u"Számla kelte dátum kategória szerinti megoszlás /Előfordulás/");
  const double Values[] = {4, 0, 2, 7, 3};
  int N = 1;
  // The labels count from 1 while the values come in order, so the 0 gets "2. dátum kat." and
  // keeps its place on the axis without a bar.
  for (double V : Values) {
    Bars.Add(V, QString("%1. dátum kat.").arg(N++).toStdU16String(), clRed);
  }
  EXPECT_TRUE(SaveScreenshot(*Bars.OwnerForm(), "platform", "BarChart"));
}

}  // namespace
}  // namespace tvl::ui::test
