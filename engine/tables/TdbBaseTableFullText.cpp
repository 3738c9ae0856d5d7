// The base table's full-text indexes: making, opening, numbering, deleting
// and rebuilding them, keeping them in step with the record writes, and the
// full-text search. The index file and its keyword buffer are in
// TdbFullText, the search language in TdbFullTextSearch.
#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbBitArray.h"
#include "engine/core/TdbData.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbFullTextSearch.h"
#include "engine/tables/TdbRelTableFullText.h"
#include "platform/locale/CodePages.h"

namespace tdb {

namespace {

// A rebuild writes its words once the buffer holds more than this many.
constexpr int32_t kRefreshBatchWords = 10000;

// The result for an engine error raised by a build: the error an inner step
// set already, or E.
int16_t BuildFailure(TTdbServices& Services, const ETdbEngine& E) {
  // An inner step that has already recorded its error raises kTdbeNonCritical only as a carrier,
  // so the recorded code is what goes back, negated: a last error of 50 gives -50. With another
  // code, or nothing recorded, E itself is recorded and its result returned.
  return E.Code() == kTdbeNonCritical && Services.LastErrorCode() > 0
             ? static_cast<int16_t>(-Services.LastErrorCode())
             : Services.SetLastError(E);
}

// The dictionary table of a full-text index, reached through the catalog
// by name: the catalog may close and reopen it under another relation
// index, so the relation is looked up again whenever it moved. Over a
// relation given directly (the word list of the relation-table scheme,
// read for one search) it stays on that relation.
class TRelationDictionary final : public ITdbFullTextDictionary {
 public:
  // FFixed stays null here, which is what sends Relation() through the catalog on each use. The
  // name is kept beside the index because the index alone cannot tell whether it still means the
  // same table.
  TRelationDictionary(ITdbCatalog& Catalog, TTdbRltnIdx RltnIdx, std::u16string Name)
      : FCatalog(&Catalog), FRltnIdx(RltnIdx), FName(std::move(Name)) {}
  // FCatalog stays null in this form; Relation() returns FFixed before it would touch the catalog.
  // The relation is not owned and has to outlive this object.
  explicit TRelationDictionary(TTdbRelation& Fixed) : FFixed(&Fixed) {}

  bool IsWide() override { return Relation().GetDataType(1) == kTdbColWideString; }
  // SHRT_MAX stands for "no limit" and is returned both for an unbounded string column and for a
  // column whose type is not a string type at all.
  int32_t KeywordWidth() override {
    const auto* type = dynamic_cast<const TTdbStringType*>(Relation().GetColumnDef(1)->DataType());
    if (type == nullptr || type->IsUnbounded()) return SHRT_MAX;
    return type->MaxLength();
  }
  uint32_t Locale() override { return Relation().GetColumnDef(1)->LocaleId(); }
  TStrCmpOptions StrCmpOptions() override { return Relation().GetColumnDef(1)->StrCmpOptions(); }
  // More than a question: the index found is kept in FIndexNo, and OpenKeywordIndex, Seek and Next
  // work on that number. It has to be called before them, or KeywordIndex raises. An index counts
  // only when its sort number is at least 0 and below kTdbNativeSortNo.
  bool HasKeywordIndex() override {
    TTdbRelation& r = Relation();
    if (r.ColumnCount() < 1) return false;
    const int16_t type = r.GetDataType(1);
    if (type != kTdbColString && type != kTdbColWideString) return false;
    const TTdbSortNo found = r.FindIndex(r.GetFieldName(1), TdbOptionBit(tifoNoReverse));
    FIndexNo = found >= 0 && found < kTdbNativeSortNo ? static_cast<TTdbIndexNo>(found) : -1;
    return FIndexNo >= 0;
  }
  int16_t WaitWrite() override { return Relation().WaitWrite(); }
  int16_t EndWrite() override { return Relation().EndWrite(); }
  bool OpenKeywordIndex() override {
    return FIndexNo >= 0 && Relation().CheckIndexOpen(FIndexNo, false);
  }
  // Builds a key from Word and RecNo, lets the index step overwrite it with the key it found, then
  // reads that key's record. Keyword receives the word actually found, which need not equal Word,
  // so the caller has to compare. The result is the dictionary's record number, or 0 when there is
  // no such key.
  int32_t Seek(std::u16string_view Word, int32_t RecNo, std::u16string& Keyword) override {
    TTdbRelation& r = Relation();
    TTdbIndexFile& file = KeywordIndex(r);
    SetKeyword(r, Word);
    const TTdbSortDef& def = *file.IndexDef();
    // The same buffer takes the search key and receives the found one, so it is made as large as
    // the larger of the two sizes the index reports.
    FKey.assign(static_cast<size_t>(std::max<int32_t>(def.Size(), file.IndSize())), 0);
    r.CalcIndexInfo(FRecord, def, RecNo, FKey);
    FPositioned = Step(r, [&] { return file.Suche_Index(FKey.data()); });
    return Current(r, Keyword);
  }
  // Goes on from the key the last Seek or Next left in FKey. Once a step finds nothing FPositioned
  // is false, and further calls return 0 without touching the index until a Seek succeeds again.
  int32_t Next(std::u16string& Keyword) override {
    if (!FPositioned) return 0;
    TTdbRelation& r = Relation();
    TTdbIndexFile& file = KeywordIndex(r);
    FPositioned = Step(r, [&] { return file.Naechster_Index(FKey.data()); });
    return Current(r, Keyword);
  }
  int32_t RecordId(int32_t RecNo) override {
    TTdbRelation& r = Relation();
    // Without a record-id column the word is named by its record number,
    // which equals the id the dictionary would draw.
    if (!r.HasRecordId()) return RecNo;
    const int32_t id = r.ReadRecordId(RecNo);
    if (id < 0) TdbRaise(kTdbeNonCritical);
    return id;
  }
  // InitRecord fills the fresh record first and SetKeyword is told not to clean it, or the values
  // InitRecord put there, such as a record id, would be wiped. Failure comes back as a negative
  // code, not as an exception.
  int32_t Append(std::u16string_view Word) override {
    TTdbRelation& r = Relation();
    FRecord.assign(static_cast<size_t>(r.RecordSize()), 0);
    if (r.InitRecord(FRecord, r.HasRecordId()) < 0) return kTdbErrorAlreadySet;
    SetKeyword(r, Word, false);
    return r.AppendRecord(FRecord, nullptr);
  }
  void Clear() override {
    if (Relation().ClearDat() < 0) TdbRaise(kTdbeNonCritical);
  }

 private:
  // Returns a reference that is good for the current call only and must not be kept. For example,
  // a dictionary opened as 7, closed and reopened as 9: the lookup of 7 gives nothing or a table
  // of another name, so FName is looked up and FRltnIdx becomes 9.
  TTdbRelation& Relation() {
    if (FFixed != nullptr) return *FFixed;
    TTdbRelation* r = FCatalog->GetRelation(FRltnIdx);
    if (r == nullptr || !r->IsSameTableName(FName)) {
      FRltnIdx = FCatalog->FindRltnIdx(FName);
      r = FCatalog->GetRelation(FRltnIdx);
      if (r == nullptr) TdbRaise(kTdbeTableNotFound, FName);
    }
    return *r;
  }
  // Raises unless HasKeywordIndex has found an index before and that index can be opened. The
  // index file belongs to the relation.
  TTdbIndexFile& KeywordIndex(TTdbRelation& R) {
    if (FIndexNo < 0 || !R.CheckIndexOpen(FIndexNo, false)) TdbRaise(kTdbeNonCritical);
    return *R.GetIndexFile(FIndexNo);
  }
  // Column 1 of the work record := Word (a fresh record when Clean).
  void SetKeyword(TTdbRelation& R, std::u16string_view Word, bool Clean = true) {
    if (Clean) FRecord.assign(static_cast<size_t>(R.RecordSize()), 0);
    // A narrow column stores the word in the system's ANSI code page, so it is converted here on
    // the way in and converted back in Current on the way out.
    if (R.GetDataType(1) == kTdbColWideString)
      R.SetWideString(FRecord, 1, Word, false);
    else
      R.SetAnsiString(FRecord, 1, tvl::locale::ToSystemAnsi(Word), false);
  }
  // One index step under a read lock; true when it found a key.
  template <typename TStepFn>
  bool Step(TTdbRelation& R, TStepFn&& Fn) {
    if (R.WaitRead() < 0) TdbRaise(kTdbeNonCritical);
    const int16_t result = Fn();
    // The lock is given back before the result is looked at, so a failed step raises with no read
    // lock left behind. A positive result means that no key was found, which is not an error.
    R.EndRead();
    if (result < 0) TdbRaise(kTdbeNonCritical);
    return result == 0;
  }
  // The record of the current key and its keyword; 0 when not positioned.
  int32_t Current(TTdbRelation& R, std::u16string& Keyword) {
    if (!FPositioned) return 0;
    // The first four bytes of an index key hold the number of the record it belongs to.
    const int32_t recNo = TdwMemory::ReadInt32(FKey.data(), 0);
    FRecord.assign(static_cast<size_t>(R.RecordSize()), 0);
    if (R.ReadRecord(recNo, FRecord) < 0) TdbRaise(kTdbeNonCritical);
    Keyword.clear();
    if (R.GetDataType(1) == kTdbColWideString) {
      R.GetWideString(FRecord, 1, Keyword);
    } else {
      std::string ansi;
      R.GetAnsiString(FRecord, 1, ansi);
      Keyword = tvl::locale::FromSystemAnsi(ansi);
    }
    return recNo;
  }

  ITdbCatalog* FCatalog = nullptr;
  TTdbRelation* FFixed = nullptr;
  TTdbRltnIdx FRltnIdx = 0;
  std::u16string FName;
  // Stays -1 until HasKeywordIndex has found an index on column 1.
  TTdbIndexNo FIndexNo = -1;
  // Work record shared by Seek, Current and Append; each of them overwrites it, so nothing in it
  // lasts beyond one call.
  std::vector<uint8_t> FRecord;
  // The key last found, and so the place from which Next goes on. Append leaves it alone.
  std::vector<uint8_t> FKey;
  bool FPositioned = false;
};

// The words of the relation-table scheme's index table, with their ids.
class TIndexTableWords final : public ITdbRelTableWords {
 public:
  // The call of HasKeywordIndex is needed for its side effect too: without it FWords would have no
  // index number, and the first Seek would raise.
  explicit TIndexTableWords(TTdbRelation& IndexTable) : FWords(IndexTable) {
    if (!FWords.HasKeywordIndex()) TdbRaise(kTdbeNoSuitableIndex, IndexTable.GetFieldName(1));
  }
  // Record numbers start at 1, so the 0 passed here names no record in the search key. The word
  // found is not compared with Prefix; the caller has to notice where the matching words end.
  bool Seek(std::u16string_view Prefix, std::u16string& Word, int32_t& WordId) override {
    return Found(FWords.Seek(Prefix, 0, Word), WordId);
  }
  bool Next(std::u16string& Word, int32_t& WordId) override {
    return Found(FWords.Next(Word), WordId);
  }

 private:
  // Turns a dictionary record number into the word's id. For 0, the end of the words, it returns
  // false and leaves WordId as it was.
  bool Found(int32_t RecNo, int32_t& WordId) {
    if (RecNo <= 0) return false;
    WordId = FWords.RecordId(RecNo);
    return true;
  }
  TRelationDictionary FWords;
};

// The link level type whose key holds the linked record's number.
constexpr uint8_t kLevelLinkedRecNo = 25;

// The items of a relation table's index on its link to the index table.
class TRelationTableLinks final : public ITdbRelTableLinks {
 public:
  // WordColumn: the relation table's link column to the index table; the
  // other link names records of Table.
  TRelationTableLinks(TTdbRelation& Relation, TTdbRelation& Table, int16_t WordColumn)
      : FRelation(Relation),
        FTable(Table),
        FIndexNo(Relation.GetSysIndexNo(WordColumn)),
        FOtherColumn(WordColumn == 1 ? 2 : 1) {}

  // Walks the index items of one word. As read here, a key holds the relation record's number at
  // byte 0, the word id at 4, the linked record's number at 8 and the mask at 12; the last two
  // exist only when the index has those levels. Item gets a record number of FTable, and a mask of
  // 0 where the key has none.
  void ForEachItem(int32_t WordId,
                   const std::function<void(int32_t RecNr, uint16_t Mask)>& Item) override {
    // An index that does not open is passed over.
    if (FIndexNo < 0 || !FRelation.CheckIndexOpen(FIndexNo, false)) return;
    TTdbIndexFile& file = *FRelation.GetIndexFile(FIndexNo);
    const TTdbSortDef& def = *file.IndexDef();
    if (def.LevelCount() < 1) return;
    // Levels are counted from 0, so Items(1) is the second level. CreateFastRelIndex makes such an
    // index; one without that level still works, but each record is then looked up by its id.
    const bool numbered = def.LevelCount() >= 2 && def.Items(1).Type == kLevelLinkedRecNo;
    const bool masked = numbered && def.LevelCount() >= 3;
    std::vector<uint8_t> key(static_cast<size_t>(std::max<int32_t>(def.Size(), file.IndSize())));
    std::vector<uint8_t> record;
    // All but the word id is zero in the start key, and the loop below runs from there for as long
    // as the found key still carries WordId. The end of the word's items thus needs no key of its
    // own.
    TdwMemory::WriteInt32(key.data(), 4, WordId);
    if (FRelation.WaitRead() < 0) TdbRaise(kTdbeNonCritical);
    // Gives the lock back on every way out, including an exception from Item or from a lookup. It
    // is made only after WaitRead has succeeded, since a lock not obtained must not be ended.
    struct TEndRead {
      TTdbRelation& R;
      ~TEndRead() { R.EndRead(); }
    } endRead{FRelation};
    for (int16_t r = file.Suche_Index(key.data());
         r == 0 && TdwMemory::ReadInt32(key.data(), 4) == WordId;
         r = file.Naechster_Index(key.data())) {
      // The relation record names the record by its id.
      record.assign(static_cast<size_t>(FRelation.RecordSize()), 0);
      // An unreadable relation record, or one without its other link, is left out; the continue
      // still takes the next step of the index.
      if (FRelation.ReadRecord(TdwMemory::ReadInt32(key.data(), 0), record) < 0) continue;
      int32_t id = 0;
      if (!FRelation.GetLink(record, FOtherColumn, id)) continue;
      int32_t recNr = 0;
      uint16_t mask = 0;
      if (numbered) {
        // The number is the record's when the item was made: a heap delete
        // since then has moved the last record into the hole, and a later
        // append may have taken the number. The id tells.
        recNr = TdwMemory::ReadInt32(key.data(), 8);
        if (masked) mask = static_cast<uint16_t>(TdwMemory::ReadInt16(key.data(), 12));
        // The range test comes first, so ReadRecordId is asked only for numbers the table has. Say
        // the key holds number 5 for the record with id 105: if record 5 now has id 230, the ids
        // differ and FindRecordId(105) gives the present number.
        if (recNr < 1 || recNr > FTable.RecordCount() || FTable.ReadRecordId(recNr) != id)
          recNr = FTable.FindRecordId(id);
      } else {
        recNr = FTable.FindRecordId(id);
      }
      // A linked record that is no longer in the table has no number and yields no item.
      if (recNr > 0) Item(recNr, mask);
    }
  }

 private:
  TTdbRelation& FRelation;
  TTdbRelation& FTable;
  // The system index of the word link column. A negative number means there is none, and
  // ForEachItem then yields nothing.
  TTdbIndexNo FIndexNo;
  int16_t FOtherColumn;
};

// The link columns of a relation table; false when it has not two.
bool RelationTableLinks(TTdbRelation& Relation, const TTdbAdlColumnDef*& First,
                        const TTdbAdlColumnDef*& Second) {
  // Column 1 and column 2 must both be link columns. First and Second may have been set even when
  // the result is false, so they are of use only after true.
  if (!Relation.IsRelFile || Relation.ColumnCount() < 2) return false;
  First = dynamic_cast<const TTdbAdlColumnDef*>(Relation.GetColumnDef(1));
  Second = dynamic_cast<const TTdbAdlColumnDef*>(Relation.GetColumnDef(2));
  return First != nullptr && Second != nullptr && First->ColumnType() == kTdbColLink &&
         Second->ColumnType() == kTdbColLink;
}

// Takes both endings whatever the table's level, while CalcFullTextIndexFileName picks one of them
// by level.
bool IsFullTextExtension(std::u16string_view Ext) {
  return dwCompareText(Ext, u".ift") == 0 || dwCompareText(Ext, u".tdbf") == 0;
}

// List followed by the entries of Extra that name a column.
void AppendEntries(TTdbBlobDataList& List, const TTdbBlobDataList* Extra) {
  if (Extra == nullptr) return;
  for (const TTdbBlobData& b : *Extra)
    if (b.FieldNo > 0) List.push_back(b);
}

}  // namespace

// ---------------------------------------------------------------------------
// The list of indexes

std::u16string TTdbBaseTable::CalcFullTextIndexFileName(std::u16string_view IndexName) {
  // Table "Orders" with index "Text" gives "Orders!Text.tdbf" in the user index directory from
  // level 6 on, and "Orders!Text.ift" below. The name follows the table's present name, which
  // RenameFullTextIndexes relies on.
  std::u16string name = GetIndexDirectory(tikUser);
  name += Name();
  name += u'!';
  name += IndexName;
  name += FLevel >= 6 ? u".tdbf" : u".ift";
  return name;
}

// Enters an index in the list without opening or making its file. The result is its number,
// counted from 1, or an error code. From level 6 on its storage is given the table's cryptor,
// which it reaches by pointer.
int16_t TTdbBaseTable::AddFullTextIndex(std::u16string_view Name) {
  TdwFileSystem* fs = GetIndexFileSystem(tikUser);
  if (fs == nullptr) return FServices->SetLastError(kTdbeFileNotFoundOrDenied, FFileName);
  auto storage = std::make_unique<TTdbClientStorage>(
      TdbGetPageManager(), *fs, FServices->SessionHdl(), FLevel >= 6 ? &FCryptor : nullptr);
  auto index =
      std::make_unique<TTdbFulltextIndex>(std::u16string(Name), std::move(storage), FLevel);
  index->SetFileName(CalcFullTextIndexFileName(Name));
  // An empty slot is used again before the list grows, so the numbers of the other indexes stay as
  // they are: with A, an empty slot and C, the new index becomes number 2.
  auto empty = std::find(FFullTextIndexes.begin(), FFullTextIndexes.end(), nullptr);
  if (empty == FFullTextIndexes.end()) {
    FFullTextIndexes.push_back(std::move(index));
    return static_cast<int16_t>(FFullTextIndexes.size());
  }
  *empty = std::move(index);
  return static_cast<int16_t>(empty - FFullTextIndexes.begin() + 1);
}

// Numbers count from 1 although the list counts from 0, so that 0 can mean "not found". Empty
// slots are passed over.
int16_t TTdbBaseTable::GetFullTextIndexNo(std::u16string_view IndexName) {
  for (size_t i = 0; i < FFullTextIndexes.size(); ++i)
    if (FFullTextIndexes[i] && dwCompareText(FFullTextIndexes[i]->Name(), IndexName) == 0)
      return static_cast<int16_t>(i + 1);
  return 0;
}

// Takes a stored name such as "Text.tdbf" and enters "Text" unless it is known, so reading the
// same header twice makes no second entry. The result tells only whether the name has a full-text
// ending; false leaves it to the caller as some other kind of index.
bool TTdbBaseTable::InitFullTextIndexFromHeader(const std::u16string& StoredName) {
  std::u16string dir, base, ext;
  dwSplitFileName(StoredName, dir, base, ext);
  if (!IsFullTextExtension(ext)) return false;
  const std::u16string name = StoredName.substr(0, StoredName.size() - ext.size());
  if (GetFullTextIndexNo(name) == 0) AddFullTextIndex(name);
  return true;
}

// Gives the names with their endings, the form that InitFullTextIndexFromHeader takes apart again.
void TTdbBaseTable::AddFullTextIndexNames(TStringList& Names) {
  for (const auto& index : FFullTextIndexes)
    if (index) Names.Add(index->Name() + (FLevel >= 6 ? u".tdbf" : u".ift"));
}

void TTdbBaseTable::AddFullTextFileNames(TStringList& FileList) {
  for (const auto& index : FFullTextIndexes)
    if (index) FileList.Add(index->FileName());
}

// ---------------------------------------------------------------------------
// Opening

int16_t TTdbBaseTable::OpenDictionary(int16_t IndexNo) {
  // The dictionary's name has to be in the index object by now, either read by Open or set by
  // NewFullTextIndex. IndexNo is not checked here; the callers have done so.
  TTdbFulltextIndex& index = *GetFullTextIndex(IndexNo);
  const std::u16string& name = index.DictionaryName();
  if (FCatalog == nullptr) return FServices->SetLastError(kTdbeTableNotFound, {FormatArg(name)});
  TTdbRltnIdx dictionary = FCatalog->FindRltnIdx(name);
  if (dictionary <= 0) {
    std::u16string path = name;
    // A dictionary name without a directory means a file beside this table, not one in the current
    // directory of the process.
    if (dwExtractFileDir(path).empty()) path = PhysicalDirectory() + path;
    const int16_t opened = FCatalog->OpenTable(path, u"", kTdbWriteRights, true, false, false);
    // OpenTable gives a relation index above 0. A negative result already is an error code and is
    // passed on; 0 has none, so "table not found" is recorded for it.
    if (opened <= 0)
      return opened < 0 ? opened : FServices->SetLastError(kTdbeTableNotFound, {FormatArg(name)});
    dictionary = static_cast<TTdbRltnIdx>(opened);
  }
  index.SetDictionaryAccessor(std::make_unique<TRelationDictionary>(*FCatalog, dictionary, name));
  return 0;
}

int16_t TTdbBaseTable::OpenFullTextIndex(int16_t IndexNo) {
  // The one place where an index number is checked before opening: it must lie between 1 and the
  // list's size, and its slot must not be empty.
  if (IndexNo < 1 || IndexNo > FullTextIndexCount() || GetFullTextIndex(IndexNo) == nullptr)
    return FServices->SetLastError(kTdbeNoSuitableIndex, {FormatArg(u"#" + dwIntToStr(IndexNo))});
  TTdbFulltextIndex& index = *GetFullTextIndex(IndexNo);
  // Opening twice costs nothing, so callers may ask before each use instead of tracking the state.
  if (index.IsOpen()) return 0;
  try {
    index.SetOpenMode(ReadOnly(), Exclusive());
    index.Open();
    // The field names are built anew from the column numbers the index holds, so they match the
    // table's present names. Numbers 1 and 3 in a table Id, City, Note give "Id,Note". A number
    // beyond the last column means that the index belongs to another table structure.
    std::u16string names;
    for (int16_t column : index.Columns()) {
      if (column > ColumnCount()) TdbRaise(kTdbeInconsistentIndexDefinition, index.Name());
      if (!names.empty()) names += u',';
      names += GetFieldName(column);
    }
    index.SetFieldNames(std::move(names));
    if (const int16_t r = OpenDictionary(IndexNo); r < 0) {
      // Without its dictionary the index must not stay open: the next call would see IsOpen and
      // report success for an index that has no dictionary accessor.
      index.Close();
      return r;
    }
    return 0;
  } catch (const ETdbEngine& E) {
    index.Close();
    return FServices->SetLastError(E);
  } catch (const Exception& E) {
    index.Close();
    return FServices->SetLastError(kTdbeNonCritical, E.Message());
  }
}

// For callers that need a yes or no. On false the error is already recorded, which is why they go
// on to return kTdbErrorAlreadySet.
bool TTdbBaseTable::CheckFullTextIndexOpen(int16_t IndexNo) {
  return OpenFullTextIndex(IndexNo) == 0;
}

// The opposite way to OpenFullTextIndex, which makes names from numbers: a new index is given its
// fields by name and needs the numbers before its file is made.
int16_t TTdbBaseTable::ResolveFullTextColumns(int16_t IndexNo) {
  TTdbFulltextIndex& index = *GetFullTextIndex(IndexNo);
  TTdbColumnNoList columns;
  if (const int16_t r = ColumnNumbers(index.FieldNames(), 14, columns); r < 0) return r;
  index.SetColumns(columns);
  return 0;
}

// Splits a comma list and appends the column numbers to Columns, in list order and without
// dropping duplicates. An empty list gives 0 and no columns. At the first unknown name it stops
// with UnknownCode, and the columns found before it stay in Columns.
int16_t TTdbBaseTable::ColumnNumbers(std::u16string_view Names, int16_t UnknownCode,
                                     TTdbColumnNoList& Columns) {
  std::u16string_view rest = Names;
  while (!rest.empty()) {
    // Without a further comma find gives npos, which min cuts to the length. In "Id, City" the
    // comma is at 2, so "Id" is taken and 3 characters go; " City" then has none, is taken whole,
    // trimmed, and rest becomes empty. A comma at the very end adds no field.
    const size_t comma = std::min(rest.find(u','), rest.size());
    std::u16string_view field = rest.substr(0, comma);
    while (!field.empty() && field.front() == u' ')
      field.remove_prefix(1);
    while (!field.empty() && field.back() == u' ')
      field.remove_suffix(1);
    const std::u16string name(field);
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    const int16_t column = FindColumn(name, FServices->CaseSensitive());
    if (column <= 0) return FServices->SetLastError(UnknownCode, {FormatArg(name)});
    Columns.push_back(column);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Making, deleting and rebuilding

int16_t TTdbBaseTable::NewFullTextIndex(std::u16string_view Name, std::u16string_view Fields,
                                        std::u16string_view Dictionary,
                                        std::u16string_view Separators,
                                        const TTdbProgressFunc& ProgFun) {
  const std::u16string fileName = CalcFullTextIndexFileName(Name);
  TdwFileSystem* fs = GetIndexFileSystem(tikUser);
  const bool fileThere = fs != nullptr && fs->FileExists(fileName);
  // Ordinary and full-text indexes share one set of names. The two tests differ because ordinary
  // index numbers start at 0 and full-text numbers at 1.
  const bool known = GetIndexNo(Name) >= 0 || GetFullTextIndexNo(Name) > 0;
  if (fileThere && known)
    return FServices->SetLastError(kTdbeIndexFileExists, {FormatArg(fileName)});
  if (known) return FServices->SetLastError(kTdbeIndexAlreadyOpen, {FormatArg(Name)});
  // The dictionary is looked for, and opened if need be, before the write lock is taken, so a
  // missing one costs no lock and leaves no trace. Whatever kept it from opening, the error
  // recorded last is "table not found".
  TTdbRltnIdx dictionary = FCatalog != nullptr ? FCatalog->FindRltnIdx(Dictionary) : 0;
  if (dictionary <= 0 && FCatalog != nullptr) {
    std::u16string path(Dictionary);
    if (dwExtractFileDir(path).empty()) path = PhysicalDirectory() + path;
    const int16_t opened = FCatalog->OpenTable(path, u"", kTdbWriteRights, true, false, false);
    if (opened > 0) dictionary = static_cast<TTdbRltnIdx>(opened);
  }
  if (dictionary <= 0) return FServices->SetLastError(kTdbeTableNotFound, {FormatArg(Dictionary)});
  if (const int16_t locked = WaitWrite(); locked != 0) return locked;
  // A file at its name that no header names is one whose maker or deleter
  // died: the write lock tells.
  if (fileThere) {
    if (const int16_t taken = TakeLeftIndexFile(Name, *fs, fileName); taken < 0) {
      EndWrite();
      return taken;
    }
  }

  const int16_t no = AddFullTextIndex(Name);
  // A negative number from AddFullTextIndex skips the whole block below and is returned as the
  // error.
  int16_t result = no;
  bool made = false;
  if (no > 0) {
    TTdbFulltextIndex& index = *GetFullTextIndex(no);
    try {
      // The definition has to be complete before NewFile. Without separators given, those the
      // index object already has stay in force.
      index.SetPageSize(4096);
      index.SetFieldNames(std::u16string(Fields));
      index.SetDictionaryName(std::u16string(Dictionary));
      if (!Separators.empty()) index.SetSeparators(Separators);
      result = ResolveFullTextColumns(no);
      if (result == 0) {
        index.SetFileName(fileName);
        // A file made whose first write failed goes too.
        made = true;
        index.NewFile();
        // The order matters: the scan looks its words up in the dictionary, so the accessor must
        // be set before the index is filled. RefreshFullTextIndex takes the write lock once more
        // inside the one held here and ends its own.
        result = OpenDictionary(no);
        if (result == 0) result = RefreshFullTextIndex(no, ProgFun);
      }
    } catch (const ETdbEngine& E) {
      result = FServices->SetLastError(E);
    } catch (const Exception& E) {
      result = FServices->SetLastError(kTdbeNonCritical, E.Message());
    }
    // The file was made for this session alone: it opens again shared.
    index.Close();
    // Made only once the header names it.
    if (result == 0) result = IndexAdded();
    if (result == 0) {
      result = no;
    } else {
      // The file is deleted only when this call got as far as making it. An earlier failure, such
      // as an unknown field, has made none.
      if (made && fs != nullptr) fs->DeleteFile(fileName);
      // The slot is emptied, not erased, so later indexes keep their numbers. Only empty slots at
      // the end go: a failed number 3 of 3 leaves a list of 2, a failed number 2 of 3 leaves a gap
      // that AddFullTextIndex fills next.
      FFullTextIndexes[static_cast<size_t>(no) - 1].reset();
      while (!FFullTextIndexes.empty() && !FFullTextIndexes.back())
        FFullTextIndexes.pop_back();
    }
  }
  EndWrite();
  return result;
}

int16_t TTdbBaseTable::CreateFullTextIndex(std::u16string_view Name, std::u16string_view Fields,
                                           std::u16string_view Dictionary,
                                           std::u16string_view Separators,
                                           const TTdbProgressFunc& ProgFun) {
  // Folds the outcome into two codes: anything but an index number becomes "invalid index
  // definition", whatever the cause was. NewFullTextIndex leaves the index closed, so it is opened
  // here to see that it can be used.
  const int16_t no = NewFullTextIndex(Name, Fields, Dictionary, Separators, ProgFun);
  if (no <= 0) return kTdbrInvalidIndexDefinition.Value();
  return CheckFullTextIndexOpen(no) ? 0 : kTdbrIndexNotAvailable.Value();
}

int16_t TTdbBaseTable::DeleteFulltextIndex(int16_t IndexNo) {
  if (IndexNo < 1 || IndexNo > FullTextIndexCount() || GetFullTextIndex(IndexNo) == nullptr)
    return FServices->SetLastError(kTdbeIndexNotFound, u"");
  if (const int16_t locked = CheckExclusive(); locked < 0) return locked;
  // The object is taken out of the list but kept alive, so that StoreIndNames writes a header
  // without it while it can still be put back. Erasing moves the later indexes down by one, so
  // number 3 becomes 2 once number 2 is deleted; numbers held elsewhere no longer fit.
  std::unique_ptr<TTdbFulltextIndex> index =
      std::move(FFullTextIndexes[static_cast<size_t>(IndexNo) - 1]);
  FFullTextIndexes.erase(FFullTextIndexes.begin() + (IndexNo - 1));
  // Closed, it opens again on demand should it stay.
  if (index->IsOpen()) {
    index->Undo();
    index->Close();
  }
  // The header that no longer names it is acknowledged before the file goes,
  // or a header that could not be written names a file that is gone.
  if (const int16_t stored = StoreIndNames(false); stored < 0) {
    // Back in its old position, so the numbers are again what they were before the call.
    FFullTextIndexes.insert(FFullTextIndexes.begin() + (IndexNo - 1), std::move(index));
    EndExclusive();
    return stored;
  }
  // The name is copied first because the object goes before the file: its storage must have let go
  // of the file by the time it is deleted.
  const std::u16string fileName = index->FileName();
  index.reset();
  if (TdwFileSystem* fs = GetIndexFileSystem(tikUser)) fs->DeleteFile(fileName);
  return EndExclusive();
}

void TTdbBaseTable::BuildFullTextIndex(int16_t IndexNo, const TTdbProgressFunc& ProgFun) {
  // The index must be open and the write lock held. Errors leave as exceptions, which the callers
  // turn into codes with BuildFailure. Nothing is written to the file here;
  // StoreBuiltFullTextIndexes decides whether the result is kept.
  TTdbFulltextIndex& index = *GetFullTextIndex(IndexNo);
  try {
    // The dictionary is not emptied: other full-text indexes, of this
    // table or of others, may name their words by its record ids. Its
    // words keep their ids and the rebuild adds the missing ones.
    index.Clear();
    index.StartScan(false);
    const int32_t count = RecordCount();
    if (ProgFun) ProgFun(0, count);
    std::vector<uint8_t> record(static_cast<size_t>(RecordSize()), 0);
    TTdbBlobDataList strings, blobs;
    bool eliminated = false;
    // First record of the batch in hand, handed to ApplyScan together with the last one and the
    // total.
    int32_t first = 1;
    for (int32_t recNo = GetFirstRecordNo(); recNo > 0; recNo = GetNextRecordNo(recNo)) {
      if (ReadRecord(recNo, record) < 0) throw CreatePendingError();
      CollectFullTextStrings(record, strings);
      CollectBlobData(record, true, blobs, nullptr, false);
      // Memo and blob values are not in strings, since CollectFullTextStrings leaves them out;
      // they join from the list read for this record.
      AppendEntries(strings, &blobs);
      index.InsertStrings(strings, recNo);
      // Tested after a whole record, so a record's words are never split between batches, and a
      // batch may exceed the limit by what its last record brings. 10000 words do not end a batch,
      // 10001 do.
      if (index.GetCurrentWordCount() > kRefreshBatchWords) {
        // Done once per rebuild, on the first batch, with the number of the record reached: if the
        // batch fills up at record 1200, it is called with 1200. If no batch ever fills up, the
        // call after the loop does it with the full count.
        if (!eliminated) index.EliminateFrequentWords(recNo);
        eliminated = true;
        // Into the cache only: a batch in the file before the last one is
        // an index that finds the records before it and no others.
        index.ApplyScan(ProgFun, first, recNo, count);
        index.StartScan(false);  // a rebuild is never taken back
        first = recNo + 1;
      }
    }
    if (!eliminated) index.EliminateFrequentWords(count);
    // Applies what was gathered since the last full batch, or the whole table when no batch was
    // filled.
    index.ApplyScan(ProgFun, first, count, count);
    // Back to a scan that can be taken back, which the record writes after the rebuild depend on.
    // The error path does the same before it passes the exception on.
    index.StartScan();
  } catch (const ETdbEngine&) {
    index.StartScan();
    throw;
  }
}

int16_t TTdbBaseTable::StoreBuiltFullTextIndexes(int16_t Failure) {
  // The trees built in the cache reach their files with the rest of the
  // write lock's period in one flush through the page journal: a process
  // killed inside it, or a disk that refuses it, leaves the files as they
  // were, the records and their words in step.
  if (Failure == 0) return FlushOrDrop();
  // Nor may half a build reach them later, with the lock's end.
  const std::unique_ptr<ETdbEngine> error = FServices->CreateLastErrorExc();
  DropWrites();
  if (error) FServices->SetLastError(*error);
  return Failure;
}

int16_t TTdbBaseTable::RefreshFullTextIndex(int16_t IndexNo, const TTdbProgressFunc& ProgFun) {
  // Opened before the lock is taken, so an index that cannot be opened returns with no lock to
  // give back.
  if (!CheckFullTextIndexOpen(IndexNo)) return kTdbErrorAlreadySet;
  if (const int16_t locked = WaitWrite(); locked != 0) return locked;
  int16_t result = 0;
  try {
    BuildFullTextIndex(IndexNo, ProgFun);
  } catch (const ETdbEngine& E) {
    result = BuildFailure(*FServices, E);
  }
  // Has to come before EndWrite: the flush, or the dropping of a failed build, belongs to this
  // period of the write lock.
  result = StoreBuiltFullTextIndexes(result);
  EndWrite();
  return result;
}

int16_t TTdbBaseTable::BuildAllFullTextIndexes() {
  // Stops at the first index that fails. Those built before it are in the cache only, and the
  // caller passes the result to StoreBuiltFullTextIndexes, which drops them as well.
  for (int16_t i = 1; i <= FullTextIndexCount(); ++i) {
    if (GetFullTextIndex(i) == nullptr) continue;
    if (!CheckFullTextIndexOpen(i)) return kTdbErrorAlreadySet;
    try {
      BuildFullTextIndex(i, {});
    } catch (const ETdbEngine& E) {
      return BuildFailure(*FServices, E);
    }
  }
  return 0;
}

int16_t TTdbBaseTable::RefreshAllFulltextIndexes() {
  if (FFullTextIndexes.empty()) return 0;
  if (const int16_t locked = WaitRead(); locked != 0) return locked;
  if (const int16_t locked = WaitWrite(); locked != 0) {
    EndRead();
    return locked;
  }
  // All of them in one flush, whole or not at all.
  const int16_t result = StoreBuiltFullTextIndexes(BuildAllFullTextIndexes());
  EndWrite();
  EndRead();
  return result;
}

// ---------------------------------------------------------------------------
// Searching

std::u16string TTdbBaseTable::ColumnListText(const TTdbColumnNoList& Columns) {
  // Text for error messages, so it must not fail on a wrong number: columns 2 and 99 of a table
  // with five columns give the name of column 2 followed by "99".
  std::u16string text;
  for (int16_t column : Columns) {
    if (!text.empty()) text += u',';
    text += column >= 1 && column <= ColumnCount() ? GetFieldName(column) : dwIntToStr(column);
  }
  return text;
}

// Gives the first index that includes all the columns asked for, -1 when none does, or an error
// code when one on the way cannot be opened. An empty list would fit the first index there is, as
// all_of is true for no elements.
int16_t TTdbBaseTable::FindFtIndexNo(const TTdbColumnNoList& ColumnNos) {
  for (int16_t i = 1; i <= FullTextIndexCount(); ++i) {
    if (GetFullTextIndex(i) == nullptr) continue;
    if (!CheckFullTextIndexOpen(i)) return kTdbErrorAlreadySet;
    const TTdbFulltextIndex& index = *GetFullTextIndex(i);
    if (std::all_of(ColumnNos.begin(), ColumnNos.end(),
                    [&](int16_t C) { return index.IncludesColumn(C); }))
      return i;
  }
  return -1;
}

// Chooses the scheme by table level. From 4 on the full-text index files are searched. Below that
// the first relation column leads to the word and relation tables; Columns then serves only for
// the error text, and Mode has a meaning only there.
int16_t TTdbBaseTable::SearchFullText(const TTdbColumnNoList& Columns,
                                      std::u16string_view SearchExpression,
                                      TTdbFulltextResult& FulltextResult, int16_t Mode,
                                      const TTdbProgressFunc&) {
  if (FLevel >= 4) return SearchFullText4(Columns, SearchExpression, FulltextResult);
  for (int16_t c = 1; c <= ColumnCount(); ++c)
    if (GetDataType(c) == kTdbColRelation)
      return SearchFullText3(GetFieldName(c), SearchExpression, FulltextResult, Mode);
  return FServices->SetLastError(kTdbeNoSuitableIndex, {FormatArg(ColumnListText(Columns))});
}

// On success both pointers are set: Pairs is the relation table of the column and Words the index
// table it links to. Neither is owned by the caller; the catalog holds them.
int16_t TTdbBaseTable::RelationColumnTables(std::u16string_view Name, TTdbRelation*& Pairs,
                                            TTdbRelation*& Words) {
  const int16_t column = FindColumn(Name, FServices->CaseSensitive());
  const auto* adl =
      column > 0 ? dynamic_cast<const TTdbAdlColumnDef*>(GetColumnDef(column)) : nullptr;
  if (adl == nullptr || adl->ColumnType() != kTdbColRelation)
    return FServices->SetLastError(kTdbeNotADataField, {FormatArg(Name)});
  Pairs = FCatalog ? FCatalog->GetRelation(adl->LinkedRltnIdx()) : nullptr;
  Words = FCatalog ? FCatalog->GetRelation(adl->RelatedRltnIdx()) : nullptr;
  if (Pairs == nullptr || Words == nullptr)
    return FServices->SetLastError(kTdbeTableNotFound, {FormatArg(CalcRelTableFileName(Name))});
  return 0;
}

// Reads the given fields of all records, gathers their words in the scanner, writes one pair of
// record id and word id per reference, and then writes the index table anew. With kFtScanRtf set
// in Mode no record is read and the pairs stay as they are; only the index table is rewritten.
// Returns the number of pairs, or a negative code.
int32_t TTdbBaseTable::GenerateRelTableFullTextIndex(
    std::u16string_view LinkColumn, TRelTableBuildSizes& Sizes, const TTdbProgressFunc& Progress,
    int32_t WorkStep, uint16_t Mode, int32_t MaxReference, const TStopWordList* StopWords,
    std::u16string_view ExtendedChars, std::u16string_view FieldList) {
  TTdbRelation *pairs = nullptr, *words = nullptr;
  if (const int16_t r = RelationColumnTables(LinkColumn, pairs, words); r < 0) return r;
  const TTdbAdlColumnDef *first = nullptr, *second = nullptr;
  if (!RelationTableLinks(*pairs, first, second))
    return FServices->SetLastError(kTdbeInvalidRelationTable, u"");
  // The link whose table is the index table is the word side. If that is column 1, this table's
  // records are named by column 2, otherwise the other way round.
  const int16_t wordColumn = words->IsSameTableName(first->LinkedTable()) ? 1 : 2;
  const int16_t ownerColumn = wordColumn == 1 ? 2 : 1;
  auto* wordTable = dynamic_cast<TTdbBaseTable*>(words);
  if (wordTable == nullptr || !words->HasAuto()) return kTdbrTableReadError.Value();

  TTdbColumnNoList fields;
  if (const int16_t r = ColumnNumbers(FieldList, 50, fields); r < 0) return r;

  TFullTextScanner scanner;
  // A MaxReference of 0 or less means no limit.
  scanner.GlobalCut = MaxReference > 0 ? MaxReference : INT32_MAX;
  scanner.GlobalModus = Mode;
  scanner.ContraIndex = StopWords;
  scanner.FExtendedChars = ExtendedChars;
  // Words are counted only when the index table has a 16-bit integer as column 2 and at least one
  // more column after it.
  scanner.gDoCount = words->ColumnCount() > 2 && words->GetDataType(2) == kTdbColInt16;

  // The locks, all or none.
  if (words->WaitWrite() < 0) return TdbFailure(kTdbeTableLocked);
  // Each failed lock gives back those taken before it, since endLocks does not exist yet at this
  // point.
  if (pairs->WaitWrite() < 0) {
    words->EndWrite();
    return TdbFailure(kTdbeTableLocked);
  }
  if (WaitRead() < 0) {
    pairs->EndWrite();
    words->EndWrite();
    return TdbFailure(kTdbeTableLocked);
  }
  struct TEndLocks {
    TTdbRelation &Words, &Pairs, &Table;
    ~TEndLocks() {
      Table.EndRead();
      Pairs.EndWrite();
      Words.EndWrite();
    }
  } endLocks{*words, *pairs, *this};

  try {
    std::vector<uint8_t> wordRec(static_cast<size_t>(words->RecordSize()), 0);
    // Known words enter the scanner with their old ids and so keep them. The next free id is taken
    // over as well, so that a new word does not get an id already in use.
    if ((Mode & kFtUseExistingIndexTable) != 0) {
      for (int32_t r = words->GetFirstRecordNo(); r > 0; r = words->GetNextRecordNo(r)) {
        if (words->ReadRecord(r, wordRec) < 0) throw CreatePendingError();
        std::u16string word;
        words->GetAsStringW(wordRec, 1, word);
        int32_t id = 0;
        int16_t count = 0;
        words->GetRecordId(wordRec, id);
        // A scan counts every record again: a loaded count would be doubled.
        if (scanner.gDoCount && (Mode & kFtScanRtf) != 0) words->GetInt16(wordRec, 2, count);
        scanner.AddKnownWord(word, id, count);
      }
      scanner.gIndexAutoNum = words->ReadNextRecordId();
    }

    std::vector<uint8_t> pairRec(static_cast<size_t>(pairs->RecordSize()), 0);
    // Every reference held, as (this table's record id, word id) records.
    auto writeRelEntries = [&] {
      for (const auto& [word, entry] : scanner.Words()) {
        if (scanner.IsLeftOut(entry)) continue;
        for (const TFullTextScanner::KeyEntry& key : entry.Keys) {
          std::fill(pairRec.begin(), pairRec.end(), 0);
          pairs->SetLink(pairRec, ownerColumn, key.AutoNo, false);
          // A02 is the word's id. The same value becomes the record id in the index table further
          // down, and that is what joins the two tables.
          pairs->SetLink(pairRec, wordColumn, entry.A02, false);
          if (pairs->AppendRecord(pairRec, nullptr) < 0) throw CreatePendingError();
        }
      }
      // The references go but the words stay, with their ids and counts. Otherwise the next call
      // would write the same pairs a second time.
      scanner.FreeReferences();
    };

    const int32_t count = RecordCount();
    const int32_t step = std::max(1, count / 100);
    // Progress has two steps beyond the records, for the pairs and for the index table. With 5000
    // records a step is 50 and the total 5100: reading ends at 5000, the pairs at 5050. For fewer
    // than 100 records max keeps the step at 1, so the modulo below never divides by 0.
    const int32_t total = count + 2 * step;
    const int64_t workStep = WorkStep > 0 ? WorkStep : 1000000;
    if ((Mode & kFtScanRtf) == 0) {
      // Emptied before its index is remade, so that the index is built over no records and filled
      // by the appends that follow.
      if (pairs->ClearDat() < 0) throw CreatePendingError();
      // The word side's relation index names this table's records by number.
      auto* pairTable = dynamic_cast<TTdbBaseTable*>(pairs);
      if (pairTable == nullptr ||
          pairTable->CreateFastRelIndex(pairs->GetSysIndexNo(wordColumn), 0) < 0)
        throw CreatePendingError();
      if (Progress) Progress(0, total);
      std::vector<uint8_t> record(static_cast<size_t>(RecordSize()), 0);
      for (int32_t recNo = GetFirstRecordNo(); recNo > 0; recNo = GetNextRecordNo(recNo)) {
        if (Progress && recNo % step == 0) Progress(recNo, total);
        if (ReadRecord(recNo, record) < 0) throw CreatePendingError();
        int32_t id = 0;
        GetRecordId(record, id);
        for (int16_t field : fields) {
          std::u16string text;
          const int16_t type = GetDataType(field);
          const bool memo = type == kTdbColMemo || type == kTdbColWideMemo;
          // A narrow memo is read as ANSI and converted. The other types, wide memos among them,
          // come through GetAsStringW.
          if (type == kTdbColMemo) {
            std::string ansi;
            if (ReadRecordMemoString(record, field, ansi, -1, false) < 0)
              throw CreatePendingError();
            text = tvl::locale::FromSystemAnsi(ansi);
          } else {
            GetAsStringW(record, field, text);
          }
          scanner.ScanField(text, !memo, recNo, id);
        }
        // Tested between records, so a batch holds all references of the records it covers.
        // WorkStep sets the limit for gMem, with 1000000 when it is not above 0.
        if (scanner.gMem > workStep) writeRelEntries();
      }
      if (Progress) Progress(count, total);
    }
    writeRelEntries();
    const int32_t result = (Mode & kFtScanRtf) != 0 ? 0 : pairs->RecordCount();
    if (Progress) Progress(total - step, total);
    if (!scanner.IndexFileModified && (Mode & kFtScanRtf) == 0) return TdbFailure(kTdbeTableLocked);

    // The index table anew: the kept words with their ids.
    if (words->ClearDat() < 0) throw CreatePendingError();
    for (const auto& [word, entry] : scanner.Words()) {
      if (scanner.IsLeftOut(entry)) continue;
      std::fill(wordRec.begin(), wordRec.end(), 0);
      if (words->GetDataType(1) == kTdbColWideString) {
        words->SetWideString(wordRec, 1, word, false);
      } else {
        words->SetAnsiString(wordRec, 1, tvl::locale::ToSystemAnsi(word), false);
      }
      if (scanner.gDoCount)
        words->SetInt16(wordRec, 2, static_cast<int16_t>(std::min(entry.Anzahl, 32767)), false);
      // The id is set by hand because the pairs already written refer to it; a freshly drawn one
      // would point them at other words.
      words->SetRecordId(wordRec, entry.A02);
      if (words->AppendRecord(wordRec, nullptr) < 0) throw CreatePendingError();
    }
    // The counter is put behind the ids given out by the scanner, so later records do not repeat
    // them.
    if (wordTable->SetNextRecordId(scanner.gIndexAutoNum) < 0) throw CreatePendingError();
    if (Progress) Progress(total, total);
    words->Flush(false);
    if ((Mode & kFtScanRtf) == 0) pairs->Flush(false);
    Sizes.RecordsRead = count;
    Sizes.SizeOfIndexTable = words->RecordCount();
    Sizes.SizeOfRelTable = result;
    return result;
  } catch (const ETdbEngine& E) {
    return E.Code() == kTdbeNonCritical && FServices->LastErrorCode() > 0
               ? -FServices->LastErrorCode()
               : FServices->SetLastError(E);
  }
}

// Gives a link index of a relation table a second level that holds the linked record's number, so
// that a search finds the record without looking up its id. IndexNo must be the system index of
// column 1 or column 2.
int16_t TTdbBaseTable::CreateFastRelIndex(TTdbIndexNo IndexNo, int16_t MaskNr) {
  const TTdbIndexNo first = GetSysIndexNo(1), second = GetSysIndexNo(2);
  if (IndexNo < 0 || (IndexNo != first && IndexNo != second)) {
    const TTdbIndexFile* file = IndexNo >= 0 ? GetIndexFile(IndexNo) : nullptr;
    return FServices->SetLastError(
        kTdbeIndexDoesNotMatchTable,
        {FormatArg(file != nullptr ? file->Name() : u"#" + dwIntToStr(IndexNo))});
  }
  // Keys have no field for a mask; masks are 0 wherever the scheme is used.
  if (MaskNr != 0)
    return FServices->SetLastError(kTdbeNotSupportedByLevel,
                                   {FormatArg(u"relation index"), FormatArg(u"mask level")});
  if (!CheckIndexOpen(IndexNo, false)) return kTdbErrorAlreadySet;
  TTdbIndexFile& file = *GetIndexFile(IndexNo);
  const TTdbSortDef& current = *file.IndexDef();
  // The first level is taken over and the linked number of the other column added with 4 bytes;
  // ForEachItem reads it at byte 8 of the key. The size is worked out from the levels, so it is
  // set after both are in.
  auto made = std::make_unique<TTdbSortDef>(current.Name());
  made->AddLevel(current.Items(0));
  const int16_t otherColumn = IndexNo == first ? 2 : 1;
  made->AddLevel({kLevelLinkedRecNo, otherColumn, 4, false});
  made->SetSize(TdbSortKeySize(*made, FLevel));
  bool same = made->LevelCount() == current.LevelCount();
  for (int32_t i = 0; same && i < made->LevelCount(); ++i)
    same = made->Items(i) == current.Items(i);
  // With the definition already right, the index is only built again. Otherwise the file must be
  // closed before it can take another definition, and it is then built with the new one.
  if (same) return ErzeugeIndexFile(IndexNo, GetCapacity(), true, {});
  file.Close(false);
  if (const int16_t r = file.SetIndexDefinition(std::move(made)); r < 0) return r;
  return ErzeugeIndexFile(IndexNo, GetCapacity(), false, {});
}

int16_t TTdbBaseTable::SearchFullText3(std::u16string_view RelationName,
                                       std::u16string_view SearchExpression,
                                       TTdbFulltextResult& FulltextResult, int16_t Mode) {
  TTdbRelation *pairs = nullptr, *words = nullptr;
  if (const int16_t r = RelationColumnTables(RelationName, pairs, words); r < 0) return r;
  // Bit 0 stands for record 1, so record rec is tested at rec - 1 below.
  TTdbBitArray bits(RecordCount() + 1, false);
  const int32_t found =
      SearchRelTableFullText(*this, *words, {pairs}, SearchExpression, bits, 0, {}, u"_0123456789");
  // The count is wider than the result type, so both ends are cut: 40000 hits come back as 32767.
  if (found < 0) return static_cast<int16_t>(std::max<int32_t>(found, INT16_MIN));
  if (Mode == 1) FulltextResult.SetMaxRecordCount(RecordCount());
  // Mode 1 sets the result to exactly the records found. Mode 6 only takes away those not found,
  // so an earlier result is narrowed to what both searches share. In other modes FulltextResult is
  // left alone and just the count comes back.
  if (Mode == 1 || Mode == 6) {
    for (int32_t rec = 1; rec <= FulltextResult.MaxRecordCount(); ++rec) {
      if (!bits.TestBit(rec - 1))
        FulltextResult.RemoveReference(rec);
      else if (Mode == 1)
        FulltextResult.AppendReference(rec, 0);
    }
  }
  return static_cast<int16_t>(std::min<int32_t>(found, INT16_MAX));
}

int16_t TTdbBaseTable::SearchFullText4(const TTdbColumnNoList& Columns,
                                       std::u16string_view SearchExpression,
                                       TTdbFulltextResult& FulltextResult) {
  // The lock first: it brings in the indexes other sessions made meanwhile.
  if (const int16_t locked = WaitRead(); locked != 0) return locked;
  int16_t result = 0;
  // Without columns the first index is searched.
  const int16_t no = Columns.empty() ? 1 : FindFtIndexNo(Columns);
  if (no < 1 || no > FullTextIndexCount() || GetFullTextIndex(no) == nullptr) {
    result = FServices->SetLastError(kTdbeNoSuitableIndex, {FormatArg(ColumnListText(Columns))});
  } else if (!Columns.empty() && FLevel < 6) {
    result = FServices->SetLastError(kTdbeNotSupportedByLevel, {FormatArg(u"full-text search"),
                                                                FormatArg(u"column-sensitivity")});
  } else if (!CheckFullTextIndexOpen(no)) {
    result = kTdbErrorAlreadySet;
  } else {
    try {
      TTdbFulltextIndex& index = *GetFullTextIndex(no);
      // Set before the search, so that the result covers the record numbers the table has under
      // this read lock.
      FulltextResult.SetMaxRecordCount(RecordCount());
      index.Search(SearchExpression, index.CalcColumnMask(Columns), FulltextResult);
    } catch (const ETdbEngine& E) {
      result = FServices->SetLastError(E);
    }
  }
  EndRead();
  return result;
}

// ---------------------------------------------------------------------------
// Keeping the indexes in step with the writes

bool TTdbBaseTable::FullTextCovers(int16_t Column) {
  // Opens indexes as a side effect. One that cannot be opened counts as not covering the column.
  for (int16_t i = 1; i <= FullTextIndexCount(); ++i)
    // Opened first: a closed index knows no columns yet.
    if (GetFullTextIndex(i) != nullptr && CheckFullTextIndexOpen(i) &&
        GetFullTextIndex(i)->IncludesColumn(Column))
      return true;
  return false;
}

// Fills List with one entry for each column that some full-text index covers, wide or ANSI after
// the column's type. What List held before is lost, so the memo and blob entries are appended
// after this call, never before it.
void TTdbBaseTable::CollectFullTextStrings(std::span<const uint8_t> RecBuffer,
                                           TTdbBlobDataList& List) {
  List.clear();
  for (int16_t c = 1; c <= ColumnCount(); ++c) {
    const int16_t type = GetDataType(c);
    // Memo and blob values come with the write's own list.
    if (type == kTdbColMemo || type == kTdbColBlob || type == kTdbColWideMemo) continue;
    if (!FullTextCovers(c)) continue;
    TTdbBlobData& entry = List.emplace_back();
    entry.FieldNo = c;
    if (type == kTdbColWideString)
      GetAsStringW(RecBuffer, c, entry.WideData);
    else
      GetAsStringA(RecBuffer, c, entry.AnsiData);
  }
}

void TTdbBaseTable::InsertFullTextEntries(std::span<const uint8_t> RecBuffer,
                                          const TTdbBlobDataList* Blobs, int32_t RecNo) {
  // Only puts the words into the keyword buffers. They reach the index trees with
  // ApplyFullTextScans, or are forgotten through TakeBackFullTextScans.
  if (!HasFullTextIndexes()) return;
  TTdbBlobDataList strings;
  CollectFullTextStrings(RecBuffer, strings);
  AppendEntries(strings, Blobs);
  for (const auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) index->InsertStrings(strings, RecNo);
}

void TTdbBaseTable::RemoveFullTextEntries(std::span<const uint8_t> RecBuffer,
                                          const TTdbBlobDataList& BlobData, int32_t RecNo) {
  if (!HasFullTextIndexes()) return;
  TTdbBlobDataList strings;
  CollectFullTextStrings(RecBuffer, strings);
  // The old memo and blob values must come from the caller, as the record buffer does not yield
  // them here; without them their words would stay in the index.
  AppendEntries(strings, &BlobData);
  for (const auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) index->RemoveStrings(strings, RecNo);
}

void TTdbBaseTable::UpdateFullTextEntries(std::span<const uint8_t> OldRecBuffer,
                                          std::span<const uint8_t> NewRecBuffer, int32_t RecNo,
                                          const TTdbBlobDataList* NewBlobs,
                                          const TTdbBlobDataList& OldBlobs) {
  if (!HasFullTextIndexes()) return;
  // One update per record: the old and the new values of every column meet
  // in the keyword buffer, so unchanged words cancel out.
  TTdbBlobDataList oldStrings, newStrings;
  CollectFullTextStrings(OldRecBuffer, oldStrings);
  CollectFullTextStrings(NewRecBuffer, newStrings);
  AppendEntries(oldStrings, &OldBlobs);
  AppendEntries(newStrings, NewBlobs);
  for (const auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) index->UpdateStrings(oldStrings, newStrings, RecNo);
}

int16_t TTdbBaseTable::ApplyFullTextScans() {
  for (const auto& index : FFullTextIndexes) {
    if (!index || !index->IsOpen()) continue;
    try {
      index->ApplyScan({}, 0, 0, 0);
    } catch (const ETdbEngine& E) {
      // The code is settled before the take-back, which runs over all indexes, including those
      // whose scan went through already. A record write that fails in the second index must leave
      // nothing of it in the first.
      const int16_t result = E.Code() == kTdbeNonCritical && FServices->LastErrorCode() > 0
                                 ? static_cast<int16_t>(-FServices->LastErrorCode())
                                 : FServices->SetLastError(E);
      TakeBackFullTextScans();
      return result;
    }
  }
  return 0;
}

int16_t TTdbBaseTable::AppendFullTextEntries(std::span<const uint8_t> RecBuffer,
                                             const TTdbBlobDataList* Blobs, int32_t RecNo) {
  if (!HasFullTextIndexes()) return 0;
  // Starts with empty keyword buffers, so that what is applied belongs to this record alone.
  RestartFullTextScans();
  InsertFullTextEntries(RecBuffer, Blobs, RecNo);
  return ApplyFullTextScans();
}

void TTdbBaseTable::TakeBackFullTextScans() {
  for (const auto& index : FFullTextIndexes) {
    if (!index) continue;
    try {
      // A closed index has no tree to correct, so clearing its buffer is enough.
      if (index->IsOpen())
        index->TakeBackScan();
      else
        index->StartScan();
    } catch (const ETdbEngine&) {
      // The write fails either way; its own error stays the one reported.
      index->StartScan();
    }
  }
}

void TTdbBaseTable::RestartFullTextScans() {
  for (const auto& index : FFullTextIndexes)
    if (index) index->StartScan();
}

// ---------------------------------------------------------------------------
// The files as a whole

void TTdbBaseTable::CloseFullTextIndexes() {
  for (const auto& index : FFullTextIndexes) {
    if (!index || !index->IsOpen()) continue;
    try {
      // Nothing is flushed for a read-only table, nor when other sessions have changed the file,
      // as this session's pages would then be out of date.
      if (!ReadOnly() && !index->Storage().HasOthersChanges()) index->Flush();
    } catch (const ETdbEngine& E) {
      // The error is recorded but does not end the loop: the remaining indexes still have to be
      // closed.
      FServices->SetLastError(E);
    }
    index->Close();
  }
  // The objects go with the list, so index numbers and references to indexes are void after this.
  FFullTextIndexes.clear();
}

void TTdbBaseTable::FlushFullTextIndexes(bool UpdateDir) {
  for (const auto& index : FFullTextIndexes) {
    if (!index || !index->IsOpen()) continue;
    // Unlike in CloseFullTextIndexes an error is not caught here, so it reaches the caller and the
    // indexes after it are not flushed.
    index->Flush();
    if (UpdateDir) index->UpdateDir();
  }
}

void TTdbBaseTable::UpdateFullTextIndexes() {
  for (const auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) index->Update();
}

void TTdbBaseTable::UndoFullTextIndexes() {
  for (const auto& index : FFullTextIndexes)
    if (index && index->IsOpen()) index->Undo();
}

void TTdbBaseTable::CheckFullTextIndexes(
    const std::function<void(std::u16string_view, int16_t, std::u16string_view)>& Row) {
  for (int16_t i = 1; i <= FullTextIndexCount(); ++i) {
    // An index that does not open gives no row here.
    if (GetFullTextIndex(i) == nullptr || !CheckFullTextIndexOpen(i)) continue;
    TTdbFulltextIndex& index = *GetFullTextIndex(i);
    try {
      int32_t items = 0;
      int32_t unordered = 0;
      index.CheckTree(items, unordered);
      if (unordered > 0) Row(index.Name(), 2, u"Index has unordered sequence");
    } catch (const ETdbEngine&) {
      // A tree so damaged that the check itself raises gets its own row, and the check goes on
      // with the next index.
      Row(index.Name(), 2, u"Index ist corrupt");
    }
  }
}

void TTdbBaseTable::RenameFullTextIndexes(
    std::vector<std::pair<std::u16string, std::u16string>>& Renames) {
  for (const auto& index : FFullTextIndexes) {
    if (!index) continue;
    // To be called when the table already has its new name, since the file name is worked out from
    // it, while the index object still holds the old one.
    std::u16string newFile = CalcFullTextIndexFileName(index->Name());
    // Only the pair of old and new name is noted for the caller; no file is moved here. The pair
    // has to be taken before SetFileName replaces the old name.
    if (newFile != index->FileName()) Renames.emplace_back(index->FileName(), newFile);
    index->SetFileName(std::move(newFile));
  }
}

// ---------------------------------------------------------------------------
// The relation-table scheme's search over real tables

int32_t SearchRelTableFullText(TTdbRelation& Table, TTdbRelation& IndexTable,
                               const std::vector<TTdbRelation*>& RelationTables,
                               std::u16string_view Expression, TTdbBitArray& Bits,
                               uint16_t MaskFilter, std::u16string_view Operators,
                               std::u16string_view ExtendedChars) {
  TTdbServices& services = Table.Services();
  if (!IndexTable.HasAuto()) return kTdbrTableReadError.Value();
  // Owns the link readers. The search below gets plain pointers to them, so this list must outlive
  // it.
  std::vector<std::unique_ptr<TRelationTableLinks>> links;
  for (TTdbRelation* relation : RelationTables) {
    // A missing relation table is skipped, while one without two link columns ends the search with
    // an error.
    if (relation == nullptr) continue;
    const TTdbAdlColumnDef *first = nullptr, *second = nullptr;
    if (!RelationTableLinks(*relation, first, second))
      return services.SetLastError(kTdbeInvalidRelationTable, u"");
    const int16_t wordColumn = IndexTable.IsSameTableName(first->LinkedTable()) ? 1 : 2;
    // Table goes along so that the reader can check the record numbers in the index against the
    // record ids.
    links.push_back(std::make_unique<TRelationTableLinks>(*relation, Table, wordColumn));
  }
  try {
    // Raises when the index table has no index on its word column; being inside the try, that
    // becomes a negative result like the other engine errors.
    TIndexTableWords words(IndexTable);
    std::vector<ITdbRelTableLinks*> relations;
    for (const auto& l : links)
      relations.push_back(l.get());
    TRelTableFullTextSearch search(words, relations);
    search.FExtendedChars = ExtendedChars;
    search.gMaskField = MaskFilter;
    search.SetOperators(Operators);
    // Bits receives the records found, and the result is passed on unchanged; SearchFullText3
    // takes it as the number of hits, or as an error when negative.
    return search.Evaluate(Expression, Bits);
  } catch (const ETdbEngine& E) {
    return E.Code() == kTdbeNonCritical && services.LastErrorCode() > 0 ? -services.LastErrorCode()
                                                                        : services.SetLastError(E);
  }
}

}  // namespace tdb
