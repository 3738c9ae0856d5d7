/*
 * Drives a full-text index through its write cycle and compares the entries it holds with expected
 * ones. StartScan opens a scan, InsertStrings, RemoveStrings and UpdateStrings collect changes in
 * a buffer, and ApplyScan looks the words up in the dictionary and writes the entries;
 * TakeBackScan returns to the state at StartScan. Entries are read back through the fake
 * dictionary, whose switches provoke failures halfway. Further tests reopen, damage and clear
 * index files and walk the dictionary with patterns.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwUnicode.h"
#include "tests/engine/core/TestUtil.h"
#include "tests/engine/tables/FullTextFixture.h"

namespace tdb::fulltext_test {
namespace {

using tdb_test::ErrorCodeOf;

class FullTextIndex : public FullTextFixture {};

using TEntries = std::vector<TEntryView>;
// All 64 column bits. Level 5 entries read back with this mask, because they do not record
// columns.
constexpr uint64_t kAll = ~uint64_t{0};

// ---------------------------------------------------------------------------
// Incremental maintenance equals a rebuild.

TEST_F(FullTextIndex, IncrementalIndexEqualsRebuildAfterRandomWrites) {
  // "motor" and "MOTOR" share one dictionary word, so their counts must add up. The accented words
  // and those with punctuation inside exercise collation and splitting.
  const std::vector<std::u16string> vocabulary = {
      u"motor", u"MOTOR", u"stator", u"rotor", u"tekercs", u"ház",  u"csapágy",
      u"olaj",  u"szűrő", u"a",      u"b-c",   u"x.y",     u"long", u"ÉKEZET"};
  struct Case {
    const char* Name;
    int Steps;
    uint32_t Records;
    uint32_t ApplyOneIn;  // 0: one batch at the end
  };
  // The buffer keeps its references in blocks of a few thousand; one batch
  // of many writes holds references of one word, and of one record, on both
  // sides of a block's end.
  const Case cases[] = {{"small batches", 300, 40, 7}, {"one batch of many blocks", 3000, 1500, 0}};
  for (const Case& c : cases)
    for (int16_t level : {5, 6}) {
      for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << c.Name << ", level " << level << " seed " << seed);
        // A fixed seed and plain remainders of the generator's output repeat the same writes on
        // each run, so a failing trace can be replayed.
        std::mt19937 rng(seed);
        auto text = [&] {
          std::u16string t;
          // Zero to four words. Zero gives an empty text, and a word drawn twice gives a frequency
          // above 1.
          const int n = static_cast<int>(rng() % 5);
          for (int i = 0; i < n; ++i) {
            if (i) t += (rng() % 2) ? u" " : u", ";
            t += vocabulary[rng() % vocabulary.size()];
          }
          return t;
        };
        // Column 4 is not indexed.
        auto record = [&] { return Texts({{1, text()}, {2, text()}, {3, text()}, {4, text()}}); };
        // Each run needs its own file in the shared directory: "small batches" at level 5 with
        // seed 1 becomes "incs51", and its rebuild "incs51r".
        const std::u16string name = u"inc" + std::u16string(1, char16_t(c.Name[0])) +
                                    std::u16string(1, char16_t(u'0' + level)) +
                                    std::u16string(1, char16_t(u'0' + seed));
        TTdbFulltextIndex& inc = NewIndex(name, level, {1, 2, 3});
        // Holds the texts each record has now. Removals and updates must pass exactly these old
        // texts, since the index subtracts the words it is given.
        std::map<int32_t, TTdbBlobDataList> model;
        inc.StartScan();
        for (int step = 0; step < c.Steps; ++step) {
          const int32_t rec = static_cast<int32_t>(rng() % c.Records) + 1;
          auto it = model.find(rec);
          if (it == model.end()) {
            model[rec] = record();
            inc.InsertStrings(model[rec], rec);
          } else if (rng() % 3 == 0) {
            // The removal reads the old texts through the iterator, so it must come before the
            // erase.
            inc.RemoveStrings(it->second, rec);
            model.erase(it);
          } else {
            TTdbBlobDataList next = record();
            // Sometimes only one column changes.
            if (rng() % 2) {
              next = it->second;
              // Index 3 is column 4, which is not indexed, so such an update must leave the
              // entries as they were.
              next[rng() % 4].WideData = text();
            }
            inc.UpdateStrings(it->second, next, rec);
            it->second = next;
          }
          // The zero test comes first, which also avoids a division by zero in the one-batch case.
          // With 7, about every seventh step applies what has gathered.
          if (c.ApplyOneIn != 0 && rng() % c.ApplyOneIn == 0) inc.ApplyScan({}, 0, 0, 0);
        }
        // Writes whatever is still buffered after the last random apply; without it the comparison
        // would miss those changes.
        inc.ApplyScan({}, 0, 0, 0);
        inc.Flush();

        TTdbFulltextIndex& full = NewIndex(name + u"r", level, {1, 2, 3});
        // Batches of a few records, each within one block of references.
        full.StartScan();
        int32_t batched = 0;
        for (const auto& [rec, texts] : model) {
          full.InsertStrings(texts, rec);
          if (++batched % 20 == 0) full.ApplyScan({}, 0, 0, 0);
        }
        full.ApplyScan({}, 0, 0, 0);
        // Words are compared by spelling because the two dictionaries number them in different
        // order, and upper-cased because the first spelling met is the one stored.
        const TEntries expected = Entries(full, true);
        // Two empty lists would be equal and prove nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Entries(inc, true), expected);
        int32_t items = 0, wrong = 0;
        // Entries reaches only words the dictionary knows, while the tree check counts all items.
        // Equal totals show that no entry is left under an unknown word id.
        inc.CheckTree(items, wrong);
        EXPECT_EQ(items, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(wrong, 0);
      }
    }
}

// ---------------------------------------------------------------------------
// Changes of one record.

TEST_F(FullTextIndex, ReplaceTouchesOnlyWhatChanged) {
  TTdbFulltextIndex& ix = NewIndex(u"r.tdbf", 6, {1, 2});
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"keep move gone"}}), 7);
  ix.ApplyScan({}, 0, 0, 0);
  // Each expected entry reads word, record, frequency, column mask; column 1 owns bit 0.
  EXPECT_EQ(Entries(ix), (TEntries{{u"gone", 7, 1, 1}, {u"keep", 7, 1, 1}, {u"move", 7, 1, 1}}));

  // "keep" stays in column 1: no dictionary lookup, no entry written.
  // "move" leaves column 1 for column 2; "gone" leaves the record.
  const int32_t seeks = Dictionary(ix).Seeks;
  ix.UpdateStrings(Texts({{1, u"keep move gone"}}), Texts({{1, u"keep"}, {2, u"move"}}), 7);
  ix.ApplyScan({}, 0, 0, 0);
  EXPECT_EQ(Entries(ix), (TEntries{{u"keep", 7, 1, 1}, {u"move", 7, 1, 2}}));
  // One lookup for "move" and one for "gone". The removal of "move" from column 1 and its
  // insertion into column 2 are merged into a single change of one word.
  EXPECT_EQ(Dictionary(ix).Seeks, seeks + 2);
}

TEST_F(FullTextIndex, CountsAndMasksOfEntries) {
  struct Case {
    const char* Name;
    int16_t Level;
    int32_t Columns;
    std::u16string Text;  // into column 1, inserted Times times into record 1
    int32_t Times;
    int32_t Frequency;
    uint64_t Mask;
    int32_t EntrySize;
  };
  // 300 occurrences exceed what one byte can count, so the cases show where the count stops at 255
  // and where 300 survives.
  std::u16string w300;
  for (int i = 0; i < 300; ++i)
    w300 += u"w ";
  const Case cases[] = {
      {"old level: 16-bit count, every column", 5, 3, u"w w", 1, 2, kAll, 10},
      {"old level: count read capped at 255", 5, 3, w300, 1, 255, kAll, 10},
      {"level 6, 8 columns: one byte each", 6, 8, u"w w w", 1, 3, 1, 10},
      {"level 6, 8 columns: count stored as 255", 6, 8, w300, 1, 255, 1, 10},
      {"level 6, 9 columns: 16-bit count", 6, 9, w300, 1, 300, 1, 12},
      {"level 6, 17 columns", 6, 17, u"w", 2, 2, 1, 14},
      {"level 6, 64 columns", 6, 64, u"w", 1, 1, 1, 18},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTdbColumnNoList columns;
    // Column 1 comes first in the list and therefore owns bit 0, which gives mask 1 in all the
    // level 6 cases.
    for (int16_t i = 1; i <= c.Columns; ++i)
      columns.push_back(i);
    TTdbFulltextIndex& ix =
        NewIndex(u"c" + std::u16string(1, char16_t(u'a' + n++)), c.Level, columns);
    EXPECT_EQ(ix.EntrySize(), c.EntrySize);
    ix.StartScan();
    // Repeated inserts into one record add up: "w" inserted twice gives one entry with frequency
    // 2.
    for (int i = 0; i < c.Times; ++i)
      ix.InsertStrings(Texts({{1, c.Text}}), 1);
    ix.ApplyScan({}, 0, 0, 0);
    EXPECT_EQ(Entries(ix), (TEntries{{u"w", 1, c.Frequency, c.Mask}}));
  }
}

TEST_F(FullTextIndex, WordsOfSeveralColumnsAndRecords) {
  // Bits follow the position in this list and not the column number. "a" in record 1 occurs once
  // in column 1 and once in column 3, so its frequency is 2 and its mask 2 + 1 = 3.
  TTdbFulltextIndex& ix = NewIndex(u"m.tdbf", 6, {3, 1});
  ix.StartScan();
  // Column 3 owns bit 0, column 1 bit 1; column 2 is not indexed.
  ix.InsertStrings(Texts({{1, u"a b"}, {2, u"a c"}, {3, u"a"}}), 1);
  ix.InsertStrings(Texts({{1, u"b"}}), 2);
  ix.ApplyScan({}, 0, 0, 0);
  EXPECT_EQ(Entries(ix), (TEntries{{u"a", 1, 2, 3}, {u"b", 1, 1, 2}, {u"b", 2, 1, 2}}));
  // Removing every occurrence drops the entry; none with count 0 stays.
  ix.RemoveStrings(Texts({{1, u"a b"}, {3, u"a"}}), 1);
  ix.ApplyScan({}, 0, 0, 0);
  EXPECT_EQ(Entries(ix), (TEntries{{u"b", 2, 1, 2}}));
}

TEST_F(FullTextIndex, AnsiAndWideTextsMeetInTheDictionaryWidth) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide dictionary" : "ANSI dictionary");
    TTdbFulltextIndex& ix = NewIndex(wide ? u"w.tdbf" : u"a.tdbf", 6, {1, 2}, 40, wide);
    ix.StartScan();
    TTdbBlobDataList texts(2);
    texts[0].FieldNo = 1;
    texts[0].AnsiData =
        "f\xFB"
        "z";  // "fűz" in Windows-1250
    texts[1].FieldNo = 2;
    texts[1].WideData = u"fűz";
    ix.InsertStrings(texts, 1);
    ix.ApplyScan({}, 0, 0, 0);
    // A single entry shows that both forms were converted to the same word: one occurrence per
    // column gives frequency 2, and bits 0 and 1 give mask 3.
    EXPECT_EQ(Entries(ix), (TEntries{{u"fűz", 1, 2, 3}}));
  }
}

TEST_F(FullTextIndex, LongWordsShareTheirCutDictionaryRecord) {
  // With a keyword width of 5, "abcdefgh" and "abcdexyz" both become "abcde". They count as two
  // occurrences in record 1, and the uncut "abcde" of record 2 finds the same dictionary record.
  TTdbFulltextIndex& ix = NewIndex(u"l.tdbf", 6, {1}, 5);
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"abcdefgh abcdexyz"}}), 1);
  ix.InsertStrings(Texts({{1, u"abcde"}}), 2);
  ix.ApplyScan({}, 0, 0, 0);
  EXPECT_EQ(Dictionary(ix).Words, std::vector<std::u16string>{u"abcde"});
  EXPECT_EQ(Entries(ix), (TEntries{{u"abcde", 1, 2, 1}, {u"abcde", 2, 1, 1}}));
}

TEST_F(FullTextIndex, WithoutAutoInsertOnlyKnownWordsAreIndexed) {
  TTdbFulltextIndex& ix = NewIndex(u"k.tdbf", 6, {1});
  // The word is put straight into the dictionary, since with automatic insertion off the apply
  // will not add any. An unknown word is then passed over without an error.
  Dictionary(ix).Append(u"known");
  ix.SetAutoInsert(false);
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"known unknown"}}), 3);
  ix.ApplyScan({}, 0, 0, 0);
  EXPECT_EQ(Entries(ix), (TEntries{{u"known", 3, 1, 1}}));
  EXPECT_EQ(Dictionary(ix).Words.size(), 1u);
}

// ---------------------------------------------------------------------------
// Applying the buffer.

TEST_F(FullTextIndex, ApplyWithoutDictionaryLockKeepsTheBuffer) {
  TTdbFulltextIndex& ix = NewIndex(u"p.tdbf", 6, {1});
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"one two"}}), 1);
  // The first switch refuses the lock itself. The second fails after the lock was granted, so the
  // apply has to release it on its way out. The loop takes pointers to the two members to run the
  // same checks on both.
  for (auto fail : {&TFakeDictionary::Lockable, &TFakeDictionary::IndexOpens}) {
    Dictionary(ix).*fail = false;
    EXPECT_EQ(ErrorCodeOf([&] { ix.ApplyScan({}, 0, 0, 0); }), kTdbeNonCritical);
    Dictionary(ix).*fail = true;
    EXPECT_EQ(Dictionary(ix).Locks, 0);
    // Both words are still waiting, so a later apply can write them without the caller inserting
    // the texts again.
    EXPECT_EQ(ix.GetCurrentWordCount(), 2);
  }
  ix.ApplyScan({}, 0, 0, 0);
  EXPECT_EQ(Entries(ix), (TEntries{{u"one", 1, 1, 1}, {u"two", 1, 1, 1}}));
  EXPECT_EQ(ix.GetCurrentWordCount(), 0);
}

TEST_F(FullTextIndex, RetriedApplyWritesEachChangeOnce) {
  TTdbFulltextIndex& ix = NewIndex(u"t.tdbf", 6, {1});
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"a b c"}}), 1);
  ix.InsertStrings(Texts({{1, u"a b c"}}), 2);
  // The second new word cannot be appended: the apply fails after "a".
  Dictionary(ix).AppendsLeft = 1;
  EXPECT_ANY_THROW(ix.ApplyScan({}, 0, 0, 0));
  // The failure happens while the dictionary is locked, and the lock must not outlive the
  // exception.
  EXPECT_EQ(Dictionary(ix).Locks, 0);
  Dictionary(ix).AppendsLeft = -1;
  ix.ApplyScan({}, 0, 0, 0);
  // Frequency 1 for "a" is the point: its entries were written by the failed apply, and counting
  // them again in the retry would give 2.
  EXPECT_EQ(Entries(ix), (TEntries{{u"a", 1, 1, 1},
                                   {u"a", 2, 1, 1},
                                   {u"b", 1, 1, 1},
                                   {u"b", 2, 1, 1},
                                   {u"c", 1, 1, 1},
                                   {u"c", 2, 1, 1}}));
}

TEST_F(FullTextIndex, TakeBackRestoresTheEntriesOfAPartlyFailedApply) {
  TTdbFulltextIndex& ix = NewIndex(u"t.tdbf", 6, {1, 2});
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"a b"}, {2, u"b"}}), 1);
  ix.ApplyScan({}, 0, 0, 0);
  const TEntries before = Entries(ix);
  // The new scan marks the state that TakeBackScan returns to. The entries applied before it are
  // no longer part of what can be taken back.
  ix.StartScan();
  // "a" goes, "b" leaves column 2, then the new word "c" cannot be added.
  ix.UpdateStrings(Texts({{1, u"a b"}, {2, u"b"}}), Texts({{1, u"b c"}}), 1);
  Dictionary(ix).AppendsLeft = 0;
  EXPECT_ANY_THROW(ix.ApplyScan({}, 0, 0, 0));
  // Confirms that the failed apply had already changed entries. Otherwise the take-back below
  // would only have to empty the buffer.
  EXPECT_NE(Entries(ix), before);
  ix.TakeBackScan();
  EXPECT_EQ(Entries(ix), before);
  EXPECT_EQ(ix.GetCurrentWordCount(), 0);
  // What was applied and kept before the scan started stays.
  Dictionary(ix).AppendsLeft = -1;
  ix.TakeBackScan();
  EXPECT_EQ(Entries(ix), before);
}

TEST_F(FullTextIndex, ApplyReportsProgressEveryHundredWords) {
  TTdbFulltextIndex& ix = NewIndex(u"g.tdbf", 6, {1});
  std::u16string text;
  // Makes 250 different words, from "wAa" to "wJp", that stay different when case is ignored.
  // Repeated words would be merged and shift the progress calls.
  for (int i = 0; i < 250; ++i)
    text += u"w" + std::u16string(1, char16_t(u'A' + i / 26)) +
            std::u16string(1, char16_t(u'a' + i % 26)) + u" ";
  ix.StartScan();
  ix.InsertStrings(Texts({{1, text}}), 1);
  std::vector<std::pair<int32_t, int32_t>> calls;
  ix.ApplyScan(
      [&](int32_t Position, int32_t Total) {
        calls.emplace_back(Position, Total);
        return int16_t{0};
      },
      10, 110, 500);
  // Positions run from 10 towards 110 in proportion to the words done: 10 + 100 * 0 / 250 = 10,
  // then 50 after 100 words and 90 after 200. The total of 500 is passed through, and no call
  // follows for the last 50 words.
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{10, 500}, {50, 500}, {90, 500}}));
}

// ---------------------------------------------------------------------------
// Settings and the file.

TEST_F(FullTextIndex, SettingsSurviveReopen) {
  TTdbFulltextIndex& ix = NewIndex(u"s.tdbf", 6, {4, 2, 9});
  ix.SetSeparators(u" \x01\u00A0;x");
  ix.SetAutoInsert(false);
  ix.SetDictionaryName(u"Szótár");
  ix.Flush();
  ix.Close();
  ix.Open();
  // The order must survive as well as the numbers, because a column's bit in stored masks is its
  // position here.
  EXPECT_EQ(ix.Columns(), (TTdbColumnNoList{4, 2, 9}));
  // U+0001 and U+00A0 are dropped from the setting; FullSeparators puts the fixed prefix in front
  // of what remains.
  EXPECT_EQ(ix.Separators(), u" ;x");
  EXPECT_EQ(ix.FullSeparators(), std::u16string(TdbFullTextSeparatorPrefix()) + u" ;x");
  EXPECT_FALSE(ix.AutoInsert());
  EXPECT_EQ(ix.DictionaryName(), u"Szótár");
  EXPECT_FALSE(ix.WideDictionary());
  EXPECT_TRUE(ix.IncludesColumn(9));
  EXPECT_FALSE(ix.IncludesColumn(3));
  EXPECT_FALSE(ix.IncludesColumn(10));
  // Column 2 is second in the list and column 9 third, so the mask is 2 + 4 = 6. An empty column
  // list stands for every column.
  EXPECT_EQ(ix.CalcColumnMask({2, 9}), 6u);
  EXPECT_EQ(ix.CalcColumnMask({}), kAll);

  // Reads the file past the page cache, to check what the flush put on disk: the magic number,
  // then the level as a 16-bit value.
  std::ifstream f(DiskPath("s.tdbf"), std::ios::binary);
  uint8_t head[6];
  f.read(reinterpret_cast<char*>(head), 6);
  EXPECT_EQ(TdwMemory::ReadInt32(head, 0), 0x00E537AF);
  EXPECT_EQ(TdwMemory::ReadInt16(head, 4), 6);
}

TEST_F(FullTextIndex, OldLevelsKeepTheirFixedSeparators) {
  TTdbFulltextIndex& ix = NewIndex(u"o.ift", 5, {1});
  EXPECT_EQ(ix.FullSeparators(), TdbFullTextSeparatorsOld());
  EXPECT_EQ(ErrorCodeOf([&] { ix.SetSeparators(u";"); }), kTdbeNotSupportedByLevel);
  ix.Close();
  ix.Open();
  EXPECT_EQ(ix.FullSeparators(), TdbFullTextSeparatorsOld());
  // "?" and "*" are no separators below level 6.
  Attach(ix);
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"mi? a*b c-d"}}), 1);
  ix.ApplyScan({}, 0, 0, 0);
  EXPECT_EQ(
      Entries(ix),
      (TEntries{
          {u"a*b", 1, 1, kAll}, {u"c", 1, 1, kAll}, {u"d", 1, 1, kAll}, {u"mi?", 1, 1, kAll}}));
}

TEST_F(FullTextIndex, RefusedSettings) {
  TTdbFulltextIndex& ix = NewIndex(u"x.tdbf", 6, {1, 2});
  // A column mask has 64 bits, so 65 columns are refused and the earlier list stays in force. The
  // list of 64 is accepted although it names column 1 each time.
  TTdbColumnNoList many(65, 1);
  EXPECT_EQ(ErrorCodeOf([&] { ix.SetColumns(many); }), kTdbeNotSupportedByLevel);
  EXPECT_EQ(ix.Columns(), (TTdbColumnNoList{1, 2}));
  many.pop_back();
  EXPECT_NO_THROW(ix.SetColumns(many));

  auto d = std::make_unique<TFakeDictionary>(true, 40);
  d->HasIndex = false;
  // A missing keyword index is reported as a general exception with a message and not as an engine
  // error. The engine handler stands first so that it gets such an error before the general one.
  try {
    ix.SetDictionaryAccessor(std::move(d));
    ADD_FAILURE() << "no exception";
  } catch (const ETdbEngine&) {
    ADD_FAILURE() << "an engine error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Full-text index needs index on keyword column in dictionary table");
  }
}

TEST_F(FullTextIndex, DamagedFilesFailToOpenWith28) {
  struct Case {
    const char* Name;
    int32_t Offset;  // in page 0; -1: the file is cut to Size bytes
    std::string Bytes;
    int32_t Size;
  };
  // Behind the 6 bytes of magic and level and the 24 bytes of tree header.
  const int32_t settings = 6 + 24;
  // Explicit lengths are needed because the bytes contain zeros, which would end a plain literal.
  // Values are 16-bit with the low byte first: 41 00 is 65 columns and FF FF is -1. The separators
  // start after the count and two column numbers of 2 bytes each. Key size 12 is that of an index
  // with 9 columns, while this one has 2.
  const Case cases[] = {
      {"wrong magic", 0, std::string("\x00\x00\x00\x00", 4), 0},
      {"level 3", 4, std::string("\x03\x00", 2), 0},
      {"level 7", 4, std::string("\x07\x00", 2), 0},
      {"65 columns", settings, std::string("\x41\x00", 2), 0},
      {"negative column count", settings, std::string("\xFF\xFF", 2), 0},
      {"column 0", settings + 2, std::string("\x00\x00", 2), 0},
      {"separators beyond the page", settings + 2 + 4, std::string("\xFF\x7F", 2), 0},
      {"key size of another layout", 6 + 4, std::string("\x0C\x00", 2), 0},
      {"truncated", -1, "", 10},
      {"empty", -1, "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string name = u"d" + std::u16string(1, char16_t(u'a' + n++)) + u".tdbf";
    TTdbFulltextIndex& ix = NewIndex(name, 6, {1, 2});
    ix.Flush();
    ix.Close();
    const std::string path = DiskPath(dwUtf16ToUtf8(name));
    if (c.Offset >= 0) {
      // Opening for both input and output keeps the existing content; output alone would truncate
      // the file, and each case must damage only its own bytes.
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(c.Offset);
      f.write(c.Bytes.data(), static_cast<std::streamsize>(c.Bytes.size()));
    } else {
      std::filesystem::resize_file(path, static_cast<uintmax_t>(c.Size));
    }
    EXPECT_EQ(ErrorCodeOf([&] { ix.Open(); }), kTdbeInconsistentIndexDefinition);
    EXPECT_FALSE(ix.IsOpen());
  }
}

// ---------------------------------------------------------------------------
// Words of the dictionary.

TEST_F(FullTextIndex, FindWordWalksTheMatchingDictionaryWords) {
  TTdbFulltextIndex& ix = NewIndex(u"f.tdbf", 6, {1}, 6);
  for (const char16_t* w : {u"bar", u"abc", u"abd", u"ab", u"abcdef", u"axc", u"Abx", u"b"})
    Dictionary(ix).Append(w);
  struct Case {
    std::u16string Pattern;
    std::vector<std::u16string> Words;
  };
  // Results come in keyword-index order, not in order of appending, so "Abx" follows "abd"
  // although case differs. "?" stands for exactly one character, and a pattern longer than the
  // width of 6 is cut like the words: "abcdefgh" finds "abcdef".
  const Case cases[] = {
      {u"ab*", {u"ab", u"abc", u"abcdef", u"abd", u"Abx"}},
      {u"a?c", {u"abc", u"axc"}},
      {u"ab", {u"ab"}},
      {u"*", {u"ab", u"abc", u"abcdef", u"abd", u"Abx", u"axc", u"b", u"bar"}},
      {u"?", {u"b"}},
      {u"abcdefgh", {u"abcdef"}},
      {u"z*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dwUtf16ToUtf8(c.Pattern));
    std::vector<std::u16string> found;
    // Each pattern starts with an empty word and record 0. The same two variables are handed back
    // on each call so that the walk goes on from the last match until the result is no longer
    // positive.
    std::u16string word;
    int32_t recNo = 0;
    for (int32_t r = ix.FindWord(c.Pattern, word, recNo); r > 0;
         r = ix.FindWord(c.Pattern, word, recNo)) {
      EXPECT_EQ(r, recNo);
      found.push_back(Dictionary(ix).Keyword(r));
    }
    EXPECT_EQ(found, c.Words);
  }
}

TEST_F(FullTextIndex, ClearEmptiesIndexAndDictionary) {
  TTdbFulltextIndex& ix = NewIndex(u"e.tdbf", 6, {1});
  ix.StartScan();
  ix.InsertStrings(Texts({{1, u"x y"}}), 1);
  ix.ApplyScan({}, 0, 0, 0);
  ix.ClearDictionary();
  ix.Clear();
  EXPECT_TRUE(Dictionary(ix).Words.empty());
  EXPECT_EQ(ix.MaxRecordNo(), 0);
  // Starting from -1 makes the check fail if the tree check leaves the count unset.
  int32_t items = -1, wrong = -1;
  ix.CheckTree(items, wrong);
  EXPECT_EQ(items, 0);
}

}  // namespace
}  // namespace tdb::fulltext_test
