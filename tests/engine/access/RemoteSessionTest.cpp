/*
 * Plays the engine's C-style routines on a local session and on a session of a test server
 * process, and demands the same outcome from both. A table of named cases holds one call sequence
 * and one expected Outcome each; a test picks names, and PlayOnBothSessions runs them in that
 * order, first locally, then through the server. The cases share state: handles, a helper session
 * and the database on disk pass from one case to the next, so the order of a list matters. Each
 * list ends by deleting the database and the session, which lets the second round start from
 * nothing. The last test is apart from this and checks what concerns server sessions alone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngExport.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/query/remote/TdbRemSess.h"
#include "engine/tables/TdbRelation.h"
#include "engine/tables/TdbSession.h"
#include "platform/pipe/Pipe.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/access/LinkTables.h"
#include "tests/engine/access/TestServerProcess.h"
#include "tests/engine/query/catalog/CursorFixture.h"
#include "tests/platform/pipe/PipeDirectoryScope.h"

namespace tdb {
namespace {

// One routine call: its result and the text or values it gave back.
struct Outcome {
  // A case that makes several calls packs their results into this one number as decimal places, so
  // a mismatch shows which step went wrong. With r * 10 + s, for example, -590 reads as -59 from
  // the first call and 0 from the second.
  int32_t Result;
  std::u16string Text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Lets gtest print both outcomes as readable text when they differ.
std::ostream& operator<<(std::ostream& Out, const Outcome& O) {
  return Out << O.Result << " \"" << dwUtf16ToUtf8(O.Text) << "\"";
}

std::u16string Num(int32_t Value) {
  return dwUtf8ToUtf16(std::to_string(Value));
}

// A relation handle without its session: the relation index, or a failure.
int32_t RltnIndex(TTdbResult R) {
  // Handles differ from session to session, so the cases compare the low byte. A relation handle
  // is (session - 1) * 256 + index: 257 in session 2 gives 1. Zero and negative results pass
  // unchanged, so failures stay visible.
  return R.Value() > 0 ? R.Value() % 256 : R.Value();
}

// Adds the server side to the interface fixture. The directory of the test serves as the root for
// the databases and is also what the server process is started with.
class RemoteSession : public session_test::InterfaceFixture {
 protected:
  // Plays the named cases in order on a local session and on one of the
  // test server: each must give the same outcome on both. A case may rely
  // on the state the cases before it left.
  void PlayOnBothSessions(const std::vector<std::string_view>& Names);

  // Built from FDir, a base class member that exists before this one, and in place before a test
  // body starts a server or opens a session.
  tvl_test::PipeDirectoryScope FPipes{FDir.Path()};
};

// Builds the case table once, then plays the chosen names twice. The lambdas capture the locals
// below by reference, so what one case stores the later ones see, in the second round too. The
// closing cases must therefore leave nothing that would disturb a fresh start.
void RemoteSession::PlayOnBothSessions(const std::vector<std::string_view>& Names) {
  // One server covers both rounds and lives until this function returns, so it outlasts the remote
  // session, which the last case of a list deletes.
  tvl_test::ServerProcess server(std::string(TDB_TOOLS_DIR) + "/tdb_testserver", FDir.Path());
  ASSERT_TRUE(server.Ready());

  const std::u16string db = Path("db");
  // Result is the routine's own return times 1000 plus the error code it delivered: 0 and -37 give
  // -37. The buffer is larger than the 200 characters offered, which leaves room for the
  // terminator.
  auto lastError = [](int16_t S) {
    int16_t code = 0;
    std::vector<char16_t> text(256, u'#');
    const TTdbResult r = TdbSessGetLastError(S, code, text, 200);
    return Outcome{r.Value() * 1000 + code, std::u16string(text.data())};
  };
  // There is a single Expected for both sessions, so a case must not let a session number or a
  // full handle into its outcome.
  struct Case {
    const char* Name;
    std::function<Outcome(int16_t)> Call;
    Outcome Expected;
  };
  // A local session of the test's own encodes and decodes the records that
  // travel as buffers, whichever session carries them.
  int16_t helper = 0;
  // These counters run on through both rounds, so a round does not meet the target names that the
  // round before used.
  int32_t exports = 0;
  int32_t backups = 0;
  // The cursor and the statement under test. One case creates them, later cases use them, and a
  // case that runs without its creator would work with handle 0.
  int16_t table = 0;
  int16_t stmt = 0;
  // Belongs to the helper session's catalog and is not owned here. It is set by "a second table"
  // and must not be used after "the cursor deleted", which deletes the helper.
  TTdbRelation* engines = nullptr;
  // A zeroed record with two columns filled. It serves as a search key and as a range bound, where
  // just the quantity matters and the name is empty.
  auto record = [&](std::u16string_view Name, int32_t Qty) {
    std::vector<uint8_t> buffer(static_cast<size_t>(engines->RecordSize()), 0);
    engines->SetAsStringW(buffer, cursor_test::kName, false, std::u16string(Name).c_str());
    engines->SetInt32(buffer, cursor_test::kQty, Qty, false);
    return buffer;
  };
  auto name = [&](std::span<const uint8_t> Record) {
    std::u16string text;
    engines->GetAsStringW(Record, cursor_test::kName, text);
    return text;
  };
  // The name in the cursor's current record, or "?" and the error code, so that a failed read
  // shows up in the text and not as an empty name. The buffer is eight bytes longer than the
  // record needs.
  auto current = [&] {
    std::vector<uint8_t> buffer(static_cast<size_t>(engines->RecordSize()) + 8, 0);
    const TTdbResult r = TdbTableGetRecord(table, buffer, static_cast<int32_t>(buffer.size()));
    return r.Failed() ? u"?" + Num(r.Value()) : name(buffer);
  };
  // The names in cursor order, run together: "cab" means c, a, b. On an empty table First is
  // already negative and the result is empty.
  auto walk = [&] {
    std::u16string names;
    for (int32_t r = TdbTableFirst(table); r >= 0; r = TdbTableMoveBy(table, 1))
      names += current();
    return names;
  };
  // The cursor's own record (its new record id kept) with a name and a
  // quantity.
  auto change = [&](std::u16string_view Name, int32_t Qty) {
    std::vector<uint8_t> buffer(static_cast<size_t>(engines->RecordSize()), 0);
    // The record is read before it is changed, so the columns that are not set here go back as
    // they came.
    const TTdbResult got = TdbTableGetRecord(table, buffer, static_cast<int32_t>(buffer.size()));
    engines->SetAsStringW(buffer, cursor_test::kName, false, std::u16string(Name).c_str());
    engines->SetInt32(buffer, cursor_test::kQty, Qty, false);
    // The read counts in hundreds and the write in tens, which leaves the units for the confirm
    // that append and the edit case add.
    return got.Value() * 100 +
           TdbTableSetRecord(table, buffer, static_cast<int32_t>(buffer.size())).Value() * 10;
  };
  // A complete append: begin, fill, confirm. Their results sit at 1000, 100, 10 and 1, so one
  // failing step can be told from the others, and 0 is the expected sum.
  auto append = [&](std::u16string_view Name, int32_t Qty) {
    return TdbTableAppend(table).Value() * 1000 + change(Name, Qty) +
           TdbTableAppendConfirm(table).Value();
  };
  const std::vector<Case> cases = {
      {"create database",
       [&](int16_t S) {
         const TTdbResult r = TdbSessCreateDatabase(S, 0, db, 0, 1, u"");
         // The table file is put into the directory that the call before has created, so the later
         // cases find "motors" there.
         MakeTable("db/motors.tdbt");
         return Outcome{r.Value(), {}};
       },
       {0, {}}},
      {"open a missing database",
       [&](int16_t S) {
         // This failure is also the input of the next case: the call returns -58, while the last
         // error recorded by the session is -37 with the file name.
         return Outcome{TdbSessOpenDb(S, Path("gone.xyz"), u"", u"", 4096, 0).Value(), {}};
       },
       {-58, {}}},
      {"its last error",
       lastError,
       {-37, u"File not found or access denied: \"" + Path("gone.xyz") + u"\""}},
      {"open the database",
       [&](int16_t S) {
         return Outcome{TdbSessOpenDb(S, db, u"", u"", 4096, 0).Value(), {}};
       },
       {0, {}}},
      {"single file",
       [](int16_t S) {
         return Outcome{TdbSessIsSingleFile(S).Value(), {}};
       },
       {0, {}}},
      {"database info",
       [](int16_t S) {
         // Preset to 9 so that fields the call leaves alone would show as 99. The expected 1 means
         // result 0, management level 0 and encryption method 1.
         api::TTdbDatabaseInfo info{9, 9};
         const TTdbResult r = TdbSessGetDbInfo(S, info);
         return Outcome{r.Value() * 100 + info.ManagementLevel * 10 + info.EncryptionMethod, {}};
       },
       {1, {}}},
      {"open a table",
       [](int16_t S) {
         return Outcome{RltnIndex(TdbSessOpenTable(S, u"motors", u"", 15, false, false)), {}};
       },
       {1, {}}},
      {"find it",
       [](int16_t S) {
         return Outcome{RltnIndex(TdbSessFindRltnHdl(S, u"motors")), {}};
       },
       {1, {}}},
      {"find none",
       [](int16_t S) {
         return Outcome{RltnIndex(TdbSessFindRltnHdl(S, u"parts")), {}};
       },
       {0, {}}},
      {"tables that exist",
       [](int16_t S) {
         // The table that exists counts in tens: 1 * 10 + 0 gives 10.
         return Outcome{
             TdbSessExistsTable(S, u"motors").Value() * 10 + TdbSessExistsTable(S, u"gone").Value(),
             {}};
       },
       {10, {}}},
      {"tables checked",
       [](int16_t S) {
         // Each report: found, its rows, its cursor deleted.
         std::u16string reports;
         // A relation of 0 is accepted as well as the handle of motors, and both reports must read
         // 1/0/0.
         for (const int16_t rltn : {TdbSessFindRltnHdl(S, u"motors").Value(), int16_t(0)}) {
           const int16_t report = TdbSessCheckTable(S, rltn, nullptr).Value();
           // The operands of + run in no fixed order: the rows are counted
           // before the cursor goes.
           const int32_t rows = TdbTableGetRowCount(report);
           const int16_t deleted = TdbTableDelete(report).Value();
           reports += Num(report > 0 ? 1 : report) + u"/" + Num(rows) + u"/" + Num(deleted) + u" ";
         }
         // The handle has this session's number but an index, 99, under which no table was opened,
         // so the check is refused with -100.
         const TTdbResult none =
             TdbSessCheckTable(S, static_cast<int16_t>((S - 1) * 256 + 99), nullptr);
         return Outcome{none.Value(), reports};
       },
       {-100, u"1/0/0 1/0/0 "}},
      {"a backup, and one refused",
       [&](int16_t S) {
         // Each round backs up into a directory of its own.
         const std::u16string target = Path("saved" + std::to_string(++backups));
         const int32_t first = TdbSessBackupDatabase(S, 0, target).Value();
         // The same target a second time: the first backup gives 0 and the second -100, with -72
         // as the last error. The file check shows that the first backup is still there after the
         // refusal.
         const int32_t again = TdbSessBackupDatabase(S, 0, target).Value();
         return Outcome{first * 1000 + again,
                        Num(lastError(S).Result) + u"|" +
                            Num(std::filesystem::exists(dwUtf16ToUtf8(target) + "/motors.tdbt"))};
       },
       {-100, u"-72|1"}},
      {"compress a directory database",
       [](int16_t S) {
         return Outcome{TdbSessCompressDatabase(S).Value(), {}};
       },
       {0, {}}},
      {"open a missing table",
       [](int16_t S) {
         return Outcome{TdbSessOpenTable(S, u"parts", u"", 15, false, false).Value(), {}};
       },
       {-1, {}}},
      {"add a missing table",
       [](int16_t S) {
         return Outcome{TdbSessAddTable(S, u"parts").Value(), {}};
       },
       {-1, {}}},
      {"table names, length only",
       [](int16_t S) {
         std::vector<char16_t> names(16, u'#');
         // With room for 0 characters the call still returns the full length, 6 for "motors", and
         // the first character stays the "#" it was filled with. A caller can thus ask for the
         // size first.
         return Outcome{TdbSessGetTableNames(S, names, 0), std::u16string(1, names[0])};
       },
       {6, std::u16string(1, u'#')}},
      {"table names, cut",
       [](int16_t S) {
         std::vector<char16_t> names(16, u'#');
         // Three characters and a terminator are written, but the result is still the full length
         // of 6, so a cut list can be recognised.
         return Outcome{TdbSessGetTableNames(S, names, 3), names.data()};
       },
       {6, u"mot"}},
      {"begin",
       [](int16_t S) {
         return Outcome{TdbSessBeginTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"commit",
       [](int16_t S) {
         return Outcome{TdbSessEndTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"begin again",
       [](int16_t S) {
         return Outcome{TdbSessBeginTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"roll back",
       [](int16_t S) {
         return Outcome{TdbSessCancelTransaction(S).Value(), {}};
       },
       {0, {}}},
      {"settings",
       [](int16_t S) {
         // Both calls succeed with 0, so their sum is 0.
         return Outcome{TdbSessSetSettings(S, false, true, true, 3000).Value() +
                            TdbSessSetSystemSettings(S, 4096, 1024).Value(),
                        {}};
       },
       {0, {}}},
      {"default net parameters",
       [](int16_t S) {
         api::TTdbNetParams params{};
         const TTdbResult r = TdbSessGetDefaultNetParams(S, params);
         // The time-out is added to the result, so 20000 also says that the call returned 0.
         return Outcome{r.Value() + params.ServerTimeout,
                        std::u16string(params.NetDirs) + u"|" + params.StationName};
       },
       {20000, u"AUTO|Undefined"}},
      {"a second table",
       [&](int16_t) {
         // The helper has an empty location and so is local in both rounds. It opens the same
         // database directory beside the session under test, because record buffers need a
         // relation object that a server session does not hand out here.
         helper = TdbCreateSession(u"").Value();
         int32_t r = TdbSessOpenDb(helper, db, u"", u"", 4096, 0).Value();
         // The table is created if its file is not there yet, then opened in the helper to get at
         // its relation.
         if (!Exists("db/engines.tdbt"))
           r += cursor_test::CreateMotorsTable(GetLocalSessionOf(helper)->Catalog(),
                                               Path("db/engines.tdbt"));
         const int16_t rltn = TdbSessOpenTable(helper, u"engines", u"", 15, false, false).Value();
         engines =
             GetLocalSessionOf(helper)->Catalog().GetRelation(TRelationList::GetRltnIdx(rltn));
         return Outcome{r, {}};
       },
       {0, {}}},
      {"a cursor on it",
       [&](int16_t S) {
         const int16_t rltn = TdbSessOpenTable(S, u"engines", u"", 15, false, false).Value();
         table = TdbTableCreate(rltn, u"remote").Value();
         // On the empty table First returns -11 and the row count is 0, which makes -110.
         return Outcome{TdbTableFirst(table) * 10 + TdbTableGetRowCount(table), {}};
       },
       {-110, {}}},
      {"the relation described",
       [&](int16_t S) {
         const int16_t rltn = TdbSessFindRltnHdl(S, u"engines").Value();
         std::vector<char16_t> text(64, u'#');
         std::u16string got;
         // Room for four characters cuts "engines" to "engi". The same buffer is used again below,
         // and its text is copied to got before the next call overwrites it.
         int32_t r = TdbRltnGetName(rltn, text, 4, false).Value();
         got += std::u16string(text.data()) + u"|";
         r += TdbRltnGetIndexNames(rltn, text, 40).Value();
         got += std::u16string(text.data()) + u"|";
         r = r * 10 + TdbRltnGetIndexDesc(rltn, u"ByQty", text, 40, true, false).Value();
         got += std::u16string(text.data()) + u"|";
         api::TTdbTableInfo info{};
         r = r * 10 + TdbRltnGetTableInfo(rltn, info).Value();
         got += Num(info.Level) + u"|" + Num(info.Capacity) + u"|";
         r = r * 10 + TdbRltnGetCheckCount(rltn).Value();
         r = r * 10 + TdbRltnGetIntegrityRuleCount(rltn).Value();
         r = r * 10 + TdbRltnGetFullTextIndexCount(rltn).Value();
         api::TTdbIntegrityRuleSpec rule{};
         // The relation has no integrity rules, as the count above shows, so asking for rule 1
         // gives -10. That goes into the text, since in the running number it would blur the
         // counts.
         got += Num(TdbRltnGetIntegrityRuleSpec(rltn, 1, rule).Value()) + u"|";
         got += Num(TdbRltnRecordCount(rltn)) + u"|" +
                Num(TdbRltnActivateEditLocks(rltn, true).Value());
         return Outcome{r, got};
       },
       {0, u"engi|ByName,ByQty,sys_Primary,sys_Inr|Qty|6|100|-10|0|0"}},
      {"sources compiled",
       [&](int16_t S) {
         // The code's length and a sum of its bytes.
         auto code = [](const std::vector<uint8_t>& Tokens) {
           // The compiled form starts with its length in two bytes, low byte first, and the code
           // itself starts at offset 4.
           const uint32_t length = Tokens[0] | Tokens[1] << 8;
           uint32_t sum = 0;
           // The loop also stops at the end of the buffer, so a wrong length gives a wrong sum and
           // not a read past the vector.
           for (size_t i = 4; i < std::min<size_t>(4 + length, Tokens.size()); ++i)
             sum = sum * 31 + Tokens[i];
           return Num(static_cast<int32_t>(length)) + u":" +
                  Num(static_cast<int32_t>(sum % 100000));
         };
         const std::vector<int16_t> tables = {table};
         std::vector<uint8_t> scalar(256, 0);
         std::vector<uint8_t> condition(256, 0);
         // Filled with 0xEE, which is 238. The expected 238 in the text shows that a buffer too
         // small for the code is left untouched at its start.
         std::vector<uint8_t> small(8, 0xEE);
         const TTdbResult type = TdbSessTokenize(S, 0, tables, scalar, u"Qty + 1", 256);
         const TTdbResult test = TdbSessTokenizeSelection(S, tables, 0, condition, u"Qty > 1", 256);
         const TTdbResult cut = TdbSessTokenize(S, 0, tables, small, u"Qty + 1", 8);
         // This incomplete expression is the error that "last error position" reads near the end
         // of the list, so that case depends on this one.
         const TTdbResult wrong = TdbSessTokenize(S, 0, tables, scalar, u"Qty +", 256);
         // 19897 is 20 * 1000 + 0 * 100 - 103: the first compile gives 20, the selection 0, and
         // the small buffer is refused with -103.
         return Outcome{type.Value() * 1000 + test.Value() * 100 + cut.Value(),
                        code(scalar) + u"|" + code(condition) + u"|" + Num(small[0]) + u"|" +
                            Num(wrong.Value()) + u"|" + Num(TdbSessCloseUnneededTables(S).Value())};
       },
       {19897, u"21:93379|21:93689|238|-7|0"}},
      {"a cursor on no relation",
       [&](int16_t S) {
         return Outcome{TdbTableCreate(static_cast<int16_t>((S - 1) * 256 + 99), u"x").Value(), {}};
       },
       {-17, {}}},
      {"records appended",
       [&](int16_t) {
         // Quantities 5, 3 and 9 are neither in the order of the names nor in that of the records,
         // so each later ordering gives a different walk.
         return Outcome{append(u"a", 5) + append(u"b", 3) + append(u"c", 9),
                        Num(TdbTableGetRowCount(table))};
       },
       {0, u"3"}},
      {"records filled in one call",
       [&](int16_t) {
         const auto size = static_cast<int32_t>(engines->RecordSize());
         auto fill = [&](std::u16string Name, int32_t Qty) {
           // Name and Qty are captured by value because they are parameters of fill and are gone
           // by the time the returned function is called.
           return [&, Name, Qty](std::span<uint8_t> Record) {
             engines->SetAsStringW(Record, cursor_test::kName, false, Name.c_str());
             engines->SetInt32(Record, cursor_test::kQty, Qty, false);
           };
         };
         // Whether each call began its append.
         std::u16string started;
         // Hides the outer append inside this case. It records whether the call had begun its
         // append, also when the fill throws, and turns that exception into 1 to fit the running
         // number.
         auto append = [&](int32_t Size, const std::function<void(std::span<uint8_t>)>& Fill) {
           bool began = false;
           int32_t r = 0;
           try {
             r = TdbTableAppendFilled(table, Size, Fill, began).Value();
           } catch (const std::runtime_error&) {
             r = 1;
           }
           started += began ? u"s" : u"-";
           return r;
         };
         // The running number goes 0, then 1 for the throwing fill, 10 after its cancel, 10 * 1000
         // - 103 = 9897 for the short buffer, 98970 after the second cancel and 989700 after the
         // last append.
         int32_t r = append(size, fill(u"a", 5));
         // A fill that throws, and a buffer shorter than the record, leave
         // the append open; cancelled, each gives its record id back.
         r = r * 10 + append(size, [](std::span<uint8_t>) { throw std::runtime_error("fill"); });
         r = r * 10 + TdbTableAppendCancel(table).Value();
         r = r * 1000 + append(size - 1, fill(u"x", 1));
         r = r * 10 + TdbTableAppendCancel(table).Value();
         r = r * 10 + append(size, fill(u"d", 7));
         // Four appends began, two were cancelled, and a and d remain. The automatic number of d
         // is 2, so the cancelled ones used up no number.
         return Outcome{r, started + u"|" + walk() + u"|" + Num(TdbTableGetRowCount(table)) + u"|" +
                               Num(TdbTableGetAutoNo(table))};
       },
       {((10 * 1000 - 103) * 10) * 10, u"ssss|ad|2|2"}},
      {"linked appends",
       [&](int16_t S) {
         // The helper makes the tables and reads the records that travel.
         TTdbCatalog& catalog = GetLocalSessionOf(helper)->Catalog();
         // Two tables for the links: stock has a column Maker that points to a record of makers.
         // Both are created through the helper's catalog in the shared database directory.
         link_tables::CreateLinkTable(catalog, Path("db/makers.tdbt"), "makers", {});
         link_tables::CreateLinkTable(catalog, Path("db/stock.tdbt"), "stock",
                                      {{u"Maker", kTdbColLink}});
         auto relation = [&](std::u16string_view Name) {
           const int16_t rltn = TdbSessOpenTable(helper, Name, u"", 15, false, false).Value();
           return catalog.GetRelation(TRelationList::GetRltnIdx(rltn));
         };
         TTdbRelation* makersRel = relation(u"makers");
         TTdbRelation* stockRel = relation(u"stock");
         // The cursors, unlike the relations, belong to the session under test, so the linking
         // itself goes through the server in the second round.
         auto cursor = [&](std::u16string_view Name) {
           return TdbTableCreate(TdbSessOpenTable(S, Name, u"", 15, false, false).Value(), Name)
               .Value();
         };
         const int16_t makers = cursor(u"makers");
         const int16_t stock = cursor(u"stock");
         // Appended with a name; the record as it stands afterwards.
         auto add = [&](int16_t Cursor, TTdbRelation& Rel, TTdbResult Appended,
                        std::u16string_view Name, std::vector<uint8_t>& Buffer) {
           Buffer.assign(static_cast<size_t>(Rel.RecordSize()) + 8, 0);
           const auto size = static_cast<int32_t>(Buffer.size());
           // The append has begun by the time this runs, since it was made as an argument. Reading
           // the open record first keeps what the append put into it, such as the link, when the
           // record is written back with its name.
           int32_t r = Appended.Value() + TdbTableGetRecord(Cursor, Buffer, size).Value();
           Rel.SetAsStringW(Buffer, 2, false, std::u16string(Name).c_str());
           r += TdbTableSetRecord(Cursor, Buffer, size).Value() +
                TdbTableAppendConfirm(Cursor).Value();
           // Read once more after the confirm, so that the caller's buffer holds the stored record
           // and its link column can be examined.
           return r + TdbTableGetRecord(Cursor, Buffer, size).Value();
         };
         std::vector<uint8_t> record;
         int32_t r = add(makers, *makersRel, TdbTableAppend(makers), u"acme", record) +
                     add(makers, *makersRel, TdbTableAppend(makers), u"bolt", record);
         // The number of bolt, the maker appended last, is 2. The stock record s1 must carry the
         // same number in column 3, hence "2:2".
         const int32_t bolt = TdbTableGetAutoNo(makers);
         r += add(stock, *stockRel, TdbTableAppendLinked(stock, makers), u"s1", record);
         int32_t maker = 0;
         stockRel->GetLink(record, 3, maker);
         r += add(stock, *stockRel, TdbTableAppend(stock), u"s2", record);
         // Linked to bolt, the stock shows bolt's row; unlinked, both.
         // Each count follows its link: the operands of + run in no fixed
         // order.
         int32_t linked = TdbTableLink(stock, makers, TdbTableGetRecNo(makers), u"", u"").Value();
         linked += TdbTableGetRowCount(stock) * 10;
         // Passing 0 as the master takes the link off again. Linked, one row is visible (s1, as s2
         // was appended without a maker), which gives 0 + 1 * 10; unlinked, both rows give 20.
         int32_t unlinked = TdbTableLink(stock, 0, 0, u"", u"").Value();
         unlinked += TdbTableGetRowCount(stock) * 10;
         // These cursors are local to the case, so they are deleted here and not left for a later
         // one.
         r += TdbTableDelete(stock).Value() + TdbTableDelete(makers).Value();
         return Outcome{r,
                        Num(bolt) + u":" + Num(maker) + u"|" + Num(linked) + u"|" + Num(unlinked)};
       },
       {0, u"2:2|10|20"}},
      {"columns",
       [&](int16_t) {
         // Six fields, Qty in field 3, and 0 for a name that no column has: 6 * 100 + 3 * 10 + 0 =
         // 630.
         return Outcome{TdbTableGetNumFields(table).Value() * 100 +
                            TdbTableGetFieldNo(table, u"Qty").Value() * 10 +
                            TdbTableGetFieldNo(table, u"nothing").Value(),
                        Num(TdbTableGetDataType(table, cursor_test::kQty).Value())};
       },
       {630, u"16"}},
      {"a column's field spec and the table's users",
       [&](int16_t) {
         api::TTdbFieldSpec spec{};
         // Field 0 is refused with -10, and the specification read just before must survive that
         // call, because its values are compared below. With the usage result of 0 the total is
         // -10 * 10 = -100.
         const int32_t r = TdbTableGetFieldSpec(table, cursor_test::kName, spec).Value() * 10 +
                           TdbTableGetFieldSpec(table, 0, spec).Value();
         auto usage = std::make_unique<api::TTdbTableUsage>();
         const TTdbResult used = TdbTableGetUsage(table, *usage);
         // Two users, as the helper and the session under test both have the table open.
         return Outcome{r * 10 + used.Value(),
                        std::u16string(spec.Name) + u"|" + Num(spec.FldType) + u"|" +
                            Num(spec.Param) + u"|" + Num(spec.InternalSize) + u"|" +
                            Num(usage->UserCount) + u"|" + Num(usage->UserInfo[0].InUse)};
       },
       {-100, u"Name|1|20|22|2|1"}},
      {"relation name and version",
       [&](int16_t) {
         std::vector<char16_t> text(16, u'#');
         const TTdbResult r = TdbTableGetRltnName(table, text, 5, false);
         // The name is cut to the five characters asked for, and the version is the 6 in the
         // result.
         return Outcome{r.Value() * 100 + TdbTableGetRltnVersion(table).Value(), text.data()};
       },
       {6, u"engin"}},
      {"by name, then by quantity downward",
       [&](int16_t) {
         std::vector<char16_t> access(16, u'#');
         // The later index replaces the earlier one. Downward by quantity, 9, 5 and 3 give c, a,
         // b. This order stays in force for the cases that follow.
         const int32_t r = TdbTableSetIndex(table, u"ByName", false).Value() +
                           TdbTableSetIndex(table, u"ByQty", true).Value() +
                           TdbTableGetAccess(table, access, 10).Value();
         return Outcome{r, std::u16string(access.data()) + u":" + walk()};
       },
       {0, u"ByQty:cab"}},
      {"no such index",
       [&](int16_t) {
         return Outcome{TdbTableSetIndex(table, u"ByNothing", false).Value(), {}};
       },
       {-16, {}}},
      {"navigation",
       [&](int16_t) {
         const int32_t first = TdbTableFirst(table);
         const int32_t last = TdbTableLast(table);
         const int32_t back = TdbTableMoveBy(table, -1);
         // Five rows on from near the end is beyond the table and gives -11. It is kept apart as
         // text, since a negative value would blur the digits.
         const int32_t beyond = TdbTableMoveBy(table, 5);
         // Goes by record number and not by position in the index: record 1 is a, although c comes
         // first in the present order.
         const int32_t set = TdbTableSetRecNo(table, 1);
         return Outcome{first * 1000 + last * 100 + back * 10 + set,
                        Num(beyond) + current() + Num(TdbTableGetRecNo(table)) +
                            Num(TdbTableGetAutoNo(table))};
       },
       {1101, u"-11a11"}},
      {"located by quantity",
       [&](int16_t) {
         bool exact = false;
         // No row has the quantity 4. In the downward order 9, 5, 3 the cursor lands on the 5,
         // which is a, and exact stays false, so the result is 1 * 10 + 0.
         const int32_t r = TdbTableLocateRec2(table, u"ByQty", record(u"", 4), 1, exact);
         return Outcome{r * 10 + (exact ? 1 : 0), current()};
       },
       {10, u"a"}},
      {"edited, with a 70,000-byte blob",
       [&](int16_t) {
         // A blob value starts with its 16-bit type.
         std::vector<uint8_t> blob(70000);
         // The quotient shifts the pattern from one 256-byte stretch to the next, so a block that
         // is lost, doubled or out of place on the way would break the comparison.
         for (size_t i = 0; i < blob.size(); ++i)
           blob[i] = static_cast<uint8_t>(i * 7 + i / 256);
         blob[0] = 5;
         blob[1] = 0;
         // Record 2 is b, and the edit renames it to d with the quantity 7. From here on the rows
         // are a 5, d 7 and c 9. SetRecNo returns the record number, hence the 20000.
         int32_t r = TdbTableSetRecNo(table, 2) * 10000;
         r += TdbTableEdit(table).Value() * 1000;
         r += change(u"d", 7);
         r += TdbTableSetBlob(table, cursor_test::kPhoto, blob, 70000).Value() * 10;
         r += TdbTableEditConfirm(table).Value();
         uint16_t type = 9;
         // The size leaves out the two type bytes: 70,000 - 2 = 69,998. The type arrives
         // separately and must replace the preset 9 with 5.
         const int32_t size = TdbTableInitGetBlob(table, cursor_test::kPhoto, -1, type);
         // A failure would make size negative, and the cast would turn that into a huge
         // allocation, so it is held at 0.
         std::vector<uint8_t> back(static_cast<size_t>(std::max(size, 0)));
         const TTdbResult read = TdbTablePerformGetBlob(table, back, size);
         // The data that came back starts after the two type bytes, so it is compared with the
         // original from offset 2.
         return Outcome{r,
                        current() + u":" + Num(size) + u":" + Num(type) + u":" + Num(read.Value()) +
                            (std::equal(back.begin(), back.end(), blob.begin() + 2) ? u"=" : u"!")};
       },
       {20000, u"d:69998:5:0="}},
      {"a range of quantities",
       [&](int16_t) {
         const std::vector<uint8_t> lower = record(u"", 4);
         const std::vector<uint8_t> upper = record(u"", 8);
         const int32_t size = static_cast<int32_t>(lower.size());
         // The bounds 4 and 8 are compared on the quantity, the index in force, and let in d (7)
         // and a (5).
         const int32_t r = TdbTableSetRange(table, lower, upper, size, 1, 1).Value();
         const std::u16string inside = walk();
         // Members in braces are evaluated from left to right, so the range is cleared before the
         // second walk, which then sees c as well.
         return Outcome{r + TdbTableClearRange(table).Value(), inside + u"|" + walk()};
       },
       {0, u"da|cda"}},
      {"a rolled back append",
       [&](int16_t S) {
         // Begin, a complete append and the rollback, after which the row count must be the 3 from
         // before.
         const int32_t r = TdbSessBeginTransaction(S).Value() + append(u"e", 1) +
                           TdbSessCancelTransaction(S).Value();
         return Outcome{r, Num(TdbTableGetRowCount(table))};
       },
       {0, u"3"}},
      {"locks",
       [&](int16_t) {
         // Lock and unlock give 0, and a table that may be modified counts as 1 * 10.
         return Outcome{TdbTableLock(table, 2, 0).Value() + TdbTableUnlock(table, 2).Value() +
                            TdbTableCanModify(table).Value() * 10,
                        {}};
       },
       {10, {}}},
      {"filters, marks and locate",
       [&](int16_t) {
         // Quantities above 6 are d and c. The two mark checks come before the filter is activated
         // and are expected to find record 2, d, marked and record 1, a, not.
         const int32_t background = TdbTableSetSQLFilter(table, u"Qty > 6", 1, true).Value();
         const int32_t marked =
             TdbTableIsMarked(table, 1).Value() * 10 + TdbTableIsMarked(table, 2).Value();
         const int32_t activated = TdbTableActivateFilter(table, true).Value();
         // With the filter active the walk skips a and keeps the downward order, so it reads "cd".
         const std::u16string filtered = walk();
         const int32_t deactivated = TdbTableActivateFilter(table, false).Value();
         const int32_t found = TdbTableLocateRec3(table, u"Qty = 9", 5).Value();
         // An expression with a syntax error gives -44 and must leave the cursor where the search
         // before put it, on c.
         const int32_t wrong = TdbTableLocateRec3(table, u"Qty = = 3", 5).Value();
         return Outcome{background + activated + deactivated + found * 1000 + marked * 100 +
                            TdbTableUnmark(table).Value() + TdbTableGotoMark(table, 1, true) * 10,
                        filtered + u"|" + current() + u"|" + Num(wrong)};
       },
       // Record 2 marked, 1 not; found (1000); no mark left after Unmark.
       {1000 + 100 - 110, u"cd|c|-44"}},
      {"an export to an engine table",
       [&](int16_t S) {
         // Each round exports to a file of its own.
         const std::u16string target = u"copy" + Num(++exports);
         const std::vector<int16_t> columns = {1, 2, 3, 4, 5, 6};
         const int32_t n = TdbTableExportToTdb(table, Path("db/" + dwUtf16ToUtf8(target) + ".tdbt"),
                                               columns, u"", nullptr);
         const int16_t rltn = TdbSessOpenTable(S, target, u"", 15, false, false).Value();
         const int16_t copy = TdbTableCreate(rltn, u"copy").Value();
         // Counted on a cursor of the new table and not taken from the export's word: 3 rows
         // exported and 3 found give 33.
         const int32_t rows = TdbTableGetRowCount(copy);
         return Outcome{n * 10 + rows, Num(TdbTableDelete(copy).Value())};
       },
       {33, u"0"}},
      {"a record deleted",
       [&](int16_t) {
         // Record 3 is c. SetRecNo returns 3 and the deletion 0, hence 30, and two rows remain.
         const int32_t r = TdbTableSetRecNo(table, 3);
         return Outcome{r * 10 + TdbTableDeleteRecord(table).Value(),
                        Num(TdbTableGetRowCount(table))};
       },
       {30, u"2"}},
      {"the cursor deleted",
       [&](int16_t) {
         // The second deletion finds no cursor and gives -101, the same code that a read through
         // the dead handle gives below.
         const int32_t r = TdbTableDelete(table).Value() * 10 + TdbTableDelete(table).Value();
         const int32_t after = TdbTableGetRecNo(table);
         table = 0;
         // The helper goes here, because it still has the database open and a closing step deletes
         // that database. A list that has "a second table" must therefore have this case too. The
         // text is -101 followed by the 0 of this deletion.
         return Outcome{r, Num(after) + Num(TdbSessDelete(helper).Value())};
       },
       {-101, u"-1010"}},
      {"delete a missing table",
       [](int16_t S) {
         return Outcome{TdbSessDeleteTable(S, u"parts", u"").Value(), {}};
       },
       {-51, {}}},
      {"last error position",
       [](int16_t S) {
         std::vector<char16_t> line(16, u'#');
         // Returns the incomplete expression from "sources compiled" and position 6, one past its
         // five characters. The failures in between, such as the unknown index and the wrong
         // locate expression, have not replaced it.
         return Outcome{TdbSessGetLastErrorPos(S, line, 10).Value(), line.data()};
       },
       {6, u"Qty +"}},
      {"create a statement",
       [&](int16_t S) {
         stmt = TdbSessCreateStatement(S).Value();
         // The handle itself may differ between the sessions, so success is reduced to 1, while a
         // failure would show its code.
         return Outcome{stmt > 0 ? 1 : stmt, {}};
       },
       {1, {}}},
      {"a syntax error and its position",
       [&](int16_t) {
         int32_t row = 0, col = 0;
         // In "SELECT A FROM WHERE" the table name is missing, and the error is placed where WHERE
         // begins, at column 15 of row 1. The error code is -59 and the position call returns 0.
         const int32_t r = TdbStmtSetSqlText(stmt, u"SELECT A FROM WHERE").Value() * 10 +
                           TdbStmtGetErrorPos(stmt, row, col).Value();
         return Outcome{r, Num(row) + u"," + Num(col)};
       },
       {-590, u"1,15"}},
      {"a table made by a statement",
       [&](int16_t) {
         const int32_t r =
             TdbStmtSetSqlText(stmt, u"CREATE TABLE stm (A INTEGER, B VARCHAR(10))").Value() * 10 +
             TdbStmtPrepare(stmt, 0).Value();
         return Outcome{r, Num(TdbStmtExecute(stmt))};
       },
       {0, u"0"}},
      {"inserts with parameters",
       [&](int16_t) {
         int32_t r = TdbStmtSetSqlText(stmt, u"INSERT INTO stm VALUES (:A, :B)").Value();
         r = r * 10 + TdbStmtAddParam(stmt, u"A", kTdbColLongInt, 0).Value();
         r = r * 10 + TdbStmtAddParam(stmt, u"B", kTdbColString, 10).Value();
         // A second declaration of A is refused with -71. Subtracting makes it 71, and after the
         // successful Prepare 71 * 100 - 0 gives 7100.
         r = r * 100 - TdbStmtAddParam(stmt, u"A", kTdbColLongInt, 0).Value();
         r = r * 100 - TdbStmtPrepare(stmt, 0).Value();
         std::u16string rows;
         for (const auto& [a, b] : {std::pair{u"5", u"five"}, {u"6", u"six"}, {u"7", u""}}) {
           // An empty text is sent with length -1, so the third row gets a null in B. The
           // full-text case relies on that null.
           const int32_t set = TdbStmtSetParam(stmt, u"A", a, 1).Value() +
                               TdbStmtSetParam(stmt, u"B", b, *b == 0 ? -1 : 1).Value();
           // Each round adds "01": both parameters set with 0, then one row inserted. The unknown
           // name adds -43 at the end.
           rows += Num(set) + Num(TdbStmtExecute(stmt));
         }
         return Outcome{r, rows + Num(TdbStmtSetParam(stmt, u"Nope", u"1", 1).Value())};
       },
       {7100, u"010101-43"}},
      {"a query and its result table",
       [&](int16_t) {
         int32_t r = TdbStmtClearParams(stmt).Value();
         r = r * 10 + TdbStmtSetSqlText(stmt, u"SELECT B FROM stm WHERE A > :A").Value();
         // Refused with -71 again, and the two successful steps after it turn that into -7100. The
         // query runs all the same, using the A declared earlier.
         r = r * 10 + TdbStmtAddParam(stmt, u"A", kTdbColLongInt, 0).Value();
         r = r * 10 + TdbStmtPrepare(stmt, 2).Value();
         // Values above 5 are 6 and 7, so the result table has two rows.
         r = r * 10 + TdbStmtSetParam(stmt, u"A", u"5", 1).Value();
         const int32_t executed = TdbStmtExecute(stmt);
         const int16_t result = TdbStmtCreateResultTableHdl(stmt).Value();
         const int32_t rows = TdbTableGetRowCount(result);
         return Outcome{r, Num(executed) + u"/" + Num(result > 0 ? 1 : result) + u"/" + Num(rows) +
                               u"/" + Num(TdbTableDelete(result).Value())};
       },
       // Clearing takes the values, not the declarations: A is declared.
       {-7100, u"0/1/2/0"}},
      {"a grouped TOP query",
       [&](int16_t) {
         // Three groups, the first two of them in ORDER BY order.
         int32_t r = TdbStmtSetSqlText(
                         stmt, u"SELECT TOP 2 A, COUNT(*) FROM stm GROUP BY A ORDER BY 1 DESC")
                         .Value();
         r = r * 10 + TdbStmtPrepare(stmt, 2).Value();
         const int32_t executed = TdbStmtExecute(stmt);
         const int16_t result = TdbStmtCreateResultTableHdl(stmt).Value();
         // Walks the result as well as asking for its count: the cut to two groups has to hold for
         // the cursor's movement too, not just for the number reported.
         int32_t walked = 0;
         for (int32_t m = TdbTableFirst(result); m >= 0; m = TdbTableMoveBy(result, 1))
           ++walked;
         const int32_t rows = TdbTableGetRowCount(result);
         const int16_t deleted = TdbTableDelete(result).Value();
         return Outcome{
             r, Num(executed) + u"/" + Num(rows) + u"/" + Num(walked) + u"/" + Num(deleted)};
       },
       {0, u"0/2/2/0"}},
      {"a full-text search",
       [&](int16_t S) {
         int32_t r = 0;
         // The order matters: the word table and its index come first, as the full-text index
         // names stw as its dictionary.
         for (const char16_t* sql :
              {u"CREATE TABLE stw (Word VARCHAR(30))", u"CREATE INDEX ByWord ON stw (Word)",
               u"CREATE FULLTEXTINDEX Words ON stm (B) DICTIONARY stw"})
           r = r * 10 + TdbStmtSetSqlText(stmt, sql).Value() + TdbStmtPrepare(stmt, 0).Value() +
               TdbStmtExecute(stmt);
         std::u16string rows;
         // B holds "five", "six" and a null. The first search finds one row. The second finds two,
         // since the row with the null counts as not containing a word that starts with f.
         for (const char16_t* sql : {u"SELECT B FROM stm WHERE CONTAINS('six' IN *)",
                                     u"SELECT B FROM stm WHERE NOT CONTAINS('f*' IN B)",
                                     u"SELECT Word FROM stw WHERE CONTAINS('six' IN *)"}) {
           rows += Num(TdbStmtSetSqlText(stmt, sql).Value() * 10 + TdbStmtPrepare(stmt, 2).Value());
           const int32_t executed = TdbStmtExecute(stmt);
           if (executed < 0) {
             rows += u"/" + Num(executed) + u"/" + Num(lastError(S).Result) + u" ";
             // A statement that failed has no result table to count or delete, so the loop goes on
             // after noting the code and the last error.
             continue;
           }
           const int16_t result = TdbStmtCreateResultTableHdl(stmt).Value();
           rows += u"/" + Num(TdbTableGetRowCount(result)) + u" ";
           TdbTableDelete(result);
         }
         return Outcome{r, rows};
       },
       // The dictionary has no full-text index of its own: error 6.
       {0, u"0/1 0/2 0/-60/-6 "}},
      {"unprepared and deleted",
       [&](int16_t) {
         // Executing after Unprepare gives -46, shown as 46 by the subtraction. Once the statement
         // is deleted the same call gives -104, which tells a missing statement from an unprepared
         // one.
         const int32_t r = TdbStmtUnprepare(stmt).Value() * 100 - TdbStmtExecute(stmt);
         const int32_t deleted = TdbStmtDelete(stmt).Value();
         return Outcome{r, Num(deleted) + Num(TdbStmtExecute(stmt))};
       },
       {46, u"0-104"}},
      {"a table removed",
       [](int16_t S) {
         // Removing takes the table out of the session but leaves it in the database: its handle
         // is no longer found (0), yet the table still exists (1).
         return Outcome{TdbSessRemoveTable(S, u"motors").Value(),
                        Num(TdbSessFindRltnHdl(S, u"motors").Value()) +
                            Num(TdbSessExistsTable(S, u"motors").Value())};
       },
       {0, u"01"}},
      {"close",
       [](int16_t S) {
         return Outcome{TdbSessCloseDb(S).Value(), {}};
       },
       {0, {}}},
      {"single file when closed",
       [](int16_t S) {
         // The same question gave 0 while the database was open; with none open it is -105.
         return Outcome{TdbSessIsSingleFile(S).Value(), {}};
       },
       {-105, {}}},
      {"delete the database",
       [&](int16_t S) {
         return Outcome{TdbSessDeleteDatabase(S, db, u"").Value(), {}};
       },
       {0, {}}},
      {"delete the session",
       [](int16_t S) {
         return Outcome{TdbSessDelete(S).Value(), {}};
       },
       {0, {}}},
  };

  // The empty location gives a local session and the other one a session of the server started
  // above. The kind is checked so that a round cannot pass on the wrong sort of session.
  for (const std::u16string location : {u"", u"db@."}) {
    SCOPED_TRACE("session at \"" + dwUtf16ToUtf8(location) + "\"");
    const TTdbResult session = TdbCreateSession(location);
    ASSERT_GT(session.Value(), 0);
    EXPECT_EQ(SessHdlKind(session.Value()), location.empty() ? THdlKind::Local : THdlKind::Remote);
    // The order is that of the list and not of the case table, and a case is looked up by its
    // exact name. An unknown name ends the run, while a wrong outcome is reported and the next
    // case still plays.
    for (const std::string_view name : Names) {
      const auto c = std::find_if(cases.begin(), cases.end(),
                                  [name](const Case& Each) { return Each.Name == name; });
      ASSERT_NE(c, cases.end()) << "no case \"" << name << "\"";
      EXPECT_EQ(c->Call(session.Value()), c->Expected) << c->Name;
    }
    // Holds because each list ends with "delete the session".
    EXPECT_EQ(SessHdlKind(session.Value()), THdlKind::Invalid);
  }
}

// The shared first and last steps: a database with the table "motors"
// open, and everything closed and deleted again.
const std::vector<std::string_view> kOpening = {"create database", "open the database",
                                                "open a table"};
// "single file when closed" needs the database closed, and the session goes last because the steps
// before it use it. Deleting the database lets the next round's "create database" succeed.
const std::vector<std::string_view> kClosing = {"close", "single file when closed",
                                                "delete the database", "delete the session"};

// Frames a test's own steps with the shared opening and closing. The constants are copied, not
// changed.
std::vector<std::string_view> Between(const std::vector<std::string_view>& Steps) {
  std::vector<std::string_view> all = kOpening;
  all.insert(all.end(), Steps.begin(), Steps.end());
  all.insert(all.end(), kClosing.begin(), kClosing.end());
  return all;
}

TEST_F(RemoteSession, SessionAndDatabaseRoutinesAgreeOnLocalAndServerSessionsMultiProcess) {
  // Spells out its own opening, because opening a missing database and reading the error have to
  // come before the real one is opened.
  std::vector<std::string_view> steps = {"create database",
                                         "open a missing database",
                                         "its last error",
                                         "open the database",
                                         "single file",
                                         "database info",
                                         "open a table",
                                         "find it",
                                         "find none",
                                         "open a missing table",
                                         "add a missing table",
                                         "table names, length only",
                                         "table names, cut",
                                         "begin",
                                         "commit",
                                         "begin again",
                                         "roll back",
                                         "settings",
                                         "default net parameters",
                                         "delete a missing table"};
  steps.insert(steps.end(), kClosing.begin(), kClosing.end());
  PlayOnBothSessions(steps);
}

TEST_F(RemoteSession, TableAndCursorRoutinesAgreeOnLocalAndServerSessionsMultiProcess) {
  // The order carries the data along: three rows are appended, b is edited into d, and c is
  // deleted near the end. Moving a case changes the names and counts that later ones expect.
  PlayOnBothSessions(Between({"a second table",
                              "a cursor on it",
                              "the relation described",
                              "sources compiled",
                              "a cursor on no relation",
                              "records appended",
                              "linked appends",
                              "columns",
                              "a column's field spec and the table's users",
                              "relation name and version",
                              "by name, then by quantity downward",
                              "no such index",
                              "navigation",
                              "located by quantity",
                              "edited, with a 70,000-byte blob",
                              "a range of quantities",
                              "a rolled back append",
                              "locks",
                              "filters, marks and locate",
                              "an export to an engine table",
                              "a record deleted",
                              "the cursor deleted",
                              "last error position"}));
}

// Kept out of the longer list because this case expects to start from an empty table: its first
// record must get the number 1 and the last one 2.
TEST_F(RemoteSession, RecordsFilledInOneCallAgreeOnLocalAndServerSessionsMultiProcess) {
  PlayOnBothSessions(Between(
      {"a second table", "a cursor on it", "records filled in one call", "the cursor deleted"}));
}

TEST_F(RemoteSession, StatementRoutinesAgreeOnLocalAndServerSessionsMultiProcess) {
  // All steps share one statement handle and the table stm, so they run from creating the
  // statement to deleting it, and the queries come after the inserts.
  PlayOnBothSessions(Between({"create a statement", "a syntax error and its position",
                              "a table made by a statement", "inserts with parameters",
                              "a query and its result table", "a grouped TOP query",
                              "a full-text search", "unprepared and deleted"}));
}

TEST_F(RemoteSession, MaintenanceRoutinesAgreeOnLocalAndServerSessionsMultiProcess) {
  // "a table removed" comes last, since the check of the tables asks for the handle of motors.
  PlayOnBothSessions(Between({"tables that exist", "tables checked", "a backup, and one refused",
                              "compress a directory database", "a table removed"}));
}

TEST_F(RemoteSession, ServerSessionsMultiProcess) {
  // Nobody serves yet, no server is named, or one that is not this
  // machine: no slot is kept.
  EXPECT_EQ(TdbCreateSession(u"db@."), kTdbrTimeout);
  EXPECT_EQ(TdbCreateSession(u"db@"), kTdbrTimeout);
  EXPECT_EQ(TdbCreateSession(u"db@faraway"), kTdbrTimeout);
  // Handles count from 1. A failed attempt must not leave a slot of the list in use.
  for (int16_t h = 1; h <= GlobalSessionList.Count(); ++h)
    EXPECT_EQ(SessHdlKind(h), THdlKind::Invalid) << h;

  tvl_test::ServerProcess server(std::string(TDB_TOOLS_DIR) + "/tdb_testserver", FDir.Path());
  ASSERT_TRUE(server.Ready());
  const TTdbResult session = TdbCreateSession(u"db@.");
  ASSERT_GT(session.Value(), 0);
  // The handle goes into the fixture's list of sessions, as this test does not delete the session
  // itself.
  FSessions.push_back(session.Value());
  TTdbRemoteSession* remote = GetRemoteSession(session.Value());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->GetVersion(), 8102);
  std::u16string message;
  // The text is cut to the five characters asked for.
  EXPECT_EQ(remote->GetErrorMsg(-47, message, 5), 0);
  EXPECT_EQ(message, u"The d");

  // Local-only routines and requests the server has no routine for.
  EXPECT_EQ(TdbSessGetIsolationLevel(session.Value()), kTdbrNotSupportedRemote);
  // No cursor has been created in this test, so the number refers to nothing and is answered with
  // -101.
  const auto noCursor = static_cast<int16_t>(session.Value() * 256 + 1);
  EXPECT_EQ(remote->TableGetRecordSize(noCursor), -101);
  EXPECT_EQ(remote->TableRequest(3030, noCursor), -107);
  EXPECT_EQ(TdbSessSetLogLevel(session.Value(), 3), kTdbrOk);
  EXPECT_EQ(TdbSessRegisterModifications(session.Value()), kTdbrOk);

  // A parameter's size travels in 16 bits: a larger one is refused, not cut.
  ASSERT_EQ(TdbSessCreateDatabase(session.Value(), 0, Path("db"), 0, 1, u""), kTdbrOk);
  ASSERT_EQ(TdbSessOpenDb(session.Value(), Path("db"), u"", u"", 4096, 0), kTdbrOk);
  const int16_t stmt = TdbSessCreateStatement(session.Value()).Value();
  ASSERT_GT(stmt, 0);
  // The table x does not exist, but setting the text merely parses it, and this test neither
  // prepares nor executes the statement.
  EXPECT_EQ(TdbStmtSetSqlText(stmt, u"SELECT 1 FROM x WHERE :M = ''"), kTdbrOk);
  EXPECT_EQ(TdbStmtAddParam(stmt, u"M", kTdbColMemo, 40000), kTdbrNotSupportedRemote);
  EXPECT_EQ(TdbStmtAddParam(stmt, u"M", kTdbColMemo, -40000), kTdbrNotSupportedRemote);
  // 32,767 is the largest signed 16-bit value and goes through. It is accepted under the name M,
  // although a name declared twice is refused in the statement cases, so the two refusals above
  // declared nothing.
  EXPECT_EQ(TdbStmtAddParam(stmt, u"M", kTdbColMemo, 32767), kTdbrOk);
  EXPECT_EQ(TdbStmtDelete(stmt), kTdbrOk);

  // The server's time-out comes with the net parameters.
  api::TTdbNetParams params{};
  // The defaults are read first and two fields are then changed, so the rest of the structure goes
  // back with valid values.
  ASSERT_EQ(TdbSessGetDefaultNetParams(session.Value(), params), kTdbrOk);
  params.StationNo = 4242;
  params.ServerTimeout = 7000;
  EXPECT_EQ(TdbSessSetNetParams(session.Value(), params), kTdbrOk);
}

}  // namespace
}  // namespace tdb
