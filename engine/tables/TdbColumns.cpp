// Columns and typed values of a relation.
#include "engine/core/TdbServices.h"
#include "engine/core/dwMemory.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

int32_t TTdbRelation::FindRecordId(int32_t RecordId) {
  if (RecordId < 1 || FInrIndexNo < 0) return 0;
  TTdbIndexFile* file = GetIndexFile(FInrIndexNo);
  if (file == nullptr || !file->IsOpen()) return 0;
  uint8_t* key = file->GetWorkInfo(2);
  if (key == nullptr) return 0;
  CalcRecordIdIndexInfo(RecordId, 0, {key, static_cast<size_t>(file->IndSize())});
  if (file->Suche_Index(key) != 0) return 0;
  return TdwMemory::ReadInt32(key, 4) == RecordId ? TdwMemory::ReadInt32(key, 0) : 0;
}

}  // namespace tdb
