// The filter dialogs of the supplier, manufacturer, invoice and address-book
// registers: the shared three-row dialog, told apart by their labels and
// the count labels they refresh.
#include "app/partners/BrowseWindows.h"

#include "app/shell/FilterComposer.h"
#include "app/shell/FormRegistry.h"

namespace tvl::app::partners {

using namespace tvl::ui;

namespace {

// Pairs a caption with the table field it filters on. The field names are those of
// kSupplierColumns in the grid view, so a renamed field must be changed in both lists.
constexpr TFilterLabel kSupplierLabels[] = {
    {u"Szállító", u"SZALL"}, {u"Adószám", u"ADOSZ"},     {u"Bankszámla szám", u"BANKSZLA"},
    {u"Ir. szám", u"IRSZ"},  {u"Település", u"TELEP"},   {u"Utca", u"UTCA"},
    {u"Ház szám", u"HAZSZ"}, {u"Telefon", u"TEL"},       {u"Fax", u"FAX"},
    {u"E-mail", u"EMAIL"},   {u"Internet", u"INTERNET"},
};

// The web address is in WWW here and in the address book but in INTERNET for suppliers, so the
// lists cannot be copied from one another unchanged.
constexpr TFilterLabel kManufacturerLabels[] = {
    {u"Gyártó", u"GYART"}, {u"Ország", u"ORSZ"},    {u"Cím", u"CIM"},      {u"Telefon", u"TEL"},
    {u"Fax", u"FAX"},      {u"Ügyintéző", u"UINT"}, {u"E-mail", u"EMAIL"}, {u"Internet", u"WWW"},
};

// The totals are numbers: their values go into the condition as typed.
constexpr TFilterLabel kInvoiceLabels[] = {
    {u"Szállító", u"SZALL"},
    {u"Adószám", u"ADOSZ"},
    {u"Bankszámla szám", u"BANKSZLA"},
    {u"Ir. szám", u"IRSZ"},
    {u"Település", u"TELEP"},
    {u"Utca", u"UTCA"},
    {u"Ház szám", u"HAZSZ"},
    {u"Számla szám", u"SZLASZ"},
    {u"Számla kelte", u"SZLAKELET"},
    {u"Teljesítés kelte", u"TKELET"},
    {u"Fizetési határidő", u"FIZHI"},
    {u"Fizetés módja", u"FIZMOD"},
    {u"Rendelés szám", u"RENDSZAM"},
    {u"Szállítólevél szám", u"SZLEVSZ"},
    {u"Kereskedő azonosító", u"KERESKAZ"},
    {u"Nettó összesen", u"SUMNETT", true},
    {u"Áfa összesen", u"SUMAFA", true},
    {u"Bruttó összesen", u"SUMBR", true},
};

constexpr TFilterLabel kAddressLabels[] = {
    {u"Név", u"NEV"},         {u"Típus", u"TIP"}, {u"Ir. szám", u"IRSZ"},
    {u"Település", u"TELEP"}, {u"Utca", u"UTCA"}, {u"Ház szám", u"HAZSZ"},
    {u"Telefon", u"TEL"},     {u"Fax", u"FAX"},   {u"E-mail", u"EMAIL"},
    {u"Internet", u"WWW"},
};

// Class names of the windows whose count label the dialog refreshes: TForm135 is the supplier
// grid, TForm133 the window its "Normál" button opens.
constexpr std::u16string_view kSupplierCounts[] = {u"TForm133", u"TForm135"};
constexpr std::u16string_view kManufacturerCounts[] = {u"TForm71", u"TForm136"};
// TForm148, the invoice grid, also counts again by itself once the dialog opened from it has
// closed.
constexpr std::u16string_view kInvoiceCounts[] = {u"TForm146", u"TForm148"};
// The address-book grid keeps its count.
constexpr std::u16string_view kAddressCounts[] = {u"TForm236"};

// Fills in what the four dialogs have in common. Labels and Counts travel as spans and the texts
// as views, so none of them may refer to a temporary; the constants above and the string literals
// last for the whole run.
TFilterDialogDesc Dialog(std::u16string_view Instance, std::u16string_view Caption,
                         std::u16string_view Table, std::span<const TFilterLabel> Labels,
                         std::span<const std::u16string_view> Counts) {
  return {.InstanceName = Instance,
          .Caption = Caption,
          .TableName = Table,
          .Labels = Labels,
          .RowCount = 3,
          .SetHint = u"Megadott szűrési feltétel beállítása !",
          .ResetHint = u"Szűrési beállítások elvetése !",
          .BuildOnEnter = true,
          .CountWindows = Counts};
}

}  // namespace

void RegisterFilterWindows() {
  struct TFilterWindow {
    std::u16string_view ClassName;
    // A plain function pointer, to which the lambdas below convert because they capture nothing.
    // The description is built when the window is created, not at registration.
    TFilterDialogDesc (*Desc)();
  };
  static const TFilterWindow kWindows[] = {
      {u"TForm112",
       [] {
         return Dialog(u"Form112", u" Szállító törzs szűrése:", u"Szall", kSupplierLabels,
                       kSupplierCounts);
       }},
      {u"TForm113",
       [] {
         return Dialog(u"Form113", u" Gyártó törzs szűrése:", u"T_Gyarto", kManufacturerLabels,
                       kManufacturerCounts);
       }},
      {u"TForm164",
       [] {
         return Dialog(u"Form164", u" Számla adatok szűrése:", u"Szamla", kInvoiceLabels,
                       kInvoiceCounts);
       }},
      {u"TForm241",
       [] {
         return Dialog(u"Form241", u" Címtár adatok szűrése:", u"Cimtar", kAddressLabels,
                       kAddressCounts);
       }},
  };
  // The factory copies the function pointer out of the row, so it does not depend on the loop
  // variable when it is called later.
  for (const TFilterWindow& window : kWindows)
    Forms().SetFactory(window.ClassName, [desc = window.Desc]() -> TForm& {
      return Application().CreateForm<TFilterForm>(desc());
    });
}

}  // namespace tvl::app::partners
