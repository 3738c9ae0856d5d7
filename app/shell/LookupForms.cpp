/*
 * Serves ten lookup tables of one value column each with the same few classes, driven by the rows
 * of kLookupTables. From a row, RegisterLookupForms makes the factories of an edit dialog and of a
 * window of duplicates, and MakeLookupList a printed list; the chooser offers the rows' titles and
 * opens the dialogs through the registry. Dialog and list work on the data module's own table,
 * found by LookupTable, so that module has to exist before either is used. The window of
 * duplicates runs a query of its own. Rows are handed on by reference, which holds because the
 * array lives as long as the program.
 */
#include "app/shell/LookupForms.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "engine/access/TdbQuery.h"
#include "platform/report/Report.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

namespace {

using namespace tvl::ui;

// The values are filled in by position, so their order has to follow the fields of TLookupDesc.
// For T_Mtip that gives column TIP, dialog TForm3, window of duplicates TForm85 and list 91.
// Titles and list numbers have to be unique, because the chooser and MakeLookupList take the first
// row that matches; column names may recur, as TIP does in T_Mtip and T_Ktip. The order of the
// rows is also the order in the chooser.
constexpr TLookupDesc kLookupTables[] = {
    {u"T_Mtip", u"TIP", u"Motor típus", u"TForm3", u"Motor típus adatok karbantartása:", u"TForm85",
     u" Többszörösen tárolt adatok /Motor típus törzs/:",
     u"Többszörösen tárolt motor típus rekordok száma", 91, u"Motor típus törzs adatainak listája",
     u"Motor típus:"},
    {u"T_Epforma", u"EPFORMA", u"Építési forma", u"TForm4", u"Építési forma adatok karbantartása:",
     u"TForm131", u" Többszörösen tárolt adatok /Építési forma törzs/:",
     u"Többszörösen tárolt építési forma rekordok száma", 92,
     u"Építési forma törzs adatainak listája", u"Építési forma:"},
    {u"T_Mothaz", u"MOTHAZ", u"Motor ház", u"TForm5", u"Motor ház adatok karbantartása:",
     u"TForm132", u" Többszörösen tárolt adatok /Motor ház törzs/:",
     u"Többszörösen tárolt motor ház rekordok száma", 93, u"Motor ház törzs adatainak listája",
     u"Motor ház:"},
    {u"T_Ftip", u"FTIP", u"Forgórész típus", u"TForm6", u"Forgórész típus adatok karbantartása:",
     u"TForm170", u" Többszörösen tárolt adatok /Forgórész típus törzs/:",
     u"Többszörösen tárolt forgórész típus rekordok száma", 94,
     u"Forgórész típus törzs adatainak listája", u"Forgórész típus:"},
    {u"T_Ftekrendsz", u"FTEKRENDSZ", u"Forgórész tekercselési rendszer", u"TForm7",
     u"Forgórész tek.-i rendszer adatok karbantartása:", u"TForm171",
     u" Többszörösen tárolt adatok /Forgórész tekercselési rendszer/:",
     u"Többszörösen tárolt forgórész tekercselési rendszer rekordok száma", 95,
     u"Forgórész tekercselési rendszer törzs adatainak listája",
     u"Forgórész tekercselési rendszer:"},
    {u"T_Atekrendsz", u"ATEKRENDSZ", u"Állórész tekercselési rendszer", u"TForm8",
     u"Állórész tek.-i rendszer adatok karbantartása:", u"TForm172",
     u" Többszörösen tárolt adatok /Állórész tekercselési rendszer/:",
     u"Többszörösen tárolt állórész tekercselési rendszer rekordok száma", 96,
     u"Állórész tekercselési rendszer törzs adatainak listája", u"Állórész tekercselési rendszer:"},
    {u"T_Ktip", u"TIP", u"Kondenzátor típus", u"TForm9", u"Kondenzátor típus adatok karbantartása:",
     u"TForm173", u" Többszörösen tárolt adatok /Kondenzátor típus/:",
     u"Többszörösen tárolt kondenzátor típus rekordok száma", 97,
     u"Kondenzátor típus törzs adatainak listája", u"Kondenzátor típus:"},
    {u"T_Indmod", u"INDMOD", u"Indítási mód", u"TForm10", u"Indítási mód adatok karbantartása:",
     u"TForm174", u" Többszörösen tárolt adatok /Indítási mód/:",
     u"Többszörösen tárolt indítási mód rekordok száma", 98,
     u"Indítási mód törzs adatainak listája", u"Indítási mód:"},
    {u"T_Karbmuv", u"MUVELET", u"Karbantartási művelet", u"TForm11",
     u"Karbantartási művelet adatok karbantartása:", u"TForm175",
     u" Többszörösen tárolt adatok /Karbantartási művelet/:",
     u"Többszörösen tárolt karbantartási művelet rekordok száma", 99,
     u"Karbantartási művelet törzs adatainak listája", u"Karbantartási művelet:"},
    {u"T_Vizsgmuv", u"MUVELET", u"Bevizsgálási művelet", u"TForm12",
     u"Bevizsgálási művelet adatok karbantartása:", u"TForm176",
     u" Többszörösen tárolt adatok /Bevizsgálási művelet/:",
     u"Többszörösen tárolt bevizsgálási művelet rekordok száma", 100,
     u"Bevizsgálási művelet törzs adatainak listája", u"Bevizsgálási művelet:"},
};

// Two texts for each button, apart by a bar. The entries stand in the order of kAllButtons, from
// the first record to refresh, and the two lists have to be changed together.
const std::vector<std::u16string> kNavigatorHints = {
    u"Első rekord|Első rekord !",
    u"Előző rekord|Előző rekord !",
    u"Következő rekord|Következő rekord !",
    u"Utolsó rekord|Utolsó rekord !",
    u"Új rekord|Új rekord !",
    u"Rekord törlése|Rekord törlése !",
    u"Rekord szerkesztése|Rekord szerkesztése !",
    u"Tárolás|Tárolás !",
    u"Elvetés|Elvetés !",
    u"Frissítés|Frissítés !",
};

const TButtonSet kAllButtons = {
    TNavigateBtn::nbFirst,  TNavigateBtn::nbPrior,  TNavigateBtn::nbNext, TNavigateBtn::nbLast,
    TNavigateBtn::nbInsert, TNavigateBtn::nbDelete, TNavigateBtn::nbEdit, TNavigateBtn::nbPost,
    TNavigateBtn::nbCancel, TNavigateBtn::nbRefresh};

// The data module's own table, not a copy: moving, refreshing or posting through this reference
// acts on the table that the data module works with. Without a data module it raises
// std::logic_error.
comp::TTdbTable& LookupTable(const TLookupDesc& Desc) {
  TDataModule2* data = DataModule2();
  if (data == nullptr) throw std::logic_error("the data module is not made yet");
  return data->tbl(Desc.Table);
}

// Panel1 on top of the form with "Befejezés" at its right; the rest of
// the form for the grid.
TButton& TopPanelWithClose(TForm& Form, int Width, TPanel*& Panel) {
  // Hands the panel back through the parameter, so that the caller can add its own controls beside
  // the close button.
  Panel = &Form.Create<TPanel>(u"Panel1");
  Panel->SetAlign(TAlign::alTop);
  Panel->SetBounds(0, 0, Width, 48);
  TButton& close = Panel->Create<TButton>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  close.SetHint(u"Befejezés !");
  close.SetShowHint(true);
  // Ten pixels from the right edge: with a width of 460 the button reaches from 360 to 450.
  close.SetBounds(Width - 100, 10, 90, 28);
  // Form is captured by reference, which holds as long as the button does not outlive it; the
  // button sits on a panel of that same form.
  close.OnClick = [&Form](TComponent&) { Form.Close(); };
  return close;
}

// A label on Parent at (Left, Top).
TLabel& PlaceLabel(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                   int Left, int Top, int Width) {
  TLabel& label = Parent.Create<TLabel>(Name);
  label.SetCaption(Caption);
  label.SetBounds(Left, Top, Width, 18);
  return label;
}

// DBGrid1 over the rest of the form with the lookup value's column.
TDBGrid& ValueGrid(TForm& Form, tvl::db::TDataSource* Source, const TLookupDesc& Desc) {
  TDBGrid& grid = Form.Create<TDBGrid>(u"DBGrid1");
  // Takes the room that the panel on top leaves, so both windows make the panel before they call
  // this.
  grid.SetAlign(TAlign::alClient);
  grid.SetDataSource(Source);
  grid.AddColumn(Desc.Field, Desc.Title, 400);
  return grid;
}

// The edit dialog of one lookup table. The class is local to this file, so others reach its count
// label through the registry's coupling ICountLabels, never through the class.
class TLookupForm : public TForm, public ICountLabels {
 public:
  explicit TLookupForm(const TLookupDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.DialogClass)), FDesc(Desc) {
    SetCaption(Desc.DialogCaption);
    SetClientSize(460, 380);
    TDataModule2* data = DataModule2();
    // Without a data module the dialog can still be built, with nothing behind its navigator and
    // grid. Showing it then raises std::logic_error, since the count needs the table.
    tvl::db::TDataSource* source = data != nullptr ? data->dsr(Desc.Table) : nullptr;

    TPanel* top = nullptr;
    TopPanelWithClose(*this, 460, top);
    TDBNavigator& navigator = top->Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(8, 10, 250, 28);
    navigator.SetDataSource(source);
    navigator.SetVisibleButtons(kAllButtons);
    navigator.SetHints(kNavigatorHints);
    navigator.SetShowHint(true);
    // The data module asks before a delete.
    navigator.SetConfirmDelete(false);
    // Refresh is the one button with extra work here. The table is read again before its records
    // are counted; in the other order the label would show the count from before the refresh.
    navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) {
      if (Button != TNavigateBtn::nbRefresh) return;
      LookupTable(FDesc).Refresh();
      ShowCount();
    };
    PlaceLabel(*top, u"Label1", u"Tárolva", 276, 4, 70);
    FLabel2 = &PlaceLabel(*top, u"Label2", u"0", 276, 24, 70);
    ValueGrid(*this, source, Desc);

    // Showing only reads the count: the table keeps its position.
    OnShow = [this](TComponent&) { ShowCount(); };
    // A value typed into the grid and left neither posted nor cancelled is
    // stored as the dialog closes, as the table's next look-up would store
    // it: left pending, a changed row stayed locked against the other
    // workstations and a new one was stored at whatever moment the table
    // was next touched. A failed store keeps the dialog open.
    OnClose = [this](TComponent&, TCloseAction&) { LookupTable(FDesc).CheckBrowseMode(); };
  }

  // A name other than Label2 is passed over without an error, since this window has no other count
  // label.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 private:
  // Takes the same way as a count handed in from outside, so both end up in the same label and in
  // the same form.
  void ShowCount() { SetCountLabel(u"Label2", LookupTable(FDesc).RecordCount()); }

  // Refers to a row of kLookupTables. The event handlers read it long after the constructor, so a
  // temporary description must not be passed in.
  const TLookupDesc& FDesc;
  TLabel* FLabel2 = nullptr;
};

// Shows the values stored more than once in one lookup table, and how often. The query makes one
// record per value with its count, and the filter keeps the counts above one: from the values A, A
// and B come A with 2 and B with 1, and A alone passes. The query is open only from showing to
// closing.
class TDuplicateForm : public TForm {
 public:
  explicit TDuplicateForm(const TLookupDesc& Desc)
      : TForm(TFormRegistry::InstanceName(Desc.DuplicateClass)),
        FQuery1(std::make_unique<comp::TTdbQuery>(nullptr)),
        FDataSource1(std::make_unique<tvl::db::TDataSource>(nullptr)) {
    SetCaption(Desc.DuplicateCaption);
    SetClientSize(560, 380);
    FQuery1->SetName(u"Query1");
    FQuery1->SetDatabaseName(u"TdbDatabase1");
    FQuery1->SetRequestLive(false);
    FQuery1->SetSQL(LookupDuplicateSql(Desc));
    FQuery1->SetFilterText(LookupDuplicateFilter(Desc));
    // The component keeps the filter text but evaluates only a filter
    // event: the event holds the same condition on the count column.
    const std::u16string countField = u"C" + std::u16string(Desc.Field);
    // The name has to be the alias that LookupDuplicateSql gives the count, CTIP for the field
    // TIP; the grid's second column uses it too. It is captured by value because the handler runs
    // after the constructor has returned and its local string is gone.
    FQuery1->SetOnFilterRecord([countField](tvl::db::TDataSet& DataSet, bool& Accept) {
      Accept = DataSet.FieldByName(countField).AsInteger() > 1;
    });
    FQuery1->SetFiltered(true);
    FDataSource1->SetName(u"DataSource1");
    FDataSource1->SetDataSet(FQuery1.get());

    TPanel* top = nullptr;
    TopPanelWithClose(*this, 560, top);
    // With the width of 380 set here the caption ends at 388, or 394 with the gap, so the count
    // stands at 396. A caption 400 wide would move it to 414, where its 36 pixels end at 450,
    // before the close button at 460.
    const TLabel& caption = PlaceLabel(*top, u"Label1", Desc.DuplicateLabel, 8, 14, 380);
    // The longest captions outgrow their place in this font; the count then
    // follows the caption's end, short of the close button.
    FLabel2 = &PlaceLabel(*top, u"Label2", u"0",
                          std::max(396, caption.Left() + caption.Width() + 6), 14, 36);
    TDBGrid& grid = ValueGrid(*this, FDataSource1.get(), Desc);
    // A record here stands for a whole group of stored rows, so there is no single row that an
    // edit could go to.
    grid.SetReadOnly(true);
    grid.AddColumn(countField, u"Tárolva", 80, TAlignment::taCenter);

    // The query runs on every showing against the table as it is then.
    OnShow = [this](TComponent&) {
      FQuery1->Open();
      // Counted after the query is open. A record is one value, so the label counts values and not
      // the rows that hold them.
      FLabel2->SetCaption(tvl::db::IntToStr(FQuery1->RecordCount()));
    };
    // Closing drops the result; the Open of the next showing then runs the query again instead of
    // finding it still open.
    OnClose = [this](TComponent&, TCloseAction&) { FQuery1->Close(); };
  }

  ~TDuplicateForm() override {
    // The grid lets go of the source before the query and the source go.
    FDataSource1->SetDataSet(nullptr);
  }

 private:
  // Both are made without an owner, so these pointers alone delete them. Members go in reverse
  // order of declaration: the source, which refers to the query, goes first and the query after
  // it, both before the TForm base. Swapping the two lines would turn that round.
  std::unique_ptr<comp::TTdbQuery> FQuery1;
  std::unique_ptr<tvl::db::TDataSource> FDataSource1;
  TLabel* FLabel2 = nullptr;
};

// Lets the user pick a lookup table by its title and opens the window for it. The box takes typed
// text as well as a choice, so Execute has to cope with a text that is no item.
class TChooserForm : public TForm {
 public:
  TChooserForm() : TForm(u"Form39") {
    SetCaption(u" Törzsadat karbantartás:");
    SetClientSize(420, 110);
    PlaceLabel(*this, u"Label1", u"Eljárás", 12, 18, 60);
    FComboBox1 = &Create<TComboBox>(u"ComboBox1", TComboBoxStyle::csDropDown);
    FComboBox1->SetBounds(80, 14, 320, 24);
    std::vector<std::u16string> items;
    for (const TLookupDesc& desc : kLookupTables)
      items.emplace_back(desc.Title);
    // These two have no row in kLookupTables. Execute compares with the same words, so a change
    // here needs the same change there.
    items.emplace_back(u"Gyártó");
    items.emplace_back(u"Szállító");
    FComboBox1->SetItems(items);

    TButton& run = Create<TButton>(u"BitBtn2");
    run.SetCaption(u"Végrehajtás");
    run.SetHint(u"Kiválasztott eljárás végrehajtása !");
    run.SetShowHint(true);
    run.SetBounds(80, 64, 120, 30);
    run.OnClick = [this](TComponent&) { Execute(); };
    TButton& close = Create<TButton>(u"BitBtn1");
    close.SetCaption(u"Befejezés");
    close.SetHint(u"Befejezés !");
    close.SetShowHint(true);
    close.SetBounds(280, 64, 120, 30);
    close.OnClick = [this](TComponent&) { Close(); };

    // Each showing starts on the first row's title, whatever was chosen or typed the time before.
    OnShow = [this](TComponent&) { FComboBox1->SetItemIndex(0); };
  }

 private:
  // Whole strings only, case and accents included: a typed text that is
  // not exactly an item opens nothing.
  void Execute() {
    // Goes by the text and not by the item index, because the text may have been typed. "Motor
    // típus" leads to TForm3, while "motor típus" matches nothing and brings the message.
    const std::u16string text = FComboBox1->Text();
    std::u16string_view target;
    for (const TLookupDesc& desc : kLookupTables)
      if (text == desc.Title) {
        target = desc.DialogClass;
        break;
      }
    // An empty target means that no row has matched so far; the two extra items are tried after
    // the rows.
    if (target.empty() && text == u"Gyártó") target = u"TForm33";
    if (target.empty() && text == u"Szállító") target = u"TForm29";
    if (target.empty()) {
      Application().MessageBox(u"Hibás eljárást adott meg !!!", u"Hiba történt:", MB_OK);
      return;
    }
    // The registry builds the window on first use, and Execute returns once the window has been
    // closed. TForm33 and TForm29 get no factory from RegisterLookupForms, so the program has to
    // register them itself.
    Forms().Form(target).ShowModal();
  }

  TComboBox* FComboBox1 = nullptr;
};

// The printed list of one lookup table, laid out completely in the constructor: a title in the
// page header, the value in the detail band, and time, program and page number in the footer. It
// keeps a pointer to the data module's table and so must not outlive the data module.
class TLookupList : public tvl::report::TReport {
 public:
  explicit TLookupList(const TLookupDesc& Desc)
      : TReport(u"List" + tvl::db::IntToStr(Desc.ListNumber)) {
    using namespace tvl::report;
    ReportTitle = Desc.ListTitle;
    // Raises std::logic_error out of the constructor when there is no data module, so no half-made
    // report is left behind.
    comp::TTdbTable& table = LookupTable(Desc);
    DataSet = &table;
    // The width between the margins. The title spans all of it, so it is centred on the printed
    // area and not on the sheet.
    const double width = Page.Width - Page.LeftMargin - Page.RightMargin;

    TReportBand& header = AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", 26);
    auto& title =
        header.Add<TReportLabel>(u"QRLabel1", TReportBounds{0, 2, width, 9}, Desc.ListTitle);
    title.Font = {14, true, false, true};
    title.Alignment = TAlignment::taCenter;
    auto& label =
        header.Add<TReportLabel>(u"QRLabel2", TReportBounds{10, 17, 150, 6}, Desc.ListLabel);
    label.Font.Bold = true;

    // The detail text is tied to the same table as the report's DataSet; with two different tables
    // the records stepped through would not be the ones printed.
    TReportBand& detail = AddBand(TReportBandType::rbDetail, u"DetailBand1", 6);
    detail.Add<TReportDBText>(u"QRDBText1", TReportBounds{20, 0, 160, 6}, &table, Desc.Field);

    TReportBand& footer = AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10);
    auto& printed = footer.Add<TReportSysData>(u"QRSysData1", TReportBounds{0, 3, 55, 5},
                                               TReportSysDataKind::sdDateTime);
    printed.Font = {8, true, true, false};
    // The three footer parts fill the width without a gap: 55 for the time, 40 at the right for
    // the page number, the rest between them. With a width of 190 they meet at 55 and 150.
    auto& program = footer.Add<TReportLabel>(u"QRLabel3", TReportBounds{55, 3, width - 95, 5},
                                             u"Tervalin - villamos motorok nyilvántartása");
    program.Font = {8, true, false, false};
    program.Alignment = TAlignment::taCenter;
    auto& page = footer.Add<TReportSysData>(u"QRSysData2", TReportBounds{width - 40, 3, 40, 5},
                                            TReportSysDataKind::sdPageNumber, u". oldal");
    page.Font = {8, true, true, false};
    page.Alignment = TAlignment::taRightJustify;
  }
};

}  // namespace

std::span<const TLookupDesc> LookupTables() {
  // A view of the static array, so the span and references to its rows stay valid for the whole
  // run.
  return kLookupTables;
}

std::u16string LookupDuplicateSql(const TLookupDesc& Desc) {
  const std::u16string field(Desc.Field);
  // For T_Mtip this reads SELECT TIP, COUNT(TIP) as CTIP, then FROM T_Mtip, then GROUP BY TIP, on
  // three lines. The names go in as they stand, without quoting, so they have to be plain
  // identifiers such as those in kLookupTables.
  return u"SELECT " + field + u", COUNT(" + field + u") as C" + field + u"\r\nFROM " +
         std::u16string(Desc.Table) + u"\r\nGROUP BY " + field;
}

std::u16string LookupDuplicateFilter(const TLookupDesc& Desc) {
  // Gives "CTIP > 1" for the field TIP. The condition stands a second time in the filter event of
  // TDuplicateForm, which does the filtering, so a new limit has to be set in both places.
  return u"C" + std::u16string(Desc.Field) + u" > 1";
}

void RegisterLookupForms(TFormRegistry& Registry) {
  for (const TLookupDesc& desc : kLookupTables) {
    // desc is a reference to an array element, so the capture refers to the row itself and still
    // holds when the factory runs, long after this loop. Looping over copies would leave it
    // dangling.
    Registry.SetFactory(desc.DialogClass, [&desc]() -> TForm& {
      return Application().CreateForm<TLookupForm>(desc);
    });
    Registry.SetFactory(desc.DuplicateClass, [&desc]() -> TForm& {
      return Application().CreateForm<TDuplicateForm>(desc);
    });
  }
  Registry.SetFactory(u"TForm39",
                      []() -> TForm& { return Application().CreateForm<TChooserForm>(); });
}

// Makes a new report at each call, owned by the caller. Number is the row's list number, 91 to
// 100, and not its index: 93 gives the list of T_Mothaz.
std::unique_ptr<tvl::report::TReport> MakeLookupList(int Number) {
  for (const TLookupDesc& desc : kLookupTables)
    if (desc.ListNumber == Number) return std::make_unique<TLookupList>(desc);
  // Reached when no row carries the number, for example 90; the caller gets an exception and never
  // an empty pointer.
  throw std::out_of_range("no lookup list " + std::to_string(Number));
}

}  // namespace tvl::app
