// A supplier's whole life as a clerk sees it: typed into "Felvétel" (a
// second try under the same name refused), picked from the supplier list of
// a new invoice, its street corrected in "Módosítás", and deleted in
// "Törlés" while the invoice still names it: the question is asked, No keeps
// the row, Yes deletes it alone, the invoice keeps the name, and the next
// invoice's list no longer offers it. Every window goes quiet.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"

namespace tvl_test {
namespace {

using tvl::ui::IDNO;
using tvl::ui::IDOK;
using tvl::ui::IDYES;
using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::Retype;

class SupplierInUseJourney : public JourneyFixture {};

TEST_F(SupplierInUseJourney, ASupplierNamedByAnInvoiceIsDeletedOnlyAfterTheQuestion) {
  WhenShown(u"TForm29", [&](TForm& form) {
    for (const char16_t* name : {u"Kovács Kft", u"Szabó Bt"}) {
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), name);
      Retype(Ctl<tvl::ui::TEdit>(form, u"Edit4"), u"Fő utca");
      Click(Ctl<tvl::ui::TControl>(form, u"BitBtn2"));
    }
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"2");
    // The same name again is refused, and what was typed stays.
    Retype(Ctl<tvl::ui::TEdit>(form, u"Edit1"), u"Szabó Bt");
    Script.QueueAnswer(IDOK);
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn2"));
    EXPECT_EQ(TakeBoxes(),
              std::vector<std::string>{"Hiba történt: Már szerepel ilyen nevű szállító az "
                                       "adatbázisban !!!"});
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit1").Text(), u"Szabó Bt");
    Shot(form, "supplier-in-use-entered");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"});
  ASSERT_EQ(Stored(u"Szall", u"SZALL"), (std::vector<std::u16string>{u"Kovács Kft", u"Szabó Bt"}));

  // An invoice of the second supplier, picked from the list.
  WhenShown(u"TForm53", [&](TForm& form) {
    auto& supplier = Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1");
    EXPECT_EQ(supplier.Items(), (std::vector<std::u16string>{u"Kovács Kft", u"Szabó Bt"}));
    tvl::ui::test::Choose(supplier, u"Szabó Bt");
    Key(Qt::Key_Return);
    EXPECT_EQ(Ctl<tvl::ui::TEdit>(form, u"Edit5").Text(), u"Fő utca");
    TypeInvoiceNumber(form, QStringLiteral("SZ-7"), 1);
    TypeInvoiceItem(form, QStringLiteral("Tekercselés"),
                    {{u"MaskEdit4", "2"}, {u"MaskEdit5", "500"}, {u"MaskEdit7", "27"}});
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label35").Caption(), u"1270");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    Shot(form, "supplier-in-use-invoice");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Felvétel"});
  ASSERT_EQ(Stored(u"Szamla", u"SZALL"), std::vector<std::u16string>{u"Szabó Bt"});
  EXPECT_EQ(Stored(u"Szamla", u"UTCA"), std::vector<std::u16string>{u"Fő utca"});
  EXPECT_EQ(Stored(u"Szamla", u"SUMBR"), std::vector<std::u16string>{u"1270"});

  // The second supplier moved: its street corrected and posted.
  WhenShown(u"TForm30", [&](TForm& form) {
    tvl::ui::test::Press(Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbLast);
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text(), u"Szabó Bt");
    Retype(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit6"), u"Kossuth tér");
    tvl::ui::test::Press(Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1"),
                         tvl::ui::TNavigateBtn::nbPost);
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Módosítás"});
  EXPECT_EQ(Stored(u"Szall", u"UTCA"), (std::vector<std::u16string>{u"Fő utca", u"Kossuth tér"}));
  EXPECT_EQ(Stored(u"Szamla", u"UTCA"), std::vector<std::u16string>{u"Fő utca"})
      << "the invoice keeps the address it was written with";

  // Deleting the supplier the invoice names: No keeps it, Yes deletes it.
  WhenShown(u"TForm31", [&](TForm& form) {
    auto& navigator = Ctl<tvl::ui::TDBNavigator>(form, u"DBNavigator1");
    tvl::ui::test::Press(navigator, tvl::ui::TNavigateBtn::nbLast);
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text(), u"Szabó Bt");
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit6").Text(), u"Kossuth tér");
    for (int answer : {IDNO, IDYES}) {
      Script.QueueAnswer(answer);
      tvl::ui::test::Press(navigator, tvl::ui::TNavigateBtn::nbDelete);
      EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"Törlés jóváhagyás: Biztosan törölhető ?"});
      EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), answer == IDNO ? u"2" : u"1");
    }
    EXPECT_EQ(Ctl<tvl::ui::TDBEdit>(form, u"DBEdit1").Text(), u"Kovács Kft");
    Shot(form, "supplier-in-use-deleted");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TControl>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Törlés"});
  EXPECT_EQ(Stored(u"Szall", u"SZALL"), std::vector<std::u16string>{u"Kovács Kft"});
  EXPECT_EQ(Stored(u"Szamla", u"SZALL"), std::vector<std::u16string>{u"Szabó Bt"})
      << "the invoice keeps the deleted supplier's name";
  EXPECT_EQ(Stored(u"Szamla_Tet", u"SZALL"), std::vector<std::u16string>{u"Szabó Bt"});

  // The next invoice offers only the supplier left.
  WhenShown(u"TForm53", [&](TForm& form) {
    auto& supplier = Ctl<tvl::ui::TDBLookupComboBox>(form, u"DBLookupComboBox1");
    EXPECT_EQ(supplier.Items(), std::vector<std::u16string>{u"Kovács Kft"});
    EXPECT_EQ(supplier.Text(), u"");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  ClickCommand({u"Adatbázis karbantartás", u"Számla", u"Felvétel"});
  ExpectGoesQuiet();
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{});
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
