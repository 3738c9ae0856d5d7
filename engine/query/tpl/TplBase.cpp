/*
 * Holds the runtime side of a small language called TPL: a growable byte buffer of program code
 * with its units, a value stack, classes and array objects, a library registry, and name lookups
 * against library and database catalog. Code is appended as opcodes with operands and read back
 * with the matching extract methods. At run time built-in procedures find their object on the
 * value stack and hand the call to that object or its class. Values of class type hold a bare
 * object pointer, so objects are owned elsewhere, by a context or by the array lists of procedures
 * and modules. Ids of objects, classes and enumerations are one-based list positions, which is why
 * removal empties a slot and does not close the gap.
 */
#include "engine/query/tpl/TplBase.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwMemory.h"
#include "engine/core/dwStrUtils.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbRelation.h"

namespace tdb {

TTplContext::~TTplContext() = default;

// The copy shares the library and accessors and points at the same active object, but the object
// list is not copied, so ids known to Source mean nothing in the copy. The active object is
// borrowed and must outlive its use there.
std::unique_ptr<TTplContext> TTplContext::CreateCopy(const TTplContext& Source) {
  auto copy = std::make_unique<TTplContext>(Source.FLibrary, Source.FAccessors);
  copy->FActiveObject = Source.FActiveObject;
  return copy;
}

// The id is the list size after the push, so the first object gets 1 and 0 stays free to mean
// none.
int16_t TTplContext::AddObject(std::unique_ptr<TTplObject> TplObject) {
  FObjects.push_back(std::move(TplObject));
  return static_cast<int16_t>(FObjects.size());
}

// Gives null for an id out of range and also for one whose object was removed, since the emptied
// slot stays in the list.
TTplObject* TTplContext::GetObject(int32_t ObjectId) const {
  if (ObjectId < 1 || ObjectId > ObjectCount()) return nullptr;
  return FObjects[ObjectId - 1].get();
}

// Empties the slot without erasing it, because erasing would shift the ids of all later objects.
// Removing the same id twice returns false the second time.
bool TTplContext::RemoveObject(int32_t ObjectId) {
  if (ObjectId < 1 || ObjectId > ObjectCount() || !FObjects[ObjectId - 1]) return false;
  // Must come before the reset, or FActiveObject would keep pointing at a deleted object.
  if (FActiveObject == FObjects[ObjectId - 1].get()) FActiveObject = nullptr;
  FObjects[ObjectId - 1].reset();
  return true;
}

}  // namespace tdb

// ---------------------------------------------------------------------------
// Variables, procedures and units.

namespace tdb {

namespace {

// Linear search that returns the zero-based index of the first match or -1. Empty slots are
// skipped, so lists with removed entries can be searched too.
template <typename List>
int32_t FindByName(const List& Items, std::u16string_view Name) {
  for (size_t i = 0; i < Items.size(); ++i)
    if (Items[i] && dwCompareText(Items[i]->Name(), Name) == 0) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

TTplVariable::~TTplVariable() {
  if (FDataType && !TTdbDataType::IsEmpty(FDataValue)) FDataType->DoneValue(FDataValue);
}

TTplProcedure::~TTplProcedure() = default;

namespace {

// An array of the variable's class sized to its declared bounds, with
// every element at its default.
std::unique_ptr<TTplObject> MakeArray(const TTplArrayClass& Class, const TTplVariable& Variable) {
  // The library's classes are shared and never changed by making an
  // object of them.
  std::unique_ptr<TTplObject> object = const_cast<TTplArrayClass&>(Class).CreateObject();
  // The cast holds because TTplArrayClass::CreateObject makes a TTplArrayObject.
  auto& array = static_cast<TTplArrayObject&>(*object);
  // Without declared bounds the array keeps its constructor state, one dimension with upper bound
  // -1 and so no elements, until a Redim gives it a size.
  if (!Variable.Bounds().empty()) {
    array.Resize(Variable.Bounds());
    array.Clear();
  }
  return object;
}

// Gives a variable its starting value: an array variable without an array
// a new one (kept in Arrays), any other its type's default unless
// KeepAssigned and it holds a value.
void InitVariable(TTplVariable& Variable, bool KeepAssigned,
                  std::vector<std::unique_ptr<TTplObject>>& Arrays) {
  const TTdbDataType* type = Variable.DataType();
  if (!type) return;
  TTdbDataValue& value = *Variable.DataValuePtr();
  if (const auto* arrayClass = dynamic_cast<const TTplArrayClass*>(type)) {
    // An array already in place is kept with its contents whatever KeepAssigned says; only a
    // variable without an array gets a new one.
    if (!TTdbDataType::IsEmpty(value) && arrayClass->GetObject(value)) return;
    Arrays.push_back(MakeArray(*arrayClass, Variable));
    // The value stores just the raw pointer while Arrays owns the object, so Arrays has to live as
    // long as the variable is used.
    arrayClass->SetObject(value, Arrays.back().get());
    return;
  }
  if (!TTdbDataType::IsEmpty(value)) {
    if (KeepAssigned) return;
    // Releases what the old value holds before the default overwrites it.
    type->DoneValue(value);
  }
  type->GetDefault(value);
}

}  // namespace

// Sets non-array locals back to their defaults even when they hold a value, while arrays that
// exist keep their elements.
void TTplProcedure::InitLocalVariables() {
  for (const auto& variable : FLocalVariables)
    InitVariable(*variable, false, FLocalArrays);
}

// Unlike InitLocalVariables this fills only locals that are still empty, so values assigned
// beforehand survive.
void TTplProcedure::PrepareLocalVariables() {
  for (const auto& variable : FLocalVariables)
    InitVariable(*variable, true, FLocalArrays);
}

int32_t TTplProcedure::FindParameter(std::u16string_view Name) const {
  return FindByName(FParameters, Name);
}

int32_t TTplProcedure::FindLocalVariable(std::u16string_view Name) const {
  return FindByName(FLocalVariables, Name);
}

// Marks parameters from index ParamCount on as optional: with 5 parameters and a count of 2,
// indexes 2, 3 and 4. A negative count acts as 0. Earlier parameters are left as they are, so a
// larger count in a second call does not make any mandatory again.
void TTplProcedure::SetMandatoryParamCount(int32_t ParamCount) {
  for (int32_t i = std::max(ParamCount, 0); i < ParameterCount(); ++i)
    FParameters[i]->SetOptional(true);
}

// Builds text such as "A:T; var B:U", where T and U are the type names. Any pass type other than
// tppIn gets the var prefix, and a parameter without a type ends at its colon.
std::u16string TTplProcedure::Signature() const {
  std::u16string s;
  for (const auto& p : FParameters) {
    if (!s.empty()) s += u"; ";
    if (p->PassType() != tppIn) s += u"var ";
    s += p->Name();
    s += u':';
    if (p->DataType()) s += p->DataType()->GetTplName();
  }
  return s;
}

TTplUnit::~TTplUnit() = default;
TTplModule::~TTplModule() = default;
TTplJob::~TTplJob() = default;

// Can be called again after more variables were added: those that hold a value keep it and only
// the empty ones are filled.
void TTplModule::InitGlobalVariables() {
  for (const auto& variable : FGlobalVariables)
    InitVariable(*variable, true, FArrays);
}

void TTplModule::AddGlobalVariable(std::unique_ptr<TTplVariable> Variable) {
  FGlobalVariables.push_back(std::move(Variable));
}

void TTplModule::AddProcedure(std::unique_ptr<TTplProcedure> Procedure) {
  FProcedures.push_back(std::move(Procedure));
}

int32_t TTplModule::FindGlobalVariable(std::u16string_view Name) const {
  return FindByName(FGlobalVariables, Name);
}

int32_t TTplModule::FindProcedure(std::u16string_view Name) const {
  return FindByName(FProcedures, Name);
}

TTplBand* TTplJob::GetFirstBand(TTplBandKind Kind) const {
  for (const auto& b : FBands)
    if (b->AreaKind() == Kind) return b.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Program buffer.

namespace {

// Growth step in bytes for a program that is being written; loaded programs use a step of 0
// instead.
constexpr int32_t kCodeSizeDelta = 4096;

}  // namespace

void TTPlProgram::RaiseOperandEnd() {
  throw Exception(u"Unexpected end of program.");
}

void TTPlProgram::RaisePCodeEnd() {
  throw Exception(u"Unexpected end of program reached..");
}

// FCode is kept kGuard bytes longer than the usable capacity, so even an empty program has a
// buffer. FSize, not the vector's size, tells where the code ends.
TTPlProgram::TTPlProgram() : FSizeDelta(kCodeSizeDelta), FCode(kGuard, 0) {
  FStateStack.reserve(10);
}

TTPlProgram::TTPlProgram(std::span<const uint8_t> Tokens) : FSizeDelta(0) {
  FStateStack.reserve(10);
  Load(Tokens);
}

// Replaces the code with a copy of Tokens and drops saved states and units, which belong to the
// old code. The zero step marks the program as read-only for Reserve.
void TTPlProgram::Load(std::span<const uint8_t> Tokens) {
  FSizeDelta = 0;
  // Reserving the full length up front lets assign and resize share one allocation.
  FCode.reserve(Tokens.size() + kGuard);
  FCode.assign(Tokens.begin(), Tokens.end());
  FCode.resize(Tokens.size() + kGuard, 0);
  FSize = static_cast<int32_t>(Tokens.size());
  FStateStack.clear();
  FUnits.clear();
}

TTPlProgram::~TTPlProgram() = default;

void TTPlProgram::Clear() {
  FSize = 0;
  FCode.assign(kGuard, 0);
  FUnits.clear();
}

// Can only shorten the code: an address past the end leaves FSize alone and a negative one gives
// 0. The bytes stay in the buffer until later appends overwrite them.
void TTPlProgram::CutCode(int32_t Address) {
  FSize = std::clamp(Address, 0, FSize);
}

// Saved states work as a stack. This cuts the code back to the latest one and drops it, while
// ClearState drops it and keeps the code written since; both do nothing when none is saved.
void TTPlProgram::RestoreState() {
  if (FStateStack.empty()) return;
  CutCode(FStateStack.back());
  FStateStack.pop_back();
}

void TTPlProgram::ClearState() {
  if (!FStateStack.empty()) FStateStack.pop_back();
}

// Makes room for Count bytes and returns the place to write them. FSize is not advanced, so the
// caller must add the bytes it wrote. The pointer goes stale with the next Reserve, which may move
// the buffer.
uint8_t* TTPlProgram::Reserve(int32_t Count) {
  // Computed in 64 bits so that a size near INT32_MAX cannot wrap and pass the capacity test.
  const int64_t need = int64_t(FSize) + Count;
  if (need > Capacity()) {
    // A read-only program still takes an append, one exact step at a time.
    const int64_t step = FSizeDelta > 0 ? FSizeDelta : 1;
    // With a step of 4096, a capacity of 4096, FSize 4090 and Count 10, the need is 4100 and the
    // capacity becomes 8192.
    int64_t capacity = Capacity();
    while (capacity < need)
      capacity += step;
    // Checked before resizing, so that capacity and guard together still fit the 32-bit addresses
    // used for code.
    if (capacity > INT32_MAX - kGuard) throw EOutOfMemory(u"Out of memory");
    FCode.resize(size_t(capacity) + kGuard, 0);
  }
  return FCode.data() + FSize;
}

// Returns the zero-based offset at which the copied bytes begin. Empty input copies nothing and
// returns the current end.
int32_t TTPlProgram::AppendCode(std::span<const uint8_t> Code) {
  const int32_t n = static_cast<int32_t>(Code.size());
  uint8_t* p = Reserve(n);
  if (n > 0) std::memcpy(p, Code.data(), Code.size());
  const int32_t offset = FSize;
  FSize += n;
  return offset;
}

void TTPlProgram::AppendPCode(uint16_t PCode) {
  TdwMemory::WriteInt16(Reserve(2), 0, static_cast<int16_t>(PCode));
  FSize += 2;
}

void TTPlProgram::AppendWord(uint16_t Value) {
  AppendPCode(Value);
}

void TTPlProgram::AppendTypeCode(int16_t TypeCode) {
  TdwMemory::WriteInt16(Reserve(2), 0, TypeCode);
  FSize += 2;
}

void TTPlProgram::AppendLongInt(int32_t Value) {
  TdwMemory::WriteInt32(Reserve(4), 0, Value);
  FSize += 4;
}

// Stores the count of UTF-16 units in 4 bytes, then the units at 2 bytes each without a
// terminator. A two-unit string takes 8 bytes. ExtractString reads the same layout.
void TTPlProgram::AppendString(std::u16string_view Value) {
  const int32_t n = static_cast<int32_t>(Value.size());
  uint8_t* p = Reserve(4 + 2 * n);
  TdwMemory::WriteInt32(p, 0, n);
  dw_codec_detail::StoreUnits(p + 4, Value.data(), Value.size());
  FSize += 4 + 2 * n;
}

// Lets the type write its own storage form straight into the code: a reference is laid over the
// reserved bytes and the value assigned through it.
void TTPlProgram::AppendValueImage(const TTdbDataType* DataType, const TTdbDataValue& DataValue) {
  const int32_t room = DataType->GetSize(DataValue);
  // Bytes left from code that was cut off may still be here, and Assign works through a reference
  // to this place, so it has to start zeroed.
  std::memset(Reserve(room), 0, size_t(room));
  TTdbDataValue ref;
  DataType->SetReference(ref, FCode.data() + FSize);
  DataType->Assign(ref, DataValue, DataType);
  // Advances by the size the type reads from the finished image, the same measure ExtractLiteral
  // uses to step over it.
  FSize += DataType->GetSize(ref);
}

// A literal is a 2-byte opcode, a 2-byte column type and the value image, whose length depends on
// the type.
void TTPlProgram::AppendLiteralValue(const TTdbDataType* DataType, const TTdbDataValue& DataValue) {
  AppendPCode(kTplPCodeLiteral);
  AppendTypeCode(DataType->ColumnType());
  AppendValueImage(DataType, DataValue);
}

// Writes the image by hand, one flag byte and then the 8-byte value, so the whole literal takes 2
// + 2 + 9 = 13 bytes. The value is written even when Assigned is false.
void TTPlProgram::AppendInt64Value(const TTdbDataType*, int64_t Value, bool Assigned) {
  AppendPCode(kTplPCodeLiteral);
  AppendTypeCode(kTdbColInt64);
  uint8_t* p = Reserve(9);
  TdwMemory::WriteUInt8(p, 0, Assigned ? 1 : 0);
  TdwMemory::WriteInt64(p, 1, Value);
  FSize += 9;
}

void TTPlProgram::AppendStringLiteral(const TTdbDataType* DataType, std::u16string_view Value,
                                      bool Assigned) {
  AppendPCode(kTplPCodeLiteral);
  AppendTypeCode(kTdbColWideString);
  TTdbDataValue v;
  // Frees the temporary value on every way out, including an exception from growing the buffer.
  struct Release {
    const TTdbDataType* T;
    TTdbDataValue& V;
    ~Release() { T->DoneValue(V); }
  } release{DataType, v};
  if (Assigned)
    DataType->SetWideString(v, Value);
  else
    DataType->SetNull(v);
  AppendValueImage(DataType, v);
}

// Returns the address of the jump operand, so that a forward jump can be written with a
// provisional target and corrected later through SetLongInt.
int32_t TTPlProgram::AppendJump(uint16_t PCode, int32_t TargetAddress) {
  AppendPCode(PCode);
  // Addresses count from 1 while FSize counts bytes, so the operand about to be appended starts at
  // FSize + 1.
  const int32_t address = FSize + 1;
  // The distance counts from the byte after the 4-byte operand. For a jump at the start of the
  // code the operand is at 3 and the next byte at 7, so target 20 is stored as 13 and target 7 as
  // 0.
  AppendLongInt(TargetAddress - address - 4);
  return address;
}

// Moves Position past the replaced opcode, while ReplaceWord and SetLongInt leave their address
// alone.
void TTPlProgram::ReplacePCode(int32_t& Position, uint16_t PCode) {
  TdwMemory::WriteInt16(FCode.data(), CheckRead(Position, 2), static_cast<int16_t>(PCode));
  Position += 2;
}

void TTPlProgram::ReplaceWord(int32_t Address, uint16_t Value) {
  TdwMemory::WriteInt16(FCode.data(), CheckRead(Address, 2), static_cast<int16_t>(Value));
}

void TTPlProgram::SetLongInt(int32_t Address, int32_t Value) {
  TdwMemory::WriteInt32(FCode.data(), CheckRead(Address, 4), Value);
}

std::u16string TTPlProgram::ExtractString(int32_t& Position) const {
  const int32_t n = TdwMemory::ReadInt32(FCode.data(), CheckRead(Position, 4));
  // A negative count has to be refused here, before it enters the length and position arithmetic
  // below.
  if (n < 0) RaiseOperandEnd();
  // The byte length is formed in 64 bits because doubling a large count would overflow 32.
  // Position moves only after this check, so a failed read leaves it where it was.
  const int32_t at = CheckRead(Position + 4, 2 * int64_t(n));
  Position += 4 + 2 * n;
  return dw_codec_detail::UnitsToString(FCode.data() + at, size_t(n));
}

// DataValue becomes a reference into the code buffer, not a copy. It is good only until the buffer
// is reloaded or moved by an append.
void TTPlProgram::ExtractLiteral(int32_t& Position, const TTdbDataType* DataType,
                                 TTdbDataValue& DataValue) const {
  // Only the start can be checked at first, as the length is known once the type has looked at the
  // image.
  const int32_t at = CheckRead(Position, 0);
  // The reference only reads the image: the type's slot form is not const.
  DataType->SetReference(DataValue, const_cast<uint8_t*>(FCode.data()) + at);
  const int32_t size = DataType->GetSize(DataValue);
  if (size < 0 || int64_t(at) + size > FSize) {
    // Drops the reference before raising, so the caller is not left with a value pointing at a
    // truncated image.
    TTdbDataType::InitValue(DataValue);
    RaiseOperandEnd();
  }
  Position += size;
}

const uint8_t* TTPlProgram::ExtractCodePtr(int32_t& Position, int32_t Size) const {
  const int32_t at = CheckRead(Position, Size);
  Position += Size;
  return FCode.data() + at;
}

// The pointer is borrowed from the buffer and goes stale when an append makes the buffer grow.
const uint8_t* TTPlProgram::GetCodePtr(int32_t Address) const {
  return FCode.data() + CheckRead(Address, 0);
}

void TTPlProgram::AddUnit(std::unique_ptr<TTplUnit> TplUnit) {
  FUnits.push_back(std::move(TplUnit));
}

// Null when the unit at Index is of another kind, such as a job.
TTplModule* TTPlProgram::GetModule(int32_t Index) const {
  return dynamic_cast<TTplModule*>(GetUnit(Index));
}

int32_t TTPlProgram::FindUnit(std::u16string_view Name) const {
  return FindByName(FUnits, Name);
}

// The active unit is the one added last. Once a job follows a module this gives null, and
// ActiveProcedure does too; ActiveJob and ActiveArea follow the same rule for jobs.
TTplModule* TTPlProgram::ActiveModule() const {
  return FUnits.empty() ? nullptr : dynamic_cast<TTplModule*>(FUnits.back().get());
}

TTplJob* TTPlProgram::ActiveJob() const {
  return FUnits.empty() ? nullptr : dynamic_cast<TTplJob*>(FUnits.back().get());
}

TTplProcedure* TTPlProgram::ActiveProcedure() const {
  const TTplModule* m = ActiveModule();
  return m && m->ProcedureCount() > 0 ? m->GetProcedure(m->ProcedureCount() - 1) : nullptr;
}

TTplBand* TTPlProgram::ActiveArea() const {
  const TTplJob* j = ActiveJob();
  return j && j->BandCount() > 0 ? j->GetBand(j->BandCount() - 1) : nullptr;
}

}  // namespace tdb

// ---------------------------------------------------------------------------
// Value stack, classes, objects, arrays, library.

namespace tdb {

namespace {

// Item capacity a new stack starts with and Reset returns to; Grow adds kStackGrowItems at a time.
constexpr int32_t kStackResetItems = 100;
constexpr int32_t kStackGrowItems = 30;

[[noreturn]] void RaiseOutsideArray() {
  TdbRaise(kTdbeValueExceedsRange, {std::u16string_view(), std::u16string_view(),
                                    std::u16string_view(), std::u16string_view()});
}

}  // namespace

// Remembers the type for column codes 0 to 31, so repeated calls skip the lookup; other codes are
// looked up each time. No lock is taken: two threads that both miss look the type up and store it
// in turn.
const TTdbDataType* TplRunType(int16_t ColumnType) {
  static std::array<std::atomic<const TTdbDataType*>, 32> known{};
  if (ColumnType < 0 || size_t(ColumnType) >= known.size())
    return TTdbDataType::GetVuzezIVDataType(ColumnType);
  std::atomic<const TTdbDataType*>& slot = known[size_t(ColumnType)];
  // Pairs with the release store below, so a thread that sees the pointer also sees what was
  // written to the type before it was stored.
  const TTdbDataType* type = slot.load(std::memory_order_acquire);
  if (type == nullptr) {
    type = TTdbDataType::GetVuzezIVDataType(ColumnType);
    slot.store(type, std::memory_order_release);
  }
  return type;
}

// An object class without properties or procedures needs no override. The callers in
// TTplBuiltInProcedure do their own Pop, so the empty bodies do not have to touch the stack.
void TTplObject::SetObjectProperty(TTplProcedure*, TTplValueStack&) {}
void TTplObject::ExecuteProcedure(TTplProcedure*, TTplValueStack&) {}

TTplValueStack::TTplValueStack() {
  Allocate(kStackResetItems);
}

TTplValueStack::~TTplValueStack() {
  Pop(FStackTop);
}

// Rounds Items up to whole chunks. Growing adds chunks and leaves existing ones in place, so
// pointers to stack items stay valid. When shrinking, the items in the dropped chunks must have
// been popped already.
void TTplValueStack::Allocate(int32_t Items) {
  const size_t chunks = size_t((Items + kChunkItems - 1) >> kChunkShift);
  if (FChunks.size() > chunks) FChunks.resize(chunks);
  while (FChunks.size() < chunks)
    FChunks.push_back(std::make_unique<TItem[]>(size_t(kChunkItems)));
  FCapacity = Items;
}

void TTplValueStack::Grow() {
  Allocate(FCapacity + kStackGrowItems);
}

// Pops first, because Allocate may free chunks that still hold items.
void TTplValueStack::Reset() {
  Pop(FStackTop);
  if (FCapacity != kStackResetItems) Allocate(kStackResetItems);
}

void TTplValueStack::RaiseNoItem(int32_t Delta) {
  TdbRaise(kTdbeNonCritical, u"Value stack: no item at " + dwIntToStr(Delta));
}

void TTplValueStack::PushEmpty() {
  Push(TTdbDataType::GetDataType(kTdbColGuid, false, 6));
}

void TTplValueStack::PushInteger(int64_t Value) {
  const TTdbDataType* t = TplRunType(kTdbColInt64);
  t->SetInteger(*Push(t), Value);
}

// A null object is pushed with a null type, which StackObject recognizes and turns back into null.
void TTplValueStack::PushObject(TTplObject* Value) {
  TTplClass* c = Value ? Value->MyClass() : nullptr;
  TTdbDataValue* v = Push(c);
  if (c) c->SetObject(*v, Value);
}

// The item refers to the memory at Ref, so a write through the stack reaches the original. That
// memory must outlive the item.
void TTplValueStack::PushValueReference(const TTdbDataType* DataType, void* Ref) {
  DataType->SetReference(*Push(DataType), Ref);
}

void TTplValueStack::PushValueReference(TTdbDataValue* DataValuePtr, const TTdbDataType* DataType) {
  DataType->SetReference(*Push(DataType), *DataValuePtr, DataType);
}

void TTplValueStack::ClearStackItem(int32_t Delta) {
  Release(Item(Delta));
}

// ---- Classes.

TTplClass::TTplClass(std::u16string EnglishName, std::u16string GermanName, TTplClass* BaseClass,
                     bool IsDefault)
    : TTdbDataType(kTplColClass, true, 6),
      FEnglishName(std::move(EnglishName)),
      FGermanName(std::move(GermanName)),
      FIsDefault(IsDefault),
      FBaseClass(BaseClass) {}

TTplClass::~TTplClass() = default;

void TTplClass::AddProcedure(std::unique_ptr<TTplProcedure> TplProcedure) {
  FMembers.push_back(std::move(TplProcedure));
}

// Member indexes run through the inherited members first and then the class's own, so adding a
// procedure to a base class shifts the indexes of derived classes.
int32_t TTplClass::MemberCount() const {
  return (FBaseClass ? FBaseClass->MemberCount() : 0) + static_cast<int32_t>(FMembers.size());
}

// With 3 inherited members, index 4 is the class's own entry 1. An index past the end throws
// std::out_of_range through at; a negative one must not be passed.
TTplProcedure* TTplClass::GetMember(int32_t Index) const {
  const int32_t inherited = FBaseClass ? FBaseClass->MemberCount() : 0;
  if (Index < inherited) return FBaseClass->GetMember(Index);
  return FMembers.at(size_t(Index - inherited)).get();
}

// The base class is searched first, so an inherited member wins over one of the same name in this
// class. The result uses the combined numbering that GetMember expects.
int32_t TTplClass::FindMember(std::u16string_view Name) const {
  if (FBaseClass) {
    const int32_t i = FBaseClass->FindMember(Name);
    if (i >= 0) return i;
  }
  const int32_t own = FindByName(FMembers, Name);
  return own < 0 ? -1 : own + (FBaseClass ? FBaseClass->MemberCount() : 0);
}

std::unique_ptr<TTplObject> TTplClass::CreateObject() {
  return std::make_unique<TTplObject>(this);
}

void TTplClass::ExecuteProcedure(TTplProcedure*, TTplValueStack&) {}

namespace {

// The cell that holds the object reference: the value's data part, or the
// referenced cell.
void* ObjectCellOf(const TTdbDataValue& Value) {
  return TTdbDataType::IsReference(Value) ? Value.DataPtr() : const_cast<uint8_t*>(Value.Data);
}

}  // namespace

// The default is a value of class type holding a null pointer, not an empty value.
void TTplClass::GetDefault(TTdbDataValue& Value) const {
  SetObject(Value, nullptr);
}

// Copies the pointer out bytewise, since the cell is raw storage that need not be aligned for a
// pointer. An empty value reads as null.
void* TTplClass::GetObject(const TTdbDataValue& Value) const {
  if (IsEmpty(Value)) return nullptr;
  void* p;
  std::memcpy(&p, ObjectCellOf(Value), sizeof p);
  return p;
}

// Gives an empty value its class type first, as GetObject would otherwise read the stored pointer
// as null. Through a reference the pointer lands in the referenced cell. Ownership of Object does
// not change.
void TTplClass::SetObject(TTdbDataValue& Value, void* Object) const {
  if (IsEmpty(Value)) Value.ColumnType = kTplColClass;
  std::memcpy(ObjectCellOf(Value), &Object, sizeof Object);
}

// Copies the pointer, not the object. A reference stays a reference to the same cell, while a
// plain value is rebuilt as a new one.
void TTplClass::CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const {
  if (IsReference(Value)) {
    OtherValue = Value;
  } else {
    TTdbDataValue v;
    SetObject(v, GetObject(Value));
    OtherValue = v;
  }
}

void TTplClass::SetReference(TTdbDataValue& Value, void* Ref) const {
  InitValue(Value);
  Value.ColumnType = static_cast<int16_t>(kTplColClass | kTdbReferenceBit);
  Value.SetDataPtr(Ref);
}

void TTplClass::SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                             const TTdbDataType*) const {
  // An empty target is typed before it is referenced; otherwise an object later stored through the
  // reference would still read as null from the target itself.
  if (IsEmpty(OtherValue)) OtherValue.ColumnType = kTplColClass;
  SetReference(Value, ObjectCellOf(OtherValue));
}

// Through a reference this also nulls the cell referred to, then resets Value. The object itself
// is not deleted, because class values do not own it.
void TTplClass::DoneValue(TTdbDataValue& Value) const {
  if (!IsEmpty(Value)) {
    void* none = nullptr;
    std::memcpy(ObjectCellOf(Value), &none, sizeof none);
  }
  InitValue(Value);
}

void TTplClass::Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
                       const TTdbDataType* OtherType) const {
  // An empty source empties a plain value but leaves the target of a reference unchanged.
  if (IsEmpty(OtherValue)) {
    if (!IsReference(Value)) InitValue(Value);
    return;
  }
  SetObject(Value, OtherType ? OtherType->GetObject(OtherValue) : nullptr);
}

// ---- Arrays.

TTplArrayClass::TTplArrayClass(std::u16string Name, const TTdbDataType* ElementType)
    : TTplClass(Name, Name, nullptr, false), FElementType(ElementType) {}

std::unique_ptr<TTplObject> TTplArrayClass::CreateObject() {
  return std::make_unique<TTplArrayObject>(this);
}

// The single bound of -1 makes the element count 0, so element access raises the range error until
// Resize sets real bounds.
TTplArrayObject::TTplArrayObject(TTplArrayClass* ArrayClass) : TTplObject(ArrayClass), FRanks{-1} {}

TTplArrayObject::~TTplArrayObject() = default;

// FRanks holds upper bounds counted from 0, so each dimension has bound + 1 elements: bounds 2 and
// 3 give 3 * 4 = 12. One bound of -1 makes the whole array empty.
int64_t TTplArrayObject::ElementCount() const {
  int64_t n = 1;
  for (int32_t r : FRanks)
    n *= int64_t(r) + 1;
  return n;
}

// Takes the new bounds from the top of the stack in the order pushed: with two of them, the first
// is at -2 and the second at -1. They are not popped here.
void TTplArrayObject::Redim(TTplValueStack& Arguments, int32_t IndexCount) {
  std::vector<int32_t> bounds(size_t(std::max(IndexCount, 0)));
  for (int32_t i = 0; i < IndexCount; ++i) {
    const TTdbDataValue* v = Arguments.GetStackDataValue(i - IndexCount);
    const int64_t bound = Arguments.GetStackDataType(i - IndexCount)->GetInteger(*v);
    // Tested in 64 bits, before the narrowing cast could turn a huge bound into a plausible one.
    if (bound < -1 || bound >= INT32_MAX) RaiseOutsideArray();
    bounds[size_t(i)] = static_cast<int32_t>(bound);
  }
  Resize(bounds);
}

// All bounds are checked before anything is changed, so a refused size leaves the array as it was.
void TTplArrayObject::Resize(std::span<const int32_t> Bounds) {
  const int32_t size = MyArrayClass()->ElementType()->GetDataSize();
  int64_t count = 1;
  for (const int32_t bound : Bounds) {
    if (bound < -1 || bound == INT32_MAX) RaiseOutsideArray();
    count *= int64_t(bound) + 1;
    // Checking after each dimension keeps the arithmetic in range: the bytes so far are at most
    // INT32_MAX and the next factor is too, so the product stays below 2 to the 62nd.
    if (count * size > INT32_MAX) RaiseOutsideArray();
  }
  // Elements keep their byte position, not their indexes. Going from bounds 1,1 to 1,2 moves the
  // element at (1,0), position 2, to (0,2).
  FRanks.assign(Bounds.begin(), Bounds.end());
  // resize keeps the leading bytes and zero-fills new ones.
  FMemory.resize(size_t(count * size), 0);
}

// Makes one default value and assigns it to each element. The value is released on both the normal
// and the failing path.
void TTplArrayObject::Clear() {
  const TTdbDataType* t = MyArrayClass()->ElementType();
  TTdbDataValue value;
  TTdbDataType::InitValue(value);
  t->GetDefault(value);
  try {
    const int64_t count = ElementCount();
    for (int32_t i = 0; i < count; ++i)
      SetElementAt(i, value, t);
  } catch (...) {
    t->DoneValue(value);
    throw;
  }
  t->DoneValue(value);
}

// Procedure id 1 is the array's clear call; other ids are ignored.
void TTplArrayObject::ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack&) {
  if (TplProcedure && TplProcedure->Id() == 1) Clear();
}

uint8_t* TTplArrayObject::ElementPtrAt(int32_t Position) {
  if (Position < 0 || Position >= ElementCount()) RaiseOutsideArray();
  return FMemory.data() + size_t(Position) * MyArrayClass()->ElementType()->GetDataSize();
}

// Assigns through a reference into the array memory, letting the element type convert from
// DataType. FWorkDataValue is scratch shared with GetElement and SetElement, so its content does
// not last beyond a call.
void TTplArrayObject::SetElementAt(int32_t Position, const TTdbDataValue& Value,
                                   const TTdbDataType* DataType) {
  const TTdbDataType* t = MyArrayClass()->ElementType();
  t->SetReference(FWorkDataValue, ElementPtrAt(Position));
  t->Assign(FWorkDataValue, Value, DataType);
}

// Turns the indexes just below StackOffset into a flat position, with the last index varying
// fastest. With bounds 2 and 3, indexes 1 and 2 give 2 * 1 + 1 * 4 = 6.
int32_t TTplArrayObject::ElementPosition(TTplValueStack& Arguments, int32_t StackOffset) const {
  const int32_t n = Dimension();
  int64_t position = 0;
  int64_t weight = 1;
  for (int32_t d = n - 1; d >= 0; --d) {
    const int32_t delta = StackOffset - (n - d);
    const int64_t index =
        Arguments.GetStackDataType(delta)->GetInteger(*Arguments.GetStackDataValue(delta));
    // Each index needs its own check: with bounds 2 and 3, indexes 0 and 5 would give position 5,
    // which is inside the array but belongs to (1,1).
    if (index < 0 || index > FRanks[size_t(d)]) RaiseOutsideArray();
    position += index * weight;
    weight *= int64_t(FRanks[size_t(d)]) + 1;
  }
  if (position < 0 || position >= ElementCount()) RaiseOutsideArray();
  return static_cast<int32_t>(position);
}

uint8_t* TTplArrayObject::GetElementPtr(TTplValueStack& Arguments, int32_t StackOffset, int32_t) {
  return ElementPtrAt(ElementPosition(Arguments, StackOffset));
}

// Value receives the element through Assign and not a reference into the array, so the array
// memory stays out of the caller's hands.
void TTplArrayObject::GetElement(TTplValueStack& Arguments, int32_t StackOffset, int32_t IndexCount,
                                 TTdbDataValue& Value) {
  const TTdbDataType* t = MyArrayClass()->ElementType();
  t->SetReference(FWorkDataValue, GetElementPtr(Arguments, StackOffset, IndexCount));
  t->Assign(Value, FWorkDataValue, t);
}

void TTplArrayObject::SetElement(TTplValueStack& Arguments, int32_t StackOffset, int32_t IndexCount,
                                 const TTdbDataValue& Value, const TTdbDataType* DataType) {
  const TTdbDataType* t = MyArrayClass()->ElementType();
  t->SetReference(FWorkDataValue, GetElementPtr(Arguments, StackOffset, IndexCount));
  t->Assign(FWorkDataValue, Value, DataType);
}

// ---- Built-in procedures.

void TTplBuiltInProcedure::ExecuteStatic(TTplContext&, TTplClass* TplClass,
                                         TTplValueStack& Arguments) {
  // A dot procedure is called without class; its work is its own.
  if (TplClass) TplClass->ExecuteProcedure(this, Arguments);
}

namespace {

// The pointer went through void*, so it must have been stored as a TTplObject* for this cast to
// give the same object back.
TTplObject* StackObject(TTplValueStack& Arguments, int32_t Delta) {
  const TTdbDataType* t = Arguments.GetStackDataType(Delta);
  return t ? static_cast<TTplObject*>(t->GetObject(*Arguments.GetStackDataValue(Delta))) : nullptr;
}

}  // namespace

// The object lies beneath its arguments: with two parameters it is at -3 and they are at -2 and
// -1. A null object skips the call, yet the pop below still happens.
void TTplBuiltInProcedure::ExecuteNonStatic(TTplContext&, TTplValueStack& Arguments) {
  if (TTplObject* o = StackObject(Arguments, -(ParameterCount() + 1)))
    o->ExecuteProcedure(this, Arguments);
  Arguments.Pop(1);
}

// The object lies one below the top item. Only the top item is popped afterwards, also when the
// object is null.
void TTplBuiltInProcedure::ExecuteSetProperty(TTplContext&, TTplValueStack& Arguments) {
  if (TTplObject* o = StackObject(Arguments, -2)) o->SetObjectProperty(this, Arguments);
  Arguments.Pop(1);
}

// ---- Library.

TTplLibrary::TTplLibrary() = default;
TTplLibrary::~TTplLibrary() = default;

// The id is the one-based position and is also stored in the class, so both must stay in step with
// the list.
int16_t TTplLibrary::AddClass(std::unique_ptr<TTplClass> TplClass) {
  FClasses.push_back(std::move(TplClass));
  const auto id = static_cast<int16_t>(FClasses.size());
  FClasses.back()->SetId(static_cast<uint16_t>(id));
  return id;
}

int16_t TTplLibrary::AddEnumeration(std::unique_ptr<TTdbEnumType> Enumeration) {
  FEnumerations.push_back(std::move(Enumeration));
  return static_cast<int16_t>(FEnumerations.size());
}

void TTplLibrary::AddDotProcedure(std::unique_ptr<TTplBuiltInProcedure> Procedure) {
  FDotProcedures.push_back(std::move(Procedure));
}

// Languages is a bit set that selects which of the two names are compared. Returns the one-based
// id, or 0 when nothing matches; removed classes leave null slots that are skipped.
int16_t TTplLibrary::FindClass(std::u16string_view Name, TTplLanguages Languages) const {
  for (size_t i = 0; i < FClasses.size(); ++i) {
    const TTplClass* c = FClasses[i].get();
    if (!c) continue;
    if (((Languages & tlnEnglish) && dwCompareText(c->EnglishName(), Name) == 0) ||
        ((Languages & tlnGerman) && dwCompareText(c->GermanName(), Name) == 0))
      return static_cast<int16_t>(i + 1);
  }
  return 0;
}

int16_t TTplLibrary::FindEnumeration(std::u16string_view Name) const {
  for (size_t i = 0; i < FEnumerations.size(); ++i)
    if (FEnumerations[i] && dwCompareText(FEnumerations[i]->Name(), Name) == 0)
      return static_cast<int16_t>(i + 1);
  return 0;
}

int32_t TTplLibrary::FindDotProcedure(std::u16string_view Name, TTplLanguages) const {
  const int32_t i = FindByName(FDotProcedures, Name);
  // Turns the zero-based index into a one-based number, with -1 for not found becoming 0.
  return i + 1;
}

// The loop does not stop at a hit, so when several default classes have the member, the last one
// registered wins. ClassId is one-based and ProcedureIdx zero-based; both stay untouched when
// nothing is found.
bool TTplLibrary::FindStaticDefaultProcedure(std::u16string_view Name, int32_t& ClassId,
                                             int32_t& ProcedureIdx, TTplLanguages) const {
  bool found = false;
  for (size_t i = 0; i < FClasses.size(); ++i) {
    const TTplClass* c = FClasses[i].get();
    if (!c || !c->IsDefault()) continue;
    const int32_t m = c->FindMember(Name);
    if (m >= 0) {
      ClassId = static_cast<int32_t>(i + 1);
      ProcedureIdx = m;
      found = true;
    }
  }
  return found;
}

TTplClass* TTplLibrary::GetClass(int32_t ClassId) const {
  return ClassId >= 1 && ClassId <= MaxClassId() ? FClasses[size_t(ClassId - 1)].get() : nullptr;
}

TTdbEnumType* TTplLibrary::GetEnumeration(int32_t EnumId) const {
  return EnumId >= 1 && EnumId <= EnumerationCount() ? FEnumerations[size_t(EnumId - 1)].get()
                                                     : nullptr;
}

// Gives null for an unknown class or an index outside its members, inherited ones included. The
// static attribute is not tested here; FindStaticProcedure does that.
TTplProcedure* TTplLibrary::GetStaticProcedure(int32_t ClassId, int32_t ProcedureIdx) const {
  const TTplClass* c = GetClass(ClassId);
  if (!c || ProcedureIdx < 0 || ProcedureIdx >= c->MemberCount()) return nullptr;
  return c->GetProcedure(ProcedureIdx);
}

// Element types are compared by address, so an equal type held in another object does not match.
TTplArrayClass* TTplLibrary::GetArrayClass(const TTdbDataType* DataType) const {
  for (const auto& c : FClasses)
    if (auto* a = dynamic_cast<TTplArrayClass*>(c.get()); a && a->ElementType() == DataType)
      return a;
  return nullptr;
}

namespace {

// Deletes the last slot, empties any other.
template <typename List>
void RemoveSlot(List& Items, int32_t Id) {
  // The Find methods return 0 for an unknown name, so removing something that is not there does
  // nothing.
  if (Id < 1) return;
  // Only the last slot can go without shifting other ids. Its id is then given to the next entry
  // added, while an emptied slot in the middle is not reused.
  if (size_t(Id) == Items.size())
    Items.pop_back();
  else
    Items[size_t(Id - 1)].reset();
}

}  // namespace

void TTplLibrary::RemoveClass(std::u16string_view EnglishName) {
  RemoveSlot(FClasses, FindClass(EnglishName, tlnEnglish));
}

void TTplLibrary::RemoveEnumeration(std::u16string_view Name) {
  RemoveSlot(FEnumerations, FindEnumeration(Name));
}

// Enumerations are kept, and so are their ids.
void TTplLibrary::Clear() {
  FDotProcedures.clear();
  FClasses.clear();
}

TTplLibrary& GetSystemLibrary() {
  // Made once, thread-safely, on first use.
  static TTplLibrary library;
  return library;
}

}  // namespace tdb

// ---------------------------------------------------------------------------
// Database environment.

namespace tdb {

// Forgets the relations of the current use; library, catalog and languages stay set.
void TTplDbEnvironment::Done() {
  FPrimaryRltnIdx = 0;
  FAvailableRltnIdxs = TTdbRltnIdxSet{};
}

int16_t TTplDbEnvironment::FindClass(std::u16string_view Name) const {
  return FLibrary->FindClass(Name, FLanguages);
}

int32_t TTplDbEnvironment::FindDotProcedure(std::u16string_view Name) const {
  return FLibrary->FindDotProcedure(Name, FLanguages);
}

int16_t TTplDbEnvironment::FindEnumeration(std::u16string_view Name) const {
  return FLibrary->FindEnumeration(Name);
}

int32_t TTplDbEnvironment::FindStaticProcedure(int32_t ClassId, std::u16string_view Name) const {
  const TTplClass* c = FLibrary->GetClass(ClassId);
  if (!c) return -1;
  const int32_t i = c->FindMember(Name);
  // Only the first member with the name is considered. If that one is not static the result is -1,
  // even if another of the same name is.
  return i >= 0 && (c->GetMember(i)->Attributes() & cmaStatic) ? i : -1;
}

bool TTplDbEnvironment::FindStaticDefaultProcedure(std::u16string_view Name, int32_t& ClassId,
                                                   int32_t& ProcedureIdx) const {
  return FLibrary->FindStaticDefaultProcedure(Name, ClassId, ProcedureIdx, tlnEnglish);
}

bool TTplDbEnvironment::FindMember(int32_t ClassId, std::u16string_view Name,
                                   int32_t& ProcedureIdx) const {
  const TTplClass* c = FLibrary->GetClass(ClassId);
  ProcedureIdx = c ? c->FindMember(Name) : -1;
  // The catalog is asked only when the class itself does not know the name.
  if (ProcedureIdx < 0 && c && FCatalog) ProcedureIdx = c->FindCatalogMember(Name, *FCatalog);
  // ProcedureIdx may hold a valid index although the result is false, namely when the member found
  // is static, so callers have to go by the result.
  return ProcedureIdx >= 0 && !(c->GetMember(ProcedureIdx)->Attributes() & cmaStatic);
}

bool TTplDbEnvironment::FindCursor(std::u16string_view Name, TTdbRltnIdx& RltnIdx) const {
  if (!FCatalog) return false;
  RltnIdx = FCatalog->FindRltnIdx(Name);
  // Relation indexes start at 1. RltnIdx is overwritten even when the name is not found.
  return RltnIdx >= 1;
}

// ColumnNo takes the lookup's result even on failure, while ResultType is set only on success.
bool TTplDbEnvironment::FindTableColumn(TTdbRltnIdx RltnIdx, std::u16string_view Name,
                                        int16_t& ColumnNo, const TTdbDataType*& ResultType) const {
  TTdbRelation* r = FCatalog ? FCatalog->GetRelation(RltnIdx) : nullptr;
  if (!r) return false;
  ColumnNo = r->FindColumn(Name, FCaseSensitive);
  if (ColumnNo < 1) return false;
  ResultType = r->GetColumnDef(ColumnNo)->DataType();
  return true;
}

bool TTplDbEnvironment::FindTableColumn(std::u16string_view Name, TTdbRltnIdx& RltnIdx,
                                        int16_t& ColumnNo, const TTdbDataType*& ResultType) const {
  if (!FCatalog) return false;
  // Results go into locals first, so that the caller's variables change only when both relation
  // and column are found.
  TTdbRltnIdx found = 0;
  int16_t column = 0;
  if (!FCatalog->FindField(Name, FAvailableRltnIdxs, FCaseSensitive, found, column)) return false;
  TTdbRelation* r = FCatalog->GetRelation(found);
  if (!r || column < 1) return false;
  RltnIdx = found;
  ColumnNo = column;
  ResultType = r->GetColumnDef(column)->DataType();
  return true;
}

// Values of 0 or below count as not found, though EnumValue has been overwritten by then.
bool TTplDbEnvironment::FindDbEnumValue(std::u16string_view Name, int32_t& EnumValue) const {
  if (!FCatalog) return false;
  EnumValue = FCatalog->GetEnumValue(Name, FAvailableRltnIdxs, FPrimaryRltnIdx);
  return EnumValue > 0;
}

TTplProcedure* TTplDbEnvironment::GetStaticProcedure(int32_t ClassId, int32_t ProcedureId) const {
  // Class id 1 and ids 2001 to 9999 give null without asking the library; 2000 and 10000 are still
  // looked up there.
  if (ClassId == 1 || (ClassId >= 2001 && ClassId <= 9999)) return nullptr;
  return FLibrary->GetStaticProcedure(ClassId, ProcedureId);
}

}  // namespace tdb
