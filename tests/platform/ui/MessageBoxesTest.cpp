// Message boxes and the common dialogs through the script, and the real
// message box.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <string>

#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "platform/ui/UiScript.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl::ui::test {
namespace {

using MessageBoxes = GuiTest;

TEST_F(MessageBoxes, QuestionAnsweredByTheScriptIsReadBack) {
  // Answers are queued before any box opens, since the call that asks returns its answer at once;
  // they are handed out first in, first out, so the first box gets IDNO and the second IDYES.
  Script.QueueAnswer(IDNO);
  Script.QueueAnswer(IDYES);
  EXPECT_EQ(Application().MessageBox(u"Biztosan befejezi a program használatát ?", u"Figyelem:",
                                     MB_YESNO),
            IDNO);
  EXPECT_EQ(Application().MessageBox(u"Biztosan törölhető ?", u"Törlés jóváhagyás:", MB_YESNO),
            IDYES);
  // An ASSERT, because the indexing below needs both records to exist; boxes are recorded in the
  // order they were asked.
  ASSERT_EQ(Script.Boxes().size(), 2u);
  EXPECT_EQ(Script.Boxes()[0].Text, u"Biztosan befejezi a program használatát ?");
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Figyelem:");
  EXPECT_EQ(Script.Boxes()[0].Flags, MB_YESNO);
  EXPECT_EQ(Script.Boxes()[1].Caption, u"Törlés jóváhagyás:");
}

TEST_F(MessageBoxes, ShowMessageIsCaptionedWithTheTitle) {
  // ShowMessage takes only a text, so the caption checked below can come only from this title,
  // which has to be set before the call.
  Application().SetTitle(u"Tervalin - V2.0.0.0");
  Script.QueueAnswer(IDOK);
  ShowMessage(u"Összes rekord törölve !!!");
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Caption, u"Tervalin - V2.0.0.0");
  EXPECT_EQ(Script.Boxes()[0].Flags, MB_OK);
}

TEST_F(MessageBoxes, UnscriptedBoxFailsTheTestAndAnswersNothing) {
  // Starts at a value no box returns, so the 0 checked below must have come from the call itself.
  int Answer = -1;
  EXPECT_NONFATAL_FAILURE(Answer = Application().MessageBox(u"Hiba történt !!!", u"Hiba:", MB_OK),
                          "Unscripted message box \"Hiba történt !!!\"");
  EXPECT_EQ(Answer, 0);
}

TEST_F(MessageBoxes, AnswersLeftUnusedFailTheTest) {
  // Each lambda holds its own script, so that script's whole life, destruction included, falls
  // inside the statement whose failures the macro collects. The fixture's script stays out of it.
  auto AnswerLeft = [] {
    TUiScript Inner;
    Inner.QueueAnswer(IDYES);
  };
  auto ActionLeft = [] {
    TUiScript Inner;
    Inner.OnShowForm(u"Form242", [](TForm&) {});
  };
  EXPECT_NONFATAL_FAILURE(AnswerLeft(), "left unused");
  EXPECT_NONFATAL_FAILURE(ActionLeft(), "Form242 left unused");
}

TEST_F(MessageBoxes, FileDialogsAreScripted) {
  auto& Form = Application().CreateForm<TForm>(u"Form68");
  auto& Save = Form.Create<TSaveDialog>(u"SaveDialog1");
  Save.Title = u"Export állomány:";
  Save.Filter = u"CSV állomány|*.csv|TEXT állomány|*.txt";
  // The second argument is the filter the user picks, counted from 1: 2 is the "TEXT
  // állomány|*.txt" pair.
  Script.QueueFile(u"/tmp/motor.txt", 2);
  Script.QueueFileCancel();
  ASSERT_TRUE(Save.Execute());
  EXPECT_EQ(Save.FileName, u"/tmp/motor.txt");
  EXPECT_EQ(Save.FilterIndex, 2);
  EXPECT_FALSE(Save.Execute());
  EXPECT_EQ(Save.FileName, u"/tmp/motor.txt") << "a cancel keeps the name";

  auto& Open = Form.Create<TOpenDialog>(u"OpenDialog1");
  Open.Title = u"Tömörítvény kiválasztása:";
  Open.Filter = u"ZIP állomány|*.zip";
  // Both queued entries are used up by now. The macro wants exactly one failure from its
  // statement, so the inner EXPECT_FALSE has to pass: were Execute to return true, there would be
  // two failures and the check would fail.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(Open.Execute()), "Unscripted file dialog");

  // The unscripted dialog counts too: it is recorded although it had no answer.
  ASSERT_EQ(Script.FileDialogs().size(), 3u);
  const auto& First = Script.FileDialogs()[0];
  EXPECT_EQ(First.Kind, TFileDialogKind::Save);
  EXPECT_EQ(First.Title, u"Export állomány:");
  EXPECT_EQ(First.Filter, u"CSV állomány|*.csv|TEXT állomány|*.txt");
  // The record holds the index the dialog opened with, not the one picked in it: 1 here, although
  // this dialog's answer then set FilterIndex to 2.
  EXPECT_EQ(First.FilterIndex, 1);
  EXPECT_EQ(Script.FileDialogs()[1].FilterIndex, 2) << "the dialog opens on the last choice";
  EXPECT_EQ(Script.FileDialogs()[2].Kind, TFileDialogKind::Open);
}

// The file dialogs are Qt's own; the program loads Qt's Hungarian texts at
// start-up, so their buttons must not speak English.
TEST_F(MessageBoxes, RealFileDialogsSpeakHungarian) {
  struct Case {
    TFileDialogKind Kind;
    QString Accept;
  };
  const Case Cases[] = {
      {TFileDialogKind::Open, QStringLiteral("&Megnyitás")},
      {TFileDialogKind::Save, QStringLiteral("Menté&s")},
  };
  auto& Form = Application().CreateForm<TForm>(u"Form68");
  // Without a script Execute opens Qt's real dialog. The fixture's script is kept here and put
  // back after the loop.
  TUiScript* Scripted = Application().SetScript(nullptr);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Accept.toStdString());
    TFileDialog Dialog(Form, u"FileDialog1", C.Kind);
    Dialog.Title = u"Export állomány:";
    QString Accept;
    QString Cancel;
    // Arranged before Execute, which does not return until the dialog is closed; the callback
    // reads the buttons and then closes it from inside.
    Later([&] {
      auto* Shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(Shown, nullptr);
      auto* Buttons = Shown->findChild<QDialogButtonBox*>();
      ASSERT_NE(Buttons, nullptr);
      // A dialog has either an Open or a Save button, and button() gives null for the one it
      // lacks, so the second lookup covers the save case.
      QPushButton* AcceptButton = Buttons->button(QDialogButtonBox::Open);
      if (AcceptButton == nullptr) AcceptButton = Buttons->button(QDialogButtonBox::Save);
      QPushButton* CancelButton = Buttons->button(QDialogButtonBox::Cancel);
      ASSERT_NE(AcceptButton, nullptr);
      ASSERT_NE(CancelButton, nullptr);
      // The texts are copied out before the click ends the dialog, and compared only after Execute
      // has returned.
      Accept = AcceptButton->text();
      Cancel = CancelButton->text();
      QTest::mouseClick(CancelButton, Qt::LeftButton);
    });
    EXPECT_FALSE(Dialog.Execute());
    // The ampersand marking the shortcut letter is part of the button's text, so it is compared as
    // well.
    EXPECT_EQ(Accept.toStdString(), C.Accept.toStdString());
    EXPECT_EQ(Cancel.toStdString(), "Mégse");
  }
  Application().SetScript(Scripted);
  ExpectGoesQuiet();
}

TEST_F(MessageBoxes, ColourAndPrinterDialogsAreScripted) {
  auto& Form = Application().CreateForm<TForm>(u"Form900");
  auto& Colour = Form.Create<TColorDialog>(u"ColorDialog1");
  auto& Printer = Form.Create<TPrinterSetupDialog>(u"PrinterSetupDialog1");
  // Differs from the queued colour, so the check after the first Execute proves that the answer
  // was stored; the cancelled second one must then leave that colour alone.
  Colour.Color = 0xC08000;
  Script.QueueColor(0x0000FF);
  Script.QueueColorCancel();
  // The queued flag is what Execute returns: true for accepted, false for cancelled.
  Script.QueuePrinterSetup(true);
  Script.QueuePrinterSetup(false);
  EXPECT_TRUE(Colour.Execute());
  EXPECT_EQ(Colour.Color, 0x0000FFu);
  EXPECT_FALSE(Colour.Execute());
  EXPECT_EQ(Colour.Color, 0x0000FFu);
  EXPECT_TRUE(Printer.Execute());
  EXPECT_FALSE(Printer.Execute());
  // Cancelled dialogs are counted along with accepted ones.
  EXPECT_EQ(Script.ColorDialogCount(), 2);
  EXPECT_EQ(Script.PrinterSetupCount(), 2);
}

TEST(MessageBoxesReal, BoxAskedBeforeTheMainLoopIsShownAndAnswered) {
  // No script: the real box runs its own loop although the application's
  // message loop has not started.
  QString Title;
  QString Text;
  // A zero timer fires only once an event loop runs, and the only one here is the box's own, so
  // this has to be set up before the blocking call below.
  QTimer::singleShot(0, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(Box, nullptr);
    Title = Box->windowTitle();
    Text = Box->text();
    // The click ends the box's loop, and the No button comes back to the caller as IDNO.
    Box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(ExecuteMessageBox(u"Megpróbáljuk újra ?", u"Figyelem:", MB_YESNO), IDNO);
  EXPECT_EQ(Title.toStdU16String(), u"Figyelem:");
  EXPECT_EQ(Text.toStdU16String(), u"Megpróbáljuk újra ?");
}

// Names and patterns alternate between bars; each pair becomes "name (patterns)" and pairs are
// joined by ";;". Semicolons within a pattern turn into blanks, so "*.bmp;*.jpg;*.tif" gives
// "(*.bmp *.jpg *.tif)". An empty filter stays empty.
TEST(MessageBoxesFilter, PairsBecomeQtFilters) {
  struct Case {
    std::u16string_view Filter;
    std::u16string_view Expected;
  };
  const Case Cases[] = {
      {u"CSV állomány|*.csv|TEXT állomány|*.txt", u"CSV állomány (*.csv);;TEXT állomány (*.txt)"},
      {u"ZIP állomány|*.zip", u"ZIP állomány (*.zip)"},
      {u"Képek|*.bmp;*.jpg;*.tif", u"Képek (*.bmp *.jpg *.tif)"},
      {u"", u""},
  };
  for (const Case& C : Cases) {
    // The filter is added as UTF-8 so that a failure names the case it came from.
    EXPECT_EQ(QtFileFilter(C.Filter), C.Expected)
        << QString::fromStdU16String(std::u16string(C.Filter)).toStdString();
  }
}

}  // namespace
}  // namespace tvl::ui::test
