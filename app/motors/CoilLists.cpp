/*
 * Lets a clerk collect the coils of one motor in a work table and later copies them to the coil
 * table. Store checks the entry fields as text, converts them and posts one work row, which the
 * grid then shows; CopyTo inserts those rows again under RegNumber. FEditing is the shared state:
 * Modify sets it and disables the grid so that the row being changed stays current, and Store then
 * overwrites that row instead of inserting. Store or Discard ends the edit and counts the rows
 * anew. The entry fields must exist in the builder before construction.
 */
#include "app/motors/CoilLists.h"

#include <algorithm>

#include "app/motors/EntryText.h"
#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

// The constructor reads Fields by index and asks for a TEdit at 0, 2 and 4 and a TMaskEdit at the
// other places, so the order here must match both the meaning and the control type.
const TCoilGroupNames kStatorCoils = {
    u"Motor_Allr_tek_tmp",
    u"Motor_Allr_tek",
    u"DBGrid1",
    u"PopupMenu1",
    u"BitBtn4",
    u"BitBtn5",
    u"Mdosts1",
    u"rls1",
    u"Label78",
    {u"Edit38", u"MaskEdit22", u"Edit39", u"MaskEdit23", u"Edit40", u"MaskEdit24", u"MaskEdit25",
     u"MaskEdit26", u""}};

const TCoilGroupNames kRotorCoils = {u"Motor_Fr_Tek_tmp",
                                     u"Motor_Fr_Tek",
                                     u"DBGrid2",
                                     u"PopupMenu2",
                                     u"BitBtn6",
                                     u"BitBtn7",
                                     u"Mdosts2",
                                     u"rls2",
                                     u"Label100",
                                     {u"Edit50", u"MaskEdit28", u"Edit51", u"MaskEdit29", u"Edit52",
                                      u"MaskEdit30", u"MaskEdit31", u"MaskEdit32", u"MaskEdit33"}};

namespace {

constexpr std::u16string_view kError = u"Hiba történt:";
constexpr std::u16string_view kNoRows = u"Nincsenek tárolt tekercs adatok !!!";
// Wide enough for the name, the turns, the wire and the diameter side by
// side; the rest of the columns scroll into view.
constexpr int kGridWidth = 830;
// What a page control's frame takes of its width, at most.
constexpr int kPageFrame = 4;

// Callers count on Abort() not returning: Store goes on to write a row and Modify to read one
// straight after their checks, with no return of their own.
void Fail(std::u16string_view Text) {
  ExecuteMessageBox(Text, kError, MB_OK);
  Abort();
}

// A whole number into a mask, only when it is not 0.
void ShowWhole(TMaskEdit& Edit, const tvl::db::TField& Field) {
  // NULL counts as 0, so an unset column and a stored 0 both leave the mask untouched.
  const int64_t value = Field.IsNull() ? 0 : Field.AsInteger();
  if (value != 0) Edit.SetText(tvl::db::IntToStr(value));
}

}  // namespace

// Names and Tag are kept as references and must outlive the group; Tag is read at each Store, so a
// value the owner sets later is the one written. The handlers below capture this, so the group
// must stay at its address while its controls can fire.
TCoilGroup::TCoilGroup(const TCoilGroupNames& Names, const int32_t& Tag, TFormBuilder& Builder,
                       TControl& Parent, int Left, int Top)
    : FNames(Names), FTag(Tag) {
  FName = &Builder.Control<TEdit>(Names.Fields[0]);
  FTurns = &Builder.Control<TMaskEdit>(Names.Fields[1]);
  FWireType = &Builder.Control<TEdit>(Names.Fields[2]);
  FDiameter = &Builder.Control<TMaskEdit>(Names.Fields[3]);
  FConnection = &Builder.Control<TEdit>(Names.Fields[4]);
  FCoils = &Builder.Control<TMaskEdit>(Names.Fields[5]);
  FLegs = &Builder.Control<TMaskEdit>(Names.Fields[6]);
  FPitch = &Builder.Control<TMaskEdit>(Names.Fields[7]);
  if (HasOffset()) FOffset = &Builder.Control<TMaskEdit>(Names.Fields[8]);

  auto& store = Parent.Create<TButton>(Names.StoreButton);
  store.SetCaption(u"Tárol");
  store.SetHint(u"Megadott tekercs adatok tárolása !");
  store.SetBounds(Left, Top, 90, 26);
  store.OnClick = [this](TComponent&) { Store(); };
  auto& discard = Parent.Create<TButton>(Names.DiscardButton);
  discard.SetCaption(u"Elvet");
  discard.SetHint(u"Megadott tekercs adatok elvetése !");
  discard.SetBounds(Left + 100, Top, 90, 26);
  discard.OnClick = [this](TComponent&) { Discard(); };
  auto& caption = Parent.Create<TLabel>(std::u16string(Names.CountLabel) + u"Caption");
  caption.SetCaption(u"Tárolt tekercs adatok száma:");
  caption.SetBounds(Left + 210, Top + 4, 170, 20);
  FCount = &Parent.Create<TLabel>(Names.CountLabel);
  FCount->SetCaption(u"0");
  FCount->SetBounds(Left + 385, Top + 4, 60, 20);

  FGrid = &Parent.Create<TDBGrid>(Names.Grid);
  FGrid->SetReadOnly(true);
  // A page has its own width only once its window shows; until then the
  // page control's, less its frame, is what the page will have. The
  // page's label column grows with its labels: the grid gives up width on
  // the right rather than run past the page.
  const TControl* pages = Parent.Parent() != nullptr ? Parent.Parent() : &Parent;
  // The last 8 keeps a gap at the right: with Left 10 and a page control 800 wide the grid gets
  // 800 - 4 - 10 - 8 = 778 instead of 830.
  FGrid->SetBounds(Left, Top + 34, std::min(kGridWidth, pages->Width() - kPageFrame - Left - 8),
                   380);
  if (TDataModule2* data = DataModule2()) FGrid->SetDataSource(data->dsr(Names.WorkTable));
  FGrid->AddColumn(u"TEKMEGN", u"Megnevezés", 180).SetColor(0xE1FFFF);
  FGrid->AddColumn(u"MENETSZ", u"Menetszám", 100, TAlignment::taCenter);
  FGrid->AddColumn(u"HUZTIP", u"Huzal típus", 180);
  FGrid->AddColumn(u"HUZATM", u"Huzal átmérő", 90, TAlignment::taCenter);
  FGrid->AddColumn(u"KOTES", u"Kötés", 180);
  FGrid->AddColumn(u"TEKSZ", u"Tekercsek száma", 90, TAlignment::taCenter);
  FGrid->AddColumn(u"TEKLSZ", u"Tek. lábak sz.", 90, TAlignment::taCenter);
  FGrid->AddColumn(u"LEPESK", u"Lépésköz", 90, TAlignment::taCenter);
  if (HasOffset()) FGrid->AddColumn(u"ELTOL", u"Eltolás", 90, TAlignment::taCenter);

  auto& popup = Parent.OwnerForm()->Create<TPopupMenu>(Names.Popup);
  auto& modify = popup.Items().Add(Names.ModifyItem, u"Módosítás");
  modify.SetHint(u"Tekercs adatok módosítása !");
  modify.OnClick = [this](TComponent&) { Modify(); };
  auto& remove = popup.Items().Add(Names.DeleteItem, u"Törlés");
  remove.SetHint(u"Tekercs adatok törlése !");
  remove.OnClick = [this](TComponent&) { Delete(); };
  FGrid->SetPopupMenu(&popup);
}

tdb::components::TTdbTable& TCoilGroup::WorkTable() const {
  return DataModule2()->tbl(FNames.WorkTable);
}

void TCoilGroup::ClearFields() {
  FName->SetText(u"");
  FWireType->SetText(u"");
  FConnection->SetText(u"");
  for (TMaskEdit* edit : {FTurns, FDiameter, FCoils, FLegs, FPitch, FOffset})
    if (edit != nullptr) edit->Clear();
}

void TCoilGroup::SetCountText(std::u16string_view Text) {
  FCount->SetCaption(Text);
}

void TCoilGroup::ShowCount() {
  auto& work = WorkTable();
  work.Refresh();
  FCount->SetCaption(tvl::db::IntToStr(work.RecordCount()));
}

bool TCoilGroup::NoRows() {
  auto& work = WorkTable();
  return work.IsEmpty();
}

// The checks run before the table enters edit or insert state, so a refused entry leaves the rows,
// the typed text and FEditing as they were.
void TCoilGroup::Store() {
  if (Trimmed(FName->Text()).empty()) Fail(u"A tekercs megnevezésének megadása kötelező !!!");
  // An absent offset field is skipped, and an empty text passes, which WholeOf then turns into 0.
  const auto digits = [](TMaskEdit* Edit, std::u16string_view Message) {
    if (Edit != nullptr && !AllDigits(Trimmed(Edit->Text()), false)) Fail(Message);
  };
  digits(FTurns, u"Hibás menetszám adat !!!");
  // Trimmed returns a view into the text it is given, so the text needs a local that lives until
  // HUZATM is written below.
  const std::u16string diameterText = FDiameter->Text();
  const std::u16string_view diameter = Trimmed(diameterText);
  // An unfilled mask trims to the comma alone, which DecimalOf reads as 0. A blank inside, as in
  // "1 ,5", is refused.
  if (diameter.size() > 1 && !AllDigits(diameter, true)) Fail(u"Hibás huzalátmérő adat !!!");
  digits(FCoils, u"Hibás a tekercsek száma adat !!!");
  digits(FLegs, u"Hibás a tekercs lábak száma adat !!!");
  digits(FPitch, u"Hibás a lépésköz adat !!!");
  digits(FOffset, u"Hibás az eltolás adat !!!");

  auto& work = WorkTable();
  // When the table has no row left to change, the typed coil is inserted as a new one.
  const bool editing = FEditing && !work.IsEmpty();
  if (editing)
    work.Edit();
  else
    work.Insert();
  try {
    // The work tag stands in this column until CopyTo writes the registration number to the coil
    // table's row.
    work.FieldByName(u"NYSZAM").SetAsString(tvl::db::IntToStr(FTag));
    work.FieldByName(u"TEKMEGN").SetAsString(Trimmed(FName->Text()));
    work.FieldByName(u"MENETSZ")
        .SetAsInteger(static_cast<int32_t>(WholeOf(Trimmed(FTurns->Text()))));
    work.FieldByName(u"HUZTIP").SetAsString(Trimmed(FWireType->Text()));
    work.FieldByName(u"HUZATM").SetAsFloat(DecimalOf(diameter));
    work.FieldByName(u"KOTES").SetAsString(Trimmed(FConnection->Text()));
    work.FieldByName(u"TEKSZ").SetAsInteger(static_cast<int32_t>(WholeOf(Trimmed(FCoils->Text()))));
    work.FieldByName(u"TEKLSZ").SetAsInteger(static_cast<int32_t>(WholeOf(Trimmed(FLegs->Text()))));
    work.FieldByName(u"LEPESK").SetAsInteger(
        static_cast<int32_t>(WholeOf(Trimmed(FPitch->Text()))));
    if (FOffset != nullptr)
      work.FieldByName(u"ELTOL").SetAsInteger(
          static_cast<int32_t>(WholeOf(Trimmed(FOffset->Text()))));
    work.Post();
  } catch (...) {
    // Cancel drops the half-filled row before the error goes on. FEditing and the fields are not
    // yet reset, so the clerk can correct the entry and store again.
    work.Cancel();
    throw;
  }
  // Tested before FEditing is reset, or the grid that Modify disabled would stay so.
  if (FEditing) FGrid->SetEnabled(true);
  FEditing = false;
  ClearFields();
  ShowCount();
  // The clerk types the next coil: its keys go to the name, not to the
  // button just pressed.
  FName->SetFocus();
}

// The table needs no undoing, since Modify only reads the row and Store is the first to call Edit.
void TCoilGroup::Discard() {
  FEditing = false;
  ClearFields();
  FGrid->SetEnabled(true);
  FGrid->Repaint();
  ShowCount();
}

void TCoilGroup::Modify() {
  if (NoRows()) Fail(kNoRows);
  FEditing = true;
  FGrid->SetEnabled(false);
  // Emptied first: a 0 leaves its field blank rather than what it showed.
  ClearFields();
  auto& work = WorkTable();
  FName->SetText(work.FieldByName(u"TEKMEGN").AsString());
  FWireType->SetText(work.FieldByName(u"HUZTIP").AsString());
  FConnection->SetText(work.FieldByName(u"KOTES").AsString());
  ShowWhole(*FTurns, work.FieldByName(u"MENETSZ"));
  ShowWhole(*FCoils, work.FieldByName(u"TEKSZ"));
  ShowWhole(*FLegs, work.FieldByName(u"TEKLSZ"));
  ShowWhole(*FPitch, work.FieldByName(u"LEPESK"));
  if (FOffset != nullptr) ShowWhole(*FOffset, work.FieldByName(u"ELTOL"));
  const double diameter = work.FieldByName(u"HUZATM").AsFloat();
  if (diameter != 0) {
    // The whole part stands right before the comma in "99,99", the
    // decimals after it: 1,5 reads back as " 1,5 ".
    const std::u16string text = GeneralText(diameter);
    // A text without a comma gives npos: for 3 the whole part is "3" and the decimals become two
    // blanks.
    const size_t comma = text.find(u',');
    std::u16string whole = text.substr(0, comma);
    std::u16string decimals = comma == std::u16string::npos ? u"" : text.substr(comma + 1);
    // Padding on the left matters: "1 ,5 " would keep a blank inside after trimming and Store
    // would refuse it. Decimals are padded or cut to two, so 1,234 shows as " 1,23".
    if (whole.size() < 2) whole.insert(0, 2 - whole.size(), u' ');
    decimals.resize(2, u' ');
    FDiameter->SetText(whole + u"," + decimals);
  }
}

void TCoilGroup::Delete() {
  if (NoRows()) Fail(kNoRows);
  if (ExecuteMessageBox(u"Biztosan törölhető a tekercs adat ?", u"Törlés jóváhagyás:", MB_YESNO) !=
      IDYES)
    return;
  FGrid->SetEnabled(false);
  WorkTable().Delete();
  FGrid->SetEnabled(true);
  FGrid->Repaint();
  ShowCount();
}

void TCoilGroup::DeleteWorkRows() {
  auto& work = WorkTable();
  work.Refresh();
  work.First();
  // Delete makes the following row current, so a Next() here would skip rows.
  while (!work.Eof())
    work.Delete();
}

// The work rows stay in place; DeleteWorkRows removes them. A failure stops the copying at that
// row, and rows posted before it are not taken back here.
void TCoilGroup::CopyTo(std::u16string_view RegNumber) {
  auto& work = WorkTable();
  work.Refresh();
  if (work.IsEmpty()) return;
  auto& coils = DataModule2()->tbl(FNames.CoilTable);
  work.First();
  const int32_t count = work.RecordCount();
  for (int32_t i = 0; i < count; ++i) {
    coils.Insert();
    try {
      coils.FieldByName(u"NYSZAM").SetAsString(RegNumber);
      for (std::u16string_view text : {u"TEKMEGN", u"HUZTIP", u"KOTES"})
        coils.FieldByName(text).SetAsString(work.FieldByName(text).AsString());
      for (std::u16string_view whole : {u"MENETSZ", u"TEKSZ", u"TEKLSZ", u"LEPESK"})
        coils.FieldByName(whole).SetAsInteger(work.FieldByName(whole).AsInteger());
      if (HasOffset())
        coils.FieldByName(u"ELTOL").SetAsInteger(work.FieldByName(u"ELTOL").AsInteger());
      // The diameter is the one column with decimals; copied as a whole number, 1,5 would lose its
      // half.
      coils.FieldByName(u"HUZATM").SetAsFloat(work.FieldByName(u"HUZATM").AsFloat());
      coils.Post();
    } catch (...) {
      coils.Cancel();
      throw;
    }
    work.Next();
  }
}

}  // namespace tvl::app
