#include "app/motors/MotorOverview.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/motors/MotorSheets.h"
#include "app/motors/MotorTopBar.h"
#include "app/motors/PhotoFiles.h"
#include "app/shell/DataModule.h"
#include "app/shell/FilterComposer.h"
#include "app/shell/PrivateCopy.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrids.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/FormBuilder.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

constexpr std::u16string_view kWholeFields[] = {u"AR",     u"FESZ",  u"FREKVENC", u"POLUS",
                                                u"FORDSZ", u"HATF",  u"TENGD",    u"TENGM",
                                                u"KERT",   u"TOMEG", u"HORONYSZ", u"VAKDKSZ"};
constexpr std::u16string_view kFloatFields[] = {u"TELJKW", u"TELJHP",  u"NEVLARAM", u"INDARAM",
                                                u"COSFI",  u"NNYOMAT", u"INYOMAT",  u"J",
                                                u"LEMCSH", u"THOSSZ"};
constexpr std::u16string_view kBooleanFields[] = {u"UZEMEL", u"RAKTBAN", u"HIBAS"};

template <size_t N>
bool Among(const std::u16string_view (&Names)[N], std::u16string_view Name) {
  for (std::u16string_view name : Names)
    if (name == Name) return true;
  return false;
}

struct TCoilEdit {
  std::u16string_view Caption, Field;
};

constexpr TCoilEdit kCoilEdits[] = {
    {u"Megnevezés", u"TEKMEGN"},    {u"Menetszám", u"MENETSZ"}, {u"Huzal típus", u"HUZTIP"},
    {u"Huzal átmérő", u"HUZATM"},   {u"Kötés", u"KOTES"},       {u"Tek.-ek sz.", u"TEKSZ"},
    {u"Tek. lábak sz.", u"TEKLSZ"}, {u"Lépésköz", u"LEPESK"},   {u"Eltolás", u"ELTOL"},
};

struct TCoilColumn {
  std::u16string_view Field, Title;
};

constexpr TCoilColumn kCoilColumns[] = {
    {u"TEKMEGN", u"Megnevezés"},    {u"MENETSZ", u"Menetszám"}, {u"HUZTIP", u"Huzal típus"},
    {u"HUZATM", u"Huzal átmérő"},   {u"KOTES", u"Kötés"},       {u"TEKSZ", u"Tekercsek száma"},
    {u"TEKLSZ", u"Tek. lábak sz."}, {u"LEPESK", u"Lépésköz"},   {u"ELTOL", u"Eltolás"},
};

constexpr std::u16string_view kCoilGroup = u" Tekercsek ";

TControlKind BoundKind(TMotorEntry Entry) {
  switch (Entry) {
    case TMotorEntry::meCheck:
      return TControlKind::ckDBCheckBox;
    case TMotorEntry::meMemo:
      return TControlKind::ckDBMemo;
    case TMotorEntry::mePhoto:
      return TControlKind::ckDBImage;
    default:
      return TControlKind::ckDBEdit;
  }
}

std::u16string ControlName(TMotorEntry Entry, int Index) {
  switch (Entry) {
    case TMotorEntry::meCheck:
      return u"DBCheckBox" + tvl::db::IntToStr(Index);
    case TMotorEntry::meMemo:
      return u"DBMemo" + tvl::db::IntToStr(Index);
    case TMotorEntry::mePhoto:
      return u"DBImage" + tvl::db::IntToStr(Index);
    default:
      return u"DBEdit" + tvl::db::IntToStr(Index);
  }
}

}  // namespace

void CopyMotorForSheet(tvl::db::TDataSet& From, tvl::db::TDataSet& To, std::u16string_view Remarks,
                       const TBitmap& Photo) {
  for (int32_t i = 0; i < From.FieldCount(); ++i) {
    tvl::db::TField& source = *From.Fields().Fields(i);
    const std::u16string& name = source.FieldName();
    if (name == u"MEGJ" || name == u"FOTO" || name == u"SELEJT") continue;
    tvl::db::TField* target = To.FindField(name);
    if (target == nullptr) continue;
    if (Among(kWholeFields, name))
      // The default rounding mode takes a half to the even neighbour.
      target->SetAsFloat(std::nearbyint(source.AsFloat()));
    else if (Among(kFloatFields, name))
      target->SetAsFloat(source.AsFloat());
    else if (Among(kBooleanFields, name))
      target->SetAsBoolean(source.AsBoolean());
    else
      target->SetAsString(source.AsString());
  }
  To.FieldByName(u"MEGJ").SetAsString(Remarks);
  if (!Photo.Empty())
    dynamic_cast<tvl::db::TBlobField&>(To.FieldByName(u"FOTO")).SetAsBytes(PhotoBytes(Photo));
}

TForm74::TForm74() : TForm(u"Form74") {
  SetCaption(u" Motor adatok áttekintése:");
  SetClientSize(1240, 800);
  auto& top = Create<TPanel>(u"Panel1");
  top.SetAlign(TAlign::alTop);
  top.SetBounds(0, 0, 1240, 48);
  BuildTopPanel(top);
  auto& body = Create<TPanel>(u"Panel2");
  body.SetAlign(TAlign::alClient);
  FBuilder = std::make_unique<TFormBuilder>(body, DataModule2()->dsr(u"Motor"),
                                            TFormLayout{150, 26, 22, 8, 16, 17, 4});
  BuildPages();
  OnShow = [this](TComponent&) { FormShow(); };
}

TForm74::~TForm74() = default;

void TForm74::BuildTopPanel(TControl& Panel) {
  FLabel2 = &BuildMotorTopBar(
      Panel,
      {u"Szűrés|Megjelenítendő rekordok körének szűrése !", u"Nyomtatás",
       u"Nyomtatás|Adatok nyomtatása !", u"Tárolt rekordok száma"},
      [this] { PrintClick(); }, [this] { WriteCount(); });
}

void TForm74::BuildPages() {
  // The builder keeps views of the names, so they live as long as it does.
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> made;
    int edits = 0, checks = 0, memos = 0, images = 0;
    for (const TMotorField& field : MotorFields()) {
      const TControlKind kind = BoundKind(field.Entry);
      int& counter = kind == TControlKind::ckDBCheckBox ? checks
                     : kind == TControlKind::ckDBMemo   ? memos
                     : kind == TControlKind::ckDBImage  ? images
                                                        : edits;
      made.push_back(ControlName(field.Entry, ++counter));
    }
    for (int i = 0; i < 17; ++i)
      made.push_back(u"DBEdit" + tvl::db::IntToStr(++edits));
    return made;
  }();
  std::vector<TFormRow> rows;
  size_t n = 0;
  for (const TMotorField& field : MotorFields()) {
    const TControlKind kind = BoundKind(field.Entry);
    const int width = kind == TControlKind::ckDBMemo ? 420 : 200;
    rows.push_back({field.Page, u"", field.Caption, kind, names[n++], field.Field, width, u""});
  }
  for (bool stator : {true, false})
    for (const TCoilEdit& edit : kCoilEdits) {
      if (stator && edit.Field == u"ELTOL") continue;
      const std::u16string_view caption =
          !stator && edit.Field == u"HUZATM" ? std::u16string_view(u"Huzal átm.") : edit.Caption;
      rows.push_back({stator ? u"Állórész adatok" : u"Forgórész adatok", kCoilGroup, caption,
                      TControlKind::ckDBEdit, names[n++], edit.Field, 160, u""});
    }
  FBuilder->Build(rows);

  for (TControl* control : FBuilder->Controls()) {
    if (auto* edit = dynamic_cast<TDBEdit*>(control)) edit->SetReadOnly(true);
    if (auto* memo = dynamic_cast<TDBMemo*>(control)) memo->SetReadOnly(true);
    if (auto* check = dynamic_cast<TDBCheckBox*>(control)) check->SetReadOnly(true);
    if (auto* image = dynamic_cast<TDBImage*>(control)) {
      image->SetReadOnly(true);
      FPhoto = image;
    }
    if (auto* memo = dynamic_cast<TDBMemo*>(control)) FRemarks = memo;
  }
  // The coil edits show the coil tables' current rows.
  const size_t motorRows = MotorFields().size();
  for (size_t i = motorRows; i < rows.size(); ++i) {
    const bool stator = i < motorRows + 8;
    auto& edit = FBuilder->Control<TDBEdit>(rows[i].Name);
    edit.SetDataSource(DataModule2()->dsr(stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek"));
    // Naming the field again binds it on the new source.
    edit.SetDataField(u"");
    edit.SetDataField(rows[i].Field);
  }
  BuildCoilGroup(true);
  BuildCoilGroup(false);
  BuildPhotoPage();
}

void TForm74::BuildCoilGroup(bool Stator) {
  // Beside the group of the coil edits, on the same page.
  const TControl* first = nullptr;
  for (TControl* control : FBuilder->Controls())
    if (auto* edit = dynamic_cast<TDBEdit*>(control);
        edit != nullptr && edit->DataField() == u"TEKMEGN" &&
        edit->DataSource() == DataModule2()->dsr(Stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek"))
      first = control;
  const TControl* box = first->Parent();
  TControl& page = *box->Parent();
  const int left = box->Left() + box->Width() + 12;
  auto& panel = page.Create<TPanel>(Stator ? u"Panel3" : u"Panel4");
  panel.SetBounds(left, box->Top(), 1200 - left, 330);
  auto& title = panel.Create<TLabel>(Stator ? u"Label77" : u"Label99");
  title.SetCaption(u"Tárolt tekercs adatok száma:");
  title.SetBounds(8, 10, 180, 18);
  TLabel*& count = Stator ? FLabel78 : FLabel100;
  count = &panel.Create<TLabel>(Stator ? u"Label78" : u"Label100");
  count->SetCaption(u"0");
  count->SetBounds(190, 10, 60, 18);
  tvl::db::TDataSource* source = DataModule2()->dsr(Stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek");
  auto& navigator = panel.Create<TDBNavigator>(Stator ? u"DBNavigator2" : u"DBNavigator3");
  navigator.SetBounds(260, 4, 120, 28);
  navigator.SetDataSource(source);
  using B = TNavigateBtn;
  navigator.SetVisibleButtons(TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast});
  navigator.SetHints(MotorNavigatorHints());
  auto& grid = panel.Create<TDBGrid>(Stator ? u"DBGrid1" : u"DBGrid2");
  grid.SetBounds(8, 38, panel.Width() - 16, 284);
  grid.SetReadOnly(true);
  grid.SetDataSource(source);
  for (const TCoilColumn& column : kCoilColumns)
    if (!Stator || column.Field != u"ELTOL") grid.AddColumn(column.Field, column.Title, 90);
}

void TForm74::BuildPhotoPage() {
  TControl& page = *FPhoto->Parent();
  struct TButtonRow {
    std::u16string_view Name, Caption, Hint;
  };
  const TButtonRow buttons[] = {
      {u"BitBtn11", u"Igazítás középre", u"Fotó igazítása a mező közepére !"},
      {u"BitBtn12", u"Kitöltés", u"Fotó kitöltése az egész mezőre !"},
  };
  int left = 8;
  for (const TButtonRow& row : buttons) {
    auto& button = page.Create<TBitBtn>(row.Name);
    button.SetCaption(row.Caption);
    button.SetHint(row.Hint);
    button.SetBounds(left, 8, 150, 28);
    left += 160;
  }
  Control<TButton>(u"BitBtn11").OnClick = [this](TComponent&) {
    FPhoto->SetCenter(!FPhoto->Center());
  };
  Control<TButton>(u"BitBtn12").OnClick = [this](TComponent&) {
    FPhoto->SetStretch(!FPhoto->Stretch());
  };
  FPhoto->SetBounds(8, 48, kPhotoWidth, kPhotoHeight);
  FPhoto->SetColor(clWhite);
}

TControl* TForm74::FindControl(std::u16string_view Name) const {
  if (TControl* made = FBuilder->Find(Name)) return made;
  for (TControl* control : FBuilder->Controls())
    if (auto* bound = dynamic_cast<TDataBound*>(control);
        bound != nullptr && bound->DataField() == Name &&
        bound->DataSource() == DataModule2()->dsr(u"Motor"))
      return control;
  if (TControl* found = FindNamedControl(*this, Name)) return found;
  throw std::out_of_range("no control " + tvl::db::Utf8Of(Name));
}

void TForm74::SetCountLabel(std::u16string_view LabelName, int32_t Count) {
  const std::u16string text = tvl::db::IntToStr(Count);
  if (LabelName == u"Label2") FLabel2->SetCaption(text);
  if (LabelName == u"Label78") FLabel78->SetCaption(text);
  if (LabelName == u"Label100") FLabel100->SetCaption(text);
}

void TForm74::WriteCount() {
  FLabel2->SetCaption(tvl::db::IntToStr(DataModule2()->tbl(u"Motor").RecordCount()));
}

void TForm74::FormShow() {
  TDataModule2& data = *DataModule2();
  WriteCount();
  FLabel78->SetCaption(tvl::db::IntToStr(data.tbl(u"Motor_Allr_tek").RecordCount()));
  FLabel100->SetCaption(tvl::db::IntToStr(data.tbl(u"Motor_Fr_Tek").RecordCount()));
  FBuilder->Pages()->SetActivePageIndex(0);
}

void TForm74::PrintClick() {
  TDataModule2& data = *DataModule2();
  // The sheet reads a private one-row copy, not the shared Motor_tmp: two
  // workstations printing the same motor would otherwise delete each
  // other's copy, and an interrupted print would leave a row behind.
  TPrivateCopy copy(data.TdbDatabase1(), u"Motor_tmp");
  auto& row = copy.Table();
  row.Insert();
  CopyMotorForSheet(data.tbl(u"Motor"), row, FRemarks->Text(), FPhoto->Picture());
  row.Post();
  const auto reports = MotorReports();
  const int page = FBuilder->Pages()->ActivePageIndex();
  const size_t index =
      page >= 0 && static_cast<size_t>(page) < reports.size() ? static_cast<size_t>(page) : 0;
  MakeMotorReport(reports[index].SheetNumber, row)->Preview();
}

}  // namespace tvl::app
