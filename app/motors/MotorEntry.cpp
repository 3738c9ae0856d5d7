/*
 * Runs the window in which a new motor is typed in together with its stator and rotor coils. The
 * constructor builds the pages from the MotorFields table, and that table also drives clearing,
 * checking and writing, so a row's Entry kind must match its control. Until the motor is stored,
 * its coil rows sit in work tables filtered by the tag FTag, which stands there in place of the
 * motor's number. StoreClick checks the entries, writes motor and coils in one transaction under a
 * table lock, then empties the window and draws a new tag. FormShow must have run before coils are
 * entered, since it draws the first tag.
 */
#include "app/motors/MotorEntry.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "app/motors/CoilLists.h"
#include "app/motors/EntryText.h"
#include "app/motors/MotorPages.h"
#include "app/motors/NumberGenerator.h"
#include "app/motors/PhotoFiles.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/Glyphs.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/TableEvents.h"
#include "app/shell/WindowParts.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;
using comp::TTdbLockType;

namespace {

constexpr std::u16string_view kEntryError = u"Hiba történt:";
// What a date mask yields with nothing typed. Its length of ten also tells CheckEntries when a
// date has all its places filled.
constexpr std::u16string_view kBlankDate = u"    .  .  ";
constexpr std::u16string_view kCoilGroup = u" Tekercsek ";
// The system's tooltip colour, the tint of the required fields.
constexpr TColor kRequiredTint = 0xE1FFFF;
// Kilowatts in one horsepower, in extended precision.
constexpr long double kHpInKw = 0.74569987L;

// Where the entry window's stator coil edits are captioned otherwise.
constexpr TFieldLabel kStatorCaptions[] = {{u"HUZATM", u"Huzal átmér."}};

// The entry fields of a coil group, in the order of the coil fields.
std::span<const std::u16string_view> CoilEntryNames(bool Rotor) {
  // Name i belongs to coil field i, so the table is cut to the number of fields. It must hold at
  // least that many names, as first() beyond a span's size is undefined.
  const TCoilGroupNames& names = Rotor ? kRotorCoils : kStatorCoils;
  return std::span(names.Fields).first(CoilFields(Rotor).size());
}

// A masked coil edit is as wide as its mask.
int EntryCoilWidth(const TFieldDesc& Field) {
  // Ten for each mask character plus 16: a mask of 6 characters gives 76. A field without a mask
  // gets a flat 200.
  return Field.Format.empty() ? 200 : static_cast<int>(Field.Format.size()) * 10 + 16;
}

void ShowError(std::u16string_view Text, std::u16string_view Caption = kEntryError) {
  ExecuteMessageBox(Text, Caption, MB_OK);
}

// A text limit no wider than the motor column.
int ColumnLimit(std::u16string_view Field, int Limit) {
  // The smaller value wins, so typed text fits the column: limit 30 with width 20 gives 20. An
  // unknown field or a width of zero leaves Limit as it is.
  if (const TTableDesc* motor = FindTable(u"Motor"))
    if (const TFieldDesc* field = motor->FindField(Field))
      if (field->Width > 0) return std::min(Limit, field->Width);
  return Limit;
}

// Lets WriteMotor choose between a float and an integer write for whole numbers. A field the data
// model does not know counts as not floating.
bool FloatColumn(std::u16string_view Field) {
  const TTableDesc* motor = FindTable(u"Motor");
  const TFieldDesc* field = motor != nullptr ? motor->FindField(Field) : nullptr;
  return field != nullptr && field->Kind == TDataKind::dkFloat;
}

// The other power field's text for the converted value R: the integer part
// zero-padded to five places, the decimals cut to two. Nothing when the
// integer part needs six places or more.
std::optional<std::u16string> PowerText(double R) {
  // Eight characters hold exactly five integer digits, the comma and two decimals. 13,41022 gives
  // i = 2 and f = 5 and becomes 00013,41; 14 becomes 00014,00; 7,5 keeps its single decimal as
  // 00007,5.
  const std::u16string s = GeneralText(R);
  const std::u16string p = s.substr(0, 8);
  const size_t comma = p.find(u',');
  const size_t i = comma == std::u16string::npos ? p.size() : comma;
  const size_t f = comma == std::u16string::npos ? 0 : p.size() - i - 1;
  // When the comma lies beyond the eighth character, i is 8, so longer numbers are refused here
  // too. The test also keeps 5 - i from wrapping round, as size_t has no negative values.
  if (i >= 6) return std::nullopt;
  std::u16string text(5 - i, u'0');
  text += s.substr(0, i);
  text += u',';
  if (f >= 2)
    text += s.substr(i + 1, 2);
  else if (f == 1)
    text += s.substr(i + 1, 1);
  else
    text += u"00";
  return text;
}

}  // namespace

// The order matters: BuildPages needs FBuilder, and it sets FPhoto and the two coil groups that
// the show and close handlers use. FTag stays 0 until the window is shown.
TForm13::TForm13() : TForm(u"Form13") {
  SetCaption(u" Motor adatok felvétele:");
  SetClientSize(1240, 800);
  auto& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 1240, 44);
  BuildTopPanel(top);
  auto& body = Create<TPanel>(u"Panel2");
  body.SetAlign(TAlign::alClient);
  FBuilder = std::make_unique<TFormBuilder>(body, nullptr, TFormLayout{150, 26, 22, 8, 16, 17, 4});
  BuildPages();
  FOpenDialog = &MakePhotoDialog(*this);
  OnShow = [this](TComponent&) { FormShow(); };
  OnClose = [this](TComponent&, TCloseAction&) { FormClose(); };
}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the complete types.
TForm13::~TForm13() = default;

void TForm13::BuildTopPanel(TControl& Panel) {
  auto& caption = Panel.Create<TLabel>(u"Label1");
  caption.SetCaption(u"Tárolt rekordok száma");
  caption.SetBounds(10, 12, 150, 20);
  FLabel2 = &Panel.Create<TLabel>(u"Label2");
  FLabel2->SetCaption(u"0");
  FLabel2->SetBounds(165, 12, 80, 20);
  const TRowButton buttons[] = {
      {u"BitBtn2", u"Tárol", u"Megadott adatok tárolása !", [this] { StoreClick(); }},
      {u"BitBtn3", u"Elvet", u"Megadott adatok elvetése !", [this] { DiscardClick(); }},
      {u"BitBtn1", u"Befejezés", u"Befejezés !", [this] { Close(); }},
  };
  AddButtonRow(Panel, buttons, {300, 8, 110, 28, 120});
  // Three buttons at a step of 120 from 300 end the row at 660, so the lookup button starts at
  // 680. A further button in the list needs the 3 raised with it.
  const int left = 300 + 120 * 3;
  auto& lookups = Panel.Create<TSpeedButton>(u"SpeedButton1");
  ShowGlyph(lookups, TGlyph::Lookups);
  lookups.SetHint(u"Törzsadat karbantartás|Törzsadatok karbantartása, felvétele !");
  lookups.SetBounds(left + 20, 8, 32, 28);
  lookups.OnClick = [](TComponent&) { Forms().Form(u"TForm39").ShowModal(); };
}

// Collects the rows of the motor and coil fields, lets the builder make all the controls at once,
// then sets limits, masks and lists by name. Nothing can be looked up before Build has run, and a
// name without a control ends in the exception of FindControl.
void TForm13::BuildPages() {
  std::vector<std::u16string_view> names;
  for (const TMotorField& field : MotorFields())
    names.push_back(field.Name);
  std::vector<TFormRow> rows = MotorPageRows(TMotorPagesUse::puEntry, names, true);
  for (bool rotor : {false, true}) {
    const auto coilRows =
        CoilEditRows(rotor, TMotorPagesUse::puEntry, CoilEntryNames(rotor), EntryCoilWidth,
                     rotor ? std::span<const TFieldLabel>() : std::span(kStatorCaptions));
    rows.insert(rows.end(), coilRows.begin(), coilRows.end());
  }
  FBuilder->Build(rows);

  for (const TMotorField& field : MotorFields()) {
    switch (field.Entry) {
      case TMotorEntry::meEdit:
        Control<TEdit>(field.Name).SetMaxLength(ColumnLimit(field.Field, field.Limit));
        break;
      case TMotorEntry::meMask:
        Control<TMaskEdit>(field.Name).SetEditMask(field.Mask);
        break;
      case TMotorEntry::meLookup:
        BindLookup(Control<TDBLookupComboBox>(field.Name), field);
        break;
      case TMotorEntry::meCombo: {
        // For a combo box the Mask column is no input mask but the list of choices, parted by
        // bars.
        const auto items = Split(field.Mask, u"|");
        Control<TComboBox>(field.Name).SetItems({items.begin(), items.end()});
        break;
      }
      case TMotorEntry::mePhoto:
        // BuildPhotoPage and the photo handlers work through this pointer, so MotorFields must
        // contain a photo row.
        FPhoto = &Control<TDBImage>(field.Name);
        break;
      default:
        break;
    }
  }
  for (bool rotor : {false, true}) {
    const auto fields = CoilFields(rotor);
    const auto names = CoilEntryNames(rotor);
    // Names and fields run in parallel. The choice between a plain and a masked edit hangs on
    // Format here, so it must agree with the kind of control CoilEditRows made, or the typed
    // lookup fails.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i]->Format.empty())
        FBuilder->Control<TEdit>(names[i]).SetMaxLength(fields[i]->Width);
      else
        FBuilder->Control<TMaskEdit>(names[i]).SetEditMask(fields[i]->Format);
    }
  }
  for (std::u16string_view required : {u"Edit1", u"Edit38", u"Edit50"})
    FBuilder->Find(required)->SetColor(kRequiredTint);

  auto& number = FBuilder->Control<TEdit>(u"Edit1");
  // The generator stands beside the number within the field column.
  number.SetBounds(number.Left(), number.Top(), number.Width() - 28, number.Height());
  auto& generate = number.Parent()->Create<TSpeedButton>(u"SpeedButton2");
  ShowGlyph(generate, TGlyph::Generate);
  generate.SetHint(u"Nyilvántartási szám generálása|Nyilvántartási szám automatikus generálása !");
  // The 28 taken from the edit is the gap of 4 and this button's 24: an edit 200 wide shrinks to
  // 172, and the button ends at 200 again.
  generate.SetBounds(number.Left() + number.Width() + 4, number.Top(), 24, number.Height());
  generate.OnClick = [this, &number](TComponent&) {
    const TNumberInputs inputs{
        Control<TDBLookupComboBox>(u"DBLookupComboBox1").Text(),
        Control<TMaskEdit>(u"MaskEdit2").Text(), Control<TMaskEdit>(u"MaskEdit3").Text(),
        Control<TMaskEdit>(u"MaskEdit6").Text(), Control<TMaskEdit>(u"MaskEdit8").Text()};
    // Without a candidate the number already typed stays.
    if (const auto candidate = GenerateRegNumber(inputs, true)) number.SetText(*candidate);
  };

  FBuilder->Control<TMaskEdit>(u"MaskEdit6").OnExit = [this](TComponent&) { PowerExit(true); };
  FBuilder->Control<TMaskEdit>(u"MaskEdit7").OnExit = [this](TComponent&) { PowerExit(false); };

  const auto placeGroup = [this](const TCoilGroupNames& names) {
    // The group goes to the right of the box that holds its first field, 12 away and level with
    // its top, so the coil fields must be built first.
    TControl* box = FBuilder->Find(names.Fields[0])->Parent();
    return std::make_unique<TCoilGroup>(names, FTag, *FBuilder, *box->Parent(),
                                        box->Left() + box->Width() + 12, box->Top());
  };
  FStator = placeGroup(kStatorCoils);
  FRotor = placeGroup(kRotorCoils);

  BuildPhotoPage(*FPhoto->Parent());
}

void TForm13::BuildPhotoPage(TControl& Page) {
  const auto fit = PhotoFitButtons(*FPhoto);
  const TRowButton buttons[] = {
      {u"BitBtn8", u"Betöltés fájlból", u"Fotó állomány betöltése fájlból (BMP, TIFF, JPEG) !",
       [this] { LoadPhotoClick(); }},
      {u"BitBtn9", u"Beolvasás szkennerről", u"", [] { Forms().Form(u"TForm900").ShowModal(); }},
      {u"BitBtn10", u"Törlés", u"Fotó törlése !", [this] { FPhoto->ClearPicture(); }},
      fit[0],
      fit[1],
  };
  AddButtonRow(Page, buttons, {8, 8, 150, 28, 160});
  FPhoto->SetBounds(8, 48, kPhotoWidth, kPhotoHeight);
  FPhoto->SetColor(clWhite);
  // Stays hidden; LoadPhotoClick hands it to ChoosePhotoFile along with the dialog.
  FImage1 = &Page.Create<TImage>(u"Image1");
  FImage1->SetVisible(false);
}

TControl* TForm13::FindControl(std::u16string_view Name) const {
  // The builder's own controls come first, then those in the tab order. The result is not null: an
  // unknown name throws, and Control then throws std::bad_cast when the control is of another
  // type.
  if (TControl* made = FBuilder->Find(Name)) return made;
  for (TControl* control : TabOrderList())
    if (control->Name() == Name) return control;
  throw std::out_of_range("no control " + tvl::db::Utf8Of(Name));
}

void TForm13::TakePhoto(const TBitmap& Photo) {
  FPhoto->SetPicture(Photo);
}

// ---------------------------------------------------------------------------

void TForm13::FormShow() {
  // Coil editing is ended before ResetWindow clears the fields it uses. The tag comes after that,
  // so the window opens with zero counts and work tables filtered to a tag of its own.
  FLookupRows = std::make_unique<TAllLookupRows>();
  FStator->EndEditing();
  FRotor->EndEditing();
  ResetWindow();
  FStator->SetCountText(u"0");
  FRotor->SetCountText(u"0");
  RegisterTag();
  FocusFirstField();
}

// Takes down what FormShow set up. The work rows are deleted while the filter still limits the
// work tables to this window's tag; only then is the tag given back and the filter removed.
void TForm13::FormClose() {
  TBusyCursor busy;
  ClearCoilWork();
  ReleaseTag();
  FilterWorkTables(false);
  FLookupRows.reset();
}

void TForm13::ClearCoilWork() {
  for (TCoilGroup* group : {FStator.get(), FRotor.get()}) {
    group->DeleteWorkRows();
    group->SetCountText(u"0");
  }
}

// Overwrites FTag, so a tag still held must go through ReleaseTag first. The filter is set
// afterwards because its text is made from the new tag.
void TForm13::RegisterTag() {
  FTag = DataModule2()->DrawWorkTag();
  FilterWorkTables(true);
}

void TForm13::ReleaseTag() {
  TDataModule2& data = *DataModule2();
  // A tag that is no longer on record is reported to the user and not released; the caller carries
  // on either way.
  if (data.CountWorkTag(FTag) == 0)
    ShowError(u"Nem található a tekercs azonosító !", u"Figyelem:");
  else
    data.ReleaseWorkTag(FTag);
}

void TForm13::FilterWorkTables(bool On) {
  // In the work tables the NYSZAM column carries the tag: with tag 17 only rows whose NYSZAM is 17
  // remain visible. Filtering is off while the text changes and goes on again only once the new
  // text is set.
  const std::u16string tag = tvl::db::IntToStr(FTag);
  for (TCoilGroup* group : {FStator.get(), FRotor.get()}) {
    auto& work = group->WorkTable();
    work.SetFiltered(false);
    work.SetFilterText(u"");
    if (!On) continue;
    work.SetFilterText(u"NYSZAM = " + q(tag));
    work.SetFiltered(true);
  }
}

// Empties the controls and refreshes the motor count, but leaves the coil work rows and the tag
// alone. Callers deal with those through ClearCoilWork, ReleaseTag and RegisterTag.
void TForm13::ResetWindow() {
  auto& motor = DataModule2()->tbl(u"Motor");
  motor.Refresh();
  FLabel2->SetCaption(tvl::db::IntToStr(motor.RecordCount()));
  FBuilder->Pages()->SetActivePageIndex(0);
  // Every row has its control of its kind; a missing or mismatched one is
  // a fault of the window's build, reported rather than written through.
  for (const TMotorField& field : MotorFields()) {
    switch (field.Entry) {
      case TMotorEntry::meEdit:
        Control<TEdit>(field.Name).SetText(u"");
        break;
      case TMotorEntry::meMask:
        Control<TMaskEdit>(field.Name).Clear();
        break;
      case TMotorEntry::meLookup:
        Control<TDBLookupComboBox>(field.Name).SetKeyValue(u"");
        break;
      case TMotorEntry::meCombo:
        // Both the selection and the text are cleared, since CheckEntries and WriteMotor read the
        // text.
        Control<TComboBox>(field.Name).SetItemIndex(-1);
        Control<TComboBox>(field.Name).SetText(u"");
        break;
      case TMotorEntry::meCheck:
        Control<TCheckBox>(field.Name).SetChecked(false);
        break;
      case TMotorEntry::meMemo:
        Control<TMemo>(field.Name).Clear();
        break;
      case TMotorEntry::mePhoto:
        FPhoto->ClearPicture();
        break;
    }
  }
  FStator->ClearFields();
  FRotor->ClearFields();
}

void TForm13::FocusFirstField() {
  Control<TEdit>(u"Edit1").SetFocus();
}

// ---------------------------------------------------------------------------

bool TForm13::CheckEntries() {
  // A number made only of blanks counts as missing.
  if (Trimmed(Control<TEdit>(u"Edit1").Text()).empty()) {
    ShowError(u"A nyilvántartási szám megadása kötelező !!!");
    return false;
  }
  const auto fails = [](const TMotorField& field) {
    ShowError(field.Message);
    return false;
  };
  // The checks run by kind, not by field: number, digits, dates, then states. With several wrong
  // entries the message shown is that of the first failing kind.
  for (const TMotorField& field : MotorFields()) {
    if (field.Check != TMotorCheck::mcDigits && field.Check != TMotorCheck::mcDigitsComma) continue;
    // Kept in a variable because Trimmed gives a view, which must not outlive its string.
    const std::u16string text = Control<TMaskEdit>(field.Name).Text();
    if (!AllDigits(Trimmed(text), field.Check == TMotorCheck::mcDigitsComma)) return fails(field);
  }
  for (const TMotorField& field : MotorFields()) {
    if (field.Check != TMotorCheck::mcDate && field.Check != TMotorCheck::mcDateKeepBlank) continue;
    const std::u16string text = Control<TMaskEdit>(field.Name).Text();
    if (text == kBlankDate) continue;
    const std::u16string_view trimmed = Trimmed(text);
    // A date may end early: "2024.02.  " trims to eight characters and passes without the calendar
    // test. "2024.  .05" fails here on its inner blanks, and "2024.02.30" has all ten places and
    // fails the calendar test below.
    for (char16_t c : trimmed)
      if (!(c >= u'0' && c <= u'9') && c != u'.') return fails(field);
    // A whole date must be a day of the calendar: the planning runs read
    // these dates back.
    if (trimmed.size() == kBlankDate.size() && !IsCalendarDate(trimmed)) return fails(field);
  }
  for (const TMotorField& field : MotorFields()) {
    if (field.Check != TMotorCheck::mcState) continue;
    const std::u16string text = Control<TComboBox>(field.Name).Text();
    if (Trimmed(text).empty()) continue;
    // Measured on the untrimmed text, so "3" passes while "3 " does not. An entry left blank was
    // let through above.
    if (text.size() != 1 || text[0] < u'0' || text[0] > u'9') return fails(field);
  }
  return true;
}

// Relies on CheckEntries having passed, as the number fields are converted without a further test.
// A throw can leave the table in insert state; the undo step in StoreClick cancels that.
void TForm13::WriteMotor() {
  auto& motor = DataModule2()->tbl(u"Motor");
  motor.Insert();
  for (const TMotorField& field : MotorFields()) {
    if (field.Entry == TMotorEntry::mePhoto) {
      // Without a picture the field is not touched at all. The cast throws if the photo column is
      // not a blob field.
      if (!FPhoto->Picture().Empty())
        dynamic_cast<tvl::db::TBlobField&>(motor.FieldByName(field.Field))
            .SetAsBytes(PhotoBytes(FPhoto->Picture()));
      continue;
    }
    tvl::db::TField& target = motor.FieldByName(field.Field);
    switch (field.Entry) {
      case TMotorEntry::meEdit:
        target.SetAsString(Control<TEdit>(field.Name).Text());
        break;
      case TMotorEntry::meMask: {
        const std::u16string text = Control<TMaskEdit>(field.Name).Text();
        const std::u16string_view trimmed = Trimmed(text);
        // The same digits go into the column by its type in the data model, as a float or as a
        // 32-bit integer.
        if (field.Check == TMotorCheck::mcDigits) {
          const int64_t whole = WholeOf(trimmed);
          if (FloatColumn(field.Field))
            target.SetAsFloat(static_cast<double>(whole));
          else
            target.SetAsInteger(static_cast<int32_t>(whole));
        } else if (field.Check == TMotorCheck::mcDigitsComma) {
          target.SetAsFloat(DecimalOf(trimmed));
        } else if (field.Check == TMotorCheck::mcDate && trimmed == u".  .") {
          // This is what the blank date mask leaves after trimming, and it is stored as empty
          // text. A field checked as mcDateKeepBlank falls through to the last branch and keeps
          // its blanks.
          target.SetAsString(u"");
        } else {
          target.SetAsString(text);
        }
        break;
      }
      case TMotorEntry::meLookup:
        target.SetAsString(Control<TDBLookupComboBox>(field.Name).Text());
        break;
      case TMotorEntry::meCombo:
        target.SetAsString(Control<TComboBox>(field.Name).Text());
        break;
      case TMotorEntry::meCheck:
        target.SetAsBoolean(Control<TCheckBox>(field.Name).Checked());
        break;
      case TMotorEntry::meMemo: {
        std::u16string text = Control<TMemo>(field.Name).Text();
        // A memo with text is stored with a closing line break; an empty one stays empty.
        if (!text.empty()) text += u"\r\n";
        target.SetAsString(text);
        break;
      }
      case TMotorEntry::mePhoto:
        break;
    }
  }
  motor.FieldByName(u"SELEJT").SetAsBoolean(false);
  motor.Post();
}

// Until Commit succeeds neither the controls nor the coil work rows are cleared, so after a
// refusal or an error the clerk still has everything typed and can store again.
void TForm13::StoreClick() {
  TBusyCursor busy;
  if (!CheckEntries()) return;
  TDataModule2& data = *DataModule2();
  auto& motor = data.tbl(u"Motor");
  // Read once, so the duplicate search and both coil copies use the same number.
  const std::u16string number = Control<TEdit>(u"Edit1").Text();
  motor.Refresh();
  motor.SetIndexName(u"NYSZAM");
  auto& database = data.TdbDatabase1();
  // The motor and its coils are written together or not at all. The lock
  // is taken inside the transaction: the engine would not undo writes made
  // under a lock taken before it.
  database.StartTransaction();
  bool locked = false;
  const auto unlock = [&] {
    if (!locked) return;
    // Cleared before the call, so that an unlock that throws is not tried a second time by undo.
    locked = false;
    motor.UnlockTable(TTdbLockType::tltTotalLock);
  };
  // Backs out in the order of nesting: the pending insert, then the lock, then the transaction. It
  // works from any point after StartTransaction, because the insert state and the locked flag tell
  // what there is to take back.
  const auto undo = [&] {
    if (motor.State() == tvl::db::TDataSetState::dsInsert) motor.Cancel();
    try {
      unlock();
    } catch (const std::exception&) {
      // The lock goes with the transaction's end at the latest.
    }
    try {
      database.Rollback();
    } catch (const std::exception&) {
      // The first failure is the one the user needs to see.
    }
  };
  try {
    // Held from the look-up to the insert, so that two workstations storing
    // one new number cannot both find it free. The engine's write lock would
    // refuse the holder's own post, so the whole table is locked.
    LockForStore(motor);
    locked = true;
    bool found = false;
    try {
      found = FindKeyInAllRows(motor, number);
    } catch (const std::exception&) {
      // A failed search ends here with its own message; failures in the other steps reach the
      // outer handler and are thrown on.
      undo();
      ShowError(u"Hiba történt !!!", u"Motor adatok keresése:");
      return;
    }
    if (found) {
      undo();
      ShowError(u"Már szerepel ilyen nyilvántartási számú motor az adatbázisban !!!");
      return;
    }
    WriteMotor();
    // The coil rows were entered under the work tag and are now copied under the motor's number,
    // within the same transaction as the motor row.
    FStator->CopyTo(number);
    FRotor->CopyTo(number);
    // Committing with the explicit lock held is refused; the transaction
    // keeps the table locked until it ends.
    unlock();
    // If this throws, the lock flag is already down, so undo goes on to the rollback.
    database.Commit();
  } catch (...) {
    undo();
    throw;
  }
  // The work rows go while the old tag still filters them. The next motor then gets a fresh tag,
  // so its coils cannot mix with those just stored.
  ClearCoilWork();
  ResetWindow();
  ReleaseTag();
  RegisterTag();
  FocusFirstField();
}

// Leads to the same state as a successful store, but with nothing written to the motor table. Coil
// editing has to end before the fields and work rows are cleared.
void TForm13::DiscardClick() {
  if (ExecuteMessageBox(u"Biztosan elveti az aktuális adatokat ?", u"Figyelem:", MB_YESNO) != IDYES)
    return;
  TBusyCursor busy;
  FStator->EndEditing();
  FRotor->EndEditing();
  ResetWindow();
  ClearCoilWork();
  ReleaseTag();
  RegisterTag();
  FocusFirstField();
}

// Works in both directions: MaskEdit6 holds kilowatts and MaskEdit7 horsepower, and the field just
// left overwrites the other. When the text is wrong or the result too long, a message appears and
// the other field keeps its value.
void TForm13::PowerExit(bool FromKw) {
  auto& left = Control<TMaskEdit>(FromKw ? u"MaskEdit6" : u"MaskEdit7");
  auto& other = Control<TMaskEdit>(FromKw ? u"MaskEdit7" : u"MaskEdit6");
  const std::u16string text = left.Text();
  const std::u16string_view trimmed = Trimmed(text);
  if (!AllDigits(trimmed, true)) return ShowError(u"Hibás a teljesítmény adat !!!");
  // An empty field has nothing to convert.
  if (trimmed.empty() || trimmed == u",") return;
  const long double v = DecimalOf(trimmed);
  // 10 kW gives 13.41 hp, shown as 00013,41; 10 hp gives 7.4569987 kW, shown as 00007,45, since
  // PowerText cuts and does not round.
  const auto result = static_cast<double>(FromKw ? v / kHpInKw : v * kHpInKw);
  const std::optional<std::u16string> shown = PowerText(result);
  if (!shown) return ShowError(u"Hibás a teljesítmény adat !!!");
  other.SetText(*shown);
}

void TForm13::LoadPhotoClick() {
  // A null result means no picture was obtained, and the present photo stays.
  if (std::unique_ptr<TBitmap> picture = ChoosePhotoFile(*FOpenDialog, *FImage1))
    FPhoto->SetPicture(*picture);
}

void RegisterMotorForms() {
  // Only the factory is registered here; the window is created when the registry calls it.
  Forms().SetFactory(u"TForm13", []() -> TForm& { return Application().CreateForm<TForm13>(); });
}

}  // namespace tvl::app
