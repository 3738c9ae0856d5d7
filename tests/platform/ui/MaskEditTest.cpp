// Masked entry: every edit mask the windows use, typed into the control as a
// user types, clicked into and typed, and the editing steps of the text
// model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <string>

#include "platform/ui/EditMask.h"
#include "platform/ui/Forms.h"
#include "tests/platform/ui/DataTest.h"

namespace tvl::ui::test {
namespace {

using MaskEdit = GuiTest;
using MaskClick = DataTest;

TEST_F(MaskEdit, EveryMaskOfTheWindowsTakesWhatIsTyped) {
  struct Case {
    std::u16string_view Mask;
    std::u16string_view Untouched;
    const char* Typed;  // runs of keys; letters are refused
    std::u16string_view Text;
  };
  const Case Cases[] = {
      {u"9999.99.99;1; ", u"    .  .  ", "20140517", u"2014.05.17"},
      {u"9999.99.99", u"    .  .  ", "2014.05", u"2014.05.  "},
      {u"####.##.##;1; ", u"    .  .  ", "-1+2x", u"-1+2.  .  "},
      {u"999999999;1; ", u"         ", "12a3", u"123      "},
      {u"#######;1; ", u"       ", "+120", u"+120   "},
      {u"#####,##;1; ", u"     ,  ", "1234567", u"12345,67"},
      {u"###,##;1; ", u"   ,  ", "12 ,5", u"12 ,5 "},
      {u"999;1; ", u"   ", "3650", u"365"},
      {u"99;1; ", u"  ", "7", u"7 "},
      {u"9;1; ", u" ", "-5", u"5"},
      {u"9", u" ", "4", u"4"},
      {u"99", u"  ", "12", u"12"},
      {u"999", u"   ", "99", u"99 "},
      {u"9999", u"    ", "400", u"400 "},
      {u"99999", u"     ", "1450", u"1450 "},
      {u"9999999", u"       ", "1234567", u"1234567"},
      {u"99999999", u"        ", "12", u"12      "},
      {u"9,99", u" ,  ", "085", u"0,85"},
      {u"9,99999", u" ,     ", "1", u"1,     "},
      {u"99,99", u"  ,  ", "1234", u"12,34"},
      {u"999,99", u"   ,  ", "23", u"23 ,  "},
      {u"99999,99", u"     ,  ", "7", u"7    ,  "},
      {u"99999999,99", u"        ,  ", "1234567899", u"12345678,99"},
      {u"99999999-9-99", u"        - -  ", "12345678213", u"12345678-2-13"},
      {u"99999999-99999999-99999999", u"        -        -        ", "1177300500000000",
       u"11773005-00000000-        "},
  };
  auto& Form = Application().CreateForm<TForm>(u"Form250");
  auto& Edit = Form.Create<TMaskEdit>(u"MaskEdit1");
  for (const Case& C : Cases) {
    SCOPED_TRACE(Utf8(C.Mask) + " typed " + C.Typed);
    Edit.SetEditMask(C.Mask);
    EXPECT_EQ(Edit.Text(), C.Untouched);
    QTest::keyClicks(Edit.Handle(), C.Typed);
    EXPECT_EQ(Edit.Text(), C.Text);
    EXPECT_EQ(static_cast<QLineEdit*>(Edit.Handle())->text().toStdU16String(), C.Text);
  }
}

TEST_F(MaskEdit, DateTypedInTwoRunsAndCorrectedWithBackspace) {
  auto& Form = Application().CreateForm<TForm>(u"Form157");
  auto& Edit = Form.Create<TMaskEdit>(u"MaskEdit1");
  int Changes = 0;
  Edit.OnChange = [&](TComponent&) { ++Changes; };
  Edit.SetEditMask(u"9999.99.99;1; ");
  Changes = 0;
  QTest::keyClicks(Edit.Handle(), "2014");
  QTest::keyClicks(Edit.Handle(), "0517");
  EXPECT_EQ(Edit.Text(), u"2014.05.17");
  EXPECT_EQ(Changes, 8);
  QTest::keyClick(Edit.Handle(), Qt::Key_Backspace);
  QTest::keyClick(Edit.Handle(), Qt::Key_Backspace);
  QTest::keyClick(Edit.Handle(), Qt::Key_Backspace);
  EXPECT_EQ(Edit.Text(), u"2014.0 .  ") << "backspace steps over the dot";
  QTest::keyClicks(Edit.Handle(), "6x01");
  EXPECT_EQ(Edit.Text(), u"2014.06.01");
  Edit.Clear();
  EXPECT_EQ(Edit.Text(), u"    .  .  ");
}

// A click into an empty mask lands on its first place wherever it hits (a
// click behind the blanks used to swallow every digit typed then); into a
// filled one where it hits; and typing behind the last place goes on where
// the text stops.
TEST_F(MaskClick, ClickThenTypeFillsTheMask) {
  enum class At { End, Start };
  struct Case {
    std::u16string_view Mask;
    const char* Before;  // typed first, from the first place
    At Click;
    const char* Typed;
    std::u16string_view Text;
  };
  const Case Cases[] = {
      {u"9999999", "", At::End, "4321", u"4321   "},
      {u"9999.99.99", "", At::End, "20140517", u"2014.05.17"},
      {u"99999,99", "", At::End, "1234", u"1234 ,  "},
      {u"9,99", "", At::End, "085", u"0,85"},
      {u"9999999", "12", At::End, "3", u"123    "},
      {u"9999.99.99", "2014", At::End, "05", u"2014.05.  "},
      {u"9999999", "1234567", At::Start, "9", u"9234567"},
      {u"9999999", "1234567", At::End, "8", u"1234567"},
  };
  auto& Form = Application().CreateForm<TForm>(u"Form13");
  Form.SetClientSize(300, 80);
  auto& First = Form.Create<TMaskEdit>(u"MaskEdit1");
  First.SetBounds(10, 10, 200, 24);
  auto& Edit = Form.Create<TMaskEdit>(u"MaskEdit2");
  Edit.SetBounds(10, 44, 200, 24);
  WhileShown(Form, [&] {
    for (const Case& C : Cases) {
      SCOPED_TRACE(Utf8(C.Mask) + " holding " + C.Before + " typed " + C.Typed);
      Edit.SetEditMask(C.Mask);
      auto* Line = static_cast<QLineEdit*>(Edit.Handle());
      // The focus comes from elsewhere, as when the clerk moves on.
      QTest::mouseClick(First.Handle(), Qt::LeftButton);
      QTest::mouseClick(Line, Qt::LeftButton, {}, QPoint(2, Line->height() / 2));
      TypeText(QString::fromLatin1(C.Before));
      const QPoint Where = C.Click == At::End ? QPoint(Line->width() - 3, Line->height() / 2)
                                              : QPoint(2, Line->height() / 2);
      QTest::mouseClick(Line, Qt::LeftButton, {}, Where);
      ASSERT_EQ(QApplication::focusWidget(), Line);
      TypeText(QString::fromLatin1(C.Typed));
      EXPECT_EQ(Edit.Text(), C.Text);
    }
  });
}

TEST(MaskEditText, SelectionLiteralsAndAssignedText) {
  TEditMaskText Date(u"9999.99.99;1; ");
  Date.SetText(u"2014.03.05");
  EXPECT_EQ(Date.Text(), u"2014.03.05");
  // Typing over a selection blanks it first.
  Date.Select(5, 5);
  EXPECT_TRUE(Date.Type(u'1'));
  EXPECT_EQ(Date.Text(), u"2014.1 .  ");
  // Typing the literal at the cursor steps over it.
  Date.Select(4);
  EXPECT_TRUE(Date.Type(u'.'));
  EXPECT_EQ(Date.Cursor(), 5u);
  EXPECT_FALSE(Date.Type(u'x'));
  // Assigned text keeps what each place takes and blanks the rest.
  Date.SetText(u"20a4-03.5");
  EXPECT_EQ(Date.Text(), u"20 4.03.5 ");
  Date.SetText(u"");
  EXPECT_EQ(Date.Text(), u"    .  .  ");

  // Full: further typing is refused.
  TEditMaskText Grade(u"9;1; ");
  EXPECT_TRUE(Grade.Type(u'3'));
  EXPECT_FALSE(Grade.Type(u'4'));
  EXPECT_EQ(Grade.Text(), u"3");

  // Literals left out of Text when the mask says so.
  TEditMaskText Bare(u"99-99;0;_");
  EXPECT_EQ(Bare.EditText(), u"__-__");
  Bare.SetText(u"1234");
  EXPECT_EQ(Bare.EditText(), u"12-34");
  EXPECT_EQ(Bare.Text(), u"1234");
}

}  // namespace
}  // namespace tvl::ui::test
