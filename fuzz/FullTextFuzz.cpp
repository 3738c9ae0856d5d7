// Full-text indexes from arbitrary bytes, and search expressions over a
// small index. The first byte picks the input's kind: even, the rest is an
// index file that is opened, searched, walked and written; odd, the rest is
// a search expression (UTF-16, little-endian) evaluated both ways and by
// the relation-table search. Damage
// must end in the engine's errors, never in a crash, a hang or an
// allocation without bound.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/TdbBookmarkList.h"
#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/tables/TdbFullText.h"
#include "engine/tables/TdbFullTextSearch.h"
#include "engine/tables/TdbRelTableFullText.h"
#include "fuzz/FuzzFileEnv.h"
#include "tests/engine/tables/FullTextFakeDictionary.h"

namespace {

using tdb::fulltext_test::TFakeDictionary;

constexpr int32_t kRecords = 64;

tdb::TTdbBlobDataList Texts(std::u16string Column1, std::u16string Column2) {
  tdb::TTdbBlobDataList list(2);
  list[0].FieldNo = 1;
  list[0].WideData = std::move(Column1);
  list[1].FieldNo = 2;
  list[1].WideData = std::move(Column2);
  return list;
}

// A dictionary holding the words a damaged file may refer to.
std::unique_ptr<TFakeDictionary> SomeWords() {
  auto d = std::make_unique<TFakeDictionary>(true, 20);
  for (const char16_t* w : {u"alpha", u"beta", u"gamma", u"alphabet", u"delta", u"a", u"ab"})
    d->Append(w);
  return d;
}

void Search(tdb::TTdbFulltextIndex& Index, std::u16string_view Expression) {
  tdb::TTdbFulltextResult result(kRecords);
  Index.Search(Expression, ~uint64_t{0}, result);
  Index.Search(Expression, 3, result);
  tdb::TTdbBookmarkList bookmarks;
  std::vector<int32_t> ranks;
  Index.Search(Expression, ~uint64_t{0}, bookmarks, &ranks, kRecords);
}

// Words in their index order, each with two records.
class TWords final : public tdb::ITdbRelTableWords, public tdb::ITdbRelTableLinks {
 public:
  bool Seek(std::u16string_view Prefix, std::u16string& Word, int32_t& WordId) override {
    FAt = 0;
    while (FAt < kWords.size() && tdb::dwCompareText(kWords[FAt], Prefix) < 0)
      ++FAt;
    return Current(Word, WordId);
  }
  bool Next(std::u16string& Word, int32_t& WordId) override {
    ++FAt;
    return Current(Word, WordId);
  }
  void ForEachItem(int32_t WordId, const std::function<void(int32_t, uint16_t)>& Item) override {
    Item(WordId, 1);
    Item(WordId * 7, 2);
  }

 private:
  bool Current(std::u16string& Word, int32_t& WordId) {
    if (FAt >= kWords.size()) return false;
    Word = kWords[FAt];
    WordId = static_cast<int32_t>(FAt) + 1;
    return true;
  }
  const std::vector<std::u16string> kWords = {u"a",        u"ab",   u"alpha",
                                              u"alphabet", u"beta", u"delta"};
  size_t FAt = 0;
};

void DamagedFile(tdb_fuzz::FileEnv& Env, const uint8_t* Data, size_t Size) {
  Env.Write("f.tdbf", Data, Size);
  tdb::TTdbFulltextIndex index(u"f", Env.Client(u"f.tdbf"), 6);
  index.SetFileName(u"f.tdbf");
  try {
    index.Open();
  } catch (const tdb::ETdbEngine&) {
    return;
  }
  try {
    index.SetDictionaryAccessor(SomeWords());
    int32_t items = 0, wrong = 0;
    index.CheckTree(items, wrong);
    (void)index.MaxRecordNo();
    Search(index, u"alpha* beta+gamma,-delta");
    index.StartScan();
    index.InsertStrings(Texts(u"alpha beta", u"gamma"), 3);
    index.UpdateStrings(Texts(u"alpha beta", u"gamma"), Texts(u"delta", u"alpha"), 5);
    index.RemoveStrings(Texts(u"ab a", u"beta"), 1);
    index.ApplyScan({}, 0, 0, 0);
    index.Undo();
  } catch (const tdb::Exception&) {
    // The engine's errors, and the tree's own for pages it cannot load.
  }
}

tdb::TTdbFulltextIndex& SmallIndex(tdb_fuzz::FileEnv& Env) {
  static std::unique_ptr<tdb::TTdbFulltextIndex> index = [&] {
    auto ix = std::make_unique<tdb::TTdbFulltextIndex>(u"s", Env.Client(u"s.tdbf"), 6);
    ix->SetFileName(u"s.tdbf");
    ix->SetColumns({1, 2});
    ix->NewFile();
    ix->SetDictionaryAccessor(std::make_unique<TFakeDictionary>(true, 20));
    ix->StartScan();
    const char16_t* words[] = {u"alpha", u"beta", u"gamma", u"alphabet", u"delta", u"a", u"ab"};
    for (int32_t r = 1; r <= kRecords; ++r)
      ix->InsertStrings(
          Texts(std::u16string(words[r % 7]) + u" " + words[(r * 3) % 7], words[(r * 5) % 7]), r);
    ix->ApplyScan({}, 0, 0, 0);
    return ix;
  }();
  return *index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static tdb_fuzz::FileEnv Env;
  if (Size < 1) return 0;
  if ((Data[0] & 1) == 0) {
    DamagedFile(Env, Data + 1, Size - 1);
    return 0;
  }
  std::u16string expression;
  for (size_t i = 1; i + 1 < Size && expression.size() < 256; i += 2)
    expression.push_back(static_cast<char16_t>(Data[i] | (Data[i + 1] << 8)));
  Search(SmallIndex(Env), expression);
  TWords words;
  tdb::TRelTableFullTextSearch relSearch(words, {&words, nullptr});
  tdb::TTdbBitArray bits(kRecords + 1, false);
  (void)relSearch.Evaluate(expression, bits);
  return 0;
}
