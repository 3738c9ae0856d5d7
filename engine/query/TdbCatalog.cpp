#include "engine/query/TdbCatalog.h"

#include <algorithm>
#include <chrono>

#include "engine/core/TdbError.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwStringList.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

TTdbCatalog::TTdbCatalog(TTdbServices& Services, TTdbTickSource Ticks)
    : FServices(Services), FTicks(Ticks ? std::move(Ticks) : TTdbTickSource(TdbTickCount)) {
  FServices.OnFindRltnIdx = [this](std::u16string_view Name) { return FindRltnIdx(Name); };
  FServices.OnCalcRltnHdl = [this](TTdbRltnIdx RltnIdx) { return CalcRltnHdl(RltnIdx); };
}

TTdbCatalog::~TTdbCatalog() {
  StopUnlockThread();
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i)
    FreeRelation(i);
  FServices.OnFindRltnIdx = nullptr;
  FServices.OnCalcRltnHdl = nullptr;
}

TTdbRltnIdx TTdbCatalog::FindRltnIdx(std::u16string_view TableName) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (FRelations[i] && FRelations[i]->IsSameTableName(TableName)) return i;
  return 0;
}

int16_t TTdbCatalog::CalcRltnHdl(TTdbRltnIdx RltnIdx) const {
  return TRelationList::CalcRltnHdl(FServices.SessionHdl(), RltnIdx);
}

TTdbRelation* TTdbCatalog::GetRelation(TTdbRltnIdx RltnIdx) {
  if (RltnIdx <= 0 || RltnIdx > kTdbMaxRltnIdx) return nullptr;
  return FRelations[RltnIdx].get();
}

int16_t TTdbCatalog::AddRelation(std::unique_ptr<TTdbRelation>& Relation) {
  std::lock_guard guard(FRelationsLock);
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (FRelations[i]) continue;
    Relation->SetRltnIdx(i);
    FRelations[i] = std::move(Relation);
    TdbIncludeRltnIdx(FLegalFiles, i);
    GlobalRelationList.SetRelation(CalcRltnHdl(i), FRelations[i].get());
    return i;
  }
  return FServices.SetLastError(94, u"");
}

void TTdbCatalog::FreeRelation(TTdbRltnIdx RltnIdx) {
  if (GetRelation(RltnIdx) == nullptr) return;
  std::unique_ptr<TTdbRelation> freed;
  {
    std::lock_guard guard(FRelationsLock);
    GlobalRelationList.RemoveRelation(CalcRltnHdl(RltnIdx));
    TdbExcludeRltnIdx(FLegalFiles, RltnIdx);
    freed = std::move(FRelations[RltnIdx]);
  }
  // Destroyed outside the lock: closing a table may flush for a while, and
  // the unlock thread no longer sees it.
}

int16_t TTdbCatalog::OpenTable(std::u16string_view StoragePath, std::u16string_view Key,
                               uint16_t Rights, bool WithRelTables, bool Force, bool Internal) {
  (void)WithRelTables;
  (void)Internal;
  if (FindRltnIdx(StoragePath) > 0) return FServices.SetLastError(35, StoragePath);
  auto table = std::make_unique<TTdbBaseTable>(FServices);
  TTdbBaseTable& opened = *table;
  opened.SetFileName(std::u16string(StoragePath));
  opened.SetRights(Rights);
  opened.SetKey(std::u16string(Key));
  opened.SetTickSource(FTicks);
  std::unique_ptr<TTdbRelation> relation = std::move(table);
  const int16_t idx = AddRelation(relation);
  if (idx < 0) return idx;
  int16_t result = opened.Open(Force);
  if (result == -115 && (Rights & 15) != 0) {
    opened.SetRights(static_cast<uint16_t>(Rights & ~15));
    result = opened.Open(Force);
  }
  if (result >= 0) result = opened.Setup(Force);
  if (result < 0) {
    FreeRelation(idx);
    return result;
  }
  return idx;
}

int16_t TTdbCatalog::TryOpenTable(std::u16string_view TableName, std::u16string_view Key,
                                  uint16_t Rights, bool WithRelTables, bool MustBeWritable) {
  if (const TTdbRltnIdx open = FindRltnIdx(TableName); open > 0) return open;
  std::u16string key(Key);
  int16_t result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  if (result == -37 && !MustBeWritable && (Rights & 15) != 0)
    result =
        OpenTable(TableName, key, static_cast<uint16_t>(Rights & ~15), WithRelTables, false, false);
  while (result == -38 && FServices.PasswordCallback) {
    std::u16string asked;
    if (FServices.PasswordCallback(FServices.SessionHdl(), TableName, asked) != 0) break;
    key = asked.substr(0, 255);
    result = OpenTable(TableName, key, Rights, WithRelTables, false, false);
  }
  return result;
}

int16_t TTdbCatalog::WaitReadFiles(const TTdbRltnIdxSet& Set) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    TTdbRelation* relation = GetRelation(i);
    if (relation == nullptr) continue;
    const int16_t result = relation->WaitRead();
    if (result == 0) continue;
    for (TTdbRltnIdx j = 1; j < i; ++j)
      if (TdbRltnIdxInSet(Set, j))
        if (TTdbRelation* taken = GetRelation(j)) taken->EndRead();
    return result;
  }
  return 0;
}

int16_t TTdbCatalog::EndReadFiles(const TTdbRltnIdxSet& Set) {
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    if (!TdbRltnIdxInSet(Set, i)) continue;
    if (TTdbRelation* relation = GetRelation(i))
      if (const int16_t result = relation->EndRead(); result != 0) return result;
  }
  return 0;
}

int16_t TTdbCatalog::BeginTransaction() {
  if (FServices.IsolationLevel() != tilNone) return FServices.SetLastError(183, u"");
  FServices.SetIsolationLevel(tilReadCommited);
  return 0;
}

int16_t TTdbCatalog::EndTransaction(bool Commit) {
  (void)Commit;
  if (FServices.IsolationLevel() == tilNone) return 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && (relation->CountReadLocks() > 0 || relation->CountWriteLocks() > 1))
      return FServices.SetLastError(170, relation->StdName());
  }
  FServices.SetIsolationLevel(tilNone);
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    TTdbRelation* relation = GetRelation(i);
    if (relation != nullptr && relation->CountWriteLocks() > 0) relation->EndWrite();
  }
  return 0;
}

void TTdbCatalog::Open() {
  if (FOpen) return;
  FOpen = true;
  TdbGetPageManager().RegisterClient(FServices.SessionHdl(), FCacheSize);
  StartUnlockThread();
}

void TTdbCatalog::Close() {
  if (!FOpen) return;
  StopUnlockThread();
  for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i) {
    if (TTdbRelation* relation = GetRelation(i)) relation->Close();
    FreeRelation(i);
  }
  if (FServices.DataFileSystem() != nullptr)
    TdbGetPageManager().UnregisterClient(FServices.SessionHdl(), FCacheSize);
  FOpen = false;
}

namespace {

// The table files of the database (".dat", ".tdbt", ".rel", any case), as
// the data file system lists them; "sys_" files left out.
std::vector<std::u16string> ListTableFiles(TTdbServices& Services) {
  std::vector<std::u16string> files;
  TdwFileSystem* fs = Services.DataFileSystem();
  if (fs == nullptr) return files;
  const bool single = Services.DatabaseType() == dbtSingleFile;
  TdwFindFileRec rec;
  for (bool found = fs->FindFirstFile(single ? u"\\*.*" : u"*.*", 0, rec); found;
       found = fs->FindNextFile(rec)) {
    if ((rec.Attr & kFaDirectory) != 0) continue;
    std::u16string dir, base, ext;
    dwSplitFileName(rec.Name, dir, base, ext);
    if (dwCompareText(ext, u".dat") != 0 && dwCompareText(ext, u".tdbt") != 0 &&
        dwCompareText(ext, u".rel") != 0)
      continue;
    if (rec.Name.size() >= 4 &&
        dwCompareText(std::u16string_view(rec.Name).substr(0, 4), u"sys_") == 0)
      continue;
    // A bare name would be looked up in the working directory.
    files.push_back(dwExpandRelativePath(single ? u"\\" : fs->GetBaseDirectory(), rec.Name));
  }
  fs->FindFileClose(rec);
  return files;
}

}  // namespace

void TTdbCatalog::GetTableNames(std::vector<std::u16string>& TableNames) {
  for (const std::u16string& file : ListTableFiles(FServices))
    TableNames.push_back(TTdbRelation::CalcStdTableName(file));
}

void TTdbCatalog::OpenAllTables() {
  for (const std::u16string& file : ListTableFiles(FServices))
    TryOpenTable(file, u"", 15, true, false);
}

int32_t TTdbCatalog::RelationCount() {
  int32_t count = 0;
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (GetRelation(i) != nullptr) ++count;
  return count;
}

int16_t TTdbCatalog::DeleteTable(TTdbRltnIdx RltnIdx, TRelFieldsMode RelFieldsMode,
                                 std::span<const int16_t> RelFieldsToSave, bool Remove) {
  TTdbRelation* relation = GetRelation(RltnIdx);
  auto* table = dynamic_cast<TTdbBaseTable*>(relation);
  if (table == nullptr)
    return FServices.SetLastError(155, relation != nullptr ? relation->StdName() : u"");
  const std::u16string name = table->StdName();
  const bool exclusive = (table->Rights() & 256) != 0;
  if (!exclusive) {
    if (table->BeginExclusive() < 0) return FServices.SetLastError(103, name);
    table->EndExclusive();
  }
  TStringList files;
  table->GetFileNames(files);
  TdwFileSystem* fs = FServices.DetermineFileSystem(dwExtractFileDir(table->FullName()));
  std::vector<std::u16string> relTables;
  if (RelFieldsMode != rfmNone) {
    const std::u16string dir = dwExtractFileDir(table->FullName());
    for (int16_t col = 1; col <= table->ColumnCount(); ++col) {
      if (table->GetDataType(col) != 12) continue;
      if (RelFieldsMode == rfmList &&
          std::find(RelFieldsToSave.begin(), RelFieldsToSave.end(), col) != RelFieldsToSave.end())
        continue;
      relTables.push_back(
          dwExpandRelativePath(dir, table->CalcRelTableFileName(table->GetFieldName(col))));
    }
  }
  table->Temporary = false;
  table->Close();
  if (Remove) FreeRelation(RltnIdx);
  int16_t result = 0;
  for (int32_t i = 0; fs != nullptr && i < files.Count(); ++i)
    if (fs->FileExists(files[i]) && !fs->DeleteFile(files[i]))
      result = FServices.SetLastError(155, files[i]);
  for (const std::u16string& rel : relTables)
    if (const int16_t r = DeleteTable(rel, u"", rfmNone, {}); r < 0) result = r;
  return result;
}

int16_t TTdbCatalog::DeleteTable(std::u16string_view TableName, std::u16string_view Key,
                                 TRelFieldsMode RelFieldsMode,
                                 std::span<const int16_t> RelFieldsToSave) {
  TTdbRltnIdx idx = FindRltnIdx(TableName);
  if (idx <= 0) {
    idx = TryOpenTable(TableName, Key, 15, true, true);
    if (idx < 0) return idx;
  }
  return DeleteTable(idx, RelFieldsMode, RelFieldsToSave, true);
}

void TTdbCatalog::StartUnlockThread() {
  if (FUnlockThread.joinable()) return;
  {
    std::lock_guard guard(FStopLock);
    FStopRequested = false;
  }
  FUnlockThread = std::thread([this] { UnlockThreadLoop(); });
}

void TTdbCatalog::StopUnlockThread() {
  if (!FUnlockThread.joinable()) return;
  {
    std::lock_guard guard(FStopLock);
    FStopRequested = true;
  }
  FStopSignal.notify_all();
  FUnlockThread.join();
}

void TTdbCatalog::CheckUnlockRound() {
  std::lock_guard guard(FRelationsLock);
  const uint32_t ticks = FTicks();
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
    auto* table = dynamic_cast<ITdbDeferredUnlock*>(FRelations[i].get());
    if (table == nullptr) continue;
    try {
      table->CheckUnlock(ticks);
    } catch (...) {
      // The next round tries again; the session sees its own errors.
    }
  }
}

void TTdbCatalog::UnlockThreadLoop() {
  std::unique_lock lock(FStopLock);
  while (!FStopRequested) {
    lock.unlock();
    CheckUnlockRound();
    lock.lock();
    FStopSignal.wait_for(lock, std::chrono::milliseconds(kUnlockPeriodMs),
                         [this] { return FStopRequested; });
  }
}

}  // namespace tdb
