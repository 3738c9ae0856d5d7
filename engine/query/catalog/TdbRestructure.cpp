// Restructuring tables: copying records between relations and rebuilding a
// table under a temporary name that replaces the old files only once it
// is complete.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/catalog/TdbAccessor.h"
#include "engine/query/catalog/TdbAdlModel.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbFileMoves.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

constexpr int32_t kFlushEvery = 100;
constexpr uint16_t kRestructureRights = kTdbRightAppend | kTdbRightEdit | kTdbRightIndex;

bool IsRecordIdColumn(TTdbRelation& Relation, int16_t FieldNo) {
  return Relation.GetDataType(FieldNo) == kTdbColRecordId;
}

// The last error of a failed step, kept while cleaning up after it.
class TKeptError {
 public:
  explicit TKeptError(TTdbServices& Services)
      : FServices(Services), FCode(Services.LastErrorCode()), FMessage(Services.LastErrorMsg()) {}
  ~TKeptError() { FServices.SetLastErrorMsgPos(FCode, FMessage, 0, u""); }
  TKeptError(const TKeptError&) = delete;
  TKeptError& operator=(const TKeptError&) = delete;

 private:
  TTdbServices& FServices;
  int16_t FCode;
  std::u16string FMessage;
};

// The rows of one relation column's relation table in the source, by
// owner id, and the relation table of the same column in the target.
struct TRelationRows {
  TTdbRelation* Target;
  std::map<int32_t, std::vector<int32_t>> Related;
};

// Read once before the copy, so that each record finds its rows without a
// walk of the relation table. A relation table that both tables share
// keeps its rows as they are.
std::vector<TRelationRows> ReadRelationRows(TTdbCatalog& Catalog, TTdbRelation& Source,
                                            TTdbRelation& Target) {
  std::vector<TRelationRows> all;
  for (int16_t col = 1; col <= Target.ColumnCount() && col <= Source.ColumnCount(); ++col) {
    const auto* to = dynamic_cast<const TTdbAdlColumnDef*>(Target.GetColumnDef(col));
    const auto* from = dynamic_cast<const TTdbAdlColumnDef*>(Source.GetColumnDef(col));
    if (to == nullptr || from == nullptr || to->ColumnType() != kTdbColRelation ||
        from->ColumnType() != kTdbColRelation)
      continue;
    TTdbRelation* fromRows = Catalog.GetRelation(from->LinkedRltnIdx());
    TTdbRelation* toRows = Catalog.GetRelation(to->LinkedRltnIdx());
    if (fromRows == nullptr || toRows == nullptr || fromRows == toRows) continue;
    TRelationRows rows{toRows, {}};
    TTdbAccessor walk(*fromRows, u"Transfer_Relation");
    for (int16_t r = walk.First(); r >= 0; r = walk.Next()) {
      int32_t owner = 0;
      int32_t related = 0;
      const std::span<uint8_t> record = walk.RecordPtrExc();
      if (fromRows->GetInt32(record, 1, owner) && fromRows->GetInt32(record, 2, related))
        rows.Related[owner].push_back(related);
    }
    all.push_back(std::move(rows));
  }
  return all;
}

// The relation rows of the record just read into From, under the id of the
// record just appended through To. 0 or the failed append's result.
int16_t CopyRelationRows(const std::vector<TRelationRows>& Rows, TTdbRelation& Source,
                         TTdbAccessor& From, TTdbRelation& Target, TTdbAccessor& To) {
  int32_t owner = 0;
  int32_t newOwner = 0;
  if (Source.GetRecordId(From.RecordPtrExc(), owner) < 0 ||
      Target.GetRecordId(To.RecordPtrExc(), newOwner) < 0)
    return 0;
  for (const TRelationRows& rows : Rows) {
    const auto found = rows.Related.find(owner);
    if (found == rows.Related.end()) continue;
    TTdbAccessor add(*rows.Target, u"Transfer_Relation");
    for (const int32_t related : found->second) {
      if (const int16_t r = add.Append(); r < 0) return r;
      const std::span<uint8_t> record = add.RecordPtrExc();
      rows.Target->SetInt32(record, 1, newOwner, false);
      rows.Target->SetInt32(record, 2, related, false);
      if (const int16_t r = add.Post(); r < 0) {
        add.Cancel();
        return r;
      }
    }
  }
  return 0;
}

}  // namespace

bool TTdbCatalog::DeleteFilesOf(TdwFileSystem& Fs, const std::u16string& Dir,
                                const std::u16string& Base) {
  std::vector<std::u16string> found;
  for (const std::u16string& mask : {Base + u".*", Base + u"!*"}) {
    TdwFindFileRec rec;
    for (bool more = Fs.FindFirstFile(Dir + mask, 0, rec); more; more = Fs.FindNextFile(rec))
      if ((rec.Attr & kFaDirectory) == 0) found.push_back(Dir + rec.Name);
    Fs.FindFileClose(rec);
  }
  bool all = true;
  for (const std::u16string& file : found)
    if (!Fs.DeleteFile(file)) all = false;
  return all;
}

bool TTdbCatalog::CanTransferField(TTdbRltnIdx SrcRltnIdx, int16_t SrcFieldNo,
                                   TTdbRltnIdx TgtRltnIdx, int16_t TgtFieldNo) {
  TTdbRelation* src = GetRelation(SrcRltnIdx);
  TTdbRelation* tgt = GetRelation(TgtRltnIdx);
  if (src == nullptr || tgt == nullptr) return false;
  if (SrcFieldNo < 1 || SrcFieldNo > src->ColumnCount() || TgtFieldNo < 1 ||
      TgtFieldNo > tgt->ColumnCount())
    return false;
  return TTdbDataType::CanConvert(src->GetColumnDef(SrcFieldNo)->DataType(),
                                  tgt->GetColumnDef(TgtFieldNo)->DataType(), false);
}

void TTdbCatalog::GetTakeOver(TTdbRltnIdx Von, TTdbRltnIdx Nach, TTdbTransferVector& Vector,
                              bool TransferRecordId) {
  Vector.Size = 0;
  TTdbRelation* src = GetRelation(Von);
  TTdbRelation* tgt = GetRelation(Nach);
  if (src == nullptr || tgt == nullptr) return;
  for (int16_t col = 1; col <= tgt->ColumnCount(); ++col) {
    if (!TransferRecordId && IsRecordIdColumn(*tgt, col)) continue;
    const int16_t from = src->FindColumn(tgt->GetFieldName(col), false);
    if (from < 1 || !CanTransferField(Von, from, Nach, col)) continue;
    if (Vector.Size >= TTdbTransferVector::kMaxPairs) break;
    Vector.FieldNos[0][Vector.Size] = from;
    Vector.FieldNos[1][Vector.Size] = col;
    ++Vector.Size;
  }
}

int32_t TTdbCatalog::TransferRelation(TTdbRltnIdx Von, TTdbRltnIdx Nach,
                                      const TTdbTransferVector* Vector, TTdbCondition* Filter,
                                      bool IgnoreDuplicates, const TTdbProgressFunc& ProgFun) {
  if (Vector == nullptr)
    return FServices.SetLastError(kTdbeNotSupportedByLevel, {FormatArg(u""), FormatArg(u"")});
  bool stopped = false;
  const int32_t copied =
      CopyRecords(Von, Nach, *Vector, Filter, IgnoreDuplicates, ProgFun, stopped);
  return stopped ? 0 : copied;
}

int32_t TTdbCatalog::CopyRecords(TTdbRltnIdx Von, TTdbRltnIdx Nach,
                                 const TTdbTransferVector& Vector, TTdbCondition* Filter,
                                 bool IgnoreDuplicates, const TTdbProgressFunc& ProgFun,
                                 bool& Stopped) {
  Stopped = false;
  TTdbRelation* src = GetRelation(Von);
  TTdbRelation* tgt = GetRelation(Nach);
  if (src == nullptr || tgt == nullptr) return FServices.SetLastError(kTdbeTableNotFound, u"");
  bool transferRecordId = false;
  for (int32_t i = 0; i < Vector.Size; ++i)
    if (tgt->HasRecordId() && Vector.FieldNos[1][i] == tgt->RecordIdFieldNo())
      transferRecordId = true;

  tgt->EnableNotifications(false);
  int32_t result = src->WaitRead();
  if (result >= 0) {
    result = tgt->WaitWrite();
    if (result < 0) src->EndRead();
  }
  if (result < 0) {
    tgt->EnableNotifications(true);
    return result;
  }
  if (transferRecordId && tgt->ReadNextRecordId() < src->ReadNextRecordId())
    if (auto* table = dynamic_cast<TTdbBaseTable*>(tgt))
      table->SetNextRecordId(src->ReadNextRecordId());

  const int32_t total = src->RecordCount();
  const int32_t step = std::max(total / 100, 1);
  if (ProgFun) ProgFun(0, total);
  int32_t appended = 0;
  int32_t read = 0;
  try {
    std::vector<TRelationRows> relationRows = ReadRelationRows(*this, *src, *tgt);
    TTdbAccessor from(*src, u"Transfer_Source");
    TTdbAccessor to(*tgt, u"Transfer_Target");
    for (result = from.First(); result >= 0; result = from.Next()) {
      ++read;
      int16_t stored = to.Append();
      if (stored >= 0) stored = to.TransferRecordFrom(from, Vector);
      if (stored >= 0 && Filter != nullptr && !Filter->Evaluate(Von, from.RecordPtr())) {
        to.Cancel();
      } else if (stored >= 0) {
        stored = to.Post();
        if (stored >= 0 && !relationRows.empty())
          stored = CopyRelationRows(relationRows, *src, from, *tgt, to);
        if (stored >= 0) {
          // A flush that fails loses the rows since the last one.
          if (++appended % kFlushEvery == 0 && tgt->Flush(false) < 0)
            stored = FServices.SetLastError(kTdbeFileWriteError, {FormatArg(tgt->StdName())});
        } else if (stored == TdbFailure(kTdbeRecordsNotUnique) && IgnoreDuplicates) {
          to.Cancel();
          stored = 0;
        }
      }
      if (stored < 0) {
        to.Cancel();
        result = stored;
        break;
      }
      if (read % step == 0 && ProgFun && ProgFun(read, total) == 1) {
        Stopped = true;
        break;
      }
    }
  } catch (const ETdbEngine& e) {
    result = FServices.SetLastError(e);
  }
  if (tgt->Flush(true) < 0 && (result >= 0 || result == TdbFailure(kTdbeRecordNotFound)))
    result = FServices.SetLastError(kTdbeFileWriteError, {FormatArg(tgt->StdName())});
  if (!Stopped && ProgFun) ProgFun(total, total);
  tgt->EnableNotifications(true);
  tgt->EndWrite();
  src->EndRead();
  if (Stopped) return 0;
  return result == TdbFailure(kTdbeRecordNotFound) ? appended : result;
}

void TTdbCatalog::MoveRelation(TTdbRltnIdx From, TTdbRltnIdx To) {
  {
    std::lock_guard guard(FRelationsLock);
    GlobalRelationList.RemoveRelation(CalcRltnHdl(From));
    FAccessorSet->DeleteAccessor(From);
    TdbExcludeRltnIdx(FLegalFiles, From);
    FRelations[To] = std::move(FRelations[From]);
    SlotsChanged();
    FRelations[To]->SetRltnIdx(To);
    TdbIncludeRltnIdx(FLegalFiles, To);
    GlobalRelationList.SetRelation(CalcRltnHdl(To), FRelations[To].get());
  }
  FAdlModel->RelationsChanged();
  AttachCatalogAccessor(To, true);
  CheckFiles(1);
}

int16_t TTdbCatalog::AlterTable(TTdbRltnIdx RltnIdx, std::u16string_view Language,
                                TTdbEncryptionMethod NewEncryptionMethod,
                                std::u16string_view NewKey, int16_t NewLevel, int32_t Capacity,
                                const TTdbColumnDefs& ColumnDefs, const TTdbNamedDefs& KeyDefs,
                                const TTdbNamedDefs& CheckDefs, const TTdbNamedDefs& ForeignKeyDefs,
                                TTdbTransferVector& Transfer, const TTdbProgressFunc& ProgFun) {
  auto* old = dynamic_cast<TTdbBaseTable*>(GetRelation(RltnIdx));
  if (old == nullptr || (old->Rights() & kRestructureRights) != kRestructureRights)
    return FServices.SetLastError(
        kTdbeNoRestructureRight,
        {FormatArg(GetRelation(RltnIdx) != nullptr ? GetRelation(RltnIdx)->StdName() : u"")});
  if (RelationCount() > 252) return FServices.SetLastError(kTdbeTooManyTables, u"");
  if (const int16_t refused = TakeExclusive(*old, true); refused < 0) return refused;
  // The old table object goes at the end: nobody but the catalog may hold it.
  if (CheckRelationInUse(RltnIdx) < 0) {
    CloseUnneededTables(true, false);
    if (CheckRelationInUse(RltnIdx) < 0)
      return FServices.SetLastError(kTdbeTableStillAccessed, {FormatArg(old->StdName())});
  }
  if (NewLevel < 1 || NewLevel > 6) NewLevel = 6;

  const std::u16string oldFile = old->FileName();
  const uint16_t oldRights = old->Rights();
  const std::u16string oldKey = old->Key();
  std::u16string dir, base, ext;
  dwSplitFileName(oldFile, dir, base, ext);
  const bool isRelFile = dwCompareText(ext, u".rel") == 0;
  const std::u16string newKey =
      NewEncryptionMethod == temNone || !NewKey.empty() ? std::u16string(NewKey) : oldKey;
  const std::u16string tempPath = CalcTableFileName(dir + u"~" + base, NewLevel, isRelFile);

  // A table left over from an earlier attempt goes. One that a failing disk
  // left half made does not open, or leaves files its header does not
  // name: they go by their names, or no restructure would get past them.
  // Not while a session uses it.
  std::u16string tempDir, tempBase, tempExt;
  dwSplitFileName(tempPath, tempDir, tempBase, tempExt);
  TdwFileSystem* tempFs = FServices.DetermineFileSystem(dir);
  auto removeCopy = [&]() -> int16_t {
    if (tempFs == nullptr) return 0;
    // Open here, it is this restructure's own copy; opened by the deletion
    // and refused there, it stays neither open nor registered.
    auto closeCopy = [&] {
      if (const TTdbRltnIdx open = FindRltnIdx(tempBase); open > 0)
        CloseRelation(open, false, true);
    };
    closeCopy();
    int16_t removed = 0;
    if (tempFs->FileExists(tempPath)) removed = DeleteTable(tempPath, newKey, rfmNone, {});
    closeCopy();
    if (removed == TdbFailure(kTdbeTableInUse)) return removed;
    // A copy that an attempt at another level left has the other data
    // file; below level 4 its user index files are named after their
    // indexes, not after the copy, and only its header finds them.
    for (const int16_t level : {int16_t{3}, int16_t{6}}) {
      const std::u16string other = CalcTableFileName(dir + u"~" + base, level, isRelFile);
      if (other == tempPath || !tempFs->FileExists(other)) continue;
      const int16_t gone = DeleteTable(other, newKey, rfmNone, {});
      closeCopy();
      if (gone == TdbFailure(kTdbeTableInUse)) return gone;
    }
    if (!DeleteFilesOf(*tempFs, tempDir, tempBase) || tempFs->FileExists(tempPath))
      return removed < 0 ? removed : FServices.SetLastError(kTdbeFileNotDeleted, tempPath);
    return 0;
  };
  if (const int16_t removed = removeCopy(); removed < 0) return removed;

  // The user indexes come along, under the new names of their columns.
  auto renamed = [&](std::u16string Text) {
    for (int32_t i = 0; i < Transfer.Size; ++i) {
      const int16_t from = Transfer.FieldNos[0][i];
      const int16_t to = Transfer.FieldNos[1][i];
      if (from < 1 || from > old->ColumnCount() || to < 1 || to > ColumnDefs.Count()) continue;
      const std::u16string& oldName = old->GetFieldName(from);
      const std::u16string& newName = ColumnDefs[to - 1]->Name();
      if (oldName != newName) Text = TTPlScanner::ReplaceIdentifier(Text, oldName, newName);
    }
    return Text;
  };
  TTdbNamedDefs indexDefs;
  try {
    for (int16_t i = old->FirstIndexNo(); i <= old->LastIndexNo(); ++i) {
      TTdbIndexFile* file = old->GetIndexFile(static_cast<TTdbIndexNo>(i));
      if (file == nullptr || file->Kind() != tikUser) continue;
      std::u16string spec =
          renamed(old->GetIndexSpecification(static_cast<TTdbIndexNo>(i), true, false, 0, false));
      if (spec.empty()) continue;
      indexDefs.Add(std::make_unique<TTdbSortDef>(file->Name(), spec, file->Unique(), false));
    }
  } catch (const ETdbEngine& e) {
    return FServices.SetLastError(e);
  }

  int16_t result =
      CreateTable(tempPath, Language, NewEncryptionMethod, newKey, NewLevel, Capacity, ColumnDefs,
                  KeyDefs, CheckDefs, ForeignKeyDefs, indexDefs, rfmList, old);
  if (result < 0) {
    TKeptError kept(FServices);
    removeCopy();
    return result;
  }
  const int16_t temp = OpenTable(tempPath, newKey, kTdbWriteRights, true, true, false);
  if (temp < 1) {
    TKeptError kept(FServices);
    removeCopy();
    return temp;
  }
  bool stopped = false;
  const int32_t copied = CopyRecords(RltnIdx, temp, Transfer, nullptr, false, ProgFun, stopped);
  if (stopped) result = FServices.SetLastError(kTdbeOperationCanceled, u"");
  if (copied < 0) result = static_cast<int16_t>(copied);
  // The full-text indexes come along, over the new names of their columns;
  // levels up to 3 keep theirs in relation tables of another kind.
  auto* fresh = dynamic_cast<TTdbBaseTable*>(GetRelation(temp));
  if (result >= 0 && NewLevel > 3 && fresh != nullptr)
    for (int16_t i = 1; i <= old->FullTextIndexCount() && result >= 0; ++i) {
      const TTdbFulltextIndex* index = old->GetFullTextIndex(i);
      if (index == nullptr || !old->CheckFullTextIndexOpen(i)) continue;
      const int16_t made = fresh->CreateFullTextIndex(
          index->Name(), renamed(index->FieldNames()), index->DictionaryName(),
          NewLevel > 5 ? index->Separators() : std::u16string(), {});
      if (made < 0) result = made;
    }
  if (result < 0) {
    TKeptError kept(FServices);
    removeCopy();
    return result;
  }

  // The files change hands by renames alone, once both tables are whole in
  // their files and closed: taking the renames back writes nothing, so a
  // disk that refuses writes cannot leave the data under a name nobody
  // knows. The old files move aside, the new ones take the name, and the
  // catalog has the new table only once it opened there; the old files go
  // last. The renames are listed beside the table before the first one, so
  // that the next open takes back what a process killed among them left
  // half done (or, all made, lets them stand).
  const std::u16string finalFile = dir + base + tempExt;
  const std::u16string aside = CalcTemporaryTableName(u"~~" + base);
  TdwFileSystem* fs = FServices.DetermineFileSystem(dir);
  TTdbBaseTable::TFileRenames moves;
  TTdbBaseTable::TFileRenames freshMoves;
  // The header's index names before: neither table's change with the name.
  TStringList names;
  bool freshClosed = false;
  bool oldClosed = false;
  if (fs == nullptr) result = FServices.SetLastError(kTdbeFileWriteError, {FormatArg(oldFile)});
  // Moves of these files that are not taken back yet must be, before any
  // other: the table is refused until its next open takes them back.
  if (result == 0 && fs->FileExists(TTdbFileMoves::ListFileName(oldFile)))
    result = FServices.SetLastError(kTdbeTableInUse, {FormatArg(old->StdName())});
  if (result == 0) result = Flushed(*old);
  if (result == 0) result = Flushed(*fresh);
  if (result == 0) {
    freshClosed = true;
    result = fresh->CloseForRename(base, freshMoves, names);
  }
  if (result == 0) {
    oldClosed = true;
    result = old->CloseForRename(aside, moves, names);
  }
  if (result == 0) {
    // A file whose name does not follow the table's (a user index below
    // level 4) moves aside too: the new table's may take its name.
    TStringList files;
    old->GetFileNames(files);
    for (int32_t i = 0; i < files.Count(); ++i)
      if (std::none_of(moves.begin(), moves.end(),
                       [&](const auto& Move) { return Move.second == files[i]; }) &&
          fs->FileExists(files[i]))
        moves.emplace_back(files[i], files[i]);
    // Every file aside carries the aside name, so that the next restructure
    // finds the copies that one killed after it stood left behind. A user
    // index below level 4 would otherwise take the name the new table's
    // index has until it moves (".$$i").
    auto nameOf = [](std::u16string_view Path) {
      std::u16string pathDir, pathBase, pathExt;
      dwSplitFileName(Path, pathDir, pathBase, pathExt);
      return pathBase + pathExt;
    };
    for (auto& [from, to] : moves)
      if (!nameOf(to).starts_with(aside)) to = dir + aside + u"!" + nameOf(from);
    // Old files of a restructure that stood, which a process killed before
    // they were deleted left behind, would keep the old files from moving
    // aside.
    if (aside == u"~~" + base) DeleteFilesOf(*fs, dir, aside);
  }
  const size_t asideCount = moves.size();
  moves.insert(moves.end(), freshMoves.begin(), freshMoves.end());
  std::optional<TTdbFileMoves> files;
  if (result == 0) {
    files.emplace(*fs, oldFile);
    if (!files->Begin(moves))
      result = FServices.SetLastError(kTdbeFileWriteError,
                                      {FormatArg(TTdbFileMoves::ListFileName(oldFile))});
    else if (!files->Move())
      result = FServices.SetLastError(
          kTdbeFileWriteError,
          {FormatArg(files->Done() < moves.size() ? moves[files->Done()].first : dir)});
  }
  if (freshClosed) FreeRelation(temp);
  int16_t reopened = 0;
  if (result == 0) {
    reopened = OpenTable(finalFile, newKey, oldRights, true, false, false);
    if (reopened < 1) result = reopened;
  }
  if (result == 0 && !files->End()) {
    result = FServices.SetLastError(kTdbeFileNotDeleted,
                                    {FormatArg(TTdbFileMoves::ListFileName(oldFile))});
    CloseRelation(reopened, true, true);
  }
  if (result < 0) {
    TKeptError kept(FServices);
    if (files) {
      files->Undo();
      files->SyncNames();
      files->End();
    }
    // The old table opens again where it was; a disk that refuses that
    // leaves it closed in its slot, whole in its files.
    if (oldClosed) {
      old->SetFileName(oldFile);
      if (old->Open(false) == 0) old->Setup(false);
    }
    // A copy the failing disk keeps from going stays behind; the next
    // restructure removes it.
    removeCopy();
    return result;
  }
  // The new table takes the old slot; nobody holds the old one but the
  // catalog. A file that will not go stays behind under its aside name:
  // stray, never data that was lost. Nor do they go before the list is
  // gone for good: brought back by a power loss that kept some moves from
  // the disk, it would take them back to files no longer there.
  FreeRelation(RltnIdx);
  if (reopened != RltnIdx) MoveRelation(reopened, RltnIdx);
  if (files->SyncNames())
    for (size_t i = 0; i < asideCount; ++i)
      fs->DeleteFile(moves[i].second);
  return 0;
}

}  // namespace tdb
