// The maintenance runs over the open table components: re-indexing
// (TForm257, every index of the 26 indexed tables) and repair (TForm258,
// 38 tables rebuilt). Each table gets a start line, then its error or
// success line, in the memo; the run ends with the number of failed tables.
// "Indul" works once per showing.
//
// Used on the user-interface thread only.
#pragma once

#include <functional>
#include <string_view>

namespace tvl::app {

class TFormRegistry;

// Called before each index rebuild (Index the index's name) and each table
// rebuild (Index empty); raising makes that step fail. Tests use it to show
// how a run goes on after a failure.
using TMaintenanceHook = std::function<void(std::u16string_view Table, std::u16string_view Index)>;

// Installs Hook for the lifetime of the object (nullptr: none).
class TScopedMaintenanceHook {
 public:
  explicit TScopedMaintenanceHook(TMaintenanceHook Hook);
  ~TScopedMaintenanceHook();
  TScopedMaintenanceHook(const TScopedMaintenanceHook&) = delete;
  TScopedMaintenanceHook& operator=(const TScopedMaintenanceHook&) = delete;

 private:
  TMaintenanceHook FPrevious;
};

// Gives TForm257 and TForm258 their real factories.
void RegisterRepairForms(TFormRegistry& Registry);

}  // namespace tvl::app
