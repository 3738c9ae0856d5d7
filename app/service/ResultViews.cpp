/*
 * Builds the windows that show stored results without editing them: the record form, the grid and
 * the search, each for either kind. They sit on the shared header table's data source, so the row
 * chosen in one is the row the next one shows, and no key is passed between them. The record form
 * and the grid inherit the navigator, the counts and the item list from TViewBase, which opens the
 * list on show and closes it on close. Printing copies the shown result into private tables and
 * previews a report on those. Windows are opened by name through the form registry, with the names
 * taken from Texts.
 */
#include "app/service/ResultViews.h"

#include <exception>
#include <optional>
#include <string>

#include "app/service/Reports.h"
#include "app/service/ResultKinds.h"
#include "app/service/ResultParts.h"
#include "app/shell/DataModule.h"
#include "app/shell/FilterComposer.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/PrivateCopy.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

// Filled by position in Texts, so a new field must be added at the same place in both
// initialisers.
struct TViewTexts {
  TResultViewNames Names;
  std::u16string_view RecordCaption, GridCaption, SearchCaption, SearchError;
  std::u16string_view PrintHeader, PrintItems;
  int Report;
};

// Both sets are static and built on the first call, so references to them stay valid for later
// calls. Graded alone chooses between them; another kind would need a choice of its own here.
const TViewTexts& Texts(const TResultKind& Kind) {
  static const TViewTexts inspection{{u"TForm163", u"TForm166", u"TForm169", u"TForm114"},
                                     u" Bevizsgálási eredmények áttekintése:",
                                     u" Bevizsgálási eredmények áttekintése - Táblázatos:",
                                     u" Bevizsgálás adatok keresése:",
                                     u"Bevizsgálás keresés:",
                                     u"Bevizsg_tmp",
                                     u"Bevizsg_tet_tmp",
                                     165};
  static const TViewTexts maintenance{{u"TForm124", u"TForm127", u"TForm128", u"TForm126"},
                                      u" Karbantartási eredmények áttekintése:",
                                      u" Karbantartási eredmények áttekintése - Táblázatos:",
                                      u" Karbantartás adatok keresése:",
                                      u"Karbantartás keresés:",
                                      u"Karbant_tmp",
                                      u"Karbant_tet_tmp",
                                      125};
  return Kind.Graded ? inspection : maintenance;
}

TTdbTable& Header(const TResultKind& Kind) {
  return DataModule2()->tbl(Kind.Header);
}
TTdbTable& Items(const TResultKind& Kind) {
  return DataModule2()->tbl(Kind.Items);
}

// The header grid's columns of the grid view and the search.
void AddHeaderColumns(TDBGrid& Grid, const TResultKind& Kind, std::u16string_view NeedLabel) {
  Grid.AddColumn(u"NYSZAM", u"Nyilvántartási szám", 150);
  Grid.AddColumn(Kind.DateField, Kind.DateLabel, 130);
  Grid.AddColumn(u"TERV", u"Tervezett", 70);
  Grid.AddColumn(u"EREDM", u"Eredmény", 180);
  if (Kind.Graded) {
    Grid.AddColumn(u"OSZT", u"Osztályzat", 70, TAlignment::taCenter);
    // The caller gives this heading because the grid view and the search word it differently.
    // Without grades the column is missing and NeedLabel goes unused.
    Grid.AddColumn(u"KARBSZ", NeedLabel, 80);
  }
  Grid.AddColumn(u"TTSZ", u"Tételek sz.", 70);
}

// What the record form and the grid share: the top row, the counts and
// the item group.
class TViewBase : public TForm, public ICountLabels {
 public:
  // ItemsTop is where the item group starts; the space above it, below the top row, belongs to the
  // derived class. The height follows from it: with 290 the group of 222 ends at 512 and the
  // window at 520. The data module must exist already, as its data source is taken in the
  // initialiser list.
  TViewBase(std::u16string_view ClassName, std::u16string_view Caption, const TResultKind& Kind,
            int ItemsTop)
      : TForm(TFormRegistry::InstanceName(ClassName)),
        FKind(Kind),
        FItems(Kind, DataModule2()->dsr(Kind.Header)) {
    SetCaption(Caption);
    SetClientSize(640, ItemsTop + 230);
    auto& navigator = Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(8, 8, 170, 30);
    navigator.SetDataSource(DataModule2()->dsr(Kind.Header));
    using B = TNavigateBtn;
    // Moving and refreshing only: the buttons that insert, edit, delete or post are left out,
    // which keeps the window a view.
    navigator.SetVisibleButtons(
        TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbRefresh});
    SetNavigatorHints(navigator);
    // Runs before the navigator's own action and lets the other buttons pass. The header is
    // refreshed before the items that depend on it. FItems has a result set of its own, which
    // refreshing the item table does not renew, hence Reread; the counts come last so that they
    // show the refreshed tables.
    navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) {
      if (Button != TNavigateBtn::nbRefresh) return;
      Header(FKind).Refresh();
      Items(FKind).Refresh();
      FItems.Reread();
      ShowCounts();
    };
    TButton& filter =
        PlaceViewButton(*this, u"SpeedButton1", {},
                        u"Szűrés|Megjelenítendő rekordok körének szűrése !", 186, 8, 30);
    ShowGlyph(filter, TGlyph::Filter);
    // The kind's filter window is fetched at the click, not when this form is built, so it need
    // not exist earlier. The handler does not count anew; the labels can be set from outside
    // through SetCountLabel.
    filter.OnClick = [this](TComponent&) { Forms().Form(Texts(FKind).Names.Filter).ShowModal(); };
    PlaceViewButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 540, 8, 92).OnClick =
        [this](TComponent&) { Close(); };
    PlaceLabel(*this, u"Label1", u"Tárolt rekordok száma", 270, 14, 160);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 434, 14, 60);

    TGroupBox& group = Create<TGroupBox>(u"GroupBox1");
    group.SetCaption(u" Tételek ");
    group.SetBounds(8, ItemsTop, 624, 222);
    PlaceLabel(group, u"Label11", u"Tételek száma:", 12, 24, 120);
    FLabel12 = &PlaceLabel(group, u"Label12", u"0", 136, 24, 60);
    TDBGrid& grid = group.Create<TDBGrid>(u"DBGrid1");
    grid.SetReadOnly(true);
    grid.SetBounds(12, 50, 600, 162);
    grid.SetDataSource(FItems.Source());
    grid.AddColumn(u"MUVELET", Kind.OperationLabel, 280);
    grid.AddColumn(u"MUVEREDM", u"Művelet eredménye", 200);
    if (Kind.Graded) grid.AddColumn(u"OSZT", u"Osztályzat", 80, TAlignment::taCenter);

    // The item list follows the header just while the window is open: it is read on each showing,
    // and OnClose detaches it, so that moves of the header made in other windows cause no reads
    // here.
    OnShow = [this](TComponent&) {
      FItems.Open();
      ShowCounts();
    };
    OnClose = [this](TComponent&, TCloseAction&) { FItems.Close(); };
  }

  // Lets other code set the counts by control name. The names must stay equal to those given to
  // the labels in the constructor; any other name is ignored without an error.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
    if (LabelName == u"Label12") FLabel12->SetCaption(tvl::db::IntToStr(Count));
  }

 protected:
  // Counts the shared tables and not FItems, so the item count depends on the item table standing
  // on the shown header.
  void ShowCounts() {
    FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(Header(FKind))));
    FLabel12->SetCaption(tvl::db::IntToStr(TrueRecordCount(Items(FKind))));
  }

  const TResultKind& FKind;
  TItemsByNumber FItems;  // the item grid's

 private:
  TLabel* FLabel2 = nullptr;
  TLabel* FLabel12 = nullptr;
};

class TResultRecordView : public TViewBase {
 public:
  explicit TResultRecordView(const TResultKind& Kind)
      : TViewBase(Texts(Kind).Names.Record, Texts(Kind).RecordCaption, Kind, 290) {
    TButton& print =
        PlaceViewButton(*this, u"SpeedButton2", {}, u"Nyomtatás|Adatok nyomtatása !", 220, 8, 30);
    ShowGlyph(print, TGlyph::Print);
    print.OnClick = [this](TComponent&) { Print(); };
    // Has to come before the look-up of DBEdit1 below, as it creates that control. The controls
    // are all read-only in this window.
    PlaceHeaderControls(*this, Kind, DataModule2()->dsr(Kind.Header), true);
    // The cast to a reference throws if DBEdit1 is of another type, so a change of that control in
    // PlaceHeaderControls must be followed here and in ShowMotor.
    auto& number = dynamic_cast<TDBEdit&>(*FindNamedControl(*this, u"DBEdit1"));
    number.SetHint(u"Motor adatok megtekintése|Dupla click: Motor adatok megtekintése !");
    number.OnDblClick = [this](TComponent&) { ShowMotor(); };
  }

 private:
  // Takes the number from the edit control, looks the motor up by it and opens the motor window on
  // the shared motor table.
  void ShowMotor() {
    const std::u16string number =
        dynamic_cast<TDBEdit&>(*FindNamedControl(*this, u"DBEdit1")).Text();
    TTdbTable& motor = DataModule2()->tbl(u"Motor");
    // The motor table keeps the NYSZAM index afterwards. A motor the
    // clerk's filter hides is shown all the same: it exists.
    std::optional<TKeyedRow> row;
    try {
      motor.First();
      motor.SetIndexName(u"NYSZAM");
      row.emplace(motor, number);
    } catch (const tvl::db::EAbort&) {
      throw;
    } catch (const std::exception&) {
      ShowError(u"Hiba történt !!!", u"Motor adatok keresése:");
    }
    if (row && row->Found())
      Forms().Form(u"TForm74").ShowModal();
    else
      ShowError(u"Nincs ilyen nyilvántartási számú motor az adatbázisban !!!");
  }

  // The shown result and its items go into private copies of the print
  // tables, which go with their files when the preview closes: the shared
  // print tables hold the entry windows' work rows and other
  // workstations' prints.
  void Print() {
    // Works in three steps: copy the header row, copy its items in their order, then filter the
    // copies and preview. The private copies start from the kind's print tables, PrintHeader and
    // PrintItems.
    TTdbTable& header = Header(FKind);
    // No shown result: nothing to copy and nothing to print.
    if (header.IsEmpty()) return;
    TDataModule2& data = *DataModule2();
    const TViewTexts& texts = Texts(FKind);
    TPrivateCopy headerCopy(data.TdbDatabase1(), texts.PrintHeader);
    TPrivateCopy itemCopy(data.TdbDatabase1(), texts.PrintItems);
    const std::u16string number = header.FieldByName(u"NYSZAM").AsString();
    {
      // The block ends the busy cursor before the preview opens, so that the clerk does not read
      // the sheet under it.
      TBusyCursor busy;
      TTdbTable& copy = headerCopy.Table();
      copy.Insert();
      // The date can be copied as text with the others, because dates are stored as "yyyy.MM.dd".
      for (std::u16string_view field :
           {std::u16string_view(u"NYSZAM"), FKind.DateField, std::u16string_view(u"EREDM"),
            std::u16string_view(u"MEGJ")})
        copy.FieldByName(field).SetAsString(header.FieldByName(field).AsString());
      copy.FieldByName(u"TERV").SetAsBoolean(header.FieldByName(u"TERV").AsBoolean());
      // Maintenance results have neither grade nor flag, so these fields are touched for
      // inspections alone; the item loop makes the same distinction.
      if (FKind.Graded) {
        copy.FieldByName(u"OSZT").SetAsString(header.FieldByName(u"OSZT").AsString());
        copy.FieldByName(u"KARBSZ").SetAsBoolean(header.FieldByName(u"KARBSZ").AsBoolean());
      }
      copy.FieldByName(u"TTSZ").SetAsInteger(header.FieldByName(u"TTSZ").AsInteger());
      // The header row is posted before the items are read, so a failure here ends the print
      // before any item is copied.
      copy.Post();
      // The sheet lists the items as the grid does, in the order of their
      // numbers.
      FItems.Reread();
      tvl::db::TDataSet& items = FItems.Rows();
      TTdbTable& itemRows = itemCopy.Table();
      for (items.First(); !items.Eof(); items.Next()) {
        itemRows.Insert();
        for (std::u16string_view field :
             {std::u16string_view(u"NYSZAM"), FKind.DateField, std::u16string_view(u"MUVELET"),
              std::u16string_view(u"MUVEREDM")})
          itemRows.FieldByName(field).SetAsString(items.FieldByName(field).AsString());
        if (FKind.Graded)
          itemRows.FieldByName(u"OSZT").SetAsString(items.FieldByName(u"OSZT").AsString());
        // The stored item number is taken over and not counted anew, so the sheet shows the same
        // numbers as the table.
        itemRows.FieldByName(u"TETSZ").SetAsInteger(items.FieldByName(u"TETSZ").AsInteger());
        itemRows.Post();
      }
    }
    const std::u16string filter = u"NYSZAM = " + q(number);
    for (TPrivateCopy* copy : {&headerCopy, &itemCopy}) {
      copy->Table().SetFilterText(filter);
      copy->Table().SetFiltered(true);
    }
    // The report works on the tables of the two copies, which are locals of this method. Preview
    // therefore has to finish before the method returns; a preview that ran on afterwards would
    // lose its tables.
    MakeServiceReport(texts.Report, headerCopy.Table(), &itemCopy.Table())->Preview();
  }
};

class TResultGridView : public TViewBase {
 public:
  // The item group starts at 250, just below the header grid, which ends at 242. That grid is
  // named DBGrid2 because the base class has already used DBGrid1 for the items.
  explicit TResultGridView(const TResultKind& Kind)
      : TViewBase(Texts(Kind).Names.Grid, Texts(Kind).GridCaption, Kind, 250) {
    TButton& normal = PlaceViewButton(*this, u"SpeedButton2", {},
                                      u"Normál nézet|Váltás normál nézetre !", 220, 8, 30);
    ShowGlyph(normal, TGlyph::Sheet);
    // The record form uses the same header source, so it opens on the row current in this grid,
    // and moving there moves this grid too.
    normal.OnClick = [this](TComponent&) { Forms().Form(Texts(FKind).Names.Record).ShowModal(); };
    TDBGrid& grid = Create<TDBGrid>(u"DBGrid2");
    grid.SetReadOnly(true);
    grid.SetBounds(8, 48, 624, 194);
    grid.SetDataSource(DataModule2()->dsr(Kind.Header));
    AddHeaderColumns(grid, Kind, u"Karb. szüks.");
  }
};

class TResultSearch : public TForm {
 public:
  // Derives from TForm directly, since the search shows headers alone and needs neither the item
  // list nor the counts.
  explicit TResultSearch(const TResultKind& Kind)
      : TForm(TFormRegistry::InstanceName(Texts(Kind).Names.Search)), FKind(Kind) {
    SetCaption(Texts(Kind).SearchCaption);
    SetClientSize(760, 420);
    FEdit1 = &Create<TEdit>(u"Edit1");
    FEdit1->SetBounds(8, 12, 200, 24);
    FEdit1->SetMaxLength(20);
    FEdit1->SetHint(u"Keresendő nyilvántartási szám megadása !");
    // Searches on each change of the text, so the grid moves while the number is still being
    // typed.
    FEdit1->OnChange = [this](TComponent&) { Search(); };
    EnterMovesOn(*FEdit1);
    PlaceViewButton(*this, u"BitBtn2", u"Megtekint", u"Kiválasztott rekord megtekintése !", 220, 8,
                    110)
        .OnClick = [this](TComponent&) { ShowRecord(); };
    auto& navigator = Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(340, 8, 40, 30);
    navigator.SetDataSource(DataModule2()->dsr(Kind.Header));
    navigator.SetVisibleButtons(TButtonSet{TNavigateBtn::nbRefresh});
    SetNavigatorHints(navigator);
    // The maintenance search refreshes the items too; the inspection
    // search leaves that to the navigator's own refresh.
    if (!Kind.Graded)
      navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) {
        if (Button != TNavigateBtn::nbRefresh) return;
        Header(FKind).Refresh();
        Items(FKind).Refresh();
      };
    PlaceViewButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 660, 8, 92).OnClick =
        [this](TComponent&) { Close(); };
    TDBGrid& grid = Create<TDBGrid>(u"DBGrid1");
    grid.SetReadOnly(true);
    grid.SetBounds(8, 48, 744, 364);
    grid.SetDataSource(DataModule2()->dsr(Kind.Header));
    grid.SetHint(u"Dupla click: rekord megtekintése|Dupla click: rekord megtekintése !");
    AddHeaderColumns(grid, Kind, u"Karbant. sz.");
    grid.OnDblClick = [this](TComponent&) { ShowRecord(); };
    // Each showing starts with an empty search text, whatever was typed the last time.
    OnShow = [this](TComponent&) { FEdit1->SetText(u""); };
  }

 private:
  // Passes nothing on: the record form shows the current row of the shared header table, which the
  // search or a click in the grid has set.
  void ShowRecord() { Forms().Form(Texts(FKind).Names.Record).ShowModal(); }

  // FindNearest goes to the first row whose number is not below the typed text: with "A100" and
  // "B200" stored, "A1" finds the first and "A15" the second. It needs the NYSZAM index, which
  // stays set afterwards, so other windows on the header table list it by number too.
  void Search() {
    try {
      TTdbTable& header = Header(FKind);
      header.SetIndexName(u"NYSZAM");
      header.FindNearest({tvl::db::TVariant(FEdit1->Text())});
    } catch (const tvl::db::EDatabaseError&) {
      ShowError(u"Hiba történt !!!", Texts(FKind).SearchError);
    }
  }

  const TResultKind& FKind;
  TEdit* FEdit1 = nullptr;
};

}  // namespace

// An empty caption asks for a speed button, which the callers here then give a glyph; otherwise a
// captioned button is made. The handler is left to the caller.
TButton& PlaceViewButton(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                         std::u16string_view Hint, int Left, int Top, int Width) {
  TButton& button = Caption.empty() ? static_cast<TButton&>(Parent.Create<TSpeedButton>(Name))
                                    : static_cast<TButton&>(Parent.Create<TBitBtn>(Name));
  button.SetCaption(Caption);
  // In a hint of the form "short|long" the part before the bar is the pop-up text and the part
  // after it the longer one for a status line.
  button.SetHint(Hint);
  button.SetBounds(Left, Top, Width, 30);
  return button;
}

const TResultViewNames& ResultViewNames(const TResultKind& Kind) {
  return Texts(Kind).Names;
}

// The form keeps Kind by reference, here as in the two functions below, so a kind with the life of
// the program must be passed, not a temporary.
TForm& MakeResultRecordView(const TResultKind& Kind) {
  return Application().CreateForm<TResultRecordView>(Kind);
}

TForm& MakeResultGridView(const TResultKind& Kind) {
  return Application().CreateForm<TResultGridView>(Kind);
}

TForm& MakeResultSearch(const TResultKind& Kind) {
  return Application().CreateForm<TResultSearch>(Kind);
}

}  // namespace tvl::app::service
