// The statement routines of the procedural interface: an SQL statement of a
// session is created, given its text and parameters, prepared, executed,
// asked for its result table and deleted through a statement handle, the
// slot of the statement list (TdbEng.h) that holds it.
//
// Every routine taking a statement handle first classifies it: a handle
// that names no statement gives -104 (as a 32-bit value for
// TdbStmtExecute); a server statement handle (session * 256 + the server's
// handle) sends the routine's request to its remote session, whose server
// answers it. No exception leaves a routine: one that
// TdbStmtSetSqlText or TdbStmtExecute meets becomes the session's last
// error 123 with its message and -102.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/access/TdbEng.h"

namespace tdb {

class TTdbStatement;

// The statement of a local statement handle; nullptr for any other.
TTdbStatement* TdbGetStatement(int16_t StmtHdl);

// A new statement on the session's catalog; its handle 1..255, -105 for an
// invalid or closed session, -2 when every slot is taken.
TTdbResult TdbSessCreateStatement(int16_t SessHdl);
// The statement's text: 0, or -59 for a syntax error, whose row and column
// the statement keeps.
TTdbResult TdbStmtSetSqlText(int16_t StmtHdl, std::u16string_view SqlText);
// CursorType 0 static, 1 key set, 2 live result; any other keeps the type
// requested before. 0, or -64 when the preparation failed.
TTdbResult TdbStmtPrepare(int16_t StmtHdl, int16_t CursorType);
// The number of rows written, or -46 not prepared, -47 tables locked, -60
// failed.
int32_t TdbStmtExecute(int16_t StmtHdl);
// A cursor "ResultTable" on the statement's result, on the result's index
// when it has one: its table handle; 0 when the statement has no result.
TTdbResult TdbStmtCreateResultTableHdl(int16_t StmtHdl);
// Frees the statement and its slot. 0.
TTdbResult TdbStmtDelete(int16_t StmtHdl);
TTdbResult TdbStmtUnprepare(int16_t StmtHdl);

// ---- Parameters.

TTdbResult TdbStmtClearParams(int16_t StmtHdl);
// ParamType is the engine's column type code; ParamSpec its size. 0, or
// -71 for a name declared already.
TTdbResult TdbStmtAddParam(int16_t StmtHdl, std::u16string_view ParamName, int16_t ParamType,
                           int32_t ParamSpec);
// The value as text; ParamSize -1 sets NULL. -43 for an unknown name or a
// value that does not convert, -100 for an engine error while converting.
TTdbResult TdbStmtSetParam(int16_t StmtHdl, std::u16string_view ParamName,
                           std::u16string_view ParamValue, int32_t ParamSize);
// Row and column of the statement's last syntax error. 0.
TTdbResult TdbStmtGetErrorPos(int16_t StmtHdl, int32_t& Row, int32_t& Col);

}  // namespace tdb
