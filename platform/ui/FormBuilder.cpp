/*
 * Turns a table of rows into labelled controls. For each row Build asks PlaceFor for the container
 * of its page and group, makes the control there and sets its bounds from the running row and
 * column kept in that TPlace. Positions count from the container's own corner. The group boxes get
 * their bounds last, in ArrangeGroups, because their size is known only when all rows are in.
 */
#include "platform/ui/FormBuilder.h"

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <string>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/EditMask.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UiInternal.h"

namespace tvl::ui {

namespace {

std::u16string Numbered(std::u16string_view Stem, int Number) {
  std::u16string Name(Stem);
  for (char C : std::to_string(Number))
    Name.push_back(static_cast<char16_t>(C));
  return Name;
}

bool Tall(TControlKind Kind) {
  return Kind == TControlKind::ckMemo || Kind == TControlKind::ckDBMemo ||
         Kind == TControlKind::ckDBImage;
}

// Space a group box keeps above its first row for its caption.
constexpr int kGroupCaption = 18;

}  // namespace

TFormBuilder::TFormBuilder(TControl& Parent, db::TDataSource* Source, TFormLayout Layout)
    : FParent(Parent), FSource(Source), FLayout(Layout) {}

TFormBuilder::TPlace& TFormBuilder::PlaceFor(const TFormRow& Row) {
  // Places are matched by caption, so the rows of a group need not stand together in the table,
  // and one group caption on two pages makes two boxes.
  for (TPlace& Place : FPlaces)
    if (Place.Page == Row.Page && Place.Group == Row.Group) return Place;

  TControl* Owner = &FParent;
  if (!Row.Page.empty()) {
    if (FPages == nullptr) {
      FPages = &FParent.Create<TPageControl>(u"PageControl1");
      FPages->SetAlign(TAlign::alClient);
    }
    // The sheet may already exist from a row of another group on the same page, so sheets are
    // looked up apart from the places.
    auto Sheet = std::find_if(FSheets.begin(), FSheets.end(),
                              [&](const auto& S) { return S.first == Row.Page; });
    if (Sheet == FSheets.end()) {
      auto& Made = FPages->Create<TTabSheet>(Numbered(u"TabSheet", FPages->PageCount() + 1));
      Made.SetCaption(Row.Page);
      FSheets.emplace_back(std::u16string(Row.Page), &Made);
      Sheet = FSheets.end() - 1;
    }
    Owner = Sheet->second;
  }
  TControl* Container = Owner;
  if (!Row.Group.empty()) {
    // The count runs across all pages, so no two boxes of this builder share a name.
    auto& Box = Owner->Create<TGroupBox>(Numbered(u"GroupBox", ++FGroupCount));
    Box.SetCaption(Row.Group);
    Container = &Box;
  }
  FPlaces.push_back({std::u16string(Row.Page), std::u16string(Row.Group), Container, Owner});
  // The reference holds only until FPlaces grows again, which is why Build fetches its place anew
  // for each row.
  return FPlaces.back();
}

template <class T>
T& TFormBuilder::Bound(TControl& Parent, const TFormRow& Row) {
  auto& Made = Parent.Create<T>(Row.Name);
  Made.SetDataSource(FSource);
  Made.SetDataField(Row.Field);
  return Made;
}

TControl& TFormBuilder::Make(TControl& Parent, const TFormRow& Row) {
  switch (Row.Kind) {
    case TControlKind::ckEdit:
      return Parent.Create<TEdit>(Row.Name);
    case TControlKind::ckMaskEdit:
      return Parent.Create<TMaskEdit>(Row.Name);
    case TControlKind::ckMemo:
      return Parent.Create<TMemo>(Row.Name);
    // A check box shows its caption itself; Build makes no label for it.
    case TControlKind::ckCheckBox: {
      auto& Box = Parent.Create<TCheckBox>(Row.Name);
      Box.SetCaption(Row.Caption);
      return Box;
    }
    case TControlKind::ckComboBox:
      return Parent.Create<TComboBox>(Row.Name);
    case TControlKind::ckDBEdit:
      return Bound<TDBEdit>(Parent, Row);
    case TControlKind::ckDBText:
      return Bound<TDBText>(Parent, Row);
    case TControlKind::ckDBMemo:
      return Bound<TDBMemo>(Parent, Row);
    case TControlKind::ckDBCheckBox: {
      auto& Box = Bound<TDBCheckBox>(Parent, Row);
      Box.SetCaption(Row.Caption);
      return Box;
    }
    case TControlKind::ckDBLookupComboBox:
      return Bound<TDBLookupComboBox>(Parent, Row);
    case TControlKind::ckDBImage:
      return Bound<TDBImage>(Parent, Row);
  }
  // Each enumerator returns above, so only a value outside TControlKind gets here.
  throw EInvalidOperation("Unknown control kind");
}

void TFormBuilder::Build(std::span<const TFormRow> Rows) {
  // The label column is wide enough for the longest label in the window's
  // font; the rows keep their order and columns.
  const QFontMetrics Metrics(FParent.Handle()->font());
  // Settled before anything is placed, since the label width fixes where the controls start. A
  // caption of 150 pixels gives a column of 158, of which the label takes 154. The captions of all
  // pages count together.
  for (const TFormRow& Row : Rows)
    if (!Row.Caption.empty())
      FLayout.LabelWidth =
          std::max(FLayout.LabelWidth, Metrics.horizontalAdvance(detail::Q(Row.Caption)) + 8);
  for (const TFormRow& Row : Rows) {
    TPlace& Place = PlaceFor(Row);
    const int Span = Tall(Row.Kind) ? FLayout.TallRows : 1;
    // With 12 rows to a column and 10 used, a memo of 3 starts a new column, as 13 exceeds 12. The
    // test for Row > 0 lets a control taller than a whole column stay in an empty one.
    if (Place.Row > 0 && Place.Row + Span > FLayout.RowsPerColumn) {
      Place.ColumnX += FLayout.LabelWidth + Place.Widest + FLayout.ColumnGap;
      Place.Row = 0;
      Place.Widest = 0;
    }
    // By the default layout the third row of a group starts at 8 + 18 + 2 * 28 = 82.
    const int Top =
        FLayout.Margin + (Place.Group.empty() ? 0 : kGroupCaption) + Place.Row * FLayout.RowHeight;
    const int Left = FLayout.Margin + Place.ColumnX;
    const bool Labelled = Row.Kind != TControlKind::ckCheckBox &&
                          Row.Kind != TControlKind::ckDBCheckBox && !Row.Caption.empty();
    if (Labelled) {
      auto& Label = Place.Container->Create<TLabel>(std::u16string(Row.Name) + u"Label");
      Label.SetCaption(Row.Caption);
      Label.SetBounds(Left, Top, FLayout.LabelWidth - 4, FLayout.ControlHeight);
      FLabels.emplace_back(std::u16string(Row.Name), &Label);
    }
    TControl& Made = Make(*Place.Container, Row);
    // A memo of 3 rows is 24 + 2 * 28 = 80 high, ending level with a one-line control in its last
    // row.
    const int Height = FLayout.ControlHeight + (Span - 1) * FLayout.RowHeight;
    Made.SetBounds(Left + FLayout.LabelWidth, Top, Row.Width, Height);
    if (!Row.Hint.empty()) Made.SetHint(Row.Hint);
    if (Row.Kind != TControlKind::ckMemo && Row.Kind != TControlKind::ckDBMemo) {
      // The handler holds the control and not the builder, so it still works when the builder is
      // gone.
      TControl* Self = &Made;
      Made.OnKeyPress = [Self](TComponent&, char16_t& Key) {
        if (Key != 13) return;
        Key = 0;
        if (TForm* Form = Self->OwnerForm()) Form->SelectNext(Self, true, true);
      };
    }
    FControls.push_back(&Made);
    Place.Row += Span;
    Place.Widest = std::max(Place.Widest, Row.Width);
    // Right and Bottom are not reset with a new column: they measure the whole container for
    // ArrangeGroups.
    Place.Right = std::max(Place.Right, Left + FLayout.LabelWidth + Row.Width);
    Place.Bottom = std::max(Place.Bottom, Top + Height);
  }
  ArrangeGroups();
}

void TFormBuilder::ArrangeGroups() {
  // Per page (or the parent): groups go under the rows placed on it directly.
  std::vector<TControl*> Owners;
  for (const TPlace& Place : FPlaces)
    if (std::find(Owners.begin(), Owners.end(), Place.Owner) == Owners.end())
      Owners.push_back(Place.Owner);
  for (TControl* Owner : Owners) {
    // A page without rows of its own starts its groups at the margin.
    int Top = FLayout.Margin;
    for (const TPlace& Place : FPlaces)
      if (Place.Owner == Owner && Place.Group.empty())
        Top = std::max(Top, Place.Bottom + FLayout.Margin);
    for (const TPlace& Place : FPlaces) {
      if (Place.Owner != Owner || Place.Group.empty()) continue;
      // Right and Bottom were measured inside the box, so a margin added makes them its size:
      // Bottom 50 gives a height of 58, and the next box starts 66 further down.
      const int Height = Place.Bottom + FLayout.Margin;
      Place.Container->SetBounds(FLayout.Margin, Top, Place.Right + FLayout.Margin, Height);
      Top += Height + FLayout.Margin;
    }
  }
}

TControl* TFormBuilder::Find(std::u16string_view Name) const {
  // If a name occurs twice, the earlier row is found.
  for (TControl* Control : FControls)
    if (Control->Name() == Name) return Control;
  return nullptr;
}

TLabel* TFormBuilder::LabelOf(std::u16string_view Name) const {
  for (const auto& [Of, Label] : FLabels)
    if (Of == Name) return Label;
  return nullptr;
}

}  // namespace tvl::ui
