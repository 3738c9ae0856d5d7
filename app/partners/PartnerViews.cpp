/*
 * Drives the on-screen views and printed reports of three registers from one table of
 * descriptions, kViews. MakeViewForm picks an entry by class name and builds a TViewForm from it
 * and from the matching TRegisterDesc, whose bound rows supply the boxes. Printing copies the text
 * of those boxes into a private table and hands it to MakeRecordSheet, which shares its layout
 * code with MakeRegisterList. Double clicks go through MailTarget or WebTarget to one process-wide
 * handler. The descriptions must stay in step: box names and sheet fields in kViews have to exist
 * in the register's bound rows.
 */
#include "app/partners/PartnerViews.h"

#include <array>

#include "app/partners/FormParts.h"
#include "app/partners/RegisterDescs.h"
#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/PrivateCopy.h"
#include "app/shell/ShellUtils.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Shell.h"
#include "platform/report/Report.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app::partners {

using namespace tvl::ui;

namespace {

// The handler lives in a function-local static, made on first use, and comes back by reference so
// that SetOpenAddress can move the old one out and put a new one in its place.
TOpenAddress& OpenAddressHandler() {
  static TOpenAddress handler = [](std::u16string_view Target) {
    tvl::os::ShellOpen(tvl::db::Utf8Of(Target));
  };
  return handler;
}

// Two cases do nothing: an empty target, which WebTarget returns for an address not to be opened,
// and an empty handler, which would throw std::bad_function_call if called.
void OpenAddress(std::u16string_view Target) {
  if (!Target.empty() && OpenAddressHandler()) OpenAddressHandler()(Target);
}

// Memo picks the report control: rich text for a memo field, plain field text otherwise. The
// position in the array sets the place on the page.
struct TSheetRow {
  std::u16string_view Caption;
  std::u16string_view Field;
  bool Memo = false;
};

// Register is a function pointer, so the register's description is fetched when a view is built,
// not while kViews is initialised. EmailBox and WebBox must name edit boxes among the register's
// BoundRows, because the form's constructor resolves them through Box() and a wrong name throws
// there.
struct TViewDesc {
  std::u16string_view ClassName;
  std::u16string_view Caption;
  const TRegisterDesc& (*Register)();
  std::u16string_view FilterForm;
  std::u16string_view FilterHint;
  std::u16string_view PrintHint;
  std::u16string_view EmailBox, EmailHint, WebBox;
  // Where this is false, the view does not recount after its filter dialog closes; the label keeps
  // what SetCountLabel or the last WriteCount put there.
  bool CountAfterFilter;
  std::u16string_view ReportName, ReportTitle;
  std::span<const TSheetRow> Sheet;
  std::u16string_view ListName, ListTitle;  // the register's list
};

constexpr std::u16string_view kWebHint =
    u"Cím behívása böngészőbe|Dupla click: Cím behívása böngészőbe !";

constexpr TSheetRow kSupplierSheet[] = {
    {u"Szállító:", u"SZALL"}, {u"Adószám:", u"ADOSZ"},     {u"Bankszámla szám:", u"BANKSZLA"},
    {u"Ir. szám:", u"IRSZ"},  {u"Település:", u"TELEP"},   {u"Utca:", u"UTCA"},
    {u"Ház szám:", u"HAZSZ"}, {u"Telefon:", u"TEL"},       {u"Fax:", u"FAX"},
    {u"E-mail:", u"EMAIL"},   {u"Internet:", u"INTERNET"},
};
// The sheet has its own order: Ügyintéző follows Fax on paper but precedes Telefon in the window.
// Only the field names have to match, since PrintSheet fills the copy by field name.
constexpr TSheetRow kManufacturerSheet[] = {
    {u"Gyártó:", u"GYART"}, {u"Ország:", u"ORSZ"},  {u"Cím:", u"CIM"},
    {u"Telefon:", u"TEL"},  {u"Fax:", u"FAX"},      {u"Ügyintéző:", u"UINT"},
    {u"E-mail:", u"EMAIL"}, {u"Internet:", u"WWW"}, {u"Leírás:", u"LEIR", true},
};
constexpr TSheetRow kAddressSheet[] = {
    {u"Név:", u"NEV"},         {u"Típus:", u"TIP"}, {u"Ir. szám:", u"IRSZ"},
    {u"Település:", u"TELEP"}, {u"Utca:", u"UTCA"}, {u"Ház szám:", u"HAZSZ"},
    {u"Telefon:", u"TEL"},     {u"Fax:", u"FAX"},   {u"E-mail:", u"EMAIL"},
    {u"Internet:", u"WWW"},
};

// Box numbers do not carry over between registers: DBEdit10 holds the e-mail of a supplier but the
// web address of an address-book entry. Check them against the BoundRows when either side changes.
const TViewDesc kViews[] = {
    {u"TForm133", u" Szállító törzsadat megjelenítés:", &SupplierDesc, u"TForm112",
     u"Szűrés|Szállító adatok szűrése !", u"Nyomtatás|Nyomtatás !", u"DBEdit10",
     u"E-mail küldése a szállítónak|Dupla click: E-mail küldése a szállítónak !", u"DBEdit11", true,
     u"QuickReport134", u"Tárolt szállító adatai", kSupplierSheet, u"List103",
     u"Szállító adatok listája"},
    {u"TForm71", u" Gyártó törzsadat megjelenítés:", &ManufacturerDesc, u"TForm113",
     u"Szűrés|Gyártó adatok szűrése !", u"Nyomtatás|Nyomtatás !", u"DBEdit7",
     u"E-mail küldése a gyártónak|Dupla click: E-mail küldése a gyártónak !", u"DBEdit8", true,
     u"QuickReport72", u"Tárolt gyártó adatai", kManufacturerSheet, u"List101",
     u"Gyártó adatok listája"},
    {u"TForm236", u" Címtár megjelenítés:", &AddressBookDesc, u"TForm241",
     u"Szűrés|Címtár szűrése !", u"Nyomtatás|Adatok nyomtatása !", u"DBEdit9",
     u"E-mail küldése a megadott címre|Dupla click: E-mail küldése a megadott címre !", u"DBEdit10",
     false, u"QuickReport237", u"Tárolt címtár adat", kAddressSheet, u"List235",
     u"Címtár adatok listája"},
};

// The match is exact and case-sensitive. An unknown name throws before any window or report is
// made.
const TViewDesc& ViewOf(std::u16string_view ClassName) {
  for (const TViewDesc& view : kViews)
    if (view.ClassName == ClassName) return view;
  throw std::out_of_range("no partner view");
}

// The filter dialogs write the count of the view that opened them.
class TViewForm : public TForm, public ICountLabels {
 public:
  // FView and FDesc refer to static data, so they outlive the window. The client height is 80 for
  // the top panel plus the height of the bound rows and 4 to spare for the data panel.
  explicit TViewForm(const TViewDesc& View)
      : TForm(TFormRegistry::InstanceName(View.ClassName)), FView(View), FDesc(View.Register()) {
    SetCaption(View.Caption);
    const int height = 84 + BoundHeight(FDesc.BoundRows);
    SetClientSize(620, height);
    TPanel& top = Create<TPanel>(u"Panel1");
    top.SetBounds(0, 0, 620, 80);
    TSpeedButton& filter = top.Create<TSpeedButton>(u"SpeedButton1");
    ShowGlyph(filter, TGlyph::Filter);
    filter.SetHint(View.FilterHint);
    filter.SetBounds(8, 8, 32, 28);
    // The count is taken only after ShowModal returns, when the dialog has done its work.
    filter.OnClick = [this](TComponent&) {
      Forms().Form(FView.FilterForm).ShowModal();
      if (FView.CountAfterFilter) WriteCount();
    };
    TSpeedButton& print = top.Create<TSpeedButton>(u"SpeedButton2");
    ShowGlyph(print, TGlyph::Print);
    print.SetHint(View.PrintHint);
    print.SetBounds(44, 8, 32, 28);
    print.OnClick = [this](TComponent&) { PrintSheet(); };
    TLabel& title = top.Create<TLabel>(u"Label1");
    title.SetCaption(u"Tárolt rekordok száma");
    title.SetBounds(90, 8, 140, 18);
    FLabel2 = &top.Create<TLabel>(u"Label2");
    FLabel2->SetCaption(u"0");
    FLabel2->SetBounds(90, 28, 140, 18);
    AddCloseButton(top, 520);
    TDBNavigator& navigator = top.Create<TDBNavigator>(u"DBNavigator1");
    navigator.SetBounds(8, 46, 200, 28);
    navigator.SetDataSource(DataModule2()->dsr(FDesc.Table));
    using B = TNavigateBtn;
    // Only moving and refreshing are offered; buttons that insert, edit or delete would break the
    // read-only view.
    navigator.SetVisibleButtons(
        TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast, B::nbRefresh});
    SetNavigatorHints(navigator);
    // Only the refresh button needs work here. The table is refreshed first and counted second, so
    // that the label shows the new number.
    navigator.BeforeAction = [this](TComponent&, TNavigateBtn Button) {
      if (Button != TNavigateBtn::nbRefresh) return;
      Table().Refresh();
      WriteCount();
    };

    TPanel& data = Create<TPanel>(u"Panel2");
    data.SetBounds(0, 80, 620, height - 80);
    // This fills FBoxes, so it has to run before the Box() calls below. PrintSheet later relies on
    // FBoxes[i] belonging to BoundRows[i].
    AddBoundRows(data, FDesc.BoundRows, true, DataModule2()->dsr(FDesc.Table), FBoxes);
    auto& email = Box(View.EmailBox);
    email.SetHint(View.EmailHint);
    // email is itself a reference to the box, so the capture stays valid after the constructor
    // ends. The text is read at the double click and so belongs to the record shown at that
    // moment.
    email.OnDblClick = [&email](TComponent&) { OpenAddress(MailTarget(email.Text())); };
    auto& web = Box(View.WebBox);
    web.SetHint(kWebHint);
    web.OnDblClick = [&web](TComponent&) { OpenAddress(WebTarget(web.Text())); };
    OnShow = [this](TComponent&) { WriteCount(); };
  }

  // Takes a ready count instead of reading the table. Any name but Label2 is ignored, as this is
  // the view's one count label.
  void SetCountLabel(std::u16string_view LabelName, int32_t Count) override {
    if (LabelName == u"Label2") FLabel2->SetCaption(tvl::db::IntToStr(Count));
  }

 private:
  tdb::components::TTdbTable& Table() const { return DataModule2()->tbl(FDesc.Table); }
  void WriteCount() { FLabel2->SetCaption(tvl::db::IntToStr(Table().RecordCount())); }

  // No match throws std::out_of_range; a box of another class makes the reference cast throw
  // std::bad_cast.
  TDBEdit& Box(std::u16string_view Name) const {
    for (TControl* box : FBoxes)
      if (box->Name() == Name) return dynamic_cast<TDBEdit&>(*box);
    throw std::out_of_range("no box");
  }

  // The shown record goes into a private one-row copy that the sheet
  // prints from; the copy and its files go when the preview closes, so no
  // shared table is written and an interrupted print leaves nothing.
  void PrintSheet() {
    // Declared before sheet and therefore destroyed after it: the report holds a pointer to rows
    // for as long as it lives.
    TPrivateCopy copy(DataModule2()->TdbDatabase1(), FDesc.Table);
    auto& rows = copy.Table();
    rows.Insert();
    // The values come from the boxes, so the paper shows what the screen shows. Box i goes into
    // the field of bound row i. A new kind of bound box would need its own branch here.
    for (size_t i = 0; i < FBoxes.size(); ++i) {
      std::u16string text;
      if (auto* memo = dynamic_cast<TDBMemo*>(FBoxes[i]))
        text = memo->Text();
      else
        text = dynamic_cast<TDBEdit*>(FBoxes[i])->Text();
      rows.FieldByName(FDesc.BoundRows[i].Field).SetAsString(text);
    }
    // The row must be posted before the report is prepared, since the report reads it from the
    // table.
    rows.Post();
    std::unique_ptr<tvl::report::TReport> sheet = MakeRecordSheet(FView.ClassName, rows);
    sheet->Prepare();
    sheet->Preview();
  }

  const TViewDesc& FView;
  const TRegisterDesc& FDesc;
  TLabel* FLabel2 = nullptr;
  std::vector<TControl*> FBoxes;
};

}  // namespace

// The caller can keep the returned handler and put it back later. An empty Handler switches
// opening off, because OpenAddress tests for it.
TOpenAddress SetOpenAddress(TOpenAddress Handler) {
  TOpenAddress previous = std::move(OpenAddressHandler());
  OpenAddressHandler() = std::move(Handler);
  return previous;
}

// Encodes the UTF-8 bytes, not the characters: "á" is C3 A1 and becomes "%C3%A1", and "?" is 3F
// and becomes "%3F", so it cannot start a header part. The bytes are taken as unsigned char
// because c >> 4 indexes kHex and must not be negative. An empty address gives the bare "mailto:".
std::u16string MailTarget(std::u16string_view Address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string target = u"mailto:";
  for (unsigned char c : tvl::db::Utf8Of(Trim(Address))) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '@' || c == '.' || c == '-' || c == '_' || c == '~' || c == '+';
    if (plain) {
      target += char16_t(c);
    } else {
      target += u'%';
      target += char16_t(kHex[c >> 4]);
      target += char16_t(kHex[c & 15]);
    }
  }
  return target;
}

std::u16string WebTarget(std::u16string_view Address) {
  const std::u16string_view address = Trim(Address);
  if (address.empty()) return {};
  const size_t colon = address.find(u':');
  const size_t slash = address.find(u'/');
  const bool schemed = colon != std::u16string_view::npos && colon > 1 &&
                       (slash == std::u16string_view::npos || colon < slash);
  if (!schemed) return u"http://" + std::u16string(address);
  std::u16string scheme(address.substr(0, colon));
  for (char16_t& c : scheme)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  if (scheme == u"http" || scheme == u"https") return std::u16string(address);
  return {};
}

namespace {

// One detail band per row of Rows with the view's captions and fields.
std::unique_ptr<tvl::report::TReport> MakeRowsReport(const TViewDesc& view, tvl::db::TDataSet& Rows,
                                                     std::u16string_view Name,
                                                     std::u16string_view Title) {
  using namespace tvl::report;
  auto sheet = std::make_unique<TReport>(Name);
  sheet->ReportTitle = Title;
  // The report borrows Rows, so the caller must keep the data set alive until the report is gone.
  sheet->DataSet = &Rows;
  TReportBand& header = sheet->AddBand(TReportBandType::rbPageHeader, u"PageHeaderBand1", 16);
  TReportLabel& title = header.Add<TReportLabel>(u"QRLabel1", TReportBounds{0, 2, 190, 9}, Title);
  title.Alignment = TAlignment::taCenter;
  title.Font.Size = 14;
  title.Font.Bold = true;
  const double rowHeight = 7;
  // Each row takes 7 and the band adds 4 around them: the 11 supplier rows give 81, with the last
  // one starting at 72 and ending at 78.
  TReportBand& detail = sheet->AddBand(TReportBandType::rbDetail, u"DetailBand1",
                                       static_cast<double>(view.Sheet.size()) * rowHeight + 4);
  double top = 2;
  int n = 0;
  for (const TSheetRow& row : view.Sheet) {
    ++n;
    const std::u16string number = tvl::db::IntToStr(n);
    // The trailing underscore keeps the first caption, "QRLabel1_", apart from the title label
    // "QRLabel1" in the page header.
    detail.Add<TReportLabel>(u"QRLabel" + number + u"_", TReportBounds{5, top, 45, 6}, row.Caption);
    if (row.Memo)
      detail.Add<TReportDBRichText>(u"QRDBRichText" + number, TReportBounds{52, top, 135, 6}, &Rows,
                                    row.Field);
    else
      detail.Add<TReportDBText>(u"QRDBText" + number, TReportBounds{52, top, 135, 6}, &Rows,
                                row.Field);
    top += rowHeight;
  }
  TReportBand& footer = sheet->AddBand(TReportBandType::rbPageFooter, u"PageFooterBand1", 10);
  footer.Add<TReportSysData>(u"QRSysData1", TReportBounds{0, 2, 80, 6},
                             TReportSysDataKind::sdDateTime);
  TReportSysData& page = footer.Add<TReportSysData>(u"QRSysData2", TReportBounds{110, 2, 80, 6},
                                                    TReportSysDataKind::sdPageNumber, u". oldal");
  page.Alignment = TAlignment::taRightJustify;
  return sheet;
}

}  // namespace

std::unique_ptr<tvl::report::TReport> MakeRecordSheet(std::u16string_view ViewClass,
                                                      tvl::db::TDataSet& Rows) {
  const TViewDesc& view = ViewOf(ViewClass);
  return MakeRowsReport(view, Rows, view.ReportName, view.ReportTitle);
}

// Differs from the record sheet only in the report's name and title; a change to the layout in
// MakeRowsReport therefore affects both.
std::unique_ptr<tvl::report::TReport> MakeRegisterList(std::u16string_view ViewClass,
                                                       tvl::db::TDataSet& Rows) {
  const TViewDesc& view = ViewOf(ViewClass);
  return MakeRowsReport(view, Rows, view.ListName, view.ListTitle);
}

TForm& MakeViewForm(std::u16string_view ClassName) {
  return Application().CreateForm<TViewForm>(ViewOf(ClassName));
}

}  // namespace tvl::app::partners
