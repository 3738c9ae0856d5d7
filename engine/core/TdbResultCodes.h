// Results of the engine's procedural interface: 0 or more for success, or
// one of the interface's own error codes below, each with its text in the
// interface's message table. They are not engine error codes (interface -12
// is "Wrong password", engine code 12 an index error): an engine failure
// becomes a result only where a routine maps it (TdbMapStatus), and the
// engine's error stays the session's last error.
#pragma once

#include <cstdint>

namespace tdb {

// Carries a 16-bit result number in a type of its own, so that the compiler keeps it apart from
// other integers such as engine error codes. A routine hands back one of the constants below or a
// number wrapped explicitly; its caller asks Failed() for the sign, or compares with a constant to
// tell one failure from another. Value() gives the bare number back where an integer is needed.
// Objects are small values that share no state, and everything here can be evaluated at compile
// time.
class TTdbResult {
 public:
  // A result that is never assigned holds 0 and equals kTdbrOk, so a routine that starts from a
  // default result must set it on each failing path.
  constexpr TTdbResult() = default;
  // Explicit, so that an int16_t does not turn into a result by itself. The number is taken
  // unchecked: engine code 12 wrapped here would be positive, and Failed() would answer false.
  explicit constexpr TTdbResult(int16_t Value) : FValue(Value) {}
  constexpr int16_t Value() const { return FValue; }
  // Only the sign counts. A positive result is a success too, though it differs from kTdbrOk, so
  // testing for equality with kTdbrOk is not the same as testing for success.
  constexpr bool Failed() const { return FValue < 0; }
  // Compares the numbers alone; != follows from it by the C++20 rules. A bare integer on either
  // side does not compile, because the constructor is explicit.
  friend constexpr bool operator==(TTdbResult, TTdbResult) = default;

 private:
  // The defaulted constructor relies on this initializer for its 0.
  int16_t FValue = 0;
};

// Inline gives all including sources one shared object. Each constant needs a number of its own,
// since two names with the same number would compare equal.
inline constexpr TTdbResult kTdbrOk{0};
inline constexpr TTdbResult kTdbrCannotOpenTable{-1};
inline constexpr TTdbResult kTdbrOutOfMemory{-2};
inline constexpr TTdbResult kTdbrCannotOpenModule{-3};
inline constexpr TTdbResult kTdbrInvalidRecord{-5};
inline constexpr TTdbResult kTdbrInvalidExpression{-7};
inline constexpr TTdbResult kTdbrUnknownColumn{-10};
inline constexpr TTdbResult kTdbrNoSuchRecord{-11};
inline constexpr TTdbResult kTdbrWrongPassword{-12};
inline constexpr TTdbResult kTdbrCannotCreateTable{-14};
inline constexpr TTdbResult kTdbrInvalidAccess{-15};
inline constexpr TTdbResult kTdbrNoSuchIndex{-16};
inline constexpr TTdbResult kTdbrInvalidRelation{-17};
inline constexpr TTdbResult kTdbrInvalidIndexDefinition{-18};
inline constexpr TTdbResult kTdbrNotInThisContext{-19};
inline constexpr TTdbResult kTdbrCannotDeleteRecord{-20};
inline constexpr TTdbResult kTdbrRestructureFailed{-21};
inline constexpr TTdbResult kTdbrNoRecordId{-22};
inline constexpr TTdbResult kTdbrWrongColumnType{-23};
inline constexpr TTdbResult kTdbrCannotWriteRecord{-25};
inline constexpr TTdbResult kTdbrUniqueViolated{-26};
inline constexpr TTdbResult kTdbrIndexInUse{-27};
inline constexpr TTdbResult kTdbrReadOnly{-30};
inline constexpr TTdbResult kTdbrTableBusy{-31};
inline constexpr TTdbResult kTdbrIndexNotAvailable{-32};
inline constexpr TTdbResult kTdbrRecordIsNull{-33};
inline constexpr TTdbResult kTdbrRecordUnchanged{-38};
inline constexpr TTdbResult kTdbrNoSuchProcedure{-40};
inline constexpr TTdbResult kTdbrNoSuchModule{-41};
inline constexpr TTdbResult kTdbrProcedureExists{-42};
inline constexpr TTdbResult kTdbrInvalidIdentifier{-43};
inline constexpr TTdbResult kTdbrInvalidSearchCondition{-44};
inline constexpr TTdbResult kTdbrRelationAlreadyOpen{-45};
inline constexpr TTdbResult kTdbrSqlExecutionError{-46};
inline constexpr TTdbResult kTdbrTableLocked{-47};
inline constexpr TTdbResult kTdbrCannotDeleteIndex{-48};
inline constexpr TTdbResult kTdbrCannotCloseRelation{-49};
inline constexpr TTdbResult kTdbrInvalidEquateJoin{-50};
inline constexpr TTdbResult kTdbrCannotDeleteTable{-51};
inline constexpr TTdbResult kTdbrRelationTableNotFound{-52};
inline constexpr TTdbResult kTdbrCannotCreateSession{-53};
inline constexpr TTdbResult kTdbrCannotCreateDatabase{-54};
inline constexpr TTdbResult kTdbrTransferActive{-55};
inline constexpr TTdbResult kTdbrNoTransferActive{-56};
inline constexpr TTdbResult kTdbrNotInEditMode{-57};
inline constexpr TTdbResult kTdbrDatabaseNotFound{-58};
inline constexpr TTdbResult kTdbrSqlErrorAt{-59};
inline constexpr TTdbResult kTdbrCannotExecuteSql{-60};
inline constexpr TTdbResult kTdbrCompilerError{-61};
inline constexpr TTdbResult kTdbrProgramError{-62};
inline constexpr TTdbResult kTdbrTransaction{-63};
inline constexpr TTdbResult kTdbrCannotPrepareSql{-64};
// The numbering jumps from -64 to -100; gaps do no harm, as nothing here counts through the codes.
inline constexpr TTdbResult kTdbrEngineError{-100};
inline constexpr TTdbResult kTdbrInvalidTable{-101};
inline constexpr TTdbResult kTdbrUnexpected{-102};
inline constexpr TTdbResult kTdbrBufferTooSmall{-103};
inline constexpr TTdbResult kTdbrInvalidStatement{-104};
inline constexpr TTdbResult kTdbrInvalidSession{-105};
inline constexpr TTdbResult kTdbrTimeout{-106};
inline constexpr TTdbResult kTdbrNotSupportedRemote{-107};
inline constexpr TTdbResult kTdbrCommunication{-108};
// From here on the numbers no longer fit in 8 bits: -201 cut to a signed byte becomes 55, which
// would read as success.
inline constexpr TTdbResult kTdbrTableReadError{-201};
inline constexpr TTdbResult kTdbrIncompatibleVersions{-202};
inline constexpr TTdbResult kTdbrUnspecified{-203};
inline constexpr TTdbResult kTdbrExportFailed{-204};
inline constexpr TTdbResult kTdbrImportFailed{-205};

}  // namespace tdb
