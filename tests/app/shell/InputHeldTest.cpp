// Input held from a window while its run goes on: the clerk's clicks and
// keys meant for the window are dropped, a box the run shows (a window of
// its own, parented to the running one as message boxes are) still takes
// the clerk's answer, and the window takes input again once the run ends.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include "app/shell/WindowParts.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "tests/platform/ui/GuiTest.h"

namespace {

TEST(InputHeld, DropsTheWindowsInputOnlyAndOnlyWhileItLives) {
  tvl::ui::TForm form(u"FormHeld");
  auto& button = form.Create<tvl::ui::TButton>(u"Button1");
  button.SetBounds(8, 8, 100, 28);
  int clicks = 0;
  button.OnClick = [&](tvl::ui::TComponent&) { ++clicks; };
  form.Dialog()->show();
  QDialog box(form.Dialog());
  auto* answer = new QPushButton(QStringLiteral("OK"), &box);
  int answered = 0;
  QObject::connect(answer, &QPushButton::clicked, [&] { ++answered; });
  box.show();
  {
    tvl::app::TInputHeld held(form);
    tvl::ui::test::ClickOn(button);
    QTest::keyClick(button.Handle(), Qt::Key_Space);
    EXPECT_EQ(clicks, 0) << "the running window's input is dropped";
    QTest::mouseClick(answer, Qt::LeftButton);
    EXPECT_EQ(answered, 1) << "the box takes its answer";
  }
  tvl::ui::test::ClickOn(button);
  EXPECT_EQ(clicks, 1) << "input again after the run";
  box.hide();
  form.Dialog()->hide();
}

}  // namespace
