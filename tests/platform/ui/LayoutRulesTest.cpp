// The layout rules of the window tests (LayoutRules.h) find what a clerk
// would see as unfinished, name the control, and leave alone what is placed
// on purpose inside another control.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/DBGrids.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/platform/ui/GuiTest.h"
#include "tests/platform/ui/LayoutRules.h"
#include "tests/platform/ui/TableDataSet.h"

namespace tvl::ui::test {
namespace {

// Runs one table of small forms through LayoutBreaches, each built to break one rule or none. A
// case's Build places the controls, the form is shown, an optional second step changes what exists
// only after showing, and the breaches found are compared with the case's text. Each form is
// destroyed before the next case starts, so cases share nothing but the data source behind the
// grid. The sizes are chosen so that no second rule is broken by accident.
class LayoutRules : public GuiTest {};

struct RuleCase {
  const char* What;
  std::function<void(TForm&)> Build;
  // A part of the one breach expected; empty: none.
  std::string Breach;
  // Runs once the window shows (a grid lays its columns out then).
  std::function<void(TForm&)> Shown = nullptr;
};

// Bounds forced past what the window layer would grow, as a control that
// was shrunk after its caption.
void Squeeze(TControl& Control, int Width, int Height) {
  // Only the size changes; the position stays as the window layer set it. Call this after
  // SetCaption and SetBounds, since either could size the control anew.
  Control.Handle()->resize(Width, Height);
}

// "Terv. követk. karbantartás" at 10,10 and Name showing Text Gap pixels
// behind its last letter on the same line.
void AfterCaption(TForm& Form, std::u16string_view Name, std::u16string_view Text, int Gap) {
  auto& Planned = Form.Create<TLabel>(u"Label3");
  Planned.SetCaption(u"Terv. követk. karbantartás");
  Planned.SetBounds(10, 10, 10, 18);
  auto& Next = Form.Create<TLabel>(Name);
  Next.SetCaption(Text);
  // The place is read back from the widget because the width of 10 asked for above need not be the
  // one it has. QRect::right() is the last pixel inside, hence the + 1: a label at 10 that is 150
  // wide has right() 159, and with Gap 2 the next one starts at 162.
  Next.SetBounds(Planned.Handle()->geometry().right() + 1 + Gap, 10, 160, 18);
}

TEST_F(LayoutRules, BreachesAreFoundAndNamedAndDeliberateNestingPasses) {
  TTableDataSet Motors({{u"NYSZAM", TFieldType::ftString, 10}});
  Motors.AddRow({std::string("M-1")});
  db::TDataSource Source(nullptr);
  Source.SetDataSet(&Motors);
  Motors.Open();
  const std::vector<RuleCase> Cases = {
      {"captions with room",
       [](TForm& Form) {
         Form.Create<TLabel>(u"Label1").SetCaption(u"Kapocsdoboz tömszelence");
         auto& Button = Form.Create<TButton>(u"Button1");
         Button.SetCaption(u"Befejezés");
         Button.SetBounds(300, 10, 120, 28);
       },
       ""},
      {"a label cut on the right",
       [](TForm& Form) {
         auto& Label = Form.Create<TLabel>(u"Label1");
         Label.SetCaption(u"Kapocsdoboz tömszelence");
         // 60 px is too little for the text, while the height of 20 is meant to suffice, so that
         // only the width is reported.
         Squeeze(Label, 60, 20);
       },
       "Label1 \"Kapocsdoboz tömszelence\" is narrower"},
      {"a check box too low for an accented capital",
       [](TForm& Form) {
         auto& Box = Form.Create<TCheckBox>(u"CheckBox1");
         Box.SetCaption(u"Üzemel");
         // The other way round: ample width, but 8 px is less than a line of text takes.
         Squeeze(Box, 200, 8);
       },
       "CheckBox1 \"Üzemel\" is too low"},
      {"a button cut on the right",
       [](TForm& Form) {
         auto& Button = Form.Create<TButton>(u"Button1");
         Button.SetCaption(u"Alaphelyzet");
         Squeeze(Button, 20, 28);
       },
       "Button1 \"Alaphelyzet\" is narrower"},
      {"a group-box title cut on the right",
       [](TForm& Form) {
         auto& Box = Form.Create<TGroupBox>(u"GroupBox1");
         Box.SetCaption(u" Ütemezés ");
         Box.SetBounds(10, 10, 200, 80);
         Squeeze(Box, 30, 80);
       },
       "GroupBox1 \" Ütemezés \" is narrower"},
      {"a grid column narrower than its header",
       [&Source](TForm& Form) {
         auto& Grid = Form.Create<TDBGrid>(u"DBGrid1");
         Grid.SetBounds(10, 10, 400, 200);
         Grid.SetDataSource(&Source);
         // Wide enough at first; the column is narrowed only once the window shows.
         Grid.AddColumn(u"NYSZAM", u"Nyilvántartási szám", 200);
       },
       "DBGrid1 \"Nyilvántartási szám\" column 0 is narrower than its header",
       [](TForm& Form) {
         Form.Dialog()->findChild<QTableView*>()->horizontalHeader()->resizeSection(0, 20);
       }},
      {"a button over a label",
       [](TForm& Form) {
         auto& Label = Form.Create<TLabel>(u"Label1");
         Label.SetCaption(u"Ind. áramf.");
         Label.SetBounds(10, 10, 100, 20);
         auto& Button = Form.Create<TButton>(u"Button1");
         Button.SetCaption(u"G");
         // The button covers x 60 to 83 inside the label's 10 to 109. A button has no text span,
         // so the pair counts as an overlap and not also as captions read as one.
         Button.SetBounds(60, 8, 24, 24);
       },
       "Label1 \"Ind. áramf.\" overlaps Button1 \"G\""},
      {"two captions of one line with hardly a blank between them",
       [](TForm& Form) { AfterCaption(Form, u"Label1", u"Tárolt rekordok száma", 2); },
       "Label3 \"Terv. követk. karbantartás\" and Label1 \"Tárolt rekordok száma\" read as one"},
      {"captions of one line apart, and one above another",
       [](TForm& Form) {
         AfterCaption(Form, u"Label1", u"Tárolt rekordok száma", 20);
         auto& Below = Form.Create<TLabel>(u"Label4");
         Below.SetCaption(u"Megjegyzés");
         // Label4 starts at the same left edge but at y 40, below the first line, which ends at
         // 28.
         Below.SetBounds(10, 40, 100, 18);
       },
       ""},
      {"a count close behind its caption",
       [](TForm& Form) { AfterCaption(Form, u"Label2", u"12", 2); }, ""},
      {"a group box's contents, a panel's contents",
       [](TForm& Form) {
         auto& Box = Form.Create<TGroupBox>(u"GroupBox1");
         Box.SetCaption(u" Tételek ");
         Box.SetBounds(10, 10, 300, 100);
         // Created from Box, so its bounds count from the box's corner and it is compared with the
         // box's children, not with the box itself.
         Box.Create<TLabel>(u"Label1").SetBounds(8, 20, 100, 20);
         auto& Panel = Form.Create<TPanel>(u"Panel1");
         Panel.SetBounds(10, 120, 300, 60);
         auto& Inner = Panel.Create<TButton>(u"Button1");
         Inner.SetCaption(u"Tárol");
         Inner.SetBounds(8, 8, 90, 28);
       },
       ""},
      {"a control past its parent's edge",
       [](TForm& Form) {
         auto& Panel = Form.Create<TPanel>(u"Panel1");
         Panel.SetBounds(10, 10, 200, 60);
         auto& Inner = Panel.Create<TButton>(u"Button1");
         Inner.SetCaption(u"Tárol");
         // 150 + 90 = 240 reaches past the panel's width of 200; the message gives these panel
         // coordinates.
         Inner.SetBounds(150, 8, 90, 28);
       },
       "Button1 \"Tárol\" at 150,8 size 90x28 reaches outside its parent"},
      {"a hidden control and a picture of no size",
       [](TForm& Form) {
         auto& Label = Form.Create<TLabel>(u"Label1");
         Label.SetCaption(u"Kapocsdoboz tömszelence");
         Label.SetBounds(10, 10, 200, 20);
         auto& Hidden = Form.Create<TButton>(u"Button1");
         // The same corner as the label, so this would be an overlap if hidden controls were
         // measured.
         Hidden.SetBounds(10, 10, 90, 28);
         Hidden.SetVisible(false);
         // Lies below the form's 400 px height, yet its empty geometry leaves it out of every
         // check.
         Form.Create<TImage>(u"Image1").SetBounds(500, 500, 0, 0);
       },
       ""},
  };
  for (const RuleCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    auto& Form = Application().CreateForm<TForm>(u"Form1");
    Form.SetClientSize(600, 400);
    Case.Build(Form);
    Form.Dialog()->show();
    // Must follow show(): column widths set earlier could be lost when the grid lays itself out.
    if (Case.Shown) Case.Shown(Form);
    const std::vector<std::string> Found = LayoutBreaches(Form);
    std::string All;
    for (const std::string& Line : Found)
      All += "\n  " + Line;
    if (Case.Breach.empty()) {
      EXPECT_TRUE(Found.empty()) << All;
    } else {
      // Exactly one, so a case that also trips another rule fails. The assertion ends the whole
      // test, which keeps Found[0] below from reading an empty list.
      ASSERT_EQ(Found.size(), 1u) << All;
      // Only a part is compared, as the pixel counts in the message depend on the font.
      EXPECT_NE(Found[0].find(Case.Breach), std::string::npos) << All;
    }
    Form.Dialog()->hide();
    Application().DestroyForms();
  }
}

}  // namespace
}  // namespace tvl::ui::test
