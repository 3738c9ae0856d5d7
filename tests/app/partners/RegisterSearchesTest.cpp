// The searches of the partner and invoice registers, the postal-code finder
// and the invoice sort order: the nearest key as the text is typed, the
// index each window leaves behind, the linked-motor search, the searches
// that pick an invoice to modify or delete.
#include "tests/app/partners/BrowseFixture.h"
#include "tests/app/shell/LockHolder.h"

namespace tvl_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tvl::ui::TForm;

// Gives every search two keys to choose between, so that the nearest-key rule shows in which of
// the two rows becomes current. The tests read the table's index and current record both while a
// window shows and after it has closed, because the windows differ in what they leave behind.
class RegisterSearches : public BrowseFixture {
 protected:
  void SetUp() override {
    BrowseFixture::SetUp();
    AddInvoice(u"Kovács Kft", u"K-1", {{u"Csapágy", 1000, 27, 270, 1270}}, {{1, u"M-1"}});
    AddInvoice(u"Szabó Bt", u"S-1", {{u"Ék", 200, 27, 54, 254}}, {{1, u"M-3"}});
    // The order numbers run against the invoice numbers: K-1 has R-2 and S-1 has R-1. Sorting by
    // order number therefore puts S-1 first, while sorting by supplier or invoice number puts K-1
    // first. The sort order test relies on this.
    for (auto [number, order, note] :
         {std::tuple{u"K-1", u"R-2", u"L-1"}, std::tuple{u"S-1", u"R-1", u"L-2"}}) {
      // Edit changes the current record, so the invoice has to be selected first.
      PositionOn(number);
      auto& invoices = Table(u"Szamla");
      invoices.Edit();
      invoices.FieldByName(u"RENDSZAM").SetAsString(order);
      invoices.FieldByName(u"SZLEVSZ").SetAsString(note);
      invoices.Post();
    }
    for (auto maker : {u"ABB", u"Siemens"}) {
      auto& makers = Table(u"T_Gyarto");
      makers.Append();
      makers.FieldByName(u"GYART").SetAsString(maker);
      makers.Post();
    }
    for (auto name : {u"Kis Anna", u"Nagy Péter"}) {
      auto& book = Table(u"Cimtar");
      book.Append();
      book.FieldByName(u"NEV").SetAsString(name);
      book.Post();
    }
  }
  void Search(TForm& Form, std::u16string_view Text) {
    Type(Form, u"Edit1", u"~");  // another text first, so that each text is a change
    Type(Form, u"Edit1", Text);
  }
};

TEST_F(RegisterSearches, TypingFindsTheNearestKeyAndEachWindowLeavesItsIndex) {
  struct Case {
    // An empty IndexBefore leaves the table's index as it stands. The Szamla searches must give
    // back the index they found, while the partner searches leave their own and the linked-motor
    // search leaves TETSZ.
    std::u16string_view Form, Table, Field, IndexShown, IndexBefore, IndexAfter;
    std::u16string_view Typed, Found;
  };
  // The search stops at the first key not below the text, or at the last key if there is none.
  // "M-2" lies between M-1 and M-3 and finds M-3; "Zzz" is past the end and finds Nagy Péter. A
  // leading space sorts before the letters, so " Sz" finds Kovács Kft, and so does an empty text
  // find the first invoice, K-1.
  const Case cases[] = {
      {u"TForm80", u"Szall", u"SZALL", u"SZALL", u"", u"SZALL", u"Sz", u"Szabó Bt"},
      {u"TForm80", u"Szall", u"SZALL", u"SZALL", u"", u"SZALL", u" Sz", u"Kovács Kft"},
      {u"TForm69", u"T_Gyarto", u"GYART", u"GYART", u"", u"GYART", u"S", u"Siemens"},
      {u"TForm239", u"Cimtar", u"NEV", u"NEV", u"", u"NEV", u"Zzz", u"Nagy Péter"},
      {u"TForm86", u"Szamla", u"SZALL", u"SZALL", u"RENDSZAM", u"RENDSZAM", u"Sz", u"Szabó Bt"},
      {u"TForm87", u"Szamla", u"SZLASZ", u"SZLASZ", u"RENDSZAM", u"RENDSZAM", u"L", u"S-1"},
      {u"TForm88", u"Szamla", u"SZLASZ", u"RENDSZAM", u"SZALL", u"SZALL", u"R-2", u"K-1"},
      {u"TForm89", u"Szamla", u"SZLASZ", u"SZLEVSZ", u"SZALL", u"SZALL", u"L-2", u"S-1"},
      {u"TForm90", u"Szamla_Tet_Mtars", u"TMOTOR", u"TMOTOR", u"", u"TETSZ", u"M-2", u"M-3"},
      {u"TForm55", u"Szamla", u"SZLASZ", u"SZLASZ", u"SZALL", u"SZALL", u"Z", u"S-1"},
      {u"TForm57", u"Szamla", u"SZLASZ", u"SZLASZ", u"RENDSZAM", u"RENDSZAM", u"", u"K-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Form) + " '" + tvl::ui::test::Utf8(c.Typed) + "'");
    auto& table = Table(c.Table);
    if (!c.IndexBefore.empty()) table.SetIndexName(c.IndexBefore);
    TForm& form = Form(c.Form);
    WhileShown(form, [&] {
      EXPECT_EQ(table.IndexName(), c.IndexShown);
      auto& grid = Get<tvl::ui::TDBGrid>(form, u"DBGrid1");
      EXPECT_EQ(grid.Column(0).FieldName(), c.IndexShown) << "the key's column comes first";
      Search(form, c.Typed);
      EXPECT_EQ(table.FieldByName(c.Field).AsString(), c.Found);
      if (c.Form == u"TForm86") tvl::ui::test::SaveScreenshot(form, "partners", "TForm86");
    });
    EXPECT_EQ(table.IndexName(), c.IndexAfter);
  }
  EXPECT_THAT(TakeBoxes(), IsEmpty());
}

TEST_F(RegisterSearches, ShowingClearsOrKeepsTheText) {
  struct Case {
    std::u16string_view Form;
    bool Kept;
  };
  const Case cases[] = {{u"TForm80", false},
                        {u"TForm239", true},
                        {u"TForm87", false},
                        {u"TForm90", false},
                        {u"TForm55", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(tvl::ui::test::Utf8(c.Form));
    TForm& form = Form(c.Form);
    // The first showing leaves "K" in the box; the second one reads what the same form shows on
    // opening.
    WhileShown(form, [&] { Search(form, u"K"); });
    WhileShown(form, [&] { EXPECT_EQ(Text(form, u"Edit1"), c.Kept ? u"K" : u""); });
  }
  // The address-book search's refresh button works on its table too.
  TForm& book = Form(u"TForm239");
  WhileShown(book, [&] {
    EXPECT_TRUE(Navigator(book).ButtonVisible(tvl::ui::TNavigateBtn::nbRefresh));
    EXPECT_TRUE(Navigator(book).ButtonEnabled(tvl::ui::TNavigateBtn::nbRefresh));
  });
  // The edit takes no more than its window's key length.
  TForm& search = Form(u"TForm69");
  WhileShown(search, [&] {
    // Of the 25 characters typed, 20 stay.
    Type(search, u"Edit1", std::u16string(25, u'A'));
    EXPECT_EQ(Text(search, u"Edit1").size(), 20u);
  });
}

TEST_F(RegisterSearches, LinkedMotorSearchOpensTheInvoiceOfTheSelectedLink) {
  TForm& search = Form(u"TForm90");
  auto& links = Table(u"Szamla_Tet_Mtars");
  WhileShown(search, [&] {
    // The invoice of a link is gone: no view on an unrelated invoice.
    PositionOn(u"K-1");
    // Only the invoice is deleted. Its link M-1 can still be found, which leads to the notice
    // instead of the view.
    Table(u"Szamla").Delete();
    Search(search, u"M-1");
    AnswerOk();
    Click(search, u"BitBtn2");
    // This has to be checked before the second half of the test, which does open that form.
    EXPECT_FALSE(tvl::app::Forms().Built(u"TForm146"));
    EXPECT_THAT(TakeBoxes(), ElementsAre("Számla keresés: Nincs ilyen számla az adatbázisban !!!"));

    Search(search, u"M-3");
    std::u16string invoice;
    OnShown(u"Form146", [&] {
      invoice = Text(Form(u"TForm146"), u"DBEdit8");
      // The view works on the same link table and switches it to TETSZ while it shows. The search
      // needs TMOTOR again afterwards, as checked below.
      EXPECT_EQ(links.IndexName(), u"TETSZ");
    });
    Click(search, u"BitBtn2");
    EXPECT_EQ(invoice, u"S-1");
    EXPECT_EQ(links.IndexName(), u"TMOTOR");
    EXPECT_FALSE(links.Filtered()) << "the view's link filter is off again";
  });
}

TEST_F(RegisterSearches, InvoicePickersPutTheInvoiceInEditStateOrRefuse) {
  TForm& modify = Form(u"TForm55");
  WhileShown(modify, [&] {
    Search(modify, u"S-1");
    bool editing = false;
    // The state is read at the moment the next window shows, which proves that the invoice was put
    // in edit state before that window opened.
    OnShown(u"Form56",
            [&] { editing = Table(u"Szamla").State() == tvl::db::TDataSetState::dsEdit; });
    Click(modify, u"BitBtn2");
    EXPECT_TRUE(editing);
  });
  // Drops the boxes of the first part, so that the count below covers the locked invoice alone.
  TakeBoxes();
  // An invoice another workstation holds: given up, nothing opens.
  {
    LockHolder holder(DataDir(), "Szamla", "SZLASZ", "K-1");
    // Without the lock the click would simply succeed and the refusal would not be tested.
    ASSERT_TRUE(holder.Holding());
    TForm& remove = Form(u"TForm57");
    WhileShown(remove, [&] {
      Search(remove, u"K-1");
      Script.QueueAnswer(tvl::ui::IDNO);
      Click(remove, u"BitBtn2");
      EXPECT_FALSE(tvl::app::Forms().Built(u"TForm58"));
    });
    EXPECT_EQ(TakeBoxes().size(), 1u) << "the retry question";
    // The lock must be gone before the loop below deletes K-1.
    EXPECT_TRUE(holder.Release());
  }
  // An empty invoice table: the notice, and the window stays open.
  for (std::u16string_view number : {u"K-1", u"S-1"}) {
    PositionOn(number);
    Table(u"Szamla").Delete();
  }
  struct Case {
    std::u16string_view Form;
    const char* Box;
  };
  const Case cases[] = {{u"TForm55", "Figyelem: Üres a számla adattábla !!!"},
                        {u"TForm57", "Hiba történt: Üres a számla adattábla !!!"}};
  for (const Case& c : cases) {
    TForm& form = Form(c.Form);
    WhileShown(form, [&] {
      AnswerOk();
      Click(form, u"BitBtn2");
      EXPECT_TRUE(form.Showing());
    });
    EXPECT_THAT(TakeBoxes(), ElementsAre(c.Box));
  }
}

TEST_F(RegisterSearches, PostalFinderSearchesByCodeOrTownWithTheirLimits) {
  TForm& finder = Form(u"TForm240");
  auto& codes = Table(u"Irsz");
  WhileShown(finder, [&] {
    EXPECT_EQ(Label(finder, u"Label1"), u"Ir. szám:");
    EXPECT_EQ(codes.IndexName(), u"IRSZ");
    // The fifth character is dropped, and the search goes by the four that remain.
    Type(finder, u"Edit1", u"10129");
    EXPECT_EQ(Text(finder, u"Edit1"), u"1012") << "a five-character code cannot be typed";
    EXPECT_EQ(codes.FieldByName(u"TELEP").AsString(), u"Budapest");
    EXPECT_EQ(codes.FieldByName(u"IRSZ").AsString(), u"1012");
    // Changing to the town empties the box, changes the label and raises the limit from 4
    // characters to 40.
    tvl::ui::test::Tick(Get<tvl::ui::TRadioButton>(finder, u"RadioButton2"));
    EXPECT_EQ(Label(finder, u"Label1"), u"Település:");
    EXPECT_EQ(Text(finder, u"Edit1"), u"");
    Type(finder, u"Edit1", std::u16string(45, u'K'));
    EXPECT_EQ(Text(finder, u"Edit1").size(), 40u);
    // The town index finds the row, and the code read from it shows that the right town was
    // reached.
    Type(finder, u"Edit1", u"Kecs");
    EXPECT_EQ(codes.FieldByName(u"IRSZ").AsString(), u"6000");
    tvl::ui::test::SaveScreenshot(finder, "partners", "TForm240");
  });
  EXPECT_EQ(codes.IndexName(), u"TELEP") << "the index chosen last stays";
  // Showing again starts from the code.
  WhileShown(finder, [&] {
    EXPECT_EQ(codes.IndexName(), u"IRSZ");
    EXPECT_TRUE(Get<tvl::ui::TRadioButton>(finder, u"RadioButton1").Checked());
  });
}

TEST_F(RegisterSearches, InvoiceSortOrderSetsTheIndexAndShowsItNextTime) {
  TForm& order = Form(u"TForm153");
  auto& invoices = Table(u"Szamla");
  invoices.SetIndexName(u"SZALL");
  WhileShown(order, [&] {
    EXPECT_EQ(Label(order, u"Label1"), u"Szállító");
    // The first click confirms the order as it stands; the second, after the other button is
    // ticked, changes it. The label follows without the window being reopened.
    Click(order, u"BitBtn2");
    tvl::ui::test::Tick(Get<tvl::ui::TRadioButton>(order, u"RadioButton2"));
    Click(order, u"BitBtn2");
    EXPECT_EQ(Label(order, u"Label1"), u"Rendelés szám");
  });
  EXPECT_EQ(invoices.IndexName(), u"RENDSZAM");
  invoices.First();
  // R-1 is the lowest order number and belongs to S-1.
  EXPECT_EQ(invoices.FieldByName(u"SZLASZ").AsString(), u"S-1");
  // An invoice search gives this order back when it closes.
  WhileShown(Form(u"TForm86"), [] {});
  WhileShown(order, [&] {
    EXPECT_EQ(Label(order, u"Label1"), u"Rendelés szám");
    EXPECT_TRUE(Get<tvl::ui::TRadioButton>(order, u"RadioButton2").Checked());
  });
}

}  // namespace
}  // namespace tvl_test
