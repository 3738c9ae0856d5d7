// The catalog's side of the relation-table full-text scheme: the stop-word
// file is read here and the build runs on the table itself.
#include <string>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelTableFullText.h"

namespace tdb {

int32_t TTdbCatalog::CreateFullTextIndex(TTdbRltnIdx RltnIdx, std::u16string_view RelationFieldName,
                                         std::u16string_view Fields,
                                         std::u16string_view ExtendedCharSet, uint16_t MaskFieldNo,
                                         int32_t Cut, std::u16string_view ContraIndex,
                                         uint16_t Mode, int32_t Step,
                                         const TTdbProgressFunc& ProgressFunc,
                                         int32_t& SizeRelTable, int32_t& SizeIndexTable,
                                         int32_t& CountRecordsRead) {
  auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(RltnIdx));
  if (table == nullptr) return FServices.SetLastError(kTdbeNoBaseTable, u"");
  // Only an Int16 column is a mask column; any other number means none.
  // The relation index holds no mask, so a real mask column would be
  // silently lost: refused instead.
  if (MaskFieldNo > 0 && MaskFieldNo <= table->ColumnCount() &&
      table->GetDataType(static_cast<int16_t>(MaskFieldNo)) == kTdbColInt16)
    return FServices.SetLastError(kTdbeNotSupportedByLevel,
                                  {FormatArg(u"relation index"), FormatArg(u"mask level")});
  const TStopWordList stopWords = LoadStopWordList(ContraIndex);
  TTdbBaseTable::TRelTableBuildSizes sizes;
  const int32_t result = table->GenerateRelTableFullTextIndex(
      RelationFieldName, sizes, ProgressFunc, Step, Mode, Cut, &stopWords, ExtendedCharSet, Fields);
  if (result >= 0) {
    SizeRelTable = sizes.SizeOfRelTable;
    SizeIndexTable = sizes.SizeOfIndexTable;
    CountRecordsRead = sizes.RecordsRead;
  }
  return result;
}

}  // namespace tdb
