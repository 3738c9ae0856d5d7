// The intro window TForm102: the program's name and version, the
// supplier's contact lines, and what the workstation offers (system and
// kernel, processor family and model, clock speed, physical memory and the
// share in use), read afresh at each showing.
//
// Used on the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tvl::app {

class TFormRegistry;

struct TSystemFacts {
  std::u16string SystemName;     // "Linux"
  std::u16string KernelRelease;  // "6.1.0-18-amd64"
  int32_t ProcessorFamily = 0;
  int32_t ProcessorModel = 0;
  double ClockMHz = 0;  // as the system reports it, never measured here
  uint64_t TotalMemoryBytes = 0;
  int32_t MemoryLoad = 0;  // percent in use
};

// The facts of this workstation: uname, /proc/cpuinfo and /proc/meminfo.
TSystemFacts ReadSystemFacts();

// The system-information program: the first of hardinfo and lshw-gtk on
// PATH, as a full path; empty when neither is there.
std::string FindSystemInfoProgram();

// What the window reads and starts; tests replace it.
struct TIntroServices {
  std::function<TSystemFacts()> Facts;
  std::function<std::string()> SystemInfoProgram;
  // Opens a mail or web address, or starts a program.
  std::function<bool(std::string_view Target)> Open;
};

// Installs Services for the lifetime of the object.
class TScopedIntroServices {
 public:
  explicit TScopedIntroServices(TIntroServices Services);
  ~TScopedIntroServices();
  TScopedIntroServices(const TScopedIntroServices&) = delete;
  TScopedIntroServices& operator=(const TScopedIntroServices&) = delete;

 private:
  TIntroServices FPrevious;
};

// The texts of the five values.
std::u16string OperatingSystemText(const TSystemFacts& Facts);
std::u16string ProcessorText(const TSystemFacts& Facts);
std::u16string ClockSpeedText(const TSystemFacts& Facts);
std::u16string MemoryText(const TSystemFacts& Facts);
std::u16string MemoryLoadText(const TSystemFacts& Facts);

// The supplier's addresses behind the two links.
inline constexpr std::string_view kSupplierMail = "mailto:info@tervalin.example";
inline constexpr std::string_view kSupplierWeb = "https://www.tervalin.example";

// Gives TForm102 its real factory.
void RegisterIntroForm(TFormRegistry& Registry);

}  // namespace tvl::app
