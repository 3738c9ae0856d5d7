// An invoice as a clerk enters it with the keyboard: Tab walks the window,
// the supplier is typed into its list, Enter moves from field to field and
// presses the button it reaches, the grid's menu comes with the menu key
// and Tab goes on from the grid; the mouse only where a clerk reaches for
// it (into the quantity to correct it). After an item's "Tárolás" the next
// item, after "Tárol" the next invoice is typed straight away, its
// supplier picked with the arrow key.
#include <QApplication>
#include <QMenu>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class KeyboardJourney : public JourneyFixture {
 protected:
  void SetUp() override {
    JourneyFixture::SetUp();
    StoreSuppliers({u"Kovács Kft", u"Szabó Bt"}, u"Kecskemét");
  }
  // The name of the innermost control that holds the focus, or "".
  static std::u16string Focused(const TForm& Form) {
    std::u16string name;
    for (tvl::ui::TControl* control : Form.TabOrderList())
      if (tvl::ui::test::HasFocusIn(*control)) name = control->Name();
    return name;
  }
  static void Keys(Qt::Key Which, int Count) {
    for (int i = 0; i < Count; ++i)
      Key(Which);
  }
  // One item typed field after field with Enter, from "Cikkszám" on; the
  // last Enter presses "Tárolás".
  static void TypeItem(const char* Article, const QString& Name, const char* Quantity,
                       const char* Price, const char* Rate) {
    TypeText(QString::fromLatin1(Article));
    Key(Qt::Key_Return);
    TypeText(Name);
    Keys(Qt::Key_Return, 2);  // past "Megjegyzés"
    TypeText(QString::fromLatin1(Quantity));
    Key(Qt::Key_Return);
    TypeText(QString::fromLatin1(Price));
    Keys(Qt::Key_Return, 2);  // past the net price the window worked out
    TypeText(QString::fromLatin1(Rate));
    Keys(Qt::Key_Return, 4);  // past VAT and gross, onto "Tárolás", pressed
  }
};

TEST_F(KeyboardJourney, AnInvoiceTypedWithEnterTabAndTheMenuKeyIsStoredAsTyped) {
  WhenShown(u"TForm53", [&](TForm& form) {
    // Tab reaches every control that takes input, the item grid too, in
    // the order of the window.
    const std::vector<std::u16string> order = {
        u"BitBtn2",   u"BitBtn3",   u"BitBtn1",   u"DBLookupComboBox1",
        u"Edit1",     u"Edit2",     u"Edit3",     u"Edit4",
        u"Edit5",     u"Edit6",     u"Edit7",     u"MaskEdit1",
        u"MaskEdit2", u"MaskEdit3", u"ComboBox1", u"Edit8",
        u"Edit9",     u"Edit10",    u"Edit11",    u"Edit12",
        u"Edit19",    u"MaskEdit4", u"MaskEdit5", u"MaskEdit6",
        u"MaskEdit7", u"MaskEdit8", u"MaskEdit9", u"BitBtn4",
        u"BitBtn5",   u"DBGrid1"};
    // The window opens with the focus on the supplier's list, where the
    // invoice's first keys go; from there Tab walks the order round.
    ASSERT_EQ(Focused(form), u"DBLookupComboBox1") << "as the window opens";
    std::vector<std::u16string> walked;
    for (size_t i = 0; i < order.size(); ++i) {
      walked.push_back(Focused(form));
      Key(Qt::Key_Tab);
    }
    std::vector<std::u16string> fromSupplier = order;
    std::rotate(fromSupplier.begin(), fromSupplier.begin() + 3, fromSupplier.end());
    EXPECT_EQ(walked, fromSupplier);
    ASSERT_EQ(Focused(form), u"DBLookupComboBox1") << "Tab comes round to the supplier's list";

    // The header: the supplier typed into its list, the rest with Enter.
    TypeText(QStringLiteral("K"));
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit4").Text(), u"Kecskemét");
    Keys(Qt::Key_Return, 6);  // past the supplier's data
    for (const char* typed : {"A-7", "20261214", "20261215", "20270115"}) {
      TypeText(QString::fromLatin1(typed));
      Key(Qt::Key_Return);
    }
    TypeText(QStringLiteral("Átutalás"));
    Keys(Qt::Key_Return, 4);  // past the order, delivery and trader numbers
    ASSERT_EQ(Focused(form), u"Edit11");

    TypeItem("C-1", QStringLiteral("Csapágy"), "3", "1250", "27");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label30").Caption(), u"1") << "Enter stored the item";
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label35").Caption(), u"4763");
    ASSERT_EQ(Focused(form), u"Edit11") << "the next item starts at its first field";
    TypeItem("C-2", QStringLiteral("Ékszíj"), "2", "500", "27");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label30").Caption(), u"2");

    // The first item corrected: the grid reached with Tab, its menu with
    // the menu key, "Módosítás" with the arrow key and Enter.
    TabTo("DBGrid1");
    Key(Qt::Key_Up);
    Key(Qt::Key_Menu);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the menu key opened no menu";
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit12").Text(), u"Csapágy");
    tvl::ui::test::Retype(Ctl<tvl::ui::TMaskEdit>(form, u"MaskEdit4"), u"4");
    Keys(Qt::Key_Return, 7);  // to "Tárolás" and on it
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label31").Caption(), u"6000");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label33").Caption(), u"1620");
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label35").Caption(), u"7620");
    Shot(form, "keyboard-invoice");

    // From the item fields through the item grid, which Tab leaves again,
    // round to "Tárol".
    TabTo("BitBtn2");
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");

    // The next invoice typed straight away: the keys go to the supplier's
    // list, whose second item the arrow key picks.
    ASSERT_EQ(Focused(form), u"DBLookupComboBox1");
    Keys(Qt::Key_Down, 2);
    Key(Qt::Key_Return);
    Keys(Qt::Key_Return, 6);
    for (const char* typed : {"B-2", "20261216", "20261216", "20270116"}) {
      TypeText(QString::fromLatin1(typed));
      Key(Qt::Key_Return);
    }
    TypeText(QStringLiteral("Készpénz"));
    Keys(Qt::Key_Return, 4);
    ASSERT_EQ(Focused(form), u"Edit11");
    TypeItem("C-3", QStringLiteral("Szíj"), "1", "100", "27");
    TabTo("BitBtn2");
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");

    // A third one begun and given up with "Alaphelyzet": the keys go to the
    // supplier's list again.
    ASSERT_EQ(Focused(form), u"DBLookupComboBox1");
    Key(Qt::Key_Down);
    Script.QueueAnswer(tvl::ui::IDYES);
    TabTo("BitBtn3");
    Key(Qt::Key_Return);
    EXPECT_EQ(Focused(form), u"DBLookupComboBox1");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Felvétel"});
  size_t seen = 0;
  EXPECT_EQ(BoxesSince(seen),
            std::vector<std::string>{
                "Adatok elvetése: A számla eddig tárolt minden adata elfog veszni (a rögzített "
                "tételek és a társított motorok is). Biztosan folytatja ?"})
      << "the question of the reset, and no other";
  using Texts = std::vector<std::u16string>;
  const std::pair<const char16_t*, Texts> header[] = {
      {u"SZALL", {u"Kovács Kft", u"Szabó Bt"}},
      {u"SZLASZ", {u"A-7", u"B-2"}},
      {u"SZLAKELET", {u"2026.12.14", u"2026.12.16"}},
      {u"TKELET", {u"2026.12.15", u"2026.12.16"}},
      {u"FIZHI", {u"2027.01.15", u"2027.01.16"}},
      {u"FIZMOD", {u"Átutalás", u"Készpénz"}},
      {u"SUMNETT", {u"6000", u"100"}},
      {u"SUMAFA", {u"1620", u"27"}},
      {u"SUMBR", {u"7620", u"127"}}};
  for (const auto& [field, values] : header)
    EXPECT_EQ(Stored(u"Szamla", field), values) << tvl::ui::test::Utf8(field);
  EXPECT_EQ(Stored(u"Szamla_Tet", u"MEGNEV"), (Texts{u"Csapágy", u"Ékszíj", u"Szíj"}));
  EXPECT_EQ(Stored(u"Szamla_Tet", u"MENNY"), (Texts{u"4", u"2", u"1"}));
  EXPECT_EQ(Stored(u"Szamla_Tet", u"BRAR"), (Texts{u"6350", u"1270", u"127"}));
  EXPECT_TRUE(Stored(u"Szamla_Tet_Tmp", u"MEGNEV").empty()) << "nothing stays pending";
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
