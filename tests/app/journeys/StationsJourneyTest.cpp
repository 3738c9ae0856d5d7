// Two workstations on one motor: the clerk's modification window shows the
// motor while a second workstation (tools/tvl_lockholder, another process)
// holds or changes the same row. A change the other station stored is kept
// when the clerk stores another field, and a key added to a field the other
// station changed goes to its stored text; a row the other station holds is
// refused with the retry question, and the refused keystrokes change
// nothing. Each window goes quiet afterwards.
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

constexpr const char16_t* kHeld =
    u"Adatrekord nem szerkeszthető (másik felhasználó zárolta) ! Megpróbáljuk újra ?";

class StationsJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreMotors({u"M-1"}, [](tdb::components::TTdbTable& Motor) {
      Motor.FieldByName(u"GYARSZ").SetAsString(u"GY-1");
      Motor.FieldByName(u"TIPSZ").SetAsString(u"T-1");
    });
  }
  // The window's edit bound to Field.
  static tvl::ui::TDBEdit& EditOf(const TForm& Form, std::u16string_view Field) {
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (auto* edit = dynamic_cast<tvl::ui::TDBEdit*>(control))
        if (edit->DataField() == Field) return *edit;
    throw std::runtime_error("no edit of " + tvl::ui::test::Utf8(Field));
  }
  // Selects what the edit holds and types Text over it.
  static void Retype(const tvl::ui::TControl& Edit, const QString& Text) {
    Click(Edit);
    Key(Qt::Key_End);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home, Qt::ShiftModifier);
    TypeText(Text);
  }
  static void Post(const TForm& Form) { Press(Form, tvl::ui::TNavigateBtn::nbPost); }
  std::u16string LastBox() const {
    return Script.Boxes().empty() ? std::u16string() : Script.Boxes().back().Text;
  }
};

// The other station stores its type number after the window showed the
// motor; the clerk then corrects the serial number and stores it. Both
// changes stand, and the window shows the other station's value from the
// clerk's first keystroke on. Then the other station changes the serial
// number, and the clerk's key added to it lands behind the new one.
TEST_F(StationsJourney, AChangeStoredByTheOtherStationSurvivesTheClerksPost) {
  WhenShown(u"TForm15", [&](TForm& form) {
    EXPECT_EQ(EditOf(form, u"TIPSZ").Text(), u"T-1");
    {
      LockHolder other(DataDir(), "Motor", "NYSZAM", "M-1", "TIPSZ", "T-2");
      ASSERT_TRUE(other.Holding());
      ASSERT_TRUE(other.Release());
    }
    Retype(EditOf(form, u"GYARSZ"), QStringLiteral("GY-9"));
    EXPECT_EQ(EditOf(form, u"TIPSZ").Text(), u"T-2") << "the clerk edits the stored row";
    Post(form);
    EXPECT_EQ(EditOf(form, u"GYARSZ").Text(), u"GY-9");
    // The other station changes the very field the clerk then adds to: the
    // clerk's key goes to the end of the stored text, not of the one shown.
    {
      LockHolder other(DataDir(), "Motor", "NYSZAM", "M-1", "GYARSZ", "GY-7");
      ASSERT_TRUE(other.Holding());
      ASSERT_TRUE(other.Release());
    }
    Click(EditOf(form, u"GYARSZ"));
    Key(Qt::Key_End);
    TypeText(QStringLiteral("1"));
    EXPECT_EQ(EditOf(form, u"GYARSZ").Text(), u"GY-71");
    Post(form);
    Shot(form, "stations-both-changes");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_TRUE(Script.Boxes().empty()) << tvl::ui::test::Utf8(LastBox());
  EXPECT_EQ(Stored(u"Motor", u"GYARSZ"), std::vector<std::u16string>{u"GY-71"});
  EXPECT_EQ(Stored(u"Motor", u"TIPSZ"), std::vector<std::u16string>{u"T-2"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// While the other station holds the motor, the clerk's keystrokes are
// answered with the retry question; refused, the window stays on the
// stored values and out of edit mode. Once the other station lets go, the
// clerk's next correction is stored.
TEST_F(StationsJourney, AMotorHeldByTheOtherStationIsRefusedWithTheQuestion) {
  WhenShown(u"TForm15", [&](TForm& form) {
    auto& serial = EditOf(form, u"GYARSZ");
    {
      LockHolder other(DataDir(), "Motor", "NYSZAM", "M-1");
      ASSERT_TRUE(other.Holding());
      Script.QueueAnswer(IDNO);
      Click(serial);
      Key(Qt::Key_End);
      TypeText(QStringLiteral("X"));
      EXPECT_EQ(LastBox(), kHeld);
      EXPECT_EQ(T(u"Motor").State(), tvl::db::TDataSetState::dsBrowse);
      EXPECT_EQ(serial.Text(), u"GY-1") << "a refused keystroke shows as typed";
      Shot(form, "stations-held");
      ExpectGoesQuiet();
      ASSERT_TRUE(other.Release());
    }
    const size_t boxes = Script.Boxes().size();
    Retype(serial, QStringLiteral("GY-5"));
    Post(form);
    EXPECT_EQ(Script.Boxes().size(), boxes) << tvl::ui::test::Utf8(LastBox());
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
  EXPECT_EQ(Stored(u"Motor", u"GYARSZ"), std::vector<std::u16string>{u"GY-5"});
  EXPECT_EQ(Stored(u"Motor", u"TIPSZ"), std::vector<std::u16string>{u"T-1"});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// The other station deletes the motor the window shows, whether another
// row then takes its place in the table file (the first of three) or not
// (the last, then). The clerk's keystroke is refused with the question instead
// of going into a motor the window never showed.
TEST_F(StationsJourney, AMotorDeletedByTheOtherStationTakesNoKeystroke) {
  struct Case {
    bool Last;
    std::vector<std::u16string> Left;
  };
  StoreMotors({u"M-2", u"M-3"}, [](tdb::components::TTdbTable& Motor) {
    Motor.FieldByName(u"GYARSZ").SetAsString(u"GY-0");
  });
  for (const Case& c : {Case{false, {u"M-2", u"M-3"}}, Case{true, {u"M-2"}}}) {
    SCOPED_TRACE(c.Last ? "the last motor" : "the first motor");
    const std::string shown = c.Last ? "M-3" : "M-1";
    c.Last ? T(u"Motor").Last() : T(u"Motor").First();
    WhenShown(u"TForm15", [&](TForm& form) {
      EXPECT_EQ(EditOf(form, u"NYSZAM").Text(), QString::fromStdString(shown).toStdU16String());
      {
        LockHolder other(DataDir(), "Motor", "NYSZAM", shown, "delete");
        ASSERT_TRUE(other.Holding());
        ASSERT_TRUE(other.Release());
      }
      const size_t boxes = Script.Boxes().size();
      Script.QueueAnswer(IDNO);
      Click(EditOf(form, u"GYARSZ"));
      Key(Qt::Key_End);
      TypeText(QStringLiteral("9"));
      EXPECT_EQ(Script.Boxes().size(), boxes + 1);
      EXPECT_EQ(LastBox(), kHeld);
      EXPECT_EQ(T(u"Motor").State(), tvl::db::TDataSetState::dsBrowse);
      Post(form);
      Shot(form, c.Last ? "stations-deleted-last" : "stations-deleted-first");
      ExpectGoesQuiet();
    });
    ClickCommand({u"Adatbázis karbantartás", u"Motor", u"Módosítás"});
    EXPECT_EQ(Stored(u"Motor", u"NYSZAM"), c.Left);
    for (const std::u16string& serial : Stored(u"Motor", u"GYARSZ"))
      EXPECT_NE(serial.back(), u'9') << "the keystroke went into another motor";
  }
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
