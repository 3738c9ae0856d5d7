/*
 * Keeps engine field definitions in step with the framework's and translates between engine types,
 * column type codes and framework types. Adding an item runs through AddLinked, Notify and Link,
 * which tie it to a framework definition by ID; reads and writes of name, type and size then pass
 * through BaseDef to that definition. Two orders exist side by side: FieldDefs takes framework
 * positions, while TCollection::Count and Items go by the linked items' own. The foreign key and
 * full-text classes at the end only hold and copy their values.
 */
#include "engine/access/TdbFieldDefs.h"

#include "platform/dataset/DataSet.h"

namespace tdb::components {

namespace db = tvl::db;
using db::TFieldType;

namespace {

struct TTypeRow {
  TTdbDataType DataType;
  uint16_t ColumnType;
  TFieldType FieldType;
};

// The first row must stay dtUnknown, because RowOf falls back on kTypes[0]. Engine types and
// column codes appear once each, but framework types repeat: dtEnum, dtLink, dtRelation and
// dtWideString all show as ftWideString, so the way back from a framework type needs the separate
// switch in TdbFieldTypeToDataType.
constexpr TTypeRow kTypes[] = {
    {TTdbDataType::dtUnknown, 65535, TFieldType::ftUnknown},
    {TTdbDataType::dtString, 1, TFieldType::ftString},
    {TTdbDataType::dtInteger, 16, TFieldType::ftInteger},
    {TTdbDataType::dtSmallInt, 2, TFieldType::ftSmallint},
    {TTdbDataType::dtFloat, 3, TFieldType::ftFloat},
    {TTdbDataType::dtByte, 4, TFieldType::ftSmallint},
    {TTdbDataType::dtBoolean, 5, TFieldType::ftBoolean},
    {TTdbDataType::dtDate, 6, TFieldType::ftDate},
    {TTdbDataType::dtMemo, 7, TFieldType::ftMemo},
    {TTdbDataType::dtEnum, 8, TFieldType::ftWideString},
    {TTdbDataType::dtAutoInc, 9, TFieldType::ftAutoInc},
    {TTdbDataType::dtLink, 10, TFieldType::ftWideString},
    {TTdbDataType::dtBlob, 11, TFieldType::ftBlob},
    {TTdbDataType::dtTime, 13, TFieldType::ftTime},
    {TTdbDataType::dtRelation, 12, TFieldType::ftWideString},
    {TTdbDataType::dtDateTime, 17, TFieldType::ftDateTime},
    {TTdbDataType::dtWideString, 18, TFieldType::ftWideString},
    {TTdbDataType::dtWideMemo, 19, TFieldType::ftWideMemo},
    {TTdbDataType::dtLargeInt, 20, TFieldType::ftLargeint},
    {TTdbDataType::dtGuid, 21, TFieldType::ftGuid},
};

const TTypeRow& RowOf(TTdbDataType DataType) {
  for (const TTypeRow& row : kTypes)
    if (row.DataType == DataType) return row;
  return kTypes[0];
}

}  // namespace

uint16_t TdbDataTypeToColumnType(TTdbDataType DataType) {
  return RowOf(DataType).ColumnType;
}

TTdbDataType TdbColumnTypeToDataType(int32_t ColumnType) {
  // The dtUnknown row is skipped, so 65535 gets the same answer as a code with no row, such as 14.
  for (const TTypeRow& row : kTypes)
    if (row.ColumnType == ColumnType && row.DataType != TTdbDataType::dtUnknown)
      return row.DataType;
  return TTdbDataType::dtDate;
}

TFieldType TdbDataTypeToFieldType(TTdbDataType DataType) {
  return RowOf(DataType).FieldType;
}

// Engine types that share a framework type are not told apart on the way back: dtByte goes out as
// ftSmallint and returns as dtSmallInt, dtLink goes out as ftWideString and returns as
// dtWideString.
TTdbDataType TdbFieldTypeToDataType(TFieldType FieldType) {
  switch (FieldType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
      return TTdbDataType::dtString;
    case TFieldType::ftSmallint:
      return TTdbDataType::dtSmallInt;
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
      return TTdbDataType::dtInteger;
    case TFieldType::ftBoolean:
      return TTdbDataType::dtBoolean;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return TTdbDataType::dtFloat;
    case TFieldType::ftDate:
      return TTdbDataType::dtDate;
    case TFieldType::ftTime:
      return TTdbDataType::dtTime;
    case TFieldType::ftDateTime:
      return TTdbDataType::dtDateTime;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftTypedBinary:
      return TTdbDataType::dtBlob;
    case TFieldType::ftAutoInc:
      return TTdbDataType::dtAutoInc;
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
      return TTdbDataType::dtMemo;
    case TFieldType::ftWideString:
    case TFieldType::ftFixedWideChar:
      return TTdbDataType::dtWideString;
    case TFieldType::ftLargeint:
      return TTdbDataType::dtLargeInt;
    case TFieldType::ftGuid:
      return TTdbDataType::dtGuid;
    case TFieldType::ftWideMemo:
      return TTdbDataType::dtWideMemo;
    default:
      return TTdbDataType::dtUnknown;
  }
}

// --- TTdbFieldDef

TTdbFieldDefs& TTdbFieldDef::Owner() const {
  return static_cast<TTdbFieldDefs&>(*Collection());
}

// Looks the framework definition up by ID and reuses the pointer until the framework's change
// count moves, since a deletion there would leave the old pointer dangling. A failed lookup is not
// kept: with FBaseDef null the search runs again on the next call.
db::TFieldDef* TTdbFieldDef::BaseDef() const {
  if (Collection() == nullptr) return nullptr;
  const db::TFieldDefs& base = Owner().BaseFieldDefs();
  if (FBaseDef == nullptr || FBaseDefCount != base.ChangeCount()) {
    FBaseDef = static_cast<db::TFieldDef*>(base.FindItemID(FFieldDefId));
    FBaseDefCount = base.ChangeCount();
  }
  return FBaseDef;
}

db::TFieldDef& TTdbFieldDef::CheckedBaseDef() const {
  db::TFieldDef* def = BaseDef();
  if (def == nullptr) db::DatabaseError(u"FieldDef does not exist.");
  return *def;
}

// Called from Notify when an item joins the collection, so Owner() is valid here. An ID the
// framework does not know is treated like -1 and gets a new definition.
void TTdbFieldDef::Link(int32_t Id) {
  db::TFieldDefs& base = Owner().BaseFieldDefs();
  if (Id < 0 || base.FindItemID(Id) == nullptr) Id = base.AddFieldDef().ID();
  FFieldDefId = Id;
  FBaseDef = nullptr;
  // The type is derived from the framework definition: linking to one of type ftAutoInc gives
  // dtAutoInc and so the Spec $1.
  const TTdbDataType type = DataTypeTdb();
  if (type == TTdbDataType::dtAutoInc)
    FSpec = u"$1";
  else if (type == TTdbDataType::dtEnum)
    FSpec = u"one,two,three";
}

const std::u16string& TTdbFieldDef::Name() const {
  return CheckedBaseDef().Name();
}
void TTdbFieldDef::SetName(std::u16string_view Value) {
  CheckedBaseDef().SetName(Value);
}
TFieldType TTdbFieldDef::DataType() const {
  return CheckedBaseDef().DataType();
}
void TTdbFieldDef::SetDataType(TFieldType Value) {
  CheckedBaseDef().SetDataType(Value);
}
int32_t TTdbFieldDef::Size() const {
  return CheckedBaseDef().Size();
}
void TTdbFieldDef::SetSize(int32_t Value) {
  CheckedBaseDef().SetSize(Value);
}
int32_t TTdbFieldDef::Precision() const {
  return CheckedBaseDef().Precision();
}
void TTdbFieldDef::SetPrecision(int32_t Value) {
  CheckedBaseDef().SetPrecision(Value);
}
bool TTdbFieldDef::Required() const {
  return CheckedBaseDef().Required();
}
void TTdbFieldDef::SetRequired(bool Value) {
  CheckedBaseDef().SetRequired(Value);
}
db::TFieldAttributes TTdbFieldDef::Attributes() const {
  return CheckedBaseDef().Attributes();
}
void TTdbFieldDef::SetAttributes(db::TFieldAttributes Value) {
  CheckedBaseDef().SetAttributes(Value);
}
int32_t TTdbFieldDef::FieldNo() const {
  return CheckedBaseDef().FieldNo();
}
void TTdbFieldDef::SetFieldNo(int32_t Value) {
  CheckedBaseDef().SetFieldNo(Value);
}
bool TTdbFieldDef::InternalCalcField() const {
  return CheckedBaseDef().InternalCalcField();
}
void TTdbFieldDef::SetInternalCalcField(bool Value) {
  CheckedBaseDef().SetInternalCalcField(Value);
}

// Keeps the stored engine type while it still maps to the framework's type, and otherwise replaces
// it for good. If dtLink is stored and the framework type becomes ftInteger, a read stores
// dtInteger; setting ftWideString again later then gives dtWideString, not dtLink.
TTdbDataType TTdbFieldDef::DataTypeTdb() {
  const TFieldType shown = CheckedBaseDef().DataType();
  if (TdbDataTypeToFieldType(FDataTypeTdb) != shown) FDataTypeTdb = TdbFieldTypeToDataType(shown);
  return FDataTypeTdb;
}

// Both parts are needed: ftWideString alone would not say whether the column is dtEnum, dtLink,
// dtRelation or dtWideString.
void TTdbFieldDef::SetDataTypeTdb(TTdbDataType Value) {
  FDataTypeTdb = Value;
  SetDataType(TdbDataTypeToFieldType(Value));
}

void TTdbFieldDef::SetIsSpecial(bool Value) {
  FOptions = Value ? (FOptions | kSpecialOption) : (FOptions & ~kSpecialOption);
}

std::u16string TTdbFieldDef::DisplayName() const {
  if (const db::TFieldDef* def = BaseDef()) return def->Name();
  return TCollectionItem::DisplayName();
}

// Copies through the setters, so name, type and size land in this item's own framework definition.
// The link itself and the place in the record are not taken from the source.
void TTdbFieldDef::Assign(const db::TCollectionItem& Source) {
  if (const auto* tdb = dynamic_cast<const TTdbFieldDef*>(&Source)) {
    const db::TFieldDef& from = tdb->CheckedBaseDef();
    SetName(from.Name());
    SetDataType(from.DataType());
    // Copied as stored, next to the same framework type, so dtLink or dtByte survives; the
    // framework type alone could not carry it.
    FDataTypeTdb = tdb->FDataTypeTdb;
    SetSize(from.Size());
    SetPrecision(from.Precision());
    SetAttributes(from.Attributes());
    SetInternalCalcField(from.InternalCalcField());
    FInitialFieldNo = tdb->FInitialFieldNo;
    FCalcExpression = tdb->FCalcExpression;
    FSpec = tdb->FSpec;
    FOptions = tdb->FOptions;
    return;
  }
  if (const auto* def = dynamic_cast<const db::TFieldDef*>(&Source)) {
    Owner().BeginUpdate();
    SetName(def->Name());
    SetDataType(def->DataType());
    FDataTypeTdb = TdbFieldTypeToDataType(def->DataType());
    SetSize(def->Size());
    SetPrecision(def->Precision());
    SetAttributes(def->Attributes());
    SetInternalCalcField(def->InternalCalcField());
    if (FDataTypeTdb == TTdbDataType::dtAutoInc) FSpec = u"$1";
    Owner().EndUpdate();
    return;
  }
  TCollectionItem::Assign(Source);
}

// --- TTdbFieldDefs

TTdbFieldDefs::~TTdbFieldDefs() = default;

void TTdbFieldDefs::Notify(db::TCollectionItem& Item, bool Added) {
  auto& def = static_cast<TTdbFieldDef&>(Item);
  if (Added) {
    const int32_t id = FPendingId;
    // Reset before linking, so that a plain TCollection::Add later gets a new framework definition
    // instead of sharing this one.
    FPendingId = -1;
    def.Link(id);
    return;
  }
  // BaseDef gives nullptr when the framework definition went first, and then there is nothing left
  // to delete.
  if (db::TFieldDef* base = def.BaseDef()) FBaseFieldDefs.Delete(base->Index());
}

TTdbFieldDef* TTdbFieldDefs::LinkedTo(int32_t Id) const {
  // Counts the linked items, which Items(i) indexes; this class's own Count() is the framework's
  // and may be larger.
  for (int32_t i = 0; i < TCollection::Count(); ++i) {
    auto* def = static_cast<TTdbFieldDef*>(Items(i));
    if (def->FFieldDefId == Id) return def;
  }
  return nullptr;
}

TTdbFieldDef& TTdbFieldDefs::AddLinked(int32_t Id) {
  // TCollection::Add takes no ID, so it travels to Notify in FPendingId; -1 asks for a new
  // framework definition.
  FPendingId = Id;
  return static_cast<TTdbFieldDef&>(TCollection::Add());
}

TTdbFieldDef& TTdbFieldDefs::FieldDefs(int32_t Index) {
  db::TFieldDef* base = FBaseFieldDefs.Items(Index);
  // Definitions are linked in the order of their base definitions: the one
  // at the same place is tried before the search.
  if (Index < TCollection::Count())
    if (auto* def = static_cast<TTdbFieldDef*>(Items(Index)); def->FFieldDefId == base->ID())
      return *def;
  // Reached when the two orders differ. With framework definitions A and B and only B linked,
  // Index 1 is past the one linked item and the search finds B. Index 0 meets B, finds no link to
  // A and appends one, so the linked order becomes B, A.
  if (TTdbFieldDef* def = LinkedTo(base->ID())) return *def;
  return AddLinked(base->ID());
}

void TTdbFieldDefs::SetFieldDefs(int32_t Index, const TTdbFieldDef& Value) {
  FieldDefs(Index).Assign(Value);
}

TTdbFieldDef* TTdbFieldDefs::Find(std::u16string_view Name) {
  const int32_t index = FBaseFieldDefs.IndexOf(Name);
  if (index < 0) return nullptr;
  // Links nothing, unlike FieldDefs: a framework definition not yet linked gives nullptr here.
  return LinkedTo(FBaseFieldDefs.Items(index)->ID());
}

TTdbFieldDef& TTdbFieldDefs::FieldByName(std::u16string_view Name) {
  TTdbFieldDef* def = Find(Name);
  if (def == nullptr) db::DatabaseErrorFmt(u"Field %s not found", {Name});
  return *def;
}

void TTdbFieldDefs::MoveFieldDef(int32_t Index, int32_t NewIndex) {
  // Fetched before the framework move, after which Index could name another definition. Moving
  // both sides keeps their positions equal, which is what FieldDefs tries first.
  TTdbFieldDef& def = FieldDefs(Index);
  FBaseFieldDefs.Items(Index)->SetIndex(NewIndex);
  def.SetIndex(NewIndex);
}

TTdbFieldDef& TTdbFieldDefs::Add(std::u16string_view Name, TTdbDataType DataTypeTdb, int32_t Size) {
  return Add(Name, DataTypeTdb, false, u"", Size);
}

// The flag needs this four-argument form: with three arguments a bool would bind to Size.
TTdbFieldDef& TTdbFieldDefs::Add(std::u16string_view Name, TTdbDataType DataTypeTdb, bool Required,
                                 int32_t Size) {
  return Add(Name, DataTypeTdb, Required, u"", Size);
}

TTdbFieldDef& TTdbFieldDefs::Add(std::u16string_view Name, TTdbDataType DataTypeTdb, bool Required,
                                 std::u16string_view Collation, int32_t Size) {
  TTdbFieldDef& def = AddLinked(-1);
  def.SetName(Name);
  def.SetDataTypeTdb(DataTypeTdb);
  if (Size > 0) def.SetSize(Size);
  def.SetRequired(Required);
  // For these text types the Spec string holds the collation. Elsewhere it has other uses, such as
  // the value list of an enumeration, so Collation is ignored.
  switch (DataTypeTdb) {
    case TTdbDataType::dtString:
    case TTdbDataType::dtMemo:
    case TTdbDataType::dtWideString:
    case TTdbDataType::dtWideMemo:
      def.SetSpecification(Collation);
      break;
    default:
      break;
  }
  return def;
}

// Clearing the linked items takes their framework definitions along through Notify; the second
// call removes those that were never linked.
void TTdbFieldDefs::ClearAll() {
  Clear();
  FBaseFieldDefs.Clear();
}

void TTdbFieldDefs::AssignFrom(const TTdbFieldDefs& Source) {
  // Without this, ClearAll would empty the source before it is read.
  if (&Source == this) return;
  BeginUpdate();
  try {
    ClearAll();
    for (int32_t i = 0; i < Source.TCollection::Count(); ++i) {
      auto* from = static_cast<TTdbFieldDef*>(Source.Items(i));
      // The empty name is a placeholder that Assign replaces. Assign raises for a source item
      // whose framework definition is gone, and the handler below then still closes the update.
      Add(u"", from->FDataTypeTdb).Assign(*from);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TTdbFieldDefs::AssignFrom(const db::TFieldDefs& Source) {
  if (&Source == &FBaseFieldDefs) return;
  BeginUpdate();
  try {
    ClearAll();
    for (int32_t i = 0; i < Source.Count(); ++i) {
      const db::TFieldDef& from = *Source.Items(i);
      Add(u"", TdbFieldTypeToDataType(from.DataType())).Assign(from);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// --- foreign keys and full-text indexes

void TTdbForeignKeyDef::Assign(const db::TCollectionItem& Source) {
  const auto* from = dynamic_cast<const TTdbForeignKeyDef*>(&Source);
  if (from == nullptr) return TNamedItem::Assign(Source);
  SetName(from->Name());
  ParentTableName = from->ParentTableName;
  ParentFields = from->ParentFields;
  ChildFields = from->ChildFields;
  UpdateAction = from->UpdateAction;
  DeleteAction = from->DeleteAction;
}

TTdbForeignKeyDefs::TTdbForeignKeyDefs(db::TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet) {}

TTdbForeignKeyDef& TTdbForeignKeyDefs::Add(std::u16string_view ParentTableName,
                                           std::u16string_view ParentFields,
                                           std::u16string_view ChildFields,
                                           TTdbForeignKeyAction UpdateAction,
                                           TTdbForeignKeyAction DeleteAction) {
  TTdbForeignKeyDef& def = Add();
  def.ParentTableName = ParentTableName;
  def.ParentFields = ParentFields;
  def.ChildFields = ChildFields;
  def.UpdateAction = UpdateAction;
  def.DeleteAction = DeleteAction;
  return def;
}

void TTdbFulltextIndexDef::Assign(const db::TCollectionItem& Source) {
  const auto* from = dynamic_cast<const TTdbFulltextIndexDef*>(&Source);
  if (from == nullptr) return TNamedItem::Assign(Source);
  SetName(from->Name());
  Fields = from->Fields;
  Separators = from->Separators;
  Dictionary = from->Dictionary;
  Options = from->Options;
  MinRelevance = from->MinRelevance;
}

TTdbFulltextIndexDefs::TTdbFulltextIndexDefs(db::TDataSet* ADataSet)
    : TDefCollection(ADataSet, ADataSet) {}

TTdbFulltextIndexDef& TTdbFulltextIndexDefs::Add(std::u16string_view Fields,
                                                 std::u16string_view Dictionary,
                                                 TTdbFulltextIndexOptions Options,
                                                 int16_t MinRelevance) {
  // Separators is no parameter and stays empty, so a caller that needs it sets it on the result.
  TTdbFulltextIndexDef& def = Add();
  def.Fields = Fields;
  def.Dictionary = Dictionary;
  def.Options = Options;
  def.MinRelevance = MinRelevance;
  return def;
}

}  // namespace tdb::components
