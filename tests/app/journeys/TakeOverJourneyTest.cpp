// A supplier taken over from the address book as a clerk does it: the
// supplier entry window, "Címt.-ból átv.", the start of the name typed into
// the search box, "Átadás" and "Befejezés", then "Tárol". The stored
// supplier carries the entry's name, address, telephone, fax, e-mail and
// web address, and its tax and account numbers stay untouched; the windows
// go quiet.
#include <string>
#include <vector>

#include "platform/ui/StdCtrls.h"
#include "tests/app/journeys/JourneyFixture.h"
#include "tests/app/shell/EngineRows.h"

namespace tvl_test {
namespace {

using tvl::ui::TForm;
using tvl::ui::test::ExpectGoesQuiet;
using tvl::ui::test::TypeText;

class TakeOverJourney : public JourneyFixture {};

TEST_F(TakeOverJourney, TheEntryFoundIsStoredAsASupplier) {
  auto& book = T(u"Cimtar");
  const std::vector<std::vector<const char16_t*>> entries = {
      {u"Árpád Bt", u"1111", u"Budapest", u"Fő utca", u"1", u"(1) 111", u"(1) 112", u"a@arpad.hu",
       u"www.arpad.hu"},
      {u"Kovács Kft", u"6000", u"Kecskemét", u"Rákóczi út", u"12/B", u"(76) 123", u"(76) 124",
       u"iroda@kovacs.hu", u"www.kovacs.hu"}};
  for (const auto& entry : entries) {
    book.Append();
    int i = 0;
    for (const char16_t* field :
         {u"NEV", u"IRSZ", u"TELEP", u"UTCA", u"HAZSZ", u"TEL", u"FAX", u"EMAIL", u"WWW"})
      book.FieldByName(field).SetAsString(entry[i++]);
    book.Post();
  }

  WhenShown(u"TForm247", [&](TForm& form) {
    Click(Ctl<tvl::ui::TControl>(form, u"Edit1"));
    TypeText(QStringLiteral("Kov"));
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
    Shot(form, "take-over");
    ExpectGoesQuiet();
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn1"));
  });
  WhenShown(u"TForm29", [&](TForm& form) {
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
    Shot(form, "take-over-entry");
    Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
    EXPECT_EQ(Ctl<tvl::ui::TLabel>(form, u"Label2").Caption(), u"1");
    ExpectGoesQuiet();
  });
  ClickCommand({u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"});
  EXPECT_EQ(EngineRows(u"Szall",
                       u"SZALL, ADOSZ, BANKSZLA, IRSZ, TELEP, UTCA, HAZSZ, TEL, FAX, "
                       u"EMAIL, INTERNET"),
            std::vector<std::string>{"Kovács Kft|        - -  |        -        -        |6000|"
                                     "Kecskemét|Rákóczi út|12/B|(76) 123|(76) 124|iroda@kovacs.hu|"
                                     "www.kovacs.hu"});
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

// An entry whose name is longer than a clerk may type into the entry
// window, though its register holds it: taken over, the name is stored
// whole, as the address book has it, in the supplier and in the
// manufacturer register alike.
TEST_F(TakeOverJourney, ALongNameIsTakenOverWhole) {
  const std::u16string name = u"Magyar Villamosgép Kereskedelmi Zrt.";
  auto& book = T(u"Cimtar");
  book.Append();
  book.FieldByName(u"NEV").SetAsString(name);
  book.Post();
  struct Case {
    std::initializer_list<std::u16string_view> Path;
    std::u16string_view Entry, Table, Key;
  };
  const Case cases[] = {
      {{u"Adatbázis karbantartás", u"Törszadatok", u"Szállító", u"Felvétel"},
       u"TForm29",
       u"Szall",
       u"SZALL"},
      {{u"Adatbázis karbantartás", u"Törszadatok", u"Gyártó", u"Felvétel"},
       u"TForm33",
       u"T_Gyarto",
       u"GYART"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Entry));
    std::u16string shown;
    WhenShown(u"TForm247", [&](TForm& form) {
      Click(Ctl<tvl::ui::TControl>(form, u"Edit1"));
      TypeText(QStringLiteral("Magy"));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn3"));
      ExpectGoesQuiet();
    });
    WhenShown(c.Entry, [&](TForm& form) {
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn4"));
      shown = Ctl<tvl::ui::TEdit>(form, u"Edit1").Text();
      Shot(form, "take-over-long-" + tvl::ui::test::Utf8(c.Entry));
      Click(Ctl<tvl::ui::TButton>(form, u"BitBtn2"));
      ExpectGoesQuiet();
    });
    ClickCommand(c.Path);
    EXPECT_EQ(shown, name);
    EXPECT_EQ(Stored(c.Table, c.Key), std::vector<std::u16string>{name});
  }
  EXPECT_TRUE(Script.Boxes().empty())
      << tvl::ui::test::Utf8(Script.Boxes().empty() ? u"" : Script.Boxes().back().Text);
  EXPECT_TRUE(Failures.empty()) << (Failures.empty() ? "" : Failures.front());
}

}  // namespace
}  // namespace tvl_test
