/*
 * Edits the current motor and its coil rows in place through data-bound controls. The navigators
 * pass each button to a before-action handler, which lets it go on or stops it with Abort();
 * MayLeave() is the shared test for pending changes, also used on closing and before renumbering.
 * The two power fields convert into each other when the user leaves one after typing, guarded by a
 * flag for each. Photo changes put the motor into edit first, so they are stored or discarded with
 * the rest of its fields.
 */
#include "app/motors/MotorModify.h"

#include <QLineEdit>

#include <cmath>

#include "app/motors/EntryText.h"
#include "app/motors/MotorPages.h"
#include "app/motors/MotorRecordPages.h"
#include "app/motors/PhotoFiles.h"
#include "app/shell/DataModule.h"
#include "app/shell/Glyphs.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;
using tvl::db::TDataSetState;

namespace {

constexpr std::u16string_view kModifyError = u"Hiba történt:";
constexpr std::u16string_view kEmpty = u"Üres a motor adattábla !";
// Kilowatts in one horsepower.
constexpr long double kModifyHpInKw = 0.74569987L;

tdb::components::TTdbTable& ModifyTable(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

// An insert counts as well as an edit: both hold values not yet in the table.
bool Pending(std::u16string_view Name) {
  const TDataSetState state = ModifyTable(Name).State();
  return state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
}

// The default caption is the error one; callers pass another for a plain warning such as the empty
// table.
void Say(std::u16string_view Text, std::u16string_view Caption = kModifyError) {
  ExecuteMessageBox(Text, Caption, MB_OK);
}

}  // namespace

// Typing belongs to the record it was typed into: a record shown afresh
// (another motor, a cancel, a refresh) has nothing left to convert.
class TForm15::TPowerLink : public tvl::db::TDataLink {
 public:
  explicit TPowerLink(TForm15& Form) : FForm(Form) {}

 protected:
  // A null Field means that the whole record may have changed. A change of one field keeps the
  // flags, so a write to one field does not cancel typing still waiting in another.
  void RecordChanged(tvl::db::TField* Field) override {
    if (Field == nullptr) FForm.FKwChanged = FForm.FHpChanged = false;
  }

 private:
  TForm15& FForm;
};

// The order matters: the photo buttons sit on the page made by BuildPages, and the handlers below
// look up controls and navigators that have to exist by then.
TForm15::TForm15() : TMotorRecordForm(u"Form15", u" Motor adatok módosítása:") {
  BuildTopPanel();
  BuildPages({true, true});
  BuildPhotoButtons();

  for (bool rotor : {false, true})
    Pages().Navigator(rotor)->BeforeAction = [this, rotor](TComponent&, TNavigateBtn Button) {
      CoilBeforeAction(rotor, Button);
    };
  // DBEdit14 holds the kilowatts and DBEdit15 the horsepower; the same flag selects the edit, its
  // change mark and the direction of the conversion.
  for (bool kw : {true, false}) {
    auto& edit = Control<TDBEdit>(kw ? u"DBEdit14" : u"DBEdit15");
    // Only the user's typing counts as a change: showing another motor's
    // value must not convert it into the other field.
    QObject::connect(qobject_cast<QLineEdit*>(edit.Handle()), &QLineEdit::textEdited, edit.Handle(),
                     [this, kw] { (kw ? FKwChanged : FHpChanged) = true; });
    edit.OnExit = [this, kw](TComponent&) { PowerExit(kw); };
  }
  // Watches the same data source as the pages, so the typing flags drop when another motor
  // appears.
  FPowerLink = std::make_unique<TPowerLink>(*this);
  FPowerLink->SetDataSource(DataModule2()->dsr(u"Motor"));
  OnShow = [this](TComponent&) { FormShow(); };
  // A pending change keeps the window open. The lookup rows are released only on a real close, and
  // FormShow makes them again.
  OnClose = [this](TComponent&, TCloseAction& Action) {
    if (!MayLeave(true))
      Action = TCloseAction::caNone;
    else
      FLookupRows.reset();
  };
}

// Defined here because the header only declares TPowerLink, and its unique_ptr needs the full type
// to delete it.
TForm15::~TForm15() = default;

void TForm15::BuildTopPanel() {
  using B = TNavigateBtn;
  // The bar offers no insert, delete or edit button: this window changes existing motors only.
  auto& navigator = AddNavigator(
      8, 280, {B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbPost, B::nbCancel, B::nbRefresh});
  navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) { MotorBeforeAction(Button); };

  auto& renumber = TopPanel().Create<TSpeedButton>(u"SpeedButton1");
  renumber.SetCaption(u"Ny");
  renumber.SetHint(u"Nyilvántartási szám módosítása|Nyilvántartási szám módosítása !");
  renumber.SetBounds(300, 8, 32, 28);
  renumber.OnClick = [this](TComponent&) { RenumberClick(); };
  auto& lookups = TopPanel().Create<TSpeedButton>(u"SpeedButton2");
  ShowGlyph(lookups, TGlyph::Lookups);
  lookups.SetHint(u"Törzsadat karbantartás|Törzsadatok karbantartása, felvétele !");
  lookups.SetBounds(340, 8, 32, 28);
  lookups.OnClick = [](TComponent&) { Forms().Form(u"TForm39").ShowModal(); };
  AddCountAndClose(470, 720);
}

void TForm15::BuildPhotoButtons() {
  TControl& page = *Pages().Photo().Parent();
  const TRowButton buttons[] = {
      {u"BitBtn4", u"Beolvasás fájlból", u"Fotó állomány betöltése fájlból (BMP, TIFF, JPEG) !",
       [this] { LoadPhotoClick(); }},
      {u"BitBtn3", u"Beolvasás szkennerről", u"Fotó beolvasása szkennerről !",
       [] { Forms().Form(u"TForm900").ShowModal(); }},
      {u"BitBtn2", u"Törlés", u"Fotó törlése !", [this] { ClearPhotoClick(); }},
  };
  AddButtonRow(page, buttons, {8, 8, 150, 28, 160});
  // Never visible; it is only handed to ChoosePhotoFile together with the dialog.
  FImage1 = &page.Create<TImage>(u"Image1");
  FImage1->SetVisible(false);
  FOpenDialog = &MakePhotoDialog(*this);
}

// Refreshes before counting, so rows stored elsewhere are included.
void TForm15::ShowCount(std::u16string_view Name, TLabel& Label) {
  auto& table = ModifyTable(Name);
  table.Refresh();
  Label.SetCaption(tvl::db::IntToStr(table.RecordCount()));
}

// The lookup rows come first and the flags last, after the refreshes, so each showing starts on
// the first page with nothing to convert.
void TForm15::FormShow() {
  FLookupRows = std::make_unique<TAllLookupRows>();
  ShowCount(u"Motor", Label2());
  ShowCount(u"Motor_Allr_tek", Pages().CountLabel(false));
  ShowCount(u"Motor_Fr_Tek", Pages().CountLabel(true));
  Pages().Pages().SetActivePageIndex(0);
  FKwChanged = FHpChanged = false;
}

// Tests stator, rotor and then motor and stops at the first pending one, so the user gets one
// message at a time.
bool TForm15::MayLeave(bool Motor) {
  // A coil row being inserted counts as being edited: left behind, it
  // would be posted under the next motor's number.
  if (Pending(u"Motor_Allr_tek")) {
    Say(u"Az állórész tekercs adatok módosítás alatt állnak, előbb zárja le ezt (tárolás vagy "
        u"elvetés) !!!");
    return false;
  }
  if (Pending(u"Motor_Fr_Tek")) {
    Say(u"A forgórész tekercs adatok módosítás alatt állnak, előbb zárja le ezt (tárolás vagy "
        u"elvetés) !!!");
    return false;
  }
  if (Motor && Pending(u"Motor")) {
    Say(u"A motor adatok módosítás alatt állnak, előbb zárja le ezt (tárolás vagy elvetés) !!!");
    return false;
  }
  return true;
}

// Abort() raises a silent exception that keeps the navigator from carrying out the button. A
// pending coil row blocks every button, even storing or cancelling the motor.
void TForm15::MotorBeforeAction(TNavigateBtn Button) {
  if (!MayLeave(false)) tvl::db::Abort();
  auto& motor = ModifyTable(u"Motor");
  if (motor.IsEmpty()) {
    Label2().SetCaption(u"0");
    Say(kEmpty, u"Figyelem:");
    motor.Cancel();
    tvl::db::Abort();
  }
  // Post and Cancel are exempt because they are what ends a pending motor change. With the motor
  // in edit, Next is refused but Post goes through.
  if (Button != TNavigateBtn::nbPost && Button != TNavigateBtn::nbCancel && !MayLeave(true))
    tvl::db::Abort();
  if (Button == TNavigateBtn::nbRefresh) ShowCount(u"Motor", Label2());
}

void TForm15::CoilBeforeAction(bool Rotor, TNavigateBtn Button) {
  auto& coils = ModifyTable(CoilTableName(Rotor));
  if (ModifyTable(u"Motor").IsEmpty()) {
    Say(kEmpty, u"Figyelem:");
    coils.Cancel();
    tvl::db::Abort();
  }
  // A name of blanks counts as missing. Cancel is exempt, so a coil row without a name can still
  // be dropped.
  if (Button != TNavigateBtn::nbCancel &&
      Trimmed(Control<TDBEdit>(TMotorRecordPages::CoilNameEdit(Rotor)).Text()).empty()) {
    Say(Rotor ? u"A forgórész tekercs megnevezésének megadása kötelező !!!"
              : u"Az állórész tekercs megnevezésének megadása kötelező !!!");
    tvl::db::Abort();
  }
  if (Button == TNavigateBtn::nbRefresh) ShowCount(CoilTableName(Rotor), Pages().CountLabel(Rotor));
}

// Leaves an edit or insert already under way alone, so it can be called before every write to the
// motor.
void TForm15::MotorInEdit() {
  auto& motor = ModifyTable(u"Motor");
  if (motor.State() != TDataSetState::dsEdit && motor.State() != TDataSetState::dsInsert)
    motor.Edit();
}

// Kilowatts give horsepower rounded to two decimals; horsepower gives kilowatts unrounded. Typing
// 7.5 kW gives 10.0577 and stores 10.06 HP; typing 10 HP stores 7.4569987 kW.
void TForm15::PowerExit(bool FromKw) {
  bool& changed = FromKw ? FKwChanged : FHpChanged;
  if (!changed) return;
  const std::u16string text = Control<TDBEdit>(FromKw ? u"DBEdit14" : u"DBEdit15").Text();
  const std::u16string_view trimmed = Trimmed(text);
  double value = 0;
  // The throw leaves the flag set, so the text is checked again at the next exit.
  if (!tvl::db::TryStrToFloat(trimmed, value))
    throw tvl::db::EConvertError(
        tvl::db::FormatMessage(u"'%s' is not a valid floating point value", {trimmed}));
  double result = 0;
  if (FromKw) {
    const long double hp = static_cast<long double>(value) / kModifyHpInKw;
    result = static_cast<double>(tvl::db::Round(static_cast<double>(hp * 100.0L))) / 100.0;
  } else {
    result = static_cast<double>(static_cast<long double>(value) * kModifyHpInKw);
  }
  MotorInEdit();
  // This write is not typing and raises no textEdited, so the other field is not marked and the
  // value is not converted back.
  ModifyTable(u"Motor").FieldByName(FromKw ? u"TELJHP" : u"TELJKW").SetAsFloat(result);
  changed = false;
}

void TForm15::RenumberClick() {
  // The renumbering moves and rewrites the motor: nothing may be pending.
  if (!MayLeave(true)) return;
  auto& motor = ModifyTable(u"Motor");
  // Refreshed first, so the test below sees the table's present rows.
  motor.Refresh();
  if (motor.RecordCount() > 0) {
    Forms().Form(u"TForm16").ShowModal();
    return;
  }
  Say(kEmpty, u"Figyelem:");
  Label2().SetCaption(u"0");
}

void TForm15::ClearPhotoClick() {
  MotorInEdit();
  Pages().Photo().ClearPicture();
}

void TForm15::LoadPhotoClick() {
  std::unique_ptr<TBitmap> picture = ChoosePhotoFile(*FOpenDialog, *FImage1);
  // Without a picture the motor is not put into edit, so no pending change arises.
  if (!picture) return;
  MotorInEdit();
  Pages().Photo().SetPicture(*picture);
}

void TForm15::TakePhoto(const TBitmap& Photo) {
  MotorInEdit();
  Pages().Photo().SetPicture(Photo);
}

// Reads the controls, not the fields, so typing not yet stored is included.
TNumberInputs TForm15::GeneratorInputs() {
  return {Control<TDBLookupComboBox>(u"DBLookupComboBox1").Text(),
          Control<TDBEdit>(u"DBEdit10").Text(), Control<TDBEdit>(u"DBEdit11").Text(),
          Control<TDBEdit>(u"DBEdit14").Text(), Control<TDBEdit>(u"DBEdit16").Text()};
}

}  // namespace tvl::app
