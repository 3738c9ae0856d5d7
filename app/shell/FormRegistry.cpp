#include "app/shell/FormRegistry.h"

#include <algorithm>
#include <stdexcept>

#include "app/shell/BackupForms.h"
#include "app/shell/IntroForm.h"
#include "app/shell/LookupForms.h"
#include "app/shell/RepairForms.h"
#include "app/shell/StubForms.h"
#include "platform/locale/CodePages.h"

namespace tvl::app {

namespace {

struct TStartupItem {
  std::u16string_view ClassName;
  // The caption of a window that is still a stub, where the services of
  // the inspection, maintenance, scrapping and statistics windows give one.
  std::u16string_view StubCaption;
};

// The start-up list: windows, report templates and the data module in the
// order the program creates them, the main window first.
constexpr TStartupItem kStartup[] = {
    {u"TForm1", u""},
    {u"TForm3", u""},
    {u"TForm4", u""},
    {u"TForm5", u""},
    {u"TForm6", u""},
    {u"TForm7", u""},
    {u"TForm8", u""},
    {u"TForm9", u""},
    {u"TForm10", u""},
    {u"TForm11", u""},
    {u"TForm12", u""},
    {u"TForm36", u""},
    {u"TForm14", u""},
    {u"TForm15", u""},
    {u"TForm16", u""},
    {u"TForm68", u""},
    {u"TForm74", u""},
    {u"TForm148", u""},
    {u"TForm159", u" Bevizsgálási eredmények módosítása:"},
    {u"TForm162", u" Bevizsgálási eredmények törlése:"},
    {u"TForm163", u" Bevizsgálási eredmények áttekintése:"},
    {u"TForm166", u" Bevizsgálási eredmények áttekintése:"},
    {u"TForm120", u" Karbantartási eredmények módosítása:"},
    {u"TForm123", u" Karbantartási eredmények törlése:"},
    {u"TForm124", u" Karbantartási eredmények áttekintése:"},
    {u"TForm127", u" Karbantartási eredmények áttekintése:"},
    {u"TDataModule2", u""},
    {u"TForm102", u""},
    {u"TForm240", u""},
    {u"TForm230", u""},
    {u"TForm231", u""},
    {u"TForm232", u""},
    {u"TForm233", u""},
    {u"TForm234", u""},
    {u"TForm236", u""},
    {u"TForm241", u""},
    {u"TQuickReport237", u""},
    {u"TForm238", u""},
    {u"TForm239", u""},
    {u"TQuickReport235", u""},
    {u"TForm244", u""},
    {u"TForm242", u""},
    {u"TForm243", u""},
    {u"TForm29", u""},
    {u"TForm247", u""},
    {u"TForm31", u""},
    {u"TForm30", u""},
    {u"TForm32", u""},
    {u"TForm33", u""},
    {u"TForm34", u""},
    {u"TForm35", u""},
    {u"TForm53", u""},
    {u"TForm54", u""},
    {u"TForm55", u""},
    {u"TForm56", u""},
    {u"TForm57", u""},
    {u"TForm58", u""},
    {u"TForm39", u""},
    {u"TForm13", u""},
    {u"TForm900", u""},
    {u"TForm66", u""},
    {u"TForm70", u""},
    {u"TForm67", u""},
    {u"TForm86", u""},
    {u"TForm146", u""},
    {u"TQuickReport147", u""},
    {u"TForm133", u""},
    {u"TQuickReport134", u""},
    {u"TForm87", u""},
    {u"TForm88", u""},
    {u"TForm89", u""},
    {u"TForm90", u""},
    {u"TForm80", u""},
    {u"TForm69", u""},
    {u"TForm71", u""},
    {u"TQuickReport72", u""},
    {u"TForm73", u""},
    {u"Tquickreport75", u""},
    {u"Tquickreport76", u""},
    {u"Tquickreport77", u""},
    {u"Tquickreport78", u""},
    {u"Tquickreport79", u""},
    {u"Tquickreport81", u""},
    {u"Tquickreport82", u""},
    {u"TQuickReport149", u""},
    {u"TQuickReport150", u""},
    {u"TQuickReport151", u""},
    {u"TQuickReport92", u""},
    {u"TQuickReport91", u""},
    {u"TQuickReport93", u""},
    {u"TQuickReport94", u""},
    {u"TQuickReport95", u""},
    {u"TQuickReport96", u""},
    {u"TQuickReport97", u""},
    {u"TQuickReport98", u""},
    {u"TQuickReport99", u""},
    {u"TQuickReport100", u""},
    {u"TQuickReport101", u""},
    {u"TQuickReport103", u""},
    {u"TForm135", u""},
    {u"TForm136", u""},
    {u"Tquickreport105", u""},
    {u"Tquickreport104", u""},
    {u"Tquickreport106", u""},
    {u"Tquickreport107", u""},
    {u"Tquickreport108", u""},
    {u"Tquickreport109", u""},
    {u"Tquickreport110", u""},
    {u"TForm111", u""},
    {u"TForm137", u" Selejtezési eljárás - Automata:"},
    {u"TForm138", u" Selejtezési eljárás - Egyedi:"},
    {u"Tquickreport139", u""},
    {u"Tquickreport140", u""},
    {u"TForm142", u" Selejtezett jelölés visszavonása:"},
    {u"TForm143", u" Selejtezett motorok törlése:"},
    {u"TForm144", u" Selejtezési napló:"},
    {u"TForm145", u""},
    {u"TQuickReport228", u""},
    {u"TForm153", u""},
    {u"TForm152", u""},
    {u"TForm112", u""},
    {u"TForm164", u""},
    {u"TForm113", u""},
    {u"TForm59", u""},
    {u"TForm154", u" Bevizsgálás tervezés - Automata:"},
    {u"TForm155", u" Bevizsgálás tervezés - Egyedi:"},
    {u"Tquickreport156", u""},
    {u"TForm157", u" Bevizsgálási eredmények felvétele:"},
    {u"TForm158", u""},
    {u"TForm160", u" Nyilvántartási szám módosítása:"},
    {u"TForm161", u""},
    {u"Tquickreport165", u""},
    {u"Tquickreport167", u""},
    {u"Tquickreport168", u""},
    {u"TForm169", u" Bevizsgálás adatok keresése:"},
    {u"TForm114", u" Bevizsgálási adatok szűrése:"},
    {u"TForm115", u" Bevizsgálás tervezés - Automata - vizsg. er.:"},
    {u"TForm116", u" Karbantartás tervezés - Automata:"},
    {u"TForm117", u" Karbantartás tervezés - Egyedi:"},
    {u"Tquickreport118", u""},
    {u"TForm119", u" Karbantartási eredmények felvétele:"},
    {u"TForm121", u" Nyilvántartási szám módosítása:"},
    {u"TForm122", u""},
    {u"Tquickreport125", u""},
    {u"TForm126", u" Karbantartási adatok szűrése:"},
    {u"TForm128", u" Karbantartás adatok keresése:"},
    {u"Tquickreport129", u""},
    {u"Tquickreport130", u""},
    {u"TForm178", u""},
    {u"TForm183", u""},
    {u"TForm177", u" Számla adatok megoszlása /Szállító szerint/:"},
    {u"TForm179", u" Számla adatok megoszlása /Fizetés módja szerint/:"},
    {u"TForm180", u" Számla adatok megoszlása /Kereskedő azonosító szerint/:"},
    {u"TForm181", u" Dátumkategóriák megadása:"},
    {u"TForm182", u""},
    {u"TForm184", u" Dátumkategóriák megadása:"},
    {u"TForm185", u""},
    {u"TForm186", u" Dátumkategóriák megadása:"},
    {u"TForm187", u""},
    {u"TForm188", u" Összegkategóriák megadása:"},
    {u"TForm189", u""},
    {u"TForm190", u" Összegkategóriák megadása:"},
    {u"TForm191", u""},
    {u"TForm192", u" Összegkategóriák megadása:"},
    {u"TForm193", u""},
    {u"TForm85", u""},
    {u"TForm131", u""},
    {u"TForm132", u""},
    {u"TForm170", u""},
    {u"TForm171", u""},
    {u"TForm172", u""},
    {u"TForm173", u""},
    {u"TForm174", u""},
    {u"TForm175", u""},
    {u"TForm176", u""},
    {u"TForm194", u" Gyártó adatok megoszlása /Ország szerint/:"},
    {u"TForm195", u" Szállító adatok megoszlása /Település szerint/:"},
    {u"TForm196", u" Bevizsgálás adatok - összesítés:"},
    {u"TForm197", u" Bevizsgálás adatok megoszlása /Tervezett/:"},
    {u"TForm198", u" Bevizsgálás adatok megoszlása /Eredmény szerint/:"},
    {u"TForm199", u" Bevizsgálás adatok megoszlása /Osztályzat szerint/:"},
    {u"TForm200", u" Bevizsgálás adatok megoszlása /Karb. szüks./:"},
    {u"TForm201", u" Dátumkategóriák megadása:"},
    {u"TForm202", u""},
    {u"TForm203", u" Karbantartás adatok megoszlása /Eredmény szerint/:"},
    {u"TForm204", u" Karbantartás adatok megoszlása /Tervezett/:"},
    {u"TForm205", u" Dátumkategóriák megadása:"},
    {u"TForm206", u""},
    {u"TForm207", u" Motor adatok megoszlása /Gyártó szerint/:"},
    {u"TForm208", u" Motor adatok megoszlása /Szállító szerint/:"},
    {u"TForm209", u" Motor adatok megoszlása /Típus szerint/:"},
    {u"TForm210", u" Motor adatok megoszlása /Feszültség típus szerint/:"},
    {u"TForm211", u" Motor adatok megoszlása /Fázis szám szerint/:"},
    {u"TForm212", u" Motor adatok megoszlása /Feszültség szerint/:"},
    {u"TForm213", u" Motor adatok megoszlása /Fordulatszám szerint/:"},
    {u"TForm214", u" Motor adatok megoszlása /Szigetelési osztály szerint/:"},
    {u"TForm215", u" Motor adatok megoszlása /Védelmi besorolás szerint/:"},
    {u"TForm216", u" Motor adatok megoszlása /Építési forma szerint/:"},
    {u"TForm217", u" Motor adatok megoszlása /Forgórész típusa szerint/:"},
    {u"TForm218", u" Motor adatok megoszlása /Indítási mód szerint/:"},
    {u"TForm219", u" Motor adatok megoszlása /Szabályzás típusa szerint/:"},
    {u"TForm220", u" Motor adatok megoszlása /Szabályzó egység szerint/:"},
    {u"TForm221", u" Motor adatok megoszlása /Gyáregység szerint/:"},
    {u"TForm222", u" Motor adatok megoszlása /Üzem szerint/:"},
    {u"TForm223", u" Motor adatok megoszlása /Berendezés szerint/:"},
    {u"TForm224", u" Motor adatok megoszlása /Üzemelés szerint/:"},
    {u"TForm225", u" Motor adatok megoszlása /Raktári tárhely szerint/:"},
    {u"TForm226", u" Motor adatok megoszlása /Raktárban/:"},
    {u"TForm227", u" Motor adatok megoszlása /Állapot/:"},
    {u"TForm229", u" Motor adatok megoszlása /Hibás/:"},
    {u"TForm245", u" Dátumkategóriák megadása:"},
    {u"TForm246", u""},
    {u"TForm248", u" Dátumkategóriák megadása:"},
    {u"TForm249", u""},
    {u"TForm250", u" Árkategóriák megadása:"},
    {u"TForm251", u""},
    {u"TForm252", u" Teljesítmény kategóriák megadása:"},
    {u"TForm253", u""},
    {u"TForm254", u" Névl. áramf. kategóriák megadása:"},
    {u"TForm255", u""},
    {u"TForm256", u" Motor adatok - összesítés:"},
    {u"TForm257", u""},
    {u"TForm258", u""},
};

bool IsWindow(std::u16string_view ClassName) {
  return ClassName.starts_with(u"TForm");
}

std::u16string_view StubCaptionOf(std::u16string_view ClassName) {
  for (const TStartupItem& item : kStartup)
    if (item.ClassName == ClassName) return item.StubCaption;
  return {};
}

}  // namespace

TFormRegistry::TFormRegistry() {
  for (const TStartupItem& item : kStartup)
    if (IsWindow(item.ClassName))
      FEntries.push_back({item.ClassName, InstanceName(item.ClassName), nullptr, {}});
  Reset();
}

std::span<const std::u16string_view> TFormRegistry::ClassNames() {
  static const std::vector<std::u16string_view> names = [] {
    std::vector<std::u16string_view> list;
    for (const TStartupItem& item : kStartup)
      list.push_back(item.ClassName);
    return list;
  }();
  return names;
}

std::u16string TFormRegistry::InstanceName(std::u16string_view Name) {
  if (Name.size() > 1 && Name.front() == u'T') Name.remove_prefix(1);
  return std::u16string(Name);
}

TFormRegistry::Entry* TFormRegistry::Find(std::u16string_view Name) {
  const std::u16string instance = InstanceName(Name);
  for (Entry& entry : FEntries)
    if (entry.Instance == instance) return &entry;
  return nullptr;
}

const TFormRegistry::Entry* TFormRegistry::Find(std::u16string_view Name) const {
  return const_cast<TFormRegistry*>(this)->Find(Name);
}

TFormRegistry::Entry& TFormRegistry::Get(std::u16string_view Name) {
  Entry* entry = Find(Name);
  if (entry == nullptr) throw std::out_of_range("no window " + tvl::locale::ToSystemAnsi(Name));
  return *entry;
}

bool TFormRegistry::Contains(std::u16string_view Name) const {
  return Find(Name) != nullptr;
}

void TFormRegistry::SetFactory(std::u16string_view Name, TFactory Factory) {
  Get(Name).Factory = std::move(Factory);
}

tvl::ui::TForm& TFormRegistry::Form(std::u16string_view Name) {
  Entry& entry = Get(Name);
  if (tvl::ui::TForm* built = tvl::ui::Application().FindForm(entry.Instance)) return *built;
  return entry.Factory();
}

bool TFormRegistry::Built(std::u16string_view Name) const {
  const Entry* entry = Find(Name);
  return entry != nullptr && tvl::ui::Application().FindForm(entry->Instance) != nullptr;
}

bool TFormRegistry::Showing(std::u16string_view Name) const {
  const Entry* entry = Find(Name);
  if (entry == nullptr) return false;
  const tvl::ui::TForm* form = tvl::ui::Application().FindForm(entry->Instance);
  return form != nullptr && form->Showing();
}

bool TFormRegistry::Active(std::u16string_view Name) const {
  const Entry* entry = Find(Name);
  if (entry == nullptr) return false;
  const tvl::ui::TForm* form = tvl::ui::Application().FindForm(entry->Instance);
  return form != nullptr && form->Active();
}

TFormFlags& TFormRegistry::Flags(std::u16string_view Name) {
  return Get(Name).Flags;
}

void TFormRegistry::Reset() {
  for (Entry& entry : FEntries) {
    entry.Flags = {};
    const std::u16string_view className = entry.ClassName;
    const std::u16string_view caption = StubCaptionOf(className);
    entry.Factory = [className, caption]() -> tvl::ui::TForm& {
      return MakeStubForm(className, caption);
    };
  }
  // Windows written so far replace their stubs.
  RegisterLookupForms(*this);
  // Backup, restore, maintenance runs and the intro window.
  RegisterBackupForms(*this);
  RegisterRepairForms(*this);
  RegisterIntroForm(*this);
}

TFormRegistry& Forms() {
  static TFormRegistry registry;
  return registry;
}

}  // namespace tvl::app
