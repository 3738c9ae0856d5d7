#include "engine/access/TdbEngRltn.h"

#include <string>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbIndexFile.h"
#include "engine/core/TdbServices.h"
#include "engine/tables/TdbBaseTable.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

namespace {

// The frame of every routine: Invalid for a handle that names no active
// relation, -107 for a server session's relation (Remote when given).
template <typename TWork>
int32_t Route(int16_t RltnHdl, TTdbResult Invalid, TWork&& Work,
              TTdbResult Remote = kTdbrNotSupportedRemote) {
  switch (RltnHdlKind(RltnHdl)) {
    case THdlKind::Invalid:
      return Invalid.Value();
    case THdlKind::Remote:
      return Remote.Value();
    case THdlKind::Local:
      break;
  }
  TTdbRelation* relation = GlobalRelationList.GetRelation(RltnHdl);
  if (relation == nullptr) return Invalid.Value();
  return Work(*relation);
}

template <typename TWork>
TTdbResult Route16(int16_t RltnHdl, TWork&& Work) {
  return TTdbResult(static_cast<int16_t>(Route(RltnHdl, kTdbrInvalidRelation, Work)));
}

}  // namespace

TTdbResult TdbRltnGetName(int16_t RltnHdl, std::span<char16_t> Name, int16_t TextLen,
                          bool FullName) {
  return Route16(RltnHdl, [&](TTdbRelation& Relation) -> int32_t {
    TdbCopyText(FullName ? Relation.FullName() : Relation.Name(), Name, TextLen);
    return 0;
  });
}

TTdbResult TdbRltnGetTableInfo(int16_t RltnHdl, api::TTdbTableInfo& TableInfo) {
  return Route16(RltnHdl, [&](TTdbRelation& Relation) -> int32_t {
    auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
    if (table == nullptr) return kTdbrInvalidRelation.Value();
    TdbSetField(TableInfo.FileName, table->FullName());
    TableInfo.Level = table->Level();
    TdbSetField(TableInfo.Language, table->GetCollationName());
    TableInfo.EncryptionMethod = static_cast<uint8_t>(table->EncryptionMethod());
    TableInfo.Capacity = table->GetCapacity();
    return 0;
  });
}

int32_t TdbRltnRecordCount(int16_t RltnHdl) {
  return Route(RltnHdl, kTdbrInvalidTable, [](TTdbRelation& Relation) -> int32_t {
    return std::max<int32_t>(Relation.RecordCount(), 0);
  });
}

TTdbResult TdbRltnActivateEditLocks(int16_t RltnHdl, bool Value) {
  return TTdbResult(
      static_cast<int16_t>(Route(RltnHdl, kTdbrInvalidSession, [&](TTdbRelation& Relation) {
        return Relation.ActivateEditLocks(Value) != 0 ? kTdbrUnexpected.Value() : int16_t{0};
      })));
}

TTdbResult TdbRltnGetIndexNames(int16_t RltnHdl, std::span<char16_t> Names, int16_t MaxLen) {
  return Route16(RltnHdl, [&](TTdbRelation& Relation) -> int32_t {
    std::u16string text;
    for (int16_t no = Relation.FirstIndexNo(); no >= 0 && no <= Relation.LastIndexNo(); ++no) {
      const TTdbIndexFile* file = Relation.GetIndexFile(static_cast<TTdbIndexNo>(no));
      if (file == nullptr) continue;
      if (!text.empty()) text += u',';
      text += file->Name();
    }
    TdbCopyText(text, Names, MaxLen);
    return 0;
  });
}

TTdbResult TdbRltnGetIndexDesc(int16_t RltnHdl, std::u16string_view Name, std::span<char16_t> Desc,
                               int16_t MaxLen, bool Readable, bool IncludeLen) {
  return Route16(RltnHdl, [&](TTdbRelation& Relation) -> int32_t {
    const int16_t found = Relation.GetIndexNo(Name);
    if (found < 0) return -16;
    const auto no = static_cast<TTdbIndexNo>(found);
    if (!Relation.CheckIndexOpen(no, false)) return -32;
    TdbCopyText(Relation.GetIndexSpecification(no, Readable, false, IncludeLen ? 1 : 0, false),
                Desc, MaxLen);
    if (no == Relation.PrimIndexNo()) return 2;
    const TTdbSortDef* def = Relation.GetIndexFile(no)->IndexDef();
    return def != nullptr && def->IsUnique() ? 1 : 0;
  });
}

TTdbResult TdbRltnGetRealIndexName(int16_t RltnHdl, std::u16string_view IndexName,
                                   std::span<char16_t> RealIndexName, int16_t MaxLen) {
  return TTdbResult(static_cast<int16_t>(Route(
      RltnHdl, kTdbrInvalidRelation,
      [&](TTdbRelation& Relation) -> int32_t {
        try {
          const std::u16string real = Relation.GetRealIndexName(IndexName);
          if (real.empty()) return -16;
          TdbCopyText(real, RealIndexName, MaxLen);
          return 0;
        } catch (const std::exception&) {
          return kTdbrEngineError.Value();
        }
      },
      TTdbResult(-1))));
}

TTdbResult TdbRltnGetCheckCount(int16_t RltnHdl) {
  return Route16(RltnHdl, [](TTdbRelation& Relation) { return Relation.ConstraintCount(); });
}

TTdbResult TdbRltnGetCheckSpec(int16_t RltnHdl, int16_t Index, api::TTdbCheckSpec& CheckSpec) {
  return Route16(RltnHdl, [&](TTdbRelation& Relation) -> int32_t {
    if (Index < 0 || Index >= Relation.ConstraintCount()) return -16;
    const TTdbCheckDef* check = Relation.GetConstraint(Index);
    TdbSetField(CheckSpec.Name, check->Name());
    TdbSetField(CheckSpec.SearchCondition,
                check->Condition() != nullptr ? check->Condition()->Source() : u"");
    return 0;
  });
}

TTdbResult TdbRltnGetIntegrityRuleCount(int16_t RltnHdl) {
  return Route16(RltnHdl, [](TTdbRelation& Relation) { return Relation.IntegrityRuleCount(); });
}

TTdbResult TdbRltnGetIntegrityRuleSpec(int16_t RltnHdl, int16_t Index,
                                       api::TTdbIntegrityRuleSpec& IntegrityRuleSpec) {
  return Route16(RltnHdl, [&](TTdbRelation& Relation) -> int32_t {
    if (Index < 1 || Index > Relation.IntegrityRuleCount()) return -10;
    const TTdbForeignKeyDef* rule = Relation.GetIntegrityRule(Index - 1);
    TdbSetField(IntegrityRuleSpec.Name, rule->Name());
    TdbSetField(IntegrityRuleSpec.MasterTable, rule->ParentTableName());
    TdbSetField(IntegrityRuleSpec.MasterIndexSpec, rule->ParentColumnNamesTdb());
    TdbSetField(IntegrityRuleSpec.IndexSpec, rule->ColumnNamesTdb());
    IntegrityRuleSpec.InsertAction = static_cast<int16_t>(rule->UpdateAction());
    IntegrityRuleSpec.UpdateAction = static_cast<int16_t>(rule->UpdateAction());
    IntegrityRuleSpec.DeleteAction = static_cast<int16_t>(rule->DeleteAction());
    return 0;
  });
}

TTdbResult TdbRltnGetFullTextIndexCount(int16_t RltnHdl) {
  return Route16(RltnHdl, [](TTdbRelation& Relation) -> int32_t {
    auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
    if (table == nullptr) return kTdbrInvalidRelation.Value();
    return table->FullTextIndexCount();
  });
}

TTdbResult TdbRltnGetFulltextIndexSpec(int16_t RltnHdl, int16_t IndexNo,
                                       api::TTdbFullTextIndexSpec& FulltextSpec) {
  return Route16(RltnHdl, [&](TTdbRelation& Relation) -> int32_t {
    auto* table = dynamic_cast<TTdbBaseTable*>(&Relation);
    if (table == nullptr) return kTdbrInvalidRelation.Value();
    if (IndexNo < 1 || IndexNo > table->FullTextIndexCount()) return -16;
    const TTdbFulltextIndex* index = table->GetFullTextIndex(IndexNo);
    if (index == nullptr) return -16;
    TdbSetField(FulltextSpec.Name, index->Name());
    // Opening fills the column names from the stored column numbers.
    if (!table->CheckFullTextIndexOpen(IndexNo)) return -32;
    TdbSetField(FulltextSpec.Fields, index->FieldNames());
    TdbSetField(FulltextSpec.Dictionary, index->DictionaryName());
    TdbSetField(FulltextSpec.Separators, index->Separators());
    return 0;
  });
}

}  // namespace tdb
