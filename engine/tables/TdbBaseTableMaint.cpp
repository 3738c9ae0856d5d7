// Maintenance of a base table as a whole: the storage check with its
// report rows, index rebuilding, deleting and renaming, the table rename
// and emptying the table.
#include "engine/core/TdbErrorCodes.h"
#include "engine/tables/TdbBaseTable.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbBlobFile.h"
#include "engine/core/TdbDataFile.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/tables/TdbFileMoves.h"

namespace tdb {

namespace {

constexpr int16_t kObjectIndex = 3;
constexpr int16_t kObjectBlocks = 4;
constexpr int16_t kSeverityCancelled = 0;
constexpr int16_t kSeverityWarning = 1;
constexpr int16_t kSeverityError = 2;

// One row of the check report: table name, object type, object name,
// severity and description, in the report's column order.
void WriteCheckResult(TTdbRelation& Report, std::u16string_view TableName, int16_t ObjectType,
                      std::u16string_view ObjectName, int16_t Severity,
                      std::u16string_view Description) {
  // The object type column is an enumeration: its value is given by name.
  static constexpr const char16_t* kObjectTypes[] = {u"Meta", u"Table", u"Index", u"Blob"};
  std::vector<uint8_t> record(static_cast<size_t>(Report.RecordSize()), 0);
  const std::u16string values[] = {std::u16string(TableName), kObjectTypes[ObjectType - 1],
                                   std::u16string(ObjectName), dwIntToStr(Severity),
                                   std::u16string(Description)};
  for (int16_t column = 1; column <= 5; ++column)
    Report.SetAsStringW(record, column, false, values[column - 1].c_str());
  Report.AppendRecord(record, nullptr);
}

bool IsBlockColumnOf(int16_t ColumnType, int16_t DataType) {
  if (DataType == kTdbColMemo) return ColumnType == kTdbColMemo;
  return ColumnType == kTdbColBlob || ColumnType == kTdbColWideMemo;
}

// The block list of a file as the storage check walks it: RecordNo of a
// block is 0 unused, -1 free, else the record whose chain holds it.
struct TBlockMap {
  std::vector<TBlobBlockListItem> Blocks;
  int32_t Count = 0;
  int32_t FirstFree = 0;

  TBlobBlockListItem& Item(int32_t Block) { return Blocks[static_cast<size_t>(Block - 1)]; }

  // Marks the free chain; false when it runs into itself.
  bool MarkFree() {
    for (int32_t b = FirstFree; b >= 1 && b <= Count; b = Item(b).NextBlockNo) {
      if (Item(b).RecordNo == -1) return false;
      Item(b).RecordNo = -1;
    }
    return true;
  }

  // Claims the chain of one value for RecNo; the finding that breaks it, or
  // null when it is sound. A blob chain ends when the length in its first
  // block is used up; a memo chain at its last block. The step bound keeps
  // a cyclic chain finite.
  const char16_t* Claim(int32_t First, bool Memo, int32_t Payload, int32_t RecNo, int16_t FieldNo) {
    if (First < 1 || First > Count) return u"Points to non-existing block.";
    int32_t left = Item(First).BlobSize;
    for (int32_t b = First, walked = 0;; ++walked) {
      if (b < 1 || b > Count || walked > Count) return u"Invalid block in chain.";
      TBlobBlockListItem& block = Item(b);
      if (block.RecordNo == -1) return u"Chain contains unused block.";
      if (block.RecordNo != 0) return u"Block is used twice.";
      block.RecordNo = RecNo;
      block.FieldNo = FieldNo;
      if (Memo ? block.IsLast : (left -= Payload) <= 0) return nullptr;
      // Old memo files keep flags in the top four bits of the pointer.
      b = Memo ? (block.NextBlockNo & 0x0FFFFFFF) : block.NextBlockNo;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Check

int16_t TTdbBaseTable::Check(TTdbRelation& ReportRelation, const TTdbProgressFunc& ProgFun) {
  Flush(false);
  if (const int16_t locked = WaitRead(); locked < 0) return locked;
  auto row = [&](int16_t Type, std::u16string_view Object, int16_t Severity,
                 std::u16string_view Text) {
    WriteCheckResult(ReportRelation, FStdName, Type, Object, Severity, Text);
  };
  int32_t steps = (HasMemo() ? 1 : 0) + (HasBlob() ? 1 : 0);
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (GetIndexFile(static_cast<TTdbIndexNo>(i)) != nullptr) ++steps;
  int32_t step = 0;
  // After a step: true when the caller wants the check to end.
  auto cancelled = [&](int16_t Type, std::u16string_view Object) {
    ++step;
    if (!ProgFun || ProgFun(step, steps) != 1) return false;
    row(Type, Object, kSeverityCancelled, u"user terminated table analysis");
    return true;
  };
  bool stop = false;
  if (HasMemo()) {
    CheckBlockedBinaryFile(ReportRelation, kTdbColMemo);
    stop = cancelled(kObjectBlocks, u"Memo");
  }
  if (!stop && HasBlob()) {
    CheckBlockedBinaryFile(ReportRelation, kTdbColBlob);
    stop = cancelled(kObjectBlocks, u"Blob");
  }
  const int32_t records = RecordCount();
  for (int16_t i = FirstIndexNo(); !stop && i <= LastIndexNo(); ++i) {
    const auto slot = static_cast<TTdbIndexNo>(i);
    TTdbIndexFile* file = GetIndexFile(slot);
    if (file == nullptr) continue;
    const std::u16string name = file->Name();
    if (!CheckIndexOpen(slot, false)) {
      row(kObjectIndex, name, kSeverityWarning, u"Index cannot be found");
    } else {
      try {
        int32_t items = 0;
        int32_t unordered = 0;
        file->Tree()->Check(items, unordered);
        if (items != records)
          row(kObjectIndex, name, kSeverityError, u"Index has wrong number of items");
        if (unordered > 0) row(kObjectIndex, name, kSeverityError, u"Index has unordered sequence");
        std::vector<uint8_t> key = file->CreateLongIndexInfo();
        std::vector<uint8_t> previous(key.size());
        const TTdbSortDef& def = *file->IndexDef();
        int32_t walked = 0;
        bool missorted = false;
        for (int16_t r = file->Erster_Index(key.data()); r == 0;
             r = file->Naechster_Index(key.data())) {
          if (++walked > records) {
            row(kObjectIndex, name, kSeverityError, u"Index contains loop");
            break;
          }
          bool unique = true;
          if (walked > 1 && !missorted &&
              IndexLess(key.data(), previous.data(), def, TStrCmpOptions{}, unique)) {
            // Once per index: one misplaced key would otherwise flood the
            // report.
            missorted = true;
            row(kObjectIndex, name, kSeverityError, u"Index is not correctly sorted");
          }
          std::copy(key.begin(), key.end(), previous.begin());
        }
        if (walked > 0 && walked < records)
          row(kObjectIndex, name, kSeverityWarning, u"Index does not include all table records");
      } catch (const ETdbEngine&) {
        row(kObjectIndex, name, kSeverityError, u"Index ist corrupt");
      }
    }
    stop = cancelled(kObjectIndex, name);
  }
  if (!stop)
    CheckFullTextIndexes(
        [&](std::u16string_view Object, int16_t Severity, std::u16string_view Text) {
          row(kObjectIndex, Object, Severity, Text);
        });
  EndRead();
  return 0;
}

int16_t TTdbBaseTable::ForEachChain(int16_t DataType, bool StopOnReadError,
                                    const TChainVisitor& Visit) {
  std::vector<uint8_t> record(static_cast<size_t>(RecordSize()));
  for (int32_t recNo = FDataFile->GetFirstRecordNo(); recNo > 0;
       recNo = FDataFile->GetNextRecordNo(recNo)) {
    if (const int16_t r = FDataFile->ReadRecord(recNo, record); r < 0) {
      if (StopOnReadError) return r;
      continue;
    }
    for (int16_t f = 1; f <= ColumnCount(); ++f) {
      const TTdbColumnDef& col = *GetColumnDef(f);
      if (!IsBlockColumnOf(col.ColumnType(), DataType)) continue;
      if (static_cast<size_t>(col.Position()) + 4 > record.size()) continue;
      if (const int32_t first = TdwMemory::ReadInt32(record.data(), col.Position()); first != 0)
        Visit(recNo, col, f, first);
    }
  }
  return 0;
}

int16_t TTdbBaseTable::CheckBlockedBinaryFile(TTdbRelation& Relation, int16_t DataType) {
  TTdbBlockedBinaryFile* file = nullptr;
  std::u16string object;
  if (DataType == kTdbColMemo) {
    file = FMemo.get();
    object = u"Memo";
  } else if (DataType == kTdbColBlob || DataType == kTdbColWideMemo) {
    file = FBlob.get();
    object = u"Blob";
  }
  if (file == nullptr || !file->IsOpen()) return 2;
  if (const int16_t locked = WaitRead(); locked < 0) return locked;
  int16_t result = 2;
  auto finding = [&](int16_t Code, int16_t Severity, std::u16string_view Text) {
    WriteCheckResult(Relation, FStdName, kObjectBlocks, object, Severity, Text);
    if (result == 2) result = Code;
  };
  try {
    TBlockMap map;
    const int16_t listed =
        file->Damaged() ? 0 : file->CreateBlockList(map.Blocks, map.Count, map.FirstFree);
    if (file->Damaged()) {
      finding(8, kSeverityError, u"Storage file is corrupt");
    } else if (listed < 0) {
      finding(listed, kSeverityError, u"Read error");
    } else {
      if (listed == 1) finding(1, kSeverityWarning, u"Wrong block count");
      if (!map.MarkFree()) finding(1, kSeverityWarning, u"Freelist contains cycles");
      const int32_t payload = file->BlockSize() - 4;
      ForEachChain(DataType, false,
                   [&](int32_t RecNo, const TTdbColumnDef& Column, int16_t FieldNo, int32_t First) {
                     if (const char16_t* broken =
                             map.Claim(First, DataType == kTdbColMemo, payload, RecNo, FieldNo))
                       finding(3, kSeverityError,
                               u"Record " + dwIntToStr(RecNo) + u", field " + Column.Name() +
                                   u" - " + broken);
                   });
    }
  } catch (const ETdbEngine& E) {
    FServices->SetLastError(E);
    finding(-E.Code(), kSeverityError, u"Read error");
  }
  EndRead();
  return result;
}

// ---------------------------------------------------------------------------
// Indexes

int16_t TTdbBaseTable::RegenIndex(const TTdbProgressFunc& ProgFun) {
  if ((FRights & kTdbRightIndex) == 0) return 0;
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
    const auto slot = static_cast<TTdbIndexNo>(i);
    if (GetIndexFile(slot) == nullptr) continue;
    if (const int16_t r = ErzeugeIndexFile(slot, GetCapacity(), true, ProgFun); r != 0) return r;
  }
  return 0;
}

int16_t TTdbBaseTable::DeleteIndex(TTdbIndexNo IndexNo) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  if (file == nullptr) return FServices->SetLastError(kTdbeIndexNotFound, u"");
  if (const int16_t refused = CanDeleteIndex(IndexNo); refused < 0)
    return FServices->SetLastError(static_cast<int16_t>(-refused), file->Name());
  if (const int16_t locked = CheckExclusive(); locked < 0) return locked;
  const TTdbIndexNo slots[] = {IndexNo};
  const int16_t deleted = DeleteIndexes(slots);
  const int16_t ended = EndExclusive();
  return deleted < 0 ? deleted : ended;
}

int16_t TTdbBaseTable::DeleteIndexes(std::span<const TTdbIndexNo> Slots) {
  // Out of the slots, the files still there: the header that no longer names
  // them must be acknowledged before the files go, or a header that could
  // not be written names files that are gone.
  std::vector<std::pair<TTdbIndexNo, std::unique_ptr<TTdbIndexFile>>> kept;
  for (const TTdbIndexNo slot : Slots) {
    TTdbIndexFile* file = GetIndexFile(slot);
    if (file == nullptr) continue;
    if (file->IsOpen()) file->Undo();
    kept.emplace_back(slot, std::move(FIndexFiles[slot]));
    RemoveInd(slot);
  }
  // A read-only table's header names none of them (its temporary indexes
  // are this session's alone).
  if (const int16_t stored = ReadOnly() ? 0 : StoreIndNames(false); stored < 0) {
    for (auto& [slot, file] : kept) {
      FIndexFiles[slot] = std::move(file);
      FLastIndexNo = std::max<int16_t>(FLastIndexNo, slot);
    }
    FIndexSetChanges = TdbNewDefinitionStamp();
    return stored;
  }
  for (auto& [slot, file] : kept) {
    TdwFileSystem* fs = GetIndexFileSystem(file->Kind());
    const std::u16string fileName = file->FileName();
    if (file->IsOpen()) file->Close(false);
    file.reset();
    if (fs != nullptr) fs->DeleteFile(fileName);
    const TTdbIndexNo removed = slot;
    ForEachAccessor([removed](IRelationListener& L) { L.IndexRemoved(removed); });
  }
  return 0;
}

int16_t TTdbBaseTable::RenameIndex(TTdbIndexNo IndexNo, std::u16string_view NewName) {
  TTdbIndexFile* file = GetIndexFile(IndexNo);
  if (file == nullptr) return FServices->SetLastError(kTdbeIndexNotFound, u"");
  if (const int16_t locked = CheckExclusive(); locked < 0) return locked;
  // The file moves only with every key of the records in it: keys left in
  // the cache would stay with the old name, and the index would miss them.
  // A flush that fails forgets what it could not store, records and keys
  // alike, and the index keeps its name.
  int16_t result = FlushOrDrop();
  if (result == 0 && file->IsOpen()) result = file->Close(true);
  if (result < 0) {
    EndExclusive();
    return result;
  }
  const std::u16string oldName = file->Name();
  const std::u16string oldFileName = file->FileName();
  const std::u16string newFileName = CalcIndexFileName(NewName);
  TdwFileSystem* fs = GetIndexFileSystem(file->Kind());
  if (fs != nullptr && fs->RenameFile(oldFileName, newFileName)) {
    file->SetName(std::u16string(NewName));
    file->SetFileName(newFileName);
    // The rename stands once the header's new name is acknowledged; until
    // then the file goes back, or the header names a file that is not there.
    result = StoreIndNames(false);
    if (result < 0) {
      file->SetName(oldName);
      file->SetFileName(oldFileName);
      fs->RenameFile(newFileName, oldFileName);
    } else {
      FIndexSetChanges = TdbNewDefinitionStamp();
    }
  } else {
    result = FServices->SetLastError(kTdbeFileWriteError, oldFileName);
  }
  const int16_t ended = EndExclusive();
  return result < 0 ? result : ended;
}

int16_t TTdbBaseTable::DecodeAccessName(std::u16string_view Access) {
  if (dwCompareText(Access, u"Markierung") == 0) return -2;
  if (dwCompareText(Access, u"Nummer") == 0) return -1;
  return GetIndexNo(Access);
}

void TTdbBaseTable::EntladeIndex() {
  for (auto& slot : FIndexFiles) {
    if (slot && slot->IsOpen()) slot->Close(false);
    slot.reset();
  }
  FLastIndexNo = -1;
  FIndexSetChanges = TdbNewDefinitionStamp();
  CloseFullTextIndexes();
}

// ---------------------------------------------------------------------------
// Table rename and emptying

int16_t TTdbBaseTable::CloseForRename(std::u16string_view NewName, TFileRenames& Renames,
                                      TStringList& IndexNames) {
  const std::u16string oldFileName = FFileName;
  const std::u16string oldMemo = MemoFileName();
  const std::u16string oldBlob = BlobFileName();
  const bool hasMemo = FMemo != nullptr;
  const bool hasBlob = FBlob != nullptr;
  // The close below would drop them under their new names, before their
  // files have them, and leave the old files behind.
  DropUnusedIndexes();

  // The names an index takes from the table name are worked out with the
  // old name first, then given their new form.
  struct TIndexName {
    TTdbIndexFile* File;
    int16_t SysType;
    int32_t TempNumber;
  };
  std::vector<TIndexName> indexes;
  for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i)
    if (TTdbIndexFile* file = GetIndexFile(static_cast<TTdbIndexNo>(i)))
      indexes.push_back({file, SystemIndexType(file->Name()), TempIndexNumber(file->Name())});

  // A rename that fails puts this list back: the header must not name
  // indexes by the new table name (temporary ones below level 4 do).
  IndexNames.Clear();
  if (FDataFile) IndexNames = FDataFile->IndexNames();

  std::u16string dir, base, ext;
  dwSplitFileName(FFileName, dir, base, ext);
  // The standard name follows: temporary index names below level 4 and the
  // check report carry it.
  SetFileName(dir + dwExtractFileBaseName(NewName) + ext);

  Renames.clear();
  if (hasMemo) Renames.emplace_back(oldMemo, MemoFileName());
  if (hasBlob) Renames.emplace_back(oldBlob, BlobFileName());
  for (const TIndexName& index : indexes) {
    std::u16string name = index.File->Name();
    if (index.File->Kind() == tikTemporary && index.TempNumber >= 0)
      name = TempIndexName(index.TempNumber);
    else if (index.File->Kind() == tikAdl && index.SysType != kTdbNotASystemIndex)
      name = SystemIndexName(index.SysType);
    const std::u16string newFile = CalcIndexFileName(name);
    if (newFile != index.File->FileName()) Renames.emplace_back(index.File->FileName(), newFile);
    index.File->SetName(std::move(name));
    index.File->SetFileName(newFile);
  }
  RenameFullTextIndexes(Renames);
  // The data file moves last: the table is found under a name only once
  // every other file carries it.
  Renames.emplace_back(oldFileName, FFileName);

  // Files renamed after a flush or a close that failed would leave changes
  // behind. A header whose names stay as they are is not written, so that a
  // rename which takes back another on a full disk has nothing to write
  // before its files move.
  int16_t result = 0;
  if (FDataFile) {
    TStringList names;
    CollectIndNames(names);
    bool same = names.Count() == IndexNames.Count();
    for (int32_t i = 0; same && i < names.Count(); ++i)
      same = names[i] == IndexNames[i];
    if (!same) result = WriteIndNames(true);
  }
  if (const int16_t flushed = Flush(false); flushed < 0 && result == 0) result = flushed;
  if (const int16_t closed = Close(); closed < 0 && result == 0) result = closed;
  return result;
}

int16_t TTdbBaseTable::Rename(std::u16string_view NewName) {
  const TRenaming self{this, std::u16string(NewName)};
  return RenameTogether({&self, 1}, {}, {});
}

int16_t TTdbBaseTable::RenameTogether(std::span<const TRenaming> Tables,
                                      TTdbFileMoves::TCatalogRenames Rows,
                                      const std::function<int16_t(bool Back)>& Catalog,
                                      std::u16string_view ListedBeside) {
  if (Tables.empty()) return 0;
  TTdbServices& services = *Tables.back().Table->FServices;
  TdwFileSystem* fs = Tables.back().Table->GetIndexFileSystem(tikUser);
  struct TBefore {
    std::u16string FileName;
    TStringList IndexNames;
  };
  std::vector<TBefore> before(Tables.size());
  TFileRenames renames;
  // Tables closed for the rename; a close that failed ends the loop.
  size_t closed = 0;
  bool closedAll = true;
  while (closedAll && closed < Tables.size()) {
    TTdbBaseTable& table = *Tables[closed].Table;
    before[closed].FileName = table.FFileName;
    TFileRenames own;
    closedAll = table.CloseForRename(Tables[closed].NewName, own, before[closed].IndexNames) == 0;
    renames.insert(renames.end(), own.begin(), own.end());
    ++closed;
  }

  // A file that will not take its new name undoes the renames before it:
  // every table stays whole under its old name. So does a table that will
  // not open and set up under the new one: answered as failed, it must not
  // be found under a name its caller does not know. The moves are listed
  // first, so that the next open takes back what a process killed among
  // them left half done (or, all made, lets them stand).
  std::optional<TTdbFileMoves> moves;
  if (closedAll && fs != nullptr)
    moves.emplace(
        *fs, ListedBeside.empty() ? std::u16string_view(before.back().FileName) : ListedBeside);
  const bool listed = moves && moves->Begin(renames, std::move(Rows));
  const bool moved = listed && moves->Move();
  size_t opened = 0;
  bool catalogRenamed = false;
  bool stands = moved;
  for (; stands && opened < Tables.size(); ++opened) {
    TTdbBaseTable& table = *Tables[opened].Table;
    stands = table.Open(false) == 0 && table.Setup(false) == 0;
  }
  if (stands && Catalog) {
    catalogRenamed = true;
    stands = Catalog(false) >= 0;
  }
  if (stands && moves->End()) {
    // Brought back by a power loss, the list would take the rename back.
    moves->SyncNames();
    return 0;
  }
  // A file that would not move is the failure; otherwise the close's, the
  // open's, the set-up's or the catalog's, which the undoing below must not
  // overwrite.
  const bool moveFailed = listed && !moved;
  const std::u16string failed = moveFailed && moves->Done() < renames.size()
                                    ? renames[moves->Done()].first
                                    : Tables.back().Table->FFileName;
  const std::unique_ptr<ETdbEngine> error =
      !moveFailed && services.LastErrorCode() != 0 ? services.CreateLastErrorExc() : nullptr;
  for (size_t i = 0; i < opened; ++i)
    Tables[i].Table->Close();
  // The rows go back first, so that moves taken back leave them renamed
  // only when they would not go back.
  const bool rowsBack = !catalogRenamed || Catalog(true) >= 0;
  if (moves) {
    const bool back = moves->Undo();
    moves->SyncNames();
    // A file that would not take its name back is left to the list: the
    // next open takes it back, where a list gone would leave the table
    // split between the names. So are rows that would not go back: gone,
    // the list would leave the catalog listing the table by the new name.
    if (back && rowsBack)
      moves->End();
    else
      moves->Keep();
  }
  for (size_t i = 0; i < closed; ++i) {
    TTdbBaseTable& table = *Tables[i].Table;
    table.SetFileName(before[i].FileName);
    if (table.Open(false) == 0) {
      table.FDataFile->IndexNames() = before[i].IndexNames;
      table.FDataFile->WriteIndexNames();
      table.Flush(false);
      table.Setup(false);
    }
  }
  if (error) return services.SetLastError(*error);
  return services.SetLastError(kTdbeFileWriteError, failed);
}

int32_t TTdbBaseTable::ClearDat() {
  if (const int16_t locked = WaitWrite(); locked < 0) return locked;
  const int32_t count = RecordCount();
  int32_t result = count;
  try {
    FDataFile->Clear();
    if (RecordIdFieldNo() > 0) FDataFile->WriteNextRecordId(1);
    if (FMemo && FMemo->IsOpen()) FMemo->Empty();
    if (FBlob && FBlob->IsOpen()) FBlob->Empty();
    // Every index is emptied here, not through RegenIndex: without index
    // rights that would keep the keys of the deleted records. Emptied in the
    // cache with the records, the full-text indexes too, the files take all
    // of it in one flush, which the page journal makes whole or nothing: a
    // refused flush leaves the records, their keys and their words.
    for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
      const auto slot = static_cast<TTdbIndexNo>(i);
      TTdbIndexFile* file = GetIndexFile(slot);
      if (file == nullptr) continue;
      if (!CheckIndexOpen(slot, false)) throw CreatePendingError();
      if (file->Clear_Index() < 0) throw CreatePendingError();
    }
    if (StoreBuiltFullTextIndexes(BuildAllFullTextIndexes()) < 0) throw CreatePendingError();
  } catch (const ETdbEngine& E) {
    // Nothing of a refused emptying reaches the files.
    const bool pending = E.Code() == kTdbeNonCritical && FServices->LastErrorCode() > 0;
    const std::unique_ptr<ETdbEngine> error =
        pending ? FServices->CreateLastErrorExc() : std::make_unique<ETdbEngine>(E);
    DropWrites();
    result = FServices->SetLastError(*error);
  }
  NotifyTableCleared();
  EndWrite();
  return result;
}

// ---------------------------------------------------------------------------
// Repair

int16_t TTdbBaseTable::RepairBlockedBinaryFile(int16_t DataType, int32_t& Dropped) {
  TTdbBlockedBinaryFile* file =
      DataType == kTdbColMemo ? static_cast<TTdbBlockedBinaryFile*>(FMemo.get()) : FBlob.get();
  if (file == nullptr || !file->IsOpen()) return 0;
  // Every sound value is read before the file is emptied; a value whose
  // chain is broken, shared or runs into free blocks cannot be trusted and
  // its column is emptied.
  struct TValue {
    int32_t RecNo;
    int16_t FieldNo;
    int16_t Position;
    bool Sound;
    std::string Bytes;
  };
  std::vector<TValue> values;
  TBlockMap map;
  const bool listed =
      !file->Damaged() && file->CreateBlockList(map.Blocks, map.Count, map.FirstFree) >= 0;
  if (listed) map.MarkFree();
  const int32_t payload = file->BlockSize() - 4;
  const int16_t read = ForEachChain(
      DataType, true,
      [&](int32_t RecNo, const TTdbColumnDef& Column, int16_t FieldNo, int32_t First) {
        TValue value{RecNo, FieldNo, static_cast<int16_t>(Column.Position()), false, {}};
        value.Sound =
            listed &&
            map.Claim(First, DataType == kTdbColMemo, payload, RecNo, FieldNo) == nullptr &&
            file->ReadString(First, value.Bytes) >= 0;
        if (!value.Sound) ++Dropped;
        values.push_back(std::move(value));
      });
  if (read < 0) return read;
  std::vector<uint8_t> record(static_cast<size_t>(RecordSize()));
  // A damaged file refuses writes until it is made anew.
  if (file->Damaged()) {
    file->Close();
    if (const int16_t r = file->NewFile(); r < 0) return r;
    if (const int16_t r = file->Open(ReadOnly(), Exclusive()); r < 0) return r;
  } else if (const int16_t r = file->Empty(); r < 0) {
    return r;
  }
  for (const TValue& value : values) {
    int32_t first = 0;
    if (value.Sound) {
      first = file->WriteString(0, value.Bytes);
      if (first < 0) return static_cast<int16_t>(first);
    }
    if (const int16_t r = FDataFile->ReadRecord(value.RecNo, record); r < 0) return r;
    TdwMemory::WriteInt32(record.data(), value.Position, first);
    if (const int16_t r = FDataFile->WriteRecord(value.RecNo, record); r < 0) return r;
  }
  return 0;
}

int32_t TTdbBaseTable::Repair(const TTdbProgressFunc& ProgFun) {
  if (ReadOnly()) return FServices->SetLastError(kTdbeNoWritePermission, FStdName);
  if (const int16_t locked = WaitWrite(); locked < 0) return locked;
  int32_t result = 0;
  try {
    int32_t dropped = 0;
    for (const int16_t type : {kTdbColMemo, kTdbColBlob}) {
      if (const int16_t r = RepairBlockedBinaryFile(type, dropped); r < 0) TdbRaise(-r, FStdName);
    }
    // The indexes are built over the records as the files hold them.
    if (FlushOrDrop() < 0) TdbRaise(kTdbeFileWriteError, FStdName);
    // Every index is rebuilt from the records, whatever the rights: a
    // repair that kept a damaged index would leave the table unsound.
    for (int16_t i = FirstIndexNo(); i <= LastIndexNo(); ++i) {
      const auto slot = static_cast<TTdbIndexNo>(i);
      if (GetIndexFile(slot) == nullptr) continue;
      if (const int16_t r = ErzeugeIndexFile(slot, GetCapacity(), true, ProgFun); r < 0)
        TdbRaise(-r, GetIndexFile(slot)->Name());
    }
    if (const int16_t r = BuildAllFullTextIndexes(); StoreBuiltFullTextIndexes(r) < 0)
      TdbRaise(r < 0 ? -r : kTdbeFileWriteError, FStdName);
    result = dropped;
  } catch (const ETdbEngine& E) {
    result = FServices->SetLastError(E);
  }
  NotifyTableCleared();
  EndWrite();
  return result;
}

}  // namespace tdb
