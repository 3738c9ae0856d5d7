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

constexpr std::u16string_view kRecordCoilGroup = u" Tekercsek ";

// The lengths the modification window's edits take: a number field as
// many characters as its format, the fields below their own; other text
// fields take their field's width (0 here).
struct TInputLength {
  std::u16string_view Field;
  int Length;
};
constexpr TInputLength kOwnLengths[] = {{u"J", 8}, {u"ALLAP", 1}};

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

struct TRecordCoilEdit {
  std::u16string_view Caption, Name, Field;
};

constexpr TRecordCoilEdit kStatorEdits[] = {
    {u"Megnevezés", u"DBEdit8", u"TEKMEGN"},     {u"Menetszám", u"DBEdit9", u"MENETSZ"},
    {u"Huzal típus", u"DBEdit116", u"HUZTIP"},   {u"Huzal átmérő", u"DBEdit35", u"HUZATM"},
    {u"Kötés", u"DBEdit117", u"KOTES"},          {u"Tek.-ek sz.", u"DBEdit62", u"TEKSZ"},
    {u"Tek. lábak sz.", u"DBEdit67", u"TEKLSZ"}, {u"Lépésköz", u"DBEdit73", u"LEPESK"},
};

constexpr TRecordCoilEdit kRotorEdits[] = {
    {u"Megnevezés", u"DBEdit82", u"TEKMEGN"},     {u"Menetszám", u"DBEdit99", u"MENETSZ"},
    {u"Huzal típus", u"DBEdit118", u"HUZTIP"},    {u"Huzal átm.", u"DBEdit107", u"HUZATM"},
    {u"Kötés", u"DBEdit119", u"KOTES"},           {u"Tek.-ek sz.", u"DBEdit109", u"TEKSZ"},
    {u"Tek. lábak sz.", u"DBEdit110", u"TEKLSZ"}, {u"Lépésköz", u"DBEdit111", u"LEPESK"},
    {u"Eltolás", u"DBEdit112", u"ELTOL"},
};

std::u16string_view CoilTable(bool Rotor) {
  return Rotor ? u"Motor_Fr_Tek" : u"Motor_Allr_tek";
}

tvl::db::TDataSource* Source(std::u16string_view Table) {
  TDataModule2* data = DataModule2();
  return data != nullptr ? data->dsr(Table) : nullptr;
}

int WidthOf(const TMotorField& Field) {
  switch (Field.Entry) {
    case TMotorEntry::meMask:
      return static_cast<int>(Field.Mask.size()) * 10 + 16;
    case TMotorEntry::meMemo:
      return 420;
    default:
      return 200;
  }
}

// Cuts what the user types at Length characters. A maximum length of the
// edit itself would also cut the stored values it shows ("74,569987").
void LimitTyping(TDBEdit& Edit, int Length) {
  if (Length <= 0) return;
  auto* line = qobject_cast<QLineEdit*>(Edit.Handle());
  QObject::connect(line, &QLineEdit::textEdited, line, [line, Length](const QString& Text) {
    if (Text.size() <= Length) return;
    const int cursor = std::min<int>(line->cursorPosition(), Length);
    line->setText(Text.left(Length));
    line->setCursorPosition(cursor);
  });
}

}  // namespace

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
  std::vector<TFormRow> rows;
  size_t at = 0;
  for (const TMotorField& field : MotorFields()) {
    TControlKind kind = TControlKind::ckDBEdit;
    switch (field.Entry) {
      case TMotorEntry::meLookup:
        if (Options.Editable) kind = TControlKind::ckDBLookupComboBox;
        break;
      case TMotorEntry::meCheck:
        kind = TControlKind::ckDBCheckBox;
        break;
      case TMotorEntry::meMemo:
        kind = TControlKind::ckDBMemo;
        break;
      case TMotorEntry::mePhoto:
        kind = TControlKind::ckDBImage;
        break;
      default:
        break;
    }
    rows.push_back(
        {field.Page, u"", field.Caption, kind, names[at++], field.Field, WidthOf(field), u""});
  }
  if (Options.CoilRecords) {
    for (bool rotor : {false, true}) {
      const auto edits = rotor ? std::span<const TRecordCoilEdit>(kRotorEdits)
                               : std::span<const TRecordCoilEdit>(kStatorEdits);
      for (const TRecordCoilEdit& edit : edits)
        rows.push_back(
            {rotor ? u"Forgórész adatok" : u"Állórész adatok", kRecordCoilGroup, edit.Caption,
             TControlKind::ckDBEdit, edit.Name, u"",
             edit.Field == u"TEKMEGN" || edit.Field == u"HUZTIP" || edit.Field == u"KOTES" ? 200
                                                                                           : 66,
             u""});
    }
  }
  FBuilder->Build(rows);

  for (const TMotorField& field : MotorFields()) {
    TControl* control = FBuilder->Find(ControlName(field, Options.Editable));
    if (auto* edit = dynamic_cast<TDBEdit*>(control)) {
      if (Options.Editable)
        LimitTyping(*edit, InputLength(u"Motor", field.Field));
      else
        edit->SetReadOnly(true);
    } else if (auto* lookup = dynamic_cast<TDBLookupComboBox*>(control)) {
      const size_t dot = field.Mask.find(u'.');
      lookup->SetListSource(Source(field.Mask.substr(0, dot)));
      lookup->SetKeyField(field.Mask.substr(dot + 1));
      lookup->SetListField(field.Mask.substr(dot + 1));
    } else if (auto* check = dynamic_cast<TDBCheckBox*>(control)) {
      if (!Options.Editable) check->SetReadOnly(true);
    } else if (auto* memo = dynamic_cast<TDBMemo*>(control)) {
      if (!Options.Editable) memo->SetReadOnly(true);
    } else if (auto* photo = dynamic_cast<TDBImage*>(control)) {
      FPhoto = photo;
      if (!Options.Editable) photo->SetReadOnly(true);
    }
  }
  // The registration number changes only through the renumbering window.
  if (auto* number = dynamic_cast<TDBEdit*>(FBuilder->Find(u"DBEdit1"))) number->SetReadOnly(true);

  if (Options.CoilRecords) {
    for (bool rotor : {false, true}) {
      const auto edits = rotor ? std::span<const TRecordCoilEdit>(kRotorEdits)
                               : std::span<const TRecordCoilEdit>(kStatorEdits);
      for (const TRecordCoilEdit& row : edits) {
        auto& edit = FBuilder->Control<TDBEdit>(row.Name);
        edit.SetDataSource(Source(CoilTable(rotor)));
        edit.SetDataField(row.Field);
        if (Options.Editable)
          LimitTyping(edit, InputLength(CoilTable(rotor), row.Field));
        else
          edit.SetReadOnly(true);
      }
    }
  }
  BuildCoilGroup(false);
  BuildCoilGroup(true);

  FPhoto->SetBounds(8, 48, kPhotoWidth, kPhotoHeight);
  FPhoto->SetColor(clWhite);
  TControl& photoPage = *FPhoto->Parent();
  struct TToggle {
    std::u16string_view Name, Caption, Hint;
    int Left;
    bool Stretch;
  };
  for (const TToggle& toggle :
       {TToggle{u"BitBtn11", u"Igazítás középre", u"Fotó igazítása a mező közepére !", 488, false},
        TToggle{u"BitBtn12", u"Kitöltés", u"Fotó kitöltése az egész mezőre !", 648, true}}) {
    auto& button = photoPage.Create<TBitBtn>(toggle.Name);
    button.SetCaption(toggle.Caption);
    button.SetHint(toggle.Hint);
    button.SetBounds(toggle.Left, 8, 150, 28);
    button.OnClick = [this, stretch = toggle.Stretch](TComponent&) {
      if (stretch)
        FPhoto->SetStretch(!FPhoto->Stretch());
      else
        FPhoto->SetCenter(!FPhoto->Center());
    };
    FExtra.push_back(&button);
  }
}

TMotorRecordPages::~TMotorRecordPages() = default;

void TMotorRecordPages::BuildCoilGroup(bool Rotor) {
  // Beside the group of the row edits, or beside the page's fields.
  TControl* anchor = nullptr;
  TControl* parent = nullptr;
  if (FOptions.CoilRecords) {
    anchor = FBuilder->Find(CoilNameEdit(Rotor))->Parent();
    parent = anchor->Parent();
  } else {
    anchor = FBuilder->Find(Rotor ? u"DBEdit68" : u"DBEdit58");
    parent = anchor->Parent();
  }
  const int left = anchor->Left() + anchor->Width() + 16;
  const int top = FOptions.CoilRecords ? anchor->Top() : 8;
  int row = top;
  if (FOptions.CoilRecords) {
    auto& navigator = parent->Create<TDBNavigator>(Rotor ? u"DBNavigator3" : u"DBNavigator2");
    navigator.SetBounds(left, row, 360, 28);
    navigator.SetDataSource(Source(CoilTable(Rotor)));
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
  const std::u16string countName = Rotor ? u"Label100" : u"Label78";
  auto& caption = parent->Create<TLabel>(countName + u"Caption");
  caption.SetCaption(u"Tárolt tekercs adatok száma:");
  caption.SetBounds(left, row + 4, 170, 20);
  TLabel& count = parent->Create<TLabel>(countName);
  count.SetCaption(u"0");
  count.SetBounds(left + 175, row + 4, 60, 20);
  (Rotor ? FRotorCount : FStatorCount) = &count;
  row += 30;

  auto& grid = parent->Create<TDBGrid>(Rotor ? u"DBGrid2" : u"DBGrid1");
  grid.SetReadOnly(true);
  grid.SetBounds(left, row, 760, 360);
  grid.SetDataSource(Source(CoilTable(Rotor)));
  grid.AddColumn(u"TEKMEGN", u"Megnevezés", 160);
  grid.AddColumn(u"MENETSZ", u"Menetszám", 80, TAlignment::taCenter);
  grid.AddColumn(u"HUZTIP", u"Huzal típus", 140);
  grid.AddColumn(u"HUZATM", u"Huzal átmérő", 80, TAlignment::taCenter);
  grid.AddColumn(u"KOTES", u"Kötés", 120);
  grid.AddColumn(u"TEKSZ", u"Tekercsek száma", 80, TAlignment::taCenter);
  grid.AddColumn(u"TEKLSZ", u"Tek. lábak sz.", 80, TAlignment::taCenter);
  grid.AddColumn(u"LEPESK", u"Lépésköz", 70, TAlignment::taCenter);
  if (Rotor) grid.AddColumn(u"ELTOL", u"Eltolás", 70, TAlignment::taCenter);
  FExtra.push_back(&grid);
}

TControl* TMotorRecordPages::Find(std::u16string_view Name) const {
  if (TControl* made = FBuilder->Find(Name)) return made;
  for (TControl* extra : FExtra)
    if (extra->Name() == Name) return extra;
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

TControl* TMotorRecordForm::FindControl(std::u16string_view Name) const {
  if (TControl* made = FPages->Find(Name)) return made;
  for (TControl* control : TabOrderList())
    if (control->Name() == Name) return control;
  throw std::out_of_range("no control " + tvl::db::Utf8Of(Name));
}

void TMotorRecordForm::SetCountLabel(std::u16string_view LabelName, int32_t Count) {
  if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  FPages->SetCount(LabelName, Count);
}

}  // namespace tvl::app
