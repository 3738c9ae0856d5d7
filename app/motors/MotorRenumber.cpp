#include "app/motors/MotorRenumber.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/motors/EntryText.h"
#include "app/motors/NumberGenerator.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/TableEvents.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

constexpr std::u16string_view kError = u"Hiba történt:";
constexpr std::u16string_view kModifying = u"Motor adatok módosítása:";
// The width of the motor's number column.
constexpr int kNumberWidth = 20;

tdb::components::TTdbTable& Table(std::u16string_view Name) {
  return DataModule2()->tbl(Name);
}

void Say(std::u16string_view Text, std::u16string_view Caption = kError) {
  ExecuteMessageBox(Text, Caption, MB_OK);
}

}  // namespace

TForm16::TForm16() : TForm(u"Form16") {
  SetCaption(u" Nyilvántartási szám módosítása:");
  SetClientSize(460, 110);
  auto& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 460, 44);
  const TRowButton buttons[] = {
      {u"BitBtn2", u"Beállít", u"Név módosítása a megadottra !", [this] { SetClick(); }},
      {u"BitBtn3", u"Alaphelyzet", u"Megadott név elvetése !",
       [this] { FEdit1->SetText(FRemembered); }},
      {u"BitBtn1", u"Befejezés", u"Befejezés !", [this] { Close(); }},
  };
  AddButtonRow(top, buttons, {8, 8, 110, 28, 120});

  auto& caption = Create<TLabel>(u"Label1");
  caption.SetCaption(u"Nyilvántartási szám");
  caption.SetBounds(8, 64, 140, 20);
  FEdit1 = &Create<TEdit>(u"Edit1");
  FEdit1->SetBounds(150, 60, 240, 24);
  // Longer numbers would be cut by the column without a word.
  FEdit1->SetMaxLength(kNumberWidth);
  FEdit1->SetColor(0xE1FFFF);
  FEdit1->SetFontColor(0xFF0000);
  FEdit1->OnKeyPress = [this](TComponent&, char16_t& Key) {
    if (Key != 13) return;
    Key = 0;
    SelectNext(FEdit1);
  };
  auto& generate = Create<TSpeedButton>(u"SpeedButton1");
  generate.SetHint(u"Nyilvántartási szám generálása|Nyilvántartási szám automatikus generálása !");
  ShowGlyph(generate, TGlyph::Generate);
  generate.SetBounds(396, 60, 28, 24);
  generate.OnClick = [this](TComponent&) { GenerateClick(); };
  OnShow = [this](TComponent&) { FormShow(); };
}

void TForm16::FormShow() {
  FRemembered = Table(u"Motor").FieldByName(u"NYSZAM").AsString();
  FEdit1->SetText(FRemembered);
}

void TForm16::GenerateClick() {
  FEdit1->SetText(u"");
  auto* inputs = Forms().Coupling<INumberInputs>(u"TForm15");
  if (inputs == nullptr) return;
  if (const auto number = GenerateRegNumber(inputs->GeneratorInputs(), false))
    FEdit1->SetText(*number);
}

void TForm16::SetClick() {
  const std::u16string number = FEdit1->Text();
  if (Trimmed(number).empty()) return Say(u"Nyilvántartási szám megadása kötelező !!!");
  auto& motor = Table(u"Motor");
  bool found = false;
  try {
    motor.Refresh();
    motor.SetIndexName(u"NYSZAM");
    found = FindKeyInAllRows(motor, number);
  } catch (const std::exception&) {
    // Not knowing whether the number is free, nothing is changed.
    return Say(u"Hiba történt !!!", kModifying);
  }
  if (found) {
    Say(u"Már szerepel ilyen nyilvántartási számú motor az adatbázisban !!!");
    try {
      motor.FindKey({tvl::db::TVariant(FRemembered)});
    } catch (const std::exception&) {
      Say(u"Hiba történt !!!", kModifying);
    }
    return;
  }
  // The motor renamed is the one this window took over, also when an
  // earlier number took it out of the clerk's filter: the motor the filter
  // shows next, or a blank new row on a filter showing none, is no motor
  // to rename. The modification window goes on with what the filter shows.
  std::optional<TKeyedRow> taken;
  try {
    taken.emplace(motor, FRemembered);
  } catch (const std::exception&) {
    return Say(u"Hiba történt !!!", kModifying);
  }
  if (!taken->Found()) return Say(u"Eljárás nem hajtható végre !", u"Figyelem:");
  if (Renumber(number)) FRemembered = number;
}

bool TForm16::Renumber(const std::u16string& Number) {
  TDataModule2& data = *DataModule2();
  auto& motor = Table(u"Motor");
  auto& database = data.TdbDatabase1();
  // The coils and the motor change together or not at all.
  database.StartTransaction();
  try {
    // A motor another user holds cannot be renumbered.
    motor.Edit();
    motor.Cancel();
  } catch (const std::exception&) {
    if (motor.State() != tvl::db::TDataSetState::dsBrowse) motor.Cancel();
    database.Rollback();
    Say(u"Eljárás nem hajtható végre !", u"Figyelem:");
    return false;
  }
  try {
    for (std::u16string_view name : {u"Motor_Allr_tek", u"Motor_Fr_Tek"}) {
      auto& coils = Table(name);
      // Each changed row leaves the motor's rows, so the next one comes up
      // by itself.
      const int32_t count = coils.RecordCount();
      coils.First();
      for (int32_t i = 0; i < count && !coils.Eof(); ++i) {
        coils.Edit();
        // Exactly the motor's number, blanks included, or the coils would
        // not follow a number with blanks.
        coils.FieldByName(u"NYSZAM").SetAsString(Number);
        coils.Post();
      }
    }
    motor.Edit();
    motor.FieldByName(u"NYSZAM").SetAsString(Number);
    motor.Post();
    database.Commit();
  } catch (const std::exception&) {
    for (std::u16string_view name : {u"Motor_Allr_tek", u"Motor_Fr_Tek", u"Motor"}) {
      auto& table = Table(name);
      if (table.State() != tvl::db::TDataSetState::dsBrowse) table.Cancel();
    }
    if (database.InTransaction()) database.Rollback();
    for (std::u16string_view name : {u"Motor", u"Motor_Allr_tek", u"Motor_Fr_Tek"})
      Table(name).Refresh();
    motor.FindKey({tvl::db::TVariant(FRemembered)});
    Say(u"Eljárás nem hajtható végre !", u"Figyelem:");
    return false;
  }
  motor.Refresh();
  // Each coil was counted as it left the old number; the modification
  // window counts the coils the motor has under its new one.
  if (auto* labels = Forms().Coupling<ICountLabels>(u"TForm15"))
    for (auto [name, label] :
         {std::pair{u"Motor_Allr_tek", u"Label78"}, std::pair{u"Motor_Fr_Tek", u"Label100"}})
      labels->SetCountLabel(label, TrueRecordCount(Table(name)));
  return true;
}

}  // namespace tvl::app
