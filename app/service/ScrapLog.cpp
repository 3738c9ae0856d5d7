/*
 * Shows the scrapping log in a read-only grid and lets the user limit it to a range of dates. Both
 * windows work on the one shared S_naplo table reached through Log(), so a filter set in the
 * second window takes effect in the first without any data being passed. The log window opens the
 * filter window modally and counts the rows again once it closes. ScrapLogCondition builds the
 * filter text from the two typed dates.
 */
#include "app/service/ScrapLog.h"

#include "app/service/Reports.h"
#include "app/service/ResultParts.h"
#include "app/service/ResultViews.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::service {

using namespace tvl::ui;
using tdb::components::TTdbTable;

namespace {

constexpr std::u16string_view kOn = u"Bekapcsolva";
constexpr std::u16string_view kOff = u"Kikapcsolva";

TTdbTable& Log() {
  return DataModule2()->tbl(u"S_naplo");
}

class TScrapLogForm : public TForm, public ICountLabels {
 public:
  TScrapLogForm() : TForm(u"Form144") {
    SetCaption(u" Selejtezési napló:");
    SetClientSize(900, 460);
    TButton& filter =
        PlaceViewButton(*this, u"SpeedButton2", {}, u"Napló szűrése|Napló szűrése !", 8, 8, 30);
    ShowGlyph(filter, TGlyph::Filter);
    // ShowModal returns only when the filter window has closed, so the count that follows already
    // reflects the filter set there.
    filter.OnClick = [this](TComponent&) {
      Forms().Form(u"TForm145").ShowModal();
      WriteCount();
    };
    TButton& print = PlaceViewButton(*this, u"SpeedButton1", {},
                                     u"Napló nyomtatása|Napló nyomtatása !", 42, 8, 30);
    ShowGlyph(print, TGlyph::Print);
    // The report is handed the shared log table itself, not a copy of its rows.
    print.OnClick = [](TComponent&) { MakeServiceReport(228, Log())->Preview(); };
    PlaceLabel(*this, u"Label1", u"Tárolt selejtezési információk száma", 90, 14, 260);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 354, 14, 60);
    FEdit1 = &Create<TEdit>(u"Edit1");
    FEdit1->SetBounds(430, 12, 110, 24);
    FEdit1->SetMaxLength(10);
    FEdit1->SetHint(u"Keresendő selejtezési dátum !");
    FEdit1->OnChange = [this](TComponent&) { Search(); };
    EnterMovesOn(*FEdit1);
    PlaceViewButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 800, 8, 92).OnClick =
        [this](TComponent&) { Close(); };
    TDBGrid& grid = Create<TDBGrid>(u"DBGrid1");
    grid.SetReadOnly(true);
    grid.SetBounds(8, 48, 884, 404);
    grid.SetDataSource(DataModule2()->dsr(u"S_naplo"));
    grid.AddColumn(u"SDAT", u"Selejtezés dátuma", 100);
    grid.AddColumn(u"EGYEDI", u"Egyedi", 50);
    grid.AddColumn(u"FELTA", u"Feltétel-1", 110);
    grid.AddColumn(u"FELTB", u"Feltétel-2", 110);
    grid.AddColumn(u"FELTC", u"Feltétel-3", 80);
    grid.AddColumn(u"EXPALL", u"Export állomány", 200);
    grid.AddColumn(u"DB", u"Selejtezve", 70);
    grid.AddColumn(u"AR", u"Ár", 80);
    // The search text starts empty at every opening, and the count is taken anew because rows may
    // have been added or the filter changed since the last time.
    OnShow = [this](TComponent&) {
      FEdit1->SetText(u"");
      WriteCount();
    };
  }

  // Lets code that knows only ICountLabels set the count by label name. Names other than Label2
  // are ignored.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 private:
  void WriteCount() { FLabel2->SetCaption(tvl::db::IntToStr(TrueRecordCount(Log()))); }

  // Runs on every change of the edit, so the row moves along while the date is being typed. The
  // nearest match goes by the current index, which is why SDAT is selected first each time. A
  // partly typed date lands on the first row whose date is not below it. A database error is
  // reported and the window stays usable.
  void Search() {
    try {
      Log().SetIndexName(u"SDAT");
      Log().FindNearest({tvl::db::TVariant(FEdit1->Text())});
    } catch (const tvl::db::EDatabaseError&) {
      ShowError(u"Hiba történt !!!", u"Dátum keresés:");
    }
  }

  TLabel* FLabel2 = nullptr;
  TEdit* FEdit1 = nullptr;
};

class TScrapLogFilter : public TForm {
 public:
  TScrapLogFilter() : TForm(u"Form145") {
    SetCaption(u" Selejtezési napló szűrése:");
    SetClientSize(620, 230);
    PlaceLabel(*this, u"Label1", u"Szűrés", 12, 8, 120);
    FLabel2 = &PlaceLabel(*this, u"Label2", kOff, 12, 28, 120);
    PlaceViewButton(*this, u"BitBtn2", u"Beállít", u"Megadott szűrési feltétel beállítása !", 250,
                    12, 115)
        .OnClick = [this](TComponent&) { SetClick(); };
    PlaceViewButton(*this, u"BitBtn3", u"Alaphelyzet", u"Szűrési beállítások elvetése !", 372, 12,
                    115)
        .OnClick = [this](TComponent&) { Reset(); };
    PlaceViewButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 494, 12, 115).OnClick =
        [this](TComponent&) { Close(); };

    TGroupBox& condition = Create<TGroupBox>(u"GroupBox1");
    condition.SetCaption(u" Szűrési feltétel ");
    condition.SetBounds(8, 56, 604, 80);
    PlaceLabel(condition, u"Label3", u"Kezdő dátum:", 12, 22, 110);
    FEdit1 = &condition.Create<TEdit>(u"Edit1");
    FEdit1->SetBounds(12, 42, 100, 24);
    PlaceLabel(condition, u"Label4", u"<=", 124, 46, 24);
    PlaceLabel(condition, u"Label5", u"Selejtezés dátuma", 156, 46, 150);
    PlaceLabel(condition, u"Label6", u"<=", 314, 46, 24);
    PlaceLabel(condition, u"Label7", u"Záró dátum:", 346, 22, 110);
    FEdit2 = &condition.Create<TEdit>(u"Edit2");
    FEdit2->SetBounds(346, 42, 100, 24);
    for (TEdit* edit : {FEdit1, FEdit2}) {
      edit->SetMaxLength(10);
      EnterMovesOn(*edit);
    }

    TGroupBox& state = Create<TGroupBox>(u"GroupBox2");
    state.SetCaption(u" Szűrés ");
    state.SetBounds(8, 144, 604, 78);
    FOn = &state.Create<TRadioButton>(u"RadioButton1");
    FOn->SetCaption(kOn);
    FOn->SetBounds(12, 22, 140, 22);
    FOff = &state.Create<TRadioButton>(u"RadioButton2");
    FOff->SetCaption(kOff);
    FOff->SetBounds(12, 48, 140, 22);
    // Off is the starting choice, so pressing the set button without choosing "on" leaves the log
    // unfiltered.
    FOff->SetChecked(true);
    OnShow = [this](TComponent&) { Reset(); };
  }

 private:
  // Resets the controls only; the table keeps its filter until SetClick runs. The label therefore
  // reads the table's real switch, and it can say "on" while the radio buttons stand at "off".
  void Reset() {
    FLabel2->SetCaption(Log().Filtered() ? kOn : kOff);
    FEdit1->SetText(u"");
    FEdit2->SetText(u"");
    FOff->SetChecked(true);
  }

  // Switches the filter off before changing its text, so that the old condition isn't active
  // during the change, then sets the switch as the radio buttons say. The text is stored even when
  // "off" is chosen; in that case it simply has no effect.
  void SetClick() {
    TTdbTable& log = Log();
    log.SetFiltered(false);
    try {
      log.SetFilterText(ScrapLogCondition(FEdit1->Text(), FEdit2->Text()));
    } catch (const tvl::db::EDatabaseError&) {
      ShowError(u"Hibás a szűrési feltétel !!!", u"Szűrő beállítása:");
    }
    const bool on = FOn->Checked();
    log.SetFiltered(on);
    FLabel2->SetCaption(on ? kOn : kOff);
  }

  TLabel* FLabel2 = nullptr;
  TEdit* FEdit1 = nullptr;
  TEdit* FEdit2 = nullptr;
  TRadioButton* FOn = nullptr;
  TRadioButton* FOff = nullptr;
};

}  // namespace

// Both bounds go through q(), which quotes them, so a quote typed into an edit stays part of the
// value instead of ending it. The bounds A and B give SDAT >= 'A'AND SDAT <= 'B'.
std::u16string ScrapLogCondition(std::u16string_view From, std::u16string_view To) {
  // No blank before AND: a keyword may follow a closing quote.
  return u"SDAT >= " + q(From) + u"AND SDAT <= " + q(To);
}

TForm& MakeScrapLogForm() {
  return Application().CreateForm<TScrapLogForm>();
}

TForm& MakeScrapLogFilter() {
  return Application().CreateForm<TScrapLogFilter>();
}

}  // namespace tvl::app::service
