// Controls that show a text hold it whole in the window's font: labels,
// buttons, check boxes, radio buttons and group-box titles grow from their
// designed bounds as far as the text needs, and no further; the form
// builder's label column is as wide as its longest label.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::ui::test {
namespace {

class TextFit : public GuiTest {
 protected:
  ~TextFit() override { Application().DestroyForms(); }
  TForm& MakeForm() {
    auto& Form = Application().CreateForm<TForm>(u"Form1");
    Form.SetClientSize(600, 400);
    return Form;
  }
};

// The width a widget's text takes in its own font.
int TextWidth(const QWidget* Widget, const QString& Text) {
  return Widget->fontMetrics().horizontalAdvance(Text);
}

QString ShownText(const QWidget* Widget) {
  if (auto* Label = qobject_cast<const QLabel*>(Widget)) return Label->text();
  if (auto* Button = qobject_cast<const QAbstractButton*>(Widget)) return Button->text();
  if (auto* Box = qobject_cast<const QGroupBox*>(Widget)) return Box->title();
  return {};
}

struct FitCase {
  const char* Kind;
  std::function<TControl&(TForm&)> Make;
  std::function<void(TControl&, std::u16string_view)> SetCaption;
  bool CaptionFirst;
  bool RightAligned = false;
};

template <class T>
FitCase Captioned(const char* Kind, bool CaptionFirst) {
  return {Kind, [](TForm& Form) -> TControl& { return Form.Create<T>(u"Control1"); },
          [](TControl& Made, std::u16string_view Text) { static_cast<T&>(Made).SetCaption(Text); },
          CaptionFirst};
}

// Designed far too small, each kind of captioned control grows to its text
// and to the height of an accented capital; it stays where it was put (a
// right-aligned label keeps its right edge), whether its caption or its
// bounds came first.
TEST_F(TextFit, CaptionedControlsGrowToTheirText) {
  FitCase RightLabel = Captioned<TLabel>("right-aligned label", true);
  RightLabel.Make = [](TForm& Form) -> TControl& {
    auto& Made = Form.Create<TLabel>(u"Control1");
    Made.SetAlignment(TAlignment::taRightJustify);
    return Made;
  };
  RightLabel.RightAligned = true;
  const std::vector<FitCase> Cases = {
      Captioned<TLabel>("label", true),
      Captioned<TLabel>("label, bounds first", false),
      RightLabel,
      Captioned<TButton>("button", true),
      Captioned<TButton>("button, bounds first", false),
      Captioned<TCheckBox>("check box", false),
      Captioned<TRadioButton>("radio button", true),
      Captioned<TGroupBox>("group box", true),
  };
  for (const FitCase& Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    TForm& Form = MakeForm();
    TControl& Made = Case.Make(Form);
    if (Case.CaptionFirst) Case.SetCaption(Made, u"Kapocsdoboz tömszelence Ütemezés");
    Made.SetBounds(100, 40, 30, 8);
    if (!Case.CaptionFirst) Case.SetCaption(Made, u"Kapocsdoboz tömszelence Ütemezés");
    const QWidget* Widget = Made.Handle();
    EXPECT_GE(Made.Width(), TextWidth(Widget, ShownText(Widget)));
    // A push button's hint is the style's least width (80 pixels), more
    // than its text needs; the other kinds hold their hint.
    if (qobject_cast<const QPushButton*>(Widget) == nullptr) {
      EXPECT_GE(Made.Width(), qobject_cast<const QGroupBox*>(Widget) != nullptr
                                  ? Widget->minimumSizeHint().width()
                                  : Widget->sizeHint().width());
    }
    if (qobject_cast<const QGroupBox*>(Widget) == nullptr) {
      EXPECT_GE(Made.Height(), Widget->fontMetrics().height());
    }
    EXPECT_EQ(Made.Top(), 40);
    if (Case.RightAligned)
      EXPECT_EQ(Made.Left() + Made.Width(), 130);
    else
      EXPECT_EQ(Made.Left(), 100);
    Application().DestroyForms();
  }
}

// A control with room to spare keeps its designed bounds.
TEST_F(TextFit, RoomyControlsKeepTheirBounds) {
  TForm& Form = MakeForm();
  auto& Label = Form.Create<TLabel>(u"Label1");
  Label.SetCaption(u"Ár");
  Label.SetBounds(10, 10, 200, 30);
  auto& Button = Form.Create<TButton>(u"Button1");
  Button.SetCaption(u"OK");
  Button.SetBounds(10, 50, 150, 40);
  EXPECT_EQ(Label.Handle()->geometry(), QRect(10, 10, 200, 30));
  EXPECT_EQ(Button.Handle()->geometry(), QRect(10, 50, 150, 40));
}

// A button with a short caption ("G" beside the starting current's field)
// holds its text in its designed width and does not spread over the label
// beside it.
TEST_F(TextFit, AShortButtonKeepsItsDesignedWidth) {
  TForm& Form = MakeForm();
  auto& Button = Form.Create<TButton>(u"Button1");
  Button.SetCaption(u"G");
  Button.SetBounds(10, 10, 24, 24);
  EXPECT_EQ(Button.Handle()->geometry(), QRect(10, 10, 24, 24));
  EXPECT_GE(Button.Width(), TextWidth(Button.Handle(), QStringLiteral("G")));
}

// The rows of Picture within Columns that carry ink (pixels much darker than
// the window's background), as the first and one past the last such row.
std::pair<int, int> InkRows(const QImage& Picture, int Columns, const QColor& Background) {
  int First = -1, Last = -1;
  for (int Y = 0; Y < Picture.height(); ++Y)
    for (int X = 0; X < std::min(Columns, Picture.width()); ++X)
      if (QColor(Picture.pixel(X, Y)).lightness() < Background.lightness() - 60) {
        if (First < 0) First = Y;
        Last = Y;
      }
  return {First, Last + 1};
}

// A group box's title shows an accented capital whole: its ink is as tall
// as the same title painted freely in the box's font.
TEST_F(TextFit, GroupBoxTitleKeepsTheAccentOfACapital) {
  TForm& Form = MakeForm();
  auto& Box = Form.Create<TGroupBox>(u"GroupBox1");
  Box.SetCaption(u" Ütemezés ");
  Box.SetBounds(8, 48, 300, 120);
  Form.Dialog()->show();
  QApplication::processEvents();
  const QColor Background = Box.Handle()->palette().color(QPalette::Window);
  const QFontMetrics Metrics = Box.Handle()->fontMetrics();
  const int TitleWidth = Metrics.horizontalAdvance(QStringLiteral(" Ütemezés "));

  QImage Free(TitleWidth + 8, 3 * Metrics.height(), QImage::Format_RGB32);
  Free.fill(Background);
  {
    QPainter Painter(&Free);
    Painter.setFont(Box.Handle()->font());
    Painter.setPen(Box.Handle()->palette().color(QPalette::WindowText));
    Painter.drawText(0, Metrics.height() + Metrics.ascent(), QStringLiteral(" Ütemezés "));
  }
  const auto [FreeTop, FreeEnd] = InkRows(Free, Free.width(), Background);
  ASSERT_GT(FreeEnd, FreeTop);

  // The title alone: the box's rows above its frame line.
  const QImage Drawn =
      Box.Handle()->grab().toImage().copy(0, 0, 8 + TitleWidth, Metrics.height() + 4);
  const auto [Top, End] = InkRows(Drawn, Drawn.width(), Background);
  EXPECT_EQ(End - Top, FreeEnd - FreeTop) << "the title's ink is cut";
  EXPECT_GT(Top, 0) << "the title's ink reaches the box's top edge";
  SaveScreenshot(Form, "platform", "GroupBoxTitle");
  Form.Dialog()->hide();
}

// The builder's label column widens for a label longer than the designed
// column, and the control beside each label starts after the label's text.
TEST_F(TextFit, BuilderLabelColumnHoldsItsLongestLabel) {
  TForm& Form = MakeForm();
  TFormBuilder Builder(Form, nullptr, TFormLayout{60, 26, 22, 8, 16, 17, 4});
  const std::vector<TFormRow> Rows = {
      {u"", u"", u"Ár", TControlKind::ckEdit, u"Edit1", u"", 80, u""},
      {u"", u"", u"Felsz.-i hely - Gyáregység", TControlKind::ckEdit, u"Edit2", u"", 80, u""},
      {u"", u"", u"Terv. követk. bevizsgálás", TControlKind::ckEdit, u"Edit3", u"", 80, u""},
  };
  Builder.Build(Rows);
  for (const TFormRow& Row : Rows) {
    SCOPED_TRACE(Utf8(Row.Caption));
    TLabel* Label = Builder.LabelOf(Row.Name);
    ASSERT_NE(Label, nullptr);
    TControl* Edit = Builder.Find(Row.Name);
    ASSERT_NE(Edit, nullptr);
    const int TextEnd =
        Label->Left() + TextWidth(Label->Handle(), QString::fromStdU16String(Label->Caption()));
    EXPECT_LE(TextEnd, Label->Left() + Label->Width());
    EXPECT_LE(Label->Left() + Label->Width(), Edit->Left());
  }
}

}  // namespace
}  // namespace tvl::ui::test
