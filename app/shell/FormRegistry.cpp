/*
 * Keeps one entry, with flags and a factory, for each window class of the start-up list and hands
 * out the window itself, built on first demand. Construction fills the entries, then sorts
 * pointers to them by instance name, then registers the factories, because each later step relies
 * on the one before. Lookups by class or instance name go through that sorted index. The windows
 * themselves are not held here; whether one exists is asked of the application by instance name
 * each time.
 */
#include "app/shell/FormRegistry.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "app/shell/BackupForms.h"
#include "app/shell/IntroForm.h"
#include "app/shell/LookupForms.h"
#include "app/shell/RepairForms.h"
#include "platform/locale/CodePages.h"

namespace tvl::app {

namespace {

// The start-up list: windows, report templates and the data module in the
// order the program creates them, the main window first.
constexpr std::u16string_view kStartup[] = {
    u"TForm1",          u"TForm3",          u"TForm4",          u"TForm5",
    u"TForm6",          u"TForm7",          u"TForm8",          u"TForm9",
    u"TForm10",         u"TForm11",         u"TForm12",         u"TForm36",
    u"TForm14",         u"TForm15",         u"TForm16",         u"TForm68",
    u"TForm74",         u"TForm148",        u"TForm159",        u"TForm162",
    u"TForm163",        u"TForm166",        u"TForm120",        u"TForm123",
    u"TForm124",        u"TForm127",        u"TDataModule2",    u"TForm102",
    u"TForm240",        u"TForm230",        u"TForm231",        u"TForm232",
    u"TForm233",        u"TForm234",        u"TForm236",        u"TForm241",
    u"TQuickReport237", u"TForm238",        u"TForm239",        u"TQuickReport235",
    u"TForm244",        u"TForm242",        u"TForm243",        u"TForm29",
    u"TForm247",        u"TForm31",         u"TForm30",         u"TForm32",
    u"TForm33",         u"TForm34",         u"TForm35",         u"TForm53",
    u"TForm54",         u"TForm55",         u"TForm56",         u"TForm57",
    u"TForm58",         u"TForm39",         u"TForm13",         u"TForm900",
    u"TForm66",         u"TForm70",         u"TForm67",         u"TForm86",
    u"TForm146",        u"TQuickReport147", u"TForm133",        u"TQuickReport134",
    u"TForm87",         u"TForm88",         u"TForm89",         u"TForm90",
    u"TForm80",         u"TForm69",         u"TForm71",         u"TQuickReport72",
    u"TForm73",         u"Tquickreport75",  u"Tquickreport76",  u"Tquickreport77",
    u"Tquickreport78",  u"Tquickreport79",  u"Tquickreport81",  u"Tquickreport82",
    u"TQuickReport149", u"TQuickReport150", u"TQuickReport151", u"TQuickReport92",
    u"TQuickReport91",  u"TQuickReport93",  u"TQuickReport94",  u"TQuickReport95",
    u"TQuickReport96",  u"TQuickReport97",  u"TQuickReport98",  u"TQuickReport99",
    u"TQuickReport100", u"TQuickReport101", u"TQuickReport103", u"TForm135",
    u"TForm136",        u"Tquickreport105", u"Tquickreport104", u"Tquickreport106",
    u"Tquickreport107", u"Tquickreport108", u"Tquickreport109", u"Tquickreport110",
    u"TForm111",        u"TForm137",        u"TForm138",        u"Tquickreport139",
    u"Tquickreport140", u"TForm142",        u"TForm143",        u"TForm144",
    u"TForm145",        u"TQuickReport228", u"TForm153",        u"TForm152",
    u"TForm112",        u"TForm164",        u"TForm113",        u"TForm59",
    u"TForm154",        u"TForm155",        u"Tquickreport156", u"TForm157",
    u"TForm158",        u"TForm160",        u"TForm161",        u"Tquickreport165",
    u"Tquickreport167", u"Tquickreport168", u"TForm169",        u"TForm114",
    u"TForm115",        u"TForm116",        u"TForm117",        u"Tquickreport118",
    u"TForm119",        u"TForm121",        u"TForm122",        u"Tquickreport125",
    u"TForm126",        u"TForm128",        u"Tquickreport129", u"Tquickreport130",
    u"TForm178",        u"TForm183",        u"TForm177",        u"TForm179",
    u"TForm180",        u"TForm181",        u"TForm182",        u"TForm184",
    u"TForm185",        u"TForm186",        u"TForm187",        u"TForm188",
    u"TForm189",        u"TForm190",        u"TForm191",        u"TForm192",
    u"TForm193",        u"TForm85",         u"TForm131",        u"TForm132",
    u"TForm170",        u"TForm171",        u"TForm172",        u"TForm173",
    u"TForm174",        u"TForm175",        u"TForm176",        u"TForm194",
    u"TForm195",        u"TForm196",        u"TForm197",        u"TForm198",
    u"TForm199",        u"TForm200",        u"TForm201",        u"TForm202",
    u"TForm203",        u"TForm204",        u"TForm205",        u"TForm206",
    u"TForm207",        u"TForm208",        u"TForm209",        u"TForm210",
    u"TForm211",        u"TForm212",        u"TForm213",        u"TForm214",
    u"TForm215",        u"TForm216",        u"TForm217",        u"TForm218",
    u"TForm219",        u"TForm220",        u"TForm221",        u"TForm222",
    u"TForm223",        u"TForm224",        u"TForm225",        u"TForm226",
    u"TForm227",        u"TForm229",        u"TForm245",        u"TForm246",
    u"TForm248",        u"TForm249",        u"TForm250",        u"TForm251",
    u"TForm252",        u"TForm253",        u"TForm254",        u"TForm255",
    u"TForm256",        u"TForm257",        u"TForm258",
};

// "Form155" of "TForm155" or "Form155".
std::u16string_view InstanceOf(std::u16string_view Name) {
  // A single leading capital T goes and a lone "T" stays. The result views the characters of Name
  // and must not outlive them.
  if (Name.size() > 1 && Name.front() == u'T') Name.remove_prefix(1);
  return Name;
}

// Leaves out the data module and the report templates, so a lookup of TDataModule2 or
// TQuickReport72 finds no entry.
bool IsWindow(std::u16string_view ClassName) {
  return ClassName.starts_with(u"TForm");
}

}  // namespace

TFormRegistry::TFormRegistry() {
  for (std::u16string_view className : kStartup)
    if (IsWindow(className)) FEntries.push_back({className, InstanceName(className), nullptr, {}});
  // The addresses are taken in a second loop because adding an entry could move the earlier ones;
  // for the same reason FEntries must not grow afterwards.
  for (Entry& entry : FEntries)
    FByInstance.push_back(&entry);
  // Sorted as text, not by number: Form1, Form10, Form102, Form3. Find must search with the same
  // order.
  std::ranges::sort(FByInstance, std::less<>{}, &Entry::Instance);
  // Comes last: the registration functions are given this registry, and SetFactory searches the
  // sorted index.
  Reset();
}

// Gives the whole start-up list in its order, data module and report templates included. The list
// is static, so the span stays valid until the program ends.
std::span<const std::u16string_view> TFormRegistry::ClassNames() {
  static const std::vector<std::u16string_view> names = [] {
    std::vector<std::u16string_view> list;
    for (std::u16string_view className : kStartup)
      list.push_back(className);
    return list;
  }();
  return names;
}

std::u16string TFormRegistry::InstanceName(std::u16string_view Name) {
  return std::u16string(InstanceOf(Name));
}

TFormRegistry::Entry* TFormRegistry::Find(std::u16string_view Name) {
  const std::u16string_view instance = InstanceOf(Name);
  // The search gives the first instance not below the wanted one, which may be another window or
  // the end, hence both tests below: "Form60", which is not listed, lands on Form66 and gives
  // null.
  const auto it = std::ranges::lower_bound(FByInstance, instance, std::less<>{}, &Entry::Instance);
  return it != FByInstance.end() && (*it)->Instance == instance ? *it : nullptr;
}

const TFormRegistry::Entry* TFormRegistry::Find(std::u16string_view Name) const {
  return const_cast<TFormRegistry*>(this)->Find(Name);
}

// SetFactory, Form and Flags raise out_of_range through here for an unknown name, where Contains,
// Built, Showing and Active answer false.
TFormRegistry::Entry& TFormRegistry::Get(std::u16string_view Name) {
  Entry* entry = Find(Name);
  if (entry == nullptr) throw std::out_of_range("no window " + tvl::locale::ToSystemAnsi(Name));
  return *entry;
}

bool TFormRegistry::Contains(std::u16string_view Name) const {
  return Find(Name) != nullptr;
}

void TFormRegistry::SetFactory(std::u16string_view Name, TFactory Factory) {
  // Replaces an earlier factory; a window already built stays, since Form looks for it before it
  // turns to the factory.
  Get(Name).Factory = std::move(Factory);
}

// The factory must build a window whose name is the entry's instance name, such as Form59 for
// TForm59; under another name the next call would not find it and would build a second one.
tvl::ui::TForm& TFormRegistry::Form(std::u16string_view Name) {
  Entry& entry = Get(Name);
  if (tvl::ui::TForm* built = tvl::ui::Application().FindForm(entry.Instance)) return *built;
  if (!entry.Factory)
    throw std::logic_error("no window class is registered for " +
                           tvl::locale::ToSystemAnsi(entry.ClassName));
  return entry.Factory();
}

bool TFormRegistry::Built(std::u16string_view Name) const {
  const Entry* entry = Find(Name);
  return entry != nullptr && tvl::ui::Application().FindForm(entry->Instance) != nullptr;
}

// An unknown name, a window not yet built and a hidden one all give false, and nothing is built by
// asking.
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

// The reference leads into the entry itself: changes made through it stay until Reset, which
// overwrites the flags in place.
TFormFlags& TFormRegistry::Flags(std::u16string_view Name) {
  return Get(Name).Flags;
}

void TFormRegistry::Reset() {
  // Clearing comes before registering, or the new factories would be lost. Windows already built
  // are not touched, and factories the program set itself must be set again afterwards.
  for (Entry& entry : FEntries) {
    entry.Flags = {};
    entry.Factory = nullptr;
  }
  // The shell's own windows; the program registers the others
  // (ProgramWindows.h).
  RegisterLookupForms(*this);
  // Backup, restore, maintenance runs and the intro window.
  RegisterBackupForms(*this);
  RegisterRepairForms(*this);
  RegisterIntroForm(*this);
}

std::vector<std::u16string_view> TFormRegistry::Unregistered() const {
  std::vector<std::u16string_view> names;
  // Runs over FEntries rather than the sorted index, so the names come in start-up order.
  for (const Entry& entry : FEntries)
    if (!entry.Factory) names.push_back(entry.ClassName);
  return names;
}

// Created at the first call. The constructor runs the registration functions, so they must use the
// registry handed to them: calling Forms() there would enter the initialisation of this static
// again, which is undefined behaviour.
TFormRegistry& Forms() {
  static TFormRegistry registry;
  return registry;
}

}  // namespace tvl::app
