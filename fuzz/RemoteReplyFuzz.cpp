// A server session fed arbitrary replies: the input is a list of messages
// (16-bit length, then the bytes), which a scripted peer sends one per
// request, in order. The client's operations must never crash, read
// outside a reply or a caller's buffer, or hang; whatever the replies, they
// end with a result.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/TdbResultCodes.h"
#include "engine/query/remote/TdbRemSess.h"
#include "fuzz/FuzzTempDir.h"
#include "platform/pipe/Pipe.h"
#include "tests/engine/query/remote/FakePeer.h"

using namespace tdb;
using namespace tdb::remote_test;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const bool ready = [] {
    tvl::pipe::SetPipeDirectory(tdb_fuzz::TempDirectory("tdb_fuzz_remote"));
    return true;
  }();
  (void)ready;

  std::vector<PeerStep> steps{Answer16(1)};
  for (size_t i = 0; i + 2 <= Size;) {
    const size_t length = std::min<size_t>(Data[i] | Data[i + 1] << 8, Size - i - 2);
    steps.push_back(AnswerWith({Bytes(Data + i + 2, Data + i + 2 + length)}));
    i += 2 + length;
  }
  FakePeer peer(std::move(steps));
  TTdbRemoteSession session(u"db@.");
  session.SetServerTimeout(2000);
  if (session.Initialize(1) != 1) return 0;
  session.SetServerTimeout(10);

  std::u16string text;
  int16_t code = 0;
  TTdbRemoteNetParams params;
  uint8_t info[4];
  uint16_t type = 0;
  std::vector<uint8_t> blob(5000);
  const std::vector<uint8_t> data(40000, 1);
  bool exact = true;
  const uint8_t record[8] = {};
  const int16_t columns[3] = {1, 2, 3};
  std::vector<uint8_t> tokens(40);
  const std::function<int32_t()> operations[] = {
      [&] { return session.GetTableNames(text, 50); },
      [&] { return session.GetLastError(code, text, 50); },
      [&] { return session.GetLastErrorPos(text, 50); },
      [&] { return session.GetErrorMsg(-1, text, 10); },
      [&] { return session.GetDefaultNetParams(params); },
      [&] { return session.GetDbInfo(info); },
      [&] { return session.OpenTable(u"t", u"", 15, false, false); },
      [&] { return session.TableInitGetBlob(257, 1, 100, type); },
      [&] { return session.TablePerformGetBlob(257, blob, 5000); },
      [&] { return session.TableSetBlob(257, 1, data); },
      [&] { return session.TableLocateRec2(257, u"ix", record, 1, exact); },
      [&] { return session.TableCreateRelTable(257, record, u"f"); },
      [&] { return session.TableGetRecord(257, blob, 300); },
      [&] { return session.TableGetRltnName(257, text, 20, true); },
      [&] { return session.TableGetAccess(257, text); },
      [&] { return session.TableRequest(3019, 257, {}, true); },
      [&] { return session.TableCreate(1, u"t"); },
      [&] { return session.CreateStatement(); },
      [&] {
        int32_t row = 0, col = 0;
        return session.StmtGetErrorPos(257, row, col);
      },
      [&] { return session.StmtCreateResultTableHdl(257); },
      [&] {
        return session.TableExportToTdb(257, u"copy", {columns, 3}, u"");
      },
      [&] {
        return session.Tokenize(0, {columns, 3}, tokens, u"x", 64);
      },
      [&] {
        return session.TokenizeSelection({columns, 3}, 0, tokens, u"x", 1000);
      },
      [&] {
        // A reply of texts and a fixed record, as the relation routines read them.
        return session.RltnRequest(2015, 1, true, {}, [&](TTdbFormatter& F) -> int32_t {
          const int16_t result = F.ReadInt16();
          text = F.GetPWideChar();
          F.ReadLPData(tokens, static_cast<int32_t>(tokens.size()));
          return result;
        });
      },
      [&] {
        return session.RltnCreateFullTextIndex2(1, u"ft", u"f", u"", u" ", [](int32_t, int32_t) {});
      },
  };
  // Once the replies are used up every request times out; stop there.
  for (const auto& operation : operations)
    if (operation() == kTdbrTimeout.Value()) break;
  session.Uninitialize();
  return 0;
}
