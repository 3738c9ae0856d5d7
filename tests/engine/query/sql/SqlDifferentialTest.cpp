// The SQL engine checked against SQLite: seeded random tables and random
// statements, run through the procedural interface as a program runs them
// (statement handles, parameters, result table handles, transactions), and
// every answer compared with SQLite's on the same data.
//
// Where the dialect differs from SQLite the generator writes each side its
// own text or predicts the engine's answer:
// - Text compares without regard to case; accents count after the letters
//   (cafe, café, cafes), and only those of the Latin-1 range are accents
//   at all. The engine gets the words in a random case, SQLite in lower
//   case with a collation of that rule, and text results are lowered
//   before comparing. Each word is stored in one spelling, since a group or
//   a DISTINCT row shows one of the spellings it stands for.
// - LIKE compares its literal pieces like the collation and is never
//   unknown: a NULL text matches no pattern, and NOT LIKE holds for it.
//   SQLite is given a function of that rule, COALESCE(tdb_like(...), 0).
// - "/" divides as floating point; SQLite is given "* 1.0 /". DIV and MOD
//   are SQLite's integer "/" and "%".
// - A division by zero in a condition fails the statement with engine
//   error 178 where SQLite gives NULL, and in the select list the reading
//   of the row: SQLite is asked whether a row reaches a zero divisor, and
//   the engine must then fail with that error.
// - Integer arithmetic runs in 64 bits on both sides, so products of the
//   columns agree; the engine's range error 81 comes only when a value is
//   stored into a narrower column, which SQLite never refuses, and an
//   UPDATE that stops there keeps the rows it changed before: left out.
// - ALL, ANY and SOME are spelled out for SQLite with EXISTS and CASE.
// - CONTAINS searches a full-text index over W and S; SQLite is given the
//   LIKE of each word over the same columns, which is the same test since
//   every value there is one word ("*" and "?" become "%" and "_").
// - BETWEEN tests its upper bound first, and when that test is not true
//   its answer stands: x BETWEEN 2 AND NULL is unknown also for x = 1.
// - The assignments of an UPDATE run in order on the row being changed,
//   so a later one reads what an earlier one wrote; SQLite is given it.
// - SUBSTRING from a place outside the text gives the empty text, and a
//   negative length the rest (tdb_substr); CAST to INTEGER rounds a half
//   to the even neighbour (tdb_round).
// - Dates, times of day and timestamps read as dd.mm.yyyy, hh:nn:ss and
//   dd.mm.yyyy_hh:nn:ss.zzz; SQLite holds ISO texts and formats them so.
//   A date compared with a timestamp compares the dates only, a timestamp
//   with a date counts the date as midnight.
// - A CAST into a whole-number type too narrow for the value gives NULL;
//   a text written longer than its column, or made so by FILLSTR or
//   EXCHANGE (whose result is of their source's type), is cut to the
//   column's length. The minus of a 16-bit number is one, so the smallest
//   has none (error 43); that of a byte is a 16-bit number.
// - UPPER changes the letters of the Latin-1 range only, those the
//   collation folds: ő and ű stay. An ANSI text compared with a wide one
//   compares as wide text, where ő and ű are letters of their own.
// - INTERSECT binds its operands first; UNION and EXCEPT take all that
//   follows as their right operand (a EXCEPT b UNION c is a EXCEPT
//   (b UNION c)), where SQLite reads a chain from the left: it is given the
//   grouping through a sub-query.
// - CAST of a text that is not a number gives NULL, where SQLite reads the
//   digits it starts with; SQLite is asked whether the text is all digits.
// - A text that stands for several (a group's key, a DISTINCT row, a MIN)
//   shows one of the spellings the collation takes as one, and either side
//   may show another: such rows, and the keys of an order, compare with
//   the accents of their letters folded.
// - A refused statement must fail with its error; SQLite is not asked.
//   One refused as its text is set (not a syntax error) reaches the
//   caller as an exception, error 123.
// - NULLs sort before every value (after them when descending), as in
//   SQLite; rows that tie under ORDER BY are compared as multisets.
// - A query without ORDER BY is compared as a multiset, except that a
//   grouped query's rows come in the order of its first column.
// - An index is dropped only when nothing else holds its table (error
//   103): no prepared statement of this session and no other session. The
//   queries kept prepared through a seed are put aside for it, and an
//   index made between two runs of a statement is dropped after it.
// - A long text (LONGVARCHAR, LONGVARWCHAR) holds no NULL: a NULL written
//   is the empty text. SQLite's columns are NOT NULL with the empty text
//   as default, and what is copied into them is given COALESCE(..., '').
//   They compare as the texts of their kind, an ANSI one with a wide text
//   as wide text, and so does a text computed from one (SQLite is given
//   the collation). A long result column, bare or computed, is read as a
//   program reads it, through the long value's bytes, and an ORDER BY of
//   it sorts by the whole text as a text of its kind sorts.
// Left out:
// - A long text as a key of GROUP BY and under DISTINCT, and as a key of
//   the ORDER BY of a grouped query or a set operation: the dialect
//   refuses them, since an index of the result would keep that order.
// - COUNT(DISTINCT ...): the dialect has no DISTINCT inside an aggregate.
// - INTERSECT ALL and EXCEPT ALL: SQLite has no such operators.
// - TOP is SQLite's LIMIT; it is generated only under a total ORDER BY,
//   since which rows a TOP without one keeps is not fixed.
// - A sub-query that reads a row of a query further out than the one
//   around it: the dialect looks an outer name up in the enclosing query
//   only, and refuses the statement (unknown identifier).
// - ALL, ANY and SOME in HAVING with an aggregate on the left: the dialect
//   tests them as EXISTS inside the sub-query, where the aggregate has no
//   group, and fails the statement.
// - Sub-queries outside conditions and SET values: the dialect has them
//   only in the WHERE and HAVING conditions (EXISTS, IN and quantified
//   comparisons) and as SET values of an UPDATE; one in the select list
//   or in the ON condition of a join is refused.
// - A SET value whose sub-query gives several different values: the row
//   takes the first of the sub-query's result, and neither side fixes
//   which one that is.
// - A whole-number product beyond 64 bits in a condition: the engine fails
//   the statement, but whether it reaches such a row first depends on the
//   order in which it tests the factors of the condition.
//
// The run is set by environment variables: TDB_SQL_DIFF_SEEDS (a count n
// for the seeds 1..n, or "first-last"), TDB_SQL_DIFF_STATEMENTS (per seed)
// and TDB_SQL_DIFF_ROWS (rows of the main table);
// scripts/sql-differential.sh runs many seeds on more data.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "engine/query/catalog/TdbCursor.h"
#include "engine/tables/TdbRelation.h"
#include "platform/locale/CodePages.h"
#include "tests/TempDir.h"

namespace tdb::differential_test {
namespace {

using Row = std::string;
using Rows = std::vector<Row>;

// ---------------------------------------------------------------------------
// Text: the engine's collation compares without regard to case; an accent
// of the Latin-1 range counts only where the letters are equal otherwise
// (cafe, café, cafes in this order), and a letter above that range (ő, ű)
// is a letter of its own. SQLite gets the texts in lower case and a
// collation of that rule; the results of both are lowered.
// An ANSI column (S) holds its text in the system's Central European code
// page and compares those bytes as Western ones: there ő and ű become õ and
// û, accents on o and u like ö and ü. SQLite's S has a collation and a LIKE
// of that rule (TDBA, tdb_likea).

std::string Lower(std::u16string_view Text) {
  std::u16string out(Text);
  for (char16_t& c : out)
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      c = static_cast<char16_t>(c + 0x20);
    else if (c == 0x150 || c == 0x170)  // Ő, Ű: an ANSI text's UPPER gives them
      c = static_cast<char16_t>(c + 1);
  return dwUtf16ToUtf8(out);
}

std::string LowerUtf8(const std::string& Text) {
  return Lower(dwUtf8ToUtf16(Text));
}

// The base letter of a lower-case Latin-1 letter with an accent (and in an
// ANSI text of ő and ű).
char16_t BaseLetter(char16_t C, bool Ansi) {
  if (Ansi && C == 0x151) return u'o';
  if (Ansi && C == 0x171) return u'u';
  if (C >= 0xE0 && C <= 0xE6) return u'a';
  if (C >= 0xE8 && C <= 0xEB) return u'e';
  if (C >= 0xEC && C <= 0xEF) return u'i';
  if (C >= 0xF2 && C <= 0xF6) return u'o';
  if (C >= 0xF9 && C <= 0xFC) return u'u';
  return C;
}

// The engine's comparison of two lower-case texts: letters first, then the
// text whose first accent comes earlier sorts later.
int CompareText(std::u16string_view A, std::u16string_view B, bool Ansi = false) {
  constexpr size_t kUnset = SIZE_MAX;
  size_t accentA = kUnset, accentB = kUnset, i = 0;
  for (; i < A.size() && i < B.size(); ++i) {
    if (A[i] >= 0x80 && accentA == kUnset) accentA = i;
    if (B[i] >= 0x80 && accentB == kUnset) accentB = i;
    if (accentA == accentB) accentA = accentB = kUnset;
    const char16_t a = BaseLetter(A[i], Ansi), b = BaseLetter(B[i], Ansi);
    if (a != b) return a < b ? -1 : 1;
  }
  if (i < A.size()) return 1;
  if (i < B.size()) return -1;
  if (accentA == accentB) return 0;
  return accentA < accentB ? 1 : -1;
}

// The engine's LIKE: a literal piece of the pattern matches the text when
// the two compare equal as above (so an accent matches another accent on
// the same letter). An escape character makes the character after it the
// start of a literal piece, which runs to the next joker or escape; a "%"
// that is not the pattern's last character never matches at the text's end.
bool MatchText(std::u16string_view Text, std::u16string_view Pattern, char16_t Escape, bool Ansi) {
  if (Pattern.empty()) return Text.empty();
  if (Pattern[0] == u'_' && Pattern[0] != Escape)
    return !Text.empty() && MatchText(Text.substr(1), Pattern.substr(1), Escape, Ansi);
  if (Pattern[0] == u'%' && Pattern[0] != Escape) {
    if (Pattern.size() == 1) return true;
    for (size_t t = 0; t < Text.size(); ++t)
      if (MatchText(Text.substr(t), Pattern.substr(1), Escape, Ansi)) return true;
    return false;
  }
  const size_t start = Pattern[0] == Escape && Pattern.size() > 1 ? 1 : 0;
  const std::u16string ends = Escape != 0 ? std::u16string(u"_%") + Escape : u"_%";
  const size_t piece = std::min(Pattern.find_first_of(ends, start + 1), Pattern.size()) - start;
  return Text.size() >= piece &&
         CompareText(Text.substr(0, piece), Pattern.substr(start, piece), Ansi) == 0 &&
         MatchText(Text.substr(piece), Pattern.substr(start + piece), Escape, Ansi);
}

// tdb_like(text, pattern [, escape]), and tdb_likea for an ANSI text.
void SqliteLike(sqlite3_context* Context, int Count, sqlite3_value** Values) {
  for (int i = 0; i < Count; ++i)
    if (sqlite3_value_type(Values[i]) == SQLITE_NULL) {
      sqlite3_result_null(Context);
      return;
    }
  auto text = [](sqlite3_value* V) {
    return dwUtf8ToUtf16(reinterpret_cast<const char*>(sqlite3_value_text(V)));
  };
  const char16_t escape = Count > 2 && !text(Values[2]).empty() ? text(Values[2])[0] : 0;
  const bool ansi = sqlite3_user_data(Context) != nullptr;
  sqlite3_result_int(Context, MatchText(text(Values[0]), text(Values[1]), escape, ansi) ? 1 : 0);
}

// TDB, and TDBA for an ANSI text.
int SqliteCollation(void* Ansi, int LenA, const void* A, int LenB, const void* B) {
  return CompareText(dwUtf8ToUtf16(std::string(static_cast<const char*>(A), size_t(LenA))),
                     dwUtf8ToUtf16(std::string(static_cast<const char*>(B), size_t(LenB))),
                     Ansi != nullptr);
}

// tdb_substr(text, start [, length]): SUBSTRING as the dialect takes it. A
// start outside the text gives the empty text, a negative length the rest.
void SqliteSubstring(sqlite3_context* Context, int Count, sqlite3_value** Values) {
  for (int i = 0; i < Count; ++i)
    if (sqlite3_value_type(Values[i]) == SQLITE_NULL) {
      sqlite3_result_null(Context);
      return;
    }
  const std::u16string text =
      dwUtf8ToUtf16(reinterpret_cast<const char*>(sqlite3_value_text(Values[0])));
  const int64_t start = sqlite3_value_int64(Values[1]);
  const int64_t length = Count > 2 ? sqlite3_value_int64(Values[2]) : -1;
  std::u16string out;
  if (start >= 1 && start <= static_cast<int64_t>(text.size()))
    out = text.substr(static_cast<size_t>(start - 1),
                      length < 0 ? std::u16string::npos : static_cast<size_t>(length));
  const std::string utf8 = dwUtf16ToUtf8(out);
  sqlite3_result_text(Context, utf8.c_str(), -1, SQLITE_TRANSIENT);
}

// tdb_round(x): a number made whole as the dialect's CAST to INTEGER makes
// it, a half to the even neighbour; tdb_round(x, n) rounds to n decimals
// as ROUND does, also halves to even.
void SqliteRound(sqlite3_context* Context, int Count, sqlite3_value** Values) {
  if (sqlite3_value_type(Values[0]) == SQLITE_NULL) {
    sqlite3_result_null(Context);
    return;
  }
  const double x = sqlite3_value_double(Values[0]);
  if (Count == 1) {
    sqlite3_result_int64(Context, static_cast<int64_t>(std::nearbyint(x)));
    return;
  }
  const double scale = std::pow(10.0, sqlite3_value_double(Values[1]));
  sqlite3_result_double(Context, std::nearbyint(x * scale) / scale);
}

// tdb_floor(x), tdb_ceil(x): FLOOR and CEILING, as floats.
void SqliteFloor(sqlite3_context* Context, int, sqlite3_value** Values) {
  if (sqlite3_value_type(Values[0]) == SQLITE_NULL)
    sqlite3_result_null(Context);
  else if (sqlite3_user_data(Context) != nullptr)
    sqlite3_result_double(Context, std::ceil(sqlite3_value_double(Values[0])));
  else
    sqlite3_result_double(Context, std::floor(sqlite3_value_double(Values[0])));
}

// tdb_ntimes(text, n): the text n times, empty for n below 1; and
// tdb_fill(text, fill, length): the text extended to length characters by
// the fill text repeated from its first character.
void SqliteRepeat(sqlite3_context* Context, int Count, sqlite3_value** Values) {
  for (int i = 0; i < Count; ++i)
    if (sqlite3_value_type(Values[i]) == SQLITE_NULL) {
      sqlite3_result_null(Context);
      return;
    }
  auto text = [](sqlite3_value* V) {
    return dwUtf8ToUtf16(reinterpret_cast<const char*>(sqlite3_value_text(V)));
  };
  std::u16string out = Count == 2 ? u"" : text(Values[0]);
  if (Count == 2) {
    for (int64_t n = sqlite3_value_int64(Values[1]); n > 0; --n)
      out += text(Values[0]);
  } else {
    const std::u16string fill = text(Values[1]);
    const auto length = static_cast<size_t>(std::max<int64_t>(0, sqlite3_value_int64(Values[2])));
    for (size_t i = 0; !fill.empty() && out.size() < length; ++i)
      out += fill[i % fill.size()];
  }
  const std::string utf8 = dwUtf16ToUtf8(out);
  sqlite3_result_text(Context, utf8.c_str(), -1, SQLITE_TRANSIENT);
}

// tdb_sqrt(x), tdb_ln(x), tdb_exp(x): SQRT, LOG and EXP; the root of a
// negative number and the logarithm of one not above 0 are NULL.
void SqliteMath(sqlite3_context* Context, int, sqlite3_value** Values) {
  const double x = sqlite3_value_double(Values[0]);
  const auto* name = static_cast<const char*>(sqlite3_user_data(Context));
  if (sqlite3_value_type(Values[0]) == SQLITE_NULL || (name[0] == 's' && x < 0) ||
      (name[0] == 'l' && x <= 0))
    sqlite3_result_null(Context);
  else
    sqlite3_result_double(Context, name[0] == 's'   ? std::sqrt(x)
                                   : name[0] == 'l' ? std::log(x)
                                                    : std::exp(x));
}

// SQLite's LIKE function for a column of M or L.
std::string LikeOf(const std::string& Column) {
  return Column == "S" || Column.ends_with(".S") ? "tdb_likea" : "tdb_like";
}

// A number as both sides print it: integral values without a fraction.
std::string Number(double Value) {
  if (std::isfinite(Value) && Value == std::floor(Value) && std::fabs(Value) < 1e15)
    return std::to_string(static_cast<int64_t>(Value));
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", Value);
  return text;
}

// ---------------------------------------------------------------------------
// A statement as both sides get it.

struct Param {
  std::string Name;
  int16_t Type;                     // the engine type the parameter is declared with
  std::optional<std::string> Ours;  // the engine's value text; none is NULL
  std::optional<std::string> Theirs;
};

struct Case {
  std::string Shape;
  std::string Ours, Theirs;
  // Runs of one prepared statement, each with its parameter values.
  std::vector<std::vector<Param>> Runs{{}};
  // The first KeyColumns result columns are the ORDER BY keys.
  int KeyColumns = 0;
  bool Write = false;
  // The table a write changes, read on both sides after it.
  std::string After = "SELECT ID, K, A, B, W, S, D FROM M";
  // When SQLite answers this query with a non-zero number, the engine must
  // fail with Error.
  std::string FailsWhen;
  int16_t Error = 0;
  // The values are set before the statement is prepared (and again before
  // each run).
  bool ValuesBeforePrepare = false;
  // Writes made on both sides after a run, before the next one, while the
  // statement stays prepared: Between[r] follows run r. One without a text
  // for SQLite changes the engine's indexes only. Through another session
  // on the same directory when Peer is set, as another workstation would.
  std::vector<Case> Between;
  bool Peer = false;
  // Run on the engine after the statement is gone, with nothing else
  // holding the table: the index the writes between made is dropped.
  std::string Undo;
};

struct Outcome {
  int32_t Result = 0;  // rows changed, or the negative result
  int16_t Error = 0;   // the engine error of a failure
  std::vector<Row> Found;
};

std::string Describe(const Rows& Value, size_t Limit = 12) {
  std::string out;
  for (size_t i = 0; i < Value.size() && i < Limit; ++i)
    out += "\n    " + Value[i];
  if (Value.size() > Limit) out += "\n    ... (" + std::to_string(Value.size()) + " rows)";
  if (Value.empty()) out += "\n    (no rows)";
  return out;
}

// A text as the collation sees it: which accent a letter has does not
// count, only where one is (lamü, lamú, and in an ANSI text lamű are one).
// The words of the tables never meet so; texts the writes make of them
// now and then do.
std::string Folded(const std::string& Text) {
  std::u16string out;
  for (char16_t c : dwUtf8ToUtf16(Text)) {
    const char16_t base = BaseLetter(c, true);
    out += base;
    if (base != c) out += u'\u00b4';
  }
  return dwUtf16ToUtf8(out);
}

// The first KeyColumns columns of a row, with their separators, as the
// order sees them: texts that tie may come in either order.
std::string KeyOf(const Row& R, int KeyColumns) {
  size_t at = 0;
  for (int k = 0; k < KeyColumns && at != std::string::npos; ++k) {
    at = R.find('|', at);
    if (at != std::string::npos) ++at;
  }
  return Folded(at == std::string::npos ? R : R.substr(0, at));
}

// The rows only one side has, for the report; with the same rows, where
// the order of the keys first parts.
std::string Difference(const Rows& Ours, const Rows& Theirs, int KeyColumns = 0) {
  Rows a = Ours, b = Theirs, onlyOurs, onlyTheirs;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyOurs));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyTheirs));
  if (onlyOurs.empty() && onlyTheirs.empty()) {
    size_t i = 0;
    while (i < Ours.size() && KeyOf(Ours[i], KeyColumns) == KeyOf(Theirs[i], KeyColumns))
      ++i;
    if (i == Ours.size()) return "\n  same rows, other order";
    const size_t from = i < 2 ? 0 : i - 2;
    auto around = [&](const Rows& R) {
      return Describe(Rows(R.begin() + static_cast<ptrdiff_t>(from),
                           R.begin() + static_cast<ptrdiff_t>(std::min(R.size(), i + 3))));
    };
    return "\n  same rows, other order from row " + std::to_string(i) +
           "\n  engine:" + around(Ours) + "\n  sqlite:" + around(Theirs);
  }
  return "\n  only the engine's (" + std::to_string(onlyOurs.size()) +
         "):" + Describe(onlyOurs, 6) + "\n  only SQLite's (" + std::to_string(onlyTheirs.size()) +
         "):" + Describe(onlyTheirs, 6);
}

// Equal when the key columns come in the same order and the rows are the
// same multiset: rows that tie under the keys may come in any order.
// A value that stands for several (a group's key, a DISTINCT row, one of
// UNION, INTERSECT or EXCEPT, a MIN or MAX) shows one of their spellings
// on either side, so such rows (Collapsed) compare folded.
bool SameRows(const Rows& A, const Rows& B, int KeyColumns, bool Collapsed = false) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; KeyColumns > 0 && i < A.size(); ++i)
    if (KeyOf(A[i], KeyColumns) != KeyOf(B[i], KeyColumns)) return false;
  Rows a = A, b = B;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a == b || !Collapsed) return a == b;
  for (Rows* rows : {&a, &b}) {
    for (Row& r : *rows)
      r = Folded(r);
    std::sort(rows->begin(), rows->end());
  }
  return a == b;
}

bool Collapses(const std::string& Sql) {
  for (const char* word : {"GROUP BY", "DISTINCT", "UNION", "INTERSECT", "EXCEPT", "MIN(", "MAX("})
    if (Sql.find(word) != std::string::npos) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The engine through the procedural interface.

class Engine {
 public:
  Engine() = default;
  ~Engine() {
    if (FSession > 0) TdbSessDelete(FSession);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool Open(const std::string& Dir) {
    FSession = TdbCreateSession(u"").Value();
    return FSession > 0 &&
           TdbSessOpenDb(FSession, dwUtf8ToUtf16(Dir), u"", u"", 4096, 0) == kTdbrOk;
  }
  void SetAutomaticIndexes(bool On) { TdbSessSetSettings(FSession, false, false, On, 10); }
  int16_t Session() const { return FSession; }

  int16_t LastError() {
    int16_t code = 0;
    std::vector<char16_t> text(512);
    TdbSessGetLastError(FSession, code, text, 500);
    FLastMessage = Lower(std::u16string(text.data()));
    return static_cast<int16_t>(code < 0 ? -code : code);
  }
  const std::string& LastMessage() const { return FLastMessage; }

  // A statement handle with the case's text and parameters, prepared for
  // the cursor type; 0 and the failure in Failed when it cannot be.
  int16_t Prepare(const Case& C, int16_t CursorType, Outcome& Failed) {
    const int16_t stmt = TdbSessCreateStatement(FSession).Value();
    if (stmt <= 0) {
      Failed = Failure(stmt);
      return 0;
    }
    auto fail = [&](int32_t Result) {
      Failed = Failure(Result);
      TdbStmtDelete(stmt);
      return int16_t{0};
    };
    if (const TTdbResult r = TdbStmtSetSqlText(stmt, dwUtf8ToUtf16(C.Ours)); r.Failed())
      return fail(r.Value());
    for (const Param& p : C.Runs.front())
      TdbStmtAddParam(stmt, dwUtf8ToUtf16(p.Name), p.Type, p.Type == kTdbColLongInt ? 0 : 30);
    if (C.ValuesBeforePrepare) {
      if (const int16_t r = SetValues(stmt, C.Runs.front()); r < 0) return fail(r);
    }
    if (const TTdbResult r = TdbStmtPrepare(stmt, CursorType); r.Failed()) return fail(r.Value());
    return stmt;
  }

  // One run of a prepared statement with its values: the rows of a query,
  // the rows changed by a write.
  Outcome Execute(int16_t Stmt, const Case& C, const std::vector<Param>& Values) {
    if (const int16_t r = SetValues(Stmt, Values); r < 0) return Failure(r);
    Outcome outcome;
    outcome.Result = TdbStmtExecute(Stmt);
    if (outcome.Result < 0) return Failure(outcome.Result);
    if (C.Write) return outcome;
    const int16_t table = TdbStmtCreateResultTableHdl(Stmt).Value();
    if (table <= 0) return Failure(table < 0 ? table : -1);
    int16_t failed = 0;
    outcome.Found = Read(table, failed);
    if (failed < 0) outcome = Failure(failed);
    TdbTableDelete(table);
    return outcome;
  }

  // Runs the case; one outcome per run of the prepared statement.
  // AfterRun is called after each run that was made, with its number.
  std::vector<Outcome> Run(const Case& C, int16_t CursorType,
                           const std::function<void(size_t)>& AfterRun = {}) {
    Outcome failed;
    const int16_t stmt = Prepare(C, CursorType, failed);
    if (stmt <= 0) return {failed};
    std::vector<Outcome> outcomes;
    for (const std::vector<Param>& values : C.Runs) {
      if (AfterRun && !outcomes.empty()) AfterRun(outcomes.size() - 1);
      outcomes.push_back(Execute(stmt, C, values));
    }
    if (AfterRun) AfterRun(outcomes.size() - 1);
    TdbStmtDelete(stmt);
    return outcomes;
  }

  // A statement that must work: its changed rows, or the failure.
  int32_t Exec(const std::string& Sql) {
    Case c;
    c.Ours = Sql;
    c.Write = true;
    const std::vector<Outcome> outcomes = Run(c, 2);
    return outcomes.front().Result;
  }

  // The rows of a table handle in the cursor's order, each column in the
  // generic form a program reads it in: numbers and text, NULL as "NULL".
  // A row that cannot be read ends them, its failure in Failed.
  Rows Read(int16_t Table, int16_t& Failed) {
    Rows rows;
    TTdbRelation& relation = TdbGetCursor(Table)->Relation();
    const int32_t size = TdbTableGetRecordSize(Table).Value();
    const int16_t fields = TdbTableGetNumFields(Table).Value();
    std::vector<uint8_t> record(static_cast<size_t>(std::max(size, relation.RecordSize())));
    for (int32_t r = TdbTableFirst(Table); r >= 0; r = TdbTableMoveBy(Table, 1)) {
      if (const TTdbResult read = TdbTableGetRecord(Table, record, size); read.Failed()) {
        Failed = read.Value();
        break;
      }
      Row row;
      for (int16_t f = 1; f <= fields; ++f) {
        const int16_t type = TdbTableGetDataType(Table, f).Value();
        const bool integer = type == kTdbColInt16 || type == kTdbColByte ||
                             type == kTdbColLongInt || type == kTdbColInt64 ||
                             type == kTdbColRecordId;
        const bool real = type == kTdbColFloat;
        std::string text = "NULL";
        if (type == kTdbColInt64) {
          int64_t v = 0;
          if (relation.GetInt64(record, f, v)) text = std::to_string(v);
        } else if (type == kTdbColInt16) {
          int16_t v = 0;
          if (relation.GetInt16(record, f, v)) text = std::to_string(v);
        } else if (type == kTdbColByte) {
          uint8_t v = 0;
          if (relation.GetUInt8(record, f, v)) text = std::to_string(v);
        } else if (integer) {
          int32_t v = 0;
          if (relation.GetInt32(record, f, v)) text = std::to_string(v);
        } else if (real) {
          double v = 0;
          if (relation.GetDouble(record, f, v)) text = Number(v);
        } else if (type == kTdbColMemo || type == kTdbColWideMemo) {
          text = Lower(LongText(Table, f, type == kTdbColWideMemo));
        } else {
          std::u16string s;
          if (relation.GetAsStringW(record, f, s) == 1) text = Lower(s);
        }
        row += (f > 1 ? "|" : "") + text;
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  // A long text of the current record, read as a program reads it: its
  // bytes, ANSI text in the system's code page or wide text. It holds no
  // NULL: an empty one is the empty text.
  static std::u16string LongText(int16_t Table, int16_t FieldNo, bool Wide) {
    uint16_t blobType = 0;
    const int32_t size = TdbTableInitGetBlob(Table, FieldNo, 1 << 20, blobType);
    if (size < 0) return u"<" + dwUtf8ToUtf16(std::to_string(size)) + u">";
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (const TTdbResult r = TdbTablePerformGetBlob(Table, bytes, size); r.Failed())
      return u"<" + dwUtf8ToUtf16(std::to_string(r.Value())) + u">";
    if (!Wide) return tvl::locale::FromSystemAnsi(std::string(bytes.begin(), bytes.end()));
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return text;
  }

  int16_t SetValues(int16_t Stmt, const std::vector<Param>& Values) {
    for (const Param& p : Values) {
      const std::u16string value = p.Ours ? dwUtf8ToUtf16(*p.Ours) : u"";
      if (const TTdbResult r = TdbStmtSetParam(Stmt, dwUtf8ToUtf16(p.Name), value,
                                               p.Ours ? static_cast<int32_t>(value.size()) : -1);
          r.Failed())
        return r.Value();
    }
    return 0;
  }

  Outcome Failure(int32_t Result) {
    Outcome outcome;
    outcome.Result = Result < 0 ? Result : -1;
    outcome.Error = LastError();
    return outcome;
  }

  int16_t FSession = 0;
  std::string FLastMessage;
};

// ---------------------------------------------------------------------------
// SQLite.

class Oracle {
 public:
  Oracle() {
    sqlite3_open(":memory:", &FDb);
    static int ansi = 1;
    sqlite3_create_collation_v2(FDb, "TDB", SQLITE_UTF8, nullptr, SqliteCollation, nullptr);
    sqlite3_create_collation_v2(FDb, "TDBA", SQLITE_UTF8, &ansi, SqliteCollation, nullptr);
    for (int arguments : {2, 3}) {
      sqlite3_create_function(FDb, "tdb_like", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                              nullptr, SqliteLike, nullptr, nullptr);
      sqlite3_create_function(FDb, "tdb_likea", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                              &ansi, SqliteLike, nullptr, nullptr);
      sqlite3_create_function(FDb, "tdb_substr", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                              nullptr, SqliteSubstring, nullptr, nullptr);
    }
    for (int arguments : {1, 2})
      sqlite3_create_function(FDb, "tdb_round", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                              nullptr, SqliteRound, nullptr, nullptr);
    sqlite3_create_function(FDb, "tdb_floor", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            SqliteFloor, nullptr, nullptr);
    sqlite3_create_function(FDb, "tdb_ceil", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &ansi,
                            SqliteFloor, nullptr, nullptr);
    sqlite3_create_function(FDb, "tdb_ntimes", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            SqliteRepeat, nullptr, nullptr);
    sqlite3_create_function(FDb, "tdb_fill", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            SqliteRepeat, nullptr, nullptr);
    for (const char* name : {"sqrt", "ln", "exp"})
      sqlite3_create_function(FDb, (std::string("tdb_") + name).c_str(), 1,
                              SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<char*>(name),
                              SqliteMath, nullptr, nullptr);
  }
  ~Oracle() { sqlite3_close(FDb); }
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  void Exec(const std::string& Sql) {
    char* message = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refused " << Sql << ": " << (message ? message : "");
      sqlite3_free(message);
    }
  }

  // The rows, or the number of rows changed as the only row of a write.
  Rows Run(const std::string& Sql, const std::vector<Param>& Values, bool Write) {
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refused " << Sql << ": " << sqlite3_errmsg(FDb);
      return {"<refused>"};
    }
    for (const Param& p : Values) {
      const int index = sqlite3_bind_parameter_index(stmt, (":" + p.Name).c_str());
      if (index == 0) continue;
      if (!p.Theirs)
        sqlite3_bind_null(stmt, index);
      else if (p.Type == kTdbColLongInt || p.Type == kTdbColInt64)
        sqlite3_bind_int64(stmt, index, std::stoll(*p.Theirs));
      else if (p.Type == kTdbColFloat)
        sqlite3_bind_double(stmt, index, std::stod(*p.Theirs));
      else
        sqlite3_bind_text(stmt, index, p.Theirs->c_str(), -1, SQLITE_TRANSIENT);
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
      Row row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        std::string text = "NULL";
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            text = std::to_string(sqlite3_column_int64(stmt, c));
            break;
          case SQLITE_FLOAT:
            text = Number(sqlite3_column_double(stmt, c));
            break;
          case SQLITE_TEXT:
            text = LowerUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
            break;
          default:
            break;
        }
        row += (c > 0 ? "|" : "") + text;
      }
      rows.push_back(row);
    }
    if (step != SQLITE_DONE)
      ADD_FAILURE() << "SQLite failed on " << Sql << ": " << sqlite3_errmsg(FDb);
    sqlite3_finalize(stmt);
    if (Write) rows = {std::to_string(sqlite3_changes(FDb))};
    return rows;
  }

  int64_t Count(const std::string& Sql, const std::vector<Param>& Values) {
    const Rows rows = Run(Sql, Values, false);
    return rows.empty() || rows.front() == "NULL" ? 0 : std::stoll(rows.front());
  }

 private:
  sqlite3* FDb = nullptr;
};

// ---------------------------------------------------------------------------
// Random data and statements of one seed.

// Two tables: the main table M (ID unique, K a small key, A and B amounts,
// W a wide text, S a text, D a date as text) and the lookup table L whose
// key P is NOT NULL.
class Generator {
 public:
  Generator(uint64_t Seed, int32_t Rows) : FRandom(Seed), FRows(Rows) {
    FKeys = std::clamp(Rows / 40, 5, 40);
    MakeWords();
  }

  int Pick(int N) { return static_cast<int>(FRandom() % static_cast<uint64_t>(N)); }
  int Between(int Low, int High) { return Low + Pick(High - Low + 1); }
  bool Chance(int Percent) { return Pick(100) < Percent; }

  int32_t RowCount() const { return FRows; }
  int32_t Keys() const { return FKeys; }
  int32_t NextId() { return ++FLastId; }
  // The first of N new ids in a row.
  int32_t NextIds(int32_t N) {
    FLastId += N;
    return FLastId - N + 1;
  }
  void SetLastId(int32_t Id) { FLastId = Id; }
  int32_t LastId() const { return FLastId; }

  // Words are kept in an inner form: lower-case ASCII letters, and capitals
  // for the vowels with accents (kAccents). A word as stored: one spelling
  // per word, the engine's and SQLite's.
  std::pair<std::string, std::string> StoredWord() {
    const size_t i = static_cast<size_t>(Pick(static_cast<int>(FWords.size())));
    return {FSpellings[i], Lowered(FWords[i])};
  }
  // A word in a random case, and SQLite's.
  std::pair<std::string, std::string> Word() { return Spell(InnerWord()); }
  const std::string& InnerWord() {
    return FWords[static_cast<size_t>(Pick(static_cast<int>(FWords.size())))];
  }
  // The engine's spelling of an inner form in a random case, and SQLite's.
  std::pair<std::string, std::string> Spell(const std::string& Inner) {
    std::u16string ours;
    for (char c : Inner) {
      char16_t out = Letter(c);
      // The built-in collation folds the case of Latin-1 letters only: ő
      // and Ő differ, so the words keep them in lower case.
      if (Chance(25) && out < 0x100) out = static_cast<char16_t>(out - 0x20);
      ours += out;
    }
    return {dwUtf16ToUtf8(ours), Lowered(Inner)};
  }
  static std::string Lowered(const std::string& Inner) {
    std::u16string out;
    for (char c : Inner)
      out += Letter(c);
    return dwUtf16ToUtf8(out);
  }
  // Orders two inner forms as the engine does.
  static bool Before(const std::string& A, const std::string& B, bool Ansi = false) {
    return CompareText(dwUtf8ToUtf16(Lowered(A)), dwUtf8ToUtf16(Lowered(B)), Ansi) < 0;
  }

  std::string Date() {
    char text[16];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d", Between(2019, 2024), Between(1, 12),
                  Between(1, 28));
    return text;
  }

 private:
  // The last two are the Hungarian ő and ű, letters of their own.
  static constexpr const char* kAccents = "AEIOQUYWX";
  static char16_t Letter(char C) {
    static const std::u16string kAccented = u"áéíóöúüőű";
    const char* at = std::strchr(kAccents, C);
    return at != nullptr ? kAccented[static_cast<size_t>(at - kAccents)] : static_cast<char16_t>(C);
  }

  // Distinct words of consonant-vowel syllables; some vowels have accents.
  void MakeWords() {
    static const std::string kConsonants = "bdfgklmnprtvz", kVowels = "aeiouaeiouAEIOQUYWX";
    std::vector<std::string> words;
    while (words.size() < 150) {
      std::string w;
      const int syllables = Between(1, 3);
      for (int s = 0; s < syllables; ++s) {
        w += kConsonants[static_cast<size_t>(Pick(static_cast<int>(kConsonants.size())))];
        w += kVowels[static_cast<size_t>(Pick(static_cast<int>(kVowels.size())))];
      }
      if (Chance(30))
        w += kConsonants[static_cast<size_t>(Pick(static_cast<int>(kConsonants.size())))];
      // Distinct also for the engine, to which an accent equals another on
      // the same letter, in wide and in ANSI text.
      if (std::none_of(words.begin(), words.end(), [&](const std::string& Other) {
            return (!Before(w, Other) && !Before(Other, w)) ||
                   (!Before(w, Other, true) && !Before(Other, w, true));
          }))
        words.push_back(w);
    }
    FWords = words;
    for (const std::string& w : FWords)
      FSpellings.push_back(Spell(w).first);
  }

  std::mt19937_64 FRandom;
  int32_t FRows;
  int32_t FKeys = 0;
  int32_t FLastId = 0;
  std::vector<std::string> FWords, FSpellings;
};

// Names of L that hold the jokers of LIKE and the escape character the
// statements use, for patterns that must take them literally.
constexpr const char* kMarkedNames[] = {"ab_cd", "ab%cd", "abxcd", "a_b_", "x%", "ab!cd", "abcd"};

// One condition as both sides write it.
struct Cond {
  std::string Ours, Theirs;
};

Cond Same(const std::string& Text) {
  return {Text, Text};
}
Cond Join(const Cond& A, const std::string& Op, const Cond& B) {
  return {"(" + A.Ours + ") " + Op + " (" + B.Ours + ")",
          "(" + A.Theirs + ") " + Op + " (" + B.Theirs + ")"};
}

class Statements {
 public:
  explicit Statements(Generator& G) : G(G) {}

  std::string Int(int Low, int High) { return std::to_string(G.Between(Low, High)); }
  std::string IdValue() { return Int(1, G.RowCount() + G.RowCount() / 10); }
  std::string KeyValue() { return Int(-1, G.Keys() + 1); }
  std::string AValue() { return Int(-520, 520); }

  // A sub-query over M that reads the outer row's key runs for every outer
  // row and reads that key's share of M, on both sides: its rows grow with
  // the square of the table's. On a large table the outer rows are bounded
  // to a range of ids, one more factor of the AND chain, which the index
  // over ID can walk. A smaller table draws nothing here, so that its
  // statements stay as they were.
  Cond WithIdRange(const Cond& C) {
    if (G.RowCount() <= 2000) return C;
    return Join(C, "AND", Same(IdRange()));
  }
  std::string IdRange() {
    const std::string lo = IdValue();
    return "ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.RowCount() / 20 + 5);
  }

  Cond TextLiteral(const std::string& Op, const std::string& Column) {
    std::string inner = G.InnerWord();
    // Now and then a prefix: a bound between the words.
    if (G.Chance(30)) inner = inner.substr(0, static_cast<size_t>(G.Between(1, 2)));
    auto [ours, theirs] = G.Spell(inner);
    return {Column + " " + Op + " '" + ours + "'", Column + " " + Op + " '" + theirs + "'"};
  }

  Cond Like(const std::string& Column) {
    const std::string word = G.InnerWord();
    std::string pattern;
    switch (G.Pick(6)) {
      case 4:
        // Jokers at both ends: a piece of the word anywhere.
        pattern = "%" +
                  word.substr(static_cast<size_t>(G.Pick(static_cast<int>(word.size()))),
                              static_cast<size_t>(G.Between(1, 2))) +
                  "%";
        break;
      case 5:
        pattern = "%" + word.substr(word.size() / 2, 1) + "_%";
        break;
      case 0:
        pattern =
            word.substr(0, std::min<size_t>(word.size(), static_cast<size_t>(G.Between(1, 2)))) +
            "%";
        break;
      case 1:
        pattern = "_" + word.substr(1);
        break;
      case 2:
        pattern = "%" + word.substr(word.size() - std::min<size_t>(word.size(), 2));
        break;
      default:
        pattern = word.substr(0, 1) + "_%";
        break;
    }
    std::string ours, theirs;
    for (char c : pattern) {
      const bool joker = c == '%' || c == '_';
      ours += joker ? std::string(1, c) : G.Spell(std::string(1, c)).first;
      theirs += joker ? std::string(1, c) : Generator::Lowered(std::string(1, c));
    }
    // LIKE is never unknown: a NULL text matches no pattern.
    const bool negated = G.Chance(20);
    return {Column + (negated ? " NOT LIKE '" : " LIKE '") + ours + "'",
            "COALESCE(" + LikeOf(Column) + "(" + Column + ", '" + theirs +
                "'), 0) = " + (negated ? "0" : "1")};
  }

  // One predicate over the main table (Prefix names it in a join).
  Cond Predicate(const std::string& P = "") {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[G.Pick(6)];
    switch (G.Pick(21)) {
      case 19:
      case 20:
        return NullPredicate(P);
      case 18: {
        // An empty text is a value, not NULL: the statistics leave it out
        // with "<> ''".
        static const char* const kTests[] = {" = ''", " <> ''", " > ''", " IS NULL"};
        return Same(P + (G.Chance(50) ? "S" : "W") + kTests[G.Pick(4)]);
      }
      case 15: {
        // Text dates compared as text, as the register's date ranges are.
        std::string lo = G.Date(), hi = G.Date();
        if (hi < lo) std::swap(lo, hi);
        return Same(P + "D " + (G.Chance(20) ? "NOT " : "") + "BETWEEN '" + lo + "' AND '" + hi +
                    "'");
      }
      case 16: {
        std::string lo = G.InnerWord(), hi = G.InnerWord();
        if (G.Chance(30)) lo = lo.substr(0, 1);
        const bool ansi = G.Chance(50);
        if (Generator::Before(hi, lo, ansi)) std::swap(lo, hi);
        auto [lo1, lo2] = G.Spell(lo);
        auto [hi1, hi2] = G.Spell(hi);
        const std::string column = P + (ansi ? "S" : "W");
        const std::string op = G.Chance(20) ? " NOT BETWEEN '" : " BETWEEN '";
        return {column + op + lo1 + "' AND '" + hi1 + "'",
                column + op + lo2 + "' AND '" + hi2 + "'"};
      }
      case 17: {
        std::string list;
        const int n = G.Between(1, 3);
        for (int i = 0; i < n; ++i)
          list += std::string(i ? ", '" : "'") + G.Date() + "'";
        return Same(P + "D " + (G.Chance(25) ? "NOT IN (" : "IN (") + list + ")");
      }
      case 0: {
        const std::string lo = IdValue();
        const int width = G.Between(1, std::max(2, G.RowCount() / 8));
        return Same(P + "ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + width));
      }
      case 1:
        return Same(P + "ID " + op + " " + IdValue());
      case 2:
        return Same(P + "K " + op + " " + KeyValue());
      case 3:
        return Same(P + "A " + op + " " + AValue());
      case 4: {
        const int lo = G.Between(-520, 400);
        return Same(P + "A >= " + std::to_string(lo) + " AND " + P +
                    "A <= " + std::to_string(lo + G.Between(0, 200)));
      }
      case 5:
        return TextLiteral(op, P + "W");
      case 6:
        return Like(P + "W");
      case 7:
        return TextLiteral(op, P + "S");
      case 8:
        return G.Chance(50) ? Like(P + "S") : Like(P + "W");
      case 9: {
        const std::string d = G.Date();
        return Same(P + "D " + op + " '" + d + "'");
      }
      case 10: {
        static const char* const kColumns[] = {"K", "A", "B", "W", "S", "D"};
        return Same(P + kColumns[G.Pick(6)] + (G.Chance(50) ? " IS NULL" : " IS NOT NULL"));
      }
      case 11: {
        std::string list;
        const int n = G.Between(1, 4);
        for (int i = 0; i < n; ++i)
          list += (i ? ", " : "") + KeyValue();
        return Same(P + "K " + (G.Chance(25) ? "NOT IN (" : "IN (") + list + ")");
      }
      case 12: {
        std::string ours, theirs;
        const int n = G.Between(1, 3);
        for (int i = 0; i < n; ++i) {
          auto [o, t] = G.Word();
          ours += (i ? ", '" : "'") + o + "'";
          theirs += (i ? ", '" : "'") + t + "'";
        }
        return {P + "W IN (" + ours + ")", P + "W IN (" + theirs + ")"};
      }
      case 13:
        // Its own alias, so that no name inside refers to a joined L.
        return Same(P + "K " + (G.Chance(25) ? "NOT IN" : "IN") +
                    " (SELECT x.P FROM L x WHERE x.Q > " + Int(-5, 60) + ")");
      default:
        return Same("-" + P + "A " + op + " " + AValue());
    }
  }

  // BETWEEN as the dialect decides it: the upper bound is tested first, and
  // when that test is not true its answer stands, so x BETWEEN 2 AND NULL
  // is unknown also for an x below 2.
  static std::string TheirBetween(const std::string& X, const std::string& Low,
                                  const std::string& High) {
    return "(CASE WHEN " + X + " <= " + High + " THEN " + X + " >= " + Low + " ELSE " + X +
           " <= " + High + " END)";
  }

  // NULL as an operand of every kind: arithmetic and concatenation give
  // NULL, a comparison is unknown (and so is its negation), IS NULL knows.
  Cond NullPredicate(const std::string& P) {
    const std::string x = P + (G.Chance(50) ? "K" : "A");
    switch (G.Pick(7)) {
      case 0:
        return Same(x + " + NULL IS NULL");
      case 1:
        return Same("NOT (" + x + " = NULL)");
      case 2:
        return Same(P + "W || NULL IS NOT NULL");
      case 3: {
        const bool nullLow = G.Chance(50), negated = G.Chance(50);
        const std::string low = nullLow ? "NULL" : KeyValue(), high = nullLow ? KeyValue() : "NULL";
        return {x + (negated ? " NOT BETWEEN " : " BETWEEN ") + low + " AND " + high,
                std::string(negated ? "NOT " : "") + TheirBetween(x, low, high)};
      }
      case 4:
        return Same("(CASE WHEN " + P + "A > " + AValue() + " THEN NULL ELSE " + P +
                    "K END) IS NULL");
      case 5:
        return Same(x + " <> NULL OR " + x + " * NULL IS NULL");
      default:
        return Same("NULL IS NULL AND " + x + " - NULL IS NULL");
    }
  }

  // One to three predicates joined by AND, now and then by OR or NOT.
  Cond Where(const std::string& P = "") {
    Cond c = Predicate(P);
    const int more = G.Pick(3);
    for (int i = 0; i < more; ++i)
      c = Join(c, G.Chance(80) ? "AND" : "OR", Predicate(P));
    if (G.Chance(8)) c = {"NOT (" + c.Ours + ")", "NOT (" + c.Theirs + ")"};
    return c;
  }

  Case Next() {
    switch (G.Pick(79)) {
      case 78:
        return LongTextsOrdered();
      case 77:
        return TypedColumns();
      case 76:
        return LongTexts();
      case 75:
        return BlankTexts();
      case 74:
        return ReExecuted();
      case 73:
        return LongConditions();
      case 72:
        return SubQueryWithJoin();
      case 71:
        return OuterJoinGroups();
      case 67:
        return OuterJoinChain();
      case 68:
        return SubQueryOverJoin();
      case 69:
        return SetOperationChain();
      case 70:
        return InsertFromItself();
      case 66:
        return JoinChain();
      case 65:
        return CorrespondingSetOperation();
      case 63:
      case 64:
        return MirroredComparisons();
      case 62:
        return CaseOperands();
      case 58:
        return CrossJoin();
      case 59:
        return ReversedBounds();
      case 60:
        return NegatedForms();
      case 61:
        return HavingForms();
      case 56:
        return LongTextWrites();
      case 57:
        return LikeForms();
      case 54:
      case 55:
        return NumericEdges();
      case 47:
        return ColumnsOfOneRow();
      case 48:
        return Refused();
      case 49:
        return GroupedCase();
      case 50:
        return MixedSetOperation();
      case 51:
        return OuterJoinEmptySide();
      case 52:
        return MoreFunctions();
      case 53:
        return InsertExpressions();
      case 40:
        return NullsInLists();
      case 41:
        return OperatorChains();
      case 42:
        return GroupedArithmetic();
      case 43:
        return SelfJoin();
      case 44:
        return MovingRows();
      case 45:
        return TextEdges();
      case 46:
        return NestedSubQueries();
      case 39:
        return SubQueryMixedNumbers();
      case 37:
      case 38:
        return DateTimes();
      case 29:
        return GroupedExpressions();
      case 30:
        return DistinctExpressions();
      case 31:
        return OrderedMixed();
      case 32:
        return SubQueryOverItself();
      case 33:
      case 34:
        return ParameterForms();
      case 35:
        return UpdateOwnColumns();
      case 36:
        return TextFunctions();
      case 26:
        return OuterJoinOnCondition();
      case 27:
        return UpdateFromItself();
      case 28:
        return DeleteFromItself();
      case 23:
        return GroupedTwoKeys();
      case 24:
        return OrderedByName();
      case 25:
        return InsertSomeColumns();
      case 0:
      case 1:
        return Grouped();
      case 19:
        return Aggregates();
      case 20:
        return GroupedJoin();
      case 21:
        return DistinctOrdered();
      case 22:
        return Concatenation();
      case 2:
      case 3:
        return RangeSelect();
      case 4:
        return JoinQuery();
      case 5:
        return Distinct();
      case 6:
        return Arithmetic();
      case 7:
        return CaseExpression();
      case 8:
        return SubQuery();
      case 9:
        return SetOperation();
      case 10:
        return DivisionOrOverflow();
      case 11:
      case 12:
        return Update();
      case 13:
        return Delete();
      case 14:
        return Insert();
      case 15:
        return Contains();
      case 16:
        return StringFunctions();
      case 17:
        return LikeEscape();
      default:
        return ParameterRange();
    }
  }

  // An expression as both sides write it; Text marks a text, which SQLite
  // compares under the collation only when told.
  struct Expr {
    const char* Ours;
    const char* Theirs;
    bool Text = false;
  };

  // Two of Exprs selected from M where the usual condition holds, and now
  // and then one of Tests too.
  Case TwoOverM(Case C, std::span<const Expr> Exprs, std::span<const Expr> Tests) {
    const auto n = static_cast<int>(Exprs.size());
    const Expr& a = Exprs[static_cast<size_t>(G.Pick(n))];
    const Expr& b = Exprs[static_cast<size_t>(G.Pick(n))];
    Cond w = Where();
    if (G.Chance(40)) {
      const Expr& t = Tests[static_cast<size_t>(G.Pick(static_cast<int>(Tests.size())))];
      w = Join(w, "AND", Cond{t.Ours, t.Theirs});
    }
    C.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM M WHERE " + w.Ours;
    C.Theirs =
        std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM M WHERE " + w.Theirs;
    return C;
  }

  // Groups of an expression with aggregates of expressions, filtered by a
  // HAVING condition over aggregates the select list does not show; the
  // groups come in the order of the first column, or of the count.
  Case GroupedExpressions() {
    Case c;
    c.Shape = "grouped expressions";
    static const Expr kKeys[] = {
        {"K + 1", "K + 1"},
        {"A DIV 100", "A / 100"},
        {"K MOD 3", "K % 3"},
        {"SUBSTRING(W FROM 1 FOR 1)", "substr(W, 1, 1)", true},
        {"SUBSTRING(D FROM 1 FOR 4)", "substr(D, 1, 4)", true},
        {"CHAR_LENGTH(S)", "length(S)"},
        {"K * 2 - 1", "K * 2 - 1"},
    };
    static const Expr kAggregates[] = {
        {"SUM(A * 2)", "SUM(A * 2)"},
        {"SUM(A + K)", "SUM(A + K)"},
        {"MAX(A - K)", "MAX(A - K)"},
        {"MIN(B * 2)", "MIN(B * 2)"},
        {"AVG(A + 1)", "AVG(A + 1)"},
        {"COUNT(A + K)", "COUNT(A + K)"},
        {"SUM(B - A)", "SUM(B - A)"},
        {"MAX(CHAR_LENGTH(W))", "MAX(length(W))"},
        {"MIN(W || S)", "MIN((W || S) COLLATE TDB)", true},
        {"MAX(A) - MIN(A)", "MAX(A) - MIN(A)"},
        {"SUM(CASE WHEN A > 0 THEN A ELSE 0 END)", "SUM(CASE WHEN A > 0 THEN A ELSE 0 END)"},
    };
    const Expr& key = kKeys[G.Pick(7)];
    std::string ours = std::string("SELECT ") + key.Ours + ", COUNT(*)";
    std::string theirs = std::string("SELECT ") + key.Theirs + ", COUNT(*)";
    const int n = G.Between(1, 2);
    for (int i = 0; i < n; ++i) {
      const Expr& a = kAggregates[G.Pick(11)];
      ours += std::string(", ") + a.Ours;
      theirs += std::string(", ") + a.Theirs;
    }
    const Cond w = Where();
    // Now and then a bound the runs of the prepared statement move.
    const bool ranged = G.Chance(30);
    const std::string range = ranged ? " AND A >= :Lo" : "";
    ours += " FROM M WHERE (" + w.Ours + ")" + range + " GROUP BY " + key.Ours;
    theirs += " FROM M WHERE (" + w.Theirs + ")" + range + " GROUP BY " + key.Theirs;
    static const char* const kHaving[] = {
        " HAVING SUM(A * 2) > ", " HAVING MAX(A) - MIN(A) >= ", " HAVING COUNT(A + K) > ",
        " HAVING AVG(A) > ", " HAVING COUNT(*) > 1 AND SUM(A) < "};
    if (G.Chance(50)) {
      const int h = G.Pick(key.Text ? 5 : 6);
      if (h == 5) {
        const std::string having = std::string(" HAVING ") + key.Ours + " > " + Int(-2, 6);
        ours += having;
        theirs +=
            std::string(" HAVING ") + key.Theirs + " > " + having.substr(having.rfind(' ') + 1);
      } else {
        const std::string value = h == 2 ? Int(0, 4) : h == 1 ? Int(0, 600) : AValue();
        ours += kHaving[h] + value;
        theirs += kHaving[h] + value;
      }
    }
    const std::string collate = key.Text ? " COLLATE TDB" : "";
    if (G.Chance(40)) {
      // By the count, then the key: a total order, since the keys differ;
      // now and then both named by their labels.
      const bool named = G.Chance(30);
      if (named) {
        const std::string head = std::string("SELECT ") + key.Ours + ", COUNT(*)";
        ours =
            std::string("SELECT ") + key.Ours + " AS GK, COUNT(*) AS N" + ours.substr(head.size());
      }
      ours += named ? " ORDER BY N DESC, GK" : " ORDER BY 2 DESC, 1";
      theirs += " ORDER BY 2 DESC, 1" + collate;
      c.KeyColumns = 2;
      if (G.Chance(40)) {
        const std::string top = Int(1, 8);
        ours = "SELECT TOP " + top + ours.substr(6);
        theirs += " LIMIT " + top;
      }
    } else {
      theirs += " ORDER BY 1" + collate;
      c.KeyColumns = 1;
    }
    c.Ours = ours;
    c.Theirs = theirs;
    if (ranged) {
      c.Runs.clear();
      const int runs = G.Between(1, 3);
      for (int r = 0; r < runs; ++r) {
        const std::optional<std::string> lo = G.Chance(10) ? std::nullopt : std::optional(AValue());
        c.Runs.push_back({Param{"Lo", kTdbColLongInt, lo, lo}});
      }
    }
    return c;
  }

  // DISTINCT rows of expressions, in an order of all their columns mixed
  // ascending and descending, now and then only the first of them.
  Case DistinctExpressions() {
    Case c;
    c.Shape = "distinct expressions";
    static const Expr kExprs[] = {
        {"K * 2", "K * 2"},
        {"A DIV 50", "A / 50"},
        {"-K", "-K"},
        {"B * 2", "B * 2"},
        // A word's first letter: longer pieces of two words may be equal
        // under the collation and spelt apart, and each side shows one.
        {"SUBSTRING(W FROM 1 FOR 1)", "substr(W, 1, 1) COLLATE TDB"},
        {"UPPER(SUBSTRING(S FROM 1 FOR 1))", "substr(S, 1, 1) COLLATE TDBA"},
        {"CHAR_LENGTH(W)", "length(W)"},
        {"K + A MOD 2", "K + A % 2"},
        {"SUBSTRING(D FROM 6 FOR 2)", "substr(D, 6, 2) COLLATE TDB"},
    };
    const int a = G.Pick(9);
    int b = G.Pick(9);
    while (b == a)
      b = G.Pick(9);
    const Cond w = Where();
    const std::string desc1 = G.Chance(50) ? " DESC" : "", desc2 = G.Chance(50) ? " DESC" : "";
    const std::string order = "1" + desc1 + ", 2" + desc2;
    // Now and then the keys named by their labels.
    const bool named = G.Chance(30);
    const std::string ourOrder = named ? "X2" + desc1 + ", X1" + desc2 : order;
    const std::string top = G.Chance(25) ? Int(1, 15) : "";
    c.Ours = "SELECT " + (top.empty() ? "" : "TOP " + top + " ") + "DISTINCT " + kExprs[a].Ours +
             (named ? " AS X2, " : ", ") + kExprs[b].Ours + (named ? " AS X1" : "") +
             " FROM M WHERE " + w.Ours + " ORDER BY " + ourOrder;
    c.Theirs = std::string("SELECT DISTINCT ") + kExprs[a].Theirs + ", " + kExprs[b].Theirs +
               " FROM M WHERE " + w.Theirs + " ORDER BY " + order +
               (top.empty() ? "" : " LIMIT " + top);
    c.KeyColumns = 2;
    return c;
  }

  // Rows ordered by two or three keys, each ascending or descending, over
  // columns and expressions that are often NULL; the ID last makes the
  // order total. A key is now and then named by its label.
  Case OrderedMixed() {
    Case c;
    c.Shape = "ordered by mixed keys";
    static const Expr kExprs[] = {
        {"B", "B"},
        {"D", "D"},
        {"S", "S"},
        {"K", "K"},
        {"A + K", "A + K"},
        {"B * 2 - A", "B * 2 - A"},
        {"SUBSTRING(W FROM 1 FOR 1)", "substr(W, 1, 1) COLLATE TDB"},
        {"CASE WHEN A > 0 THEN NULL ELSE K END", "CASE WHEN A > 0 THEN NULL ELSE K END"},
        {"W || S", "(W || S) COLLATE TDB"},
        {"-K", "-K"},
    };
    const int keys = G.Between(2, 3);
    std::vector<int> chosen;
    while (static_cast<int>(chosen.size()) < keys) {
      const int e = G.Pick(10);
      if (std::find(chosen.begin(), chosen.end(), e) == chosen.end()) chosen.push_back(e);
    }
    std::string ours, theirs, orderOurs, orderTheirs;
    for (int i = 0; i < keys; ++i) {
      const Expr& e = kExprs[chosen[static_cast<size_t>(i)]];
      const std::string label = "X" + std::to_string(i + 1);
      const bool named = G.Chance(30);
      ours += std::string(e.Ours) + (named ? " AS " + label : "") + ", ";
      theirs += std::string(e.Theirs) + ", ";
      const std::string desc = G.Chance(50) ? " DESC" : "";
      orderOurs += (named ? label : std::to_string(i + 1)) + desc + ", ";
      orderTheirs += std::to_string(i + 1) + desc + ", ";
    }
    const std::string last = std::to_string(keys + 1) + (G.Chance(50) ? " DESC" : "");
    const Cond w = Where();
    const std::string top = G.Chance(25) ? Int(1, 30) : "";
    c.Ours = "SELECT " + (top.empty() ? "" : "TOP " + top + " ") + ours + "ID FROM M WHERE " +
             w.Ours + " ORDER BY " + orderOurs + last;
    c.Theirs = "SELECT " + theirs + "ID FROM M WHERE " + w.Theirs + " ORDER BY " + orderTheirs +
               last + (top.empty() ? "" : " LIMIT " + top);
    c.KeyColumns = keys + 1;
    return c;
  }

  // Sub-queries over the table the query reads: correlated EXISTS, IN and
  // quantified comparisons, and sub-queries that group, aggregate or drop
  // duplicates, whose rows fill a table of their own.
  Case SubQueryOverItself() {
    Case c;
    c.Shape = "sub-query over itself";
    Cond s;
    switch (G.Pick(10)) {
      case 0:
        s = Same("EXISTS (SELECT * FROM M x WHERE x.K = M.K AND x.A > M.A + " + Int(0, 300) + ")");
        break;
      case 1:
        s = Same("NOT EXISTS (SELECT * FROM M x WHERE x.W = M.W AND x.ID < M.ID)");
        break;
      case 2:
        s = Same("A IN (SELECT x.A FROM M x WHERE x.K = M.K + 1)");
        break;
      case 3:
        s = Same(std::string(G.Chance(30) ? "K NOT IN" : "K IN") +
                 " (SELECT x.K FROM M x WHERE x.A > " + AValue() +
                 " GROUP BY x.K HAVING COUNT(*) > " + Int(1, 4) + ")");
        break;
      case 4:
        s = Same(std::string(G.Chance(50) ? "K NOT IN" : "K IN") +
                 " (SELECT DISTINCT x.K FROM M x WHERE x.A > " + Int(200, 520) + ")");
        break;
      case 5: {
        // The one row of an aggregate: SQLite compares with its value.
        static const char* const kOps[] = {">", "<", "=", "<>", ">="};
        const std::string op = kOps[G.Pick(5)];
        static const char* const kValues[] = {"MAX(x.A)", "MIN(x.A) + 10", "SUM(x.K)"};
        const std::string value = kValues[G.Pick(3)];
        const std::string from = " FROM M x WHERE x.K = M.K AND x.ID <> M.ID";
        s = {"A " + op + (G.Chance(50) ? " ALL" : " ANY") + " (SELECT " + value + from + ")",
             "A " + op + " (SELECT " + value + from + ")"};
        break;
      }
      case 6:
        s = Same("A IN (SELECT MAX(x.A) FROM M x WHERE x.K = M.K)");
        break;
      case 7:
      case 8: {
        // ALL and ANY over rows that group or drop duplicates; SQLite is
        // given the rows' test spelt out.
        static const char* const kOps[] = {">", "<", "=", "<>", ">="};
        const std::string op = kOps[G.Pick(5)];
        const bool all = G.Chance(50), distinct = G.Chance(50);
        const std::string where = " FROM M x WHERE x.K = M.K AND x.ID <> M.ID";
        const std::string rows =
            distinct ? "SELECT DISTINCT x.A" + where : "SELECT x.A" + where + " GROUP BY x.A";
        // Inside the sub-query A alone would be x's own column.
        const std::string cmp = "(M.A " + op + " x.A)";
        s = {"A " + op + (all ? " ALL (" : " ANY (") + rows + ")",
             all ? "CASE WHEN EXISTS (SELECT 1" + where + " AND NOT " + cmp +
                       ") THEN 0 WHEN EXISTS (SELECT 1" + where + " AND " + cmp +
                       " IS NULL) THEN NULL ELSE 1 END"
                 : "CASE WHEN EXISTS (SELECT 1" + where + " AND " + cmp +
                       ") THEN 1 WHEN EXISTS (SELECT 1" + where + " AND " + cmp +
                       " IS NULL) THEN NULL ELSE 0 END"};
        break;
      }
      default:
        s = Same("EXISTS (SELECT x.K FROM M x WHERE x.K = M.K GROUP BY x.K HAVING COUNT(*) > " +
                 Int(1, 5) + ")");
        break;
    }
    if (G.Chance(20)) s = {"NOT (" + s.Ours + ")", "NOT (" + s.Theirs + ")"};
    const Cond w = WithIdRange(Where());
    c.Ours = "SELECT ID, K, A FROM M WHERE " + s.Ours + " AND " + w.Ours;
    c.Theirs = "SELECT ID, K, A FROM M WHERE " + s.Theirs + " AND " + w.Theirs;
    return c;
  }

  // A prepared statement run with other values each time, NULL among them:
  // a parameter in a LIKE pattern, an optional filter, a BETWEEN, a value
  // list, the select list, a sub-query and a HAVING condition. The plan is
  // made once; every run must answer for its own values.
  Case ParameterForms() {
    Case c;
    c.Shape = "parameter forms";
    const int form = G.Pick(11);
    auto number = [&](const std::string& Name, int Low, int High, int NullPercent = 10) {
      return NumberParam(Name, Low, High, NullPercent);
    };
    const int runs = G.Between(2, 4);
    c.Runs.clear();
    switch (form) {
      case 0: {
        const bool ansi = G.Chance(50);
        const std::string column = ansi ? "S" : "W";
        c.Ours = "SELECT ID, W, S FROM M WHERE " + column + " LIKE :P";
        c.Theirs = "SELECT ID, W, S FROM M WHERE COALESCE(" + LikeOf(column) + "(" + column +
                   ", :P), 0) = 1";
        for (int r = 0; r < runs; ++r) {
          const std::string word = G.InnerWord();
          std::string inner;
          switch (G.Pick(4)) {
            case 0:
              inner = word.substr(0, static_cast<size_t>(G.Between(1, 2))) + "%";
              break;
            case 1:
              inner = "%" + word.substr(word.size() - 1);
              break;
            case 2:
              inner = "%" + word.substr(1, 1) + "%";
              break;
            default:
              inner = "_" + word.substr(1);
              break;
          }
          std::string ours, theirs;
          for (char ch : inner) {
            const bool joker = ch == '%' || ch == '_';
            ours += joker ? std::string(1, ch) : G.Spell(std::string(1, ch)).first;
            theirs += joker ? std::string(1, ch) : Generator::Lowered(std::string(1, ch));
          }
          c.Runs.push_back({Param{"P", ansi ? kTdbColString : kTdbColWideString, ours, theirs}});
        }
        break;
      }
      case 1:
        c.Ours = c.Theirs = "SELECT ID, K, A FROM M WHERE (:K IS NULL OR K = :K) AND A > :A";
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("K", -1, G.Keys() + 1, 40), number("A", -520, 520)});
        break;
      case 2: {
        const bool negated = G.Chance(30);
        c.Ours = std::string("SELECT ID, A FROM M WHERE A ") + (negated ? "NOT " : "") +
                 "BETWEEN :Lo AND :Hi";
        c.Theirs = "SELECT ID, A FROM M WHERE " + std::string(negated ? "NOT " : "") +
                   TheirBetween("A", ":Lo", ":Hi");
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("Lo", -520, 300), number("Hi", -300, 520)});
        break;
      }
      case 3:
        c.Ours = c.Theirs = "SELECT ID, K FROM M WHERE K IN (:X, :Y, :Z)";
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("X", -1, G.Keys() + 1, 0), number("Y", -1, G.Keys() + 1, 0),
                            number("Z", -1, G.Keys() + 1, 0)});
        break;
      case 4:
        c.Ours = c.Theirs = "SELECT ID, A + :D, K * :D FROM M WHERE K = :K";
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("D", -9, 9), number("K", -1, G.Keys() + 1)});
        break;
      case 5:
        c.Ours = c.Theirs =
            "SELECT ID, K FROM M WHERE K IN (SELECT P FROM L WHERE Q > :Q) AND EXISTS (SELECT * "
            "FROM M x WHERE x.K = M.K AND x.A > :A)";
        if (G.RowCount() > 2000) c.Ours = c.Theirs = c.Ours + " AND " + IdRange();
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("Q", -5, 60), number("A", -100, 520)});
        break;
      case 9:
        // Sub-queries that fill tables of their own, filled anew each run.
        c.Ours = c.Theirs =
            "SELECT ID, K FROM M WHERE K IN (SELECT x.K FROM M x WHERE x.A > :A GROUP BY x.K "
            "HAVING COUNT(*) > 1)";
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("A", -520, 520)});
        break;
      case 10: {
        const std::string where = " FROM M x WHERE x.K = M.K AND x.A < :A";
        c.Ours = "SELECT ID, A FROM M WHERE A > ANY (SELECT DISTINCT x.A" + where + ")";
        c.Theirs = "SELECT ID, A FROM M WHERE CASE WHEN EXISTS (SELECT 1" + where +
                   " AND (M.A > x.A)) THEN 1 WHEN EXISTS (SELECT 1" + where +
                   " AND (M.A > x.A) IS NULL) THEN NULL ELSE 0 END";
        if (G.RowCount() > 2000) {
          const std::string range = IdRange();
          c.Ours += " AND " + range;
          c.Theirs += " AND " + range;
        }
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("A", -520, 520)});
        break;
      }
      case 7:
        // A write whose correlated sub-query reads a parameter.
        c.Shape = "parameter forms, write";
        c.Write = true;
        c.Ours = c.Theirs =
            "UPDATE M SET B = B + 1 WHERE EXISTS (SELECT * FROM M x WHERE x.K = M.K AND x.A > M.A "
            "+ :D) AND ID BETWEEN :Lo AND :Hi";
        for (int r = 0; r < runs; ++r) {
          const int lo = std::stoi(IdValue());
          const std::string l = std::to_string(lo), h = std::to_string(lo + G.RowCount() / 20);
          c.Runs.push_back({number("D", 0, 400, 0), Param{"Lo", kTdbColLongInt, l, l},
                            Param{"Hi", kTdbColLongInt, h, h}});
        }
        break;
      case 8: {
        c.Shape = "parameter forms, write";
        c.Write = true;
        c.Ours = c.Theirs =
            "DELETE FROM M WHERE A >= ALL (SELECT x.A + :D FROM M x WHERE x.K = M.K AND x.ID <> "
            "M.ID AND x.A IS NOT NULL) AND ID BETWEEN :Lo AND :Hi";
        const std::string rows =
            "SELECT 1 FROM M x WHERE x.K = M.K AND x.ID <> M.ID AND x.A IS NOT NULL";
        c.Theirs = "DELETE FROM M WHERE (CASE WHEN NOT EXISTS (" + rows +
                   ") THEN 1 WHEN M.A IS NULL THEN NULL WHEN EXISTS (" + rows +
                   " AND NOT (M.A >= x.A + :D)) THEN 0 ELSE 1 END) AND ID BETWEEN :Lo AND :Hi";
        for (int r = 0; r < runs; ++r) {
          const int lo = std::stoi(IdValue());
          const std::string l = std::to_string(lo), h = std::to_string(lo + G.RowCount() / 50 + 1);
          c.Runs.push_back({number("D", -50, 50, 0), Param{"Lo", kTdbColLongInt, l, l},
                            Param{"Hi", kTdbColLongInt, h, h}});
        }
        break;
      }
      default:
        c.Ours = "SELECT K, COUNT(*), SUM(A) FROM M WHERE A < :A GROUP BY K HAVING SUM(A) > :S";
        c.Theirs = c.Ours + " ORDER BY 1";
        c.KeyColumns = 1;
        for (int r = 0; r < runs; ++r)
          c.Runs.push_back({number("A", -300, 520), number("S", -2000, 2000)});
        break;
    }
    c.ValuesBeforePrepare = G.Chance(30);
    return c;
  }

  // An UPDATE whose values are expressions over the row's own columns. The
  // assignments run in order on the row being changed, so a later one
  // reads what an earlier one wrote: SQLite is given the earlier value
  // spelt out.
  Case UpdateOwnColumns() {
    Case c;
    c.Shape = "update, own columns";
    c.Write = true;
    const Cond w = Where();
    switch (G.Pick(5)) {
      case 0:
        c.Ours = "UPDATE M SET A = K - A, B = B + A WHERE ";
        c.Theirs = "UPDATE M SET A = K - A, B = B + (K - A) WHERE ";
        break;
      case 1:
        c.Ours = "UPDATE M SET K = K + 1, A = K WHERE ";
        c.Theirs = "UPDATE M SET K = K + 1, A = K + 1 WHERE ";
        break;
      case 2:
        c.Ours = c.Theirs =
            "UPDATE M SET A = CASE WHEN A > 0 THEN A - K ELSE -A END, B = B * 2 WHERE ";
        break;
      case 3:
        // Not a piece of a word: two words must not become one under the
        // collation.
        c.Ours = "UPDATE M SET D = SUBSTRING(D FROM 1 FOR 8) || '15', W = LOWER(W) WHERE ";
        c.Theirs = "UPDATE M SET D = substr(D, 1, 8) || '15', W = W WHERE ";
        break;
      default:
        c.Ours = "UPDATE M SET B = A DIV 3, A = A MOD 7 WHERE ";
        c.Theirs = "UPDATE M SET B = A / 3, A = A % 7 WHERE ";
        break;
    }
    c.Ours += w.Ours;
    c.Theirs += w.Theirs;
    return c;
  }

  // TRIM of any side and character, SUBSTRING from computed places, CAST,
  // and the number functions (ROUND halves to even), in the select list
  // and the condition.
  Case TextFunctions() {
    Case c;
    c.Shape = "text functions";
    const std::string letter = Generator::Lowered(G.InnerWord().substr(0, 1));
    const std::string s = "'" + letter + "'";
    const Expr kExprs[] = {
        {"TRIM(LEADING 'X' FROM S)", "ltrim(S, 'X')", true},
        {"TRIM(TRAILING 'X' FROM S)", "rtrim(S, 'X')", true},
        {"TRIM(BOTH 'X' FROM S)", "trim(S, 'X')", true},
        {"LTRIM(S, 'X')", "ltrim(S, 'X')", true},
        {"RTRIM(S)", "rtrim(S)", true},
        {"SUBSTRING(S FROM K FOR 2)", "tdb_substr(S, K, 2)", true},
        {"SUBSTRING(W FROM K - 1)", "tdb_substr(W, K - 1)", true},
        {"SUBSTRING(S FROM 2 FOR K - 3)", "tdb_substr(S, 2, K - 3)", true},
        {"CHAR_LENGTH(W || S)", "length(W || S)"},
        {"CAST(B AS INTEGER)", "tdb_round(B)"},
        {"CAST(A AS DOUBLE) / 8", "A * 1.0 / 8"},
        {"CAST(K AS VARCHAR(10)) || D", "CAST(K AS TEXT) || D", true},
        {"LOWER(W) || UPPER(S)", "W || S", true},
        {"ABS(A - K)", "abs(A - K)"},
        {"ROUND(B, 1)", "tdb_round(B, 1)"},
        {"ROUND(A / 8, 0)", "tdb_round(A * 1.0 / 8, 0)"},
        {"FLOOR(B)", "tdb_floor(B)"},
        {"CEILING(B - A)", "tdb_ceil(B - A)"},
        // Texts into numbers: digits convert, anything else is no number
        // (NULL), where SQLite reads the digits it starts with.
        {"CAST(SUBSTRING(D FROM 6 FOR 2) AS INTEGER) * 10",
         "CASE WHEN substr(D, 6, 2) NOT GLOB '*[^0-9]*' AND substr(D, 6, 2) <> '' THEN "
         "CAST(substr(D, 6, 2) AS INTEGER) * 10 END"},
        {"CAST(SUBSTRING(D FROM 1 FOR 4) AS DOUBLE) / 3",
         "CASE WHEN substr(D, 1, 4) NOT GLOB '*[^0-9]*' AND substr(D, 1, 4) <> '' THEN "
         "CAST(substr(D, 1, 4) AS REAL) / 3 END"},
        {"CAST(CAST(A AS VARCHAR(10)) AS INTEGER) - K", "A - K"},
        {"CAST(W AS INTEGER)", "NULL"},
    };
    auto spell = [&](const Expr& E) {
      std::string ours = E.Ours, theirs = E.Theirs;
      for (std::string* t : {&ours, &theirs})
        if (const size_t at = t->find("'X'"); at != std::string::npos) t->replace(at, 3, s);
      return std::pair{ours, theirs};
    };
    const int n = static_cast<int>(std::size(kExprs));
    const Expr& first = kExprs[G.Pick(n)];
    const auto [a1, a2] = spell(first);
    const auto [b1, b2] = spell(kExprs[G.Pick(n)]);
    const Cond w = Where();
    c.Ours = "SELECT ID, " + a1 + ", " + b1 + " FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, " + a2 + ", " + b2 + " FROM M WHERE " + w.Theirs;
    if (first.Text && G.Chance(50)) {
      // The first of them as a condition; a text result compares as text.
      const std::string value = Int(0, 4);
      c.Ours += " AND CHAR_LENGTH(" + a1 + ") > " + value;
      c.Theirs += " AND length(" + a2 + ") > " + value;
    }
    return c;
  }

  // A date, a time of day and a timestamp as the engine reads them and as
  // SQLite holds them (ISO texts, which order as their values do).
  struct Moment {
    std::string Ours, Theirs;
  };
  Moment DateValue() {
    char ours[16], theirs[16];
    const int y = G.Between(2019, 2024), m = G.Between(1, 12), d = G.Between(1, 28);
    std::snprintf(ours, sizeof ours, "%04d-%02d-%02d", y, m, d);
    std::snprintf(theirs, sizeof theirs, "%04d-%02d-%02d", y, m, d);
    return {ours, theirs};
  }
  Moment TimeValue() {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", G.Between(0, 23), G.Between(0, 59),
                  G.Pick(4) * 15);
    return {text, text};
  }
  Moment TimestampValue() {
    const Moment d = DateValue(), t = TimeValue();
    return {d.Ours + "_" + t.Ours, d.Theirs + " " + t.Theirs};
  }
  // The values of one row of E, NULL now and then.
  std::vector<Param> MomentRow(int32_t Id) {
    auto maybe = [&](const Moment& M) {
      return G.Chance(10) ? std::pair<std::optional<std::string>, std::optional<std::string>>{}
                          : std::pair{std::optional(M.Ours), std::optional(M.Theirs)};
    };
    const std::string id = std::to_string(Id);
    const std::optional<std::string> k =
        G.Chance(8) ? std::nullopt : std::optional(std::to_string(G.Between(0, G.Keys())));
    const auto [d1, d2] = maybe(DateValue());
    const auto [t1, t2] = maybe(TimeValue());
    const auto [s1, s2] = maybe(TimestampValue());
    return {Param{"ID", kTdbColLongInt, id, id}, Param{"K", kTdbColLongInt, k, k},
            Param{"D", kTdbColString, d1, d2}, Param{"T", kTdbColString, t1, t2},
            Param{"TS", kTdbColString, s1, s2}};
  }

  // Dates, times of day and timestamps: compared with typed literals and
  // with each other (a date against a timestamp compares the dates only,
  // a timestamp against a date counts the date as midnight), computed with
  // days and minutes, taken apart with EXTRACT, grouped and ordered.
  // SQLite is given the engine's display forms through strftime.
  Case DateTimes() {
    Case c;
    c.Shape = "dates and times";
    static const Expr kShown[] = {
        {"D", "strftime('%d.%m.%Y', D)"},
        {"T", "T"},
        {"TS", "strftime('%d.%m.%Y_%H:%M:%S.000', TS)"},
        {"D + 3", "strftime('%d.%m.%Y', D, '+3 days')"},
        {"D - 40", "strftime('%d.%m.%Y', D, '-40 days')"},
        {"T + 45", "time(T, '+45 minutes')"},
        {"T - 90", "time(T, '-90 minutes')"},
        {"D - DATE'2021-06-15'", "CAST(julianday(D) - julianday('2021-06-15') AS INTEGER)"},
        {"EXTRACT(YEAR FROM D)", "CAST(strftime('%Y', D) AS INTEGER)"},
        {"EXTRACT(MONTH FROM TS)", "CAST(strftime('%m', TS) AS INTEGER)"},
        {"EXTRACT(DAY FROM D)", "CAST(strftime('%d', D) AS INTEGER)"},
        {"EXTRACT(HOUR FROM T)", "CAST(strftime('%H', T) AS INTEGER)"},
        {"EXTRACT(MINUTE FROM TS)", "CAST(strftime('%M', TS) AS INTEGER)"},
        {"EXTRACT(SECOND FROM T)", "CAST(strftime('%S', T) AS INTEGER)"},
        {"EXTRACT(SECOND FROM TS)", "CAST(strftime('%S', TS) AS INTEGER)"},
        // Monday is 1.
        {"EXTRACT(WEEKDAY FROM D)", "(CAST(strftime('%w', D) AS INTEGER) + 6) % 7 + 1"},
        {"D + K", "strftime('%d.%m.%Y', D, '+' || K || ' days')"},
        // Differences of timestamps in days, counted in minutes, which the
        // times of 15 seconds make quarters: rounding hides how each side
        // divides.
        {"ROUND((TS - D) * 1440, 2)", "tdb_round((julianday(TS) - julianday(D)) * 1440, 2)"},
        {"ROUND((D - TS) * 1440, 2)", "tdb_round((julianday(D) - julianday(TS)) * 1440, 2)"},
        {"T - TIME'12:00:00'",
         "tdb_round((julianday('2000-01-01 ' || T) - julianday('2000-01-01 12:00:00')) * 1440, 2)"},
        {"TS + 0.25", "strftime('%d.%m.%Y_%H:%M:%S.000', TS, '+6 hours')"},
        {"TS - 1", "strftime('%d.%m.%Y_%H:%M:%S.000', TS, '-1 days')"},
    };
    auto condition = [&]() -> Cond {
      static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
      const std::string op = kOps[G.Pick(6)];
      switch (G.Pick(9)) {
        case 0: {
          const Moment d = DateValue();
          return {"D " + op + " DATE'" + d.Ours + "'", "D " + op + " '" + d.Theirs + "'"};
        }
        case 1: {
          Moment a = DateValue(), b = DateValue();
          if (b.Theirs < a.Theirs) std::swap(a, b);
          const std::string negated = G.Chance(25) ? "NOT " : "";
          return {"D " + negated + "BETWEEN DATE'" + a.Ours + "' AND DATE'" + b.Ours + "'",
                  "D " + negated + "BETWEEN '" + a.Theirs + "' AND '" + b.Theirs + "'"};
        }
        case 2: {
          const Moment t = TimeValue();
          return {"T " + op + " TIME'" + t.Ours + "'", "T " + op + " '" + t.Theirs + "'"};
        }
        case 3: {
          const Moment t = TimestampValue();
          return {"TS " + op + " TIMESTAMP'" + t.Ours + "'", "TS " + op + " '" + t.Theirs + "'"};
        }
        case 4: {
          const std::string month = Int(1, 12);
          return {"EXTRACT(MONTH FROM D) " + op + " " + month,
                  "CAST(strftime('%m', D) AS INTEGER) " + op + " " + month};
        }
        case 5:
          return {"D = TS", "D = date(TS)"};
        case 6:
          return {"TS " + op + " D", "TS " + op + " D || ' 00:00:00'"};
        case 7: {
          const Moment a = DateValue(), b = DateValue();
          return {"D IN (DATE'" + a.Ours + "', DATE'" + b.Ours + "')",
                  "D IN ('" + a.Theirs + "', '" + b.Theirs + "')"};
        }
        default: {
          static const char* const kColumns[] = {"D", "T", "TS"};
          return Same(std::string(kColumns[G.Pick(3)]) +
                      (G.Chance(50) ? " IS NULL" : " IS NOT NULL"));
        }
      }
    };
    Cond w = condition();
    if (G.Chance(50)) w = Join(w, G.Chance(75) ? "AND" : "OR", condition());
    switch (G.Pick(4)) {
      case 0: {
        // Grouped by a part of the date, in the order of that part.
        c.Ours =
            "SELECT EXTRACT(YEAR FROM D), COUNT(*), MIN(T), MAX(TS), MIN(D + 1) FROM E WHERE " +
            w.Ours + " GROUP BY EXTRACT(YEAR FROM D)";
        c.Theirs =
            "SELECT CAST(strftime('%Y', D) AS INTEGER), COUNT(*), MIN(T), "
            "strftime('%d.%m.%Y_%H:%M:%S.000', MAX(TS)), strftime('%d.%m.%Y', MIN(D), '+1 days') "
            "FROM E WHERE " +
            w.Theirs + " GROUP BY 1 ORDER BY 1";
        c.KeyColumns = 1;
        break;
      }
      case 1: {
        // Ordered by a date, a time or a timestamp, the ID making it total.
        static const char* const kOrders[][2] = {
            {"D DESC", "D DESC"}, {"TS", "TS"}, {"T DESC", "T DESC"}, {"D, T DESC", "D, T DESC"}};
        const auto& order = kOrders[G.Pick(4)];
        c.Ours = std::string("SELECT D, T, TS, ID FROM E WHERE ") + w.Ours + " ORDER BY " +
                 order[0] + ", ID";
        c.Theirs =
            std::string(
                "SELECT strftime('%d.%m.%Y', D), T, strftime('%d.%m.%Y_%H:%M:%S.000', TS), ID "
                "FROM E WHERE ") +
            w.Theirs + " ORDER BY " + order[1] + ", ID";
        c.KeyColumns = 4;
        break;
      }
      case 2: {
        // A range of dates whose bounds the runs of the prepared statement
        // move.
        c.Ours = "SELECT ID, D FROM E WHERE D >= :Lo AND D < :Hi AND (" + w.Ours + ")";
        c.Theirs = "SELECT ID, strftime('%d.%m.%Y', D) FROM E WHERE D >= :Lo AND D < :Hi AND (" +
                   w.Theirs + ")";
        c.Runs.clear();
        const int runs = G.Between(1, 3);
        for (int r = 0; r < runs; ++r) {
          Moment a = DateValue(), b = DateValue();
          if (b.Theirs < a.Theirs) std::swap(a, b);
          c.Runs.push_back({Param{"Lo", kTdbColDate, a.Ours, a.Theirs},
                            Param{"Hi", kTdbColDate, b.Ours, b.Theirs}});
        }
        break;
      }
      default: {
        const int shown = static_cast<int>(std::size(kShown));
        const Expr& a = kShown[G.Pick(shown)];
        const Expr& b = kShown[G.Pick(shown)];
        c.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM E WHERE " + w.Ours;
        c.Theirs =
            std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM E WHERE " + w.Theirs;
        break;
      }
    }
    return c;
  }

  // The statistics query: a key, its count and sums over a range of keys,
  // prepared once and run with several ranges.
  Case Grouped() {
    Case c;
    c.Shape = "grouped";
    static const char* const kKeys[] = {"K", "W", "S", "D"};
    const std::string key = kKeys[G.Pick(4)];
    static const char* const kAggregates[] = {"COUNT(*)", "SUM(A)",  "SUM(B)",   "MIN(A)",
                                              "MAX(A)",   "AVG(A)",  "COUNT(A)", "MIN(W)",
                                              "MAX(S)",   "COUNT(W)"};
    // Now and then spelt as the statistics windows write it: a named count,
    // line breaks and each bound in parentheses.
    const bool windows = G.Chance(30);
    const std::string br = windows ? "\r\n" : " ";
    std::string select = key + ", COUNT(" + key + ")" + (windows ? " as C" + key : "");
    const int n = G.Between(1, 3);
    for (int i = 0; i < n; ++i)
      select += std::string(", ") + kAggregates[G.Pick(10)];
    const bool range = G.Chance(70);
    const std::string where = !range ? ""
                              : windows
                                  ? br + "WHERE (" + key + " >= :Kezd) AND (" + key + " <= :Zar)"
                                  : " WHERE " + key + " >= :Kezd AND " + key + " <= :Zar";
    const std::string having = G.Chance(15) ? " HAVING COUNT(*) > " + Int(1, 8) : "";
    c.Ours = "SELECT " + select + br + "FROM M" + where + br + "GROUP BY " + key + having;
    c.Theirs = c.Ours + " ORDER BY 1";
    c.KeyColumns = 1;
    if (G.Chance(20)) {
      // The first groups of the key's order: the keys are distinct.
      const std::string top = Int(1, 12);
      c.Ours = "SELECT TOP " + top + " " + c.Ours.substr(7) + " ORDER BY 1";
      c.Theirs += " LIMIT " + top;
      c.Shape = "grouped, top";
    }
    if (range) {
      c.Runs.clear();
      const int runs = G.Between(1, 3);
      for (int r = 0; r < runs; ++r) {
        Param lo{"Kezd", kTdbColLongInt, {}, {}}, hi{"Zar", kTdbColLongInt, {}, {}};
        if (key == "K") {
          const int a = G.Between(-1, G.Keys()), b = a + G.Between(0, G.Keys());
          lo.Ours = lo.Theirs = std::to_string(a);
          hi.Ours = hi.Theirs = std::to_string(b);
        } else if (key == "D") {
          lo.Type = hi.Type = kTdbColString;
          std::string a = G.Date(), b = G.Date();
          if (b < a) std::swap(a, b);
          lo.Ours = lo.Theirs = a;
          hi.Ours = hi.Theirs = b;
        } else {
          lo.Type = hi.Type = key == "W" ? kTdbColWideString : kTdbColString;
          std::string a = G.InnerWord(), b = G.InnerWord();
          if (Generator::Before(b, a, key == "S")) std::swap(a, b);
          std::tie(lo.Ours, lo.Theirs) = G.Spell(a);
          std::tie(hi.Ours, hi.Theirs) = G.Spell(b);
        }
        c.Runs.push_back({lo, hi});
      }
    }
    return c;
  }

  // Aggregates without GROUP BY over a condition that often holds for no
  // row: one row all the same, COUNT 0 and the other aggregates NULL.
  Case Aggregates() {
    Case c;
    c.Shape = "aggregates";
    static const char* const kAggregates[] = {"COUNT(*)", "SUM(A)", "MIN(A)", "MAX(B)", "AVG(A)",
                                              "COUNT(S)", "MIN(W)", "MAX(D)", "SUM(B)"};
    std::string select = kAggregates[G.Pick(9)];
    const int n = G.Between(0, 3);
    for (int i = 0; i < n; ++i)
      select += std::string(", ") + kAggregates[G.Pick(9)];
    Cond w = Where();
    if (G.Chance(40)) w = Join(w, "AND", Same("ID < 0"));
    c.Ours = "SELECT " + select + " FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT " + select + " FROM M WHERE " + w.Theirs;
    return c;
  }

  // Groups over a join to the lookup table, in the order of an aggregate
  // or of the group's key; a left join counts its empty side apart.
  Case GroupedJoin() {
    Case c;
    c.Shape = "grouped join";
    const Cond w = Where("M.");
    const bool left = G.Chance(40);
    const std::string from = left ? "M LEFT JOIN L ON M.K = L.P" : "M INNER JOIN L ON M.K = L.P";
    // Not L.NAME: the names with jokers in them order apart from words.
    const std::string key = left || G.Chance(50) ? "M.K" : "L.Q";
    static const char* const kAggregates[] = {"COUNT(*)", "COUNT(L.Q)", "SUM(M.A)",
                                              "MAX(L.Q)", "MIN(M.W)",   "COUNT(M.A)"};
    std::string select = key + ", " + kAggregates[G.Pick(6)] + ", " + kAggregates[G.Pick(6)];
    const std::string having = G.Chance(20) ? " HAVING COUNT(*) > " + Int(1, 6) : "";
    // An aggregate first, then the key: a total order, since keys are distinct.
    // SQLite orders an aggregate of a text in its binary order unless told.
    const bool byKey = G.Chance(50);
    c.KeyColumns = byKey ? 1 : 2;
    const std::string tail = " GROUP BY " + key + having;
    c.Ours = "SELECT " + select + " FROM " + from + " WHERE " + w.Ours + tail +
             (byKey ? " ORDER BY 1" : " ORDER BY 2 DESC, 1");
    c.Theirs = "SELECT " + select + " FROM " + from + " WHERE " + w.Theirs + tail +
               (byKey ? " ORDER BY 1" : " ORDER BY 2 COLLATE TDB DESC, 1");
    return c;
  }

  // Groups of two keys, NULL groups among them, filtered by an aggregate
  // the select list does not show.
  Case GroupedTwoKeys() {
    Case c;
    c.Shape = "grouped, two keys";
    static const char* const kKeys[] = {"K, D", "K, S", "D, W"};
    const std::string keys = kKeys[G.Pick(3)];
    const Cond w = Where();
    static const char* const kHaving[] = {"", " HAVING SUM(A) > ", " HAVING MAX(B) < ",
                                          " HAVING COUNT(A) >= "};
    const int h = G.Pick(4);
    const std::string having = h == 0 ? ""
                                      : kHaving[h] + (h == 3   ? Int(1, 3)
                                                      : h == 1 ? AValue()
                                                               : Int(-200, 500));
    const std::string tail = " GROUP BY " + keys + having + " ORDER BY 1, 2";
    c.Ours = "SELECT " + keys + ", COUNT(*), SUM(A) FROM M WHERE " + w.Ours + tail;
    c.Theirs = "SELECT " + keys + ", COUNT(*), SUM(A) FROM M WHERE " + w.Theirs + tail;
    c.KeyColumns = 2;
    return c;
  }

  // A table alias, and an order by names of the result's columns (the
  // dialect orders a result by what it shows): the ID after the first
  // makes the order total.
  static constexpr const char* kNamedOrders[][2] = {{"m.D", "m.D DESC, m.ID"},
                                                    {"m.A", "m.A, m.ID DESC"},
                                                    {"m.S", "m.S, m.ID"},
                                                    {"m.K", "m.K DESC, m.ID"}};
  Case OrderedByName() {
    Case c;
    c.Shape = "ordered by name";
    const auto& order = kNamedOrders[G.Pick(4)];
    const Cond w = Where("m.");
    const std::string select = std::string("SELECT m.ID, m.W, ") + order[0] + " FROM M m WHERE ";
    c.Ours = select + w.Ours + " ORDER BY " + order[1];
    c.Theirs = select + w.Theirs + " ORDER BY " + order[1];
    c.KeyColumns = 3;
    return c;
  }

  // Rows given some of their columns; the others are NULL.
  Case InsertSomeColumns() {
    Case c;
    c.Shape = "insert, some columns";
    c.Write = true;
    c.Ours = c.Theirs = "INSERT INTO M (W, ID, K) VALUES (:W, :ID, :K)";
    c.Runs.clear();
    const int runs = G.Between(1, 3);
    for (int r = 0; r < runs; ++r) {
      std::vector<Param> all = RowValues(G.NextId()), some;
      for (const Param& p : all)
        if (p.Name == "W" || p.Name == "ID" || p.Name == "K") some.push_back(p);
      c.Runs.push_back(some);
    }
    return c;
  }

  // DISTINCT rows in the order of columns they hold, NULLs among them.
  Case DistinctOrdered() {
    Case c;
    c.Shape = "distinct, ordered";
    static const char* const kForms[] = {
        "K, S FROM M WHERE %s ORDER BY 2 DESC, 1", "D FROM M WHERE %s ORDER BY 1 DESC",
        "K, D FROM M WHERE %s ORDER BY 1, 2", "W, K FROM M WHERE %s ORDER BY 1, 2 DESC"};
    const std::string form = kForms[G.Pick(4)];
    const Cond w = Where();
    const size_t at = form.find("%s");
    c.Ours = "SELECT DISTINCT " + form.substr(0, at) + w.Ours + form.substr(at + 2);
    c.Theirs = "SELECT DISTINCT " + form.substr(0, at) + w.Theirs + form.substr(at + 2);
    c.KeyColumns = form.find("ORDER BY 1 DESC") != std::string::npos ? 1 : 2;
    return c;
  }

  // Texts joined with "||", longer than either column: NULL when a part is.
  Case Concatenation() {
    Case c;
    c.Shape = "concatenation";
    static const char* const kExprs[] = {"W || S", "S || '-' || D", "W || ' ' || S || ' ' || D",
                                         "'<' || W || '>'", "D || W || W"};
    const std::string a = kExprs[G.Pick(5)], b = kExprs[G.Pick(5)];
    Cond w = Where();
    if (G.Chance(40)) {
      const std::string prefix = Generator::Lowered(G.InnerWord().substr(0, 1));
      w = Join(w, "AND",
               {a + " LIKE '" + prefix + "%'",
                "COALESCE(tdb_like(" + a + ", '" + prefix + "%'), 0) = 1"});
    }
    c.Ours = "SELECT ID, " + a + ", " + b + " FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, " + a + ", " + b + " FROM M WHERE " + w.Theirs;
    return c;
  }

  // Rows of a condition ordered by one or more columns, ties allowed.
  Case RangeSelect() {
    Case c;
    c.Shape = "range select";
    static const char* const kOrders[] = {"A", "A DESC",  "K, A", "W",        "S DESC",
                                          "D", "ID DESC", "B",    "K DESC, W"};
    const std::string order = kOrders[G.Pick(9)];
    const std::string columns = order == "K, A"        ? "K, A"
                                : order == "K DESC, W" ? "K, W"
                                                       : order.substr(0, order.find(' '));
    const Cond w = Where();
    const bool total = G.Chance(50);
    std::string orderBy;
    int keys = 0;
    {
      // ORDER BY the leading result columns, by position.
      std::string rest = order;
      size_t at = 0;
      while (true) {
        const size_t comma = rest.find(',', at);
        const std::string item =
            rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        ++keys;
        const bool desc = item.find("DESC") != std::string::npos;
        orderBy += (keys > 1 ? ", " : "") + std::to_string(keys) + (desc ? " DESC" : "");
        if (comma == std::string::npos) break;
        at = comma + 2;
      }
    }
    std::string select = columns + ", ID, A, W";
    if (total) {
      orderBy += ", " + std::to_string(keys + 1);
      ++keys;
    }
    // The first rows of a total order.
    const std::string top = total && G.Chance(30) ? Int(1, 40) : "";
    c.Ours = "SELECT " + (top.empty() ? "" : "TOP " + top + " ") + select + " FROM M WHERE " +
             w.Ours + " ORDER BY " + orderBy;
    c.Theirs = "SELECT " + select + " FROM M WHERE " + w.Theirs + " ORDER BY " + orderBy +
               (top.empty() ? "" : " LIMIT " + top);
    if (!top.empty()) c.Shape = "range select, top";
    c.KeyColumns = keys;
    return c;
  }

  // Inner, left and comma joins to the lookup table, whose key is NOT NULL;
  // RIGHT and FULL joins whose right side is a join.
  Case JoinQuery() {
    Case c;
    c.Shape = "join";
    const Cond w = Where("M.");
    const std::string cols = "M.ID, L.P, L.NAME, L.Q";
    if (G.Chance(40)) return OuterJoinOverJoin();
    switch (G.Pick(5)) {
      case 0:
        c.Ours = "SELECT " + cols + " FROM M INNER JOIN L ON M.K = L.P WHERE " + w.Ours;
        c.Theirs = "SELECT " + cols + " FROM M INNER JOIN L ON M.K = L.P WHERE " + w.Theirs;
        break;
      case 1: {
        // The unmatched rows by the NOT NULL key of their empty side.
        const std::string empty = G.Chance(30) ? " OR L.P + 1 IS NULL" : "";
        c.Ours = "SELECT " + cols + " FROM M LEFT JOIN L ON M.K = L.P WHERE " + w.Ours + empty;
        c.Theirs = "SELECT " + cols + " FROM M LEFT JOIN L ON M.K = L.P WHERE " + w.Theirs + empty;
        break;
      }
      case 2:
        c.Ours = "SELECT " + cols + " FROM M, L WHERE L.P = M.K AND " + w.Ours;
        c.Theirs = "SELECT " + cols + " FROM M, L WHERE L.P = M.K AND " + w.Theirs;
        break;
      case 3:
        c.Ours = "SELECT " + cols + " FROM L INNER JOIN M ON L.P = M.K WHERE " + w.Ours;
        c.Theirs = "SELECT " + cols + " FROM L INNER JOIN M ON L.P = M.K WHERE " + w.Theirs;
        break;
      default: {
        const std::string q = Int(-5, 60);
        c.Ours = c.Theirs =
            "SELECT a.P, a.Q, b.P, b.NAME FROM L a, L b WHERE a.Q = b.P AND a.P > " + q;
        break;
      }
    }
    if (G.Chance(40)) {
      c.Ours += " ORDER BY 1";
      c.Theirs += " ORDER BY 1";
      c.KeyColumns = 1;
    }
    return c;
  }

  // The rows a join leaves empty on one side are kept by a condition on
  // that side's emptiness now and then; the NOT NULL columns (M.ID, a.P,
  // b.P) of an empty side are NULL in conditions and arithmetic too.
  Case OuterJoinOverJoin() {
    Case c;
    c.Shape = "outer join over a join";
    const std::string outer = G.Chance(50) ? " RIGHT JOIN " : " FULL JOIN ";
    const std::string inner = G.Chance(50) ? " INNER JOIN " : " LEFT JOIN ";
    std::string from;
    switch (G.Pick(3)) {
      case 0:
        from = "M" + outer + "(L a" + inner + "L b ON a.Q = b.P) ON M.K = a.P";
        break;
      case 1:
        from = "L a" + outer + "(M" + inner + "L b ON M.K = b.P) ON a.Q = M.K";
        break;
      default:
        from = "(M LEFT JOIN L a ON M.K = a.P)" + outer + "L b ON a.Q = b.P";
        break;
    }
    Cond w = Predicate("M.");
    if (G.Chance(40)) w = Join(w, G.Chance(80) ? "AND" : "OR", Predicate("M."));
    if (G.Chance(50)) {
      static const char* const kEmpty[] = {"M.K IS NULL",     "M.ID IS NULL",   "a.Q IS NULL",
                                           "b.Q IS NULL",     "a.P IS NULL",    "b.P IS NULL",
                                           "a.P IS NOT NULL", "b.P + 1 IS NULL"};
      w = Join(w, "OR", Same(kEmpty[G.Pick(8)]));
    }
    const std::string select =
        "SELECT M.ID, a.P, a.Q, b.P, b.NAME, b.P + 1, M.ID * 2 FROM " + from + " WHERE ";
    c.Ours = select + w.Ours;
    c.Theirs = select + w.Theirs;
    return c;
  }

  // Outer joins whose ON condition tests more than the key: a comparison
  // of the preserved side's columns there decides only whether a row of
  // the other side matches, so every preserved row is delivered; the same
  // comparison in the WHERE condition leaves rows out.
  Case OuterJoinOnCondition() {
    Case c;
    c.Shape = "outer join, condition in ON";
    // No sub-query in an ON condition: the dialect splits off those of the
    // WHERE and HAVING conditions only.
    Cond on = Predicate("M.");
    while (on.Ours.find("SELECT") != std::string::npos)
      on = Predicate("M.");
    if (G.Chance(40)) on = Join(on, "AND", Same("L.Q > " + Int(-5, 60)));
    if (G.Chance(20)) on = Same("L.Q < " + Int(-5, 60));
    std::string from;
    switch (G.Pick(3)) {
      case 0:
        from = "M LEFT JOIN L ON M.K = L.P AND ";
        break;
      case 1:
        from = "L RIGHT JOIN M ON L.P = M.K AND ";
        break;
      default:
        from = "M FULL JOIN L ON M.K = L.P AND ";
        break;
    }
    const std::string select = "SELECT M.ID, M.A, L.P, L.Q FROM ";
    c.Ours = select + from + "(" + on.Ours + ")";
    c.Theirs = select + from + "(" + on.Theirs + ")";
    if (G.Chance(50)) {
      const Cond w = Predicate("M.");
      const std::string empty = G.Chance(30) ? " OR L.P IS NULL" : "";
      c.Ours += " WHERE " + w.Ours + empty;
      c.Theirs += " WHERE " + w.Theirs + empty;
    }
    return c;
  }

  // An UPDATE whose sub-queries read the table it changes: the rows to
  // change are chosen before the first change, and a value taken from
  // other rows of the table reads a column the UPDATE does not write.
  Case UpdateFromItself() {
    Case c;
    c.Shape = "update, sub-query over itself";
    c.Write = true;
    const Cond w = WithIdRange(Where());
    switch (G.Pick(4)) {
      case 0:
        c.Ours = c.Theirs = "UPDATE M SET B = (SELECT MAX(x.A) FROM M x WHERE x.K = M.K) WHERE ";
        break;
      case 1:
        c.Ours = c.Theirs = "UPDATE M SET A = A + 1 WHERE K IN (SELECT x.K FROM M x WHERE x.A < " +
                            AValue() + ") AND ";
        break;
      case 2:
        c.Ours = c.Theirs =
            "UPDATE M SET A = A - 1 WHERE EXISTS (SELECT * FROM M x WHERE x.K = M.K AND x.A > M.A "
            "+ " +
            Int(0, 300) + ") AND ";
        break;
      default:
        c.Ours = c.Theirs =
            "UPDATE M SET B = (SELECT COUNT(*) FROM M x WHERE x.K = M.K AND x.ID < M.ID) WHERE ";
        break;
    }
    c.Ours += "(" + w.Ours + ")";
    c.Theirs += "(" + w.Theirs + ")";
    return c;
  }

  // NULL inside value lists, in the bounds of BETWEEN and as the operand
  // of a simple CASE; lists and bounds of columns; sub-queries that give
  // no row, over which NOT IN, ALL and NOT EXISTS hold even for a NULL.
  Case NullsInLists() {
    Case c;
    c.Shape = "nulls in lists";
    Cond s;
    const std::string k = KeyValue();
    switch (G.Pick(9)) {
      case 0:
        s = Same("K " + std::string(G.Chance(50) ? "NOT IN" : "IN") + " (" + k + ", NULL)");
        break;
      case 1:
        s = Same("A " + std::string(G.Chance(30) ? "NOT IN" : "IN") + " (K, K + " + Int(1, 3) +
                 ", -K, " + AValue() + ")");
        break;
      case 2: {
        const bool negated = G.Chance(30);
        const std::string hi = "K + " + Int(0, 200);
        s = {std::string("A ") + (negated ? "NOT " : "") + "BETWEEN K AND " + hi,
             std::string(negated ? "NOT " : "") + TheirBetween("A", "K", hi)};
        break;
      }
      case 3:
        // No row of L has a negative key.
        s = Same(std::string(G.Chance(50) ? "A" : "K") + " NOT IN (SELECT Q FROM L WHERE P < 0)");
        break;
      case 4: {
        static const char* const kOps[] = {">", "<", "=", "<>"};
        const std::string op = kOps[G.Pick(4)];
        const bool all = G.Chance(50);
        // An empty set: ALL holds and ANY fails, whatever A is.
        s = {"A " + op + (all ? " ALL" : " ANY") + " (SELECT Q FROM L WHERE P < 0)",
             all ? "1" : "0"};
        break;
      }
      case 5:
        s = Same("NULL " + std::string(G.Chance(50) ? "NOT IN" : "IN") +
                 " (SELECT P FROM L WHERE Q > " + Int(-5, 70) + ")");
        break;
      case 6:
        s = Same("(CASE K WHEN NULL THEN 1 WHEN " + k + " THEN 2 ELSE 3 END) = " + Int(1, 3));
        break;
      case 7:
        s = Same("K IN (NULL)");
        break;
      default:
        s = Same("K " + std::string(G.Chance(50) ? "NOT IN" : "IN") +
                 " (SELECT x.K FROM M x WHERE x.A > " + Int(400, 520) + ")");
        break;
    }
    if (G.Chance(20)) s = {"NOT (" + s.Ours + ")", "NOT (" + s.Theirs + ")"};
    Cond w = s;
    if (G.Chance(50)) w = Join(s, G.Chance(75) ? "AND" : "OR", Predicate());
    c.Ours = "SELECT ID, K, A FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, K, A FROM M WHERE " + w.Theirs;
    return c;
  }

  // Chains of the multiplying operators, which associate to the left,
  // mixed with the adding ones, signs and whole numbers with fractions.
  Case OperatorChains() {
    Case c;
    c.Shape = "operator chains";
    static const Expr kExprs[] = {
        {"A DIV 7 * 2", "A / 7 * 2"},
        {"A MOD 7 MOD 3", "A % 7 % 3"},
        {"A * 3 DIV 4", "A * 3 / 4"},
        {"A DIV 3 DIV 2", "A / 3 / 2"},
        {"K * 10 MOD 7 + 1", "K * 10 % 7 + 1"},
        {"-A MOD 7", "-A % 7"},
        {"-A DIV 7", "-A / 7"},
        {"A DIV -3", "A / -3"},
        {"A - K - ID + 1", "A - K - ID + 1"},
        {"A - K + ID - 1", "A - K + ID - 1"},
        {"A / 8 / 2", "A * 1.0 / 8 / 2"},
        {"A / 8 * 2", "A * 1.0 / 8 * 2"},
        {"A * 0.5", "A * 0.5"},
        {"A + 1.25", "A + 1.25"},
        {"B + K * 2", "B + K * 2"},
        {"B - A / 4", "B - A * 1.0 / 4"},
        {"2 * -A", "2 * -A"},
        {"-(-K)", "-(-K)"},
        {"K - -A", "K - -A"},
        {"1 - (A - (K - 1))", "1 - (A - (K - 1))"},
    };
    const size_t n = std::size(kExprs);
    const Expr& a = kExprs[static_cast<size_t>(G.Pick(static_cast<int>(n)))];
    const Expr& b = kExprs[static_cast<size_t>(G.Pick(static_cast<int>(n)))];
    Cond w = Where();
    if (G.Chance(50)) {
      // A fraction against a whole column, and the chain as a condition.
      static const char* const kTests[] = {"A > 10.5",   "A < -99.5",         "B = 3",
                                           "B <= 12.25", "B IN (1, 2.5, -3)", "A IN (2.0, 3.5)"};
      w = Join(w, "AND", Same(kTests[G.Pick(6)]));
    }
    if (G.Chance(40)) {
      const std::string v = AValue();
      w = Join(w, "AND", Cond{std::string(a.Ours) + " > " + v, std::string(a.Theirs) + " > " + v});
    }
    c.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM M WHERE " + w.Ours;
    c.Theirs =
        std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM M WHERE " + w.Theirs;
    return c;
  }

  // Aggregates inside expressions of the select list and of HAVING, and a
  // HAVING condition with a sub-query over the group's key.
  Case GroupedArithmetic() {
    Case c;
    c.Shape = "grouped arithmetic";
    static const Expr kExprs[] = {
        {"SUM(A) + COUNT(*)", "SUM(A) + COUNT(*)"},
        {"MAX(A) * 2 - MIN(A)", "MAX(A) * 2 - MIN(A)"},
        {"SUM(A) / COUNT(*)", "SUM(A) * 1.0 / COUNT(*)"},
        {"SUM(A) DIV COUNT(*)", "SUM(A) / COUNT(*)"},
        {"AVG(B) + 1", "AVG(B) + 1"},
        {"COUNT(A) - COUNT(*)", "COUNT(A) - COUNT(*)"},
        {"MAX(B) - MIN(A)", "MAX(B) - MIN(A)"},
        {"-SUM(A)", "-SUM(A)"},
        {"ABS(SUM(A - K))", "abs(SUM(A - K))"},
        {"SUM(A) MOD 10", "SUM(A) % 10"},
        {"COUNT(*) * 2 + 1", "COUNT(*) * 2 + 1"},
        {"AVG(A) * COUNT(A)", "AVG(A) * COUNT(A)"},
    };
    const size_t n = std::size(kExprs);
    const Expr& a = kExprs[static_cast<size_t>(G.Pick(static_cast<int>(n)))];
    const Expr& b = kExprs[static_cast<size_t>(G.Pick(static_cast<int>(n)))];
    const Cond w = Where();
    std::string having;
    Cond h;
    switch (G.Pick(7)) {
      case 0:
        h = Same("SUM(A) / COUNT(*) > " + Int(-100, 100));
        h.Theirs = "SUM(A) * 1.0 / COUNT(*) > " + h.Ours.substr(h.Ours.rfind(' ') + 1);
        break;
      case 1:
        h = Same("MAX(A) - MIN(A) < " + Int(0, 900) + " OR COUNT(*) = 1");
        break;
      case 2:
        h = Same("K IN (SELECT P FROM L WHERE Q > " + Int(-5, 60) + ")");
        break;
      case 3:
        h = Same(std::string(G.Chance(30) ? "NOT " : "") +
                 "EXISTS (SELECT * FROM L WHERE L.P = M.K AND L.Q > " + Int(-5, 60) + ")");
        break;
      case 4:
        h = Same("COUNT(*) > " + Int(1, 5) + " AND K IS NOT NULL");
        break;
      case 5:
        h = Same("COUNT(*) " + std::string(G.Chance(30) ? "NOT IN" : "IN") +
                 " (SELECT Q FROM L WHERE P < " + Int(-1, 40) + ")");
        break;
      default:
        break;
    }
    c.Ours = std::string("SELECT K, ") + a.Ours + ", " + b.Ours + " FROM M WHERE " + w.Ours +
             " GROUP BY K" + (h.Ours.empty() ? "" : " HAVING " + h.Ours);
    c.Theirs = std::string("SELECT K, ") + a.Theirs + ", " + b.Theirs + " FROM M WHERE " +
               w.Theirs + " GROUP BY K" + (h.Theirs.empty() ? "" : " HAVING " + h.Theirs) +
               " ORDER BY 1";
    c.KeyColumns = 1;
    return c;
  }

  // Sub-queries inside sub-queries, the inner ones reading the row of the
  // sub-query around them.
  Case NestedSubQueries() {
    Case c;
    c.Shape = "nested sub-queries";
    const std::string q = Int(-5, 60);
    Cond s;
    switch (G.Pick(5)) {
      case 0:
        s = Same("K IN (SELECT P FROM L WHERE Q IN (SELECT x.A FROM M x WHERE x.K = L.P))");
        break;
      case 1:
        s = Same(
            "EXISTS (SELECT * FROM L WHERE L.P = M.K AND EXISTS (SELECT * FROM M x WHERE "
            "x.K = L.Q AND x.A > L.P))");
        break;
      case 2:
        s = Same("K IN (SELECT P FROM L WHERE Q > " + q +
                 " AND P NOT IN (SELECT x.K FROM M x WHERE x.A > " + Int(300, 520) + "))");
        break;
      case 3:
        s = Same(
            "NOT EXISTS (SELECT * FROM L WHERE L.P = M.K AND L.Q IN (SELECT x.A FROM M x "
            "WHERE x.K = L.P AND x.A IS NOT NULL))");
        break;
      default: {
        const std::string rows =
            "SELECT 1 FROM M x WHERE x.K = M.K AND x.ID <> M.ID AND x.A IS NOT NULL AND EXISTS "
            "(SELECT * FROM L WHERE L.P = x.K AND L.Q > " +
            q + ")";
        s = {"A > ALL (SELECT x.A" + rows.substr(8) + ")",
             "(CASE WHEN NOT EXISTS (" + rows +
                 ") THEN 1 WHEN M.A IS NULL THEN NULL WHEN EXISTS (" + rows +
                 " AND NOT (M.A > x.A)) THEN 0 ELSE 1 END)"};
        break;
      }
    }
    if (G.Chance(20)) s = {"NOT (" + s.Ours + ")", "NOT (" + s.Theirs + ")"};
    // A range of ids, so that on many rows the sub-queries run for a part.
    const std::string lo = IdValue();
    const Cond w = Join(
        Where(), "AND",
        Same("ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.RowCount() / 20 + 5)));
    c.Ours = "SELECT ID, K, A FROM M WHERE " + s.Ours + " AND " + w.Ours;
    c.Theirs = "SELECT ID, K, A FROM M WHERE " + s.Theirs + " AND " + w.Theirs;
    return c;
  }

  // The main table joined to itself on its nullable key: a NULL key finds
  // no partner, and a left join keeps its row with an empty side.
  Case SelfJoin() {
    Case c;
    c.Shape = "self join";
    const int lo = std::stoi(IdValue());
    const std::string range =
        "a.ID BETWEEN " + std::to_string(lo) + " AND " + std::to_string(lo + G.Between(0, 12));
    const int other = std::stoi(IdValue());
    const std::string partners = "b.ID BETWEEN " + std::to_string(other) + " AND " +
                                 std::to_string(other + G.Between(0, G.RowCount() / 10 + 5));
    static const char* const kOn[] = {"a.K = b.K", "a.K = b.K + 1", "a.A = b.A", "a.W = b.W",
                                      "a.K = b.K AND a.A < b.A"};
    const std::string on = kOn[G.Pick(5)];
    const bool left = G.Chance(50);
    c.Ours = c.Theirs = "SELECT a.ID, b.ID, a.K, b.A FROM M a " +
                        std::string(left ? "LEFT" : "INNER") + " JOIN M b ON " + on + " AND " +
                        partners + " WHERE " + range;
    if (G.Chance(30)) {
      c.Ours += " AND b.ID IS NULL";
      c.Theirs += " AND b.ID IS NULL";
    }
    return c;
  }

  // Writes whose later rows meet what the earlier ones wrote: a key moved
  // forward in the direction an index over it is walked, and rows copied
  // into the range the copy reads. Each row changes once, each copy is
  // made once; the ids stay unique.
  Case MovingRows() {
    Case c;
    c.Shape = "moving rows";
    c.Write = true;
    const int lo = std::stoi(IdValue());
    const int32_t last = G.LastId();
    const std::string narrow = "K = " + KeyValue() + " AND A > " + Int(0, 520);
    switch (G.Pick(6)) {
      case 0: {
        const int32_t span = std::max(1, last - lo + 1);
        const int32_t first = G.NextIds(span);
        c.Ours = c.Theirs = "UPDATE M SET ID = ID + " + std::to_string(first - lo) +
                            " WHERE ID >= " + std::to_string(lo) + " AND " + narrow;
        break;
      }
      case 1: {
        const std::string x = AValue();
        c.Ours = c.Theirs = "UPDATE M SET A = A + " + Int(1, 60) + " WHERE A >= " + x +
                            " AND A <= " + std::to_string(std::stoi(x) + G.Between(0, 300));
        break;
      }
      case 2: {
        const std::string x = AValue();
        c.Ours = c.Theirs = "UPDATE M SET A = A - " + Int(1, 60) + " WHERE A <= " + x +
                            " AND A >= " + std::to_string(std::stoi(x) - G.Between(0, 300));
        break;
      }
      case 5:
        // The keys the sub-query gives are those before the first change.
        c.Ours = c.Theirs = "UPDATE M SET K = K + 1 WHERE K IN (SELECT x.K FROM M x WHERE x.A > " +
                            Int(300, 520) + ")";
        break;
      case 3:
        c.Ours = c.Theirs = "UPDATE M SET K = K + 1 WHERE K >= " + KeyValue() + " AND ID BETWEEN " +
                            std::to_string(lo) + " AND " + std::to_string(lo + G.RowCount() / 10);
        break;
      default: {
        const int32_t span = std::max(1, last - lo + 1);
        const int32_t first = G.NextIds(span);
        c.Shape = "moving rows, insert";
        c.Ours = c.Theirs = "INSERT INTO M SELECT ID + " + std::to_string(first - lo) +
                            ", K, A, B, W, S, D FROM M WHERE ID >= " + std::to_string(lo) +
                            " AND " + narrow;
        break;
      }
    }
    return c;
  }

  // Text functions at their edges: places before and past the text, a
  // length of zero, empty texts and NULLs, and CAST of texts that are no
  // number to a whole number, which gives NULL.
  // A text of X: a word (the Hungarian letters among its own), now and then
  // with blanks before or after it, empty, of blanks only or NULL. Words
  // for S leave out ő and ű, which a literal holds as wide text, compared
  // so where S is not.
  std::pair<std::optional<std::string>, std::optional<std::string>> BlankText(bool Ansi) {
    if (G.Chance(8)) return {std::nullopt, std::nullopt};
    static const char* const kPads[] = {"", "", "", " ", "  "};
    const std::string before = kPads[G.Pick(5)], after = kPads[G.Pick(5)];
    if (G.Chance(10)) return {before + after, before + after};
    const std::string inner = BlankWord(Ansi);
    if (Ansi)
      return {before + Generator::Lowered(inner) + after,
              before + Generator::Lowered(inner) + after};
    auto [ours, theirs] = G.Spell(inner);
    return {before + ours + after, before + theirs + after};
  }
  // Few words, so that X holds each with several paddings and the
  // literals meet them.
  std::string BlankWord(bool Ansi) {
    while (FBlankWords.size() < 8)
      FBlankWords.push_back(G.InnerWord());
    std::string inner = FBlankWords[static_cast<size_t>(G.Pick(8))];
    while (Ansi && inner.find_first_of("WX") != std::string::npos)
      inner = G.Chance(50) ? FBlankWords[static_cast<size_t>(G.Pick(8))] : G.InnerWord();
    return inner;
  }

  std::vector<Param> BlankRow(int32_t Id) {
    const std::string id = std::to_string(Id);
    auto [wo, wt] = BlankText(false);
    auto [so, st] = BlankText(true);
    return {Param{"ID", kTdbColLongInt, id, id}, Param{"W", kTdbColWideString, wo, wt},
            Param{"S", kTdbColString, so, st}};
  }

  // One test of a text of X (Column W or S, Prefix the alias with its
  // point): comparisons with literals that have blanks at their ends or
  // are a word's first letters, LIKE with the jokers at either end, TRIM
  // and CHAR_LENGTH.
  Cond BlankCondition(const std::string& Prefix, const std::string& Column) {
    const bool ansi = Column == "S";
    const std::string x = Prefix + Column;
    const std::string collation = ansi ? " COLLATE TDBA" : " COLLATE TDB";
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[G.Pick(6)];
    std::string inner = BlankWord(ansi);
    if (G.Chance(30)) inner = inner.substr(0, static_cast<size_t>(G.Between(1, 2)));
    auto [word, theirWord] =
        ansi ? std::pair{Generator::Lowered(inner), Generator::Lowered(inner)} : G.Spell(inner);
    static const char* const kPads[] = {"", " ", "  "};
    const std::string before = G.Chance(25) ? kPads[G.Pick(3)] : "";
    const std::string after = kPads[G.Pick(3)];
    switch (G.Pick(9)) {
      case 0:
      case 1:
        return {x + " " + op + " '" + before + word + after + "'",
                x + " " + op + " '" + before + theirWord + after + "'"};
      case 2: {
        static const char* const kForms[] = {"#%",  "%#",  "% ",  " %",   "#_%",
                                             "_#%", "%#_", "#% ", "%# %", "_%"};
        const std::string form = kForms[G.Pick(static_cast<int>(std::size(kForms)))];
        std::string ours, theirs;
        for (char c : form) {
          ours += c == '#' ? word : std::string(1, c);
          theirs += c == '#' ? theirWord : std::string(1, c);
        }
        const bool negated = G.Chance(25);
        return {x + (negated ? " NOT LIKE '" : " LIKE '") + ours + "'",
                "COALESCE(" + LikeOf(Column) + "(" + x + ", '" + theirs +
                    "'), 0) = " + (negated ? "0" : "1")};
      }
      case 3: {
        static const char* const kTrims[][2] = {{"TRIM(#)", "trim(#)"},
                                                {"TRIM(LEADING ' ' FROM #)", "ltrim(#, ' ')"},
                                                {"TRIM(TRAILING ' ' FROM #)", "rtrim(#, ' ')"},
                                                {"TRIM(BOTH ' ' FROM #)", "trim(#, ' ')"}};
        const auto& t = kTrims[G.Pick(4)];
        std::string ours = t[0], theirs = t[1];
        ours.replace(ours.find('#'), 1, x);
        theirs.replace(theirs.find('#'), 1, x);
        return {ours + " " + op + " '" + before + word + after + "'",
                theirs + collation + " " + op + " '" + before + theirWord + after + "'"};
      }
      case 4: {
        const std::string n = Int(0, 9);
        return {"CHAR_LENGTH(" + x + ") " + op + " " + n, "length(" + x + ") " + op + " " + n};
      }
      case 5: {
        static const char* const kTests[] = {" = ''",   " = ' '",   " <> ''",      " > ''",
                                             " < ' a'", " IS NULL", " IS NOT NULL"};
        return Same(x + kTests[G.Pick(static_cast<int>(std::size(kTests)))]);
      }
      case 6: {
        const std::string between = G.Chance(30) ? " NOT BETWEEN '" : " BETWEEN '";
        return {x + between + before + word + "' AND '" + word + after + "z'",
                x + between + before + theirWord + "' AND '" + theirWord + after + "z'"};
      }
      case 7: {
        const std::string otherInner = BlankWord(ansi);
        auto [other, theirOther] =
            ansi ? std::pair{Generator::Lowered(otherInner), Generator::Lowered(otherInner)}
                 : G.Spell(otherInner);
        return {x + " IN ('" + word + after + "', ' " + other + "', '')",
                x + " IN ('" + theirWord + after + "', ' " + theirOther + "', '')"};
      }
      default:
        return Same(Prefix + "ID " + op + " " + Int(1, 60));
    }
  }

  Cond BlankWhere(const std::string& Prefix = "") {
    Cond c = BlankCondition(Prefix, G.Chance(60) ? "W" : "S");
    if (G.Chance(40))
      c = Join(c, G.Chance(75) ? "AND" : "OR", BlankCondition(Prefix, G.Chance(50) ? "W" : "S"));
    return c;
  }

  // Texts with blanks at their ends: a blank is a character like any
  // other, so "ab " is neither "ab" nor " ab", sorts after "ab" and before
  // "aba", and a range of an index over a word's first letters keeps the
  // texts that go on with blanks.
  Case BlankTexts() {
    Case c;
    c.Shape = "texts with blanks";
    c.After = "SELECT ID, W, S FROM X";
    static const Expr kExprs[] = {
        {"W", "W"},
        {"S", "S"},
        {"'[' || W || ']'", "'[' || W || ']'"},
        {"CHAR_LENGTH(W)", "length(W)"},
        {"CHAR_LENGTH(S)", "length(S)"},
        {"TRIM(W)", "trim(W)"},
        {"TRIM(TRAILING ' ' FROM S) || '|'", "rtrim(S, ' ') || '|'"},
        {"TRIM(LEADING ' ' FROM W) || '|'", "ltrim(W, ' ') || '|'"},
        {"UPPER(S) || '|'", "S || '|'"},
        {"SUBSTRING(W FROM 2 FOR 2) || '|'", "tdb_substr(W, 2, 2) || '|'"},
        {"CHAR_LENGTH(TRIM(S))", "length(trim(S))"},
        {"S || W", "S || W"},
    };
    const Cond w = BlankWhere();
    const auto pick = [&] { return kExprs[G.Pick(static_cast<int>(std::size(kExprs)))]; };
    switch (G.Pick(10)) {
      case 0:
      case 1: {
        const Expr a = pick(), b = pick();
        c.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM X WHERE " + w.Ours;
        c.Theirs =
            std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM X WHERE " + w.Theirs;
        return c;
      }
      case 2: {
        const std::string column = G.Chance(50) ? "W" : "S";
        const std::string dir = G.Chance(30) ? " DESC" : "";
        c.Ours = "SELECT " + column + ", ID FROM X WHERE " + w.Ours + " ORDER BY " + column + dir +
                 ", ID";
        c.Theirs = "SELECT " + column + ", ID FROM X WHERE " + w.Theirs + " ORDER BY " + column +
                   dir + ", ID";
        c.KeyColumns = 2;
        return c;
      }
      case 3: {
        const std::string column = G.Chance(50) ? "W" : "S";
        c.Ours = "SELECT " + column + ", COUNT(*), MIN(ID) FROM X WHERE " + w.Ours + " GROUP BY " +
                 column;
        c.Theirs = "SELECT " + column + ", COUNT(*), MIN(ID) FROM X WHERE " + w.Theirs +
                   " GROUP BY " + column + " ORDER BY 1";
        c.KeyColumns = 1;
        return c;
      }
      case 4: {
        const bool ansi = G.Chance(50);
        const std::string column = ansi ? "S" : "W";
        c.Ours = "SELECT DISTINCT TRIM(" + column + ") FROM X WHERE " + w.Ours;
        c.Theirs = "SELECT DISTINCT trim(" + column + ")" +
                   (ansi ? " COLLATE TDBA" : " COLLATE TDB") + " FROM X WHERE " + w.Theirs;
        return c;
      }
      case 5:
        c.Ours = "SELECT MIN(W), MAX(W), MIN(S), MAX(S), COUNT(W), COUNT(*) FROM X WHERE " + w.Ours;
        c.Theirs =
            "SELECT MIN(W), MAX(W), MIN(S), MAX(S), COUNT(W), COUNT(*) FROM X WHERE " + w.Theirs;
        return c;
      case 6: {
        // A sub-query and a join over the same table, on the same column:
        // both sides compare by its collation.
        const std::string column = G.Chance(50) ? "W" : "S";
        const Cond inner = BlankWhere("y.");
        if (G.Chance(50)) {
          const std::string in = G.Chance(30) ? " NOT IN" : " IN";
          c.Ours = "SELECT ID, " + column + " FROM X WHERE " + column + in + " (SELECT y." +
                   column + " FROM X y WHERE " + inner.Ours + ")";
          c.Theirs = "SELECT ID, " + column + " FROM X WHERE " + column + in + " (SELECT y." +
                     column + " FROM X y WHERE " + inner.Theirs + ")";
        } else {
          c.Ours = "SELECT a.ID, y.ID FROM X a INNER JOIN X y ON a." + column + " = y." + column +
                   " WHERE " + inner.Ours;
          c.Theirs = "SELECT a.ID, y.ID FROM X a INNER JOIN X y ON a." + column + " = y." + column +
                     " WHERE " + inner.Theirs;
        }
        return c;
      }
      case 8: {
        // A parameter takes the column's type: its blanks count as the
        // column's own do, in every run of the prepared statement.
        const bool ansi = G.Chance(40);
        const std::string column = ansi ? "S" : "W";
        static const char* const kTests[][2] = {{" = :P", " = :P"},
                                                {" < :P", " < :P"},
                                                {" >= :P", " >= :P"},
                                                {" LIKE :P", ""},
                                                {" NOT LIKE :P", ""}};
        const auto& test = kTests[G.Pick(static_cast<int>(std::size(kTests)))];
        c.Ours = "SELECT ID, " + column + " FROM X WHERE " + column + test[0];
        c.Theirs = "SELECT ID, " + column + " FROM X WHERE " +
                   (test[1][0] != 0
                        ? column + test[1]
                        : "COALESCE(" + LikeOf(column) + "(" + column + ", :P), 0) = " +
                              (std::string(test[0]).find("NOT") != std::string::npos ? "0" : "1"));
        const bool like = test[1][0] == 0;
        c.Runs.clear();
        const int runs = G.Between(1, 3);
        for (int r = 0; r < runs; ++r) {
          auto [ours, theirs] = BlankText(ansi);
          if (like && ours && G.Chance(60)) {
            const bool front = G.Chance(50);
            ours = front ? "%" + *ours : *ours + "%";
            theirs = front ? "%" + *theirs : *theirs + "%";
          }
          c.Runs.push_back({Param{"P", ansi ? kTdbColString : kTdbColWideString, ours, theirs}});
        }
        return c;
      }
      case 9: {
        // Set operations keep "ab" and "ab " apart.
        static const char* const kOps[] = {" UNION ", " EXCEPT ", " INTERSECT ", " UNION ALL "};
        const std::string op = kOps[G.Pick(static_cast<int>(std::size(kOps)))];
        const Cond inner = BlankWhere("y.");
        c.Ours = "SELECT W FROM X WHERE " + w.Ours + op + "SELECT y.W FROM X y WHERE " + inner.Ours;
        c.Theirs =
            "SELECT W FROM X WHERE " + w.Theirs + op + "SELECT y.W FROM X y WHERE " + inner.Theirs;
        return c;
      }
      default: {
        // Blanks written: trimmed, or put back at one end.
        static const Expr kSets[] = {
            {"W = TRIM(W) || ' '", "W = trim(W) || ' '"},
            {"S = ' ' || TRIM(S)", "S = ' ' || trim(S)"},
            {"W = TRIM(TRAILING ' ' FROM W)", "W = rtrim(W, ' ')"},
            {"S = TRIM(LEADING ' ' FROM S), W = W", "S = ltrim(S, ' '), W = W"},
            {"W = ''", "W = ''"},
        };
        const Expr& s = kSets[G.Pick(static_cast<int>(std::size(kSets)))];
        c.Write = true;
        c.Ours = std::string("UPDATE X SET ") + s.Ours + " WHERE " + w.Ours;
        c.Theirs = std::string("UPDATE X SET ") + s.Theirs + " WHERE " + w.Theirs;
        return c;
      }
    }
  }

  // A row of R: long texts made of the words of X, never NULL, since a
  // long text holds no NULL of its own (written, it is the empty text).
  std::vector<Param> LongRow(int32_t Id) {
    const std::string id = std::to_string(Id);
    const std::string k = std::to_string(G.Between(0, 5));
    auto [mo, mt] = BlankText(true);
    auto [vo, vt] = BlankText(false);
    return {Param{"ID", kTdbColLongInt, id, id}, Param{"K", kTdbColLongInt, k, k},
            Param{"M", kTdbColString, mo.value_or(""), mt.value_or("")},
            Param{"V", kTdbColWideString, vo.value_or(""), vt.value_or("")}};
  }

  // One test of the long texts of R (Prefix its alias with the point).
  Cond LongCondition(const std::string& Prefix) {
    const bool ansi = G.Chance(50);
    std::string x = Prefix + (ansi ? "M" : "V");
    // A text computed from a long text compares as the long text does.
    std::string theirX = x;
    switch (G.Pick(8)) {
      case 0:
        theirX = x + " || ' '";
        x += " || ' '";
        break;
      case 1:
        x = "TRIM(" + x + ")";
        theirX = "trim(" + theirX + ", ' ')";
        break;
      case 2:
        x = "LOWER(" + x + ")";
        theirX = "lower(" + theirX + ")";
        break;
      default:
        break;
    }
    // SQLite compares a computed text by its bytes unless told otherwise.
    const std::string theirCmp = theirX == Prefix + (ansi ? "M" : "V")
                                     ? theirX
                                     : "(" + theirX + ") COLLATE " + (ansi ? "TDBA" : "TDB");
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[G.Pick(6)];
    const std::string inner = BlankWord(ansi);
    auto [word, theirWord] =
        ansi ? std::pair{Generator::Lowered(inner), Generator::Lowered(inner)} : G.Spell(inner);
    switch (G.Pick(6)) {
      case 0:
      case 1:
        return {x + " " + op + " '" + word + "'", theirCmp + " " + op + " '" + theirWord + "'"};
      case 2: {
        static const char* const kForms[] = {"#%", "%#", "%# %", "_#%", "%"};
        const std::string form = kForms[G.Pick(static_cast<int>(std::size(kForms)))];
        std::string ours, theirs;
        for (char c : form) {
          ours += c == '#' ? word : std::string(1, c);
          theirs += c == '#' ? theirWord : std::string(1, c);
        }
        const bool negated = G.Chance(25);
        return {x + (negated ? " NOT LIKE '" : " LIKE '") + ours + "'",
                "COALESCE(" + std::string(ansi ? "tdb_likea" : "tdb_like") + "(" + theirX + ", '" +
                    theirs + "'), 0) = " + (negated ? "0" : "1")};
      }
      case 3: {
        const std::string n = Int(0, 9);
        return {"CHAR_LENGTH(" + x + ") " + op + " " + n, "length(" + theirX + ") " + op + " " + n};
      }
      case 4: {
        const std::string eq = G.Chance(50) ? " = ''" : " <> ''";
        return {x + eq, theirCmp + eq};
      }
      default:
        return Same(Prefix + "K " + op + " " + Int(0, 5));
    }
  }

  // Long texts (a memo of ANSI text M, one of wide text V) where a text
  // may stand: compared with literals, with texts of X and with each
  // other, matched, measured, read by sub-queries on either side, joined,
  // copied and written. A long text's comparisons are those of its kind of
  // text; the statements read them back through CAST.
  Case LongTexts() {
    Case c;
    c.Shape = "long texts";
    c.After = "SELECT ID, K, CAST(M AS VARCHAR(80)), CAST(V AS VARWCHAR(80)) FROM R";
    Cond w = LongCondition("");
    if (G.Chance(40)) w = Join(w, G.Chance(75) ? "AND" : "OR", LongCondition(""));
    // Long texts, bare and computed, are result columns of their own.
    static const Expr kExprs[] = {
        {"CHAR_LENGTH(M)", "length(M)"},
        {"CHAR_LENGTH(V)", "length(V)"},
        {"CAST(M AS VARCHAR(80))", "M"},
        {"CAST(V AS VARWCHAR(80))", "V"},
        {"K", "K"},
        {"M", "M"},
        {"V", "V"},
        {"M || '!'", "M || '!'"},
        {"V || M", "V || M"},
        {"UPPER(V)", "upper(V)"},
        {"LOWER(M)", "lower(M)"},
        {"TRIM(M)", "trim(M, ' ')"},
        {"SUBSTRING(V FROM 2 FOR 4)", "tdb_substr(V, 2, 4)"},
        {"SUBSTRING(M FROM 3)", "tdb_substr(M, 3)"},
        {"CASE WHEN K > 2 THEN M ELSE 'kő' END", "CASE WHEN K > 2 THEN M ELSE 'kő' END"},
    };
    const auto pick = [&] { return kExprs[G.Pick(static_cast<int>(std::size(kExprs)))]; };
    // X's texts are NULL now and then; a long text never is.
    const bool ansi = G.Chance(50);
    const std::string mine = ansi ? "X.S" : "X.W", long_ = ansi ? "R.M" : "R.V";
    switch (G.Pick(8)) {
      case 0:
      case 1: {
        const Expr a = pick(), b = pick();
        if (G.Chance(35)) return OrderedByLongText(c, w, b);
        c.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM R WHERE " + w.Ours;
        c.Theirs =
            std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM R WHERE " + w.Theirs;
        if (G.Chance(40)) {
          const std::string order = G.Chance(50) ? " ORDER BY ID" : " ORDER BY 1 DESC";
          c.Ours += order;
          c.Theirs += order;
          c.KeyColumns = 1;
        }
        return c;
      }
      case 2: {
        // A wide text compared with an ANSI one compares as wide text.
        const std::string on =
            G.Chance(60) ? mine + " = " + long_ : (G.Chance(50) ? "X.W = R.M" : "X.S = R.V");
        const Cond rw = LongCondition("R.");
        c.Ours = "SELECT X.ID, R.ID FROM X INNER JOIN R ON " + on + " WHERE " + rw.Ours;
        c.Theirs = "SELECT X.ID, R.ID FROM X INNER JOIN R ON " + on +
                   (on.starts_with("X.S = R.V") ? " COLLATE TDB" : "") + " WHERE " + rw.Theirs;
        return c;
      }
      case 3: {
        const std::string in = G.Chance(30) ? " NOT IN" : " IN";
        c.Ours = "SELECT ID FROM X WHERE " + std::string(ansi ? "S" : "W") + in + " (SELECT " +
                 long_ + " FROM R WHERE " + w.Ours + ")";
        c.Theirs = "SELECT ID FROM X WHERE " + std::string(ansi ? "S" : "W") + in + " (SELECT " +
                   long_ + " FROM R WHERE " + w.Theirs + ")";
        return c;
      }
      case 4: {
        static const char* const kOps[] = {">", "<", "=", "<>", ">="};
        const std::string op = kOps[G.Pick(5)];
        const bool all = G.Chance(50);
        const std::string cmp = "(" + mine + " " + op + " " + long_ + ")";
        c.Ours = "SELECT ID FROM X WHERE " + mine + " " + op + (all ? " ALL" : " ANY") +
                 " (SELECT " + long_ + " FROM R WHERE " + w.Ours + ")";
        const std::string from = " FROM R WHERE (" + w.Theirs + ")";
        c.Theirs = "SELECT ID FROM X WHERE " +
                   (all ? "CASE WHEN EXISTS (SELECT 1" + from + " AND NOT " + cmp +
                              ") THEN 0 WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                              " IS NULL) THEN NULL ELSE 1 END"
                        : "CASE WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                              ") THEN 1 WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                              " IS NULL) THEN NULL ELSE 0 END");
        return c;
      }
      case 5: {
        const std::string in = G.Chance(30) ? " NOT IN" : " IN";
        c.Ours = "SELECT ID, K FROM R WHERE " + std::string(ansi ? "M" : "V") + in + " (SELECT " +
                 mine + " FROM X WHERE " + mine + " IS NOT NULL) AND " + w.Ours;
        c.Theirs = "SELECT ID, K FROM R WHERE " + std::string(ansi ? "M" : "V") + in + " (SELECT " +
                   mine + " FROM X WHERE " + mine + " IS NOT NULL) AND " + w.Theirs;
        return c;
      }
      case 6: {
        // Copied in from X, whose NULL becomes the empty text.
        c.Write = true;
        const std::string id = std::to_string(FLongIds);
        FLongIds += 100;
        const Cond xw = BlankWhere("");
        c.Ours =
            "INSERT INTO R (ID, K, M, V) SELECT ID + " + id + ", 9, S, W FROM X WHERE " + xw.Ours;
        c.Theirs = "INSERT INTO R (ID, K, M, V) SELECT ID + " + id +
                   ", 9, COALESCE(S, ''), COALESCE(W, '') FROM X WHERE " + xw.Theirs;
        return c;
      }
      default: {
        // Short texts only, so that the next write keeps them short too.
        static const Expr kSets[] = {
            {"M = V", "M = V"},
            {"V = M || '!'", "V = M || '!'"},
            {"M = 'új', V = V", "M = 'új', V = V"},
            {"V = 'kő ' || V, M = M || ' '", "V = 'kő ' || V, M = M || ' '"},
        };
        const Expr& s = kSets[G.Pick(static_cast<int>(std::size(kSets)))];
        c.Write = true;
        c.Ours = std::string("UPDATE R SET ") + s.Ours +
                 " WHERE CHAR_LENGTH(M) + CHAR_LENGTH(V) < 30 AND (" + w.Ours + ")";
        c.Theirs = std::string("UPDATE R SET ") + s.Theirs +
                   " WHERE length(M) + length(V) < 30 AND (" + w.Theirs + ")";
        return c;
      }
    }
  }

  static constexpr const char* kOrderedByLongText = "long texts, ordered";

  // Rows ordered by a long text, bare or computed, and then by ID: by the
  // whole text under the collation of its kind, which SQLite is given for
  // a computed one. A text that begins with many equal characters is
  // ordered by what follows them.
  Case OrderedByLongText(Case C, const Cond& W, const Expr& Other) {
    C.Shape = kOrderedByLongText;
    static const std::string kPrefix(70, 'a');
    struct LongKey {
      std::string Ours, Theirs;
      bool Ansi;
    };
    // Ansi: the key is an ANSI text; one made with a wide text is wide.
    const LongKey kKeys[] = {
        {"M", "M", true},
        {"V", "V", false},
        {"M || '!'", "M || '!'", true},
        // SQLite's collation takes lower-case texts.
        {"UPPER(V)", "lower(upper(V))", false},
        {"TRIM(M)", "trim(M, ' ')", true},
        {"V || M", "V || M", false},
        {"'" + kPrefix + "' || V", "'" + kPrefix + "' || V", false},
        {"'" + kPrefix + "' || M", "'" + kPrefix + "' || M", true},
        {"'" + kPrefix + "' || M || V", "'" + kPrefix + "' || M || V", false},
    };
    const LongKey& key = kKeys[G.Pick(static_cast<int>(std::size(kKeys)))];
    const bool bare = key.Ours.size() == 1;
    const std::string theirKey =
        bare ? key.Theirs
             : "(" + key.Theirs + ") COLLATE " + std::string(key.Ansi ? "TDBA" : "TDB");
    const std::string desc = G.Chance(50) ? " DESC" : "";
    const std::string top = G.Chance(20) ? Int(1, 6) : "";
    C.Ours = "SELECT " + (top.empty() ? "" : "TOP " + top + " ") + key.Ours + " AS T, ID, " +
             Other.Ours + " FROM R WHERE " + W.Ours + " ORDER BY T" + desc + ", ID";
    C.Theirs = "SELECT " + theirKey + " AS T, ID, " + Other.Theirs + " FROM R WHERE " + W.Theirs +
               " ORDER BY T" + desc + ", ID" + (top.empty() ? "" : " LIMIT " + top);
    C.KeyColumns = 2;
    return C;
  }

  // A query of the long texts ordered by one of them.
  Case LongTextsOrdered() {
    Case c;
    do
      c = LongTexts();
    while (c.Shape != kOrderedByLongText);
    return c;
  }

  // A write of the long texts: the rollback takes back what it stored.
  Case LongWrite() {
    Case c;
    do
      c = LongTexts();
    while (!c.Write);
    return c;
  }

  Case TextEdges() {
    Case c;
    c.Shape = "text edges";
    static const Expr kExprs[] = {
        {"SUBSTRING(W FROM 0)", "tdb_substr(W, 0)"},
        {"SUBSTRING(W FROM -1 FOR 2)", "tdb_substr(W, -1, 2)"},
        {"SUBSTRING(S FROM 2 FOR 0)", "tdb_substr(S, 2, 0)"},
        {"SUBSTRING(S FROM 30)", "tdb_substr(S, 30)"},
        {"SUBSTRING(W FROM CHAR_LENGTH(W))", "tdb_substr(W, length(W))"},
        {"SUBSTRING(W FROM CHAR_LENGTH(W) + 1)", "tdb_substr(W, length(W) + 1)"},
        {"CHAR_LENGTH(TRIM(S))", "length(trim(S))"},
        {"CHAR_LENGTH('')", "0"},
        {"'' || W || ''", "W"},
        {"UPPER(NULL || S)", "NULL"},
        {"TRIM(BOTH ' ' FROM ' ' || S || ' ')", "S"},
        {"CHAR_LENGTH(' ' || W || ' ')", "length(' ' || W || ' ')"},
        {"CAST(S AS INTEGER)", "CAST(NULL AS INTEGER)"},
        {"CAST('12' AS INTEGER) + K", "12 + K"},
        {"CAST(K AS DOUBLE) / 4", "K * 1.0 / 4"},
        {"SUBSTRING(W FROM K FOR K)", "tdb_substr(W, K, K)"},
    };
    static const Expr kTests[] = {
        {"SUBSTRING(W FROM 0) = ''", "tdb_substr(W, 0) = ''"},
        {"SUBSTRING(S FROM 1 FOR 0) = ''", "S IS NOT NULL"},
        {"W || '' = W", "W IS NOT NULL"},
        {"CHAR_LENGTH(W) = 0", "length(W) = 0"},
        {"TRIM(S) = S", "trim(S) = S"},
        {"CAST(S AS INTEGER) IS NULL", "1"},
    };
    return TwoOverM(c, kExprs, kTests);
  }

  // A DELETE whose sub-query reads the table it deletes from: the rows to
  // delete are those its condition accepts before the first is deleted.
  Case DeleteFromItself() {
    Case c;
    c.Shape = "delete, sub-query over itself";
    c.Write = true;
    const std::string lo = IdValue();
    const std::string range =
        "ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.RowCount() / 50 + 1);
    switch (G.Pick(3)) {
      case 0:
        // All but the first row of each key.
        c.Ours = c.Theirs =
            "DELETE FROM M WHERE EXISTS (SELECT * FROM M x WHERE x.K = M.K AND x.ID < M.ID) AND " +
            range;
        break;
      case 1:
        c.Ours = c.Theirs = "DELETE FROM M WHERE K IN (SELECT x.K FROM M x WHERE x.A > " +
                            Int(400, 520) + ") AND " + range;
        break;
      default:
        c.Ours = c.Theirs =
            "DELETE FROM M WHERE A >= ALL (SELECT x.A FROM M x WHERE x.K = M.K) AND " + range;
        c.Theirs =
            "DELETE FROM M WHERE (CASE WHEN EXISTS (SELECT 1 FROM M x WHERE x.K = M.K AND NOT "
            "(M.A >= x.A)) THEN 0 WHEN EXISTS (SELECT 1 FROM M x WHERE x.K = M.K AND (M.A >= x.A) "
            "IS NULL) THEN NULL ELSE 1 END) AND " +
            range;
        break;
    }
    return c;
  }

  // A word of W and S as the full-text search gives it, and as a LIKE over
  // the same columns: the columns hold one word each, so a word, a
  // wildcard word, several words joined by AND or OR and an excluded word
  // all have a LIKE of the same rows.
  Case Contains() {
    Case c;
    c.Shape = "contains";
    static const char* const kColumns[] = {"*", "W", "S", "W, S"};
    const std::string columns = kColumns[G.Pick(4)];
    const std::vector<std::string> searched = columns == "*" || columns == "W, S"
                                                  ? std::vector<std::string>{"W", "S"}
                                                  : std::vector<std::string>{columns};
    // One word or pattern: the search's spelling and SQLite's LIKE of it.
    auto word = [&]() -> Cond {
      const std::string inner = G.InnerWord();
      std::string ours, theirs;
      switch (G.Pick(4)) {
        case 0: {
          const std::string prefix = inner.substr(0, static_cast<size_t>(G.Between(1, 2)));
          ours = G.Spell(prefix).first + "*";
          theirs = Generator::Lowered(prefix) + "%";
          break;
        }
        case 1: {
          const auto at = static_cast<size_t>(G.Pick(static_cast<int>(inner.size())));
          ours = G.Spell(inner.substr(0, at)).first + "?" + G.Spell(inner.substr(at + 1)).first;
          theirs = Generator::Lowered(inner.substr(0, at)) + "_" +
                   Generator::Lowered(inner.substr(at + 1));
          break;
        }
        default:
          std::tie(ours, theirs) = G.Spell(inner);
          break;
      }
      std::string like;
      for (const std::string& column : searched)
        like += (like.empty() ? "" : " OR ") +
                // The dictionary holds the words as wide text, S's too.
                ("COALESCE(tdb_like(" + column + ", '" + theirs + "'), 0) = 1");
      return {ours, "(" + like + ")"};
    };
    Cond search = {"", ""};
    // A row holds two words at most: more terms would find nothing.
    const int terms = G.Chance(65) ? 1 : 2;
    for (int t = 0; t < terms; ++t) {
      Cond term;
      if (G.Chance(t > 0 ? 30 : 10)) {
        const Cond excluded = word();
        term = {"-" + excluded.Ours, "NOT " + excluded.Theirs};
      } else {
        term = word();
        const int alternatives = G.Pick(3);
        for (int a = 0; a < alternatives; ++a) {
          const Cond other = word();
          term = {term.Ours + (G.Chance(50) ? "+" : "/") + other.Ours,
                  term.Theirs + " OR " + other.Theirs};
        }
        term.Theirs = "(" + term.Theirs + ")";
      }
      search = t == 0 ? term
                      : Cond{search.Ours + (G.Chance(50) ? " " : ",") + term.Ours,
                             search.Theirs + " AND " + term.Theirs};
    }
    const bool negated = G.Chance(20);
    Cond w = {
        std::string(negated ? "NOT " : "") + "CONTAINS('" + search.Ours + "' IN " + columns + ")",
        std::string(negated ? "NOT " : "") + "(" + search.Theirs + ")"};
    if (G.Chance(30)) w = Join(w, G.Chance(70) ? "AND" : "OR", Predicate());
    c.Ours = "SELECT ID, W, S FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, W, S FROM M WHERE " + w.Theirs;
    return c;
  }

  Case Distinct() {
    Case c;
    c.Shape = "distinct";
    static const char* const kColumns[] = {"K", "W", "K, S", "D", "S"};
    const std::string columns = kColumns[G.Pick(5)];
    const Cond w = Where();
    c.Ours = "SELECT DISTINCT " + columns + " FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT DISTINCT " + columns + " FROM M WHERE " + w.Theirs;
    return c;
  }

  // Unary minus and nested arithmetic in the select list.
  Case Arithmetic() {
    Case c;
    c.Shape = "arithmetic";
    struct Expr {
      const char* Ours;
      const char* Theirs;
    };
    static const Expr kExprs[] = {
        {"-A", "-A"},
        {"-K + 1", "-K + 1"},
        {"-(A - K)", "-(A - K)"},
        {"(A + 3) * (K - 2)", "(A + 3) * (K - 2)"},
        {"A - K - 1", "A - K - 1"},
        {"A - (K - 1)", "A - (K - 1)"},
        {"A * 2 + K * 3 - ID", "A * 2 + K * 3 - ID"},
        {"A / 4", "A * 1.0 / 4"},
        {"A / 4 * 2", "A * 1.0 / 4 * 2"},
        {"100 / (K + 50) / 2", "100 * 1.0 / (K + 50) / 2"},
        {"B * 2 - A", "B * 2 - A"},
        {"-B", "-B"},
        {"A DIV 7", "A / 7"},
        {"A MOD 7", "A % 7"},
        {"-A * 2", "-A * 2"},
        {"((A + 1) * (A - 1)) - A * A", "((A + 1) * (A - 1)) - A * A"},
    };
    const Expr& a = kExprs[G.Pick(16)];
    const Expr& b = kExprs[G.Pick(16)];
    const Cond w = Where();
    c.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM M WHERE " + w.Ours;
    c.Theirs =
        std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM M WHERE " + w.Theirs;
    if (G.Chance(50)) {
      // The same expression as a condition.
      const std::string v = AValue();
      c.Ours += std::string(" AND ") + a.Ours + " < " + v;
      c.Theirs += std::string(" AND ") + a.Theirs + " < " + v;
    }
    return c;
  }

  Case CaseExpression() {
    Case c;
    c.Shape = "case";
    const std::string x = AValue(), k = KeyValue();
    Cond e;
    switch (G.Pick(5)) {
      case 0:
        e = Same("CASE WHEN A > " + x + " THEN 'p' WHEN A < " + x + " THEN 'n' ELSE 'z' END");
        break;
      case 1:
        e = Same("CASE K WHEN " + k + " THEN 10 WHEN " + KeyValue() + " THEN -A END");
        break;
      case 2: {
        // Texts of both widths, chosen by a text comparison.
        const Cond t = TextLiteral(G.Chance(50) ? "<" : ">=", "W");
        e = {"CASE WHEN " + t.Ours + " THEN S ELSE W END",
             "CASE WHEN " + t.Theirs + " THEN S ELSE W END"};
        break;
      }
      case 3:
        e = Same("CASE WHEN B > " + x + " THEN B WHEN K > " + k + " THEN A END");
        break;
      default:
        e = Same("CASE WHEN A IS NULL THEN K WHEN K IS NULL THEN A ELSE A + K END");
        break;
    }
    const Cond w = Where();
    c.Ours = "SELECT ID, " + e.Ours + " FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, " + e.Theirs + " FROM M WHERE " + w.Theirs;
    if (G.Chance(40)) {
      // The CASE as a condition.
      const std::string v = Int(-100, 100);
      const std::string test = " AND (CASE WHEN A > " + x + " THEN K ELSE -K END) > " + v;
      c.Ours += test;
      c.Theirs += test;
    }
    return c;
  }

  // The string functions in the select list and in the condition. SQLite
  // compares under the collation only what comes from a column, so a
  // function's result there gets it again.
  Case StringFunctions() {
    Case c;
    c.Shape = "string functions";
    struct Function {
      const char* Ours;
      const char* Theirs;
    };
    static const Function kFunctions[] = {
        {"UPPER(W)", "W"},
        {"LOWER(S)", "S"},
        {"SUBSTRING(W FROM 2 FOR 3)", "substr(W, 2, 3)"},
        {"SUBSTRING(S FROM 3)", "substr(S, 3)"},
        {"SUBSTRING(W FROM 1 FOR 1)", "substr(W, 1, 1)"},
        {"CHAR_LENGTH(W)", "length(W)"},
        {"CHAR_LENGTH(S) + 1", "length(S) + 1"},
        {"TRIM(S)", "trim(S)"},
        {"UPPER(SUBSTRING(S FROM 2))", "substr(S, 2)"},
    };
    const Function& a = kFunctions[G.Pick(9)];
    const Function& b = kFunctions[G.Pick(9)];
    const Cond w = Where();
    c.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM M WHERE " + w.Ours;
    c.Theirs =
        std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM M WHERE " + w.Theirs;
    switch (G.Pick(3)) {
      case 0: {
        const std::string test = std::string(G.Chance(50) ? " > " : " <= ") + Int(1, 6);
        c.Ours += " AND CHAR_LENGTH(W)" + test;
        c.Theirs += " AND length(W)" + test;
        break;
      }
      case 1: {
        // A piece of an ANSI text compares as ANSI text; the literal has no ő
        // or ű, which a literal holds as a wide text.
        std::string prefix = G.InnerWord().substr(0, 2);
        while (prefix.find_first_of("WX") != std::string::npos)
          prefix = G.InnerWord().substr(0, 2);
        auto [ours, theirs] = G.Spell(prefix);
        c.Ours += " AND SUBSTRING(S FROM 1 FOR 2) = '" + ours + "'";
        c.Theirs += " AND substr(S, 1, 2) COLLATE TDBA = '" + theirs + "'";
        break;
      }
      default: {
        const Cond t = TextLiteral(G.Chance(50) ? "=" : "<", "W");
        c.Ours += " AND UPPER(W) " + t.Ours.substr(2);
        c.Theirs += " AND " + t.Theirs;
        break;
      }
    }
    return c;
  }

  // LIKE with an escape character, over the names of L (some of which hold
  // the jokers and the escape character themselves) or the words of M: an
  // escaped joker matches only itself, an escaped letter that letter.
  Case LikeEscape() {
    Case c;
    c.Shape = "like with an escape";
    const char escape = G.Chance(70) ? '!' : '#';
    const bool names = G.Chance(60);
    const std::string source =
        names ? std::string(kMarkedNames[G.Pick(static_cast<int>(std::size(kMarkedNames)))])
              : G.InnerWord();
    size_t length = source.size();
    const bool cut = G.Chance(40);
    if (cut) length = static_cast<size_t>(G.Between(1, static_cast<int>(source.size())));
    std::string ours, theirs;
    for (size_t i = 0; i < length; ++i) {
      const char ch = source[i];
      const bool joker = ch == '_' || ch == '%';
      if (G.Chance(10) || (joker && G.Chance(30))) {
        // A joker in the pattern.
        const std::string j = joker ? std::string(1, ch) : "_";
        ours += j;
        theirs += j;
        continue;
      }
      if (joker || ch == escape || G.Chance(15)) {
        ours += escape;
        theirs += escape;
      }
      if (std::isalpha(static_cast<unsigned char>(ch))) {
        ours += G.Spell(std::string(1, ch)).first;
        theirs += Generator::Lowered(std::string(1, ch));
      } else {
        ours += ch;
        theirs += ch;
      }
    }
    if (cut) {
      ours += '%';
      theirs += '%';
    }
    const std::string column = names ? "NAME" : (G.Chance(50) ? "W" : "S");
    const bool negated = G.Chance(20);
    const std::string e(1, escape);
    const Cond like = {
        column + (negated ? " NOT LIKE '" : " LIKE '") + ours + "' ESCAPE '" + e + "'",
        "COALESCE(" + LikeOf(column) + "(" + column + ", '" + theirs + "', '" + e +
            "'), 0) = " + (negated ? "0" : "1")};
    if (names) {
      c.Ours = "SELECT P, NAME, Q FROM L WHERE " + like.Ours;
      c.Theirs = "SELECT P, NAME, Q FROM L WHERE " + like.Theirs;
    } else {
      const Cond w = Join(like, "AND", Where());
      c.Ours = "SELECT ID, W, S FROM M WHERE " + w.Ours;
      c.Theirs = "SELECT ID, W, S FROM M WHERE " + w.Theirs;
    }
    return c;
  }

  // IN, EXISTS and quantified comparisons with sub-queries on L, now and
  // then correlated with the row of M; IN also between whole numbers and
  // fractions.
  Cond SubQueryCondition() {
    const std::string q = Int(-5, 60);
    switch (G.Pick(8)) {
      case 0:
        return Same("K IN (SELECT P FROM L WHERE Q > " + q + ")");
      case 1:
        return Same("K NOT IN (SELECT Q FROM L WHERE P < " + q + ")");
      case 2:
        return Same("EXISTS (SELECT * FROM L WHERE L.P = M.K AND L.Q > " + q + ")");
      case 3:
        return Same("NOT EXISTS (SELECT * FROM L WHERE L.P = M.K)");
      case 4:
        return Same(G.Chance(50) ? "A IN (SELECT Q FROM L WHERE L.P = M.K)"
                                 : "K NOT IN (SELECT P FROM L WHERE L.Q > M.A)");
      case 5:
        return MixedNumbersIn();
      default: {
        static const char* const kOps[] = {">", "<", "=", "<>", ">="};
        const std::string op = kOps[G.Pick(5)];
        const bool all = G.Chance(50);
        const std::string from =
            G.Chance(60) ? " FROM L WHERE P < " + q : " FROM L WHERE L.P >= M.K - " + Int(0, 3);
        const std::string cmp = "(K " + op + " Q)";
        return {"K " + op + (all ? " ALL" : " ANY") + " (SELECT Q" + from + ")",
                all ? "CASE WHEN EXISTS (SELECT 1" + from + " AND NOT " + cmp +
                          ") THEN 0 WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                          " IS NULL) THEN NULL ELSE 1 END"
                    : "CASE WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                          ") THEN 1 WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                          " IS NULL) THEN NULL ELSE 0 END"};
      }
    }
  }

  // Whole numbers and fractions on the two sides of IN: a fraction equals
  // no whole number, a whole number the float of its value.
  Cond MixedNumbersIn() {
    static const char* const kMixed[] = {
        "B IN (SELECT Q FROM L WHERE P < ",
        "B NOT IN (SELECT Q FROM L WHERE L.P = M.K AND L.Q > ",
        "A + 0.5 IN (SELECT Q FROM L WHERE L.P = M.K AND L.Q > ",
        "K IN (SELECT x.B FROM M x WHERE x.A > ",
        "B IN (SELECT x.A FROM M x WHERE x.K = M.K AND x.A > ",
    };
    return Same(kMixed[G.Pick(5)] + Int(-5, 60) + ")");
  }

  // The same alone or with one more predicate, so that most rows reach it.
  Case SubQueryMixedNumbers() {
    Case c;
    c.Shape = "sub-query, mixed numbers";
    Cond s = MixedNumbersIn();
    if (G.Chance(40)) s = Join(s, "AND", Predicate());
    s = WithIdRange(s);
    c.Ours = "SELECT ID, K FROM M WHERE " + s.Ours;
    c.Theirs = "SELECT ID, K FROM M WHERE " + s.Theirs;
    return c;
  }

  Case SubQuery() {
    Case c;
    c.Shape = "sub-query";
    const Cond w = WithIdRange(Where());
    const Cond s = SubQueryCondition();
    c.Ours = "SELECT ID, K FROM M WHERE " + s.Ours + " AND " + w.Ours;
    c.Theirs = "SELECT ID, K FROM M WHERE " + s.Theirs + " AND " + w.Theirs;
    return c;
  }

  Case SetOperation() {
    Case c;
    c.Shape = "set operation";
    static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    const std::string op = kOps[G.Pick(4)];
    const Cond w = Where();
    const std::string q = Int(-5, 60);
    if (G.Chance(35)) {
      // Three operands, one pair in parentheses; SQLite, whose compound
      // queries take no parentheses, reads the pair from a sub-query.
      c.Shape = "set operation, nested";
      const std::string inner = kOps[G.Pick(4)];
      const Cond v = Where();
      const Cond a = {"SELECT K FROM M WHERE " + w.Ours, "SELECT K FROM M WHERE " + w.Theirs};
      const Cond b = Same("SELECT P FROM L WHERE Q > " + q);
      const Cond x = {"SELECT A DIV 50 FROM M WHERE " + v.Ours,
                      "SELECT A / 50 FROM M WHERE " + v.Theirs};
      if (G.Chance(50)) {
        c.Ours = "(" + a.Ours + " " + inner + " " + b.Ours + ") " + op + " " + x.Ours;
        c.Theirs = "SELECT * FROM (" + a.Theirs + " " + inner + " " + b.Theirs + ") " + op + " " +
                   x.Theirs;
      } else {
        c.Ours = x.Ours + " " + op + " (" + a.Ours + " " + inner + " " + b.Ours + ")";
        c.Theirs = x.Theirs + " " + op + " SELECT * FROM (" + a.Theirs + " " + inner + " " +
                   b.Theirs + ")";
      }
      if (G.Chance(50)) {
        c.Ours += " ORDER BY 1";
        c.Theirs += " ORDER BY 1";
        c.KeyColumns = 1;
      }
      return c;
    }
    if (G.Chance(50)) {
      c.Ours = "SELECT K FROM M WHERE " + w.Ours + " " + op + " SELECT P FROM L WHERE Q > " + q;
      c.Theirs = "SELECT K FROM M WHERE " + w.Theirs + " " + op + " SELECT P FROM L WHERE Q > " + q;
    } else {
      const Cond v = Where();
      c.Ours =
          "SELECT W, K FROM M WHERE " + w.Ours + " " + op + " SELECT W, K FROM M WHERE " + v.Ours;
      c.Theirs = "SELECT W, K FROM M WHERE " + w.Theirs + " " + op + " SELECT W, K FROM M WHERE " +
                 v.Theirs;
    }
    return c;
  }

  // A division by zero in a condition fails the statement; products of
  // the columns that pass 32 bits.
  Case DivisionOrOverflow() {
    Case c;
    const std::string k = KeyValue();
    const std::string divisor = " / (K - " + k + ")";
    // A row whose Dividend is not NULL reaches the zero divisor at K = k.
    auto division = [&](std::string Ours, std::string Theirs, const std::string& Dividend) {
      c.Shape = "division";
      c.Ours = std::move(Ours);
      c.Theirs = std::move(Theirs);
      c.FailsWhen = "SELECT COUNT(*) FROM M WHERE " + Dividend + " IS NOT NULL AND K = " + k;
      c.Error = 178;
    };
    switch (G.Pick(5)) {
      case 0: {
        const std::string sql = "SELECT ID FROM M WHERE (B + 1)" + divisor + " > 0";
        division(sql, sql, "B");
        break;
      }
      case 4: {
        // DIV and MOD by zero fail as "/" does; SQLite's "/" and "%" of
        // whole numbers are them.
        const bool div = G.Chance(50);
        const std::string by = "(K - " + k + ")";
        division(
            std::string("SELECT ID, A FROM M WHERE A ") + (div ? "DIV " : "MOD ") + by + " > 1",
            std::string("SELECT ID, A FROM M WHERE A ") + (div ? "/ " : "% ") + by + " > 1", "A");
        break;
      }
      case 1:
        division("SELECT ID, A FROM M WHERE A" + divisor + " > 3",
                 "SELECT ID, A FROM M WHERE A * 1.0" + divisor + " > 3", "A");
        break;
      case 2:
        // In the select list the quotient is worked out as the row is
        // read, after the statement ran: the reader gets the failure.
        division("SELECT ID, (B + 1)" + divisor + " FROM M",
                 "SELECT ID, (B + 1) * 1.0" + divisor + " FROM M", "B");
        break;
      default: {
        // Integer products are computed in 64 bits, as SQLite computes them.
        c.Shape = "large product";
        const std::string limit = Int(10, 600);
        c.Ours = c.Theirs = "SELECT ID, A * A * A * A FROM M WHERE A * A * A * A > A * " + limit;
        break;
      }
    }
    return c;
  }

  Case Update() {
    Case c;
    c.Shape = "update";
    c.Write = true;
    Cond w = Where();
    // The SET part of both sides, up to the condition.
    std::string ours, theirs;
    switch (G.Pick(10)) {
      case 9:
        ours = theirs = "UPDATE M SET S = '', W = '' WHERE ";
        break;
      case 6:
        // The first row of a correlated sub-query over the index range the
        // row's key bounds, filtered further: its value is that key, so
        // that any first row gives the same.
        c.Shape = "update, sub-query value";
        ours = theirs = "UPDATE M SET B = (SELECT P FROM L WHERE L.P = M.K AND L.Q > " +
                        Int(-5, 60) + ") WHERE ";
        break;
      case 7: {
        // A sub-query in the condition, a correlated one run for every
        // candidate.
        c.Shape = "update, sub-query condition";
        // The rows are chosen before the first change; SQLite tests each
        // row as it comes, and a correlated sub-query over M would see the
        // rows changed before: it is given the rows chosen first.
        const Cond s = SubQueryCondition();
        ours = theirs = "UPDATE M SET A = A + 1 WHERE ";
        w = {s.Ours + " AND (" + w.Ours + ")",
             "ID IN (SELECT ID FROM M WHERE " + s.Theirs + " AND (" + w.Theirs + "))"};
        break;
      }
      case 8: {
        // A correlated aggregate over a range of L as the value.
        c.Shape = "update, sub-query value";
        static const char* const kValues[] = {"COUNT(*)", "SUM(Q)", "MIN(Q) - 1", "MAX(P)"};
        ours = theirs = std::string("UPDATE M SET A = (SELECT ") + kValues[G.Pick(4)] +
                        " FROM L WHERE L.P <= M.K AND L.Q > " + Int(-5, 60) + ") WHERE ";
        break;
      }
      case 4:
        // A correlated sub-query as the value, run again for every row.
        c.Shape = "update, sub-query value";
        ours = theirs = "UPDATE M SET B = (SELECT MAX(Q) FROM L WHERE L.P = M.K) WHERE ";
        break;
      case 5:
        c.Shape = "update, sub-query value";
        ours = theirs =
            "UPDATE M SET A = (SELECT MIN(Q) FROM L WHERE P > " + Int(-5, 60) + ") WHERE ";
        break;
      case 0: {
        ours = theirs = "UPDATE M SET A = A + :D WHERE ";
        c.Runs.clear();
        const int runs = G.Between(1, 2);
        for (int r = 0; r < runs; ++r) {
          const std::string d = Int(-20, 20);
          c.Runs.push_back({Param{"D", kTdbColLongInt, d, d}});
        }
        c.ValuesBeforePrepare = G.Chance(50);
        break;
      }
      case 1: {
        auto [word, its] = G.StoredWord();
        ours = "UPDATE M SET W = '" + word + "', K = NULL WHERE ";
        theirs = "UPDATE M SET W = '" + its + "', K = NULL WHERE ";
        break;
      }
      case 2:
        ours = theirs = "UPDATE M SET K = " + KeyValue() + ", B = B * 2 WHERE ";
        break;
      default: {
        const std::string word = Generator::Lowered(G.InnerWord());
        ours = theirs = "UPDATE M SET S = :S WHERE ";
        c.Runs = {{Param{"S", kTdbColString, word, word}}};
        c.ValuesBeforePrepare = G.Chance(50);
        break;
      }
    }
    c.Ours = ours + w.Ours;
    c.Theirs = theirs + w.Theirs;
    return c;
  }

  Case Delete() {
    Case c;
    c.Shape = "delete";
    c.Write = true;
    // A narrow condition, so that the table keeps most of its rows.
    Cond w = Predicate();
    if (G.Chance(35)) {
      c.Shape = "delete, sub-query condition";
      w = SubQueryCondition();
    }
    const std::string lo = IdValue();
    w = Join(
        w, "AND",
        Same("ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.RowCount() / 50 + 1)));
    c.Ours = "DELETE FROM M WHERE " + w.Ours;
    c.Theirs = "DELETE FROM M WHERE " + w.Theirs;
    return c;
  }

  Case Insert() {
    Case c;
    c.Shape = "insert";
    c.Write = true;
    if (G.Chance(25)) return InsertGroups();
    if (G.Chance(25)) {
      // Copies of a range of rows under new ids, so that ids stay unique.
      c.Shape = "insert from a query";
      const int lo = std::stoi(IdValue()), width = G.Between(0, std::max(2, G.RowCount() / 100));
      const int32_t first = G.NextIds(width + 1);
      c.Ours = c.Theirs = "INSERT INTO M SELECT ID + " + std::to_string(first - lo) +
                          ", K, A, B, W, S, D FROM M WHERE ID BETWEEN " + std::to_string(lo) +
                          " AND " + std::to_string(lo + width);
      return c;
    }
    c.Ours = c.Theirs = "INSERT INTO M VALUES (:ID, :K, :A, :B, :W, :S, :D)";
    c.Runs.clear();
    const int runs = G.Between(1, 4);
    for (int r = 0; r < runs; ++r)
      c.Runs.push_back(RowValues(G.NextId()));
    return c;
  }

  // The groups of a condition copied into G, with their counts and sums.
  Case InsertGroups() {
    Case c;
    c.Shape = "insert from a grouped query";
    c.Write = true;
    c.After = "SELECT K, W, N, T, V FROM G";
    if (FSelfCopies < 3 && G.Chance(20)) {
      // The whole table into itself: each row once more. Rarely, since G
      // doubles.
      ++FSelfCopies;
      c.Shape = "insert, a table into itself";
      c.Ours = c.Theirs = "INSERT INTO G SELECT * FROM G";
      return c;
    }
    const Cond w = Where();
    const std::string having = G.Chance(25) ? " HAVING COUNT(*) > " + Int(1, 6) : "";
    const std::string insert =
        G.Chance(50) ? "INSERT INTO G (K, N, T, V) SELECT K, COUNT(*), SUM(A), SUM(B) FROM M WHERE "
                     : "INSERT INTO G (W, N, T) SELECT W, COUNT(W), MIN(A) FROM M WHERE ";
    const std::string group =
        insert.find("(K,") != std::string::npos ? " GROUP BY K" : " GROUP BY W";
    c.Ours = insert + w.Ours + group + having;
    c.Theirs = insert + w.Theirs + group + having;
    return c;
  }

  // A prepared range select run again with new bounds; over the indexed
  // K, strict and inclusive bounds, now and then at the column's limits or
  // beyond them, and fractions where the parameters' type holds them.
  Case ParameterRange() {
    Case c;
    c.Shape = "parameter range";
    static const char* const kForms[] = {
        "SELECT ID, A, K FROM M WHERE A >= :Lo AND A <= :Hi AND K <= :Top ORDER BY 2, 1",
        "SELECT K, ID, A FROM M WHERE K > :Lo AND K < :Hi AND A <= :Top ORDER BY 1, 2",
        "SELECT K, ID, A FROM M WHERE K >= :Lo AND K < :Hi AND :Top > A ORDER BY 1, 2",
        "SELECT K, ID, A FROM M WHERE :Lo < K AND K <= :Hi AND K <= :Top ORDER BY 1, 2",
        "SELECT K, ID, A FROM M WHERE K <= :Hi AND K < :Top AND A >= :Lo ORDER BY 1, 2"};
    const int form = G.Pick(5);
    c.Ours = c.Theirs = kForms[form];
    c.KeyColumns = 2;
    c.Runs.clear();
    const int runs = G.Between(2, 4);
    // Untyped and text parameters are read as the numbers they spell.
    static const int16_t kTypes[] = {kTdbColLongInt, kTdbColLongInt, kTdbColInt64, kTdbColFloat, 0,
                                     kTdbColString};
    const int16_t type = kTypes[G.Pick(6)];
    const bool wide = type != kTdbColLongInt, fractions = wide && type != kTdbColInt64;
    auto limit = [&](const std::string& Value) {
      if (fractions && G.Chance(15)) return Value + ".5";
      if (!G.Chance(10)) return Value;
      if (wide && G.Chance(40)) return std::string(G.Chance(50) ? "-3000000000" : "3000000000");
      return std::string(G.Chance(50) ? "-2147483648" : "2147483647");
    };
    for (int r = 0; r < runs; ++r) {
      std::string l, h, t;
      if (form == 0) {
        const int lo = G.Between(-520, 500);
        l = limit(std::to_string(lo)), h = limit(std::to_string(lo + G.Between(0, 60)));
        t = KeyValue();
      } else {
        const int lo = std::stoi(KeyValue());
        l = limit(std::to_string(lo)), h = limit(std::to_string(lo + G.Between(0, 8)));
        t = form == 4 ? limit(KeyValue()) : AValue();
      }
      c.Runs.push_back(
          {Param{"Lo", type, l, l}, Param{"Hi", type, h, h}, Param{"Top", type, t, t}});
    }
    c.ValuesBeforePrepare = G.Chance(30);
    return c;
  }

  // Two columns of one row compared with each other, over a table that may
  // have an index on either: the other column is no bound of a range, since
  // its value changes from row to row.
  Case ColumnsOfOneRow() {
    Case c;
    c.Shape = "columns of one row";
    static const Expr kTests[] = {
        {"A = K", "A = K"},
        {"A < K", "A < K"},
        {"K >= A", "K >= A"},
        {"A > K * 10", "A > K * 10"},
        {"B = A", "B = A"},
        {"B >= K", "B >= K"},
        {"K <> A", "K <> A"},
        // An ANSI text compares with a wide one as wide text, whichever
        // side it is on: ő and ű are letters of their own there.
        {"W = S", "W = S"},
        {"S < W", "S < W COLLATE TDB"},
        {"W >= S", "W >= S"},
        {"W LIKE S", "COALESCE(tdb_like(W, S), 0) = 1"},
        {"W LIKE SUBSTRING(S FROM 1 FOR 1) || '%'",
         "COALESCE(tdb_like(W, substr(S, 1, 1) || '%'), 0) = 1"},
        {"A + 0 = A", "A + 0 = A"},
        {"A BETWEEN -K AND K", "(CASE WHEN A <= K THEN A >= -K ELSE A <= K END)"},
        {"D = D", "D = D"},
    };
    const Expr& t = kTests[G.Pick(static_cast<int>(std::size(kTests)))];
    const bool negated = G.Chance(20);
    Cond w = {std::string(negated ? "NOT (" : "(") + t.Ours + ")",
              std::string(negated ? "NOT (" : "(") + t.Theirs + ")"};
    if (G.Chance(60)) w = Join(w, G.Chance(80) ? "AND" : "OR", Predicate());
    c.Ours = "SELECT ID, K, A, W, S FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, K, A, W, S FROM M WHERE " + w.Theirs;
    return c;
  }

  // Statements the engine refuses, each with its error; a write among them
  // leaves the table as it was, and SQLite is not asked to run it.
  Case Refused() {
    Case c;
    c.Shape = "refused";
    c.FailsWhen = "SELECT 1";
    struct Form {
      const char* Sql;
      int16_t Error;
    };
    static const Form kForms[] = {
        {"SELECT K, COUNT(*) FROM M GROUP BY A", kTdbeGroupByMismatch},
        {"SELECT SUM(W) FROM M", kTdbeTypeMismatch},
        {"SELECT ID FROM M WHERE NOSUCH = 1", kTdbeUnknownIdentifier},
        {"SELECT CASE WHEN A > 0 THEN 1 ELSE 'x' END FROM M", kTdbeTypeMismatch},
        {"SELECT ID FROM M WHERE A LIKE W", kTdbeTypeMismatch},
        {"SELECT ID FROM M WHERE W > A", kTdbeTypeMismatch},
        {"SELECT A FROM M UNION SELECT A, K FROM M", kTdbeColumnCountMismatch},
        {"SELECT ID FROM M ORDER BY A", kTdbeUnknownIdentifier},
        {"SELECT ID FROM M WHERE", kTdbeExpectedButFound},
        {"SELECT ID FROM M WHERE EXTRACT(QUARTER FROM D) = 1", kTdbeUnknownIdentifier},
        {"SELECT ID FROM M WHERE W LIKE 'x' ESCAPE '!!'", kTdbeExpressionSyntax},
        {"SELECT ROUND(B) FROM M", kTdbeExpectedButFound},
        // Refused as the text is set, where any failure but a syntax error
        // reaches the caller as an exception.
        {"SELECT ID FROM M WHERE K IN (SELECT TOP 3 P FROM L ORDER BY P)", kTdbeException},
        {"INSERT INTO M (ID, K) VALUES (1)", kTdbeColumnCountMismatch},
        {"INSERT INTO M (ID, K) VALUES (NULL, 1)", kTdbeNullNotAccepted},
        {"INSERT INTO G (K, NOSUCH) SELECT K, A FROM M", kTdbeUnknownIdentifier},
    };
    const Form& f = kForms[G.Pick(static_cast<int>(std::size(kForms)))];
    c.Ours = c.Theirs = f.Sql;
    c.Error = f.Error;
    c.Write = c.Ours.starts_with("INSERT");
    if (G.Chance(20)) {
      // A row that may not take NULL: the first row it meets refuses it.
      const std::string k = KeyValue();
      c.Ours = c.Theirs = "UPDATE M SET ID = NULL, A = 0 WHERE K = " + k;
      c.FailsWhen = "SELECT COUNT(*) FROM M WHERE K = " + k;
      c.Error = kTdbeNullNotAccepted;
      c.Write = true;
    }
    return c;
  }

  // CASE over the aggregates of a group, CASE as the group's key, and
  // aggregates over a CASE without ELSE, which is NULL where no branch
  // holds and so left out.
  Case GroupedCase() {
    Case c;
    c.Shape = "grouped case";
    const std::string x = AValue();
    const Cond w = Where();
    std::string select, group = " GROUP BY K", having;
    switch (G.Pick(4)) {
      case 0:
        select = "K, CASE WHEN COUNT(*) > " + Int(1, 6) +
                 " THEN 'many' ELSE 'few' END, CASE WHEN SUM(A) IS NULL THEN -1 WHEN SUM(A) > " +
                 x + " THEN MAX(A) END";
        break;
      case 1: {
        const std::string key =
            "CASE WHEN A > " + x + " THEN 1 WHEN A < " + AValue() + " THEN 2 END";
        select = key + ", COUNT(*), MAX(B)";
        group = " GROUP BY " + key;
        break;
      }
      case 2:
        select = "K, SUM(CASE WHEN A > " + x + " THEN 1 END), COUNT(CASE WHEN B < " + AValue() +
                 " THEN B END), MAX(CASE WHEN K > 2 THEN A END)";
        break;
      default:
        select = "K, COUNT(*)";
        having = G.Chance(50) ? " HAVING CASE WHEN MAX(A) > " + x + " THEN 1 ELSE 0 END = 1"
                              : " HAVING (CASE WHEN COUNT(A) = COUNT(*) THEN SUM(A) END) > " + x;
        break;
    }
    c.Ours = "SELECT " + select + " FROM M WHERE " + w.Ours + group + having;
    c.Theirs = "SELECT " + select + " FROM M WHERE " + w.Theirs + group + having + " ORDER BY 1";
    c.KeyColumns = 1;
    return c;
  }

  // Set operations whose operands' columns are of different types: whole
  // numbers and fractions, wide and ANSI texts, a column and an expression.
  // The result holds every value as its operand gave it.
  Case MixedSetOperation() {
    Case c;
    c.Shape = "set operation, mixed columns";
    static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    static const char* const kPairs[][2] = {
        {"A FROM M", "B FROM M"},          {"B FROM M", "A FROM M"},
        {"W FROM M", "S FROM M"},          {"S FROM M", "W FROM M"},
        {"K * 2 FROM M", "Q FROM L"},      {"A / 4 FROM M", "K FROM M"},
        {"K, W FROM M", "P, NAME FROM L"}, {"B * 2 FROM M", "A + 1 FROM M"},
    };
    const auto& pair = kPairs[G.Pick(static_cast<int>(std::size(kPairs)))];
    const std::string op = kOps[G.Pick(4)];
    // L has no column of M's conditions.
    const bool lookup = std::string(pair[1]).ends_with("L");
    const Cond a = Where();
    const Cond b = lookup ? Same("Q > " + Int(-5, 60)) : Where();
    auto side = [](const std::string& Select, const std::string& Condition, bool Theirs) {
      std::string s = "SELECT " + Select + " WHERE " + Condition;
      if (Theirs)
        if (const size_t at = s.find(" / 4"); at != std::string::npos)
          s.replace(at, 4, " * 1.0 / 4");
      return s;
    };
    c.Ours = side(pair[0], a.Ours, false) + " " + op + " " + side(pair[1], b.Ours, false);
    c.Theirs = side(pair[0], a.Theirs, true) + " " + op + " " + side(pair[1], b.Theirs, true);
    return c;
  }

  // Outer joins filtered by a condition on the side that may be empty: in
  // the WHERE condition it drops the rows it does not hold for, the empty
  // ones among them unless it asks for NULL; grouped, the empty side
  // counts nothing.
  Case OuterJoinEmptySide() {
    Case c;
    c.Shape = "outer join, condition on the empty side";
    const std::string q = Int(-5, 60);
    const std::string letter = Generator::Lowered(G.InnerWord().substr(0, 1));
    const Cond kRight[] = {
        Same("L.Q > " + q),
        Same("L.Q IS NULL"),
        Same("L.Q <= " + q + " OR L.Q IS NULL"),
        Same("L.P IS NOT NULL"),
        Same("NOT (L.Q > " + q + ")"),
        {"L.NAME LIKE '" + letter + "%'", "COALESCE(tdb_like(L.NAME, '" + letter + "%'), 0) = 1"},
        Same("L.Q + M.A > " + AValue()),
        Same("L.Q = M.K"),
    };
    const Cond& right = kRight[G.Pick(static_cast<int>(std::size(kRight)))];
    const std::string from =
        G.Chance(60) ? "M LEFT JOIN L ON M.K = L.P" : "L RIGHT JOIN M ON L.P = M.K";
    Cond w = right;
    if (G.Chance(50)) w = Join(w, G.Chance(80) ? "AND" : "OR", Predicate("M."));
    if (G.Chance(35)) {
      c.Shape = "outer join, grouped empty side";
      const std::string select = "SELECT M.K, COUNT(L.Q), COUNT(*), SUM(L.Q), MAX(L.P) FROM ";
      const std::string on = G.Chance(50) ? " AND L.Q > " + q : "";
      const Cond m = Predicate("M.");
      c.Ours = select + from + on + " WHERE " + m.Ours + " GROUP BY M.K";
      c.Theirs = select + from + on + " WHERE " + m.Theirs + " GROUP BY M.K ORDER BY 1";
      c.KeyColumns = 1;
      return c;
    }
    c.Ours = "SELECT M.ID, L.P, L.Q FROM " + from + " WHERE " + w.Ours;
    c.Theirs = "SELECT M.ID, L.P, L.Q FROM " + from + " WHERE " + w.Theirs;
    return c;
  }

  // The less common functions: lengths, whole and fractional parts, roots
  // and logarithms, characters of a code, replacing, repeating and filling
  // texts, in the select list and in the condition. UPPER changes the
  // letters of the Latin-1 range only, the same the collation folds, so
  // that an upper-case text equals its source: ő and ű stay as they are.
  Case MoreFunctions() {
    Case c;
    c.Shape = "more functions";
    static const Expr kExprs[] = {
        {"LEN(W)", "length(W)"},
        {"INT(B)", "CAST(B AS INTEGER)"},
        {"FRAC(B)", "B - CAST(B AS INTEGER)"},
        {"INT(A / 8)", "CAST(A * 1.0 / 8 AS INTEGER)"},
        {"SQRT(B)", "tdb_sqrt(B)"},
        {"LOG(A)", "tdb_ln(A)"},
        {"EXP(K - 5)", "tdb_exp(K - 5)"},
        // SQLite's char() reads NULL as 0.
        {"CHR(75 + K)", "CASE WHEN K IS NOT NULL THEN char(75 + K) END"},
        {"EXCHANGE(S, 'a', 'ab')", "substr(replace(S, 'a', 'ab'), 1, 20)"},
        {"EXCHANGE(S, 'o', '')", "replace(S, 'o', '')"},
        {"NTIMES(S, K MOD 3)", "tdb_ntimes(S, K % 3)"},
        {"FILLSTR(S, 8, '.')", "tdb_fill(S, '.', 8)"},
        // A filled text is of its source's type: S holds 20 characters.
        {"FILLSTR(S, K, '-=')", "substr(tdb_fill(S, '-=', K), 1, 20)"},
        {"UPPER(W)", "W"},
        {"LOWER(UPPER(W))", "W"},
        {"ROUND(B, -1)", "tdb_round(B, -1)"},
        {"ROUND(A, 1)", "tdb_round(A, 1)"},
        {"ABS(B)", "abs(B)"},
    };
    static const Expr kTests[] = {
        {"UPPER(W) = W", "W IS NOT NULL"},
        {"UPPER(W || 'x') > W", "W IS NOT NULL"},
        {"LEN(S) > 3", "length(S) > 3"},
        {"FRAC(B) <> 0", "B - CAST(B AS INTEGER) <> 0"},
        {"INT(B) = K", "CAST(B AS INTEGER) = K"},
        {"SQRT(B) > 3", "tdb_sqrt(B) > 3"},
        {"EXCHANGE(S, 'a', '') = S", "replace(S, 'a', '') = S"},
    };
    return TwoOverM(c, kExprs, kTests);
  }

  // Rows made of expressions: a query's computed columns into G, in the
  // order of a column list other than the table's, and VALUES of
  // expressions over the parameters.
  Case InsertExpressions() {
    Case c;
    c.Shape = "insert, expressions";
    c.Write = true;
    c.After = "SELECT K, W, N, T, V FROM G";
    if (G.Chance(40)) {
      c.Ours = c.Theirs = "INSERT INTO G VALUES (:K, :W, 2 * :N, :N - 1, :V / 4)";
      c.Runs.clear();
      const int runs = G.Between(1, 3);
      for (int r = 0; r < runs; ++r) {
        auto [ours, theirs] = G.StoredWord();
        const std::optional<std::string> k =
            G.Chance(10) ? std::nullopt : std::optional(KeyValue());
        const std::optional<std::string> v =
            G.Chance(10) ? std::nullopt : std::optional(Number(G.Between(-400, 400) / 2.0));
        const std::string nn = AValue();
        c.Runs.push_back({Param{"K", kTdbColLongInt, k, k},
                          Param{"W", kTdbColWideString, ours, theirs},
                          Param{"N", kTdbColLongInt, nn, nn}, Param{"V", kTdbColFloat, v, v}});
      }
      return c;
    }
    const Cond w = Join(Where(), "AND", Same(IdRange()));
    const std::string x = AValue();
    if (G.Chance(50)) {
      // G's W holds 20 characters, as S does.
      c.Ours = "INSERT INTO G (V, K, T, W, N) SELECT B / 2, K * 2, CASE WHEN A > " + x +
               " THEN A END, S || '-', A + 1 FROM M WHERE ";
      c.Theirs = "INSERT INTO G (V, K, T, W, N) SELECT B / 2, K * 2, CASE WHEN A > " + x +
                 " THEN A END, substr(S || '-', 1, 20), A + 1 FROM M WHERE ";
    } else {
      c.Ours = c.Theirs = "INSERT INTO G (N, K) SELECT K, A FROM M WHERE ";
    }
    c.Ours += w.Ours;
    c.Theirs += w.Theirs;
    return c;
  }

  // The values of one row of N: whole numbers of 64, 16 and 8 bits, many
  // at the edges of their own type's range or of a 32-bit one, and
  // fractions among them both zeros, -0 and 0.
  std::vector<Param> NumberRow(int32_t Id) {
    static const char* const kWide[] = {
        "0",           "1",           "-1",         "2147483647",    "2147483648",
        "-2147483648", "-2147483649", "4294967296", "1099511627776", "-1099511627776"};
    static const char* const kSmall[] = {"32767", "-32768", "0", "-1", "255", "256"};
    static const char* const kTiny[] = {"0", "255", "1", "128"};
    static const char* const kFractions[] = {"-0",  "0",   "0.5",  "-0.5",
                                             "1.5", "2.5", "-2.5", "32767.5"};
    auto maybe = [&](std::string V) {
      return G.Chance(8) ? std::optional<std::string>() : std::optional(std::move(V));
    };
    const std::string id = std::to_string(Id);
    const auto x = maybe(
        G.Chance(40) ? kWide[G.Pick(static_cast<int>(std::size(kWide)))]
                     : std::to_string(static_cast<int64_t>(G.Between(-1000000, 1000000)) * 1000000 +
                                      G.Between(0, 999999)));
    const auto y = maybe(G.Chance(30) ? kSmall[G.Pick(static_cast<int>(std::size(kSmall)))]
                                      : std::to_string(G.Between(-32768, 32767)));
    const auto z = maybe(G.Chance(30) ? kTiny[G.Pick(static_cast<int>(std::size(kTiny)))]
                                      : std::to_string(G.Between(0, 255)));
    const auto f = maybe(G.Chance(40) ? kFractions[G.Pick(static_cast<int>(std::size(kFractions)))]
                                      : Number(G.Between(-4000, 4000) / 4.0));
    return {Param{"ID", kTdbColLongInt, id, id}, Param{"X", kTdbColInt64, x, x},
            Param{"Y", kTdbColLongInt, y, y}, Param{"Z", kTdbColLongInt, z, z},
            Param{"F", kTdbColFloat, f, f}};
  }

  // Numbers at the edges of their types: the sums, products and
  // quotients of 64-, 16- and 8-bit columns, CAST into a narrower type
  // (NULL when the value does not fit, halves rounded to even), and bounds
  // beyond a column's range or between its whole numbers, which an index
  // over the column must not cut to its type; -0 equals 0.
  Case NumericEdges() {
    Case c;
    c.Shape = "numeric edges";
    static const Expr kExprs[] = {
        {"X + Y", "X + Y"},
        {"X - Z", "X - Z"},
        {"Y * Y", "Y * Y"},
        {"Z + Z", "Z + Z"},
        {"-Z", "-Z"},
        {"-Y", "-Y"},
        {"Y - Z * 2", "Y - Z * 2"},
        {"X * 3", "X * 3"},
        {"X * X", "X * X"},
        {"X DIV 7", "X / 7"},
        {"X MOD 1000", "X % 1000"},
        {"Y DIV -3", "Y / -3"},
        {"Z MOD 7", "Z % 7"},
        {"X / 4", "X * 1.0 / 4"},
        {"F * 2", "F * 2"},
        {"F + Z", "F + Z"},
        {"-F", "-F"},
        {"CAST(X AS INTEGER)", "CASE WHEN X BETWEEN -2147483648 AND 2147483647 THEN X END"},
        {"CAST(Y AS BYTE)", "CASE WHEN Y BETWEEN 0 AND 255 THEN Y END"},
        {"CAST(F AS SMALLINT)",
         "CASE WHEN tdb_round(F) BETWEEN -32768 AND 32767 THEN tdb_round(F) END"},
        {"CAST(X AS DOUBLE) / 2", "X * 1.0 / 2"},
        {"CAST(Z AS SMALLINT) - 300", "Z - 300"},
        {"CAST(Y AS BIGINT) * 100000", "Y * 100000"},
        {"ROUND(F, 0)", "tdb_round(F, 0)"},
        {"INT(F)", "CAST(F AS INTEGER)"},
        {"ABS(Y)", "abs(Y)"},
        {"Y * 1.5", "Y * 1.5"},
    };
    static const char* const kTests[] = {
        "X > 2147483647",
        "X <= -2147483649",
        "X = 4294967296",
        "X BETWEEN -2147483648 AND 2147483647",
        "X > 9999999999",
        "X >= 1.5",
        "X < -0.5",
        "Y > 40000",
        "Y < -40000",
        "Y >= -32768",
        "Y <> 70000",
        "Y = 2.5",
        "Y <= 32767.5",
        "Y IN (32767, 32768, -32769)",
        "Z > -1",
        "Z < 256",
        "Z = 300",
        "Z >= 255",
        "Z < 0.5",
        "Z IN (0, 255, 256, -1)",
        "F = 0",
        "F < 0",
        "F = -0.0",
        "F > -0.5",
        "F BETWEEN -1 AND 1",
        "X = Y",
        "Y > Z",
        "X IS NULL",
    };
    auto test = [&] { return std::string(kTests[G.Pick(static_cast<int>(std::size(kTests)))]); };
    std::string w = test();
    if (G.Chance(50)) w = "(" + w + ") " + (G.Chance(75) ? "AND" : "OR") + " (" + test() + ")";
    if (G.Chance(10)) w = "NOT (" + w + ")";
    const size_t n = std::size(kExprs);
    const Expr& a = kExprs[static_cast<size_t>(G.Pick(static_cast<int>(n)))];
    const Expr& b = kExprs[static_cast<size_t>(G.Pick(static_cast<int>(n)))];
    switch (G.Pick(5)) {
      case 0:
        c.Ours = c.Theirs =
            "SELECT COUNT(*), SUM(X), SUM(Y), SUM(Z), MIN(Y), MAX(Z), AVG(F), SUM(F), MAX(X) "
            "FROM N WHERE " +
            w;
        break;
      case 1:
        c.Ours = "SELECT Z MOD 4, COUNT(*), SUM(X), MIN(F), MAX(Y) FROM N WHERE " + w +
                 " GROUP BY Z MOD 4";
        c.Theirs = "SELECT Z % 4, COUNT(*), SUM(X), MIN(F), MAX(Y) FROM N WHERE " + w +
                   " GROUP BY Z % 4 ORDER BY 1";
        c.KeyColumns = 1;
        break;
      case 2: {
        static const char* const kKeys[] = {"X", "Y DESC", "Z", "F", "F DESC", "X DESC"};
        const std::string key = kKeys[G.Pick(6)];
        const std::string column = key.substr(0, 1);
        c.Ours = c.Theirs = "SELECT " + column + ", ID, X, Y, Z, F FROM N WHERE " + w +
                            " ORDER BY 1" + key.substr(1) + ", 2";
        c.KeyColumns = 2;
        break;
      }
      case 3: {
        c.Shape = "numeric edges, update";
        c.Write = true;
        c.After = "SELECT ID, X, Y, Z, F FROM N";
        static const Expr kSets[] = {
            {"Z = 255 - Z, Y = Y DIV 2", "Z = 255 - Z, Y = Y / 2"},
            {"X = X DIV 2 + Y", "X = X / 2 + Y"},
            {"F = -F, Z = Z DIV 2", "F = -F, Z = Z / 2"},
            {"Y = CAST(F AS SMALLINT)",
             "Y = CASE WHEN tdb_round(F) BETWEEN -32768 AND 32767 THEN tdb_round(F) END"},
        };
        const Expr& set = kSets[G.Pick(4)];
        c.Ours = std::string("UPDATE N SET ") + set.Ours + " WHERE " + w;
        c.Theirs = std::string("UPDATE N SET ") + set.Theirs + " WHERE " + w;
        break;
      }
      default:
        c.Ours = std::string("SELECT ID, ") + a.Ours + ", " + b.Ours + " FROM N WHERE " + w;
        c.Theirs = std::string("SELECT ID, ") + a.Theirs + ", " + b.Theirs + " FROM N WHERE " + w;
        // The minus of a 16-bit number is one: the smallest has none. A
        // product beyond 64 bits fails too, where SQLite goes over to a
        // float.
        auto shows = [&](const std::string& E) { return a.Ours == E || b.Ours == E; };
        std::string fails;
        if (shows("-Y")) fails = "Y = -32768";
        if (shows("X * X"))
          fails += std::string(fails.empty() ? "" : " OR ") + "ABS(X) > 3037000499";
        if (!fails.empty()) {
          c.FailsWhen = "SELECT COUNT(*) FROM N WHERE (" + w + ") AND (" + fails + ")";
          c.Error = kTdbeValueOutOfRange;
        }
        break;
    }
    return c;
  }

  // Texts written longer than their column: S holds 20 characters and D
  // 10, and a longer value is cut to them as it is stored.
  Case LongTextWrites() {
    Case c;
    c.Shape = "update, long texts";
    c.Write = true;
    static const Expr kSets[] = {
        // One word still: the full-text search and LIKE find the same rows.
        {"S = S || S || S", "S = substr(S || S || S, 1, 20)"},
        {"D = D || '/' || D", "D = substr(D || '/' || D, 1, 10)"},
        {"S = TRIM(S) || LOWER(W)", "S = substr(trim(S) || W, 1, 20)"},
        // Not a piece of a word: two words must not become one under the
        // collation.
        {"S = NTIMES(S, 3)", "S = substr(tdb_ntimes(S, 3), 1, 20)"},
        {"D = FILLSTR(SUBSTRING(D FROM 1 FOR 4), 12, '*')",
         "D = substr(tdb_fill(substr(D, 1, 4), '*', 12), 1, 10)"},
    };
    const Expr& set = kSets[G.Pick(static_cast<int>(std::size(kSets)))];
    const Cond w = Join(Where(), "AND", Same(IdRange()));
    c.Ours = std::string("UPDATE M SET ") + set.Ours + " WHERE " + w.Ours;
    c.Theirs = std::string("UPDATE M SET ") + set.Theirs + " WHERE " + w.Theirs;
    return c;
  }

  // LIKE patterns of jokers only, empty ones and NULL, and patterns over
  // the dates held as text; a NULL pattern matches nothing.
  Case LikeForms() {
    Case c;
    c.Shape = "like forms";
    static const char* const kPatterns[] = {"%",   "%%",  "",       "_",      "__%",     "%_",
                                            "_%_", "%_%", "2021.%", "%.0_.%", "20__._1%"};
    const bool null = G.Chance(10);
    const std::string pattern =
        null ? "NULL"
             : "'" + std::string(kPatterns[G.Pick(static_cast<int>(std::size(kPatterns)))]) + "'";
    static const char* const kColumns[] = {"W", "S", "D"};
    const std::string column = kColumns[G.Pick(3)];
    const bool negated = G.Chance(30);
    Cond w = {column + (negated ? " NOT LIKE " : " LIKE ") + pattern,
              "COALESCE(" + LikeOf(column) + "(" + column + ", " + pattern +
                  "), 0) = " + (negated ? "0" : "1")};
    if (G.Chance(50)) w = Join(w, "AND", Predicate());
    c.Ours = "SELECT ID, " + column + " FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, " + column + " FROM M WHERE " + w.Theirs;
    return c;
  }

  // Joins without a condition. CROSS JOIN nests to the right and takes
  // the joins after its right operand with it; a join in parentheses is
  // one operand. M is held to a few ids, so that the product stays small.
  Case CrossJoin() {
    Case c;
    c.Shape = "cross join";
    const std::string lo = IdValue();
    const Cond range =
        Same("M.ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.Between(0, 6)));
    const std::string q = Int(-5, 60);
    std::string cols, from;
    Cond w;
    switch (G.Pick(5)) {
      case 0:
        cols = "M.ID, L.P, L.Q";
        from = "M CROSS JOIN L";
        w = Same("L.Q > " + q);
        break;
      case 1:
        cols = "M.ID, a.P, b.P";
        from = "L a CROSS JOIN M CROSS JOIN L b";
        w = Same("a.P = M.K AND b.Q < " + q);
        break;
      case 2:
        // The LEFT JOIN belongs to the right operand: M x (a LEFT JOIN b).
        cols = "M.ID, a.P, b.P, b.Q";
        from = "M CROSS JOIN L a LEFT JOIN L b ON b.P = a.Q";
        w = Same("a.Q > " + q);
        break;
      case 3:
        cols = "M.ID, a.P, b.P";
        from = "(M INNER JOIN L a ON M.K = a.P) CROSS JOIN L b";
        w = Same(G.Chance(50) ? "b.P = a.Q" : "b.Q > " + q);
        break;
      default:
        // The empty side of the parenthesised outer join stays empty in
        // every row of the product.
        cols = "M.ID, a.P, a.Q, b.P";
        from = "L b CROSS JOIN (M LEFT JOIN L a ON M.K = a.P)";
        w = Same(G.Chance(50) ? "b.P < " + Int(0, G.Keys() / 2) : "(a.Q IS NULL OR a.Q < b.Q)");
        break;
    }
    w = Join(Join(range, "AND", w), "AND", Where("M."));
    c.Ours = "SELECT " + cols + " FROM " + from + " WHERE " + w.Ours;
    c.Theirs = "SELECT " + cols + " FROM " + from + " WHERE " + w.Theirs;
    return c;
  }

  // Bounds in the wrong order hold for no row, whether the range is read
  // through an index over the column or tested row by row; NOT BETWEEN
  // then holds for every row with a value.
  Case ReversedBounds() {
    Case c;
    c.Shape = "reversed bounds";
    const bool negated = G.Chance(25);
    const std::string between = negated ? " NOT BETWEEN " : " BETWEEN ";
    Cond s;
    switch (G.Pick(6)) {
      case 0: {
        const std::string lo = IdValue();
        s = Same("ID" + between + std::to_string(std::stoi(lo) + G.Between(1, 20)) + " AND " + lo);
        break;
      }
      case 1: {
        const int lo = G.Between(-1, G.Keys());
        s = Same("K" + between + std::to_string(lo + G.Between(1, 3)) + " AND " +
                 std::to_string(lo));
        break;
      }
      case 2: {
        // Two bounds that leave nothing between them, one of them open.
        const std::string k = KeyValue();
        static const char* const kForms[] = {"K > # AND K < #", "K >= # AND K < #",
                                             "A > # AND A <= # - 1", "ID < # AND ID >= #"};
        std::string form = kForms[G.Pick(4)];
        const std::string v = form[0] == 'K' ? k : form[0] == 'A' ? AValue() : IdValue();
        for (size_t at; (at = form.find('#')) != std::string::npos;)
          form.replace(at, 1, v);
        s = Same(negated ? "NOT (" + form + ")" : form);
        break;
      }
      case 3: {
        std::string lo = G.InnerWord(), hi = G.InnerWord();
        const bool ansi = G.Chance(50);
        if (!Generator::Before(lo, hi, ansi)) std::swap(lo, hi);
        auto [lo1, lo2] = G.Spell(lo);
        auto [hi1, hi2] = G.Spell(hi);
        const std::string column = ansi ? "S" : "W";
        s = {column + between + "'" + hi1 + "' AND '" + lo1 + "'",
             column + between + "'" + hi2 + "' AND '" + lo2 + "'"};
        break;
      }
      case 4: {
        std::string lo = G.Date(), hi = G.Date();
        if (hi < lo) std::swap(lo, hi);
        s = Same("D" + between + "'" + hi + "' AND '" + lo + "'");
        break;
      }
      default: {
        // The bounds as parameters, in the wrong order in some runs only.
        const std::string column = G.Chance(50) ? "K" : "ID";
        s = Same(column + between + ":Kezd AND :Zar");
        c.Runs.clear();
        const int runs = G.Between(1, 3);
        for (int r = 0; r < runs; ++r) {
          int a = column == "K" ? G.Between(-1, G.Keys()) : std::stoi(IdValue());
          int b = a + G.Between(0, column == "K" ? 3 : 20);
          if (G.Chance(60)) std::swap(a, b);
          c.Runs.push_back({Param{"Kezd", kTdbColLongInt, std::to_string(a), std::to_string(a)},
                            Param{"Zar", kTdbColLongInt, std::to_string(b), std::to_string(b)}});
        }
        c.ValuesBeforePrepare = G.Chance(50);
        break;
      }
    }
    if (negated || G.Chance(40)) s = Join(s, G.Chance(50) ? "AND" : "OR", Predicate());
    c.Ours = "SELECT ID, K, A, W FROM M WHERE " + s.Ours;
    c.Theirs = "SELECT ID, K, A, W FROM M WHERE " + s.Theirs;
    if (G.Chance(40)) {
      c.Ours += " ORDER BY ID DESC";
      c.Theirs += " ORDER BY ID DESC";
      c.KeyColumns = 1;
    }
    return c;
  }

  // A NOT before a predicate and another inside it cancel out; SOME is
  // ANY.
  Case NegatedForms() {
    Case c;
    c.Shape = "negated forms";
    Cond s;
    switch (G.Pick(5)) {
      case 0: {
        const Cond like = Like(G.Chance(50) ? "W" : "S");
        // Like() writes LIKE or NOT LIKE; one NOT more before it.
        std::string ours = like.Ours;
        if (const size_t at = ours.find(" NOT LIKE "); at != std::string::npos)
          ours.replace(at, 10, " LIKE ");
        else
          ours.replace(ours.find(" LIKE "), 6, " NOT LIKE ");
        s = {"NOT " + ours, like.Theirs};
        break;
      }
      case 1: {
        std::string list;
        const int n = G.Between(1, 3);
        for (int i = 0; i < n; ++i)
          list += (i ? ", " : "") + (G.Chance(15) ? std::string("NULL") : KeyValue());
        s = {"NOT K NOT IN (" + list + ")", "K IN (" + list + ")"};
        break;
      }
      case 2: {
        const int lo = G.Between(-520, 400);
        const std::string bounds =
            std::to_string(lo) + " AND " + std::to_string(lo + G.Between(0, 200));
        s = {"NOT A NOT BETWEEN " + bounds, "A BETWEEN " + bounds};
        break;
      }
      case 3: {
        const std::string column = G.Chance(50) ? "K" : "W";
        s = {"NOT " + column + " IS NOT NULL", column + " IS NULL"};
        break;
      }
      default: {
        static const char* const kOps[] = {">", "<", "=", "<>", ">="};
        const std::string op = kOps[G.Pick(5)];
        const std::string from = " FROM L WHERE P < " + Int(-5, 60);
        const std::string cmp = "(K " + op + " Q)";
        s = {"K " + op + " SOME (SELECT Q" + from + ")",
             "CASE WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                 ") THEN 1 WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                 " IS NULL) THEN NULL ELSE 0 END"};
        if (G.Chance(40)) s = {"NOT " + s.Ours, "NOT (" + s.Theirs + ")"};
        break;
      }
    }
    if (G.Chance(50)) s = Join(s, G.Chance(75) ? "AND" : "OR", Predicate());
    c.Ours = "SELECT ID, K, A, W FROM M WHERE " + s.Ours;
    c.Theirs = "SELECT ID, K, A, W FROM M WHERE " + s.Theirs;
    return c;
  }

  // HAVING over aggregates the select list does not show, joined by OR and
  // NOT, testing NULL, and over a table that is one group.
  Case HavingForms() {
    Case c;
    c.Shape = "having forms";
    static const char* const kTests[] = {"MIN(A) IS NULL",       "MAX(B) > #",
                                         "NOT (COUNT(A) < 3)",   "SUM(A) BETWEEN # AND 400",
                                         "AVG(A) < #",           "COUNT(*) = COUNT(K)",
                                         "MIN(W) IS NOT NULL",   "SUM(A) + COUNT(*) > #",
                                         "MAX(A) - MIN(A) < 100"};
    auto test = [&] {
      std::string t = kTests[G.Pick(static_cast<int>(std::size(kTests)))];
      if (const size_t at = t.find('#'); at != std::string::npos) t.replace(at, 1, AValue());
      return t;
    };
    std::string having = test();
    if (G.Chance(50)) having += (G.Chance(50) ? " OR " : " AND ") + test();
    const Cond w = Where();
    if (G.Chance(30)) {
      // No GROUP BY: the rows chosen are one group, kept or dropped whole.
      c.Ours = "SELECT COUNT(*), SUM(A) FROM M WHERE " + w.Ours + " HAVING " + having;
      c.Theirs = "SELECT COUNT(*), SUM(A) FROM M WHERE " + w.Theirs + " HAVING " + having;
      return c;
    }
    const std::string key = G.Chance(50) ? "K" : "D";
    c.Ours = "SELECT " + key + ", COUNT(*) FROM M WHERE " + w.Ours + " GROUP BY " + key +
             " HAVING " + having;
    c.Theirs = "SELECT " + key + ", COUNT(*) FROM M WHERE " + w.Theirs + " GROUP BY " + key +
               " HAVING " + having + " ORDER BY 1";
    c.KeyColumns = 1;
    return c;
  }

  // CASE as an operand: with a sign of its own, inside a chain of the
  // adding and multiplying operators, nested in another CASE, as a
  // condition and as the first key of the order.
  Case CaseOperands() {
    Case c;
    c.Shape = "case operands";
    const std::string x = AValue(), k = KeyValue();
    const std::string searched = "CASE WHEN A > " + x + " THEN A ELSE K END";
    const std::string simple = "CASE K WHEN " + k + " THEN A WHEN " + KeyValue() + " THEN -1 END";
    const std::string nested = "CASE WHEN K IS NULL THEN CASE WHEN A > " + x +
                               " THEN 1 ELSE 2 END WHEN A < " + AValue() + " THEN " + simple +
                               " ELSE 3 END";
    const Cond exprs[] = {
        {"-" + searched, "-(" + searched + ")"},
        {"+" + simple, "+(" + simple + ")"},
        {"2 * -" + simple, "2 * -(" + simple + ")"},
        {"10 - " + searched + " - 1", "10 - (" + searched + ") - 1"},
        {"10 - " + searched + " + 1", "10 - (" + searched + ") + 1"},
        {searched + " DIV 3 * 2", "(" + searched + ") / 3 * 2"},
        {nested, nested},
        {"-" + nested + " * 10 + K", "-(" + nested + ") * 10 + K"},
    };
    const Cond& a = exprs[G.Pick(static_cast<int>(std::size(exprs)))];
    const Cond& b = exprs[G.Pick(static_cast<int>(std::size(exprs)))];
    Cond w = WithIdRange(Where());
    if (G.Chance(40)) {
      const std::string v = AValue();
      w = Join(w, "AND", Cond{a.Ours + " < " + v, a.Theirs + " < " + v});
    }
    c.Ours = "SELECT " + a.Ours + ", ID, " + b.Ours + " FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT " + a.Theirs + ", ID, " + b.Theirs + " FROM M WHERE " + w.Theirs;
    if (G.Chance(50)) {
      // The CASE first, the unique ID after it: a total order.
      const std::string order = G.Chance(50) ? " ORDER BY 1 DESC, 2" : " ORDER BY 1, 2 DESC";
      c.Ours += order;
      c.Theirs += order;
      c.KeyColumns = 2;
    }
    return c;
  }

  // The value on the left of a comparison and the column on the right: a
  // range of an index over the column has to turn the operator round. Also
  // the column inside an expression, which no index range reads as such.
  Cond Mirrored() {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[G.Pick(6)];
    switch (G.Pick(7)) {
      case 0:
        return Same(IdValue() + " " + op + " ID");
      case 1:
        return Same(KeyValue() + " " + op + " K");
      case 2:
        return Same(AValue() + " " + op + (G.Chance(30) ? " -A" : " A"));
      case 3: {
        const Cond t = TextLiteral(op, "");
        // TextLiteral wrote " op 'word'"; the word goes first.
        const std::string column = G.Chance(50) ? "W" : "S";
        const size_t at = t.Ours.find('\''), to = t.Theirs.find('\'');
        return {t.Ours.substr(at) + " " + op + " " + column,
                t.Theirs.substr(to) + " " + op + " " + column};
      }
      case 4:
        return Same("'" + G.Date() + "' " + op + " D");
      case 5: {
        static const char* const kForms[] = {"K + 1 # %", "% # K * 2", "% # -K", "A - 1 # %",
                                             "% # K - ID"};
        std::string form = kForms[G.Pick(static_cast<int>(std::size(kForms)))];
        form.replace(form.find('#'), 1, op);
        form.replace(form.find('%'), 1, form[0] == 'A' ? AValue() : KeyValue());
        return Same(form);
      }
      default: {
        // Both bounds written with the column on the right of one of them.
        const int lo = G.Between(-1, G.Keys());
        return Same(std::to_string(lo) + " <= K AND " + std::to_string(lo + G.Between(0, 3)) +
                    (G.Chance(50) ? " >= K" : " > K"));
      }
    }
  }

  Case MirroredComparisons() {
    Case c;
    c.Shape = "mirrored comparisons";
    Cond w = Mirrored();
    if (G.Chance(50)) w = Join(w, G.Chance(75) ? "AND" : "OR", Mirrored());
    if (G.Chance(40)) w = Join(w, "AND", Predicate());
    c.Ours = "SELECT ID, K, A, W, S, D FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, K, A, W, S, D FROM M WHERE " + w.Theirs;
    if (G.Chance(40)) {
      c.Ours += " ORDER BY ID DESC";
      c.Theirs += " ORDER BY ID DESC";
      c.KeyColumns = 1;
    }
    return c;
  }

  // CORRESPONDING pairs the columns by name, wherever they stand in the
  // right operand (a label names one too); BY keeps the listed ones, in
  // its order. SQLite, which has no CORRESPONDING, is given the columns in
  // their pairs.
  Case CorrespondingSetOperation() {
    Case c;
    c.Shape = "set operation, corresponding";
    static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    const std::string op = kOps[G.Pick(4)];
    struct Form {
      const char* Left;
      const char* Corresponding;
      const char* Right;
      const char* TheirLeft;
      const char* TheirRight;
      bool Lookup;
    };
    static const Form kForms[] = {
        {"W, K", "", "K, W", "W, K", "W, K", false},
        {"K", "", "A, K", "K", "K", false},
        {"W, K, A", " BY (K, W)", "A, K, W", "K, W", "K, W", false},
        {"K, A", " BY (A)", "K, A", "A", "A", false},
        {"K, A", "", "Q AS A, P AS K", "K, A", "P, Q", true},
        {"K, W", " BY (K)", "NAME AS W, P AS K", "K", "P", true},
    };
    const Form& f = kForms[G.Pick(static_cast<int>(std::size(kForms)))];
    const Cond a = Where();
    const Cond b = f.Lookup ? Same("Q > " + Int(-5, 60)) : Where();
    const std::string from = f.Lookup ? " FROM L WHERE " : " FROM M WHERE ";
    c.Ours = std::string("SELECT ") + f.Left + " FROM M WHERE " + a.Ours + " " + op +
             " CORRESPONDING" + f.Corresponding + " SELECT " + f.Right + from + b.Ours;
    c.Theirs = std::string("SELECT ") + f.TheirLeft + " FROM M WHERE " + a.Theirs + " " + op +
               " SELECT " + f.TheirRight + from + b.Theirs;
    return c;
  }

  // Three tables in a chain, M to a to b, with conditions on any of them:
  // a condition that fails on M alone moves M on at once, and the next M
  // row still meets every row of a, those without a partner in b too.
  Case JoinChain() {
    Case c;
    c.Shape = "join chain";
    std::string from;
    Cond w = WithIdRange(Where("M."));
    switch (G.Pick(4)) {
      case 0:
        from = "M, L a, L b";
        w = Join(Same("M.K = a.P AND b.P = a.Q"), "AND", w);
        break;
      case 1:
        from = "M INNER JOIN L a ON M.K = a.P INNER JOIN L b ON b.P = a.Q";
        break;
      case 2:
        from = "M INNER JOIN L a ON M.K = a.P LEFT JOIN L b ON b.P = a.Q";
        break;
      default:
        from = "M INNER JOIN L a ON M.K = a.P, L b";
        w = Join(Same("b.P = a.Q"), "AND", w);
        break;
    }
    static const char* const kMore[] = {"a.Q > #", "b.Q < #", "M.A + b.Q > #", "a.Q <> M.A"};
    if (G.Chance(50)) {
      std::string more = kMore[G.Pick(static_cast<int>(std::size(kMore)))];
      if (const size_t at = more.find('#'); at != std::string::npos)
        more.replace(at, 1, Int(-5, 60));
      w = Join(w, "AND", Same(more));
    }
    c.Ours = "SELECT M.ID, a.P, a.Q, b.P, b.Q FROM " + from + " WHERE " + w.Ours;
    c.Theirs = "SELECT M.ID, a.P, a.Q, b.P, b.Q FROM " + from + " WHERE " + w.Theirs;
    return c;
  }

  // Outer joins in a chain of three tables whose ON conditions test more
  // than the key: a column of either side, or of the first table in the
  // second join's condition. A condition in ON decides only whether rows
  // match; the WHERE condition then tests the joined rows, the empty sides
  // among them. The first join is now and then the parenthesised right
  // operand of the second.
  Case OuterJoinChain() {
    Case c;
    c.Shape = "outer join chain";
    static const char* const kJoins[] = {" LEFT JOIN ", " RIGHT JOIN ", " FULL JOIN ",
                                         " INNER JOIN "};
    const std::string first = kJoins[G.Pick(4)], second = kJoins[G.Pick(4)];
    auto fill = [&](std::string Text) {
      for (size_t at; (at = Text.find('#')) != std::string::npos;)
        Text.replace(at, 1, Int(-5, 60));
      for (size_t at; (at = Text.find('@')) != std::string::npos;)
        Text.replace(at, 1, AValue());
      return Text;
    };
    // A parameter (:Q) in an ON condition: the plan is made once, and each
    // run must match the rows anew for its value.
    static const char* const kFirstOn[] = {"",
                                           " AND a.Q > #",
                                           " AND M.A > @",
                                           " AND (a.Q < # OR M.K IS NULL)",
                                           " AND NOT (a.Q = M.K)",
                                           " AND a.Q > :Q"};
    static const char* const kSecondOn[] = {"",
                                            " AND b.Q < #",
                                            " AND M.A + b.Q > @",
                                            " AND a.Q <> M.K",
                                            " AND b.P IN (#, #)",
                                            " AND (M.ID IS NULL OR b.Q > M.K)",
                                            " AND b.Q < :Q"};
    const std::string on1 = fill(kFirstOn[G.Pick(static_cast<int>(std::size(kFirstOn)))]);
    const std::string on2 = fill(kSecondOn[G.Pick(static_cast<int>(std::size(kSecondOn)))]);
    // M meets a by its key, or by a condition no index range answers alone.
    static const char* const kKeys[] = {"M.K = a.P",
                                        "M.K = a.P",
                                        "M.K = a.P",
                                        "a.P = M.K + 1",
                                        "(M.K = a.P OR M.A = a.Q)",
                                        "a.P < M.K AND M.K < a.P + 3"};
    const std::string key = kKeys[G.Pick(static_cast<int>(std::size(kKeys)))];
    std::string from;
    if (G.Chance(30)) {
      // M against the join of a and b: a condition of M's cannot stand in
      // the inner ON.
      const std::string inner = on2.find("M.") == std::string::npos ? on2 : "";
      from = "M" + first + "(L a" + second + "L b ON b.P = a.Q" + inner + ") ON " + key + on1;
    } else {
      from = "M" + first + "L a ON " + key + on1 + second + "L b ON b.P = a.Q" + on2;
    }
    // M's rows bounded, and the rows whose M is empty kept.
    const std::string lo = IdValue();
    Cond w = Same("(M.ID BETWEEN " + lo + " AND " +
                  std::to_string(std::stoi(lo) + G.Between(0, 30)) + " OR M.ID IS NULL)");
    static const char* const kMore[] = {"a.Q IS NULL",    "b.P IS NULL",          "a.P IS NOT NULL",
                                        "b.Q > #",        "(a.Q > # OR b.Q < #)", "M.A + a.Q > @",
                                        "NOT (b.Q = a.P)"};
    if (G.Chance(50))
      w = Join(w, "AND", Same(fill(kMore[G.Pick(static_cast<int>(std::size(kMore)))])));
    if (G.Chance(30)) {
      const Cond p = Predicate("M.");
      if (p.Ours.find("SELECT") == std::string::npos) w = Join(w, "AND", p);
    }
    // Now and then the columns of a by its qualified asterisk, or those of
    // all three tables in their order.
    const int columns = G.Pick(8);
    const std::string select = columns == 0   ? "SELECT * FROM "
                               : columns <= 2 ? "SELECT M.ID, M.A, a.*, b.P, b.Q FROM "
                                              : "SELECT M.ID, M.A, a.P, a.Q, b.P, b.Q FROM ";
    c.Ours = select + from + " WHERE " + w.Ours;
    c.Theirs = select + from + " WHERE " + w.Theirs;
    if (c.Ours.find(":Q") != std::string::npos) {
      c.Runs.clear();
      const int runs = G.Between(2, 3);
      for (int r = 0; r < runs; ++r) {
        const std::optional<std::string> q =
            G.Chance(15) ? std::nullopt : std::optional(Int(-5, 60));
        c.Runs.push_back({Param{"Q", kTdbColLongInt, q, q}});
      }
    }
    return c;
  }

  // Sub-queries in the WHERE condition of an outer join that read a column
  // of the side that may be empty: NULL there makes IN and the comparisons
  // unknown and an EXISTS over it find nothing. Grouped, the sub-query
  // stands in WHERE or in HAVING over the group's key.
  Case SubQueryOverJoin() {
    Case c;
    c.Shape = "sub-query over an outer join";
    const std::string q = Int(-5, 60);
    Cond s;
    switch (G.Pick(7)) {
      case 0:
        s = Same("EXISTS (SELECT * FROM L x WHERE x.P = L.Q)");
        break;
      case 1:
        s = Same("NOT EXISTS (SELECT * FROM M x WHERE x.K = L.Q AND x.A > M.A)");
        break;
      case 2:
        s = Same(std::string(G.Chance(50) ? "L.Q IN" : "L.Q NOT IN") +
                 " (SELECT x.K FROM M x WHERE x.A > " + Int(300, 520) + ")");
        break;
      case 3:
        // The sub-query's Q is NULL now and then: NOT IN is unknown then.
        s = Same(std::string(G.Chance(50) ? "L.P NOT IN" : "M.K NOT IN") +
                 " (SELECT x.Q FROM L x WHERE x.P < " + Int(0, G.Keys()) + ")");
        break;
      case 4:
        s = Same("M.A IN (SELECT x.A FROM M x WHERE x.K = L.Q)");
        break;
      default: {
        static const char* const kOps[] = {">", "<", "=", "<>", ">="};
        const std::string op = kOps[G.Pick(5)];
        const bool all = G.Chance(50);
        const std::string from = " FROM L x WHERE x.P = L.Q";
        const std::string cmp = "(M.A " + op + " x.Q)";
        s = {"M.A " + op + (all ? " ALL" : " ANY") + " (SELECT x.Q" + from + ")",
             all ? "CASE WHEN EXISTS (SELECT 1" + from + " AND NOT " + cmp +
                       ") THEN 0 WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                       " IS NULL) THEN NULL ELSE 1 END"
                 : "CASE WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                       ") THEN 1 WHEN EXISTS (SELECT 1" + from + " AND " + cmp +
                       " IS NULL) THEN NULL ELSE 0 END"};
        break;
      }
    }
    if (G.Chance(20)) s = {"NOT (" + s.Ours + ")", "NOT (" + s.Theirs + ")"};
    const std::string from = G.Chance(70) ? " FROM M LEFT JOIN L ON M.K = L.P AND L.Q > " + q
                                          : " FROM L RIGHT JOIN M ON L.P = M.K";
    const Cond w = Join(Same(IdRange()), "AND", s);
    if (G.Chance(30)) {
      c.Shape = "sub-query over an outer join, grouped";
      const std::string select = "SELECT M.K, COUNT(*), COUNT(L.Q), MAX(L.P)";
      std::string having;
      switch (G.Pick(3)) {
        case 0:
          having = " HAVING M.K IN (SELECT x.P FROM L x WHERE x.Q > " + Int(-5, 60) + ")";
          break;
        case 1:
          having =
              " HAVING EXISTS (SELECT * FROM L x WHERE x.P = M.K AND x.Q < " + Int(-5, 60) + ")";
          break;
        default:
          break;
      }
      c.Ours = select + from + " WHERE " + w.Ours + " GROUP BY M.K" + having;
      c.Theirs = select + from + " WHERE " + w.Theirs + " GROUP BY M.K" + having + " ORDER BY 1";
      c.KeyColumns = 1;
      return c;
    }
    const std::string select = G.Chance(30) ? "SELECT M.ID, L.*" : "SELECT M.ID, M.A, L.P, L.Q";
    c.Ours = select + from + " WHERE " + w.Ours;
    c.Theirs = select + from + " WHERE " + w.Theirs;
    return c;
  }

  // Three operands of the set operators without parentheses. INTERSECT
  // binds its operands first; UNION and EXCEPT take all that follows as
  // their right operand (a EXCEPT b UNION c is a EXCEPT (b UNION c)),
  // where SQLite reads every chain from the left: it gets the grouping
  // through a sub-query. An operand is now and then a whole table (TABLE L).
  Case SetOperationChain() {
    Case c;
    c.Shape = "set operation chain";
    static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    const std::string op1 = kOps[G.Pick(4)], op2 = kOps[G.Pick(4)];
    auto operand = [&](int Kind) -> Cond {
      switch (Kind) {
        case 0: {
          const Cond w = Where();
          return {"SELECT K, W, A FROM M WHERE " + w.Ours,
                  "SELECT K, W, A FROM M WHERE " + w.Theirs};
        }
        case 1:
          return Same("SELECT P, NAME, Q FROM L WHERE Q > " + Int(-5, 60));
        default:
          return {"TABLE L", "SELECT * FROM L"};
      }
    };
    const Cond a = operand(G.Chance(70) ? 0 : G.Pick(3));
    const Cond b = operand(G.Pick(3));
    const Cond x = operand(G.Chance(60) ? 0 : G.Pick(3));
    c.Ours = a.Ours + " " + op1 + " " + b.Ours + " " + op2 + " " + x.Ours;
    c.Theirs = op1 == "INTERSECT" ? "SELECT * FROM (" + a.Theirs + " " + op1 + " " + b.Theirs +
                                        ") " + op2 + " " + x.Theirs
                                  : a.Theirs + " " + op1 + " SELECT * FROM (" + b.Theirs + " " +
                                        op2 + " " + x.Theirs + ")";
    // Not by the text: the names of L with jokers in them order apart
    // from the words.
    if (G.Chance(40)) {
      c.Ours += " ORDER BY 1";
      c.Theirs += " ORDER BY 1";
      c.KeyColumns = 1;
    }
    return c;
  }

  // Rows of M copied into M under new ids, chosen by a sub-query over M:
  // the rows to copy and the sub-query's answers are those before the
  // first copy, so a copy never makes or breaks the condition of another.
  Case InsertFromItself() {
    Case c;
    c.Shape = "insert, sub-query over itself";
    c.Write = true;
    const int lo = std::stoi(IdValue());
    const int hi = lo + G.Between(0, G.RowCount() / 50 + 3);
    const int32_t before = G.LastId();
    const int offset = before + 1 - lo;
    G.SetLastId(before + hi - lo + 1);
    const std::string range = "ID BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
    const std::string head = "INSERT INTO M (ID, K, A, W, D) SELECT ID + " +
                             std::to_string(offset) + ", K, A + 1, W, D FROM M WHERE " + range +
                             " AND ";
    switch (G.Pick(4)) {
      case 0:
        // A copy has a greater id and the same key as its source.
        c.Ours = c.Theirs = head + "NOT EXISTS (SELECT * FROM M x WHERE x.K = M.K AND x.ID > M.ID)";
        break;
      case 1:
        // No row has such an id before the first copy.
        c.Ours = c.Theirs =
            head + "K NOT IN (SELECT x.K FROM M x WHERE x.ID > " + std::to_string(before) + ")";
        break;
      case 2:
        // A copy's A is greater than its source's.
        c.Ours = head + "A >= ALL (SELECT x.A FROM M x WHERE x.K = M.K)";
        c.Theirs = head +
                   "(CASE WHEN EXISTS (SELECT 1 FROM M x WHERE x.K = M.K AND NOT (M.A >= x.A)) "
                   "THEN 0 WHEN EXISTS (SELECT 1 FROM M x WHERE x.K = M.K AND (M.A >= x.A) IS "
                   "NULL) THEN NULL ELSE 1 END)";
        break;
      default:
        c.Ours = c.Theirs =
            head + "EXISTS (SELECT * FROM M x WHERE x.K = M.K AND x.ID <> M.ID AND x.A < M.A)";
        break;
    }
    return c;
  }

  // Groups and DISTINCT rows over outer joins keyed by a column of a side
  // that may be empty, whose NULL is a group of its own; and sub-queries
  // that group and test their groups against the outer row in HAVING.
  Case OuterJoinGroups() {
    Case c;
    c.Shape = "outer join groups";
    const std::string q = Int(-5, 60), lo = IdValue();
    const std::string range =
        "M.ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.RowCount() / 10 + 5);
    const std::string kFrom[] = {
        "M LEFT JOIN L a ON M.K = a.P AND a.Q > " + q + " LEFT JOIN L b ON b.P = a.Q",
        "M LEFT JOIN L a ON M.K = a.P INNER JOIN L b ON b.P = a.Q",
        "M LEFT JOIN (L a LEFT JOIN L b ON b.P = a.Q AND b.Q < " + q + ") ON M.K = a.P",
        "M INNER JOIN L a ON M.K = a.P LEFT JOIN L b ON b.P = a.Q AND M.A > " + AValue(),
    };
    const std::string from = kFrom[G.Pick(static_cast<int>(std::size(kFrom)))];
    switch (G.Pick(4)) {
      case 0: {
        const std::string key = G.Chance(50) ? "a.Q" : "b.P";
        c.Ours = "SELECT " + key + ", COUNT(*), COUNT(b.P), SUM(M.A), MIN(b.Q) FROM " + from +
                 " WHERE " + range + " GROUP BY " + key;
        c.Theirs = c.Ours + " ORDER BY 1";
        c.KeyColumns = 1;
        break;
      }
      case 1:
        c.Ours = "SELECT a.Q, b.P, COUNT(M.ID), MAX(M.A) FROM " + from + " WHERE " + range +
                 " GROUP BY a.Q, b.P";
        c.Theirs = c.Ours + " ORDER BY 1, 2";
        c.KeyColumns = 2;
        break;
      case 2:
        c.Ours = c.Theirs =
            "SELECT DISTINCT a.Q, b.Q FROM " + from + " WHERE " + range + " ORDER BY 1 DESC, 2";
        c.KeyColumns = 2;
        break;
      default: {
        c.Shape = "sub-query, grouped over the outer row";
        const std::string ids =
            "ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.RowCount() / 20 + 5);
        static const char* const kTests[] = {
            "K IN (SELECT x.K FROM M x WHERE x.K = M.K GROUP BY x.K HAVING MAX(x.A) > M.A)",
            "EXISTS (SELECT x.K FROM M x WHERE x.K = M.K AND x.ID <> M.ID GROUP BY x.K HAVING "
            "COUNT(*) > M.A DIV 100)",
            "W IN (SELECT x.W FROM M x WHERE x.K = M.K GROUP BY x.W HAVING COUNT(*) > 1)",
            "NOT EXISTS (SELECT x.W FROM M x WHERE x.K = M.K GROUP BY x.W HAVING MIN(x.ID) < M.ID "
            "AND MAX(x.ID) > M.ID)",
        };
        std::string t = kTests[G.Pick(static_cast<int>(std::size(kTests)))];
        c.Ours = "SELECT ID, K, A FROM M WHERE " + ids + " AND " + t;
        for (size_t at; (at = t.find(" DIV ")) != std::string::npos;)
          t.replace(at, 5, " / ");
        c.Theirs = "SELECT ID, K, A FROM M WHERE " + ids + " AND " + t;
        break;
      }
    }
    return c;
  }

  // Sub-queries that join tables of their own, inner and outer, with the
  // outer row read in their WHERE condition (an ON condition sees only the
  // tables it joins); in a query, a DELETE and an UPDATE.
  Case SubQueryWithJoin() {
    Case c;
    c.Shape = "sub-query with a join";
    const std::string q = Int(-5, 60);
    const std::string inner = G.Chance(50) ? " INNER JOIN " : " LEFT JOIN ";
    Cond s;
    switch (G.Pick(5)) {
      case 0:
        s = Same("K IN (SELECT a.P FROM L a" + inner + "L b ON a.Q = b.P WHERE b.Q > " + q + ")");
        break;
      case 1:
        s = Same(
            "EXISTS (SELECT * FROM L a LEFT JOIN L b ON a.Q = b.P WHERE a.P = M.K AND b.P IS "
            "NULL)");
        break;
      case 2:
        s = Same("K NOT IN (SELECT b.Q FROM L a" + inner + "L b ON a.Q = b.P WHERE a.P < " + q +
                 ")");
        break;
      case 3: {
        const std::string from = " FROM L a INNER JOIN L b ON a.Q = b.P WHERE a.P = M.K";
        const std::string cmp = "(M.A > b.Q)";
        s = {"A > ALL (SELECT b.Q" + from + ")", "CASE WHEN EXISTS (SELECT 1" + from + " AND NOT " +
                                                     cmp + ") THEN 0 WHEN EXISTS (SELECT 1" + from +
                                                     " AND " + cmp +
                                                     " IS NULL) THEN NULL ELSE 1 END"};
        break;
      }
      default:
        s = Same("ID IN (SELECT x.ID FROM M x" + inner + "L ON x.K = L.P AND L.Q > " + q +
                 " WHERE L.P IS NULL OR x.A > L.Q * 5)");
        break;
    }
    if (G.Chance(20)) s = {"NOT (" + s.Ours + ")", "NOT (" + s.Theirs + ")"};
    const std::string lo = IdValue();
    const std::string range =
        "ID BETWEEN " + lo + " AND " + std::to_string(std::stoi(lo) + G.RowCount() / 50 + 3);
    switch (G.Pick(4)) {
      case 0:
        c.Shape = "delete, sub-query with a join";
        c.Write = true;
        c.Ours = "DELETE FROM M WHERE " + range + " AND " + s.Ours;
        c.Theirs = "DELETE FROM M WHERE " + range + " AND " + s.Theirs;
        break;
      case 1:
        c.Shape = "update, sub-query with a join";
        c.Write = true;
        c.Ours = "UPDATE M SET A = A + 1, K = K + 1 WHERE " + range + " AND " + s.Ours;
        c.Theirs = "UPDATE M SET A = A + 1, K = K + 1 WHERE " + range + " AND " + s.Theirs;
        break;
      default: {
        const Cond w = Join(Same(range), "AND", Where());
        c.Ours = "SELECT ID, K, A FROM M WHERE " + s.Ours + " AND " + w.Ours;
        c.Theirs = "SELECT ID, K, A FROM M WHERE " + s.Theirs + " AND " + w.Theirs;
        break;
      }
    }
    return c;
  }

  // A whole-number parameter, NULL now and then.
  Param NumberParam(const std::string& Name, int Low, int High, int NullPercent = 10) {
    const std::optional<std::string> v =
        G.Chance(NullPercent) ? std::nullopt : std::optional(Int(Low, High));
    return Param{Name, kTdbColLongInt, v, v};
  }

  // One prepared statement executed again after rows changed in between,
  // by this session or by another one on the same directory, and after an
  // index over the table came or went: the plan is kept and a small result
  // is held in memory, but every run must answer for the rows as they are.
  Case ReExecuted() {
    Case c;
    c.Shape = "executed again after changes";
    const int runs = G.Between(2, 4);
    c.Runs.clear();
    std::vector<std::string> keys;
    auto key = [&] {
      if (G.Chance(8)) return Param{"K", kTdbColLongInt, std::nullopt, std::nullopt};
      keys.push_back(KeyValue());
      return Param{"K", kTdbColLongInt, keys.back(), keys.back()};
    };
    auto draw = [&](auto&& Values) {
      for (int r = 0; r < runs; ++r)
        c.Runs.push_back(Values());
    };
    switch (G.Pick(19)) {
      case 16: {
        // Rows chosen by a sub-query over L, which the changes between
        // the runs write as well.
        c.Shape = "executed again after changes, write";
        c.Write = true;
        c.Ours = c.Theirs =
            "DELETE FROM M WHERE K IN (SELECT P FROM L WHERE Q > :Q) AND ID BETWEEN :Lo AND :Hi";
        draw([&] {
          const int lo = std::stoi(IdValue());
          const std::string l = std::to_string(lo), h = std::to_string(lo + G.RowCount() / 50 + 1);
          return std::vector<Param>{NumberParam("Q", 20, 60), Param{"Lo", kTdbColLongInt, l, l},
                                    Param{"Hi", kTdbColLongInt, h, h}};
        });
        break;
      }
      case 17:
        c.Shape = "executed again after changes, write";
        c.Write = true;
        c.Ours = c.Theirs =
            "UPDATE M SET B = (SELECT MAX(Q) FROM L WHERE L.P = M.K AND L.Q > :Q) WHERE K = :K";
        draw([&] { return std::vector<Param>{NumberParam("Q", -5, 60), key()}; });
        break;
      case 18:
        // The source's rows are taken anew at every run.
        c.Shape = "executed again after changes, insert";
        c.Write = true;
        c.After = "SELECT K, W, N, T, V FROM G";
        c.Ours = c.Theirs =
            "INSERT INTO G (K, N, T) SELECT K, COUNT(*), SUM(A) FROM M WHERE A > :A GROUP BY K";
        draw([&] { return std::vector<Param>{NumberParam("A", 300, 520)}; });
        break;
      case 15:
        // A whole table, also as SELECT * (read alike): the rows of this
        // run, not those of the first.
        c.Ours = G.Chance(50) ? "TABLE L" : "SELECT * FROM L";
        c.Theirs = "SELECT * FROM L";
        draw([] { return std::vector<Param>{}; });
        break;
      case 12: {
        // The key the rows are chosen by is the column changed: a row
        // moved within the walked range must not be changed twice.
        c.Shape = "executed again after changes, write";
        c.Write = true;
        c.Ours = c.Theirs = "UPDATE M SET K = K + :N WHERE K >= :K AND ID < :I";
        draw([&] {
          const std::string i = IdValue();
          return std::vector<Param>{NumberParam("N", -2, 3), key(),
                                    Param{"I", kTdbColLongInt, i, i}};
        });
        break;
      }
      case 13: {
        c.Shape = "executed again after changes, write";
        c.Write = true;
        const bool ansi = G.Chance(50);
        const std::string column = ansi ? "S" : "W";
        c.Ours = "UPDATE M SET B = B + 1, A = :A WHERE " + column + " LIKE :P";
        c.Theirs = "UPDATE M SET B = B + 1, A = :A WHERE COALESCE(" + LikeOf(column) + "(" +
                   column + ", :P), 0) = 1";
        draw([&] {
          const std::string word = G.InnerWord();
          const std::string inner = word.substr(0, 1) + (G.Chance(50) ? "%" : "_%");
          std::optional<std::string> ours, theirs;
          if (!G.Chance(15)) {
            ours = G.Spell(word.substr(0, 1)).first + inner.substr(1);
            theirs = Generator::Lowered(inner);
          }
          return std::vector<Param>{
              NumberParam("A", -520, 520),
              Param{"P", ansi ? kTdbColString : kTdbColWideString, ours, theirs}};
        });
        break;
      }
      case 14:
        c.Shape = "executed again after changes, write";
        c.Write = true;
        c.Ours = c.Theirs = "DELETE FROM M WHERE ID = :I OR (K = :K AND A < :A)";
        draw([&] {
          const std::string i = IdValue();
          return std::vector<Param>{Param{"I", kTdbColLongInt, i, i}, key(),
                                    NumberParam("A", -520, -300)};
        });
        break;
      case 0:
        c.Ours = c.Theirs = "SELECT ID, K, A, W FROM M WHERE K = :K";
        draw([&] { return std::vector<Param>{key()}; });
        break;
      case 1:
        // Ids of rows that come and go, in an order of several keys.
        c.Ours = c.Theirs =
            "SELECT A, ID, K FROM M WHERE ID BETWEEN :Lo AND :Hi ORDER BY A DESC, ID";
        c.KeyColumns = 2;
        draw([&] {
          const int lo = std::stoi(IdValue());
          const std::string l = std::to_string(lo), h = std::to_string(lo + G.RowCount() / 10);
          return std::vector<Param>{Param{"Lo", kTdbColLongInt, l, l},
                                    Param{"Hi", kTdbColLongInt, h, h}};
        });
        break;
      case 2:
        c.Ours =
            "SELECT K, COUNT(*), COUNT(A), SUM(A), MIN(W), MAX(S) FROM M WHERE A > :A GROUP BY K";
        c.Theirs = c.Ours + " ORDER BY 1";
        c.KeyColumns = 1;
        draw([&] { return std::vector<Param>{NumberParam("A", -520, 520)}; });
        break;
      case 3:
        // One row also when no row is chosen.
        c.Ours = c.Theirs = "SELECT COUNT(*), COUNT(B), SUM(A), MIN(A), MAX(W) FROM M WHERE K = :K";
        draw([&] { return std::vector<Param>{key()}; });
        break;
      case 4:
        c.Ours = c.Theirs = "SELECT DISTINCT K, S FROM M WHERE A < :A";
        draw([&] { return std::vector<Param>{NumberParam("A", -520, 520)}; });
        break;
      case 5:
        c.Ours = c.Theirs = "SELECT M.ID, L.NAME, L.Q FROM M JOIN L ON L.P = M.K WHERE M.K = :K";
        draw([&] { return std::vector<Param>{key()}; });
        break;
      case 6:
        c.Ours = c.Theirs = "SELECT ID, K FROM M WHERE K IN (SELECT P FROM L WHERE Q > :Q)";
        draw([&] { return std::vector<Param>{NumberParam("Q", -5, 60)}; });
        break;
      case 7:
        c.Ours = c.Theirs =
            "SELECT ID, K FROM M WHERE K = :K AND EXISTS (SELECT * FROM M x WHERE x.K = M.K AND "
            "x.A > M.A + :D)";
        draw([&] { return std::vector<Param>{key(), NumberParam("D", 0, 400)}; });
        break;
      case 8:
        c.Ours = c.Theirs = "SELECT K FROM M WHERE A > :A UNION SELECT P FROM L WHERE Q < :Q";
        draw([&] {
          return std::vector<Param>{NumberParam("A", 0, 520), NumberParam("Q", -5, 60)};
        });
        break;
      case 9:
        c.Ours = "SELECT TOP 5 A, ID FROM M WHERE K = :K ORDER BY A, ID";
        c.Theirs = "SELECT A, ID FROM M WHERE K = :K ORDER BY A, ID LIMIT 5";
        c.KeyColumns = 2;
        draw([&] { return std::vector<Param>{key()}; });
        break;
      case 10:
        c.Shape = "executed again after changes, write";
        c.Write = true;
        c.Ours = c.Theirs = "UPDATE M SET A = A + :D WHERE K = :K";
        draw([&] { return std::vector<Param>{NumberParam("D", -20, 20), key()}; });
        break;
      default:
        c.Shape = "executed again after changes, write";
        c.Write = true;
        c.Ours = c.Theirs = "DELETE FROM M WHERE K = :K AND A > :A";
        draw([&] { return std::vector<Param>{key(), NumberParam("A", 200, 520, 0)}; });
        break;
    }
    // The changes aim at the keys the runs read now and then.
    for (int r = 0; r + 1 < runs; ++r) {
      const std::string k = keys.empty() || G.Chance(30)
                                ? KeyValue()
                                : keys[static_cast<size_t>(G.Pick(static_cast<int>(keys.size())))];
      Case w;
      w.Write = true;
      switch (G.Pick(10)) {
        case 0:
          w = Update();
          break;
        case 1:
          w = Delete();
          break;
        case 2:
          w = Insert();
          break;
        case 3:
          w.Ours = w.Theirs =
              "UPDATE M SET K = " + KeyValue() + " WHERE K = " + k + " AND ID < " + IdValue();
          break;
        case 4:
          w.Ours = w.Theirs = "UPDATE M SET A = A + " + Int(-300, 300) + " WHERE K = " + k;
          break;
        case 5:
          w.Ours = w.Theirs = "DELETE FROM M WHERE K = " + k + " AND A > " + Int(200, 520);
          break;
        case 6: {
          w = Case{};
          w.Write = true;
          w.Ours = w.Theirs = "INSERT INTO M VALUES (:ID, :K, :A, :B, :W, :S, :D)";
          std::vector<Param> row = RowValues(G.NextId());
          row[1] = Param{"K", kTdbColLongInt, k, k};
          w.Runs = {row};
          break;
        }
        case 7:
          // Q and P stay in the ranges the loaded rows have, on which other
          // statements build (no P is below 0).
          w.Ours = w.Theirs = "UPDATE L SET Q = " + Int(-5, 60) + " WHERE P = " + k;
          break;
        case 8: {
          auto [ours, theirs] = G.StoredWord();
          const std::string q = Int(-5, 60);
          const std::string p = k == "-1" ? "0" : k;
          if (G.Chance(50)) {
            w.Ours = "INSERT INTO L VALUES (" + p + ", '" + ours + "', " + q + ")";
            w.Theirs = "INSERT INTO L VALUES (" + p + ", '" + theirs + "', " + q + ")";
          } else {
            w.Ours = w.Theirs = "DELETE FROM L WHERE P = " + k + " AND Q > " + q;
          }
          break;
        }
        default:
          // The engine's indexes only: the plan was made without this one.
          // Dropping an index needs the table to itself, which the prepared
          // statement holds: that waits until the statement is gone.
          if (!c.Undo.empty()) {
            w = Update();
            break;
          }
          w.Ours = "CREATE INDEX MXR ON M (K, A)";
          w.Theirs.clear();
          c.Undo = "DROP INDEX M.MXR";
          break;
      }
      c.Between.push_back(w);
    }
    c.Peer = G.Chance(40);
    c.ValuesBeforePrepare = G.Chance(30);
    return c;
  }

  // A query prepared once for the whole seed and executed now and then
  // with one of its runs' values, whatever was written, rolled back or
  // indexed anew since.
  Case Standing() {
    Case c = ReExecuted();
    while (c.Write)
      c = ReExecuted();
    c.Shape = "standing statement";
    c.Between.clear();
    c.Peer = false;
    return c;
  }

  // Long conditions: chains of many predicates joined by OR and AND, value
  // lists of many numbers, and deep parentheses and negations.
  Case LongConditions() {
    Case c;
    c.Shape = "long conditions";
    Cond w;
    switch (G.Pick(4)) {
      case 0: {
        w = Join(Predicate(), "AND", Predicate());
        const int n = G.Between(8, 24);
        for (int i = 0; i < n; ++i)
          w = Join(w, "OR", Join(Predicate(), "AND", Predicate()));
        break;
      }
      case 1: {
        std::string list;
        const int n = G.Between(40, 150);
        for (int i = 0; i < n; ++i)
          list += (i ? ", " : "") + (G.Chance(3) ? std::string("NULL") : AValue());
        w = Same(std::string(G.Chance(30) ? "A NOT IN (" : "A IN (") + list + ")");
        break;
      }
      case 2: {
        w = Predicate();
        // Not deeper: SQLite's parser stack takes no more.
        const int depth = G.Between(6, 12);
        for (int i = 0; i < depth; ++i) {
          if (G.Chance(30)) w = {"NOT (" + w.Ours + ")", "NOT (" + w.Theirs + ")"};
          w = G.Chance(50) ? Join(w, G.Chance(70) ? "AND" : "OR", Predicate())
                           : Join(Predicate(), G.Chance(70) ? "AND" : "OR", w);
        }
        break;
      }
      default: {
        w = Predicate();
        const int n = G.Between(10, 30);
        for (int i = 0; i < n; ++i)
          w = Join(w, "AND", Predicate());
        break;
      }
    }
    c.Ours = "SELECT ID, K, A FROM M WHERE " + w.Ours;
    c.Theirs = "SELECT ID, K, A FROM M WHERE " + w.Theirs;
    return c;
  }

  // The table of truth values, choices and counters, Y: BOOLEAN, ENUM and
  // AUTOINC columns. SQLite has none of these types; it holds
  // - a truth value as the text 'false' or 'true', which is how the
  //   engine's values read (lowered), and which orders as they do (FALSE
  //   before TRUE), so MIN and MAX agree;
  // - a choice of the enumeration as its name: the engine orders choices by
  //   their place in the list, and the names are chosen so that this is
  //   their alphabetical order. A number compared with a choice stands for
  //   the choice at that place, so SQLite is given the name there;
  // - the counter as a whole number. The engine gives a row the next number
  //   of the table's counter; the rows are loaded in the order of their ids
  //   and no row gives its own, so the counter of each is its id, which
  //   SQLite is given. A row added later takes the next id, so its counter
  //   is its id again: rows are added one at a time, since which of the
  //   rows of one INSERT ... SELECT gets which number is not fixed, and
  //   never in a transaction that is rolled back, which gives no number
  //   back.
  static constexpr const char* kChoices[] = {"alma", "barack", "citrom"};

  // A truth value as both sides write it.
  std::pair<std::string, std::string> Truth() {
    switch (G.Pick(5)) {
      case 0:
        return {"NULL", "NULL"};
      case 1:
      case 2:
        return {"TRUE", "'true'"};
      default:
        return {"FALSE", "'false'"};
    }
  }

  // The statements that write the row of Y with the given id, ours and
  // SQLite's.
  std::pair<std::string, std::string> TypedRow(int32_t Id) {
    FTypedRows = std::max(FTypedRows, Id);
    const auto [f, ft] = Truth();
    const std::string c =
        G.Chance(15) ? std::string("NULL") : "'" + std::string(kChoices[G.Pick(3)]) + "'";
    const std::string k = G.Chance(10) ? std::string("NULL") : Int(-20, 20);
    const std::string id = std::to_string(Id);
    return {"INSERT INTO Y (ID, F, C, K) VALUES (" + id + ", " + f + ", " + c + ", " + k + ")",
            "INSERT INTO Y VALUES (" + id + ", " + id + ", " + ft + ", " + c + ", " + k + ")"};
  }

  // One test of Y's columns (P names the table with its point).
  Cond TypedPredicate(const std::string& P = "") {
    const std::string f = P + "F", c = P + "C", a = P + "A", k = P + "K";
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string op = kOps[G.Pick(6)];
    switch (G.Pick(10)) {
      case 0: {
        const auto [t, tt] = Truth();
        if (t == "NULL") return Same(f + (G.Chance(50) ? " IS NULL" : " IS NOT NULL"));
        const std::string eq = G.Chance(70) ? " = " : " <> ";
        return {f + eq + t, f + eq + tt};
      }
      case 1: {
        const std::string name = kChoices[G.Pick(3)];
        return Same(c + " " + op + " '" + name + "'");
      }
      case 2: {
        const int place = G.Between(1, 3);
        return {c + " " + op + " " + std::to_string(place),
                c + " " + op + " '" + kChoices[place - 1] + "'"};
      }
      case 3: {
        const int lo = G.Between(1, std::max(2, G.RowCount() / 10));
        return Same(a + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(lo + 15));
      }
      case 4:
        return Same(a + " " + op + " " + k + " * 3");
      case 5:
        return Same(c + (G.Chance(50) ? " IS NULL" : " IS NOT NULL"));
      case 6: {
        const int lo = G.Between(1, 3), hi = G.Between(1, 3);
        const std::string no = G.Chance(30) ? " NOT" : "";
        if (G.Chance(50))
          return {c + no + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi),
                  c + no + " BETWEEN '" + kChoices[lo - 1] + "' AND '" + kChoices[hi - 1] + "'"};
        return {c + no + " IN (" + std::to_string(lo) + ", " + std::to_string(hi) + ")",
                c + no + " IN ('" + kChoices[lo - 1] + "', '" + kChoices[hi - 1] + "')"};
      }
      case 7: {
        const Cond inner = TypedPredicate(P);
        return {"NOT (" + inner.Ours + ")", "NOT (" + inner.Theirs + ")"};
      }
      case 8:
        return Same(a + (G.Chance(30) ? " NOT IN" : " IN") +
                    " (SELECT ID FROM M WHERE K = " + KeyValue() + ")");
      default:
        return Same(k + " " + op + " " + Int(-20, 20));
    }
  }

  Cond TypedWhere(const std::string& P = "") {
    Cond c = TypedPredicate(P);
    if (G.Chance(50)) c = Join(c, G.Chance(75) ? "AND" : "OR", TypedPredicate(P));
    return c;
  }

  // Truth values, choices and counters selected, compared, grouped,
  // ordered, kept once, joined and written.
  Case TypedColumns() {
    Case c;
    c.Shape = "truth values, choices and counters";
    const Cond w = TypedWhere();
    switch (G.Pick(12)) {
      case 10: {
        c.Write = true;
        c.After = "SELECT ID, A, F, C, K FROM Y";
        std::tie(c.Ours, c.Theirs) = TypedRow(FTypedRows + 1);
        break;
      }
      case 0:
        c.Ours = "SELECT ID, A, F, C, K FROM Y WHERE " + w.Ours;
        c.Theirs = "SELECT ID, A, F, C, K FROM Y WHERE " + w.Theirs;
        break;
      case 1: {
        const std::string select = "SELECT C, COUNT(*), MIN(A), MAX(A), MIN(F), MAX(F), SUM(K) ";
        c.Ours = select + "FROM Y WHERE " + w.Ours + " GROUP BY C";
        c.Theirs = select + "FROM Y WHERE " + w.Theirs + " GROUP BY C ORDER BY 1";
        c.KeyColumns = 1;
        break;
      }
      case 2: {
        const std::string select = "SELECT F, COUNT(C), MIN(C), MAX(C), SUM(A) ";
        c.Ours = select + "FROM Y WHERE " + w.Ours + " GROUP BY F";
        c.Theirs = select + "FROM Y WHERE " + w.Theirs + " GROUP BY F ORDER BY 1";
        c.KeyColumns = 1;
        break;
      }
      case 3:
        c.Ours = "SELECT DISTINCT C, F FROM Y WHERE " + w.Ours;
        c.Theirs = "SELECT DISTINCT C, F FROM Y WHERE " + w.Theirs;
        break;
      case 4: {
        const std::string order = std::string(G.Chance(50) ? "1, " : "1 DESC, ") +
                                  (G.Chance(50) ? "2, " : "2 DESC, ") +
                                  (G.Chance(50) ? "3" : "3 DESC");
        c.Ours = "SELECT C, F, A FROM Y WHERE " + w.Ours + " ORDER BY " + order;
        c.Theirs = "SELECT C, F, A FROM Y WHERE " + w.Theirs + " ORDER BY " + order;
        c.KeyColumns = 3;
        break;
      }
      case 5: {
        const Cond v = TypedWhere();
        const std::string all = G.Chance(30) ? " UNION ALL " : " UNION ";
        c.Ours = "SELECT C, F FROM Y WHERE " + w.Ours + all + "SELECT C, F FROM Y WHERE " + v.Ours;
        c.Theirs =
            "SELECT C, F FROM Y WHERE " + w.Theirs + all + "SELECT C, F FROM Y WHERE " + v.Theirs;
        break;
      }
      case 6: {
        const Cond y = TypedWhere("Y.");
        c.Ours = "SELECT Y.A, Y.C, M.K FROM Y JOIN M ON M.ID = Y.A WHERE " + y.Ours;
        c.Theirs = "SELECT Y.A, Y.C, M.K FROM Y JOIN M ON M.ID = Y.A WHERE " + y.Theirs;
        break;
      }
      case 8: {
        const std::string op = G.Chance(50) ? " INTERSECT " : " EXCEPT ";
        const Cond v = TypedWhere();
        c.Ours = "SELECT C, F FROM Y WHERE " + w.Ours + op + "SELECT C, F FROM Y WHERE " + v.Ours;
        c.Theirs =
            "SELECT C, F FROM Y WHERE " + w.Theirs + op + "SELECT C, F FROM Y WHERE " + v.Theirs;
        break;
      }
      case 9: {
        const auto [t, tt] = Truth();
        const std::string having = t == "NULL" ? "MAX(F) IS NULL" : "MAX(F) = ";
        const std::string select = "SELECT C, COUNT(*), MIN(F) FROM Y WHERE ";
        c.Ours = select + w.Ours + " GROUP BY C HAVING " + having + (t == "NULL" ? "" : t);
        c.Theirs = select + w.Theirs + " GROUP BY C HAVING " + having + (t == "NULL" ? "" : tt) +
                   " ORDER BY 1";
        c.KeyColumns = 1;
        break;
      }
      case 7:
        c.Ours = "SELECT COUNT(F), COUNT(C), MIN(C), MAX(C), MIN(A), MAX(A), MAX(F) FROM Y WHERE " +
                 w.Ours;
        c.Theirs =
            "SELECT COUNT(F), COUNT(C), MIN(C), MAX(C), MIN(A), MAX(A), MAX(F) FROM Y WHERE " +
            w.Theirs;
        break;
      default: {
        c.Write = true;
        c.After = "SELECT ID, A, F, C, K FROM Y";
        const auto [f, ft] = Truth();
        const std::string name =
            G.Chance(20) ? std::string("NULL") : "'" + std::string(kChoices[G.Pick(3)]) + "'";
        const std::string set = G.Chance(30) ? "A = A + " + Int(1, 50) : "C = " + name;
        c.Ours = "UPDATE Y SET F = " + f + ", " + set + " WHERE " + w.Ours;
        c.Theirs = "UPDATE Y SET F = " + ft + ", " + set + " WHERE " + w.Theirs;
        break;
      }
    }
    return c;
  }

  // The values of one row of M, NULL now and then.
  std::vector<Param> RowValues(int32_t Id) {
    auto maybe = [&](int NullPercent, std::optional<std::string> V) {
      return G.Chance(NullPercent) ? std::optional<std::string>() : V;
    };
    const std::string id = std::to_string(Id);
    const auto k = maybe(8, std::to_string(G.Between(0, G.Keys())));
    const auto a = maybe(8, std::to_string(G.Between(-500, 500)));
    const auto b = maybe(8, Number(G.Between(-2000, 2000) / 4.0));
    auto [wo, wt] = G.StoredWord();
    const std::string st = Generator::Lowered(G.InnerWord());
    const bool wNull = G.Chance(5), sNull = G.Chance(10);
    const auto d = maybe(5, G.Date());
    return {Param{"ID", kTdbColLongInt, id, id},
            Param{"K", kTdbColLongInt, k, k},
            Param{"A", kTdbColLongInt, a, a},
            Param{"B", kTdbColFloat, b, b},
            Param{"W", kTdbColWideString, wNull ? std::nullopt : std::optional(wo),
                  wNull ? std::nullopt : std::optional(wt)},
            Param{"S", kTdbColString, sNull ? std::nullopt : std::optional(st),
                  sNull ? std::nullopt : std::optional(st)},
            Param{"D", kTdbColString, d, d}};
  }

 private:
  Generator& G;
  int32_t FSelfCopies = 0;
  std::vector<std::string> FBlankWords;
  int32_t FLongIds = 1000;
  // The highest id of Y's rows, which is also its counter's last number.
  int32_t FTypedRows = 0;
};

// ---------------------------------------------------------------------------
// The run.

struct Settings {
  int32_t FirstSeed = 1, LastSeed = 3, Statements = 150, Rows = 300;
};

Settings ReadSettings() {
  Settings s;
  if (const char* seeds = std::getenv("TDB_SQL_DIFF_SEEDS")) {
    const std::string text = seeds;
    if (const size_t dash = text.find('-'); dash != std::string::npos) {
      s.FirstSeed = std::stoi(text.substr(0, dash));
      s.LastSeed = std::stoi(text.substr(dash + 1));
    } else {
      s.LastSeed = std::stoi(text);
    }
  }
  if (const char* n = std::getenv("TDB_SQL_DIFF_STATEMENTS")) s.Statements = std::stoi(n);
  if (const char* n = std::getenv("TDB_SQL_DIFF_ROWS")) s.Rows = std::stoi(n);
  return s;
}

constexpr const char* kMainTable =
    "CREATE TABLE M (ID INTEGER NOT NULL, K INTEGER, A INTEGER, B DOUBLE, W VARWCHAR(20), "
    "S VARCHAR(20), D VARCHAR(10))";
constexpr const char* kLookupTable =
    "CREATE TABLE L (P INTEGER NOT NULL, NAME VARWCHAR(20) NOT NULL, Q INTEGER)";
constexpr const char* kMomentTable =
    "CREATE TABLE E (ID INTEGER NOT NULL, K INTEGER, D DATE, T TIME, TS TIMESTAMP)";
constexpr const char* kNumberTable =
    "CREATE TABLE N (ID INTEGER NOT NULL, X BIGINT, Y SMALLINT, Z BYTE, F DOUBLE)";
constexpr const char* kBlankTable =
    "CREATE TABLE X (ID INTEGER NOT NULL, W VARWCHAR(16), S VARCHAR(16))";
constexpr const char* kLongTable =
    "CREATE TABLE R (ID INTEGER NOT NULL, K INTEGER, M LONGVARCHAR, V LONGVARWCHAR)";
constexpr const char* kTypedTable =
    "CREATE TABLE Y (ID INTEGER NOT NULL, A AUTOINC, F BOOLEAN, C ENUM(alma, barack, citrom), "
    "K INTEGER)";
constexpr const char* kGroupTable =
    "CREATE TABLE G (K INTEGER, W VARWCHAR(20), N INTEGER, T INTEGER, V DOUBLE)";

class SqlDifferential : public ::testing::Test {
 protected:
  void SetUp() override { TdbStartInterface(); }
  void TearDown() override { TdbStopInterface(); }

  // Every difference of one seed; at most a few are reported in full.
  void RunSeed(int32_t Seed, const Settings& S) {
    tvl_test::TempDir dir("sqldiff");
    Engine engine;
    ASSERT_TRUE(engine.Open(dir.Path()));
    Oracle oracle;
    Generator g(static_cast<uint64_t>(Seed), S.Rows);
    Statements statements(g);

    ASSERT_EQ(engine.Exec(kMainTable), 0) << engine.LastMessage();
    ASSERT_EQ(engine.Exec(kLookupTable), 0) << engine.LastMessage();
    ASSERT_EQ(engine.Exec(kGroupTable), 0) << engine.LastMessage();
    ASSERT_EQ(engine.Exec(kMomentTable), 0) << engine.LastMessage();
    ASSERT_EQ(engine.Exec(kNumberTable), 0) << engine.LastMessage();
    ASSERT_EQ(engine.Exec(kBlankTable), 0) << engine.LastMessage();
    ASSERT_EQ(engine.Exec(kLongTable), 0) << engine.LastMessage();
    ASSERT_EQ(engine.Exec(kTypedTable), 0) << engine.LastMessage();
    // K and P indexed as well: ranges over a nullable column, per outer row
    // of a join and of a correlated sub-query.
    for (const char* sql :
         {"CREATE INDEX MID ON M (ID)", "CREATE INDEX MK ON M (K)", "CREATE INDEX LP ON L (P)",
          "CREATE INDEX NX ON N (X)", "CREATE INDEX NY ON N (Y DESC)",
          "CREATE INDEX NZ ON N (Z DESC)", "CREATE INDEX NF ON N (F)", "CREATE INDEX XW ON X (W)",
          "CREATE INDEX XS ON X (S DESC)"})
      ASSERT_EQ(engine.Exec(sql), 0) << sql << ": " << engine.LastMessage();
    // The words of W and S for CONTAINS, kept up by every write that follows.
    for (const char* sql : {"CREATE TABLE FW (Word VARWCHAR(30))", "CREATE INDEX FWW ON FW (Word)",
                            "CREATE FULLTEXTINDEX MT ON M (W, S) DICTIONARY FW"})
      ASSERT_EQ(engine.Exec(sql), 0) << sql << ": " << engine.LastMessage();
    oracle.Exec(
        "CREATE TABLE M (ID INTEGER NOT NULL, K INTEGER, A INTEGER, B REAL, "
        "W TEXT COLLATE TDB, S TEXT COLLATE TDBA, D TEXT COLLATE TDB)");
    oracle.Exec("CREATE TABLE L (P INTEGER NOT NULL, NAME TEXT COLLATE TDB NOT NULL, Q INTEGER)");
    oracle.Exec("CREATE TABLE G (K INTEGER, W TEXT COLLATE TDB, N INTEGER, T INTEGER, V REAL)");
    oracle.Exec("CREATE TABLE E (ID INTEGER NOT NULL, K INTEGER, D TEXT, T TEXT, TS TEXT)");
    oracle.Exec("CREATE TABLE N (ID INTEGER NOT NULL, X INTEGER, Y INTEGER, Z INTEGER, F REAL)");
    oracle.Exec("CREATE TABLE X (ID INTEGER NOT NULL, W TEXT COLLATE TDB, S TEXT COLLATE TDBA)");
    oracle.Exec(
        "CREATE TABLE R (ID INTEGER NOT NULL, K INTEGER, M TEXT COLLATE TDBA NOT NULL DEFAULT '', "
        "V TEXT COLLATE TDB NOT NULL DEFAULT '')");
    oracle.Exec(
        "CREATE TABLE Y (ID INTEGER NOT NULL, A INTEGER NOT NULL, F TEXT, C TEXT, K INTEGER)");
    // SQLite's answers do not depend on its indexes, but on a large table
    // its correlated sub-queries would read the whole table for every
    // outer row without them.
    for (const char* sql :
         {"CREATE INDEX MID ON M (ID)", "CREATE INDEX MK ON M (K)", "CREATE INDEX LP ON L (P)"})
      oracle.Exec(sql);

    // The rows in a random order of their ids, through one prepared
    // statement.
    Case load;
    load.Ours = load.Theirs = "INSERT INTO M VALUES (:ID, :K, :A, :B, :W, :S, :D)";
    load.Write = true;
    load.Runs.clear();
    std::vector<int32_t> ids(static_cast<size_t>(S.Rows));
    for (int32_t i = 0; i < S.Rows; ++i)
      ids[static_cast<size_t>(i)] = i + 1;
    for (size_t i = ids.size(); i > 1; --i)
      std::swap(ids[i - 1], ids[static_cast<size_t>(g.Pick(static_cast<int>(i)))]);
    for (int32_t id : ids)
      load.Runs.push_back(statements.RowValues(id));
    g.SetLastId(S.Rows);
    Case lookup;
    lookup.Ours = lookup.Theirs = "INSERT INTO L VALUES (:P, :NAME, :Q)";
    lookup.Write = true;
    lookup.Runs.clear();
    for (int32_t i = 0; i < g.Keys() + 10; ++i) {
      // Some keys twice, some missing.
      const std::string p = std::to_string(g.Between(0, g.Keys() + 3));
      auto [ours, theirs] = g.StoredWord();
      const std::optional<std::string> q =
          g.Chance(15) ? std::nullopt : std::optional(std::to_string(g.Between(-5, 60)));
      lookup.Runs.push_back({Param{"P", kTdbColLongInt, p, p},
                             Param{"NAME", kTdbColWideString, ours, theirs},
                             Param{"Q", kTdbColLongInt, q, q}});
    }
    for (const char* name : kMarkedNames) {
      const std::string p = std::to_string(g.Between(0, g.Keys() + 3));
      const std::string q = std::to_string(g.Between(-5, 60));
      lookup.Runs.push_back({Param{"P", kTdbColLongInt, p, p},
                             Param{"NAME", kTdbColWideString, name, name},
                             Param{"Q", kTdbColLongInt, q, q}});
    }
    Case moments;
    moments.Ours = moments.Theirs = "INSERT INTO E VALUES (:ID, :K, :D, :T, :TS)";
    moments.Write = true;
    moments.Runs.clear();
    for (int32_t i = 1; i <= std::max(20, S.Rows / 4); ++i)
      moments.Runs.push_back(statements.MomentRow(i));
    Case numbers;
    numbers.Ours = numbers.Theirs = "INSERT INTO N VALUES (:ID, :X, :Y, :Z, :F)";
    numbers.Write = true;
    numbers.Runs.clear();
    for (int32_t i = 1; i <= std::max(20, S.Rows / 10); ++i)
      numbers.Runs.push_back(statements.NumberRow(i));
    Case blanks;
    blanks.Ours = blanks.Theirs = "INSERT INTO X VALUES (:ID, :W, :S)";
    blanks.Write = true;
    blanks.Runs.clear();
    for (int32_t i = 1; i <= std::max(40, S.Rows / 10); ++i)
      blanks.Runs.push_back(statements.BlankRow(i));
    Case longs;
    longs.Ours = longs.Theirs = "INSERT INTO R VALUES (:ID, :K, :M, :V)";
    longs.Write = true;
    longs.Runs.clear();
    for (int32_t i = 1; i <= std::max(30, S.Rows / 10); ++i)
      longs.Runs.push_back(statements.LongRow(i));
    oracle.Exec("BEGIN");
    for (const Case* c : {&load, &lookup, &moments, &numbers, &blanks, &longs}) {
      for (const Outcome& o : engine.Run(*c, 2))
        ASSERT_EQ(o.Result, 1) << c->Ours << ": " << engine.LastMessage();
      for (const auto& values : c->Runs)
        oracle.Run(c->Theirs, values, true);
    }
    oracle.Exec("COMMIT");
    for (int32_t i = 1; i <= std::max(30, S.Rows / 10); ++i) {
      const auto [ours, theirs] = statements.TypedRow(i);
      ASSERT_EQ(engine.Exec(ours), 1) << ours << ": " << engine.LastMessage();
      oracle.Exec(theirs);
    }
    int32_t differences = 0;
    // Queries that stay prepared through the whole seed, put aside only
    // while an index is made or dropped: that needs the table to itself.
    std::vector<std::pair<Case, int16_t>> standing;
    for (int n = 0; n < 3; ++n)
      standing.emplace_back(statements.Standing(), 0);
    auto prepareStanding = [&] {
      for (auto& [s, stmt] : standing) {
        Outcome failed;
        stmt = engine.Prepare(s, static_cast<int16_t>(g.Chance(50) ? 0 : 2), failed);
        EXPECT_GT(stmt, 0) << s.Ours << ": " << engine.LastMessage();
      }
    };
    auto putStandingAside = [&] {
      for (auto& [s, stmt] : standing)
        if (stmt > 0) TdbStmtDelete(stmt);
    };
    prepareStanding();
    // Statements run by kind, printed with the seed's result so that a long
    // run says what it covered.
    std::map<std::string, int32_t> ran;
    bool automatic = true;
    engine.SetAutomaticIndexes(true);
    auto report = [&](int32_t Index, const Case& C, const std::vector<Param>& Values,
                      const std::string& Ours, const std::string& Theirs) {
      ++differences;
      if (differences > 5) return;
      std::string values;
      for (const Param& p : Values)
        values += " :" + p.Name + "=" + (p.Ours ? "'" + *p.Ours + "'" : "NULL");
      ADD_FAILURE() << "seed " << Seed << ", statement " << Index << " (" << C.Shape
                    << ", automatic indexes " << (automatic ? "on" : "off")
                    << ")\n  ours:   " << C.Ours << "\n  theirs: " << C.Theirs
                    << "\n  values:" << values << "\n  engine:" << Ours << "\n  sqlite:" << Theirs;
    };
    // The whole main table on both sides.
    auto compareTable = [&](int32_t Index, const Case& C) {
      Case all;
      all.Ours = all.Theirs = C.After;
      const Outcome ours = engine.Run(all, 0).front();
      const Rows theirs = oracle.Run(all.Theirs, {}, false);
      if (ours.Result < 0 || !SameRows(ours.Found, theirs, 0))
        report(Index, C, {},
               " table after it:" + Describe(ours.Found) +
                   (ours.Result < 0 ? " failed " + std::to_string(ours.Error) : ""),
               " table after it:" + Describe(theirs) + Difference(ours.Found, theirs));
    };

    auto runStanding = [&](int32_t Index) {
      const auto& [s, stmt] =
          standing[static_cast<size_t>(g.Pick(static_cast<int>(standing.size())))];
      const std::vector<Param>& values =
          s.Runs[static_cast<size_t>(g.Pick(static_cast<int>(s.Runs.size())))];
      ++ran[s.Shape];
      const Outcome ours = engine.Execute(stmt, s, values);
      const Rows theirs = oracle.Run(s.Theirs, values, false);
      if (ours.Result < 0)
        report(Index, s, values,
               " failed " + std::to_string(ours.Result) + ", error " + std::to_string(ours.Error) +
                   ": " + engine.LastMessage(),
               Describe(theirs));
      else if (!SameRows(ours.Found, theirs, s.KeyColumns, Collapses(s.Ours)))
        report(Index, s, values, Describe(ours.Found),
               Describe(theirs) + Difference(ours.Found, theirs, s.KeyColumns));
    };

    // Indexes made and dropped as the statements run: the same query is
    // answered by a scan, by a range of one index or of another.
    static const char* const kIndexes[][2] = {
        {"MXA", "A"},       {"MXB", "B DESC"},     {"MXW", "W"},          {"MXS", "S"},
        {"MXD", "D DESC"},  {"MXKA", "K, A DESC"}, {"MXWK", "W DESC, K"}, {"MXAK", "A, K"},
        {"MXKD", "K DESC"}, {"MXAD", "A DESC, ID"}};
    std::vector<bool> indexed(std::size(kIndexes), false);
    for (int32_t i = 0; i < S.Statements && differences <= 5; ++i) {
      if (g.Chance(3)) {
        automatic = !automatic;
        engine.SetAutomaticIndexes(automatic);
      }
      if (g.Chance(2)) {
        const size_t x = static_cast<size_t>(g.Pick(static_cast<int>(std::size(kIndexes))));
        const std::string name = kIndexes[x][0];
        const std::string sql = indexed[x]
                                    ? "DROP INDEX M." + name
                                    : "CREATE INDEX " + name + " ON M (" + kIndexes[x][1] + ")";
        putStandingAside();
        ASSERT_GE(engine.Exec(sql), 0) << sql << ": " << engine.LastMessage();
        prepareStanding();
        if (std::getenv("TDB_SQL_DIFF_TRACE") != nullptr) std::printf("%d %s\n", i, sql.c_str());
        indexed[x] = !indexed[x];
        ++ran[indexed[x] ? "index made" : "index dropped"];
      }
      // Now and then a few writes in a transaction that is rolled back.
      if (g.Chance(3)) {
        ASSERT_EQ(TdbSessBeginTransaction(engine.Session()), kTdbrOk);
        oracle.Exec("SAVEPOINT t");
        Case first;
        for (int w = 0; w < 2; ++w) {
          // Now and then rows copied within the table first: the rollback
          // takes them out of the indexes and the full-text index again.
          Case c = w == 0 && g.Chance(25)   ? statements.InsertFromItself()
                   : w == 0 && g.Chance(20) ? statements.LongWrite()
                   : w == 0                 ? statements.Update()
                                            : statements.Delete();
          if (w == 0) first = c;
          const std::vector<Outcome> ours = engine.Run(c, 2);
          for (size_t r = 0; r < ours.size(); ++r) {
            const Rows theirs = oracle.Run(c.Theirs, c.Runs[r], true);
            if (ours[r].Result < 0 || Rows{std::to_string(ours[r].Result)} != theirs)
              report(i, c, c.Runs[r],
                     " " + std::to_string(ours[r].Result) + " (error " +
                         std::to_string(ours[r].Error) + ")",
                     Describe(theirs));
          }
        }
        // Inside the transaction a standing query sees its changes.
        if (g.Chance(30)) runStanding(i);
        ASSERT_EQ(TdbSessCancelTransaction(engine.Session()), kTdbrOk);
        oracle.Exec("ROLLBACK TO t");
        oracle.Exec("RELEASE t");
        first.Shape = "rolled back transaction";
        ++ran[first.Shape];
        compareTable(i, first);
        continue;
      }

      if (g.Chance(8)) runStanding(i);
      Case c = statements.Next();
      ++ran[c.Shape];
      const int16_t cursorType = static_cast<int16_t>(g.Chance(50) ? 0 : 2);
      const bool trace = std::getenv("TDB_SQL_DIFF_TRACE") != nullptr;
      // SQLite answers each run as it comes, so that the writes between
      // the runs reach both sides at the same point.
      std::vector<Rows> theirs(c.Runs.size());
      std::vector<bool> fails(c.Runs.size(), false), answered(c.Runs.size(), false);
      std::unique_ptr<Engine> peer;
      auto afterRun = [&](size_t R) {
        const std::vector<Param>& values = c.Runs[R];
        fails[R] = !c.FailsWhen.empty() && oracle.Count(c.FailsWhen, values) > 0;
        if (!fails[R]) theirs[R] = oracle.Run(c.Theirs, values, c.Write);
        answered[R] = true;
        if (R >= c.Between.size()) return;
        const Case& w = c.Between[R];
        // Another workstation on the same directory, gone with the case,
        // since an index is dropped only when no one else holds the table.
        if (c.Peer && !peer) {
          peer = std::make_unique<Engine>();
          EXPECT_TRUE(peer->Open(dir.Path()));
        }
        Engine& writer = c.Peer ? *peer : engine;
        if (trace) std::printf("%d   between: %s%s\n", i, w.Ours.c_str(), c.Peer ? " (peer)" : "");
        if (w.Theirs.empty()) {
          if (writer.Exec(w.Ours) < 0)
            report(i, w, {}, " failed, error " + std::to_string(writer.LastError()), " (none)");
          return;
        }
        const std::vector<Outcome> changed = writer.Run(w, 2);
        for (size_t r = 0; r < w.Runs.size(); ++r) {
          const Outcome& o = r < changed.size() ? changed[r] : changed.back();
          const Rows expected = oracle.Run(w.Theirs, w.Runs[r], true);
          if (o.Result < 0 || Rows{std::to_string(o.Result)} != expected)
            report(i, w, w.Runs[r],
                   " " + std::to_string(o.Result) + " (error " + std::to_string(o.Error) + ")",
                   Describe(expected));
        }
      };
      const std::vector<Outcome> ours = engine.Run(c, cursorType, afterRun);
      // A statement refused before its first run answers none of them.
      for (size_t r = 0; r < c.Runs.size(); ++r)
        if (!answered[r]) afterRun(r);
      if (trace) {
        std::string values;
        for (const auto& run : c.Runs)
          for (const Param& p : run)
            values += " :" + p.Name + "=" + p.Ours.value_or("NULL");
        std::printf("%d %s [%s%s] -> %d\n", i, c.Ours.c_str(), values.c_str(),
                    c.ValuesBeforePrepare ? " before" : "", ours.front().Result);
      }
      for (size_t r = 0; r < c.Runs.size(); ++r) {
        const std::vector<Param>& values = c.Runs[r];
        const Outcome& o = r < ours.size() ? ours[r] : ours.back();
        if (fails[r]) {
          if (o.Result >= 0 || o.Error != c.Error)
            report(i, c, values,
                   " result " + std::to_string(o.Result) + ", error " + std::to_string(o.Error) +
                       Describe(o.Found),
                   " error " + std::to_string(c.Error) + " expected");
          continue;
        }
        if (o.Result < 0) {
          report(i, c, values,
                 " failed " + std::to_string(o.Result) + ", error " + std::to_string(o.Error) +
                     ": " + engine.LastMessage(),
                 Describe(theirs[r]));
          continue;
        }
        const Rows mine = c.Write ? Rows{std::to_string(o.Result)} : o.Found;
        if (!SameRows(mine, theirs[r], c.KeyColumns, Collapses(c.Ours)))
          report(i, c, values, Describe(mine),
                 Describe(theirs[r]) + Difference(mine, theirs[r], c.KeyColumns));
      }
      peer.reset();
      if (!c.Undo.empty()) {
        putStandingAside();
        if (engine.Exec(c.Undo) < 0)
          report(i, c, {}, " undo " + c.Undo + " failed: " + engine.LastMessage(), " (none)");
        prepareStanding();
      }
      if (c.Write) compareTable(i, c);
    }
    putStandingAside();
    std::string tally;
    for (const auto& [shape, count] : ran)
      tally += (tally.empty() ? "" : ", ") + shape + " " + std::to_string(count);
    std::printf("seed %d: %s; %d differences\n", Seed, tally.c_str(), differences);
    std::fflush(stdout);
    EXPECT_EQ(differences, 0) << "seed " << Seed;
  }
};

TEST_F(SqlDifferential, RandomStatementsAgreeWithSqlite) {
  const Settings s = ReadSettings();
  for (int32_t seed = s.FirstSeed; seed <= s.LastSeed; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunSeed(seed, s);
  }
}

// Two sessions on one directory, as two workstations: the indexes one of
// them makes or drops are known to the other by name, also while that one
// has the table open from before and read nothing since.
class SqlSessions : public ::testing::Test {
 protected:
  void SetUp() override { TdbStartInterface(); }
  void TearDown() override { TdbStopInterface(); }
};

TEST_F(SqlSessions, AnIndexAnotherSessionMadeIsRebuiltAndDroppedByName) {
  for (const bool readFirst : {false, true}) {
    SCOPED_TRACE(readFirst ? "read first" : "not read since");
    tvl_test::TempDir dir("sessions");
    auto own = std::make_unique<Engine>();
    ASSERT_TRUE(own->Open(dir.Path()));
    for (const char* sql : {"CREATE TABLE T (X INTEGER, Y INTEGER)", "CREATE INDEX TY ON T (Y)",
                            "INSERT INTO T VALUES (1, 2)"})
      ASSERT_GE(own->Exec(sql), 0) << sql << ": " << own->LastMessage();
    // The table stays open in this session after the query is gone.
    Case query;
    query.Ours = "SELECT X FROM T WHERE Y > 0";
    EXPECT_EQ(own->Run(query, 0).front().Found.size(), 1u);
    {
      Engine other;
      ASSERT_TRUE(other.Open(dir.Path()));
      ASSERT_EQ(other.Exec("CREATE INDEX TX ON T (X)"), 0) << other.LastMessage();
    }
    if (readFirst) {
      EXPECT_EQ(own->Run(query, 0).front().Found.size(), 1u);
    }
    EXPECT_EQ(own->Exec("UPDATE INDEX T.TX"), 0) << own->LastMessage();
    EXPECT_EQ(own->Exec("DROP INDEX T.TX"), 0) << own->LastMessage();
    EXPECT_LT(own->Exec("DROP INDEX T.TX"), 0);
    EXPECT_EQ(own->LastError(), kTdbeIndexNotFound) << own->LastMessage();
    own.reset();
    // On disk the one made before is all that is left.
    Engine fresh;
    ASSERT_TRUE(fresh.Open(dir.Path()));
    EXPECT_LT(fresh.Exec("DROP INDEX T.TX"), 0);
    EXPECT_EQ(fresh.LastError(), kTdbeIndexNotFound) << fresh.LastMessage();
    EXPECT_EQ(fresh.Exec("DROP INDEX T.TY"), 0) << fresh.LastMessage();
  }
}

}  // namespace
}  // namespace tdb::differential_test
