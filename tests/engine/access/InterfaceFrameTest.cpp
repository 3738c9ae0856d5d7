/*
 * Checks the frame around the procedural interface: message texts, handle classification, the
 * handle tables, the mapping of engine statuses to results, and the byte layout of the records
 * handed to callers. Tests on the fixture run between the start and the stop of the interface.
 * Fake objects fill the cursor table and the statement list, which need from them only the session
 * they belong to. A handle's number carries meaning: cursors and statements end at 255, and larger
 * values are read as remote handles with the session in the upper part. The record test at the end
 * needs no running interface and compares fields with fixed offsets.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngRecords.h"
#include "engine/access/TdbEngSess.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/dwMemory.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/engine/access/InterfaceFixture.h"

namespace tdb {
namespace {

using session_test::Fake;

class InterfaceFrame : public session_test::InterfaceFixture {};

TEST_F(InterfaceFrame, ErrorMessagesAreCutToMaxLenAndTheBuffer) {
  // MaxLen counts characters without the terminator, so 5 gives "The d". The buffer must hold the
  // terminator as well, so a size of 8 leaves seven characters, "The dat", even when MaxLen allows
  // 100.
  struct Case {
    int32_t Code;
    int32_t MaxLen;
    size_t BufferSize;
    std::u16string Expected;
  };
  const Case cases[] = {
      {-47, 5, 64, u"The d"},
      {-47, 100, 64, u"The database table is locked"},
      {-47, 100, 8, u"The dat"},  // never past the buffer
      {-47, 0, 64, u""},
      {-999, 100, 64, u"Unknown error"},
      {12, 100, 64, u"Unknown error"},  // engine codes are not interface codes
      {0, 100, 64, u"No error"},
      {-59, 100, 64, u"The SQL command has an error at row %d, column %d"},
      {-102, 200, 200,
       u"An error occured in the database engine. Please save your work and re-start the "
       u"application"},
      {-54, 100, 100, u"File already exists, directory not found or no write access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // Filling with '#' means that the string read back ends at the right place only if the routine
    // wrote a terminator itself, also for MaxLen 0.
    std::vector<char16_t> buffer(c.BufferSize, u'#');
    EXPECT_EQ(TdbGetErrorMsg(c.Code, buffer, c.MaxLen), 0);
    EXPECT_EQ(std::u16string(buffer.data()), c.Expected);
  }
  EXPECT_EQ(TdbGetVersion(), 8102);
  EXPECT_EQ(TdbGetTableLevel(), 6);
}

// Routines answer these names; a name bound to another number would show
// the caller another message.
TEST_F(InterfaceFrame, ResultNamesSelectTheMessagesTheySay) {
  struct Case {
    TTdbResult Result;
    std::u16string_view Message;
  };
  const Case cases[] = {
      {kTdbrCannotOpenTable, u"Cannot open table"},
      {kTdbrUnknownColumn, u"Unknown table column"},
      {kTdbrNoSuchRecord, u"The record does not exist"},
      {kTdbrWrongPassword, u"Wrong password"},
      {kTdbrNoSuchIndex, u"The index does not exist"},
      {kTdbrNotInThisContext, u"Function can not be called in this context"},
      {kTdbrCannotWriteRecord, u"Could not write record to table"},
      {kTdbrReadOnly, u"The database table is read-only"},
      {kTdbrTableBusy, u"Table access not possible at this time"},
      {kTdbrInvalidSearchCondition, u"Search-condition is invalid"},
      {kTdbrTableLocked, u"The database table is locked"},
      {kTdbrCannotCreateDatabase, u"File already exists, directory not found or no write access"},
      {kTdbrNotInEditMode, u"Record is not in edit mode"},
      {kTdbrSqlErrorAt, u"The SQL command has an error at row %d, column %d"},
      {kTdbrCannotPrepareSql, u"SQL command could not be prepared"},
      {kTdbrEngineError, u"Error in DuzudOZ Engine"},
      {kTdbrInvalidSession, u"The session handle is invalid"},
      {kTdbrTableReadError, u"Error while reading from table"},
      {kTdbrImportFailed, u"Import failed"},
  };
  for (const Case& c : cases) {
    const char16_t* text = TdbFindErrorMsg(c.Result.Value());
    // The lookup can answer null for a code without a text, and a string_view must not be built
    // from null, so the test stops here in that case.
    ASSERT_NE(text, nullptr) << c.Result.Value();
    EXPECT_EQ(std::u16string_view(text), c.Message) << c.Result.Value();
  }
}

TEST_F(InterfaceFrame, HandlesAreClassified) {
  const int16_t open = NewSession();
  const int16_t closed = NewSession();
  const int16_t released = NewSession();
  ASSERT_EQ(TdbSessDelete(released), kTdbrOk);
  // The deleted session was the last one pushed, so this removes exactly its entry and TearDown
  // does not delete the handle a second time.
  FSessions.pop_back();
  std::filesystem::create_directory(Disk("db"));
  MakeTable("db/motors.tdbt");
  ASSERT_EQ(TdbSessOpenDb(open, Path("db"), u"", u"", 4096, 0), kTdbrOk);
  const int16_t rltn = TdbSessOpenTable(open, u"motors", u"", 15, false, false).Value();
  // Relation handles are numbered in blocks of 256 per session: the first table of session 1 is 1,
  // that of session 2 is 257.
  ASSERT_EQ(rltn, (open - 1) * 256 + 1);

  const int16_t cursor = TdbCursorTable().Allocate([&](int16_t) { return Fake(open); }).Value();
  const int16_t freedCursor =
      TdbCursorTable().Allocate([&](int16_t) { return Fake(open); }).Value();
  // Released while its neighbour stays in use, this number is in range but empty, which is a
  // different case from 0 or a negative handle.
  TdbCursorTable().Release(freedCursor);
  const int16_t stmt = TdbStatementList().Allocate([&](int16_t) { return Fake(open); }).Value();

  struct Case {
    const char* What;
    THdlKind Kind;
    THdlKind Expected;
  };
  // The kinds are computed while the array is built, so they describe the time before the database
  // is closed below. The remote rows use numbers above 255: open * 256 + 1 names a session that
  // exists but is local, and 99 * 256 names one that was not created. Both must be Invalid.
  const Case cases[] = {
      {"session 0", SessHdlKind(0), THdlKind::Invalid},
      {"session -1", SessHdlKind(-1), THdlKind::Invalid},
      {"session 101", SessHdlKind(101), THdlKind::Invalid},
      {"released session", SessHdlKind(released), THdlKind::Invalid},
      {"closed session", SessHdlKind(closed), THdlKind::Local},
      {"relation", RltnHdlKind(rltn), THdlKind::Local},
      {"relation 0", RltnHdlKind(0), THdlKind::Invalid},
      {"relation with no table", RltnHdlKind(static_cast<int16_t>(rltn + 1)), THdlKind::Invalid},
      {"relation of a closed session", RltnHdlKind(static_cast<int16_t>((closed - 1) * 256 + 1)),
       THdlKind::Invalid},
      {"table", TableHdlKind(cursor), THdlKind::Local},
      {"table 0", TableHdlKind(0), THdlKind::Invalid},
      {"table -3", TableHdlKind(-3), THdlKind::Invalid},
      {"released table", TableHdlKind(freedCursor), THdlKind::Invalid},
      {"local session as remote table", TableHdlKind(static_cast<int16_t>(open * 256 + 1)),
       THdlKind::Invalid},
      {"no session as remote table", TableHdlKind(static_cast<int16_t>(99 * 256)),
       THdlKind::Invalid},
      {"statement", StmtHdlKind(stmt), THdlKind::Local},
      {"statement 0", StmtHdlKind(0), THdlKind::Invalid},
      {"local session as remote statement", StmtHdlKind(static_cast<int16_t>(open * 256 + 1)),
       THdlKind::Invalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Kind, c.Expected) << c.What;

  // A routine answers the family's handle error for each invalid session.
  for (int16_t handle : {int16_t(0), int16_t(-1), int16_t(101), released})
    EXPECT_EQ(TdbSessCloseDb(handle), kTdbrInvalidSession) << handle;
  // Routines that need an open database refuse a closed session the same way.
  EXPECT_EQ(TdbSessIsSingleFile(closed), kTdbrInvalidSession);
  // Zero is the answer "no" here: the database is a directory, not a single file.
  EXPECT_EQ(TdbSessIsSingleFile(open), TTdbResult(0));

  // Closing the database invalidates everything that depended on it. The same handles that were
  // Local above are looked up again.
  ASSERT_EQ(TdbSessCloseDb(open), kTdbrOk);
  EXPECT_EQ(RltnHdlKind(rltn), THdlKind::Invalid);
  EXPECT_EQ(TableHdlKind(cursor), THdlKind::Invalid);  // closing released the session's cursors
  EXPECT_EQ(StmtHdlKind(stmt), THdlKind::Invalid);
}

TEST_F(InterfaceFrame, HandleTablesEndAt255AndReuseTheLowestSlot) {
  // The cursor table and the statement list follow the same rules, so both run through the same
  // steps, each ending empty.
  for (TTdbHandleTable* table : {&TdbCursorTable(), &TdbStatementList()}) {
    for (int16_t expected = 1; expected <= 255; ++expected)
      ASSERT_EQ(table->Allocate([](int16_t) { return Fake(1); }), TTdbResult(expected));
    // No handle above 255: it would read as a remote one.
    bool made = false;
    // The callback must not run when no slot is free, otherwise an object would be made that no
    // handle can reach. The flag records whether it ran.
    EXPECT_EQ(table->Allocate([&](int16_t) {
      made = true;
      return Fake(1);
    }),
              kTdbrOutOfMemory);
    EXPECT_FALSE(made);
    // The higher slot is released first. A table that gave slots back in the order of their
    // release would answer 17 next, but 3 is expected.
    table->Release(17);
    table->Release(3);
    EXPECT_EQ(table->Allocate([](int16_t) { return Fake(2); }), TTdbResult(3));
    EXPECT_EQ(table->Allocate([](int16_t) { return Fake(2); }), TTdbResult(17));
    EXPECT_NE(table->Get(255), nullptr);
    // Slots 3 and 17 now belong to session 2 and the rest to session 1. Only the latter may go:
    // 255 is empty afterwards, while 3 still answers its session.
    table->ReleaseSession(1);
    EXPECT_EQ(table->Get(255), nullptr);
    EXPECT_EQ(table->Get(3)->SessionHdl(), 2);
    table->Clear();
  }
}

TEST_F(InterfaceFrame, AFailedMakeLeavesTheSlotFree) {
  // The exception has to reach the caller and leave nothing behind. Had the failed call kept slot
  // 1, the next allocation would answer 2.
  EXPECT_THROW(TdbCursorTable().Allocate([](int16_t) -> std::unique_ptr<ITdbHandleObject> {
    throw std::runtime_error("no cursor");
  }),
               std::runtime_error);
  EXPECT_EQ(TdbCursorTable().Allocate([](int16_t) { return Fake(1); }), TTdbResult(1));
  TdbCursorTable().Clear();
}

TEST_F(InterfaceFrame, StatusesBecomeResultsOnlyThroughAMapping) {
  // Only these two engine errors have a result of their own; a failure not listed here takes the
  // fallback given in the call.
  static constexpr TTdbStatusMap kRows[] = {{kTdbeFileNotFoundOrDenied, kTdbrDatabaseNotFound},
                                            {kTdbeTooManyTables, kTdbrOutOfMemory}};
  struct Case {
    int16_t Status;
    TTdbResult Expected;
  };
  // Zero and positive statuses are no failures and pass unchanged, so 7 stays 7. The last row is a
  // failure without a mapping and becomes the fallback, kTdbrCannotOpenTable.
  const Case cases[] = {
      {0, kTdbrOk},
      {7, TTdbResult(7)},
      {TdbFailure(kTdbeFileNotFoundOrDenied), kTdbrDatabaseNotFound},
      {TdbFailure(kTdbeTooManyTables), kTdbrOutOfMemory},
      {TdbFailure(kTdbeIndexOpenError), kTdbrCannotOpenTable},  // no password error
  };
  for (const Case& c : cases)
    EXPECT_EQ(TdbMapStatus(TTdbStatus(c.Status), kRows, kTdbrCannotOpenTable), c.Expected)
        << c.Status;
}

TEST_F(InterfaceFrame, StoppingClosesWhatIsLeft) {
  std::filesystem::create_directory(Disk("db"));
  // Created directly and not through NewSession, so that TearDown does not try to delete a session
  // that stopping the interface has already ended.
  const int16_t session = TdbCreateSession(u"").Value();
  ASSERT_EQ(TdbSessOpenDb(session, Path("db"), u"", u"", 4096, 0), kTdbrOk);
  const int16_t cursor = TdbCursorTable().Allocate([&](int16_t) { return Fake(session); }).Value();
  TdbStopInterface();
  EXPECT_EQ(SessHdlKind(session), THdlKind::Invalid);
  EXPECT_EQ(TableHdlKind(cursor), THdlKind::Invalid);
  // A null answer shows that the page manager holds no file system for this path any more, so
  // stopping has closed the database too.
  TdwFileSystem* left = TdbGetPageManager().GetFileSystem(TdbResolvePath(Path("db")));
  EXPECT_EQ(left, nullptr);
  // A failed EXPECT does not end the test, so a file system that was found after all is handed
  // back before going on.
  if (left != nullptr) TdbGetPageManager().ReleaseFileSystem(left);
  // TearDown stops the interface once more, so it is started again first. The handle tables begin
  // anew as well: the first cursor is 1.
  TdbStartInterface();
  EXPECT_EQ(TdbCursorTable().Allocate([](int16_t) { return Fake(1); }), TTdbResult(1));
}

// ---------------------------------------------------------------------------

template <typename TRecord>
const uint8_t* Bytes(const TRecord& Record) {
  // Reading an object through a pointer to unsigned bytes is allowed for any type, so the records
  // can be inspected without copying them.
  return reinterpret_cast<const uint8_t*>(&Record);
}

TEST(InterfaceRecords, FieldsLieAtTheirByteOffsetsLittleEndian) {
  auto info = std::make_unique<api::TTdbRltnInfo>();
  info->nRecs = 0x01020304;
  info->RecSize = 0x0506;
  info->TotalSize = -2;
  info->BlobOkay = 1;
  EXPECT_EQ(TdwMemory::ReadInt32(Bytes(*info), 0), 0x01020304);
  // The lowest byte of 0x01020304 comes first, which fixes the byte order independently of
  // ReadInt32.
  EXPECT_EQ(Bytes(*info)[0], 0x04);
  EXPECT_EQ(TdwMemory::ReadInt16(Bytes(*info), 6), 0x0506);
  EXPECT_EQ(TdwMemory::ReadInt32(Bytes(*info), 12), -2);
  EXPECT_EQ(TdwMemory::ReadUInt8(Bytes(*info), 17), 1);

  auto def = std::make_unique<api::TTdbFullTextDefinition>();
  std::memset(def.get(), 0, sizeof(*def));
  // Ten bytes are the four UTF-16 characters and their terminator. The text is read at 1710 while
  // the one-byte flag lies at 1708, so one byte of padding sits between them.
  std::memcpy(def->MaskField, u"Mask", 10);
  def->ContraIndexIsAnsi = 1;
  def->WorkStep = 77;
  def->MinimalMode = 1;
  def->SizeOfRelTable = 123456;
  EXPECT_EQ(TdwMemory::ReadZTWideString(Bytes(*def), 1710), u"Mask");
  EXPECT_EQ(TdwMemory::ReadUInt8(Bytes(*def), 1708), 1);
  EXPECT_EQ(TdwMemory::ReadInt32(Bytes(*def), 1796), 77);
  EXPECT_EQ(TdwMemory::ReadUInt8(Bytes(*def), 1804), 1);
  EXPECT_EQ(TdwMemory::ReadInt32(Bytes(*def), 1816), 123456);

  auto search = std::make_unique<api::TTdbFullTextSearch>();
  std::memset(search.get(), 0, sizeof(*search));
  // Three operators and the terminator take eight bytes, which reach from 1626 exactly to Mask at
  // 1634. A shift of either field would show in one of the two reads.
  std::memcpy(search->Operators, u"&|!", 8);
  search->Mask = -3;
  EXPECT_EQ(TdwMemory::ReadZTWideString(Bytes(*search), 1626), u"&|!");
  EXPECT_EQ(TdwMemory::ReadInt16(Bytes(*search), 1634), -3);

  auto check = std::make_unique<api::TTdbCheckSpec>();
  std::memset(check.get(), 0, sizeof(*check));
  std::memcpy(check->SearchCondition, u"Id > 0", 14);
  EXPECT_EQ(TdwMemory::ReadZTWideString(Bytes(*check), 84), u"Id > 0");

  auto usage = std::make_unique<api::TTdbTableUsage>();
  usage->UpdateCount = 9;
  // User entries start at byte 32 and are 276 bytes long, with SessionId at 256 and EditRecNo at
  // 272 within each. For entry 1 the session lies at 32 + 276 + 256 = 564. The high index 999
  // would magnify even a small error in the entry size.
  usage->UserInfo[999].EditRecNo = 4711;
  usage->UserInfo[1].SessionId = 42;
  EXPECT_EQ(TdwMemory::ReadInt32(Bytes(*usage), 28), 9);
  EXPECT_EQ(TdwMemory::ReadInt32(Bytes(*usage), 32 + 999 * 276 + 272), 4711);
  EXPECT_EQ(TdwMemory::ReadInt32(Bytes(*usage), 32 + 276 + 256), 42);

  // The values differ, so reading 6 at byte 2 shows that the second member follows a two-byte
  // first one.
  api::TTdbDatabaseInfo db{1, 6};
  EXPECT_EQ(TdwMemory::ReadInt16(Bytes(db), 2), 6);
}

}  // namespace
}  // namespace tdb
