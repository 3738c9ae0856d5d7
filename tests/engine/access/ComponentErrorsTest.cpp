/*
 * Checks how engine result codes turn into exceptions and how engine callbacks reach the handlers
 * of the components. The exception tests first make a session fail, keep the reason it reports,
 * and compare message, code and reason of what is raised with it. The callback tests call the
 * password and progress callbacks directly, as the engine would, and look at both the handler's
 * arguments and the number returned. The password callback finds its database by connection
 * handle, the progress callback finds its table through a scope object bound to the running
 * thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>

#include "tests/engine/access/ComponentFixture.h"

namespace tdb::components::test {
namespace {

class ComponentErrors : public ComponentFixture {
 protected:
  // A session whose last error is the failed open of a missing table.
  int16_t SessionWithReason(std::u16string& Reason, int16_t& Code) {
    const int16_t session = NewSession();
    // The database has to open cleanly first, so that the last error is the one of the missing
    // table.
    EXPECT_EQ(TdbSessOpenDb(session, Path(""), u"", u"", 1024, 0), kTdbrOk);
    EXPECT_TRUE(TdbSessOpenTable(session, u"missing", u"", 15, false, false).Failed());
    char16_t text[256] = {};
    EXPECT_EQ(TdbSessGetLastError(session, Code, text, 255), kTdbrOk);
    Reason = text;
    // Zero is what the cases expect as the reason of a session without an error, so a zero here
    // would make the two look alike.
    EXPECT_NE(Code, 0);
    return session;
  }
  // The expected texts come from the engine's own table, so a reworded message does not break
  // these tests.
  static std::u16string Msg(int16_t Code) { return TdbFindErrorMsg(Code); }
};

TEST_F(ComponentErrors, MessagesJoinActionMessageAndReason) {
  std::u16string reason;
  int16_t code = 0;
  const int16_t withReason = SessionWithReason(reason, code);
  const int16_t fresh = NewSession();
  struct Case {
    const char* What;
    int16_t Session, Code;
    bool Plain;  // an EDatabaseError, not an EDuzudOZError
    std::u16string Message;
    int16_t Reason;
  };
  // Four cases use the failed session and still expect no reason or a replaced message: -101, -106
  // and -107 leave its last error out, while -100 puts the reason where the message would stand.
  // With -1 the reason follows the message after a full stop.
  const Case cases[] = {
      {"invalid table: the session is not read", withReason, -101, true, u"Act: " + Msg(-101), 0},
      {"invalid session", 0, -105, true, u"Act: " + Msg(-105), 0},
      {"time-out", withReason, -106, true, u"Act: " + Msg(-106), 0},
      {"not supported by a server", withReason, -107, true, u"Act: " + Msg(-107), 0},
      {"with a reason", withReason, -1, false, u"Act: " + Msg(-1) + u". " + reason, code},
      {"engine error: the reason is the message", withReason, -100, false, u"Act: " + reason, code},
      {"without a last error", fresh, -1, false, u"Act: " + Msg(-1), 0},
      {"engine error without a last error", fresh, -100, false, u"Act: ", 0},
      {"no session to ask", 0, -12, false, u"Act: " + Msg(-12), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      RaiseEngineError(c.Session, u"Act", c.Code);
    } catch (const EDuzudOZError& e) {
      EXPECT_FALSE(c.Plain);
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(e.TdbError(), c.Code);
      EXPECT_EQ(e.Reason(), c.Reason);
      continue;
    } catch (const db::EDatabaseError& e) {
      EXPECT_TRUE(c.Plain);
      // The catch also takes derived classes, so the exact type is compared here.
      EXPECT_EQ(typeid(e), typeid(db::EDatabaseError));
      EXPECT_EQ(e.Message(), c.Message);
      continue;
    }
    // Reached when the call returns without raising, since both handlers go on to the next case.
    ADD_FAILURE() << "nothing raised";
  }
}

TEST_F(ComponentErrors, FormattedActionsAndCheckedResults) {
  const int16_t session = NewSession();
  try {
    RaiseEngineErrorFmt(session, u"Opening table \"%s\" (%d)", {u"motors", 3}, -1);
    FAIL();
  } catch (const EDuzudOZError& e) {
    EXPECT_EQ(e.Message(), u"Opening table \"motors\" (3): " + Msg(-1));
  }
  // Results of zero and above come back unchanged; a negative one raises.
  EXPECT_EQ(CheckEngineResult(7, session, u"Counting"), 7);
  EXPECT_EQ(CheckEngineResult(0, session, u"Counting"), 0);
  EXPECT_THROW(CheckEngineResult(-11, session, u"Counting"), EDuzudOZError);
  // 32-bit results below the 16-bit range still raise.
  EXPECT_THROW(CheckEngineResult(-70000, session, u"Counting"), EDuzudOZError);

  // The first number is read back as TdbError and the second as Reason.
  const EDuzudOZError made = EDuzudOZError::CreateFmt(-3, -40, u"%s at %d", {u"row", 5});
  EXPECT_EQ(made.Message(), u"row at 5");
  EXPECT_EQ(made.TdbError(), -3);
  EXPECT_EQ(made.Reason(), -40);
}

TEST_F(ComponentErrors, AnExpressionErrorCarriesLineAndReason) {
  std::u16string reason;
  int16_t code = 0;
  const int16_t session = SessionWithReason(reason, code);
  try {
    RaiseExpressionError(session, u"Qty >", -1);
    FAIL();
  } catch (const EDuzudOZExpressionError& e) {
    EXPECT_EQ(e.Expression(), u"Qty >");
    EXPECT_EQ(e.ErrorReason(), reason);
    EXPECT_EQ(e.Reason(), code);
    // Five parts joined by line breaks. The error line is taken from the exception itself, so this
    // fixes its place in the message and not its wording.
    EXPECT_EQ(e.Message(), Msg(-1) + u"\r\nQty >\r\nHinter\r\n" + e.ErrorLine() + u"\r\n" + reason);
  }
}

TEST_F(ComponentErrors, PasswordRequestsGoToTheSessionsConnection) {
  TTdbDatabase& asked = NewDatabase(u"Asked");
  TTdbDatabase& silent = NewDatabase(u"Silent");
  asked.Open();
  silent.Open();
  int32_t calls = 0;
  asked.OnPassword = [&calls](db::TComponent* Sender, std::u16string_view TableName,
                              std::u16string& Key, bool& Retry) {
    ++calls;
    EXPECT_EQ(Sender, nullptr);
    EXPECT_EQ(TableName, u"secret");
    EXPECT_TRUE(Key.empty());
    Key = std::u16string(100, u'k');  // cut to 80
    Retry = true;
  };
  char16_t key[256] = {};
  // 0 means that a key was supplied: the handler set one and asked for a retry. Every refusal
  // below gives 1.
  EXPECT_EQ(DatabasePasswordCallback(asked.Handle(), u"secret", key), 0);
  EXPECT_EQ(std::u16string(key), std::u16string(80, u'k'));
  EXPECT_EQ(calls, 1);

  // Emptied so that the last check can show that a refused request leaves the buffer alone.
  key[0] = u'\0';
  EXPECT_EQ(DatabasePasswordCallback(silent.Handle(), u"secret", key), 1);  // no handler
  EXPECT_EQ(DatabasePasswordCallback(99, u"secret", key), 1);               // no connection
  asked.OnPassword = [](db::TComponent*, std::u16string_view, std::u16string& Key, bool&) {
    Key = u"unused";  // no retry asked
  };
  EXPECT_EQ(DatabasePasswordCallback(asked.Handle(), u"secret", key), 1);
  EXPECT_EQ(key[0], u'\0');
}

TEST_F(ComponentErrors, ProgressReachesTheThreadsTableUntilTheOperationEnds) {
  TTdbDataSet table(nullptr);
  std::vector<int32_t> percents;
  bool stop = false;
  table.OnProgress = [&](TTdbDataSet& Sender, int32_t PercentDone, bool& Stop) {
    EXPECT_EQ(&Sender, &table);
    percents.push_back(PercentDone);
    Stop = stop;
  };
  EXPECT_EQ(TableProgressCallback(1, 2), 0);  // no table
  {
    TThreadProgressScope scope(&table);
    // The percentage is done * 100 / total: 1 of 4 gives 25 and 3 of 4 gives 75. A total of zero
    // or less is reported as 100 instead of being divided by.
    EXPECT_EQ(TableProgressCallback(1, 4), 0);
    EXPECT_EQ(TableProgressCallback(5, 0), 0);
    EXPECT_EQ(TableProgressCallback(5, -3), 0);
    stop = true;
    EXPECT_EQ(TableProgressCallback(3, 4), 1);
    // The scope is still alive here, yet another thread sees no table, because the binding is per
    // thread.
    std::thread other([] { EXPECT_EQ(ThreadProgressTable(), nullptr); });
    other.join();
  }
  EXPECT_EQ(percents, (std::vector<int32_t>{25, 100, 100, 75}));
  EXPECT_EQ(ThreadProgressTable(), nullptr);

  // The scope has to unbind the table during unwinding too, or later progress on this thread would
  // reach a table whose operation is over.
  try {
    TThreadProgressScope scope(&table);
    throw std::runtime_error("operation failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ThreadProgressTable(), nullptr);

  // This callback is handed its table and needs no scope. The result is 1 because stop is still
  // true from above; a table without a handler, or no table, lets the operation go on.
  EXPECT_EQ(DataSetProgressCallback(1, 1, &table), 1);
  TTdbDataSet quiet(nullptr);
  EXPECT_EQ(DataSetProgressCallback(1, 1, &quiet), 0);
  EXPECT_EQ(DataSetProgressCallback(1, 1, nullptr), 0);
}

}  // namespace
}  // namespace tdb::components::test
