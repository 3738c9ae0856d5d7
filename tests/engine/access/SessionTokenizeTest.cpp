/*
 * Checks how a session turns the text of an expression or a selection into a token buffer, by
 * result codes, buffer contents and the session's last error. SetUp opens a database, makes the
 * motors table through the catalog, opens it in the session and puts a table handle on that
 * relation. The tests tokenize against this handle and ask the session for the detailed code when
 * a call is refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwMemory.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "tests/engine/access/InterfaceFixture.h"
#include "tests/engine/query/catalog/CursorFixture.h"

namespace tdb {
namespace {

// A session with the motors table open and one table handle on it.
class SessionTokenize : public session_test::InterfaceFixture {
 protected:
  void SetUp() override {
    InterfaceFixture::SetUp();
    FSess = NewSession();
    ASSERT_EQ(TdbSessOpenDb(FSess, Path(""), u"", u"", 1024, 0), kTdbrOk);
    ASSERT_EQ(
        cursor_test::CreateMotorsTable(GetLocalSessionOf(FSess)->Catalog(), Path("motors.tdbt")),
        0);
    const int16_t rltn = TdbSessOpenTable(FSess, u"motors", u"", 15, false, false).Value();
    ASSERT_GT(rltn, 0);
    FTable = TdbTableCreate(rltn, u"t").Value();
    ASSERT_GT(FTable, 0);
  }

  int16_t LastError() {
    int16_t code = 0;
    std::vector<char16_t> text(200);
    EXPECT_EQ(TdbSessGetLastError(FSess, code, text, 199), kTdbrOk);
    return code;
  }

  int16_t FSess = 0;
  int16_t FTable = 0;
};

TEST_F(SessionTokenize, TheBufferTakesLengthAndCode) {
  std::vector<uint8_t> big(256, 0xAB);
  const int16_t handles[] = {FTable};
  const TTdbResult type = TdbSessTokenize(FSess, 0, handles, big, u"Qty + 1", 256);
  ASSERT_GT(type.Value(), 0);
  // The first four bytes hold the length of what follows, so a length of 20 would need a buffer of
  // 24 bytes.
  const int32_t length = TdwMemory::ReadInt32(big.data(), 0);
  ASSERT_GT(length, 0);

  std::vector<uint8_t> exact(size_t(length) + 4, 0xCD);
  EXPECT_EQ(TdbSessTokenize(FSess, 0, handles, exact, u"Qty + 1", length + 4), type);
  EXPECT_EQ(std::memcmp(exact.data(), big.data(), exact.size()), 0);

  // One byte short is refused without a partial result: the whole 0xCD fill must survive.
  std::vector<uint8_t> shorter(size_t(length) + 3, 0xCD);
  EXPECT_EQ(TdbSessTokenize(FSess, 0, handles, shorter, u"Qty + 1", length + 3),
            kTdbrBufferTooSmall);
  EXPECT_EQ(shorter, std::vector<uint8_t>(size_t(length) + 3, 0xCD));

  // Without handles the open relations serve.
  EXPECT_EQ(TdbSessTokenize(FSess, 0, {}, big, u"Qty + 1", 256), type);
}

TEST_F(SessionTokenize, FailuresAndTheirLastErrors) {
  std::vector<uint8_t> tokens(64, 0xEE);
  const std::vector<uint8_t> untouched = tokens;
  const int16_t handles[] = {FTable};
  // Both texts give the same result code, so only the last error tells the unfinished expression
  // from the surplus operand.
  EXPECT_EQ(TdbSessTokenize(FSess, 0, handles, tokens, u"Qty +", 64), kTdbrInvalidExpression);
  EXPECT_EQ(LastError(), -136);
  EXPECT_EQ(TdbSessTokenize(FSess, 0, handles, tokens, u"1 2", 64), kTdbrInvalidExpression);
  EXPECT_EQ(LastError(), -56);
  EXPECT_EQ(TdbSessTokenize(0, 0, handles, tokens, u"1", 64), kTdbrInvalidSession);

  // The array still holds the number of the deleted handle. Even the constant 1, which needs no
  // column, is refused with it.
  ASSERT_EQ(TdbTableDelete(FTable), kTdbrOk);
  EXPECT_EQ(TdbSessTokenize(FSess, 0, handles, tokens, u"1", 64), kTdbrInvalidTable);
  EXPECT_EQ(TdbSessTokenizeSelection(FSess, handles, 0, tokens, u"1 = 1", 64), kTdbrInvalidTable);
  EXPECT_EQ(tokens, untouched);
}

TEST_F(SessionTokenize, Selections) {
  std::vector<uint8_t> tokens(64, 0xEE);
  const int16_t handles[] = {FTable};
  // An empty selection is valid and still writes to the buffer: its first byte goes from 0xEE to
  // 0.
  EXPECT_EQ(TdbSessTokenizeSelection(FSess, handles, 0, tokens, u"", 64), kTdbrOk);
  EXPECT_EQ(tokens[0], 0);
  EXPECT_EQ(TdbSessTokenizeSelection(FSess, handles, 0, tokens, u"Qty > 1 and Name = 'a'", 64),
            kTdbrOk);
  EXPECT_GT(TdwMemory::ReadInt32(tokens.data(), 0), 0);
  // Qty alone is a value and not a condition, so it fails with the general engine error and the
  // detail is in the last error.
  EXPECT_EQ(TdbSessTokenizeSelection(FSess, handles, 0, tokens, u"Qty", 64), kTdbrEngineError);
  EXPECT_EQ(LastError(), -56);
  // Four bytes have room for the leading length but for nothing after it.
  EXPECT_EQ(TdbSessTokenizeSelection(FSess, handles, 0, tokens, u"Qty > 1", 4),
            kTdbrBufferTooSmall);
}

}  // namespace
}  // namespace tdb
