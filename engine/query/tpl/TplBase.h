// The run-time model of the procedural language. This unit holds the
// run-time context through which an evaluation or a program run reaches
// its class library, its record accessors and its objects; the units of a
// compiled program (modules with variables and procedures, report jobs with
// bands); and the program buffer.
//
// Program buffer. Compiled code is a byte stream; every multi-byte number
// is little-endian and an address is a 1-based byte position:
//   p-code, word       uint16
//   long integer       int32
//   type code          int16 column type code
//   string             int32 count n of UTF-16 units, then 2n bytes
//   literal            p-code 1, type code, then the value in the record-slot
//                      form of its type (the type's GetSize of it)
//   integer literal    p-code 1, type code 20, byte 1 (present) or 0 (null),
//                      int64: 13 bytes in all
//   string literal     p-code 1, type code 18, the wide-string slot form
//   jump               p-code, int32 displacement = target address -
//                      (displacement address + 4)
// A stream handed in from outside (a stored token stream) may be damaged:
// every read is checked against the bytes in use and fails with a plain
// Exception, "Unexpected end of program." for operands and "Unexpected end
// of program reached.." for p-codes.
//
// Ownership: a context owns the objects of its object table; library,
// accessor set and active object are shared and must outlive it.
//
// Threads: a context holds the state of one evaluation or run at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/TdbCommon.h"
#include "engine/core/TdbData.h"
#include "engine/core/dwMemory.h"

namespace tdb {

class TTdbAccessorSet;
class TTdbCatalog;
class TTplClass;
class TTplLibrary;

enum TTplPassType : uint8_t { tppIn, tppOut, tppInOut };

enum TTplProcedureAttribute : uint8_t {
  cmaProperty = 1,  // a property read, and written when not cmaReadOnly
  cmaStatic = 2,    // callable on the class without an object
  cmaReadOnly = 4,
};
using TTplProcedureAttributes = uint8_t;

enum TTplLanguage : uint8_t { tlnGerman = 1, tlnEnglish = 2 };
using TTplLanguages = uint8_t;

// A named value slot. The variable owns its value and releases it through
// its type.
class TTplVariable {
 public:
  TTplVariable(std::u16string Name, const TTdbDataType* DataType)
      : FName(std::move(Name)), FDataType(DataType) {}
  virtual ~TTplVariable();
  TTplVariable(const TTplVariable&) = delete;
  TTplVariable& operator=(const TTplVariable&) = delete;

  const std::u16string& Name() const { return FName; }
  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t Value) { FAddress = Value; }
  TTdbDataValue* DataValuePtr() { return &FDataValue; }
  const TTdbDataType* DataType() const { return FDataType; }
  // The upper bounds declared for an array variable, one per dimension;
  // its array is made with them. Empty for other variables.
  const std::vector<int32_t>& Bounds() const { return FBounds; }
  void SetBounds(std::vector<int32_t> Value) { FBounds = std::move(Value); }

 private:
  std::u16string FName;
  int32_t FAddress = 0;
  std::vector<int32_t> FBounds;
  TTdbDataValue FDataValue;
  const TTdbDataType* FDataType;
};

class TTplParameter : public TTplVariable {
 public:
  TTplParameter(std::u16string Name, const TTdbDataType* DataType, TTplPassType PassType)
      : TTplVariable(std::move(Name), DataType), FPassType(PassType) {}

  TTplPassType PassType() const { return FPassType; }
  bool IsOptional() const { return FOptional; }
  void SetOptional(bool Value) { FOptional = Value; }

 private:
  TTplPassType FPassType;
  bool FOptional = false;
};

class TTplObject;

class TTplProcedure {
 public:
  // ResultType nullptr: no result.
  TTplProcedure(uint16_t Id, std::u16string Name, const TTdbDataType* ResultType,
                TTplProcedureAttributes Attributes, std::u16string Description)
      : FId(Id),
        FName(std::move(Name)),
        FResultType(ResultType),
        FAttributes(Attributes),
        FDescription(std::move(Description)) {}
  virtual ~TTplProcedure();
  TTplProcedure(const TTplProcedure&) = delete;
  TTplProcedure& operator=(const TTplProcedure&) = delete;

  uint16_t Id() const { return FId; }
  const std::u16string& Name() const { return FName; }
  const std::u16string& Description() const { return FDescription; }
  const TTdbDataType* ResultType() const { return FResultType; }
  void SetResultType(const TTdbDataType* Value) { FResultType = Value; }
  TTplProcedureAttributes Attributes() const { return FAttributes; }
  TTplLanguages Languages() const { return FLanguages; }
  void SetLanguages(TTplLanguages Value) { FLanguages = Value; }
  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t Value) { FAddress = Value; }

  void AddParameter(std::unique_ptr<TTplParameter> Parameter) {
    FParameters.push_back(std::move(Parameter));
  }
  // Frees the current parameters and takes these.
  void SetParameters(std::vector<std::unique_ptr<TTplParameter>> Value) {
    FParameters = std::move(Value);
  }
  int32_t ParameterCount() const { return static_cast<int32_t>(FParameters.size()); }
  TTplParameter* GetParameter(int32_t Index) const { return FParameters.at(Index).get(); }
  void AddLocalVariable(std::unique_ptr<TTplVariable> Variable) {
    FLocalVariables.push_back(std::move(Variable));
  }
  int32_t LocalVariableCount() const { return static_cast<int32_t>(FLocalVariables.size()); }
  TTplVariable* GetLocalVariable(int32_t Index) const { return FLocalVariables.at(Index).get(); }
  // First match by dwCompareText; -1 when none.
  int32_t FindParameter(std::u16string_view Name) const;
  int32_t FindLocalVariable(std::u16string_view Name) const;
  // Every parameter from the 0-based position ParamCount on becomes
  // optional.
  void SetMandatoryParamCount(int32_t ParamCount);
  // "a:Integer; var b:String"; empty without parameters.
  std::u16string Signature() const;
  // Before each call: every local variable of a plain type takes its
  // type's default; an array variable without an array gets a new one,
  // made to its declared bounds with every element at its default, which
  // it keeps from one call to the next. The procedure owns the
  // arrays it made, so none outlives the variable that refers to it.
  void InitLocalVariables();
  // For a procedure that is called without being initialised: variables
  // still empty take their type's default, array variables get their
  // arrays; assigned values stay.
  void PrepareLocalVariables();

 private:
  uint16_t FId;
  std::u16string FName;
  const TTdbDataType* FResultType;
  TTplProcedureAttributes FAttributes;
  TTplLanguages FLanguages = tlnEnglish;
  std::vector<std::unique_ptr<TTplParameter>> FParameters;
  std::u16string FDescription;
  // Before the variables, so that they go first.
  std::vector<std::unique_ptr<TTplObject>> FLocalArrays;
  std::vector<std::unique_ptr<TTplVariable>> FLocalVariables;
  int32_t FAddress = 0;
};

// The language's own type for a column type code (integers widen to
// Int64, texts to the widest text), as TTdbDataType::GetVuzezIVDataType
// answers it. Shared types live as long as the process, so the answer is
// kept after the first look-up: the shared list takes a lock on every look-up,
// which each literal, comparison and Boolean result of a filter row would
// pay again.
const TTdbDataType* TplRunType(int16_t ColumnType);

class TTplValueStack;
class TTplProcedure;
class TTplContext;

// An object of a class of the procedural language. Values only refer to
// objects; the context that registered one owns it.
class TTplObject {
 public:
  explicit TTplObject(TTplClass* MyClass) : FMyClass(MyClass) {}
  virtual ~TTplObject() = default;
  TTplObject(const TTplObject&) = delete;
  TTplObject& operator=(const TTplObject&) = delete;

  TTplClass* MyClass() const { return FMyClass; }
  // Both do nothing here; the objects of the library's classes act.
  virtual void SetObjectProperty(TTplProcedure* Member, TTplValueStack& Arguments);
  virtual void ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments);

 private:
  TTplClass* FMyClass;
};

// ---------------------------------------------------------------------------
// The interpreter's operand stack. Items are addressed from the top: Delta
// -1 is the top item. Item addresses stay valid while the item is in use,
// also when the stack grows, so a reference may point at a lower item. The
// stack releases the values still in use on Reset and when destroyed.

class TTplValueStack {
 public:
  TTplValueStack();
  ~TTplValueStack();
  TTplValueStack(const TTplValueStack&) = delete;
  TTplValueStack& operator=(const TTplValueStack&) = delete;

  int32_t Height() const { return FStackTop; }
  // Items allocated: 100 after Reset, then 30 more whenever a push finds
  // all of them in use.
  int32_t Capacity() const { return FCapacity; }
  void Reset();

  // The new top item's value, empty, for the caller to fill.
  TTdbDataValue* Push(const TTdbDataType* DataType) {
    if (FStackTop == FCapacity) Grow();
    TItem& i = At(FStackTop);
    i.DataType = DataType;
    TTdbDataType::InitValue(i.DataValue);
    i.Linked = false;
    ++FStackTop;
    return &i.DataValue;
  }
  // A result slot: an empty value of the GUID type.
  void PushEmpty();
  void PushInteger(int64_t Value);
  void PushObject(TTplObject* Value);
  // A reference onto raw slot storage (a record buffer).
  void PushValueReference(const TTdbDataType* DataType, void* Ref);
  // A reference onto another value (a variable), through the type.
  void PushValueReference(TTdbDataValue* DataValuePtr, const TTdbDataType* DataType);
  // Releases the Count top values.
  void Pop(int32_t Count) {
    for (; Count > 0 && FStackTop > 0; --Count) {
      TItem& i = At(--FStackTop);
      Release(i);
      i.DataType = nullptr;
    }
  }
  // Whether an inline value of DataType lives in its own bytes, so that
  // releasing it is clearing it and a copy of its bytes is a copy of the
  // value: true for the types with a fixed slot image, false for the texts
  // and binary values (which own a buffer) and the classes (whose release
  // writes the object cell).
  static bool LivesInItsBytes(const TTdbDataType* DataType) { return DataType->DoneOnlyClears(); }
  // Releases Value, of DataType (nullptr: of none), and leaves it empty;
  // without a virtual call where releasing is clearing.
  static void ReleaseValue(const TTdbDataType* DataType, TTdbDataValue& Value) {
    if (DataType && !TTdbDataType::IsEmpty(Value) && !LivesInItsBytes(DataType))
      DataType->DoneValue(Value);
    TTdbDataType::InitValue(Value);
  }

  // A Delta outside the items in use raises ETdbEngine 9999.
  const TTdbDataType* GetStackDataType(int32_t Delta) const { return Item(Delta).DataType; }
  void SetStackDataType(int32_t Delta, const TTdbDataType* DataType) {
    Item(Delta).DataType = DataType;
  }
  TTdbDataValue* GetStackDataValue(int32_t Delta) { return &Item(Delta).DataValue; }
  // Releases the item's value and keeps its type.
  void ClearStackItem(int32_t Delta);
  TTdbDataValue* ReplaceEmptyStackItem(int32_t Delta, const TTdbDataType* DataType) {
    TItem& i = Item(Delta);
    Release(i);
    i.DataType = DataType;
    return &i.DataValue;
  }
  // An item is linked when it holds the copy of a variable that a
  // reference instruction pushed; every other push, pop, clear or
  // replacement of the item unlinks it, so a linked item still holds
  // nothing but the variable's value and what was assigned to it in place.
  void Link(int32_t Delta) { Item(Delta).Linked = true; }
  bool IsLinked(int32_t Delta) const { return Item(Delta).Linked; }

 private:
  struct TItem {
    TTdbDataValue DataValue;
    const TTdbDataType* DataType = nullptr;
    bool Linked = false;
  };
  // Items live in chunks that never move, so that growing keeps item
  // addresses; a chunk holds a power of two, so that finding an item costs
  // a shift and a mask.
  static constexpr int32_t kChunkShift = 5;
  static constexpr int32_t kChunkItems = 1 << kChunkShift;
  TItem& At(int32_t Position) const {
    return FChunks[size_t(Position >> kChunkShift)][size_t(Position & (kChunkItems - 1))];
  }
  // Inline: every instruction reaches its operands through here.
  TItem& Item(int32_t Delta) const {
    if (Delta >= 0 || Delta < -FStackTop) RaiseNoItem(Delta);
    return At(FStackTop + Delta);
  }
  [[noreturn]] static void RaiseNoItem(int32_t Delta);
  // Inline, like what it asks: popping numbers is most of what a filter
  // does with the stack.
  void Release(TItem& I) {
    ReleaseValue(I.DataType, I.DataValue);
    I.Linked = false;
  }
  // Room for Items items: chunks are added or freed to fit.
  void Allocate(int32_t Items);
  // 30 items more.
  void Grow();

  std::vector<std::unique_ptr<TItem[]>> FChunks;
  int32_t FCapacity = 0;
  int32_t FStackTop = 0;
};

// ---------------------------------------------------------------------------
// Classes. A class is a data type of column type code 99: a value holds an
// object reference (no object is null); in reference form (code 32867) the
// value points at a cell that holds the reference. Values never own
// objects.

inline constexpr int16_t kTplColClass = 99;

class TTplClass : public TTdbDataType {
 public:
  TTplClass(std::u16string EnglishName, std::u16string GermanName, TTplClass* BaseClass,
            bool IsDefault);
  ~TTplClass() override;

  uint16_t Id() const { return FId; }
  void SetId(uint16_t Value) { FId = Value; }
  bool IsDefault() const { return FIsDefault; }
  const std::u16string& EnglishName() const { return FEnglishName; }
  const std::u16string& GermanName() const { return FGermanName; }
  TTplClass* BaseClass() const { return FBaseClass; }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string Value) { FDescription = std::move(Value); }

  void AddProcedure(std::unique_ptr<TTplProcedure> TplProcedure);
  // Members of the base chain first, then the own ones in order of
  // addition.
  int32_t MemberCount() const;
  TTplProcedure* GetMember(int32_t Index) const;
  TTplProcedure* GetProcedure(int32_t ProcedureIdx) const { return GetMember(ProcedureIdx); }
  // The base chain is searched first; -1 when none.
  int32_t FindMember(std::u16string_view Name) const;

  virtual std::unique_ptr<TTplObject> CreateObject();
  // Does nothing here.
  virtual void ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments);
  // A member the class has for something of the catalog the code is
  // compiled against rather than by name; -1 when none (always here).
  virtual int32_t FindCatalogMember(std::u16string_view, TTdbCatalog&) const { return -1; }
  // Runs a member past the declared ones that the class answers itself
  // (reading it, or with SetProperty writing it, laid out on the stack as
  // a declared member's call or assignment); false when there is none of
  // that index (always here).
  virtual bool ExecuteUndeclaredMember(int32_t, TTplValueStack&, bool) { return false; }

  // ---- As a data type.
  int16_t GetDataSize() const override { return sizeof(void*); }
  bool GetHasNullByte() const override { return false; }
  std::u16string GetSqlName() const override { return FEnglishName; }
  std::u16string GetTplName() const override { return FEnglishName; }
  void GetDefault(TTdbDataValue& Value) const override;
  void GetMaximum(TTdbDataValue&) const override {}
  void GetMinimum(TTdbDataValue&) const override {}
  int32_t GetSize(const TTdbDataValue&) const override { return sizeof(void*); }
  void CopyTo(const TTdbDataValue& Value, TTdbDataValue& OtherValue) const override;
  void SetReference(TTdbDataValue& Value, void* Ref) const override;
  void SetReference(TTdbDataValue& Value, TTdbDataValue& OtherValue,
                    const TTdbDataType* OtherType) const override;
  void DoneValue(TTdbDataValue& Value) const override;
  void Assign(TTdbDataValue& Value, const TTdbDataValue& OtherValue,
              const TTdbDataType* OtherType) const override;
  bool IsNull(const TTdbDataValue& Value) const override { return GetObject(Value) == nullptr; }
  void SetNull(TTdbDataValue& Value) const override { SetObject(Value, nullptr); }
  void SetObject(TTdbDataValue& Value, void* Object) const override;
  void* GetObject(const TTdbDataValue& Value) const override;

 private:
  uint16_t FId = 0;
  std::u16string FEnglishName;
  std::u16string FGermanName;
  bool FIsDefault;
  TTplClass* FBaseClass;
  std::vector<std::unique_ptr<TTplProcedure>> FMembers;
  std::u16string FDescription;
};

class TTplArrayClass : public TTplClass {
 public:
  TTplArrayClass(std::u16string Name, const TTdbDataType* ElementType);
  const TTdbDataType* ElementType() const { return FElementType; }
  std::unique_ptr<TTplObject> CreateObject() override;

 private:
  const TTdbDataType* FElementType;
};

// Elements lie in the element type's record-slot form, the last dimension
// varying fastest. Indexes come from the value stack: one integer item per
// dimension, the first index deepest, the last at StackOffset - 1.
class TTplArrayObject : public TTplObject {
 public:
  explicit TTplArrayObject(TTplArrayClass* ArrayClass);
  ~TTplArrayObject() override;

  TTplArrayClass* MyArrayClass() const { return static_cast<TTplArrayClass*>(MyClass()); }
  int32_t Dimension() const { return static_cast<int32_t>(FRanks.size()); }
  int64_t ElementCount() const;
  // New upper bounds from the IndexCount top items; elements keep their
  // linear positions, new ones are zero bytes. A count beyond the engine's
  // 32-bit sizes raises 81.
  void Redim(TTplValueStack& Arguments, int32_t IndexCount);
  // As Redim, the bounds given.
  void Resize(std::span<const int32_t> Bounds);
  // Every element takes the element type's default.
  void Clear();
  // The method Clear of the array classes (member id 1).
  void ExecuteProcedure(TTplProcedure* TplProcedure, TTplValueStack& Arguments) override;
  // The linear position of the element; ETdbEngine 81 outside the array.
  int32_t ElementPosition(TTplValueStack& Arguments, int32_t StackOffset) const;
  void GetElement(TTplValueStack& Arguments, int32_t StackOffset, int32_t IndexCount,
                  TTdbDataValue& Value);
  void SetElement(TTplValueStack& Arguments, int32_t StackOffset, int32_t IndexCount,
                  const TTdbDataValue& Value, const TTdbDataType* DataType);
  uint8_t* GetElementPtr(TTplValueStack& Arguments, int32_t StackOffset, int32_t IndexCount);
  // The element at a linear position (from ElementPosition); 81 outside.
  void SetElementAt(int32_t Position, const TTdbDataValue& Value, const TTdbDataType* DataType);

 private:
  uint8_t* ElementPtrAt(int32_t Position);

  std::vector<int32_t> FRanks;
  std::vector<uint8_t> FMemory;
  TTdbDataValue FWorkDataValue;
};

// A procedure the library declares; the system library's procedures derive
// from it.
class TTplBuiltInProcedure : public TTplProcedure {
 public:
  using TTplProcedure::TTplProcedure;
  uint16_t FirstLevel() const { return FFirstLevel; }
  uint16_t LastLevel() const { return FLastLevel; }
  void SetLevels(uint16_t First, uint16_t Last) {
    FFirstLevel = First;
    FLastLevel = Last;
  }
  virtual void ExecuteStatic(TTplContext& Context, TTplClass* TplClass, TTplValueStack& Arguments);
  // The object is the item just below the arguments; the top item is
  // popped afterwards.
  virtual void ExecuteNonStatic(TTplContext& Context, TTplValueStack& Arguments);
  // The object at Delta -2, the new value on top; the top item is popped.
  virtual void ExecuteSetProperty(TTplContext& Context, TTplValueStack& Arguments);

 private:
  uint16_t FFirstLevel = 0;
  uint16_t FLastLevel = 0;
};

// Classes, enumerations and dot procedures. Ids are 1-based positions; a
// removed entry leaves an empty slot unless it was the last, so later ids
// keep their values. 0 means none.
class TTplLibrary {
 public:
  TTplLibrary();
  ~TTplLibrary();
  TTplLibrary(const TTplLibrary&) = delete;
  TTplLibrary& operator=(const TTplLibrary&) = delete;

  int16_t AddClass(std::unique_ptr<TTplClass> TplClass);
  int16_t AddEnumeration(std::unique_ptr<TTdbEnumType> Enumeration);
  void AddDotProcedure(std::unique_ptr<TTplBuiltInProcedure> Procedure);
  int32_t MaxClassId() const { return static_cast<int32_t>(FClasses.size()); }
  int32_t EnumerationCount() const { return static_cast<int32_t>(FEnumerations.size()); }
  int32_t DotProcedureCount() const { return static_cast<int32_t>(FDotProcedures.size()); }

  int16_t FindClass(std::u16string_view Name, TTplLanguages Languages) const;
  int16_t FindEnumeration(std::u16string_view Name) const;
  int32_t FindDotProcedure(std::u16string_view Name, TTplLanguages Languages) const;
  // The last default class with such a member wins.
  bool FindStaticDefaultProcedure(std::u16string_view Name, int32_t& ClassId, int32_t& ProcedureIdx,
                                  TTplLanguages Languages) const;

  // By id; nullptr outside the ids or for an empty slot.
  TTplClass* GetClass(int32_t ClassId) const;
  TTdbEnumType* GetEnumeration(int32_t EnumId) const;
  // By 0-based position.
  TTplClass* GetTplClass(int32_t Index) const { return FClasses.at(Index).get(); }
  TTdbEnumType* GetEnumerationByIndex(int32_t Index) const { return FEnumerations.at(Index).get(); }
  TTplBuiltInProcedure* GetDotProcedure(int32_t Index) const {
    return FDotProcedures.at(Index).get();
  }
  // nullptr when the class is unknown.
  TTplProcedure* GetStaticProcedure(int32_t ClassId, int32_t ProcedureIdx) const;
  // The first array class over that very element type; nullptr when none.
  TTplArrayClass* GetArrayClass(const TTdbDataType* DataType) const;

  void RemoveClass(std::u16string_view EnglishName);
  void RemoveEnumeration(std::u16string_view Name);
  // Frees the dot procedures and classes; the enumerations stay.
  void Clear();

 private:
  std::vector<std::unique_ptr<TTplClass>> FClasses;
  std::vector<std::unique_ptr<TTdbEnumType>> FEnumerations;
  std::vector<std::unique_ptr<TTplBuiltInProcedure>> FDotProcedures;
};

// The process's library, made once before first use and filled by the
// system library unit.
TTplLibrary& GetSystemLibrary();

class TTplContext {
 public:
  // No object table yet.
  TTplContext(TTplLibrary* TplLibrary, TTdbAccessorSet* Accessors)
      : FLibrary(TplLibrary), FAccessors(Accessors) {}
  ~TTplContext();
  TTplContext(const TTplContext&) = delete;
  TTplContext& operator=(const TTplContext&) = delete;

  // Shares library, accessor set and active object and starts with an
  // empty object table of its own: an object is never owned twice.
  static std::unique_ptr<TTplContext> CreateCopy(const TTplContext& Source);
  std::unique_ptr<TTplContext> Clone() const { return CreateCopy(*this); }

  TTplLibrary* TplLibrary() const { return FLibrary; }
  TTdbAccessorSet* AccessorSet() const { return FAccessors; }
  void SetAccessors(TTdbAccessorSet* Accessors) { FAccessors = Accessors; }
  TTplObject* ActiveObject() const { return FActiveObject; }
  void SetActiveObject(TTplObject* Value) { FActiveObject = Value; }

  // Appends the object (the context owns it from now on) and answers its
  // id, its 1-based position in the table.
  int16_t AddObject(std::unique_ptr<TTplObject> TplObject);
  // The object; nullptr when the id is outside 1..count or its slot is
  // empty.
  TTplObject* GetObject(int32_t ObjectId) const;
  // Frees the object and empties its slot, so that later ids keep their
  // values; false when the id is outside 1..count or the slot is empty.
  bool RemoveObject(int32_t ObjectId);
  int32_t ObjectCount() const { return static_cast<int32_t>(FObjects.size()); }
  // The object "DB" answers in this context; 0 before it was made.
  int16_t DatabaseObjectId() const { return FDatabaseObjectId; }
  void SetDatabaseObjectId(int16_t Value) { FDatabaseObjectId = Value; }

 private:
  TTplLibrary* FLibrary;
  std::vector<std::unique_ptr<TTplObject>> FObjects;
  int16_t FDatabaseObjectId = 0;
  TTdbAccessorSet* FAccessors;
  TTplObject* FActiveObject = nullptr;
};

// ---------------------------------------------------------------------------
// The compiler's view of the database: where it finds classes, procedures,
// tables and columns. Catalog nullptr: an environment without database.

class TTdbCatalog;

class TTplDbEnvironment {
 public:
  TTplDbEnvironment(TTplLibrary* TplLibrary, TTdbCatalog* Catalog)
      : FLibrary(TplLibrary), FCatalog(Catalog) {}
  virtual ~TTplDbEnvironment() = default;
  TTplDbEnvironment(const TTplDbEnvironment&) = delete;
  TTplDbEnvironment& operator=(const TTplDbEnvironment&) = delete;

  TTplLibrary* TplLibrary() const { return FLibrary; }
  TTdbCatalog* Catalog() const { return FCatalog; }
  TTdbRltnIdx PrimaryRltnIdx() const { return FPrimaryRltnIdx; }
  void SetPrimaryRltnIdx(TTdbRltnIdx Value) { FPrimaryRltnIdx = Value; }
  TTplLanguages Languages() const { return FLanguages; }
  void SetLanguages(TTplLanguages Value) { FLanguages = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }
  const TTdbRltnIdxSet& AvailableRltnIdxs() const { return FAvailableRltnIdxs; }
  void SetAvailableRltnIdxs(const TTdbRltnIdxSet& Value) { FAvailableRltnIdxs = Value; }

  void Init() {}
  // No primary relation, no available relations.
  void Done();

  int16_t FindClass(std::u16string_view Name) const;
  int32_t FindDotProcedure(std::u16string_view Name) const;
  int16_t FindEnumeration(std::u16string_view Name) const;
  // The member index when that member is static, else -1.
  int32_t FindStaticProcedure(int32_t ClassId, std::u16string_view Name) const;
  virtual bool FindStaticDefaultProcedure(std::u16string_view Name, int32_t& ClassId,
                                          int32_t& ProcedureIdx) const;
  // True only for a member that is not static; ProcedureIdx is the member
  // index or -1.
  virtual bool FindMember(int32_t ClassId, std::u16string_view Name, int32_t& ProcedureIdx) const;
  // The relation index of a table name; false below 1 or without catalog.
  bool FindCursor(std::u16string_view Name, TTdbRltnIdx& RltnIdx) const;
  virtual bool FindTableColumn(TTdbRltnIdx RltnIdx, std::u16string_view Name, int16_t& ColumnNo,
                               const TTdbDataType*& ResultType) const;
  // "column" among the available relations in ascending index, or
  // "table.column" of an available table.
  virtual bool FindTableColumn(std::u16string_view Name, TTdbRltnIdx& RltnIdx, int16_t& ColumnNo,
                               const TTdbDataType*& ResultType) const;
  // The value of an enumeration label of the primary relation's columns,
  // then of the available relations'; false without one (0).
  virtual bool FindDbEnumValue(std::u16string_view Name, int32_t& EnumValue) const;
  // nullptr for class id 1 and for 2001 to 9999.
  virtual TTplProcedure* GetStaticProcedure(int32_t ClassId, int32_t ProcedureId) const;

 private:
  TTplLibrary* FLibrary;
  TTdbRltnIdx FPrimaryRltnIdx = 0;
  bool FCaseSensitive = false;
  TTplLanguages FLanguages = tlnEnglish;
  TTdbCatalog* FCatalog;
  TTdbRltnIdxSet FAvailableRltnIdxs;
};

// ---------------------------------------------------------------------------
// Units of a program.

enum TTplBandKind : uint8_t {
  takPrologue,
  takPageHeader,
  takGroupHeader,
  takData,
  takGroupFooter,
  takPageFooter,
  takEpilogue,
};

class TTplUnit {
 public:
  TTplUnit(std::u16string Name, std::u16string FilePath)
      : FName(std::move(Name)), FFilePath(std::move(FilePath)) {}
  virtual ~TTplUnit();
  TTplUnit(const TTplUnit&) = delete;
  TTplUnit& operator=(const TTplUnit&) = delete;

  const std::u16string& Name() const { return FName; }
  const std::u16string& FilePath() const { return FFilePath; }

 private:
  std::u16string FName;
  std::u16string FFilePath;
};

class TTplModule : public TTplUnit {
 public:
  using TTplUnit::TTplUnit;
  ~TTplModule() override;

  void AddGlobalVariable(std::unique_ptr<TTplVariable> Variable);
  void AddProcedure(std::unique_ptr<TTplProcedure> Procedure);
  // First match by dwCompareText; -1 when none.
  int32_t FindGlobalVariable(std::u16string_view Name) const;
  int32_t FindProcedure(std::u16string_view Name) const;
  TTplVariable* GetVariable(int32_t Index) const { return FGlobalVariables.at(Index).get(); }
  TTplProcedure* GetProcedure(int32_t Index) const { return FProcedures.at(Index).get(); }
  int32_t GlobalVariableCount() const { return static_cast<int32_t>(FGlobalVariables.size()); }
  int32_t ProcedureCount() const { return static_cast<int32_t>(FProcedures.size()); }
  // Before a run: variables never assigned take their type's default, and
  // array variables get their arrays, which the module owns. Assigned
  // values stay from one run to the next.
  void InitGlobalVariables();

 private:
  // Before the variables, so that the variables, which refer to them, go
  // first.
  std::vector<std::unique_ptr<TTplObject>> FArrays;
  std::vector<std::unique_ptr<TTplVariable>> FGlobalVariables;
  std::vector<std::unique_ptr<TTplProcedure>> FProcedures;
};

class TTplBand {
 public:
  explicit TTplBand(TTplBandKind Kind) : FAreaKind(Kind) {}
  TTplBandKind AreaKind() const { return FAreaKind; }
  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t Value) { FAddress = Value; }

 private:
  TTplBandKind FAreaKind;
  int32_t FAddress = 0;
};

// A report job.
class TTplJob : public TTplUnit {
 public:
  using TTplUnit::TTplUnit;
  ~TTplJob() override;

  int32_t Address() const { return FAddress; }
  void SetAddress(int32_t Value) { FAddress = Value; }
  void AddBand(std::unique_ptr<TTplBand> Band) { FBands.push_back(std::move(Band)); }
  TTplBand* GetBand(int32_t Index) const { return FBands.at(Index).get(); }
  int32_t BandCount() const { return static_cast<int32_t>(FBands.size()); }
  // The first band of that kind in order of addition; nullptr when none.
  TTplBand* GetFirstBand(TTplBandKind Kind) const;

 private:
  int32_t FAddress = 0;
  std::vector<std::unique_ptr<TTplBand>> FBands;
};

// ---------------------------------------------------------------------------
// The program buffer (layout at the top of this header).

inline constexpr uint16_t kTplPCodeLiteral = 1;

class TTPlProgram {
 public:
  // An empty program being built: growth step 4096, an empty unit list.
  TTPlProgram();
  // A read-only program over a copy of a token stream: growth step 0, no
  // unit list.
  explicit TTPlProgram(std::span<const uint8_t> Tokens);
  ~TTPlProgram();
  TTPlProgram(const TTPlProgram&) = delete;
  TTPlProgram& operator=(const TTPlProgram&) = delete;

  // Becomes what the token-stream constructor makes, keeping the buffer's
  // storage for reuse.
  void Load(std::span<const uint8_t> Tokens);
  // Size 0, buffer emptied, units freed.
  void Clear();
  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return static_cast<int32_t>(FCode.size()) - kGuard; }
  // The bytes in use.
  std::span<const uint8_t> TokenStream() const { return {FCode.data(), size_t(FSize)}; }
  // Drops the code after Address (the size becomes Address).
  void CutCode(int32_t Address);
  void SaveState() { FStateStack.push_back(FSize); }
  void RestoreState();
  void ClearState();

  // ---- Appending, each at the end of the code in use.

  // Answers the 0-based offset at which the bytes start.
  int32_t AppendCode(std::span<const uint8_t> Code);
  void AppendPCode(uint16_t PCode);
  void AppendWord(uint16_t Value);
  void AppendTypeCode(int16_t TypeCode);
  void AppendLongInt(int32_t Value);
  void AppendString(std::u16string_view Value);
  // p-code 1, the type's code and the value written through the type.
  void AppendLiteralValue(const TTdbDataType* DataType, const TTdbDataValue& DataValue);
  void AppendInt64Value(const TTdbDataType* DataType, int64_t Value, bool Assigned);
  // DataType is a wide-string type; the value is null when not Assigned.
  void AppendStringLiteral(const TTdbDataType* DataType, std::u16string_view Value, bool Assigned);
  // Answers the displacement's address, for UpdateJump.
  int32_t AppendJump(uint16_t PCode, int32_t TargetAddress);

  // ---- Patching. Addresses must lie in the code in use.

  void ReplacePCode(int32_t& Position, uint16_t PCode);
  void ReplaceWord(int32_t Address, uint16_t Value);
  void SetLongInt(int32_t Address, int32_t Value);
  void UpdateJump(int32_t Address, int32_t TargetAddress) {
    SetLongInt(Address, TargetAddress - Address - 4);
  }

  // ---- Reading: Position is the caller's 1-based cursor, advanced past
  // what was read.

  // Inline: the interpreter reads every instruction through these.
  uint16_t PeekPCode(int32_t Position) const {
    if (Position < 1 || int64_t(Position) + 1 > FSize) RaisePCodeEnd();
    return static_cast<uint16_t>(TdwMemory::ReadInt16(FCode.data(), Position - 1));
  }
  uint16_t ExtractPCode(int32_t& Position) const {
    const uint16_t code = PeekPCode(Position);
    Position += 2;
    return code;
  }
  void RetractPCode(int32_t& Position) const { Position -= 2; }
  uint16_t ExtractWord(int32_t& Position) const {
    const auto v =
        static_cast<uint16_t>(TdwMemory::ReadInt16(FCode.data(), CheckRead(Position, 2)));
    Position += 2;
    return v;
  }
  int32_t ExtractLongInt(int32_t& Position) const {
    const int32_t v = TdwMemory::ReadInt32(FCode.data(), CheckRead(Position, 4));
    Position += 4;
    return v;
  }
  int16_t ExtractLiteralType(int32_t& Position) const {
    const int16_t v = TdwMemory::ReadInt16(FCode.data(), CheckRead(Position, 2));
    Position += 2;
    return v;
  }
  // Whether this is what Load(Tokens) makes: a read-only program whose
  // code in use is exactly Tokens.
  bool Holds(std::span<const uint8_t> Tokens) const {
    return FSizeDelta == 0 && FUnits.empty() && size_t(FSize) == Tokens.size() &&
           std::equal(Tokens.begin(), Tokens.end(), FCode.begin());
  }
  std::u16string ExtractString(int32_t& Position) const;
  // DataValue becomes a reference onto the literal's bytes in the buffer,
  // valid while the program is neither changed nor freed.
  void ExtractLiteral(int32_t& Position, const TTdbDataType* DataType,
                      TTdbDataValue& DataValue) const;
  // The Size bytes at Position.
  const uint8_t* ExtractCodePtr(int32_t& Position, int32_t Size) const;
  // The byte at Address (Size + 1, just past the end, allowed).
  const uint8_t* GetCodePtr(int32_t Address) const;

  // ---- Units (not for a program made from a token stream).

  void AddUnit(std::unique_ptr<TTplUnit> TplUnit);
  TTplUnit* GetUnit(int32_t Index) const { return FUnits.at(Index).get(); }
  int32_t UnitCount() const { return static_cast<int32_t>(FUnits.size()); }
  // The unit, which must be a module (nullptr otherwise).
  TTplModule* GetModule(int32_t Index) const;
  // First unit whose name matches by dwCompareText; -1 when none.
  int32_t FindUnit(std::u16string_view Name) const;
  // The last unit added, as a module or as a job; nullptr when it is not one.
  TTplModule* ActiveModule() const;
  TTplJob* ActiveJob() const;
  TTplProcedure* ActiveProcedure() const;
  TTplBand* ActiveArea() const;

 private:
  // Zero bytes kept past the capacity, so that a reader that scans for a
  // terminator stops inside the buffer before the size check refuses it.
  static constexpr int32_t kGuard = 8;

  // Grows the buffer in FSizeDelta steps until Count more bytes fit and
  // answers the write position (0-based).
  uint8_t* Reserve(int32_t Count);
  // Position as a 0-based offset when Count bytes from it lie in the code
  // in use; else the operand exception.
  int32_t CheckRead(int32_t Position, int64_t Count) const {
    if (Position < 1 || Count < 0 || int64_t(Position) - 1 + Count > FSize) RaiseOperandEnd();
    return Position - 1;
  }
  [[noreturn]] static void RaiseOperandEnd();
  [[noreturn]] static void RaisePCodeEnd();
  // Writes Value's slot image at the end through DataType.
  void AppendValueImage(const TTdbDataType* DataType, const TTdbDataValue& DataValue);

  int32_t FSizeDelta;
  std::vector<uint8_t> FCode;
  int32_t FSize = 0;
  std::vector<std::unique_ptr<TTplUnit>> FUnits;
  std::vector<int32_t> FStateStack;
};

}  // namespace tdb
