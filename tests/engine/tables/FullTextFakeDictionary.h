// A dictionary table in memory for the full-text suites and the fuzz
// target: keywords by record number (record id = record number) and a
// keyword index ordered by the column's collation, ties by record number.
// Switches make its lock, its index or its appends fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dwStrUtils.h"
#include "engine/tables/TdbFullText.h"
#include "platform/locale/CodePages.h"

namespace tdb::fulltext_test {

// Keeps the keywords in Words in the order they were appended, while FOrder lists their record
// numbers in index order. Append extends both. Seek sets FCursor to a place in FOrder and Next
// moves it on; both answer through Current, so a walk over the index is one Seek followed by Next
// calls until 0 comes back. Tests set the public switches and read the counters directly.
class TFakeDictionary final : public ITdbFullTextDictionary {
 public:
  TFakeDictionary(bool Wide, int32_t Width, uint32_t Locale = kBuiltInLocale,
                  TStrCmpOptions Options = 0)
      : FWide(Wide), FWidth(Width), FLocale(Locale), FOptions(Options) {}

  bool IsWide() override { return FWide; }
  int32_t KeywordWidth() override { return FWidth; }
  uint32_t Locale() override { return FLocale; }
  TStrCmpOptions StrCmpOptions() override { return FOptions; }
  bool HasKeywordIndex() override { return HasIndex; }
  int16_t WaitWrite() override {
    // A refused lock leaves Locks unchanged, so Locks is 0 again exactly when each granted lock
    // has been released.
    if (!Lockable) return -32;
    ++Locks;
    return 0;
  }
  int16_t EndWrite() override {
    --Locks;
    return 0;
  }
  bool OpenKeywordIndex() override { return IndexOpens; }
  int32_t Seek(std::u16string_view Word, int32_t RecNo, std::u16string& Keyword) override {
    ++Seeks;
    // Finds the first entry not below (Word, RecNo). The searched value 0 is a dummy, as the
    // comparison uses the captured word and record. RecNo 0 thus lands on the first record of an
    // equal word.
    FCursor = static_cast<size_t>(
        std::lower_bound(FOrder.begin(), FOrder.end(), 0,
                         [&](int32_t Rec, int) { return Less(Rec, Word, RecNo); }) -
        FOrder.begin());
    return Current(Keyword);
  }
  int32_t Next(std::u16string& Keyword) override {
    if (FCursor < FOrder.size()) ++FCursor;
    return Current(Keyword);
  }
  int32_t RecordId(int32_t RecNo) override { return RecNo; }
  int32_t Append(std::u16string_view Word) override {
    if (AppendsLeft == 0) return -34;
    // A negative count is not decremented, so it stays unlimited.
    if (AppendsLeft > 0) --AppendsLeft;
    std::u16string w(Word.substr(0, static_cast<size_t>(FWidth)));
    // The round trip stores what the ANSI code page can hold, so later comparisons see the same
    // text as a real ANSI column.
    if (!FWide) w = tvl::locale::FromSystemAnsi(tvl::locale::ToSystemAnsi(w));
    Words.push_back(w);
    const auto rec = static_cast<int32_t>(Words.size());
    // The new record has the highest number, so it goes behind existing equal keywords.
    FOrder.insert(std::lower_bound(FOrder.begin(), FOrder.end(), 0,
                                   [&](int32_t Rec, int) { return Less(Rec, w, rec); }),
                  rec);
    return rec;
  }
  void Clear() override {
    Words.clear();
    FOrder.clear();
  }

  // The keyword of word id (record) Id.
  const std::u16string& Keyword(int32_t Id) const { return Words.at(static_cast<size_t>(Id) - 1); }
  int32_t Compare(std::u16string_view A, std::u16string_view B) const {
    if (FWide)
      return dwCompareStrW(A.data(), B.data(), static_cast<int32_t>(A.size()), FOptions, FLocale,
                           static_cast<int32_t>(B.size()));
    const std::string a = tvl::locale::ToSystemAnsi(A), b = tvl::locale::ToSystemAnsi(B);
    return dwCompareStrA(a.data(), b.data(), static_cast<int32_t>(a.size()), FOptions, FLocale,
                         static_cast<int32_t>(b.size()));
  }

  std::vector<std::u16string> Words;
  bool Lockable = true;
  bool IndexOpens = true;
  bool HasIndex = true;
  int32_t AppendsLeft = -1;  // negative: no limit
  int32_t Locks = 0;
  int32_t Seeks = 0;

 private:
  // Record Rec sorts before (Word, RecNo).
  bool Less(int32_t Rec, std::u16string_view Word, int32_t RecNo) const {
    const int32_t c = Compare(Keyword(Rec), Word);
    return c < 0 || (c == 0 && Rec < RecNo);
  }
  int32_t Current(std::u16string& Keyword) {
    // Record numbers start at 1, which leaves 0 free to mean the end of the index.
    if (FCursor >= FOrder.size()) return 0;
    Keyword = this->Keyword(FOrder[FCursor]);
    return FOrder[FCursor];
  }

  bool FWide;
  int32_t FWidth;
  uint32_t FLocale;
  TStrCmpOptions FOptions;
  std::vector<int32_t> FOrder;  // record numbers in keyword-index order
  size_t FCursor = 0;
};

}  // namespace tdb::fulltext_test
