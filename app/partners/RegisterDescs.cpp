/*
 * Holds the data from which the register windows are built: arrays of boxes, take-over pairs and
 * side buttons, and three functions that tie them into one TRegisterDesc each. A description
 * stores only views and spans into these arrays and literals, so the arrays must keep static
 * storage. Each function builds its description on the first call and returns the same object from
 * then on, so callers may hold the reference. Boxes are referred to by name across the arrays and
 * from kViews in PartnerViews.cpp, so a renamed box has to be changed in all those places.
 */
#include "app/partners/RegisterDescs.h"

namespace tvl::app::partners {

namespace {

using K = TBoxKind;

// TBoxRow is filled by position: a row that sets a width but no mask writes {} for the mask, and a
// row that stops early gets width 320. The two masked boxes leave MaxLength at 0, since the mask
// itself lays down the groups: 8-1-2 for ADOSZ, 8-8-8 for BANKSZLA.
constexpr TBoxRow kSupplierEntry[] = {
    {u"Szállító", K::Edit, u"Edit1", u"SZALL", 30},
    {u"Adószám", K::Mask, u"MaskEdit1", u"ADOSZ", 0, u"99999999-9-99;1; ", 130},
    {u"Bankszámla szám", K::Mask, u"MaskEdit2", u"BANKSZLA", 0, u"99999999-99999999-99999999;1; ",
     230},
    {u"Ir. szám", K::Edit, u"Edit2", u"IRSZ", 4, {}, 60},
    {u"Település", K::Edit, u"Edit3", u"TELEP", 40},
    {u"Utca", K::Edit, u"Edit4", u"UTCA", 25},
    {u"Ház szám", K::Edit, u"Edit5", u"HAZSZ", 10, {}, 100},
    {u"Telefon", K::Edit, u"Edit6", u"TEL", 15, {}, 160},
    {u"Fax", K::Edit, u"Edit7", u"FAX", 15, {}, 160},
    {u"E-mail", K::Edit, u"Edit8", u"EMAIL", 30},
    {u"Internet", K::Edit, u"Edit9", u"INTERNET", 40},
};

// Numbers differ from the entry boxes: IRSZ is Edit2 there but DBEdit4 here, because the two
// masked boxes are not counted among the Edits. The key SZALL is read-only; its change goes
// through the rename window.
constexpr TBoxRow kSupplierBound[] = {
    {u"Szállító", K::Edit, u"DBEdit1", u"SZALL", 0, {}, 320, true},
    {u"Adószám", K::Edit, u"DBEdit2", u"ADOSZ", 0, {}, 130},
    {u"Bankszámla szám", K::Edit, u"DBEdit3", u"BANKSZLA", 0, {}, 230},
    {u"Ir. szám", K::Edit, u"DBEdit4", u"IRSZ", 0, {}, 60},
    {u"Település", K::Edit, u"DBEdit5", u"TELEP"},
    {u"Utca", K::Edit, u"DBEdit6", u"UTCA"},
    {u"Ház szám", K::Edit, u"DBEdit7", u"HAZSZ", 0, {}, 100},
    {u"Telefon", K::Edit, u"DBEdit8", u"TEL", 0, {}, 160},
    {u"Fax", K::Edit, u"DBEdit9", u"FAX", 0, {}, 160},
    {u"E-mail", K::Edit, u"DBEdit10", u"EMAIL"},
    {u"Internet", K::Edit, u"DBEdit11", u"INTERNET"},
};

// The boxes named here are those of kSupplierEntry, not the bound ones. All nine address parts
// have a box; tax number and bank account have no counterpart in an address row and are left out.
constexpr TTakeOver kSupplierTakeOver[] = {
    {TAddressPart::Name, u"Edit1"},        {TAddressPart::PostalCode, u"Edit2"},
    {TAddressPart::Town, u"Edit3"},        {TAddressPart::Street, u"Edit4"},
    {TAddressPart::HouseNumber, u"Edit5"}, {TAddressPart::Phone, u"Edit6"},
    {TAddressPart::Fax, u"Edit7"},         {TAddressPart::Email, u"Edit8"},
    {TAddressPart::Web, u"Edit9"},
};

// TForm32 must stay the class name given as Rename in SupplierDesc, or the button would ask for a
// different window.
constexpr TSideButton kSupplierSide[] = {
    {u"SpeedButton1", u"SL", u"Név módosítása|Szállító nevének módosítása !", u"TForm32"},
};

// Box numbers do not follow the row order: Edit6 (UINT) stands before Edit4 and Edit5. Go by the
// field, not by the position, when referring to a box.
constexpr TBoxRow kManufacturerEntry[] = {
    {u"Gyártó", K::Edit, u"Edit1", u"GYART", 20},
    {u"Ország", K::Edit, u"Edit2", u"ORSZ", 20},
    {u"Cím", K::Edit, u"Edit3", u"CIM", 50, {}, 400},
    {u"Ügyintéző", K::Edit, u"Edit6", u"UINT", 25},
    {u"Telefon", K::Edit, u"Edit4", u"TEL", 18, {}, 180},
    {u"Fax", K::Edit, u"Edit5", u"FAX", 18, {}, 180},
    {u"E-mail", K::Edit, u"Edit7", u"EMAIL", 30},
    {u"Internet", K::Edit, u"Edit8", u"WWW", 40},
    {u"Leírás", K::Memo, u"Memo1", u"LEIR", 0, {}, 400},
};

// Holds the same fields in the same order as the entry rows, with the key read-only. PrintSheet in
// PartnerViews.cpp pairs these rows with the boxes by index and tells the memo apart by its
// control class.
constexpr TBoxRow kManufacturerBound[] = {
    {u"Gyártó", K::Edit, u"DBEdit1", u"GYART", 0, {}, 320, true},
    {u"Ország", K::Edit, u"DBEdit2", u"ORSZ"},
    {u"Cím", K::Edit, u"DBEdit3", u"CIM", 0, {}, 400},
    {u"Ügyintéző", K::Edit, u"DBEdit6", u"UINT"},
    {u"Telefon", K::Edit, u"DBEdit4", u"TEL", 0, {}, 180},
    {u"Fax", K::Edit, u"DBEdit5", u"FAX", 0, {}, 180},
    {u"E-mail", K::Edit, u"DBEdit7", u"EMAIL"},
    {u"Internet", K::Edit, u"DBEdit8", u"WWW"},
    {u"Leírás", K::Memo, u"DBMemo1", u"LEIR", 0, {}, 400},
};

// Only five parts are taken over. The address here is a single box, CIM, with no separate boxes
// for postal code, town, street and house number, so those parts have no target.
constexpr TTakeOver kManufacturerTakeOver[] = {
    {TAddressPart::Name, u"Edit1"},  {TAddressPart::Phone, u"Edit4"}, {TAddressPart::Fax, u"Edit5"},
    {TAddressPart::Email, u"Edit7"}, {TAddressPart::Web, u"Edit8"},
};

constexpr TSideButton kManufacturerSide[] = {
    {u"SpeedButton1", u"GY", u"Név módosítása|Gyártó nevének módosítása !", u"TForm35"},
};

// The type is a combo box and not an Edit, so the Edit numbers skip it: IRSZ is Edit2 although it
// is the third row.
constexpr TBoxRow kAddressEntry[] = {
    {u"Név", K::Edit, u"Edit1", u"NEV", 40},
    {u"Típus", K::Combo, u"ComboBox1", u"TIP", 15, {}, 200},
    {u"Ir. szám", K::Edit, u"Edit2", u"IRSZ", 4, {}, 60},
    {u"Település", K::Edit, u"Edit3", u"TELEP", 40},
    {u"Utca", K::Edit, u"Edit4", u"UTCA", 25},
    {u"Ház szám", K::Edit, u"Edit5", u"HAZSZ", 10, {}, 100},
    {u"Telefon", K::Edit, u"Edit6", u"TEL", 15, {}, 160},
    {u"Fax", K::Edit, u"Edit7", u"FAX", 15, {}, 160},
    {u"E-mail", K::Edit, u"Edit8", u"EMAIL", 30},
    {u"Internet", K::Edit, u"Edit9", u"WWW", 40},
};

// Here the type is an ordinary bound edit, DBEdit2, which moves the rest up by one: IRSZ is
// DBEdit3, against Edit2 in the entry window. Both name and type are read-only and are changed
// through the side buttons.
constexpr TBoxRow kAddressBound[] = {
    {u"Név", K::Edit, u"DBEdit1", u"NEV", 0, {}, 320, true},
    {u"Típus", K::Edit, u"DBEdit2", u"TIP", 0, {}, 200, true},
    {u"Ir. szám", K::Edit, u"DBEdit3", u"IRSZ", 0, {}, 60},
    {u"Település", K::Edit, u"DBEdit4", u"TELEP"},
    {u"Utca", K::Edit, u"DBEdit5", u"UTCA"},
    {u"Ház szám", K::Edit, u"DBEdit6", u"HAZSZ", 0, {}, 100},
    {u"Telefon", K::Edit, u"DBEdit7", u"TEL", 0, {}, 160},
    {u"Fax", K::Edit, u"DBEdit8", u"FAX", 0, {}, 160},
    {u"E-mail", K::Edit, u"DBEdit9", u"EMAIL"},
    {u"Internet", K::Edit, u"DBEdit10", u"WWW"},
};

// Two buttons, one for each read-only box: TForm232 is the Rename window of AddressBookDesc, while
// TForm233 changes the type and has no place among the four window names of a description.
constexpr TSideButton kAddressSide[] = {
    {u"SpeedButton1", u"N", u"Név módosítása|Név módosítása !", u"TForm232"},
    {u"SpeedButton2", u"T", u"Típus módosítása|Típus módosítása !", u"TForm233"},
};

}  // namespace

// Designated initialisers have to follow the member order of TRegisterDesc. KeyLength repeats the
// limit of the key's entry box, 30 for SZALL, and the two must change together. BoundCodeBox and
// BoundTownBox name the bound boxes of IRSZ and TELEP, which the postal-code look-ups need. The
// message texts go by position: required, its caption, duplicate, its caption, then the last
// caption, which for RenameTexts is a modification caption although the member is called
// SearchCaption.
const TRegisterDesc& SupplierDesc() {
  static const TRegisterDesc desc{
      .Table = u"Szall",
      .KeyField = u"SZALL",
      .KeyCaption = u"Szállító",
      .KeyLength = 30,
      .Entry = {u"TForm29", u" Szállító adatok felvétele:"},
      .Modify = {u"TForm30", u" Szállító adatok módosítása:"},
      .Delete = {u"TForm31", u" Szállító adatok törlése:"},
      .Rename = {u"TForm32", u" Szállító nevének módosítása:"},
      .EntryRows = kSupplierEntry,
      .BoundRows = kSupplierBound,
      .EntryCountTitle = u"Tár. rek.-ok száma",
      .EntryTexts = {u"Szállító nevének megadása kötelező !!!", u"Hiba történt:",
                     u"Már szerepel ilyen nevű szállító az adatbázisban !!!", u"Hiba történt:",
                     u"Szállító adatok keresése:"},
      .RenameTexts = {u"Szállító nevének megadása kötelező !!!", u"Hiba történt:",
                      u"Már szerepel ilyen nevű szállító az adatbázisban !!!", u"Hiba történt:",
                      u"Szállító adat módosítás:"},
      .EmptyNotice = u"Üres a szállító adattábla !",
      .Lookups = TLookups::EnterAndLeave,
      .BoundLookups = TLookups::EnterAndLeave,
      .BoundCodeBox = u"DBEdit4",
      .BoundTownBox = u"DBEdit5",
      .NumberChecks = true,
      .TakeOver = true,
      .HasMemo = false,
      .CountOnReset = false,
      .RefreshOnShow = true,
      .SideButtons = kSupplierSide,
      .TakeOverBoxes = kSupplierTakeOver,
  };
  return desc;
}

// With no postal-code or town box, the look-ups are None and both box names stay empty; turning
// look-ups on would need those boxes first. HasMemo goes with the LEIR memo row in both arrays.
// The window numbers break the supplier's pattern: here Rename is TForm35 and Delete is TForm36,
// whereas for suppliers Delete comes before Rename.
const TRegisterDesc& ManufacturerDesc() {
  static const TRegisterDesc desc{
      .Table = u"T_Gyarto",
      .KeyField = u"GYART",
      .KeyCaption = u"Gyártó",
      .KeyLength = 20,
      .Entry = {u"TForm33", u" Gyártó adatok felvétele:"},
      .Modify = {u"TForm34", u" Gyártó adatok módosítása:"},
      .Delete = {u"TForm36", u" Gyártó adatok törlése:"},
      .Rename = {u"TForm35", u" Gyártó nevének módosítása:"},
      .EntryRows = kManufacturerEntry,
      .BoundRows = kManufacturerBound,
      .EntryCountTitle = u"Tárolt rekordok száma",
      .EntryTexts = {u"Gyártó nevének megadása kötelező !!!", u"Hiba történt:",
                     u"Már szerepel ilyen nevű gyártó az adatbázisban !!!", u"Hiba történt:",
                     u"Gyártó adatok keresése:"},
      .RenameTexts = {u"Gyártó nevének megadása kötelező !!!", u"Hiba történt:",
                      u"Már szerepel ilyen nevű gyártó az adatbázisban !!!", u"Hiba történt:",
                      u"Gyártó adat módosítás:"},
      .EmptyNotice = u"Üres a gyártó adattábla !",
      .Lookups = TLookups::None,
      .BoundLookups = TLookups::None,
      .BoundCodeBox = {},
      .BoundTownBox = {},
      .NumberChecks = false,
      .TakeOver = true,
      .HasMemo = true,
      .CountOnReset = false,
      .RefreshOnShow = true,
      .SideButtons = kManufacturerSide,
      .TakeOverBoxes = kManufacturerTakeOver,
  };
  return desc;
}

// The address book is the source of a take-over and not a target, so TakeOver is false and
// TakeOverBoxes empty; the two belong together. Look-ups run on leaving a box only, and
// CountOnReset and RefreshOnShow are the reverse of the other two registers. The look-up boxes are
// DBEdit3 and DBEdit4, one lower than for suppliers.
const TRegisterDesc& AddressBookDesc() {
  static const TRegisterDesc desc{
      .Table = u"Cimtar",
      .KeyField = u"NEV",
      .KeyCaption = u"Név",
      .KeyLength = 40,
      .Entry = {u"TForm230", u" Címtár adatok felvétele:"},
      .Modify = {u"TForm231", u" Címtár adatok módosítása:"},
      .Delete = {u"TForm234", u" Címtár adatok törlése:"},
      .Rename = {u"TForm232", u" Név módosítása:"},
      .EntryRows = kAddressEntry,
      .BoundRows = kAddressBound,
      .EntryCountTitle = u"Tárolt rekordok száma",
      .EntryTexts = {u"Név megadása kötelező !!!", u"Címtár adatok felvétele:",
                     u"Már szerepel ilyen nevű címtár adat az adatbázisban !!!",
                     u"Címtár adatok felvétele:", u"Címtár adatok keresése:"},
      .RenameTexts = {u"Név megadása kötelező !!!", u"Tárolási hiba:",
                      u"Már szerepel ilyen nevű adat az adatbázisban !!!", u"Tárolási hiba:",
                      u"Címtár adat módosítás:"},
      .EmptyNotice = u"Üres a címtár adattábla !",
      .Lookups = TLookups::Leave,
      .BoundLookups = TLookups::Leave,
      .BoundCodeBox = u"DBEdit3",
      .BoundTownBox = u"DBEdit4",
      .NumberChecks = false,
      .TakeOver = false,
      .HasMemo = false,
      .CountOnReset = true,
      .RefreshOnShow = false,
      .SideButtons = kAddressSide,
      .TakeOverBoxes = {},
  };
  return desc;
}

}  // namespace tvl::app::partners
