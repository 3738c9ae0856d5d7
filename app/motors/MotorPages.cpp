/*
 * Joins the data model's list of motor fields with a table of entry controls, and turns the result
 * into form rows for the windows that show or take a motor. The path runs from ShownFields and
 * kMotorControls through MotorFields() to MotorPageRows and CoilEditRows, whose rows TMotorPageSet
 * hands to its form builder for the read-only pages. The field lists are function statics, made on
 * the first call and shared by all windows. The data module has to exist before a TMotorPageSet or
 * a TAllLookupRows is made. Within a page set the coil edits must be bound before the coil panels
 * are added, because the panels find their place through those bindings.
 */
#include "app/motors/MotorPages.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/motors/MotorTopBar.h"
#include "app/motors/PhotoFiles.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/TableEvents.h"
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

// One row per motor field, found by Field and not by position, so the order of kMotorControls does
// not set the order of the controls. MotorFields() takes page, caption and mask from the data
// model and the rest from here.
struct TMotorControl {
  std::u16string_view Field;
  TMotorEntry Entry;
  std::u16string_view Name;
  // Greater than 0 for edits and editable lists only; the other kinds carry 0.
  int Limit;
  // "Table.FIELD" for a lookup, the items separated by "|" for an editable list, empty for the
  // rest. A masked edit leaves it empty because MotorFields() puts the field's Format in its
  // place.
  std::u16string_view Source;
  TMotorCheck Check;
  // Empty exactly where Check is mcNone; a row given a check needs a text here too.
  std::u16string_view Message;
};

// How the entry window takes each motor field the windows list: its
// control, the control's name, the input limit of an edit, the lookup
// ("Table.FIELD") or the items of a list, the check and its message. The
// page, the caption and a masked edit's mask are the data model's.
constexpr TMotorControl kMotorControls[] = {
    {u"NYSZAM", TMotorEntry::meEdit, u"Edit1", 20, u"", TMotorCheck::mcRequired,
     u"A nyilvántartási szám megadása kötelező !!!"},
    {u"GYART", TMotorEntry::meLookup, u"DBLookupComboBox1", 0, u"T_Gyarto.GYART",
     TMotorCheck::mcNone, u""},
    {u"GYARSZ", TMotorEntry::meEdit, u"Edit2", 15, u"", TMotorCheck::mcNone, u""},
    {u"TIPSZ", TMotorEntry::meEdit, u"Edit3", 15, u"", TMotorCheck::mcNone, u""},
    {u"SZALL", TMotorEntry::meLookup, u"DBLookupComboBox2", 0, u"Szall.SZALL", TMotorCheck::mcNone,
     u""},
    {u"SZLASZ", TMotorEntry::meEdit, u"Edit4", 20, u"", TMotorCheck::mcNone, u""},
    {u"AR", TMotorEntry::meMask, u"MaskEdit1", 0, u"", TMotorCheck::mcDigits,
     u"Hibás az ár adat !!!"},
    {u"TIP", TMotorEntry::meLookup, u"DBLookupComboBox3", 0, u"T_Mtip.TIP", TMotorCheck::mcNone,
     u""},
    {u"TFTIP", TMotorEntry::meCombo, u"ComboBox1", 12, u"Egyen|Váltó|Szabályozott|Egyéb",
     TMotorCheck::mcNone, u""},
    {u"FAZIS", TMotorEntry::meMask, u"MaskEdit2", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a fázis szám adat !!!"},
    {u"FESZ", TMotorEntry::meMask, u"MaskEdit3", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a feszültség adat !!!"},
    {u"FREKVENC", TMotorEntry::meMask, u"MaskEdit4", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a frekvencia adat !!!"},
    {u"POLUS", TMotorEntry::meMask, u"MaskEdit5", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a pólus szám adat !!!"},
    {u"TELJKW", TMotorEntry::meMask, u"MaskEdit6", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a teljesítmény adat !!!"},
    {u"TELJHP", TMotorEntry::meMask, u"MaskEdit7", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a teljesítmény adat !!!"},
    {u"FORDSZ", TMotorEntry::meMask, u"MaskEdit8", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a fordulatszám adat !!!"},
    {u"NEVLARAM", TMotorEntry::meMask, u"MaskEdit9", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a névleges áramfelvétel adat !!!"},
    {u"INDARAM", TMotorEntry::meMask, u"MaskEdit10", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás az indítási áramfelvétel adat !!!"},
    {u"COSFI", TMotorEntry::meMask, u"MaskEdit11", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a védelmi faktor adat !!!"},
    {u"HATF", TMotorEntry::meMask, u"MaskEdit12", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a hatásfok adat !!!"},
    {u"NNYOMAT", TMotorEntry::meMask, u"MaskEdit13", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a névleges nyomaték adat !!!"},
    {u"INYOMAT", TMotorEntry::meMask, u"MaskEdit14", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás az indítási nyomaték adat !!!"},
    {u"J", TMotorEntry::meMask, u"MaskEdit15", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a J adat !!!"},
    {u"TENGD", TMotorEntry::meMask, u"MaskEdit16", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a tengely átmérő adat !!!"},
    {u"TENGM", TMotorEntry::meMask, u"MaskEdit17", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a tengely magasság adat !!!"},
    {u"KTIP", TMotorEntry::meLookup, u"DBLookupComboBox4", 0, u"T_Ktip.TIP", TMotorCheck::mcNone,
     u""},
    {u"KERT", TMotorEntry::meMask, u"MaskEdit18", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a kondenzátor érték adat !!!"},
    {u"SZIGOSZT", TMotorEntry::meEdit, u"Edit5", 10, u"", TMotorCheck::mcNone, u""},
    {u"VEDBES", TMotorEntry::meEdit, u"Edit6", 5, u"", TMotorCheck::mcNone, u""},
    {u"TOMEG", TMotorEntry::meMask, u"MaskEdit19", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a tömeg adat !!!"},
    {u"ALTEA", TMotorEntry::meEdit, u"Edit7", 20, u"", TMotorCheck::mcNone, u""},
    {u"ALTEB", TMotorEntry::meEdit, u"Edit8", 20, u"", TMotorCheck::mcNone, u""},
    {u"ALTEC", TMotorEntry::meEdit, u"Edit9", 20, u"", TMotorCheck::mcNone, u""},
    {u"ALTED", TMotorEntry::meEdit, u"Edit10", 20, u"", TMotorCheck::mcNone, u""},
    {u"EPFORMA", TMotorEntry::meLookup, u"DBLookupComboBox5", 0, u"T_Epforma.EPFORMA",
     TMotorCheck::mcNone, u""},
    {u"MOTHAZ", TMotorEntry::meLookup, u"DBLookupComboBox6", 0, u"T_Mothaz.MOTHAZ",
     TMotorCheck::mcNone, u""},
    {u"FESTES", TMotorEntry::meEdit, u"Edit11", 25, u"", TMotorCheck::mcNone, u""},
    {u"EPAJZS", TMotorEntry::meEdit, u"Edit12", 25, u"", TMotorCheck::mcNone, u""},
    {u"HPAJZS", TMotorEntry::meEdit, u"Edit13", 25, u"", TMotorCheck::mcNone, u""},
    {u"VENTIL", TMotorEntry::meEdit, u"Edit14", 25, u"", TMotorCheck::mcNone, u""},
    {u"VENTFED", TMotorEntry::meEdit, u"Edit15", 25, u"", TMotorCheck::mcNone, u""},
    {u"KAPDOB", TMotorEntry::meEdit, u"Edit16", 25, u"", TMotorCheck::mcNone, u""},
    {u"KAPDOBH", TMotorEntry::meEdit, u"Edit17", 15, u"", TMotorCheck::mcNone, u""},
    {u"KAPDOBTSZ", TMotorEntry::meEdit, u"Edit18", 15, u"", TMotorCheck::mcNone, u""},
    {u"KIEGYENS", TMotorEntry::meEdit, u"Edit19", 20, u"", TMotorCheck::mcNone, u""},
    {u"MOTROGZ", TMotorEntry::meEdit, u"Edit20", 25, u"", TMotorCheck::mcNone, u""},
    {u"MOTTALPPP", TMotorEntry::meEdit, u"Edit21", 25, u"", TMotorCheck::mcNone, u""},
    {u"ECSAP", TMotorEntry::meEdit, u"Edit22", 20, u"", TMotorCheck::mcNone, u""},
    {u"HCSAP", TMotorEntry::meEdit, u"Edit23", 20, u"", TMotorCheck::mcNone, u""},
    {u"ESZIM", TMotorEntry::meEdit, u"Edit24", 20, u"", TMotorCheck::mcNone, u""},
    {u"HSZIM", TMotorEntry::meEdit, u"Edit25", 20, u"", TMotorCheck::mcNone, u""},
    {u"ETGYUR", TMotorEntry::meEdit, u"Edit26", 20, u"", TMotorCheck::mcNone, u""},
    {u"HTGYUR", TMotorEntry::meEdit, u"Edit27", 20, u"", TMotorCheck::mcNone, u""},
    {u"MECHEA", TMotorEntry::meEdit, u"Edit28", 20, u"", TMotorCheck::mcNone, u""},
    {u"MECHEB", TMotorEntry::meEdit, u"Edit29", 20, u"", TMotorCheck::mcNone, u""},
    {u"MECHEC", TMotorEntry::meEdit, u"Edit30", 20, u"", TMotorCheck::mcNone, u""},
    {u"MECHED", TMotorEntry::meEdit, u"Edit31", 20, u"", TMotorCheck::mcNone, u""},
    {u"ALLANYAG", TMotorEntry::meEdit, u"Edit32", 25, u"", TMotorCheck::mcNone, u""},
    {u"ALLVASM", TMotorEntry::meEdit, u"Edit33", 25, u"", TMotorCheck::mcNone, u""},
    {u"LEMCSH", TMotorEntry::meMask, u"MaskEdit20", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a lemezcsomag hossz adat !!!"},
    {u"HORONYSZ", TMotorEntry::meMask, u"MaskEdit21", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a horonyszám adat !!!"},
    {u"ATEKRENDSZ", TMotorEntry::meLookup, u"DBLookupComboBox7", 0, u"T_Atekrendsz.ATEKRENDSZ",
     TMotorCheck::mcNone, u""},
    {u"ALLEA", TMotorEntry::meEdit, u"Edit34", 20, u"", TMotorCheck::mcNone, u""},
    {u"ALLEB", TMotorEntry::meEdit, u"Edit35", 20, u"", TMotorCheck::mcNone, u""},
    {u"ALLEC", TMotorEntry::meEdit, u"Edit36", 20, u"", TMotorCheck::mcNone, u""},
    {u"ALLED", TMotorEntry::meEdit, u"Edit37", 20, u"", TMotorCheck::mcNone, u""},
    {u"FTIP", TMotorEntry::meLookup, u"DBLookupComboBox8", 0, u"T_Ftip.FTIP", TMotorCheck::mcNone,
     u""},
    {u"TANYAG", TMotorEntry::meEdit, u"Edit41", 25, u"", TMotorCheck::mcNone, u""},
    {u"THOSSZ", TMotorEntry::meMask, u"MaskEdit27", 0, u"", TMotorCheck::mcDigitsComma,
     u"Hibás a tengely hossz adat !!!"},
    {u"FKOMM", TMotorEntry::meEdit, u"Edit42", 25, u"", TMotorCheck::mcNone, u""},
    {u"FCSUSZGY", TMotorEntry::meEdit, u"Edit43", 25, u"", TMotorCheck::mcNone, u""},
    {u"FSZENK", TMotorEntry::meEdit, u"Edit44", 25, u"", TMotorCheck::mcNone, u""},
    {u"FTEKRENDSZ", TMotorEntry::meLookup, u"DBLookupComboBox9", 0, u"T_Ftekrendsz.FTEKRENDSZ",
     TMotorCheck::mcNone, u""},
    {u"FORGREA", TMotorEntry::meEdit, u"Edit46", 20, u"", TMotorCheck::mcNone, u""},
    {u"FORGREB", TMotorEntry::meEdit, u"Edit47", 20, u"", TMotorCheck::mcNone, u""},
    {u"FORGREC", TMotorEntry::meEdit, u"Edit48", 20, u"", TMotorCheck::mcNone, u""},
    {u"FORGRED", TMotorEntry::meEdit, u"Edit49", 20, u"", TMotorCheck::mcNone, u""},
    {u"VAKDKSZ", TMotorEntry::meMask, u"MaskEdit34", 0, u"", TMotorCheck::mcDigits,
     u"Hibás a kapocsdoboz kivezetések száma adat !!!"},
    {u"VAKDBEKM", TMotorEntry::meEdit, u"Edit45", 20, u"", TMotorCheck::mcNone, u""},
    {u"BEKKTIP", TMotorEntry::meEdit, u"Edit53", 20, u"", TMotorCheck::mcNone, u""},
    {u"BEKKAZ", TMotorEntry::meEdit, u"Edit54", 20, u"", TMotorCheck::mcNone, u""},
    {u"INDMOD", TMotorEntry::meLookup, u"DBLookupComboBox10", 0, u"T_Indmod.INDMOD",
     TMotorCheck::mcNone, u""},
    {u"TERMVED", TMotorEntry::meEdit, u"Edit55", 20, u"", TMotorCheck::mcNone, u""},
    {u"BIZTOSIT", TMotorEntry::meEdit, u"Edit56", 20, u"", TMotorCheck::mcNone, u""},
    {u"SZABTIP", TMotorEntry::meEdit, u"Edit57", 20, u"", TMotorCheck::mcNone, u""},
    {u"SZABEGYS", TMotorEntry::meEdit, u"Edit58", 20, u"", TMotorCheck::mcNone, u""},
    {u"VILLEA", TMotorEntry::meEdit, u"Edit59", 20, u"", TMotorCheck::mcNone, u""},
    {u"VILLEB", TMotorEntry::meEdit, u"Edit60", 20, u"", TMotorCheck::mcNone, u""},
    {u"VILLEC", TMotorEntry::meEdit, u"Edit61", 20, u"", TMotorCheck::mcNone, u""},
    {u"VILLED", TMotorEntry::meEdit, u"Edit62", 20, u"", TMotorCheck::mcNone, u""},
    {u"FHGYE", TMotorEntry::meEdit, u"Edit63", 20, u"", TMotorCheck::mcNone, u""},
    {u"FHUZEM", TMotorEntry::meEdit, u"Edit64", 20, u"", TMotorCheck::mcNone, u""},
    {u"FHBEREND", TMotorEntry::meEdit, u"Edit65", 20, u"", TMotorCheck::mcNone, u""},
    {u"UTBEV", TMotorEntry::meMask, u"MaskEdit35", 0, u"", TMotorCheck::mcDate,
     u"Hibás az utolsó bevizsgálás dátuma adat !!!"},
    {u"TERVKBEV", TMotorEntry::meMask, u"MaskEdit36", 0, u"", TMotorCheck::mcDate,
     u"Hibás a következő bevizsgálás dátuma adat !!!"},
    {u"UTKARB", TMotorEntry::meMask, u"MaskEdit37", 0, u"", TMotorCheck::mcDate,
     u"Hibás az utolsó karbantartás dátuma adat !!!"},
    {u"TERVKKARB", TMotorEntry::meMask, u"MaskEdit38", 0, u"", TMotorCheck::mcDate,
     u"Hibás a tervezett következő karbantartás dátuma adat !!!"},
    {u"UZEMEL", TMotorEntry::meCheck, u"CheckBox1", 0, u"", TMotorCheck::mcNone, u""},
    {u"RAKTTH", TMotorEntry::meEdit, u"Edit66", 20, u"", TMotorCheck::mcNone, u""},
    {u"RAKTBAN", TMotorEntry::meCheck, u"CheckBox2", 0, u"", TMotorCheck::mcNone, u""},
    {u"ALLAP", TMotorEntry::meCombo, u"ComboBox2", 1, u"0|1|2|3|4|5|6|7|8|9", TMotorCheck::mcState,
     u"Hibás az állapot adat (csak 0 - 9 közé eső szám lehet) !!!"},
    {u"HIBAS", TMotorEntry::meCheck, u"CheckBox3", 0, u"", TMotorCheck::mcNone, u""},
    {u"EEA", TMotorEntry::meEdit, u"Edit67", 20, u"", TMotorCheck::mcNone, u""},
    {u"EEB", TMotorEntry::meEdit, u"Edit68", 20, u"", TMotorCheck::mcNone, u""},
    {u"EEC", TMotorEntry::meEdit, u"Edit69", 20, u"", TMotorCheck::mcNone, u""},
    {u"EED", TMotorEntry::meEdit, u"Edit70", 20, u"", TMotorCheck::mcNone, u""},
    {u"TARDAT", TMotorEntry::meMask, u"MaskEdit39", 0, u"", TMotorCheck::mcDateKeepBlank,
     u"Hibás a tárolás dátuma adat !!!"},
    {u"FELVEV", TMotorEntry::meEdit, u"Edit71", 25, u"", TMotorCheck::mcNone, u""},
    {u"MEGJ", TMotorEntry::meMemo, u"Memo1", 0, u"", TMotorCheck::mcNone, u""},
    {u"FOTO", TMotorEntry::mePhoto, u"DBImage1", 0, u"", TMotorCheck::mcNone, u""},
};

}  // namespace

// Made once, on the first call; the vector is static, so the returned span stays valid for later
// callers. The order is that of ShownFields, which erase_if keeps while it drops the memo and blob
// fields.
std::span<const TFieldDesc* const> MotorListFields() {
  static const std::vector<const TFieldDesc*> fields = [] {
    std::vector<const TFieldDesc*> list = ShownFields(*FindTable(u"Motor"));
    std::erase_if(list, [](const TFieldDesc* Field) {
      return Field->Kind == TDataKind::dkMemo || Field->Kind == TDataKind::dkBlob;
    });
    return list;
  }();
  return fields;
}

// Returns a string of its own rather than a view, because the page name and the letter may have to
// be joined.
std::u16string MotorListLabel(const TFieldDesc& Field, std::span<const TFieldLabel> Own,
                              bool Long) {
  // Indexed by Field.Group - 1, so the order must follow the data model's page groups from 1 to 6.
  // These are short names for lists, separate from the full page titles that MotorFields() gets
  // from GroupName.
  static constexpr std::u16string_view kPages[] = {u"Ált. adatok",     u"Mech. adatok",
                                                   u"Állórész adatok", u"Forgórész adatok",
                                                   u"Villamos adatok", u"Egyéb adatok"};
  static constexpr std::u16string_view kOther = u"Egyéb - ";
  const std::u16string_view label = Long ? LongLabelOf(Field, Own) : LabelOf(Field, Own);
  // The label is rewritten only if it is still the data model's short one, so a differing text
  // from Own or a differing long label passes unchanged. It must also be the prefix plus exactly
  // one character: "Egyéb - A" has 8 + 1 characters, and in group 1 it becomes "Ált. adatok - EA".
  // A longer label or a group outside 1 to 6 falls through to the plain return.
  if (label == Field.Label && label.starts_with(kOther) && label.size() == kOther.size() + 1 &&
      Field.Group >= 1 && Field.Group <= std::size(kPages))
    return std::u16string(kPages[Field.Group - 1]) + u" - E" + label.back();
  return std::u16string(label);
}

// Walks the data model's shown fields in their order and looks up the control of each by name. The
// result fixes the order for everything parallel to it, above all the Names passed to
// MotorPageRows.
std::span<const TMotorField> MotorFields() {
  static const std::vector<TMotorField> fields = [] {
    const TTableDesc& motor = *FindTable(u"Motor");
    std::vector<TMotorField> made;
    for (const TFieldDesc* field : ShownFields(motor)) {
      const auto* own = std::ranges::find(kMotorControls, field->Name, &TMotorControl::Field);
      // A field newly shown in the data model needs a row in kMotorControls, otherwise the first
      // call of MotorFields() throws. The reverse goes unnoticed: a control row whose field is not
      // shown is simply not used.
      if (own == std::end(kMotorControls))
        throw std::logic_error("the motor pages have no control of a listed field");
      // Mask has two sources: the data model's Format for a masked edit, and Source for all other
      // kinds, which is how lookups and list items get into the same member.
      made.push_back({motor.GroupName(field->Group), field->Label, own->Entry, own->Name,
                      field->Name, own->Limit,
                      own->Entry == TMotorEntry::meMask ? field->Format : own->Source, own->Check,
                      own->Message});
    }
    return made;
  }();
  return fields;
}

// Names runs parallel to MotorFields() and needs at least as many entries, which is not checked
// here. The text behind the names must outlive the controls built from the rows, since the builder
// keeps views of it.
std::vector<TFormRow> MotorPageRows(TMotorPagesUse Use, std::span<const std::u16string_view> Names,
                                    bool FitMasks) {
  std::vector<TFormRow> rows;
  size_t at = 0;
  for (const TMotorField& field : MotorFields()) {
    const bool entry = Use == TMotorPagesUse::puEntry;
    // The starting kind is a plain edit, bound or unbound by Use. The switch below changes it only
    // where a field needs something else, so with puShow masked, lookup and combo fields all stay
    // bound edits.
    TControlKind kind = entry ? TControlKind::ckEdit : TControlKind::ckDBEdit;
    switch (field.Entry) {
      case TMotorEntry::meMask:
        if (entry) kind = TControlKind::ckMaskEdit;
        break;
      case TMotorEntry::meLookup:
        // The lookup list is a data control in the entry window too, because its items come from a
        // table. With puShow the stored text is enough and the field remains an edit.
        if (Use != TMotorPagesUse::puShow) kind = TControlKind::ckDBLookupComboBox;
        break;
      case TMotorEntry::meCombo:
        if (entry) kind = TControlKind::ckComboBox;
        break;
      case TMotorEntry::meCheck:
        kind = entry ? TControlKind::ckCheckBox : TControlKind::ckDBCheckBox;
        break;
      case TMotorEntry::meMemo:
        kind = entry ? TControlKind::ckMemo : TControlKind::ckDBMemo;
        break;
      case TMotorEntry::mePhoto:
        // The photo has the same kind for every use, the entry window included.
        kind = TControlKind::ckDBImage;
        break;
      case TMotorEntry::meEdit:
        break;
    }
    // Fixed widths, unless FitMasks sizes a masked edit by the length of its mask: 10 per
    // character plus 16, so a mask of 5 characters gives 66.
    int width = field.Entry == TMotorEntry::meMemo ? 420 : 200;
    if (field.Entry == TMotorEntry::meMask && FitMasks)
      width = static_cast<int>(field.Mask.size()) * 10 + 16;
    // The bound field is left empty for the entry window, whose controls hold values of their own.
    // Names[at++] must be read once per field, or all later names shift to the wrong control.
    rows.push_back(
        {field.Page, u"", field.Caption, kind, Names[at++], entry ? u"" : field.Field, width, u""});
  }
  return rows;
}

// Names[i] belongs to CoilFields(Rotor)[i], so a caller with one list for several groups has to
// pass the part that starts at this group. Width is called once for each field.
std::vector<TFormRow> CoilEditRows(bool Rotor, TMotorPagesUse Use,
                                   std::span<const std::u16string_view> Names,
                                   int (*Width)(const TFieldDesc&),
                                   std::span<const TFieldLabel> Own) {
  std::vector<TFormRow> rows;
  const auto fields = CoilFields(Rotor);
  for (size_t i = 0; i < fields.size(); ++i) {
    const TFieldDesc& field = *fields[i];
    TControlKind kind = TControlKind::ckDBEdit;
    // Only the entry window tells masked from plain edits, by whether the data model gives the
    // field a format. The other uses get bound edits throughout.
    if (Use == TMotorPagesUse::puEntry)
      kind = field.Format.empty() ? TControlKind::ckEdit : TControlKind::ckMaskEdit;
    // LabelOf falls back to the data model's label, so a result that differs from it must come
    // from Own and wins. An entry in Own with the same text as the model's label counts as none,
    // and CoilEditCaption decides; for the rotor's HUZATM that gives "Huzal átm.".
    const std::u16string_view own = LabelOf(field, Own);
    rows.push_back({Rotor ? u"Forgórész adatok" : u"Állórész adatok", u" Tekercsek ",
                    own != field.Label ? own : CoilEditCaption(field, Rotor), kind, Names[i], u"",
                    Width(field), u""});
  }
  return rows;
}

// Field must be a meLookup row, as only there Mask reads "Table.FIELD". "T_Gyarto.GYART" splits at
// position 8 into the table T_Gyarto and the field GYART. Key and list field are the same column,
// so the motor stores the very text the list shows. Without a data module the list source stays as
// it was, while the two fields are still set.
void BindLookup(TDBLookupComboBox& List, const TMotorField& Field) {
  const size_t dot = Field.Mask.find(u'.');
  if (TDataModule2* data = DataModule2()) List.SetListSource(data->dsr(Field.Mask.substr(0, dot)));
  List.SetKeyField(Field.Mask.substr(dot + 1));
  List.SetListField(Field.Mask.substr(dot + 1));
}

// Needs the data module, which is used here without the null test that BindLookup makes.
TAllLookupRows::TAllLookupRows() {
  std::vector<std::u16string_view> tables;
  for (const TMotorField& field : MotorFields()) {
    if (field.Entry != TMotorEntry::meLookup) continue;
    const std::u16string_view table = field.Mask.substr(0, field.Mask.find(u'.'));
    // A table that several lookup fields share gets one TAllRowsShown, not one per field.
    if (std::find(tables.begin(), tables.end(), table) != tables.end()) continue;
    tables.push_back(table);
    FTables.push_back(std::make_unique<TAllRowsShown>(DataModule2()->tbl(table)));
  }
}

// The filters come back in the reverse order they went.
TAllLookupRows::~TAllLookupRows() {
  // The standard does not promise in which order a vector destroys its elements, so they are
  // popped from the back one at a time instead of being left to the member's own destruction.
  while (!FTables.empty())
    FTables.pop_back();
}

// The names serve both as keys for FindTable and as names of the data module's sources. The two
// differ in the case of their last part, and BuildCoilGroup repeats them as literals, so a change
// must be made in both places.
std::u16string_view CoilTableName(bool Rotor) {
  return Rotor ? u"Motor_Fr_Tek" : u"Motor_Allr_tek";
}

// Both lists are made on the first call, whichever is asked for, and remain for the rest of the
// run. Their order sets the order of the coil edits, of their names and of the grid columns.
std::span<const TFieldDesc* const> CoilFields(bool Rotor) {
  static const std::vector<const TFieldDesc*> stator =
      ShownFields(*FindTable(CoilTableName(false)));
  static const std::vector<const TFieldDesc*> rotor = ShownFields(*FindTable(CoilTableName(true)));
  return Rotor ? rotor : stator;
}

// The override applies to the rotor only; for the stator an empty span makes LabelOf return the
// data model's label.
std::u16string_view CoilEditCaption(const TFieldDesc& Field, bool Rotor) {
  static constexpr TFieldLabel kRotorEdits[] = {{u"HUZATM", u"Huzal átm."}};
  return LabelOf(
      Field, Rotor ? std::span<const TFieldLabel>(kRotorEdits) : std::span<const TFieldLabel>());
}

// Used for the grids of both coil groups, so one override serves stator and rotor.
std::u16string_view CoilColumnTitle(const TFieldDesc& Field) {
  static constexpr TFieldLabel kTitles[] = {{u"TEKSZ", u"Tekercsek száma"}};
  return LabelOf(Field, kTitles);
}

namespace {

// The overview names its controls by kind, counting each kind from 1.
std::u16string_view KindName(TMotorEntry Entry) {
  switch (Entry) {
    case TMotorEntry::meCheck:
      return u"DBCheckBox";
    case TMotorEntry::meMemo:
      return u"DBMemo";
    case TMotorEntry::mePhoto:
      return u"DBImage";
    // Edits, masked edits, lookups and lists share one count, because MotorPageRows makes bound
    // edits of all four with puShow. The two switches must agree, or a control's name no longer
    // tells its kind.
    default:
      return u"DBEdit";
  }
}

// Has the signature CoilEditRows expects for Width; the overview gives all coil fields the same
// width.
int OverviewCoilWidth(const TFieldDesc&) {
  return 160;
}

}  // namespace

// The builder is bound to the motor's data source, which the coil edits later exchange for their
// own. It must be in place before Build() runs, since Build() does all its work through it.
TMotorPageSet::TMotorPageSet(TControl& Parent)
    : FBuilder(std::make_unique<TFormBuilder>(Parent, DataModule2()->dsr(u"Motor"),
                                              TFormLayout{150, 26, 22, 8, 16, 17, 4})) {
  Build();
}

// Defined here because the header only declares TFormBuilder, and the unique_ptr needs the
// complete type to delete it.
TMotorPageSet::~TMotorPageSet() = default;

TControl* TMotorPageSet::Find(std::u16string_view Name) const {
  return FBuilder->Find(Name);
}

// The data source is compared as well as the field name, so a coil edit cannot answer for a motor
// field of the same name.
TControl* TMotorPageSet::FieldControl(std::u16string_view Field) const {
  for (TControl* control : FBuilder->Controls())
    if (auto* bound = dynamic_cast<TDataBound*>(control);
        bound != nullptr && bound->DataField() == Field &&
        bound->DataSource() == DataModule2()->dsr(u"Motor"))
      return control;
  return nullptr;
}

int TMotorPageSet::ActivePage() const {
  return FBuilder->Pages()->ActivePageIndex();
}

void TMotorPageSet::ShowPage(int Index) {
  FBuilder->Pages()->SetActivePageIndex(Index);
}

// Works in a fixed order: names, rows, controls, read-only state, binding of the coil edits, then
// the coil panels and the photo page, which rely on the steps before them.
void TMotorPageSet::Build() {
  // The builder keeps views of the names, so they live as long as it does.
  static const std::vector<std::u16string> names = [] {
    std::vector<std::u16string> made;
    std::vector<std::pair<std::u16string_view, int>> counts;
    // Numbers each kind separately, starting at 1 because a new kind enters with 0 and is
    // incremented before use. If all 110 rows of kMotorControls are listed, 3 are check boxes, 1
    // is a memo, 1 a photo and 105 are edits, so the stator's first coil edit is DBEdit106.
    const auto next = [&](std::u16string_view Kind) {
      auto at = std::ranges::find(counts, Kind, &std::pair<std::u16string_view, int>::first);
      if (at == counts.end()) at = counts.insert(counts.end(), {Kind, 0});
      made.push_back(std::u16string(Kind) + tvl::db::IntToStr(++at->second));
    };
    for (const TMotorField& field : MotorFields())
      next(KindName(field.Entry));
    // Stator before rotor, as in the two loops over the rows below; names and rows are matched by
    // position alone.
    for (bool rotor : {false, true})
      for (size_t i = 0; i < CoilFields(rotor).size(); ++i)
        next(u"DBEdit");
    return made;
  }();
  // The vector of views is local, but the strings it points to are static and outlast the builder.
  const std::vector<std::u16string_view> views(names.begin(), names.end());
  // These two counts mark the borders in rows and views: motor fields first, then stator coils
  // from motorRows, then rotor coils from motorRows + statorRows.
  const size_t motorRows = MotorFields().size();
  const size_t statorRows = CoilFields(false).size();
  std::vector<TFormRow> rows = MotorPageRows(TMotorPagesUse::puShow, views, false);
  for (bool rotor : {false, true}) {
    const auto coilRows = CoilEditRows(
        rotor, TMotorPagesUse::puShow,
        std::span(views).subspan(rotor ? motorRows + statorRows : motorRows), OverviewCoilWidth);
    rows.insert(rows.end(), coilRows.begin(), coilRows.end());
  }
  FBuilder->Build(rows);

  // Runs over the builder's controls before the coil panels exist, so the grids there set their
  // own read-only state. It also picks up the photo and the remarks, which Photo() and Remarks()
  // later dereference without a test.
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
  for (size_t i = motorRows; i < rows.size(); ++i) {
    // With 110 motor rows and 10 stator rows, row 110 is stator field 0 and row 120 is rotor field
    // 0. CoilEditRows left the field of these rows empty, so source and field are both set here.
    const bool rotor = i >= motorRows + statorRows;
    auto& edit = FBuilder->Control<TDBEdit>(rows[i].Name);
    edit.SetDataSource(DataModule2()->dsr(CoilTableName(rotor)));
    edit.SetDataField(CoilFields(rotor)[i - motorRows - (rotor ? statorRows : 0)]->Name);
  }
  // The argument here means stator, the opposite of the Rotor flag used elsewhere. Both calls need
  // the bindings made just above, and BuildPhotoPage needs FPhoto from the earlier loop.
  BuildCoilGroup(true);
  BuildCoilGroup(false);
  BuildPhotoPage();
}

// Finds the group through its TEKMEGN edit on the coil table's source. TEKMEGN must therefore
// remain a shown field of both coil tables, as the result is used without a null test.
void TMotorPageSet::BuildCoilGroup(bool Stator) {
  // Beside the group of the coil edits, on the same page.
  const TControl* first = nullptr;
  for (TControl* control : FBuilder->Controls())
    if (auto* edit = dynamic_cast<TDBEdit*>(control);
        edit != nullptr && edit->DataField() == u"TEKMEGN" &&
        edit->DataSource() == DataModule2()->dsr(Stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek"))
      first = control;
  // The edit's parent is the group box, and the box's parent is the page that receives the panel.
  const TControl* box = first->Parent();
  TControl& page = *box->Parent();
  // The panel begins 12 to the right of the box and ends at 1200. A box at 8 with a width of 340
  // gives a left edge of 360 and a panel width of 840; a box reaching 1188 would leave no width at
  // all.
  const int left = box->Left() + box->Width() + 12;
  auto& panel = page.Create<TPanel>(Stator ? u"Panel3" : u"Panel4");
  panel.SetBounds(left, box->Top(), 1200 - left, 330);
  auto& title = panel.Create<TLabel>(Stator ? u"Label77" : u"Label99");
  title.SetCaption(u"Tárolt tekercs adatok száma:");
  title.SetBounds(8, 10, 180, 18);
  // A reference to the member pointer, so the assignment below fills FLabel78 or FLabel100. The
  // label keeps its "0" until the owner of the pages sets it through StatorCount() or
  // RotorCount().
  TLabel*& count = Stator ? FLabel78 : FLabel100;
  count = &panel.Create<TLabel>(Stator ? u"Label78" : u"Label100");
  count->SetCaption(u"0");
  count->SetBounds(190, 10, 60, 18);
  tvl::db::TDataSource* source = DataModule2()->dsr(Stator ? u"Motor_Allr_tek" : u"Motor_Fr_Tek");
  auto& navigator = panel.Create<TDBNavigator>(Stator ? u"DBNavigator2" : u"DBNavigator3");
  navigator.SetBounds(260, 4, 120, 28);
  // Navigator, grid and coil edits share this source, so a move in one of them shows in the
  // others.
  navigator.SetDataSource(source);
  using B = TNavigateBtn;
  // Only the four moves are offered, which keeps inserting, deleting and posting off the read-only
  // pages.
  navigator.SetVisibleButtons(TButtonSet{B::nbFirst, B::nbPrior, B::nbNext, B::nbLast});
  navigator.SetHints(MotorNavigatorHints());
  auto& grid = panel.Create<TDBGrid>(Stator ? u"DBGrid1" : u"DBGrid2");
  // Takes its width from the panel, whose bounds must be set first: 840 gives 824, a margin of 8
  // on both sides. In height 38 + 284 leaves 8 of the panel's 330.
  grid.SetBounds(8, 38, panel.Width() - 16, 284);
  grid.SetReadOnly(true);
  grid.SetDataSource(source);
  // CoilFields takes the rotor flag, hence the negation.
  for (const TFieldDesc* field : CoilFields(!Stator))
    grid.AddColumn(field->Name, CoilColumnTitle(*field), 90);
}

// The builder has already placed the photo on its page. It is moved down to 48 here, which leaves
// the strip above it for the buttons acting on it.
void TMotorPageSet::BuildPhotoPage() {
  TControl& page = *FPhoto->Parent();
  AddButtonRow(page, PhotoFitButtons(*FPhoto), {8, 8, 150, 28, 160});
  FPhoto->SetBounds(8, 48, kPhotoWidth, kPhotoHeight);
  FPhoto->SetColor(clWhite);
}

}  // namespace tvl::app
