// A fresh directory and page cache with full-text indexes over a fake
// dictionary, for the full-text suites.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/tables/TdbFullText.h"
#include "tests/engine/core/PageCacheFixture.h"
#include "tests/engine/tables/FullTextFakeDictionary.h"

namespace tdb::fulltext_test {

// One entry with its word spelled out, so that indexes over different
// dictionaries compare.
using TEntryView = std::tuple<std::u16string, int32_t, int32_t, uint64_t>;

class FullTextFixture : public pagecache_test::PageCacheFixture {
 protected:
  void TearDown() override {
    FIndexes.clear();
    PageCacheFixture::TearDown();
  }

  // A new open index file Name at Level over Columns with a fresh fake
  // dictionary (wide unless Ansi), which Dictionary() then answers.
  TTdbFulltextIndex& NewIndex(std::u16string_view Name, int16_t Level,
                              const TTdbColumnNoList& Columns, int32_t Width = 40,
                              bool Wide = true) {
    auto index = std::make_unique<TTdbFulltextIndex>(std::u16string(Name), Client(Name), Level);
    index->SetFileName(std::u16string(Name));
    index->SetColumns(Columns);
    index->SetDictionaryName(u"Words");
    index->NewFile();
    Attach(*index, Width, Wide);
    FIndexes.push_back(std::move(index));
    return *FIndexes.back();
  }
  // A new dictionary for Index.
  TFakeDictionary& Attach(TTdbFulltextIndex& Index, int32_t Width = 40, bool Wide = true) {
    auto dictionary = std::make_unique<TFakeDictionary>(Wide, Width);
    TFakeDictionary& d = *dictionary;
    Index.SetDictionaryAccessor(std::move(dictionary));
    return d;
  }
  static TFakeDictionary& Dictionary(TTdbFulltextIndex& Index) {
    return static_cast<TFakeDictionary&>(*Index.DictionaryAccessor());
  }

  // Every entry of the index, sorted. With FoldCase the words are upper-
  // cased: dictionaries that met "x" and "X" in different order spell their
  // shared word differently.
  static std::vector<TEntryView> Entries(TTdbFulltextIndex& Index, bool FoldCase = false) {
    std::vector<TEntryView> out;
    TFakeDictionary& d = Dictionary(Index);
    for (int32_t id = 1; id <= static_cast<int32_t>(d.Words.size()); ++id) {
      std::u16string word = d.Keyword(id);
      if (FoldCase)
        for (char16_t& c : word)
          c = dwUpCaseCharW(c);
      TTdbFulltextEntry e;
      for (bool ok = Index.FindEntry(id, 0, e); ok; ok = Index.NextEntry(e))
        out.emplace_back(word, e.RecordNo, e.Frequency, e.Mask);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // One text per column.
  static TTdbBlobDataList Texts(const std::map<int32_t, std::u16string>& ByColumn) {
    TTdbBlobDataList list;
    for (const auto& [column, text] : ByColumn)
      list.push_back(TTdbBlobData{column, {}, text});
    return list;
  }

  std::vector<std::unique_ptr<TTdbFulltextIndex>> FIndexes;
};

}  // namespace tdb::fulltext_test
