/*
 * Turns a failure into a message box or, for some navigators, into a quiet post of the row being
 * edited. MyExceptionHandler finds the failing control in kTable by the name of its form and its
 * own name; the row found picks the rule, and a control without a row gets the general one. The
 * navigator rule alone touches data: it reads a field's name out of the message text, clears that
 * field and posts the table. The outcome therefore hangs on the wording of the messages and on the
 * control names, and no state is kept here between calls.
 */
#include "app/shell/ExceptionHandler.h"

#include <QString>

#include <string>

#include "app/shell/DataModule.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"

namespace tvl::app {

namespace {

using enum THandlerRule;

// Lookup takes the first row that matches, so a second row for the same window and control would
// have no effect. The Text of an hrNavigator row is passed to TDataModule2::tbl, which raises
// std::out_of_range for a table the model does not hold.
constexpr THandlerEntry kTable[] = {
    {u"Form15", u"DBEdit7", hrFieldMessage, u"Hibás az ár adat !!!"},
    {u"Form15", u"DBEdit10", hrFieldMessage, u"Hibás a fázis szám adat !!!"},
    {u"Form15", u"DBEdit11", hrFieldMessage, u"Hibás a feszültség adat !!!"},
    {u"Form15", u"DBEdit12", hrFieldMessage, u"Hibás a frekvencia adat !!!"},
    {u"Form15", u"DBEdit13", hrFieldMessage, u"Hibás a pólus szám adat !!!"},
    {u"Form15", u"DBEdit14", hrFieldMessage, u"Hibás a teljesítmény adat !!!"},
    {u"Form15", u"DBEdit15", hrFieldMessage, u"Hibás a teljesítmény adat !!!"},
    {u"Form15", u"DBEdit16", hrFieldMessage, u"Hibás a fordulatszám adat !!!"},
    {u"Form15", u"DBEdit17", hrFieldMessage, u"Hibás a névleges áramfelvétel adat !!!"},
    {u"Form15", u"DBEdit18", hrFieldMessage, u"Hibás az indítási áramfelvétel adat !!!"},
    {u"Form15", u"DBEdit19", hrFieldMessage, u"Hibás a védelmi faktor adat !!!"},
    {u"Form15", u"DBEdit20", hrFieldMessage, u"Hibás a hatásfok adat !!!"},
    {u"Form15", u"DBEdit21", hrFieldMessage, u"Hibás a névleges nyomaték adat !!!"},
    {u"Form15", u"DBEdit22", hrFieldMessage, u"Hibás az indítási nyomaték adat !!!"},
    {u"Form15", u"DBEdit23", hrFieldMessage, u"Hibás a J adat !!!"},
    {u"Form15", u"DBEdit24", hrFieldMessage, u"Hibás a tengely átmérő adat !!!"},
    {u"Form15", u"DBEdit25", hrFieldMessage, u"Hibás a tengely magasság adat !!!"},
    {u"Form15", u"DBEdit27", hrFieldMessage, u"Hibás a kondenzátor érték adat !!!"},
    {u"Form15", u"DBEdit30", hrFieldMessage, u"Hibás a tömeg adat !!!"},
    {u"Form15", u"DBEdit60", hrFieldMessage, u"Hibás a lemezcsomag hossz adat !!!"},
    {u"Form15", u"DBEdit61", hrFieldMessage, u"Hibás a horonyszám adat !!!"},
    {u"Form15", u"DBEdit69", hrFieldMessage, u"Hibás a tengely hossz adat !!!"},
    {u"Form15", u"DBEdit78", hrFieldMessage, u"Hibás a kapocsdoboz kivezetések száma adat !!!"},
    {u"Form15", u"DBEdit9", hrFieldMessage, u"Hibás a menetszám adat !!!"},
    {u"Form15", u"DBEdit35", hrFieldMessage, u"Hibás a huzal átmérő adat !!!"},
    {u"Form15", u"DBEdit62", hrFieldMessage, u"Hibás a tekercsek száma adat !!!"},
    {u"Form15", u"DBEdit67", hrFieldMessage, u"Hibás a tekercs lábak száma adat !!!"},
    {u"Form15", u"DBEdit73", hrFieldMessage, u"Hibás a lépésköz adat !!!"},
    {u"Form15", u"DBEdit99", hrFieldMessage, u"Hibás a menetszám adat !!!"},
    {u"Form15", u"DBEdit107", hrFieldMessage, u"Hibás a huzal átmérő adat !!!"},
    {u"Form15", u"DBEdit109", hrFieldMessage, u"Hibás a tekercsek száma adat !!!"},
    {u"Form15", u"DBEdit110", hrFieldMessage, u"Hibás a tekercs lábak száma adat !!!"},
    {u"Form15", u"DBEdit111", hrFieldMessage, u"Hibás a lépésköz adat !!!"},
    {u"Form15", u"DBEdit112", hrFieldMessage, u"Hibás az eltolás adat !!!"},
    {u"Form15", u"DBNavigator1", hrNavigator, u"Motor"},
    {u"Form15", u"DBNavigator2", hrNavigator, u"Motor_Allr_tek"},
    {u"Form15", u"DBNavigator3", hrNavigator, u"Motor_Fr_Tek"},
    {u"Form155", u"DBNavigator1", hrKeepsCursor, u""},
    {u"Form117", u"DBNavigator1", hrKeepsCursor, u""},
};

constexpr std::u16string_view kCaption = u"Hiba történt:";

// Returns nullptr for no sender, a sender without a form, or a control that has no row; the caller
// treats all three alike. The pointer goes into the static table, so it stays valid.
const THandlerEntry* Lookup(tvl::ui::TComponent* Sender) {
  if (Sender == nullptr) return nullptr;
  const tvl::ui::TForm* form = Sender->OwnerForm();
  if (form == nullptr) return nullptr;
  for (const THandlerEntry& entry : kTable)
    if (entry.Window == form->Name() && entry.Control == Sender->Name()) return &entry;
  return nullptr;
}

// The field a conversion message names last ("... for field 'FESZ'");
// empty when it names none.
std::u16string NamedField(std::u16string_view Message) {
  constexpr std::u16string_view kFor = u"for field '";
  // In "'' is not a valid integer value for field 'FESZ'" the phrase is found at 32, the name
  // starts 11 characters on at 43, and the closing quote at 47 leaves the four characters FESZ.
  const size_t at = Message.rfind(kFor);
  if (at == std::u16string_view::npos) return {};
  const size_t start = at + kFor.size();
  const size_t end = Message.find(u'\'', start);
  if (end == std::u16string_view::npos) return {};
  return std::u16string(Message.substr(start, end - start));
}

// Does nothing, and shows nothing, when no data module exists or the table is in any state but
// dsEdit.
void PostSilently(std::u16string_view TableName, std::u16string_view Message) {
  TDataModule2* data = DataModule2();
  if (data == nullptr) return;
  tdb::components::TTdbTable& table = data->tbl(TableName);
  if (table.State() != tvl::db::TDataSetState::dsEdit) return;
  // The rejected empty text stands for an erased value: the field would
  // otherwise keep (and post) the value it held before the erasing.
  if (const std::u16string field = NamedField(Message); !field.empty())
    if (tvl::db::TField* target = table.FindField(field)) target->Clear();
  // Runs also when the message names no field or the table has none of that name; the row is then
  // posted with its fields as they are.
  table.Post();
}

void Show(std::u16string_view Text, std::u16string_view Caption) {
  tvl::ui::Application().MessageBox(Text, Caption, tvl::ui::MB_OK);
}

}  // namespace

std::span<const THandlerEntry> HandlerTable() {
  return kTable;
}

void MyExceptionHandler(tvl::ui::TComponent* Sender, const std::exception& E) {
  const std::u16string message = QString::fromUtf8(E.what()).toStdU16String();
  const THandlerEntry* entry = Lookup(Sender);
  if (entry != nullptr && entry->Rule == hrFieldMessage) return Show(entry->Text, kCaption);
  if (entry != nullptr && entry->Rule == hrNavigator) {
    // Two quotes at the very start mean the rejected text was empty. A message that begins "'abc'
    // is not" quotes a real entry, so it gets the box and nothing is posted.
    if (message.starts_with(u"''")) return PostSilently(entry->Text, message);
    return Show(u"Hibás a mező értéke !!!", kCaption);
  }
  // "VALID DATE" is exactly ten characters, so the upper-cased tail can be compared whole: "'1.2'
  // is not a valid date" matches. The length test keeps the subtraction from wrapping round on a
  // shorter message.
  const std::u16string tail =
      QString::fromStdU16String(message.size() > 10 ? message.substr(message.size() - 10) : message)
          .toUpper()
          .toStdU16String();
  if (tail == u"VALID DATE") {
    Show(u"Hibás dátum formátum (helyes formátum: ÉÉÉÉ.HH.NN) !!!", kCaption);
    // The other two rules have returned by now, so an entry that is still set here can only be
    // hrKeepsCursor.
    if (entry == nullptr || entry->Rule != hrKeepsCursor)
      tvl::ui::Screen().SetCursor(tvl::ui::TCursor::crDefault);
    return;
  }
  Show(message, u"");
}

}  // namespace tvl::app
