/*
 * Builds a motor's field pages with their stator and rotor coil groups inside a parent control,
 * and the window frame that carries them. TMotorRecordPages works by control names: it derives a
 * name for each motor field, hands the rows to the form builder, then looks the same names up
 * again to limit typing, fill lookups or lock the controls. The coil grids, counts and navigators
 * come after that build, because they are placed beside controls it made. TMotorRecordForm sets up
 * its two panels first; a derived window then calls BuildPages, which must happen before
 * FindControl or SetCountLabel, since both go through FPages.
 */
#include "app/motors/MotorRecordPages.h"

#include <QLineEdit>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/motors/PhotoFiles.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

// The lengths the modification window's edits take: a number field as
// many characters as its format, the fields below their own; other text
// fields take their field's width (0 here).
struct TInputLength {
  std::u16string_view Field;
  int Length;
};
constexpr TInputLength kOwnLengths[] = {{u"J", 8}, {u"ALLAP", 1}};

// The own lengths are matched by field name alone, whatever the table, and win over the data
// model. 0 comes back for a table or field the model lacks and for a text field, and LimitTyping
// takes it as no limit. A whole or decimal field whose format has six characters gives 6.
int InputLength(std::u16string_view Table, std::u16string_view Field) {
  for (const TInputLength& own : kOwnLengths)
    if (own.Field == Field) return own.Length;
  const TTableDesc* table = FindTable(Table);
  const TFieldDesc* desc = table != nullptr ? table->FindField(Field) : nullptr;
  if (desc == nullptr) return 0;
  const TValueForm form = ValueForm(*desc);
  return form == TValueForm::vfWhole || form == TValueForm::vfDecimal
             ? static_cast<int>(desc->Format.size())
             : 0;
}

// Three data fields whose place in the row order gives a name the coil
// edits hold already.
struct TRenamed {
  std::u16string_view Field, Name;
};
constexpr TRenamed kRenamed[] = {
    {u"TFTIP", u"DBEdit113"}, {u"RAKTTH", u"DBEdit114"}, {u"TARDAT", u"DBEdit115"}};

// The names of the current coil row's edits, in the order of the coil
// fields.
constexpr std::u16string_view kStatorEdits[] = {u"DBEdit8",  u"DBEdit9",   u"DBEdit116",
                                                u"DBEdit35", u"DBEdit117", u"DBEdit62",
                                                u"DBEdit67", u"DBEdit73"};
// Both name lists run parallel to CoilFields of the same side, as the constructor pairs names[i]
// with fields[i]; a coil field added there needs a name here at the same place. The first name of
// each list must stay the one CoilNameEdit returns, because BuildCoilGroup finds the group through
// it.
constexpr std::u16string_view kRotorEdits[] = {u"DBEdit82",  u"DBEdit99",  u"DBEdit118",
                                               u"DBEdit107", u"DBEdit119", u"DBEdit109",
                                               u"DBEdit110", u"DBEdit111", u"DBEdit112"};

// The span points into the constant arrays above, so it stays valid after the call.
std::span<const std::u16string_view> CoilEditNames(bool Rotor) {
  return Rotor ? std::span<const std::u16string_view>(kRotorEdits)
               : std::span<const std::u16string_view>(kStatorEdits);
}

// The coil grid's column widths, in the order of the coil fields.
constexpr int kCoilColumnWidths[] = {160, 80, 140, 80, 120, 80, 80, 70, 70};

tvl::db::TDataSource* Source(std::u16string_view Table) {
  TDataModule2* data = DataModule2();
  return data != nullptr ? data->dsr(Table) : nullptr;
}

// A text coil field's edit is wide, a number's narrow.
int RecordCoilWidth(const TFieldDesc& Field) {
  return Field.Kind == TDataKind::dkText ? 200 : 66;
}

// Cuts what the user types at Length characters. A maximum length of the
// edit itself would also cut the stored values it shows ("74,569987").
void LimitTyping(TDBEdit& Edit, int Length) {
  // A length of 0 leaves the edit unlimited.
  if (Length <= 0) return;
  auto* line = qobject_cast<QLineEdit*>(Edit.Handle());
  // textEdited comes only from the user's own changes, not from setText, so stored values longer
  // than Length are shown whole and the setText below does not call this handler again. Passing
  // line as the context ends the connection together with the edit.
  QObject::connect(line, &QLineEdit::textEdited, line, [line, Length](const QString& Text) {
    if (Text.size() <= Length) return;
    // The cursor is read before setText, which moves it to the end. With Length 5, typing x after
    // the second character of "12345" gives "12x345" with the cursor at 3; the text becomes
    // "12x34" and the cursor goes back to 3. Typed at the end, the cursor would be at 6 and is
    // held to 5.
    const int cursor = std::min<int>(line->cursorPosition(), Length);
    line->setText(Text.left(Length));
    line->setCursorPosition(cursor);
  });
}

}  // namespace

// Names are chosen in steps: the kind of entry first, then kRenamed, then the place in the row
// order. A lookup field has its own name only when editable; otherwise it falls through and is
// named like a plain edit. Building and finding must therefore use the same Editable value.
std::u16string TMotorRecordPages::ControlName(const TMotorField& Field, bool Editable) {
  switch (Field.Entry) {
    case TMotorEntry::meLookup:
      if (Editable) return std::u16string(Field.Name);
      break;
    case TMotorEntry::meCheck:
      return u"DB" + std::u16string(Field.Name);
    case TMotorEntry::meMemo:
      return u"DBMemo1";
    case TMotorEntry::mePhoto:
      return u"DBImage1";
    default:
      break;
  }
  for (const TRenamed& renamed : kRenamed)
    if (renamed.Field == Field.Field) return std::u16string(renamed.Name);
  const auto fields = MotorFields();
  // The place is worked out from the address, so Field must be a reference to an element of
  // MotorFields() itself, not to a copy. The first field gives "DBEdit1", the tenth "DBEdit10"; a
  // field inserted in the middle shifts the names of those after it.
  const auto at = static_cast<int64_t>(&Field - fields.data()) + 1;
  return u"DBEdit" + tvl::db::IntToStr(at);
}

TMotorRecordPages::TMotorRecordPages(TControl& Parent, TRecordPagesOptions Options)
    : FOptions(Options) {
  tvl::db::TDataSource* motor = Source(u"Motor");
  FBuilder = std::make_unique<TFormBuilder>(Parent, motor, TFormLayout{150, 26, 22, 8, 16, 17, 4});
  std::vector<std::u16string> names;
  names.reserve(MotorFields().size());
  for (const TMotorField& field : MotorFields())
    names.push_back(ControlName(field, Options.Editable));
  // The views point into the strings of names, so they are taken only once that vector is full.
  // Adding a name afterwards could move the strings and leave the views dangling.
  const std::vector<std::u16string_view> views(names.begin(), names.end());
  const TMotorPagesUse use = Options.Editable ? TMotorPagesUse::puModify : TMotorPagesUse::puShow;
  std::vector<TFormRow> rows = MotorPageRows(use, views, true);
  if (Options.CoilRecords) {
    // The coil rows join the list before Build, so that one pass makes all the edits and Find can
    // return the coil ones below.
    for (bool rotor : {false, true}) {
      const auto coilRows = CoilEditRows(rotor, use, CoilEditNames(rotor), RecordCoilWidth);
      rows.insert(rows.end(), coilRows.begin(), coilRows.end());
    }
  }
  FBuilder->Build(rows);

  // The second pass over the fields asks for each control by the name it was built under and
  // treats it by its actual class.
  for (const TMotorField& field : MotorFields()) {
    TControl* control = FBuilder->Find(ControlName(field, Options.Editable));
    if (auto* edit = dynamic_cast<TDBEdit*>(control)) {
      if (Options.Editable)
        LimitTyping(*edit, InputLength(u"Motor", field.Field));
      else
        edit->SetReadOnly(true);
    } else if (auto* lookup = dynamic_cast<TDBLookupComboBox*>(control)) {
      BindLookup(*lookup, field);
    } else if (auto* check = dynamic_cast<TDBCheckBox*>(control)) {
      if (!Options.Editable) check->SetReadOnly(true);
    } else if (auto* memo = dynamic_cast<TDBMemo*>(control)) {
      if (!Options.Editable) memo->SetReadOnly(true);
    } else if (auto* photo = dynamic_cast<TDBImage*>(control)) {
      // Kept for the photo page's layout and buttons at the end of the constructor, which need it
      // set.
      FPhoto = photo;
      if (!Options.Editable) photo->SetReadOnly(true);
    }
  }
  // The registration number changes only through the renumbering window.
  if (auto* number = dynamic_cast<TDBEdit*>(FBuilder->Find(u"DBEdit1"))) number->SetReadOnly(true);

  if (Options.CoilRecords) {
    for (bool rotor : {false, true}) {
      const auto names = CoilEditNames(rotor);
      const auto fields = CoilFields(rotor);
      for (size_t i = 0; i < fields.size(); ++i) {
        // The builder was given the motor's data source; here each coil edit is turned to its own
        // coil table and field.
        auto& edit = FBuilder->Control<TDBEdit>(names[i]);
        edit.SetDataSource(Source(CoilTableName(rotor)));
        edit.SetDataField(fields[i]->Name);
        if (Options.Editable)
          LimitTyping(edit, InputLength(CoilTableName(rotor), fields[i]->Name));
        else
          edit.SetReadOnly(true);
      }
    }
  }
  // Both groups look up controls made by Build, so they cannot be moved before it.
  BuildCoilGroup(false);
  BuildCoilGroup(true);

  FPhoto->SetBounds(8, 48, kPhotoWidth, kPhotoHeight);
  FPhoto->SetColor(clWhite);
  // Beside the modification window's three buttons of the photo.
  for (TButton* button :
       AddButtonRow(*FPhoto->Parent(), PhotoFitButtons(*FPhoto), {488, 8, 150, 28, 160}))
    FExtra.push_back(button);
}

// Defined here, where TFormBuilder is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
TMotorRecordPages::~TMotorRecordPages() = default;

// Lays out one coil group from the top down, with row as the running top edge: the navigator if
// coil records are asked for, then the count, then the grid. Without coil records the count's
// labels sit at 12 and the grid at 38; with them the grid starts 66 below the top of the edits'
// group.
void TMotorRecordPages::BuildCoilGroup(bool Rotor) {
  // Beside the group of the row edits, or beside the page's fields.
  TControl* anchor = nullptr;
  TControl* parent = nullptr;
  if (FOptions.CoilRecords) {
    // The name edit's parent is the group holding the row's edits, and the group's parent is the
    // page on which the new controls are made.
    anchor = FBuilder->Find(CoilNameEdit(Rotor))->Parent();
    parent = anchor->Parent();
  } else {
    anchor = FBuilder->Find(Rotor ? u"DBEdit68" : u"DBEdit58");
    parent = anchor->Parent();
  }
  // An anchor at 8 with a width of 300 puts the group at 324.
  const int left = anchor->Left() + anchor->Width() + 16;
  const int top = FOptions.CoilRecords ? anchor->Top() : 8;
  int row = top;
  if (FOptions.CoilRecords) {
    auto& navigator = parent->Create<TDBNavigator>(Rotor ? u"DBNavigator3" : u"DBNavigator2");
    navigator.SetBounds(left, row, 360, 28);
    navigator.SetDataSource(Source(CoilTableName(Rotor)));
    using B = TNavigateBtn;
    navigator.SetVisibleButtons(
        FOptions.Editable ? TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbInsert,
                                       B::nbDelete, B::nbPost, B::nbCancel, B::nbRefresh}
                          : TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast});
    SetNavigatorHints(navigator);
    // The data module asks before a coil row goes.
    navigator.SetConfirmDelete(false);
    (Rotor ? FRotorNav : FStatorNav) = &navigator;
    row += 36;
  }
  // SetCount compares against these same two names, so they must change together.
  const std::u16string countName = Rotor ? u"Label100" : u"Label78";
  auto& caption = parent->Create<TLabel>(countName + u"Caption");
  caption.SetCaption(u"Tárolt tekercs adatok száma:");
  caption.SetBounds(left, row + 4, 170, 20);
  TLabel& count = parent->Create<TLabel>(countName);
  count.SetCaption(u"0");
  count.SetBounds(left + 185, row + 4, 60, 20);
  (Rotor ? FRotorCount : FStatorCount) = &count;
  row += 30;

  auto& grid = parent->Create<TDBGrid>(Rotor ? u"DBGrid2" : u"DBGrid1");
  grid.SetReadOnly(true);
  grid.SetBounds(left, row, 760, 360);
  grid.SetDataSource(Source(CoilTableName(Rotor)));
  const auto fields = CoilFields(Rotor);
  // Widths are taken by the field's index, so kCoilColumnWidths needs at least as many entries as
  // either side has coil fields.
  for (size_t i = 0; i < fields.size(); ++i)
    grid.AddColumn(
        fields[i]->Name, CoilColumnTitle(*fields[i]), kCoilColumnWidths[i],
        fields[i]->Kind == TDataKind::dkText ? TAlignment::taLeftJustify : TAlignment::taCenter);
  FExtra.push_back(&grid);
}

// Searches the builder's controls first, then the grids and photo buttons, then the counts and
// navigators, and gives null for an unknown name.
TControl* TMotorRecordPages::Find(std::u16string_view Name) const {
  if (TControl* made = FBuilder->Find(Name)) return made;
  for (TControl* extra : FExtra)
    if (extra->Name() == Name) return extra;
  // The navigators are null when the pages were built without coil records, hence the check.
  for (TControl* control :
       {static_cast<TControl*>(FStatorCount), static_cast<TControl*>(FRotorCount),
        static_cast<TControl*>(FStatorNav), static_cast<TControl*>(FRotorNav)})
    if (control != nullptr && control->Name() == Name) return control;
  return nullptr;
}

TPageControl& TMotorRecordPages::Pages() const {
  return *FBuilder->Pages();
}

void TMotorRecordPages::SetCount(std::u16string_view LabelName, int32_t Count) {
  if (LabelName == u"Label78") FStatorCount->SetCaption(tvl::db::IntToStr(Count));
  if (LabelName == u"Label100") FRotorCount->SetCaption(tvl::db::IntToStr(Count));
}

// ---------------------------------------------------------------------------

TMotorRecordForm::TMotorRecordForm(std::u16string_view Name, std::u16string_view Caption)
    : TForm(Name) {
  SetCaption(Caption);
  SetClientSize(1240, 800);
  FTop = &Create<TPanel>(u"Panel1");
  FTop->SetAlign(TAlign::alTop);
  FTop->SetBounds(0, 0, 1240, 44);
  // The body takes the space the top panel leaves and becomes the parent of the pages.
  FBody = &Create<TPanel>(u"Panel2");
  FBody->SetAlign(TAlign::alClient);
}

TMotorRecordForm::~TMotorRecordForm() = default;

void TMotorRecordForm::BuildPages(TRecordPagesOptions Options) {
  FPages = std::make_unique<TMotorRecordPages>(*FBody, Options);
}

TDBNavigator& TMotorRecordForm::AddNavigator(int Left, int Width,
                                             std::initializer_list<TNavigateBtn> Buttons) {
  auto& navigator = FTop->Create<TDBNavigator>(u"DBNavigator1");
  navigator.SetBounds(Left, 8, Width, 28);
  navigator.SetDataSource(Source(u"Motor"));
  TButtonSet shown;
  for (TNavigateBtn button : Buttons)
    shown.Include(button);
  navigator.SetVisibleButtons(shown);
  SetNavigatorHints(navigator);
  return navigator;
}

// Also sets FLabel2, so a window must call this before a count for "Label2" arrives or Label2() is
// used.
void TMotorRecordForm::AddCountAndClose(int CountLeft, int CloseLeft) {
  auto& caption = FTop->Create<TLabel>(u"Label1");
  caption.SetCaption(u"Tárolt rekordok száma");
  caption.SetBounds(CountLeft, 12, 150, 20);
  FLabel2 = &FTop->Create<TLabel>(u"Label2");
  FLabel2->SetCaption(u"0");
  FLabel2->SetBounds(CountLeft + 155, 12, 80, 20);
  auto& close = FTop->Create<TBitBtn>(u"BitBtn1");
  close.SetCaption(u"Befejezés");
  close.SetHint(u"Befejezés !");
  close.SetBounds(CloseLeft, 8, 110, 28);
  close.OnClick = [this](TComponent&) { Close(); };
}

// Looks among the pages' controls first, then in the window's tab order. An unknown name throws
// instead of giving null, which lets Control dereference the result directly; a wrong type throws
// there as well.
TControl* TMotorRecordForm::FindControl(std::u16string_view Name) const {
  if (TControl* made = FPages->Find(Name)) return made;
  for (TControl* control : TabOrderList())
    if (control->Name() == Name) return control;
  throw std::out_of_range("no control " + tvl::db::Utf8Of(Name));
}

// The pages get each count too and ignore "Label2", so the caller need not know where a label
// lives.
void TMotorRecordForm::SetCountLabel(std::u16string_view LabelName, int32_t Count) {
  if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  FPages->SetCount(LabelName, Count);
}

}  // namespace tvl::app
