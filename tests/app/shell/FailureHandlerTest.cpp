// The program's handler of unhandled failures, reached through the window
// layer's dispatcher with the control as sender, on builder-made tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include <set>
#include <string>
#include <vector>

#include "app/shell/DataModel.h"
#include "app/shell/ExceptionHandler.h"
#include "app/shell/MainForm.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {
namespace {

using tvl::app::THandlerEntry;
using tvl::app::THandlerRule;
using tvl::ui::Application;
using tvl::ui::TComponent;
using tvl::ui::TCursor;
using tvl::ui::TForm;

constexpr std::u16string_view kCaption = u"Hiba történt:";
constexpr std::u16string_view kDateMessage =
    u"Hibás dátum formátum (helyes formátum: ÉÉÉÉ.HH.NN) !!!";

// Each test starts with one posted motor, M1, with AR 1500 and FESZ 230, and with the program's
// handler installed as the application's OnException. A failure reaches the handler either through
// real typing in a modal window or through Raise, which throws inside the dispatcher for a chosen
// sender.
class FailureHandler : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    Application().SetTitle(tvl::app::kApplicationTitle);
    Application().OnException = tvl::app::MyExceptionHandler;
    tvl::app::TDataModule2& data = OpenData();
    Motors = &data.tbl(u"Motor");
    Motors->Append();
    Motors->FieldByName(u"NYSZAM").SetAsString(u"M1");
    Motors->FieldByName(u"AR").SetAsFloat(1500.0);
    Motors->FieldByName(u"FESZ").SetAsInteger(230);
    Motors->Post();
  }
  // The forms go before the base fixture is taken down, because their controls are bound to the
  // data module's sources. The cursor belongs to the shared Screen object, and a test may leave
  // the hourglass on it.
  void TearDown() override {
    Application().DestroyForms();
    tvl::ui::Screen().SetCursor(TCursor::crDefault);
    ShellFixture::TearDown();
  }

  // The failure E raised in Sender's event, as the dispatcher delivers it.
  template <class E>
  static void Raise(TComponent* Sender, const E& Error) {
    // The object thrown has the type E deduced at the call, so an EConvertError arrives at the
    // handler as an EConvertError.
    tvl::ui::Dispatch(Sender, [&] { throw Error; });
  }
  // The exception is given nothing but this message, so the rejected text and the field can be
  // learned only from the two quoted parts. An empty Text gives '' at the front, which is the case
  // the navigator's silent post depends on.
  static tvl::db::EConvertError Conversion(std::u16string_view Text, std::u16string_view Field) {
    return tvl::db::EConvertError(
        tvl::db::FormatMessage(u"'%s' is not a valid integer value for field '%s'",
                               {std::u16string(Text), std::u16string(Field)}));
  }
  // The control Name of Form.
  static TComponent& ControlOf(TForm& Form, std::u16string_view Name) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (control->Name() == Name) return *control;
    throw std::runtime_error("no control");
  }
  // A stand-in for the motor modification window with one bound edit box
  // and the motor navigator.
  TForm& Form15() {
    // The names given here are what the handler's table is searched by: its rows pair a window
    // such as Form15 with a control such as DBEdit7. Under another name the price box would not
    // get its own message.
    TForm& form = Application().CreateForm<TForm>(u"Form15");
    auto& price = form.Create<tvl::ui::TDBEdit>(u"DBEdit7");
    price.SetDataSource(tvl::app::DataModule2()->dsr(u"Motor"));
    price.SetDataField(u"AR");
    form.Create<tvl::ui::TEdit>(u"Edit1");
    form.Create<tvl::ui::TDBNavigator>(u"DBNavigator1")
        .SetDataSource(tvl::app::DataModule2()->dsr(u"Motor"));
    return form;
  }

  // Points to the data module's table, set anew in SetUp; the fixture does not own it.
  tdb::components::TTdbTable* Motors = nullptr;
};

TEST_F(FailureHandler, TheTableHoldsThirtyFourEditBoxesAndThreeNavigatorsOfTheModificationWindow) {
  std::set<std::u16string_view> fieldControls, navigators, keepers;
  std::set<std::pair<std::u16string_view, std::u16string_view>> keys;
  for (const THandlerEntry& entry : tvl::app::HandlerTable()) {
    // The insert fails on a repeated window and control pair. Since every field row is also
    // checked to belong to Form15, the size of the set of control names below equals the number of
    // field rows.
    EXPECT_TRUE(keys.insert({entry.Window, entry.Control}).second) << "one row per control";
    if (entry.Rule == THandlerRule::hrFieldMessage) {
      EXPECT_EQ(entry.Window, u"Form15");
      EXPECT_TRUE(entry.Control.starts_with(u"DBEdit"));
      // The beginning stops after "a" so that it fits both forms of the article, as in "Hibás az
      // ár adat !!!".
      EXPECT_TRUE(entry.Text.starts_with(u"Hibás a")) << tvl::ui::test::Utf8(entry.Text);
      EXPECT_TRUE(entry.Text.ends_with(u" adat !!!"));
      fieldControls.insert(entry.Control);
    } else if (entry.Rule == THandlerRule::hrNavigator) {
      EXPECT_EQ(entry.Window, u"Form15");
      // For a navigator row Text is no message but the name of the table the navigator works on,
      // so it must be one that FindTable knows.
      EXPECT_NE(tvl::app::FindTable(entry.Text), nullptr);
      navigators.insert(entry.Text);
    } else {
      // The remaining rows are those of the two planning windows, whose navigators keep the cursor
      // as it is when a date fails.
      keepers.insert(entry.Window);
    }
  }
  EXPECT_EQ(fieldControls.size(), 34u);
  EXPECT_EQ(navigators,
            (std::set<std::u16string_view>{u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"}));
  EXPECT_EQ(keepers, (std::set<std::u16string_view>{u"Form155", u"Form117"}));
}

TEST_F(FailureHandler, LettersInThePriceShowItsMessageAndKeepTheEdit) {
  TForm& form = Form15();
  auto& price = static_cast<tvl::ui::TDBEdit&>(ControlOf(form, u"DBEdit7"));
  auto& other = static_cast<tvl::ui::TEdit&>(ControlOf(form, u"Edit1"));
  Script.OnShowForm(u"Form15", [&](TForm& F) {
    QApplication::setActiveWindow(F.Dialog());
    // The typing is put off until the window's own event loop runs, inside ShowModal.
    tvl::ui::test::Later([&] {
      tvl::ui::test::Retype(price, u"abc");
      // The click on the other box takes the focus from the price, and leaving the price is what
      // makes the bound box convert "abc" and fail.
      tvl::ui::test::ClickOn(other);
      EXPECT_EQ(Motors->State(), tvl::db::TDataSetState::dsEdit);
      EXPECT_TRUE(price.Focused()) << "the focus stays for the correction";
      F.Close();
    });
  });
  // The answer is queued before the window is shown, because the message box comes up while
  // ShowModal is still running.
  Script.QueueAnswer(tvl::ui::IDOK);
  form.ShowModal();
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Text, u"Hibás az ár adat !!!");
  EXPECT_EQ(Script.Boxes()[0].Caption, kCaption);
  // The refused text left the row in edit state. Cancelling ends that edit, and the price of 1500
  // shows that nothing of it was stored.
  Motors->Cancel();
  EXPECT_EQ(Motors->FieldByName(u"AR").AsFloat(), 1500.0);
}

TEST_F(FailureHandler, AnEmptyTextFromTheNavigatorPostsAnEditSilentlyWithTheFieldErased) {
  TForm& form = Form15();
  TComponent& navigator = ControlOf(form, u"DBNavigator1");
  Motors->Edit();
  // With the table in edit state, an empty text means the user erased the value: the handler finds
  // FESZ in the message, sets it to null and posts the row without a box.
  Raise(&navigator, Conversion(u"", u"FESZ"));
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_EQ(Motors->State(), tvl::db::TDataSetState::dsBrowse);
  EXPECT_TRUE(Motors->FieldByName(u"FESZ").IsNull()) << "the erased value is not kept";
  // Rereading the row shows that the null was stored and is not just left in the table's buffer.
  Motors->Refresh();
  EXPECT_TRUE(Motors->FieldByName(u"FESZ").IsNull());
  EXPECT_EQ(Motors->FieldByName(u"AR").AsFloat(), 1500.0);

  // Browsing: nothing changes, nothing shows.
  Raise(&navigator, Conversion(u"", u"AR"));
  EXPECT_TRUE(Script.Boxes().empty());
  EXPECT_EQ(Motors->FieldByName(u"AR").AsFloat(), 1500.0);

  // Any other failure of the navigator.
  Script.QueueAnswer(tvl::ui::IDOK);
  // The text is not empty this time, so the navigator's general message shows instead of a silent
  // post.
  Raise(&navigator, Conversion(u"x", u"FESZ"));
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Text, u"Hibás a mező értéke !!!");
  EXPECT_EQ(Script.Boxes()[0].Caption, kCaption);
}

TEST_F(FailureHandler, OtherSendersShowTheDateMessageOrTheFailuresOwn) {
  TForm& planning = tvl::app::Forms().Form(u"TForm155");
  TForm& maintenance = tvl::app::Forms().Form(u"TForm117");
  TForm& other = Application().CreateForm<TForm>(u"Form999");
  TComponent& button = other.Create<tvl::ui::TButton>(u"Button1");
  struct Case {
    const char* What;
    TComponent* Sender;
    std::u16string Message;
    std::u16string_view Text;     // the box's
    std::u16string_view Caption;  // the box's
    // The date message puts the default cursor back, except for the two planning navigators. A
    // failure shown with its own message leaves the hourglass standing.
    TCursor CursorAfter;
  };
  const std::u16string_view title = tvl::app::kApplicationTitle;
  const std::vector<Case> cases = {
      {"a date from a button", &button, u"'2024.13.45' is not a valid date", kDateMessage, kCaption,
       TCursor::crDefault},
      {"capitals", &button, u"'x' IS NOT A VALID DATE", kDateMessage, kCaption, TCursor::crDefault},
      {"mixed case, no sender", nullptr, u"'x' is not a Valid Date", kDateMessage, kCaption,
       TCursor::crDefault},
      {"the inspection planning navigator", &ControlOf(planning, u"DBNavigator1"),
       u"'1' is not a valid date", kDateMessage, kCaption, TCursor::crHourGlass},
      {"the maintenance planning navigator", &ControlOf(maintenance, u"DBNavigator1"),
       u"'1' is not a valid date", kDateMessage, kCaption, TCursor::crHourGlass},
      {"exactly the ten letters", &button, u"valid date", kDateMessage, kCaption,
       TCursor::crDefault},
      {"under ten characters", &button, u"alid date", u"alid date", title, TCursor::crHourGlass},
      {"any other message", &button, u"Opening table \"Motor\": hiba",
       u"Opening table \"Motor\": hiba", title, TCursor::crHourGlass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A script of its own for each case makes the count of boxes start at zero.
    tvl::ui::TUiScript script;
    script.QueueAnswer(tvl::ui::IDOK);
    tvl::ui::Screen().SetCursor(TCursor::crHourGlass);
    // A plain Exception is thrown, so only the message can mark the failure as a date. The phrase
    // "valid date" is looked for in any letter case: those ten characters alone are enough, while
    // the nine of "alid date" show as they are.
    Raise(c.Sender, tvl::db::Exception(c.Message));
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].Text, c.Text);
    EXPECT_EQ(script.Boxes()[0].Caption, c.Caption);
    EXPECT_EQ(tvl::ui::Screen().Cursor(), c.CursorAfter);
  }
}

TEST_F(FailureHandler, AnEditBoxOfTheModificationWindowShowsItsOwnMessageForADateToo) {
  TForm& form = Form15();
  Script.QueueAnswer(tvl::ui::IDOK);
  // The row for the sending control goes before the search for the date phrase. The same message
  // sent by a button would show the date text.
  Raise(&ControlOf(form, u"DBEdit7"), tvl::db::Exception(u"'x' is not a valid date"));
  ASSERT_EQ(Script.Boxes().size(), 1u);
  EXPECT_EQ(Script.Boxes()[0].Text, u"Hibás az ár adat !!!");
}

}  // namespace
}  // namespace tvl_test
