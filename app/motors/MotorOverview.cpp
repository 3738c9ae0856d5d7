/*
 * Shows a motor on its pages for reading and prints the sheet that belongs to the open page. Page
 * building and control lookup are left to TMotorPageSet, while this window keeps the counts and
 * the top bar. Printing fills one row of a private table through CopyMotorForSheet, which matches
 * fields by name and converts each by its form, and then previews the report on that row.
 */
#include "app/motors/MotorOverview.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/motors/MotorPages.h"
#include "app/motors/MotorSheets.h"
#include "app/motors/MotorTopBar.h"
#include "app/motors/PhotoFiles.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/FilterComposer.h"
#include "app/shell/PrivateCopy.h"
#include "platform/dataset/SysUtils.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

using namespace tvl::ui;

namespace {

// How the print copy takes a field: in its form, but that the phase count
// goes over as text like the plain fields.
TValueForm CopyForm(std::u16string_view Name) {
  const TTableDesc* motor = FindTable(u"Motor");
  const TFieldDesc* field = motor != nullptr ? motor->FindField(Name) : nullptr;
  // A field unknown to the data model is also taken as text.
  if (field == nullptr || Name == u"FAZIS") return TValueForm::vfText;
  return ValueForm(*field);
}

}  // namespace

// Fills To, which must already be in insert or edit state; posting is left to the caller.
void CopyMotorForSheet(tvl::db::TDataSet& From, tvl::db::TDataSet& To, std::u16string_view Remarks,
                       const TBitmap& Photo) {
  for (int32_t i = 0; i < From.FieldCount(); ++i) {
    tvl::db::TField& source = *From.Fields().Fields(i);
    const std::u16string& name = source.FieldName();
    // The remarks and the photo come from the parameters after the loop; the scrapped flag is not
    // carried over.
    if (name == u"MEGJ" || name == u"FOTO" || name == u"SELEJT") continue;
    tvl::db::TField* target = To.FindField(name);
    // The copy may have fewer fields than the motor table; those it lacks are skipped.
    if (target == nullptr) continue;
    switch (CopyForm(name)) {
      case TValueForm::vfWhole:
        // The default rounding mode takes a half to the even neighbour.
        target->SetAsFloat(std::nearbyint(source.AsFloat()));
        break;
      case TValueForm::vfDecimal:
        target->SetAsFloat(source.AsFloat());
        break;
      case TValueForm::vfYesNo:
        target->SetAsBoolean(source.AsBoolean());
        break;
      case TValueForm::vfText:
        target->SetAsString(source.AsString());
        break;
    }
  }
  To.FieldByName(u"MEGJ").SetAsString(Remarks);
  // Without a photo the field is left untouched, so a newly inserted row gets no picture.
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
  // The pages are built inside the body panel, so the panel has to exist first.
  FPages = std::make_unique<TMotorPageSet>(body);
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

// Asks the page set for its own controls, then for those bound to a field, and last searches the
// whole window. An unknown name throws, so the result is never null.
TControl* TForm74::FindControl(std::u16string_view Name) const {
  if (TControl* made = FPages->Find(Name)) return made;
  if (TControl* bound = FPages->FieldControl(Name)) return bound;
  if (TControl* found = FindNamedControl(*this, Name)) return found;
  throw std::out_of_range("no control " + tvl::db::Utf8Of(Name));
}

// One caller can set any of the three counts by label name; Label78 is the stator's, Label100 the
// rotor's, and other names do nothing.
void TForm74::SetCountLabel(std::u16string_view LabelName, int32_t Count) {
  const std::u16string text = tvl::db::IntToStr(Count);
  if (LabelName == u"Label2") FLabel2->SetCaption(text);
  if (LabelName == u"Label78") FPages->StatorCount().SetCaption(text);
  if (LabelName == u"Label100") FPages->RotorCount().SetCaption(text);
}

void TForm74::WriteCount() {
  FLabel2->SetCaption(tvl::db::IntToStr(DataModule2()->tbl(u"Motor").RecordCount()));
}

// Rewrites all three counts and returns to the first page, whatever page was open before.
void TForm74::FormShow() {
  TDataModule2& data = *DataModule2();
  WriteCount();
  FPages->StatorCount().SetCaption(tvl::db::IntToStr(data.tbl(u"Motor_Allr_tek").RecordCount()));
  FPages->RotorCount().SetCaption(tvl::db::IntToStr(data.tbl(u"Motor_Fr_Tek").RecordCount()));
  FPages->ShowPage(0);
}

void TForm74::PrintClick() {
  TDataModule2& data = *DataModule2();
  // The sheet reads a private one-row copy, not the shared Motor_tmp: two
  // workstations printing the same motor would otherwise delete each
  // other's copy, and an interrupted print would leave a row behind.
  TPrivateCopy copy(data.TdbDatabase1(), u"Motor_tmp");
  auto& row = copy.Table();
  row.Insert();
  // Remarks and photo are taken from the controls, so the sheet carries them as the window shows
  // them.
  CopyMotorForSheet(data.tbl(u"Motor"), row, FPages->Remarks().Text(), FPages->Photo().Picture());
  row.Post();
  const auto reports = MotorReports();
  const int page = FPages->ActivePage();
  // A page number outside the reports, such as -1 for no active page, falls back to the first
  // report instead of indexing past the list.
  const size_t index =
      page >= 0 && static_cast<size_t>(page) < reports.size() ? static_cast<size_t>(page) : 0;
  // The report is a temporary that ends with this statement, before the private copy it reads is
  // destroyed.
  MakeMotorReport(reports[index].SheetNumber, row)->Preview();
}

}  // namespace tvl::app
