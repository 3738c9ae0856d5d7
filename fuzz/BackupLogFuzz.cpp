// The backup log as its viewer reads it. Input: the log file. Every line
// ends up as one line of the text shown, and the count shown is theirs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/shell/BackupForms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  int count = -1;
  const std::u16string text = tvl::app::BackupLogText(bytes, count);
  const auto ends = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  const int lines = ends + (!bytes.empty() && bytes.back() != '\n' ? 1 : 0);
  if (count != lines) std::abort();
  const auto breaks = static_cast<int>(std::count(text.begin(), text.end(), u'\n'));
  if (breaks != std::max(count - 1, 0) || text.size() > bytes.size()) std::abort();
  return 0;
}
