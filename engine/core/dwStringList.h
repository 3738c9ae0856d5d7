// The run-time library's string list, with what the engine uses of it: a
// growable list of wide strings and its comma text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tdb {

class TStringList {
 public:
  TStringList() = default;

  // Appends S; returns its index.
  int32_t Add(std::u16string S);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Raises EListError "List index out of bounds (%d)" outside 0..Count-1.
  const std::u16string& Strings(int32_t Index) const;
  const std::u16string& operator[](int32_t Index) const { return Strings(Index); }
  void Delete(int32_t Index);
  void Clear() { FItems.clear(); }

  // The items separated by commas. An item holding a blank, a control
  // character, a comma or a double quote is written in double quotes with
  // its double quotes doubled; a list of one empty item is "".
  std::u16string CommaText() const;
  // Replaces the items by those of Value: items are separated by commas and,
  // outside double quotes, by blanks and control characters; a comma at
  // the very end adds an empty item.
  void SetCommaText(std::u16string_view Value);

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<std::u16string> FItems;
};

}  // namespace tdb
