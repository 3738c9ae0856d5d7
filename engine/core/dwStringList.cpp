/*
 * Keeps a list of wide strings and turns it into comma text and back. CommaText quotes the items
 * that a separator inside would split, and SetCommaText clears the list and reads items one by one
 * through Add. Access by index checks the range first.
 */
#include "engine/core/dwStringList.h"

#include "engine/core/dwExceptions.h"

namespace tdb {

namespace {

bool IsBlank(char16_t C) {
  return C <= u' ';
}

bool NeedsQuotes(std::u16string_view S) {
  for (char16_t c : S)
    if (c <= u' ' || c == u',' || c == u'"') return true;
  return false;
}

}  // namespace

int32_t TStringList::Add(std::u16string S) {
  FItems.push_back(std::move(S));
  return Count() - 1;
}

const std::u16string& TStringList::Strings(int32_t Index) const {
  if (Index < 0 || Index >= Count()) dwListIndexError(Index);
  return FItems[Index];
}

void TStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) dwListIndexError(Index);
  FItems.erase(FItems.begin() + Index);
}

std::u16string TStringList::CommaText() const {
  // Plain joining would give the empty text here, which SetCommaText reads as a list without
  // items.
  if (Count() == 1 && FItems[0].empty()) return u"\"\"";
  std::u16string out;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) out += u',';
    const std::u16string& item = FItems[i];
    if (!NeedsQuotes(item)) {
      out += item;
      continue;
    }
    out += u'"';
    for (char16_t c : item) {
      if (c == u'"') out += u'"';
      out += c;
    }
    out += u'"';
  }
  return out;
}

void TStringList::SetCommaText(std::u16string_view Value) {
  Clear();
  // The text ends at a zero character, as the run-time library's does.
  Value = Value.substr(0, Value.find(u'\0'));
  size_t p = 0;
  const size_t n = Value.size();
  while (p < n && IsBlank(Value[p]))
    ++p;
  // Each pass adds one item and takes the comma behind it. An unquoted item is empty only when it
  // stands at a comma, as in "a,,b", so the pass still moves on.
  while (p < n) {
    std::u16string item;
    if (Value[p] == u'"') {
      // Up to the closing quote; a doubled quote stands for one.
      ++p;
      while (p < n) {
        if (Value[p] == u'"') {
          if (p + 1 < n && Value[p + 1] == u'"') {
            item += u'"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += Value[p++];
      }
    } else {
      size_t start = p;
      while (p < n && Value[p] > u' ' && Value[p] != u',')
        ++p;
      item.assign(Value.substr(start, p - start));
    }
    Add(std::move(item));
    while (p < n && IsBlank(Value[p]))
      ++p;
    if (p < n && Value[p] == u',') {
      // Nothing follows this comma, so the loop would end without the empty item: "a," gives "a"
      // and an empty one.
      if (p + 1 == n) Add(u"");
      do {
        ++p;
      } while (p < n && IsBlank(Value[p]));
    }
  }
}

}  // namespace tdb
