/*
 * Drives remote sessions against a scripted peer and checks both sides: the result the caller gets
 * and the bytes the peer received. A test lists the peer's steps first, led by the answer to
 * request 1, which Initialize sends; after that each request uses up one step, in order. The peer
 * has to exist before the session connects, because its constructor opens the pipe. Request
 * indexes in the checks follow the same order, so index 0 is request 1.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/query/remote/TdbRemSess.h"
#include "platform/pipe/Pipe.h"
#include "tests/TempDir.h"
#include "tests/engine/query/remote/FakePeer.h"
#include "tests/platform/pipe/PipeDirectoryScope.h"

namespace tdb::remote_test {
namespace {

using namespace std::chrono_literals;

class RemoteSession : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a directory.
  void SetUp() override { ASSERT_FALSE(FTemp.Path().empty()); }

  // A session connected as local session LocalHdl; the peer's first step
  // answers request 1 with server session 1.
  std::unique_ptr<TTdbRemoteSession> Connected(int16_t LocalHdl = 1) {
    // The value 1 expected from Initialize is the peer's answer and not LocalHdl, so a test using
    // this helper must start its script with Answer16(1).
    auto session = std::make_unique<TTdbRemoteSession>(u"db@.");
    session->SetServerTimeout(5000);
    EXPECT_EQ(session->Initialize(LocalHdl), 1);
    return session;
  }

  // The request at Index as a formatter over its bytes, after the head.
  static int16_t Int16At(const Bytes& Request, size_t Offset) {
    // Low byte first, as RequestCode reads it. A request too short for the offset makes at() throw
    // instead of reading past its end.
    return static_cast<int16_t>(Request.at(Offset) | Request.at(Offset + 1) << 8);
  }
  static int32_t Int32At(const Bytes& Request, size_t Offset) {
    // Each byte is widened to unsigned before the shift, because a byte of 128 or more shifted by
    // 24 would not fit a signed int.
    return static_cast<int32_t>(static_cast<uint32_t>(Request.at(Offset)) |
                                static_cast<uint32_t>(Request.at(Offset + 1)) << 8 |
                                static_cast<uint32_t>(Request.at(Offset + 2)) << 16 |
                                static_cast<uint32_t>(Request.at(Offset + 3)) << 24);
  }

  // Declared before FPipes, which is built from its path and is destroyed before it.
  tvl_test::TempDir FTemp{"tdb_remote"};
  tvl_test::PipeDirectoryScope FPipes{FTemp.Path()};
};

// Without an @ the whole text is the database part, and with nothing after the @ the server part
// is empty. The three failing locations all give -106, so a caller cannot tell from the result
// which of the reasons applied.
TEST_F(RemoteSession, LocationsSplitAtTheirAt) {
  EXPECT_EQ(TTdbRemoteSession::DatabasePart(u"motors@host"), u"motors");
  EXPECT_EQ(TTdbRemoteSession::ServerPart(u"motors@host"), u"host");
  EXPECT_EQ(TTdbRemoteSession::ServerPart(u"motors@"), u"");
  EXPECT_EQ(TTdbRemoteSession::DatabasePart(u"plain"), u"plain");

  // No server name: nothing to connect to.
  TTdbRemoteSession empty(u"motors@");
  EXPECT_EQ(empty.Initialize(1), -106);
  EXPECT_FALSE(empty.IsOpen());
  // A server name that is not this machine.
  TTdbRemoteSession far(u"motors@faraway");
  EXPECT_EQ(far.Initialize(1), -106);
  // This machine, but no server serving.
  TTdbRemoteSession none(u"motors@.");
  EXPECT_EQ(none.Initialize(1), -106);
}

// A positive answer opens the session and becomes the result: local session 2 gets 3 back, the
// server's number. An answer of 0 becomes -106, while a negative one such as -58 reaches the
// caller as it is.
TEST_F(RemoteSession, RequestOneAsksForTheDatabaseAndItsAnswerDecides) {
  struct Case {
    int16_t Answer;
    int16_t Result;
  };
  const Case cases[] = {{3, 3}, {0, -106}, {-58, -58}};
  for (const Case& c : cases) {
    // A peer accepts one connection only, so each case needs its own. Being declared before the
    // session, it also outlives it.
    FakePeer peer({Answer16(c.Answer)});
    TTdbRemoteSession session(u"motors@.");
    EXPECT_EQ(session.Initialize(2), c.Result) << c.Answer;
    EXPECT_EQ(session.IsOpen(), c.Result > 0) << c.Answer;
    EXPECT_EQ(session.ConnectionId(), -1);
    // Only the database part of the location travels; the @ and the server name stay with the
    // client.
    const Bytes expected = Message([](TTdbFormatter& F) {
      F.WriteInt16(1);
      F.WriteInt16(1);
      F.WriteZTWideString(u"motors");
      F.WriteInt16(8102);
      F.WriteInt16(8101);
    });
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0], expected);
  }
}

// What a correct server never does. After each fault the session still
// works: the next request is answered by its own reply.
TEST_F(RemoteSession, MisbehavingRepliesGiveTransportResults) {
  struct Case {
    const char* Name;
    PeerStep Step;
    int16_t Result;
    int32_t TimeoutMs = 5000;  // for the faulty reply
  };
  // This begins as a valid reply and is padded with zeros, so its length is the only thing wrong
  // with it.
  Bytes oversized = FinalResult(1004, 1);
  oversized.resize(20000, 0);
  const Case cases[] = {
      {"echo of another request", AnswerWith({FinalResult(1003, 1)}), -108},
      {"kind 3", AnswerWith({Message([](TTdbFormatter& F) {
         F.WriteInt16(3);
         F.WriteInt16(1004);
         F.WriteInt16(1);
       })}),
       -108},
      {"empty reply", AnswerWith({Bytes{}}), -106},
      {"longer than the buffer", AnswerWith({oversized}), -108},
      {"shorter than its values",
       AnswerWith({Final(1004, [](TTdbFormatter& F) { F.WriteByte(1); })}), -108},
      {"progress to a request without it", AnswerWith({Progress(1004, 1, 2), FinalResult(1004, 1)}),
       -108},
      {"late",
       {[](const Bytes& R) { return std::vector<Bytes>{FinalResult(RequestCode(R), 1)}; }, 1500ms},
       -106,
       200},
  };
  for (const Case& c : cases) {
    FakePeer peer({Answer16(1), c.Step, Answer16(0)});
    auto session = Connected();
    // Set only after the session is open, so the short wait of the late case applies to the faulty
    // reply and not to request 1. In that case the client gives up after 200 ms while the peer
    // still sleeps for 1500 ms, and the overdue 1 must not be taken for the answer to the second
    // call.
    session->SetServerTimeout(c.TimeoutMs);
    EXPECT_EQ(session->IsSingleFile(), c.Result) << c.Name;
    session->SetServerTimeout(5000);
    // 0 is the answer of the next step, so nothing left of the fault
    // answered it.
    EXPECT_EQ(session->IsSingleFile(), 0) << c.Name;
    // A single request 1 shows that the session was not opened again, and two 1004s that the
    // faulty request was not silently repeated.
    EXPECT_EQ(peer.RequestCodes(), (std::vector<int16_t>{1, 1004, 1004})) << c.Name;
  }
}

// Table handles carry the local session in the high byte: with session 3, server table 9 is 3 *
// 256 + 9 = 777 for the client. The handles from FindRltnHdl and OpenTable are based on 512 even
// here, so answers 5 and 6 become 517 and 518. Zero stays 0 and is not turned into 768.
TEST_F(RemoteSession, HandlesAreTranslatedBothWays) {
  FakePeer peer({Answer16(1), Answer16(5), Answer16(6), Answer16(-2)});
  auto session = Connected(3);
  EXPECT_EQ(session->RltnToServer(517), 5);
  EXPECT_EQ(session->TableToServer(3 * 256 + 9), 9);
  EXPECT_EQ(session->TableFromServer(9), 3 * 256 + 9);
  EXPECT_EQ(session->TableFromServer(0), 0);
  EXPECT_EQ(session->FindRltnHdl(u"Motors"), 517);
  EXPECT_EQ(session->OpenTable(u"Motors", u"", 15, false, false), 518);
  EXPECT_EQ(session->OpenTable(u"Full", u"", 15, false, false), -2);  // passes unchanged
  // Index 2 is the first OpenTable, after request 1 and FindRltnHdl. The translation calls above
  // send nothing.
  const Bytes open = peer.Requests().at(2);
  EXPECT_EQ(open, Message([](TTdbFormatter& F) {
              F.WriteInt16(1);
              F.WriteInt16(1011);
              F.WriteInt16(1);  // S: the server's session
              F.WriteZTWideString(u"Motors");
              F.WriteZTWideString(u"");
              F.WriteWord(15);
              F.WriteInt16(0);
              F.WriteInt16(0);
            }));
}

// A write is framed by 3503 and 3505 with one 3504 for each chunk of up to 32768 bytes; a read
// asks with 3501 for up to 4096 bytes at a time and ends with 3502. The script therefore needs
// five zeros for the write, two computed answers for the read and a last zero.
TEST_F(RemoteSession, BlobsGoInChunks) {
  std::vector<PeerStep> steps{Answer16(1)};
  for (int i = 0; i < 5; ++i)
    steps.push_back(Answer16(0));
  // Reading: each chunk answers with status 0 and the bytes asked, each
  // byte its offset's low byte.
  for (int i = 0; i < 2; ++i)
    steps.push_back({[](const Bytes& R) {
      // The offset follows the two leading int16 values and the table number, which makes it byte
      // 6; the count comes four bytes later.
      const int32_t offset = Int32At(R, 6);
      const int32_t count = Int32At(R, 10);
      return std::vector<Bytes>{Final(3501, [&](TTdbFormatter& F) {
        F.WriteInt16(0);
        for (int32_t k = 0; k < count; ++k)
          F.WriteByte(static_cast<uint8_t>(offset + k));
      })};
    }});
  steps.push_back(Answer16(0));
  FakePeer peer(std::move(steps));
  auto session = Connected();

  std::vector<uint8_t> blob(70000);
  for (size_t i = 0; i < blob.size(); ++i)
    blob[i] = static_cast<uint8_t>(i * 7);
  // 256 + 4 is table 4 of local session 1, and only the 4 goes into the request.
  EXPECT_EQ(session->TableSetBlob(256 + 4, 3, blob), 0);

  std::vector<uint8_t> read(5000);
  EXPECT_EQ(session->TablePerformGetBlob(256 + 4, read, 5000), 0);
  // The second chunk must land at index 4096; a chunk that was lost or put elsewhere would break
  // the run of low bytes.
  for (size_t i = 0; i < read.size(); ++i)
    ASSERT_EQ(read[i], static_cast<uint8_t>(i)) << i;

  const std::vector<Bytes> requests = peer.Requests();
  EXPECT_EQ(peer.RequestCodes(),
            (std::vector<int16_t>{1, 3503, 3504, 3504, 3504, 3505, 3501, 3501, 3502}));
  EXPECT_EQ(Int16At(requests[1], 4), 4);      // T
  EXPECT_EQ(Int32At(requests[1], 8), 70000);  // size
  struct Chunk {
    int32_t Offset, Count;
  };
  // 70000 bytes split into 32768 + 32768 + 4464, and the offsets run on without a gap.
  const Chunk written[] = {{0, 32768}, {32768, 32768}, {65536, 4464}};
  for (int i = 0; i < 3; ++i) {
    const Bytes& r = requests[2 + i];
    EXPECT_EQ(Int32At(r, 6), written[i].Offset);
    EXPECT_EQ(Int32At(r, 10), written[i].Count);
    // The data starts at byte 14, after three int16 and two int32 values, and has no count of its
    // own in front.
    ASSERT_EQ(r.size(), 14u + written[i].Count);
    EXPECT_TRUE(std::equal(r.begin() + 14, r.end(), blob.begin() + written[i].Offset));
  }
  // 5000 bytes are asked for as 4096 + 904, so the last request never goes past the caller's size.
  const Chunk asked[] = {{0, 4096}, {4096, 904}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Int32At(requests[6 + i], 6), asked[i].Offset);
    EXPECT_EQ(Int32At(requests[6 + i], 10), asked[i].Count);
  }
}

// The first negative answer becomes the result and nothing more is sent for that blob. In the
// second call the 40000 bytes would need two chunks, but after -25 neither the other chunk nor
// 3505 follows. An empty blob skips 3504 altogether, so its result is the answer to 3505.
TEST_F(RemoteSession, NegativeAnswersEndABlobWrite) {
  FakePeer peer(
      {Answer16(1), Answer16(-55), Answer16(0), Answer16(-25), Answer16(0), Answer16(-56)});
  auto session = Connected();
  const std::vector<uint8_t> blob(40000, 1);
  EXPECT_EQ(session->TableSetBlob(260, 3, blob), -55);  // init refused
  EXPECT_EQ(session->TableSetBlob(260, 3, blob), -25);  // first chunk refused
  EXPECT_EQ(session->TableSetBlob(260, 3, {}), -56);    // empty: init, then done
  EXPECT_EQ(peer.RequestCodes(), (std::vector<int16_t>{1, 3503, 3503, 3504, 3503, 3505}));
}

// One request can bring several messages: those of kind 4 are passed to the call-back in order,
// and the final one of kind 2 ends the wait and gives the result. The call-back is optional, but
// the progress has to be read either way, or it would be left in front of the final reply.
TEST_F(RemoteSession, ProgressRepliesReachTheCallBack) {
  FakePeer peer({Answer16(1),
                 AnswerWith({Progress(2023, 1, 3), Progress(2023, 2, 3), FinalResult(2023, 0)}),
                 AnswerWith({Progress(2023, 5, 5), FinalResult(2023, -18)})});
  auto session = Connected();
  std::vector<std::pair<int32_t, int32_t>> calls;
  EXPECT_EQ(session->RltnCreateFullTextIndex2(
                5, u"ft", u"Name", u"", u" ",
                [&](int32_t Achieved, int32_t Total) { calls.emplace_back(Achieved, Total); }),
            0);
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 3}}));
  // Without a call-back the progress is read and passed over.
  EXPECT_EQ(session->RltnCreateFullTextIndex2(5, u"ft", u"Name", u"", u" ", {}), -18);
}

// Before sending a record the client asks for the record size with 3085 and fills the record up to
// it with zeros. The caller's 3 bytes go out as 6 when the answer is 6, and as 4 when it is 4.
TEST_F(RemoteSession, RecordBuffersTakeTheServersRecordSize) {
  FakePeer peer({Answer16(1), Answer16(6),
                 AnswerWith({Final(3059,
                                   [](TTdbFormatter& F) {
                                     F.WriteInt32(12);
                                     F.WriteBool(true);
                                   })}),
                 Answer16(4), Answer16(9)});
  auto session = Connected();
  bool exact = false;
  const uint8_t record[3] = {1, 2, 3};
  EXPECT_EQ(session->TableLocateRec2(257, u"ix", record, 1, exact), 12);
  EXPECT_TRUE(exact);
  EXPECT_EQ(peer.RequestCodes(), (std::vector<int16_t>{1, 3085, 3059}));
  const Bytes expected = Message([](TTdbFormatter& F) {
    F.WriteInt16(1);
    F.WriteInt16(3059);
    F.WriteInt16(1);
    F.WriteZTWideString(u"ix");
    // The size goes out twice, once as a value of its own and once as the count that WriteLPData
    // puts before the bytes.
    F.WriteInt32(6);
    F.WriteLPData("\x01\x02\x03\x00\x00\x00", 6);
    F.WriteInt16(1);
    F.WriteBool(false);
  });
  EXPECT_EQ(peer.Requests().at(2), expected);

  // A new table handle comes back in the client's numbering.
  EXPECT_EQ(session->TableCreateRelTable(257, record, u"Parts"), 256 + 9);
  // The size is asked for again before 3067 and not remembered from the first call, so each record
  // request costs two steps of the script.
  EXPECT_EQ(peer.RequestCodes(), (std::vector<int16_t>{1, 3085, 3059, 3085, 3067}));
  EXPECT_EQ(peer.Requests().at(4), Message([](TTdbFormatter& F) {
              F.WriteInt16(1);
              F.WriteInt16(3067);
              F.WriteInt16(1);
              F.WriteInt32(4);
              F.WriteLPData("\x01\x02\x03\x00", 4);
              F.WriteZTWideString(u"Parts");
            }));
}

// The result comes from the reply's int16 and says nothing about how much text was copied: 20
// comes back although six characters were delivered. The size given by the caller includes the
// terminator.
TEST_F(RemoteSession, TokensComeBackTerminatedWithinTheCallersSize) {
  auto tokens = [](int16_t Code, int16_t Result) {
    return AnswerWith({Final(Code, [Result](TTdbFormatter& F) {
      F.WriteInt16(Result);
      F.WriteLPAnsiString("abcdef");
    })});
  };
  FakePeer peer(
      {Answer16(1), tokens(1050, 20), tokens(1030, 0), tokens(1050, 3), tokens(1050, -7)});
  auto session = Connected(2);
  const std::vector<int16_t> tables = {2 * 256 + 7, 2 * 256 + 9};
  std::vector<uint8_t> buffer(10, 0xEE);
  EXPECT_EQ(session->Tokenize(4, tables, buffer, u"Qty", 10), 20);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 7), std::string("abcdef\0", 7));
  // Only the text and its terminator are written, so the fill value after them survives.
  EXPECT_EQ(buffer[7], 0xEE);
  // The handles go as the caller gave them to 1050 and in form T to 1030.
  EXPECT_EQ(peer.Requests().at(1), Message([](TTdbFormatter& F) {
              F.WriteInt16(1);
              F.WriteInt16(1050);
              F.WriteInt16(1);
              F.WriteInt16(4);
              F.WriteInt32(2);
              // Handles 2 * 256 + 7 and 2 * 256 + 9 are the words 0x0207 and 0x0209, which lie low
              // byte first as 07 02 09 02. The 2 before them counts handles, while the block's own
              // count is 4 bytes.
              F.WriteLPData("\x07\x02\x09\x02", 4);
              F.WriteLPWideString(u"Qty");
              F.WriteInt32(10);
            }));
  buffer.assign(10, 0xEE);
  EXPECT_EQ(session->TokenizeSelection(tables, 5, buffer, u"Qty > 1", 4), 0);
  // A size of 4 leaves room for three characters and the terminator, and the fifth byte keeps its
  // fill.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), std::string("abc\0\xEE", 5));
  EXPECT_EQ(peer.Requests().at(2), Message([](TTdbFormatter& F) {
              F.WriteInt16(1);
              F.WriteInt16(1030);
              F.WriteInt16(1);
              F.WriteInt32(2);
              F.WriteInt16(7);
              F.WriteInt16(9);
              F.WriteInt16(5);
              F.WriteZTWideString(u"Qty > 1");
              F.WriteInt32(4);
            }));
  // A size past the buffer is bounded by the buffer; a failure leaves it.
  std::vector<uint8_t> two(2, 0xEE);
  EXPECT_EQ(session->Tokenize(0, {}, two, u"x", 100), 3);
  EXPECT_EQ(two, (std::vector<uint8_t>{'a', 0}));
  // The refused reply carries the text abcdef too, yet with a negative result none of it is
  // copied.
  EXPECT_EQ(session->Tokenize(0, {}, two, u"x", 100), -7);
  EXPECT_EQ(two, (std::vector<uint8_t>{'a', 0}));
}

}  // namespace
}  // namespace tdb::remote_test
