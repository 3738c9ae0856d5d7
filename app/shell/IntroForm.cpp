/*
 * Builds the intro window, reads the facts of the workstation and turns them into display texts.
 * The window reaches the system through Services(), one shared set of functions that
 * TScopedIntroServices exchanges for its own lifetime. The layout is made once in the constructor;
 * at each showing Fill reads the facts, writes the five values through the text functions and
 * looks for the system-information program. RegisterIntroForm has to run before the registry can
 * build the window.
 */
#include "app/shell/IntroForm.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/shell/FormRegistry.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Shell.h"
#include "platform/ui/StdCtrls.h"

namespace tvl::app {

namespace {

using namespace tvl::ui;

// Widens char by char without decoding, so Text has to be plain ASCII. It is used for the names
// from uname and for a formatted number.
std::u16string Ascii(std::string_view Text) {
  return std::u16string(Text.begin(), Text.end());
}

// The value after "Key" and its colon on the first line that starts with Key.
std::string ProcValue(const std::string& Path, std::string_view Key) {
  // A file that cannot be opened fails at the first getline and gives an empty string, just as a
  // key that is not found does; the numeric callers turn that into 0.
  std::ifstream in(Path);
  std::string line;
  while (std::getline(in, line)) {
    // Compares the start of the line only, so a Key that begins a longer key matches that one too.
    // With several processors listed, the first one's line wins.
    if (line.compare(0, Key.size(), Key) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    const size_t first = value.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : value.substr(first);
  }
  return {};
}

TIntroServices DefaultServices() {
  return {ReadSystemFacts, FindSystemInfoProgram,
          [](std::string_view Target) { return tvl::os::ShellOpen(Target); }};
}

TIntroServices& Services() {
  // One set for the whole program, returned by reference so that it can be swapped in place. The
  // window asks for it at the moment of use, so an exchange also reaches a window already built.
  static TIntroServices services = DefaultServices();
  return services;
}

class TForm102 : public TForm {
 public:
  TForm102() : TForm(u"Form102") {
    SetCaption(u" Bemutatkozás:");
    SetClientSize(440, 430);
    TPanel& upper = Create<TPanel>(u"Panel1");
    upper.SetBounds(8, 8, 424, 190);
    Place(upper, u"Label1", u"Tervalin", 10, 220, true);
    Place(upper, u"Label2", u"Villamos forgógépek nyilvántartása", 32, 220, true);
    Place(upper, u"Label3", u"V2.0.0.0", 54, 220, true);
    Place(upper, u"Label4", u"Tervalin fejlesztő", 90, 220, true);
    Place(upper, u"Label5", u"Magyarország", 110, 220, true);
    TButton& mail =
        Link(upper, u"Label6", u"info@tervalin.example", u"E-mail küldése a készítőnek !", 132);
    mail.OnClick = [](TComponent&) { Services().Open(kSupplierMail); };
    TButton& web =
        Link(upper, u"Label18", u"www.tervalin.example", u"Cím behívása böngésző programba !", 158);
    web.OnClick = [](TComponent&) { Services().Open(kSupplierWeb); };

    TPanel& system = Create<TPanel>(u"Panel2");
    system.SetBounds(8, 206, 424, 160);
    const std::u16string_view captions[] = {u"Operációs rendszer:", u"Processzor típusa:",
                                            u"Processzor sebessége:", u"Fizikai memória:",
                                            u"Memória használatban:"};
    const std::u16string_view names[] = {u"Label12", u"Label13", u"Label14", u"Label15",
                                         u"Label16"};
    for (int row = 0; row < 5; ++row) {
      TLabel& caption = system.Create<TLabel>(u"Label" + tvl::db::IntToStr(7 + row));
      caption.SetCaption(captions[row]);
      caption.SetBounds(10, 10 + row * 28, 150, 18);
      // Kept because Fill writes them later. The row number links caption and value: row 2 pairs
      // Label9 with Label14, both at height 66.
      FValues[row] = &system.Create<TLabel>(names[row]);
      FValues[row]->SetAlignment(TAlignment::taRightJustify);
      FValues[row]->SetBounds(165, 10 + row * 28, 245, 18);
    }

    TButton& close = Create<TButton>(u"BitBtn1");
    close.SetCaption(u"Befejezés");
    close.SetHint(u"Befejezés !");
    close.SetShowHint(true);
    close.SetBounds(8, 380, 120, 30);
    close.OnClick = [this](TComponent&) { Close(); };
    FInfo = &Create<TButton>(u"BitBtn2");
    // Names the Linux tools it starts rather than another platform's.
    FInfo->SetCaption(u"Rendszerinfó");
    FInfo->SetHint(u"Rendszerinformáció megjelenítése !");
    FInfo->SetShowHint(true);
    FInfo->SetBounds(312, 380, 120, 30);
    FInfo->OnClick = [this](TComponent&) {
      // The path is empty until the first showing, and stays so when no program is found.
      if (!FInfoProgram.empty()) Services().Open(FInfoProgram);
    };
    OnShow = [this](TComponent&) { Fill(); };
  }

 private:
  static TLabel& Place(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                       int Top, int Width, bool Centre) {
    TLabel& label = Parent.Create<TLabel>(Name);
    label.SetCaption(Caption);
    // Centres a 220 wide label on the 424 wide panel: (424 - 220) / 2 = 102. Link does the same
    // for its 200 wide buttons with 112.
    label.SetBounds(102, Top, Width, 18);
    if (Centre) label.SetAlignment(TAlignment::taCenter);
    return label;
  }
  static TButton& Link(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                       std::u16string_view Hint, int Top) {
    TButton& link = Parent.Create<TButton>(Name);
    link.SetCaption(Caption);
    link.SetHint(Hint);
    link.SetShowHint(true);
    link.SetBounds(112, Top, 200, 22);
    return link;
  }

  void Fill() {
    // Read once for all five values, so that they describe the same moment. The indexes below
    // follow the order of the captions in the constructor, not the order of these lines.
    const TSystemFacts facts = Services().Facts();
    FValues[0]->SetCaption(OperatingSystemText(facts));
    FValues[3]->SetCaption(MemoryText(facts));
    FValues[4]->SetCaption(MemoryLoadText(facts));
    FValues[2]->SetCaption(ClockSpeedText(facts));
    FValues[1]->SetCaption(ProcessorText(facts));
    // Looked up again at each showing, so a program installed meanwhile enables the button; the
    // click uses the path found here.
    FInfoProgram = Services().SystemInfoProgram();
    FInfo->SetEnabled(!FInfoProgram.empty());
  }

  TLabel* FValues[5] = {};
  TButton* FInfo = nullptr;
  std::string FInfoProgram;
};

}  // namespace

TSystemFacts ReadSystemFacts() {
  TSystemFacts facts;
  utsname name{};
  if (uname(&name) == 0) {
    facts.SystemName = Ascii(name.sysname);
    facts.KernelRelease = Ascii(name.release);
  }
  facts.ProcessorFamily = std::atoi(ProcValue("/proc/cpuinfo", "cpu family").c_str());
  // The tab belongs to the key: it keeps the "model name" line from matching.
  facts.ProcessorModel = std::atoi(ProcValue("/proc/cpuinfo", "model\t").c_str());
  facts.ClockMHz = std::atof(ProcValue("/proc/cpuinfo", "cpu MHz").c_str());
  const uint64_t totalKB =
      std::strtoull(ProcValue("/proc/meminfo", "MemTotal").c_str(), nullptr, 10);
  const uint64_t availableKB =
      std::strtoull(ProcValue("/proc/meminfo", "MemAvailable").c_str(), nullptr, 10);
  facts.TotalMemoryBytes = totalKB * 1024;
  // A total of zero would divide by zero, and more available than total would wrap round in
  // unsigned arithmetic; in both cases the load stays 0. With 16000000 KB in total and 12000000
  // available it is 4000000 * 100 / 16000000 = 25, fractions cut off.
  if (totalKB > 0 && availableKB <= totalKB)
    facts.MemoryLoad = static_cast<int32_t>((totalKB - availableKB) * 100 / totalKB);
  return facts;
}

std::string FindSystemInfoProgram() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  // The program is the outer loop, so hardinfo in the last directory still wins over lshw-gtk in
  // the first.
  for (const char* program : {"hardinfo", "lshw-gtk"}) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      const std::string candidate = dir + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return {};
}

TScopedIntroServices::TScopedIntroServices(TIntroServices Services)
    : FPrevious(std::move(Services)) {
  // FPrevious comes in with the new set and leaves with the old one. The parameter hides the
  // function of the same name, hence the qualified call.
  std::swap(FPrevious, tvl::app::Services());
}

TScopedIntroServices::~TScopedIntroServices() {
  // Puts the former set back. Nested objects have to end in reverse order, or an older set would
  // be installed again too early.
  std::swap(FPrevious, Services());
}

std::u16string OperatingSystemText(const TSystemFacts& Facts) {
  return Facts.SystemName + u"  (" + Facts.KernelRelease + u")";
}

std::u16string ProcessorText(const TSystemFacts& Facts) {
  return tvl::db::IntToStr(Facts.ProcessorFamily) + u"  Rev. " +
         tvl::db::IntToStr(Facts.ProcessorModel);
}

std::u16string ClockSpeedText(const TSystemFacts& Facts) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MHz", Facts.ClockMHz);
  std::u16string result = Ascii(text);
  // The Hungarian decimal comma.
  for (char16_t& c : result)
    if (c == u'.') c = u',';
  return result;
}

std::u16string MemoryText(const TSystemFacts& Facts) {
  // Groups of three digits apart by the Hungarian thousands separator, a
  // no-break space.
  const std::u16string digits =
      tvl::db::IntToStr(static_cast<int64_t>(Facts.TotalMemoryBytes / 1024));
  std::u16string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in where the digits left are a multiple of three: 16384000 has eight
    // digits, so before the third and the sixth, giving 16 384 000. The test on i keeps one from
    // leading a number such as 384000.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += u'\u00a0';
    grouped += digits[i];
  }
  return grouped + u" KB";
}

std::u16string MemoryLoadText(const TSystemFacts& Facts) {
  return tvl::db::IntToStr(Facts.MemoryLoad) + u" %";
}

void RegisterIntroForm(TFormRegistry& Registry) {
  Registry.SetFactory(u"TForm102", []() -> TForm& { return Application().CreateForm<TForm102>(); });
}

}  // namespace tvl::app
