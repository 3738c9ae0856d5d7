/*
 * Turns numeric engine error codes into UTF-16 message texts and throws them as exceptions. A code
 * picks a template from a constant table by position, the ETdbEngine constructor fills the
 * template's placeholders through Format, and the finished text goes to the Exception base while
 * the code is kept in FCode. The TdbRaise overloads throw straight away with a positive code,
 * whereas the two check functions take a result whose negative values mean failure and hand back
 * the others unchanged. One code, kTdbeNonCritical, is handled apart from the table and has its
 * own fixed text. The table and that text are compile-time constants, so the code here shares no
 * mutable state and needs no set-up call.
 */
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwExceptions.h"

#include <array>

namespace tdb {

namespace {

// Slot 0 is unused; slots without a message are empty.
constexpr std::array<std::u16string_view, kTdbMaxErrorCode + 1> kMessages = {
    u"",                                           // 0
    u"Cannot open file \"%s\"",                    // 1
    u"Error while reading from file \"%s\"",       // 2
    u"Error while writing to file \"%s\"",         // 3
    u"Cannot insert into index \"%s\"",            // 4
    u"Cannot delete from index \"%s\"",            // 5
    u"No suitable index found for \"%s\"",         // 6
    u"The search-condition is invalid: %s",        // 7
    u"Import error",                               // 8
    u"Error in output format",                     // 9
    u"Error while closing file \"%s\"",            // 10
    u"Index data too large: %s",                   // 11
    u"Error while opening index \"%s\"",           // 12
    u"Index \"%s\" does not match table",          // 13
    u"\"%s\" is not a data field",                 // 14
    u"",                                           // 15
    u"Cannot link tables in different databases",  // 16
    u"",                                           // 17
    u"Invalid text file handle",                   // 18
    u"Record not found",                           // 19
    u"Module \"%s\" not found. (If this is a call to ExcecMacro, please replace it with a direct "
    u"call, since ExecMacro is not recommended. Read the online-help on ExecMacro)",  // 20
    u"",                                                                              // 21
    u"Index file \"%s\" already exists",                                              // 22
    u"Index \"%s\" already open",                                                     // 23
    u"",                                                                              // 24
    u"Syntax error in expression \"%s\"",                                             // 25
    u"Invalid file name",                                                             // 26
    u"",                                                                              // 27
    u"Inconsistent definition for index \"%s\"",                                      // 28
    u"Wrong program file version",                                                    // 29
    u"Records must be unique with respect to \"%s\"",                                 // 30
    u"Cannot open memo file \"%s\"",                                                  // 31
    u"Memo and blob fields not allowed",                                              // 32
    u"Error while writing to memo file",                                              // 33
    u"Permission to perform this operation not granted",                              // 34
    u"A table named \"%s\" is already open",                                          // 35
    u"Index \"%s\" was not found or is invalid",                                      // 36
    u"File not found or access denied: \"%s\"",                                       // 37
    u"The supplied user credentials are invalid",                                     // 38
    u"",                                                                              // 39
    u"",                                                                              // 40
    u"Expression not complete",                                                       // 41
    u"Operator not allowed for operand: %s",                                          // 42
    u"The value is outside the allowed range: \"%s\"",                                // 43
    u"Type mismatch: %s",                                                             // 44
    u"The character \"%s\" is not allowed here",                                      // 45
    u"\"%s\" is not a valid number",                                                  // 46
    u"\"%s\" does not accept NULL values",                                            // 47
    u"Logical operand missing",                                                       // 48
    u"Parameter \"%s\" has an invalid value",                                         // 49
    u"Unknown identifier \"%s\"",                                                     // 50
    u"Array variable expected",                                                       // 51
    u"Unknown error: %s",                                                             // 52
    u"Too many variables",                                                            // 53
    u"'=' missing",                                                                   // 54
    u"Number expected",                                                               // 55
    u"\"%s\" expected but \"%s\" found",                                              // 56
    u"The number of columns given does not fit",                                      // 57
    u"\"%s\" is not a valid table or index name. (These identifiers must be valid file names "
    u"without extension.)",                                                    // 58
    u"Number of columns exceeds 1000 or total record size larger than 32 KB",  // 59
    u"The expression is too long or contains too many nested levels",          // 60
    u"Hierarchical index has too many levels (maximum is 10 for table level 1-4 and 256 from table "
    u"level 5 on)",                                                     // 61
    u"",                                                                // 62
    u"",                                                                // 63
    u"Table \"%s\" has no record id column",                            // 64
    u"Table not found for L(NAME) or R(NAME)",                          // 65
    u"Right for restructuring the table \"%s\" is missing",             // 66
    u"Number of indexes per table exceeds the maximum",                 // 67
    u"Selection is empty",                                              // 68
    u"Missing formula",                                                 // 69
    u"Invalid range constraint",                                        // 70
    u"Duplicate identifier \"%s\"",                                     // 71
    u"File or directory \"%s\" already exists",                         // 72
    u"Table may have up to 9 indexed link fields",                      // 73
    u"Up to 15 digits allowed",                                         // 74
    u"Expressions and statements must must not exceed 255 characters",  // 75
    u"More than one auto increment field",                              // 76
    u"Not enough place holders",                                        // 77
    u"Too many place holders",                                          // 78
    u"Not enough space on page",                                        // 79
    u"More than one standard indexes",                                  // 80
    u"Value %s of type %s exceeds the allowed range from %s to %s",     // 81
    u"The command \"%s\" must not be used here",                        // 82
    u"Data field not found: %s",                                        // 83
    u"No standard index defined",                                       // 84
    u"Definition missing",                                              // 85
    u"Report bands have to follow the sequence prologue, header, footer, group, data, epilogue and "
    u"the module type (report, letter, class) must be found in the first line",  // 86
    u"Invalid access",                                                           // 87
    u"Table \"%s\" not found",                                                   // 88
    u"Variable expected",                                                        // 89
    u"Error while writing to index",                                             // 90
    u"Error while reading from index \"%s\"",                                    // 91
    u"End of subreport not found",                                               // 92
    u"Keyword not allowed in current area",                                      // 93
    u"Cannot open more than 255 tables per session",                             // 94
    u"Index \"%s\" is corrupt and must be deleted",                              // 95
    u"",                                                                         // 96
    u"The block \"%s\" is not terminated correctly",                             // 97
    u"Invalid index specification \"%s\"",                                       // 98
    u"Not enough memory",                                                        // 99
    u"",                                                                         // 100
    u"Local procedures not permitted",                                           // 101
    u"\"endproc\" expected",                                                     // 102
    u"Table \"%s\" is still in use by this or another application",              // 103
    u"Table is locked by another session",                                       // 104
    u"Record is being edited by another user",                                   // 105
    u"Error in login",                                                           // 106
    u"Invalid connection id",                                                    // 107
    u"Timeout",                                                                  // 108
    u"Unknown network error",                                                    // 109
    u"Locking error",                                                            // 110
    u"Cannot open blob storage of table \"%s\"",                                 // 111
    u"Memo storage of tables \"%s\" is damaged. Try to repair the table",        // 112
    u"Blob storage of table \"%s\" is damaged. Try to repair the table",         // 113
    u"Operation canceled",                                                       // 114
    u"No write access to file \"%s\"",                                           // 115
    u"Index is in use",                                                          // 116
    u"\"%s\" uses a feature that is not supported by tables of this level: %s",  // 117
    u"The external procedure \"%s\" has either thrown an exception or the dllproc declaration is "
    u"incorrect",                         // 118
    u"External procedure not found: %s",  // 119
    u"Cannot inititialize ODBC",          // 120
    u"Cannot open ODBC data source",      // 121
    u"Error in SQL query",                // 122
    u"Exception: %s",                     // 123
    u"Old version of table file. Please repair/upgrade with a current version of DuzudOZ Viewer "
    u"and try again",                                                               // 124
    u"Cannot assign to constant",                                                   // 125
    u"This procedures needs an object, for which it can be executed",               // 126
    u"Array to large (up to 16 MB allowed)",                                        // 127
    u"Full-text search condition contains an error",                                // 128
    u"The version of the dBase file is unknown",                                    // 129
    u"The file is in use by another user",                                          // 130
    u"",                                                                            // 131
    u"Unknown class \"%s\"",                                                        // 132
    u"Invalid object reference",                                                    // 133
    u"Table is of an unknown version (level > 6) or table file header is corrupt",  // 134
    u"%s",                                                                          // 135
    u"\"%s\" is not a method or property of class \"%s\"",                          // 136
    u"\"%s\" is not a valid date",                                                  // 137
    u"Collation \"%s\" does not exist",                                             // 138
    u"The argument of an aggregate must be a numeric expression",                   // 139
    u"\"%s\" is not a valid time",                                                  // 140
    u"Permission denied to create file \"%s\"",                                     // 141
    u"Permission denied to read file %s",                                           // 142
    u"Field size of field \"%s\" is zero",                                          // 143
    u"Type of column, parameter or variable \"%s\" is not known",                   // 144
    u"Indication for AutoInc field \"%s\" undefined",                               // 145
    u"The join \"%s\" contains an incompatible field pair",                         // 146
    u"All tables within one session must use the same language driver",             // 147
    u"",                                                                            // 148
    u"Permission denied to create an index",                                        // 149
    u"The value list contains more items the the column list",                      // 150
    u"Equate join has exactly one table on each side of the =",                     // 151
    u"DBase III files unable to hold this data structure",                          // 152
    u"External table error: %s",                                                    // 153
    u"Relation table for \"%s\" could not be opened",                               // 154
    u"At least one file could not be deleted (\"%s\")",                             // 155
    u"Memo/blob storage of table \"%s\" exceeds maximum size",                      // 156
    u"AutoInc field must not be modified",                                          // 157
    u"\"%s\" is not a valid timestamp",                                             // 158
    u"LanguageDriver \"%s\" not supported by operating system",                     // 159
    u"Write permission for table %s is missing",                                    // 160
    u"The expression does not evaluate to a value",                                 // 161
    u"The data field \"%s\" is not of the required type",                           // 162
    u"",                                                                            // 163
    u"\"%s\" is not a known type for variables and parameters",                     // 164
    u"Error in OLE function call: %s",                                              // 165
    u"Module uses indirectly itself",                                               // 166
    u"The record violates a constraint: \"%s\"",                                    // 167
    u"Blob field expected",                                                         // 168
    u"Memo field expected",                                                         // 169
    u"There are locks on table \"%s\"",                                             // 170
    u"The maximimum capacity for \"%s\" is reached",                                // 171
    u"The GROUP BY clause must list all aggregated SELECT elements but no non-aggregated SELECT "
    u"element. \"%s\" does not satisfy this rule",  // 172
    u"\"%s\" is not a valid identifier (maximum length is 40 and column names for level 3 and "
    u"below may not contain spaces or other special characters)",  // 173
    u"The identifier \"%s\" is ambigous. Please prefix field names by the table and add a dollar "
    u"sign ($) to differentiate between fields and variables or procedures",  // 174
    u"The table \"%s\" is still accessed by this session",                    // 175
    u"\"%s\" is not a valid index name. Index names must be valid DuzudOZ identifiers and must not "
    u"start with \"sys\" or \"tmpIdx\"",                                     // 176
    u"Not enough arguments given for procedure call",                        // 177
    u"Division by zero",                                                     // 178
    u"No row could be found in the parent table for integrity rule \"%s\"",  // 179
    u"The operation violates integrity rule \"%s\"",                         // 180
    u"The record ist not in edit mode (call NewRec or ModfiyRec)",           // 181
    u"The cursor is not positioned on a valid record",                       // 182
    u"There is already a transaction running",                               // 183
    u"Parent table \"%s\" could not be found or opened",                     // 184
    u"The locking file \"%s\" is either invalid or is not compatible with this application. Delete "
    u"it and try again",  // 185
    u"The password is invalid (too short, too long or misses the numeric code part for classic "
    u"encryption)",                                                                     // 186
    u"This feature is not supported: %s",                                               // 187
    u"Items in the ORDER BY clause must refer to the columns of the result table",      // 188
    u"String type has a length of %d, which is outside the allowed range of %d to %d",  // 189
    u"Ungültige Relationstabelle",                                                      // 190
};

// Stands outside kMessages because it is chosen by comparing the code with kTdbeNonCritical, not
// by indexing. Both TdbErrorTemplate and the ETdbEngine constructor use it, so a change here
// reaches both paths. The constructor copies it without a Format pass, which means a placeholder
// added to this text would show up literally in the message.
constexpr std::u16string_view kNonCriticalMessage =
    u"This is a non-critical internal exception of the DuzudOZ engine. It is only seen while "
    u"debugging and may safely be ignored.";

}  // namespace

// Returns the raw template with its %s and %d markers still in place; filling them is the job of
// the ETdbEngine constructor. The result is a view of a string literal, so it stays valid for the
// whole run and the caller has nothing to free. Codes are expected in positive form here: a result
// such as -88 has to be negated first, as TdbCheck does, or the lookup yields an empty view.
std::u16string_view TdbErrorTemplate(int32_t Code) {
  // Has to come before the range check and the table access, so that this code gets its fixed text
  // whatever its numeric value is in relation to the table bounds.
  if (Code == kTdbeNonCritical) return kNonCriticalMessage;
  // std::array does not check the index given to its operator[], so this test is what keeps the
  // access below within bounds. The table has kTdbMaxErrorCode + 1 slots, which makes
  // kTdbMaxErrorCode itself a valid index and the next number the first invalid one. Zero,
  // negative and too large codes give an empty view. An unused slot inside the table also gives an
  // empty view, so a caller cannot tell an unknown code from one without a text.
  if (Code < 1 || Code > kTdbMaxErrorCode) return {};
  // The position in the table is the code, and the numbers beside the entries are only comments.
  // Code 88 gives the template for a table that was not found. If an entry before it were removed,
  // code 88 would silently return "Variable expected", the text of 89, so a retired message must
  // leave an empty string in its place. Too many entries fail to compile, but too few leave the
  // last slots empty without any error.
  return kMessages[Code];
}

// The whole message is built before the Exception base is constructed, because the base receives
// it as its argument. For kTdbeNonCritical the fixed text is copied and Args is ignored; any other
// code sends its template and Args through Format. A code outside the table still produces an
// exception, only with an empty template, so FCode is then the reliable way to identify the error.
// Args is a non-owning span: this constructor reads it only while formatting, so the elements have
// to live just until construction ends.
ETdbEngine::ETdbEngine(int16_t ACode, std::span<const FormatArg> Args)
    : Exception(ACode == kTdbeNonCritical ? std::u16string(kNonCriticalMessage)
                                          : Format(TdbErrorTemplate(ACode), Args)),
      FCode(ACode) {}

// Builds an exception whose text is already complete, for cases where the wording does not come
// from the table. The ReadyMessage tag selects a different constructor from the one that looks up
// a template, so ACode has no influence on the text here and needs no entry in kMessages. AMessage
// is taken by value and moved on, which lets a caller give up a temporary without a copy. The
// function only returns the exception; nothing happens until the caller throws it.
ETdbEngine ETdbEngine::CreateMsg(int16_t ACode, std::u16string AMessage) {
  return ETdbEngine(ReadyMessage{}, ACode, std::move(AMessage));
}

// The base class forms the message from Code and Args exactly as for other engine errors. The unit
// name, source line and position are stored beside it and are not merged into the text, so a
// handler that wants to show the place must read these fields itself. UnitName and Line have the
// same type, and so do LineNo and CharNo, so the compiler will not notice if a caller swaps either
// pair. Both strings are taken by value and moved into the fields.
ETdbCompilerError::ETdbCompilerError(int16_t Code, std::u16string UnitName, std::u16string Line,
                                     int32_t LineNo, int32_t CharNo,
                                     std::span<const FormatArg> Args)
    : ETdbEngine(Code, Args),
      FErrorUnitName(std::move(UnitName)),
      FErrorLine(std::move(Line)),
      FErrorLineNo(LineNo),
      FErrorCharNo(CharNo) {}

// Never returns normally, so statements after a call are not reached. ACode is passed on with its
// sign unchanged, which means callers give the positive code, for example 19 and not -19. The
// exception is thrown by value, so handlers should catch it by reference to avoid slicing a
// derived type.
void TdbRaise(int16_t ACode, std::u16string_view ADescription) {
  throw ETdbEngine(ACode, ADescription);
}

// Variant for templates with several placeholders. The arguments must follow the order and kind of
// the markers in the table entry: code 56 takes the expected token first and the found one second,
// code 81 takes value, type, lower limit and upper limit, and code 189 has three %d markers for
// numbers. The list's backing array lives until the end of the caller's full expression, so it is
// still there while the exception is being constructed.
void TdbRaise(int16_t ACode, std::initializer_list<FormatArg> Args) {
  throw ETdbEngine(ACode, Args);
}

// Bridges functions that report errors as negative numbers to exceptions. Args is used only on
// failure, but the caller's argument expressions are evaluated on each call, so costly ones are
// paid for on success too.
int16_t TdbCheck(int16_t Result, std::initializer_list<FormatArg> Args) {
  // A failing result is the error code with its sign reversed: -88 becomes 88, which selects the
  // table-not-found template. The cast is there because unary minus promotes an int16_t to int,
  // and the constructor takes an int16_t code. Zero is not negative and so counts as success.
  if (Result < 0) throw ETdbEngine(static_cast<int16_t>(-Result), Args);
  // Handing the value back lets a caller wrap a call and use its result in the same expression.
  // Whatever arrives here is zero or greater, so no further sign test is needed.
  return Result;
}

// Uses the same sign convention as TdbCheck but takes no arguments, since the text for this kind
// of failure is fixed and has nothing to fill in.
int16_t TdbCheckNonCritical(int16_t Result) {
  // Every negative result is replaced by the single code kTdbeNonCritical. Results of -19 and -88
  // therefore lead to identical exceptions, and a handler cannot recover the original number from
  // them. Where that number matters, TdbCheck is the one to call, since it keeps it in the
  // exception.
  if (Result < 0) throw ETdbEngine(kTdbeNonCritical);
  // As in TdbCheck, zero and positive results pass through untouched, so replacing one check with
  // the other changes only which exception a failure raises.
  return Result;
}

}  // namespace tdb
