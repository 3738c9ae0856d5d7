// A database server for the tests of server sessions; it ships with the
// tests, not with the program.
//
//   tdb_testserver DIR
//
// serves the pipe "DuzudOZServer6" as a socket in DIR, prints "ready" and
// answers clients until it is killed. Each client gets a thread; request 1
// makes a local session of this process for it, and every later request is
// carried out by the procedural interface on the client's sessions, in the
// layouts of the client (engine/query/remote/TdbRemSess.cpp). Session and relation
// handles need no translation: the client sends the server's own handles.
// A request this server has no routine for is answered with -107.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngExport.h"
#include "engine/access/TdbEngRecords.h"
#include "engine/access/TdbEngRltn.h"
#include "engine/access/TdbEngSess.h"
#include "engine/access/TdbEngStmt.h"
#include "engine/access/TdbEngTable.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "engine/query/remote/TdbFormatter.h"
#include "engine/query/remote/TdbRemSess.h"
#include "platform/pipe/Pipe.h"

using namespace tdb;

namespace {

// The text ends at the first zero, not at the span's end, so the buffer must hold a terminator.
// Callers allocate one element more than the limit they pass to the engine, and the zero-filled
// extra element ends the text. A list with zeros of its own cannot go through here; request 2010
// cuts its own view.
std::u16string Text(std::span<const char16_t> Buffer) {
  return std::u16string(Buffer.data());
}

// The definition lists of requests 1031 and 2004 (TdbEngRltn.h).
void ReadDefinitionLists(TTdbFormatter& F, std::vector<api::TTdbFieldSpec>& FieldSpecs,
                         std::vector<api::TTdbKeySpec>& KeySpecs,
                         std::vector<api::TTdbCheckSpec>& CheckSpecs,
                         std::vector<api::TTdbIntegrityRuleSpec>& IntegrityRuleSpecs) {
  // A count is believed only as far as the message can hold its entries.
  auto count = [&F](size_t EntryBytes) {
    // A negative count becomes 0, and a count too large for the rest of the message is cut. With
    // 190 bytes left and entries of at least 19 bytes, a count of 1000 gives 10, so a damaged
    // message cannot force a huge allocation.
    const auto n = static_cast<size_t>(std::max<int16_t>(F.ReadInt16(), 0));
    return std::min(n, F.Rest().size() / EntryBytes);
  };
  // 19 is the smallest entry: 13 bytes of numbers and three empty strings of 2 bytes each, their
  // terminators. The lists follow one another without separators, so each count has to be read
  // just after the previous list's last entry, and the fields in exactly this order.
  FieldSpecs.assign(count(19), api::TTdbFieldSpec{});
  for (api::TTdbFieldSpec& spec : FieldSpecs) {
    spec.No = F.ReadInt16();
    TdbSetField(spec.Name, F.GetPWideChar());
    spec.Options = F.ReadByte();
    TdbSetField(spec.RangeOrFormula, F.GetPWideChar());
    TdbSetField(spec.SelectOrLink, F.GetPWideChar());
    spec.FldType = F.ReadInt16();
    spec.Param = F.ReadInt32();
    spec.InternalPosition = F.ReadInt16();
    spec.InternalSize = F.ReadInt16();
  }
  // 6 bytes at least: the int16 flag and two empty strings.
  KeySpecs.assign(count(6), api::TTdbKeySpec{});
  for (api::TTdbKeySpec& key : KeySpecs) {
    key.IsPrimaryKey = F.ReadInt16() != 0;
    TdbSetField(key.Name, F.GetPWideChar());
    TdbSetField(key.Fields, F.GetPWideChar());
  }
  CheckSpecs.assign(count(6), api::TTdbCheckSpec{});
  for (api::TTdbCheckSpec& check : CheckSpecs) {
    check.ConstraintType = F.ReadInt16();
    TdbSetField(check.Name, F.GetPWideChar());
    TdbSetField(check.SearchCondition, F.GetPWideChar());
  }
  // 14 bytes at least: four empty strings and three int16 actions. A field added to an entry must
  // also be added to its minimum here.
  IntegrityRuleSpecs.assign(count(14), api::TTdbIntegrityRuleSpec{});
  for (api::TTdbIntegrityRuleSpec& rule : IntegrityRuleSpecs) {
    TdbSetField(rule.Name, F.GetPWideChar());
    TdbSetField(rule.MasterTable, F.GetPWideChar());
    TdbSetField(rule.MasterIndexSpec, F.GetPWideChar());
    TdbSetField(rule.IndexSpec, F.GetPWideChar());
    rule.InsertAction = F.ReadInt16();
    rule.UpdateAction = F.ReadInt16();
    rule.DeleteAction = F.ReadInt16();
  }
}

// One client's side of the server: its connection, the sessions it created and its blob transfer.
// The object lives on the client's own thread and nothing in it is locked, so it must not be
// shared between threads. Run receives a request, Dispatch and its three helpers carry it out, and
// Run sends the reply.
class Conversation {
 public:
  explicit Conversation(tvl::pipe::PipeConnection Connection)
      : FConnection(std::move(Connection)) {}

  // Deletes the sessions that the client left open, whichever way Run ended. Request 1003 takes
  // its handle out of the set, so a session closed by the client is not deleted a second time
  // here.
  ~Conversation() {
    for (int16_t hdl : FSessions)
      TdbSessDelete(hdl);
  }

  // Handles requests strictly one after another. It returns, and so ends the conversation, when
  // the pipe fails, when a message is empty, too long or not marked as a request, or when an
  // exception comes out of the handling. An engine error that arrives as a result code is an
  // ordinary answer and the loop goes on.
  void Run() {
    // One buffer of 1 MiB serves all requests of the client, so a single message can be no longer
    // than that. Larger blobs have to come in chunks.
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
      size_t length;
      try {
        length = FConnection.Receive(buffer, -1);
      } catch (const tvl::pipe::PipeError&) {
        return;
      }
      // This has to come before the copy below, which would read past the buffer's end if the
      // reported length were larger than the buffer.
      if (length == 0 || length > buffer.size()) return;
      TdwMemoryStream request;
      request.WriteBuffer(buffer.data(), static_cast<int32_t>(length));
      // Writing has left the position at the end of the stream; without this step the formatter
      // would find nothing to read.
      request.SetPosition(0);
      TTdbFormatter in(request);
      TdwMemoryStream reply;
      TTdbFormatter out(reply);
      try {
        // Each message starts with two int16 values, its kind and the request number. Kind 1 is a
        // request, 2 the final reply and 4 a progress message. Another kind ends the conversation
        // without an answer.
        if (in.ReadInt16() != 1) return;
        const int16_t code = in.ReadInt16();
        // SendProgress needs the number while Dispatch is still running, as it is called back from
        // inside an engine routine and gets only the Conversation.
        FRequestNo = code;
        // The head is written before the dispatch, so the handlers only append their results. The
        // reply stays in memory until Dispatch returns: an exception halfway sends nothing, and
        // progress messages, which have a stream of their own, can go out ahead of it.
        out.WriteInt16(2);
        out.WriteInt16(code);
        Dispatch(code, in, out);
        FConnection.Send(
            {static_cast<const uint8_t*>(reply.Memory()), static_cast<size_t>(reply.GetSize())});
      } catch (const std::exception& E) {
        // Only this client is dropped. If the exception left the thread's function instead, the
        // C++ runtime would terminate the whole process and with it the other clients.
        std::fprintf(stderr, "tdb_testserver: %s\n", E.what());
        return;
      }
    }
  }

 private:
  // A progress reply to the request in hand, sent at once.
  static int16_t SendProgress(int32_t Achieved, int32_t Total, void* Param) {
    // Param is the Conversation that requests 2023 and 2024 hand over together with this function;
    // a static member is needed because the engine calls it without an object. A failed send still
    // returns 0.
    auto& self = *static_cast<Conversation*>(Param);
    TdwMemoryStream message;
    TTdbFormatter out(message);
    out.WriteInt16(4);
    out.WriteInt16(self.FRequestNo);
    out.WriteInt32(Achieved);
    out.WriteInt32(Total);
    try {
      self.FConnection.Send(
          {static_cast<const uint8_t*>(message.Memory()), static_cast<size_t>(message.GetSize())});
    } catch (const tvl::pipe::PipeError&) {
      // The client left; the final reply fails the same way.
    }
    return 0;
  }

  // Picks the handler by request number. Creating a session, the version and error texts need no
  // handle and come first; 2000, 3000 and 4000 upwards go to the relation, table and statement
  // helpers; what remains from 1000 to 1999 starts with a session handle. A handler must read its
  // fields in message order and write its results in the order the client reads them.
  void Dispatch(int16_t Code, TTdbFormatter& In, TTdbFormatter& Out) {
    // Writes a routine's result as 16 bits. Requests whose answer is an int32 write it directly,
    // and the two must not be exchanged: the wrong width would shift what follows in the reply.
    auto r16 = [&](TTdbResult R) { Out.WriteInt16(R.Value()); };
    switch (Code) {
      case kReqCreateSession: {
        In.GetPWideChar();  // the database is opened by 1001
        const TTdbResult hdl = TdbCreateSession(u"");
        // Only a handle that was really created goes into the set. After a failure the error code
        // travels in the handle's place.
        if (!hdl.Failed()) FSessions.insert(hdl.Value());
        return r16(hdl);
      }
      case 2:
        return Out.WriteInt16(TdbGetVersion());
      case 3: {
        const int16_t code = In.ReadInt16();
        const int16_t maxLen = In.ReadInt16();
        // One element more than the client's limit, all zero, so that Text finds an end: a limit
        // of 255 gives 256 elements, and a negative limit gives one element and thus an empty
        // text. The other text requests follow the same pattern.
        std::vector<char16_t> text(static_cast<size_t>(std::max<int16_t>(maxLen, 0)) + 1);
        Out.WriteInt16(TdbGetErrorMsg(code, text, maxLen));
        return Out.WriteLPWideString(Text(text));
      }
      default:
        break;
    }
    // These ranges are split off before the session is read, because their first int16 is a table,
    // statement or relation handle. Reading a session first would swallow it and shift the rest of
    // the message.
    if (Code >= 3000 && Code < 4000) return DispatchTable(Code, In, Out);
    if (Code >= 4000 && Code < 5000) return DispatchStmt(Code, In, Out);
    if (Code >= 2000 && Code < 3000) return DispatchRltn(Code, In, Out);
    if (Code < 1000 || Code >= 2000) return r16(kTdbrNotSupportedRemote);
    const int16_t s = In.ReadInt16();
    // A session request works only on sessions this client created with the first request and has
    // not closed; another handle gets an error without reaching the engine.
    if (!FSessions.contains(s)) return r16(kTdbrInvalidSession);
    switch (Code) {
      case 1000: {
        // Parameters are read into locals one by one, and at most one read stands inside the call
        // itself. C++ does not fix the order in which arguments are evaluated, so two reads in one
        // call could take each other's values.
        const int16_t type = In.ReadInt16();
        const std::u16string name = In.GetPWideChar();
        const int16_t level = In.ReadInt16();
        const int16_t security = In.ReadInt16();
        return r16(TdbSessCreateDatabase(s, type, name, level, security, In.GetPWideChar()));
      }
      case 1001: {
        const std::u16string location = In.GetPWideChar();
        const std::u16string user = In.GetPWideChar();
        const std::u16string password = In.GetPWideChar();
        return r16(TdbSessOpenDb(s, location, user, password, 0, In.ReadWord()));
      }
      case 1002:
        return r16(TdbSessCloseDb(s));
      case 1003:
        // The handle leaves the set before the session is deleted, so neither a later request nor
        // the destructor uses it again.
        FSessions.erase(s);
        return r16(TdbSessDelete(s));
      case 1004:
        return r16(TdbSessIsSingleFile(s));
      case 1006: {
        const int32_t maxLen = In.ReadInt32();
        std::vector<char16_t> names(static_cast<size_t>(std::max(maxLen, 0)) + 1);
        // Limit and result are int32 here, where requests 1009 and 1010 use int16.
        Out.WriteInt32(TdbSessGetTableNames(s, names, maxLen));
        return Out.WriteLPWideString(Text(names));
      }
      case 1009: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> message(static_cast<size_t>(std::max<int16_t>(maxLen, 0)) + 1);
        int16_t errCode = 0;
        // The reply holds the call's own result, then the error code it reported, then the text.
        // The error code starts at 0, so a defined value is sent even if the call does not set it.
        r16(TdbSessGetLastError(s, errCode, message, maxLen));
        Out.WriteInt16(errCode);
        return Out.WriteLPWideString(Text(message));
      }
      case 1010: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> line(static_cast<size_t>(std::max<int16_t>(maxLen, 0)) + 1);
        r16(TdbSessGetLastErrorPos(s, line, maxLen));
        return Out.WriteLPWideString(Text(line));
      }
      case 1011: {
        const std::u16string name = In.GetPWideChar();
        const std::u16string key = In.GetPWideChar();
        const uint16_t rights = In.ReadWord();
        const bool withRel = In.ReadInt16() != 0;
        return r16(TdbSessOpenTable(s, name, key, rights, withRel, In.ReadInt16() != 0));
      }
      case 1013: {
        const int32_t page = In.ReadInt32();
        return r16(TdbSessSetSystemSettings(s, page, In.ReadInt32()));
      }
      case 1015:
        return r16(TdbSessBeginTransaction(s));
      case 1016:
        return r16(TdbSessCancelTransaction(s));
      case 1017:
        return r16(TdbSessEndTransaction(s));
      case 1018:
        return r16(TdbSessAddTable(s, In.GetPWideChar()));
      case 1042:
        return r16(TdbSessCreateStatement(s));
      case 1020:
        return r16(TdbSessCloseUnneededTables(s));
      case 1030: {
        // A negative count gives an empty list, and no more than 255 handles are read.
        const int32_t n = std::clamp(In.ReadInt32(), 0, 255);
        std::vector<int16_t> tables(static_cast<size_t>(n));
        for (int16_t& t : tables)
          t = In.ReadInt16();
        const int16_t context = In.ReadInt16();
        const std::u16string source = In.GetPWideChar();
        // The client says how much room the tokens may take. The value is held between 0 and 1 MiB
        // and then used both for the buffer and for the call, so the engine is never told of more
        // room than there is.
        const int32_t size = std::clamp(In.ReadInt32(), 0, 1 << 20);
        std::vector<uint8_t> tokens(static_cast<size_t>(size));
        const TTdbResult result =
            TdbSessTokenizeSelection(s, tables, context, tokens, source, size);
        r16(result);
        return WriteTokens(Out, result, tokens);
      }
      case 1022:
        return r16(TdbSessExistsTable(s, In.GetPWideChar()));
      case 1023: {
        // The client's relation handle: its index in this session's numbering.
        const int16_t rltn = In.ReadInt16();
        // Builds the server's handle from the session and the index. For session 3 and a client
        // handle of 261, the index is 261 % 256 = 5 and the result (3 - 1) * 256 + 5 = 517. Zero
        // and negative values are not handles of this form and pass unchanged.
        return r16(TdbSessCheckTable(
            s, rltn <= 0 ? rltn : static_cast<int16_t>((s - 1) * 256 + rltn % 256), nullptr));
      }
      case 1024:
        return r16(TdbSessCompressDatabase(s));
      case 1028:
        return r16(TdbSessRemoveTable(s, In.GetPWideChar()));
      case 1057: {
        const int16_t type = In.ReadInt16();
        return r16(TdbSessBackupDatabase(s, type, In.GetPWideChar()));
      }
      case 1021: {
        const std::u16string path = In.GetPWideChar();
        return r16(TdbSessDeleteTable(s, path, In.GetPWideChar()));
      }
      case 1012: {
        const std::u16string oldName = In.GetPWideChar();
        const std::u16string newName = In.GetPWideChar();
        return r16(TdbSessRenameTable(s, oldName, newName, In.GetPWideChar()));
      }
      case 1031: {
        api::TTdbTableInfo info{};
        TdbSetField(info.FileName, In.ReadWideString());
        info.Level = In.ReadInt16();
        TdbSetField(info.Language, In.ReadWideString());
        info.EncryptionMethod = static_cast<uint8_t>(In.ReadInt16());
        info.Capacity = In.ReadInt32();
        const std::u16string password = In.GetPWideChar();
        std::vector<api::TTdbFieldSpec> fields;
        std::vector<api::TTdbKeySpec> keys;
        std::vector<api::TTdbCheckSpec> checks;
        std::vector<api::TTdbIntegrityRuleSpec> rules;
        ReadDefinitionLists(In, fields, keys, checks, rules);
        return r16(TdbSessCreateTable(s, info, password, fields, keys, checks, rules));
      }
      case 1025: {
        const std::u16string name = In.GetPWideChar();
        return r16(TdbSessDeleteDatabase(s, name, In.GetPWideChar()));
      }
      case 1026: {
        api::TTdbDatabaseInfo info{};
        r16(TdbSessGetDbInfo(s, info));
        // The struct travels as plain memory, so both sides must agree on its layout, padding
        // included. It follows the result even after a failure, and it was zeroed above so that no
        // stray memory is sent.
        return Out.WriteLPData(&info, sizeof info);
      }
      case 1039: {
        api::TTdbNetParams params{};
        TdbSetField(params.NetDirs, In.GetPWideChar());
        TdbSetField(params.PrivateDir, In.GetPWideChar());
        params.StationNo = static_cast<uint32_t>(In.ReadInt32());
        TdbSetField(params.StationName, In.GetPWideChar());
        TdbSetField(params.ReadOnlyDirs, In.GetPWideChar());
        params.ServerTimeout = In.ReadInt32();
        return r16(TdbSessSetNetParams(s, params));
      }
      case 1040:
        return r16(TdbSessFindRltnHdl(s, In.GetPWideChar()));
      case 1041: {
        const bool caseSensitive = In.ReadInt16() != 0;
        const bool caret = In.ReadInt16() != 0;
        const bool autoCreate = In.ReadInt16() != 0;
        return r16(TdbSessSetSettings(s, caseSensitive, caret, autoCreate, In.ReadInt32()));
      }
      case 1050: {
        const int16_t context = In.ReadInt16();
        const int32_t n = std::clamp(In.ReadInt32(), 0, 255);
        // The handles come as one counted block with two bytes each, not as single int16 values as
        // in request 1030.
        std::vector<uint8_t> bytes(static_cast<size_t>(n) * 2);
        In.ReadLPData(bytes, 2 * n);
        // The client's own handles: the server's are their last byte.
        std::vector<int16_t> tables(static_cast<size_t>(n));
        // The low byte stands first in each pair, so a handle of 261, sent as 5 and 1, becomes 5.
        // The high byte is left out on purpose; request 3043 keeps it, because there the pairs are
        // whole numbers.
        for (size_t i = 0; i < tables.size(); ++i)
          tables[i] = static_cast<int16_t>(bytes[2 * i]);
        const std::u16string source = In.ReadWideString();
        const int32_t size = std::clamp(In.ReadInt32(), 0, 1 << 20);
        std::vector<uint8_t> tokens(static_cast<size_t>(size));
        const TTdbResult result = TdbSessTokenize(s, context, tables, tokens, source, size);
        r16(result);
        return WriteTokens(Out, result, tokens);
      }
      case 1055: {
        api::TTdbNetParams params{};
        r16(TdbSessGetDefaultNetParams(s, params));
        Out.WriteZTWideString(TdbFieldText(params.NetDirs));
        Out.WriteZTWideString(TdbFieldText(params.PrivateDir));
        Out.WriteInt32(static_cast<int32_t>(params.StationNo));
        Out.WriteZTWideString(TdbFieldText(params.StationName));
        Out.WriteZTWideString(TdbFieldText(params.ReadOnlyDirs));
        return Out.WriteInt32(params.ServerTimeout);
      }
      default:
        return r16(kTdbrNotSupportedRemote);
    }
  }

  // The code a tokenizer left in Tokens (its int32 length and its bytes).
  static void WriteTokens(TTdbFormatter& Out, TTdbResult Result, std::span<const uint8_t> Tokens) {
    // Stays 0 when the tokenizer failed or the buffer cannot even hold the length; the client then
    // gets an empty string after the result code.
    size_t n = 0;
    if (!Result.Failed() && Tokens.size() >= 4) {
      uint32_t length = 0;
      // Joins the four bytes from the highest down, since the lowest is stored first: 10, 1, 0, 0
      // gives 266. The index is signed because the loop ends by going below 0.
      for (int i = 3; i >= 0; --i)
        length = length << 8 | Tokens[static_cast<size_t>(i)];
      // The length does not count its own four bytes, so 266 sends 270. The sum is made in size_t,
      // and the result never goes past the buffer, whatever length was found.
      n = std::min<size_t>(Tokens.size(), size_t{4} + length);
    }
    // The view carries its length, so zero bytes among the tokens do not cut it short.
    Out.WriteLPAnsiString({reinterpret_cast<const char*>(Tokens.data()), n});
  }

  // The relation of the client's sessions with that index (a relation in
  // table form carries no session).
  int16_t RltnOfIndex(int16_t Index) const {
    // Tries the index in each session of the client, in ascending order, and takes the first
    // handle that is in use here. With sessions 2 and 4 and index 5 it tests 261 and then 773.
    // Without a match the result is 0, and the engine routine called with it decides the answer.
    for (int16_t s : FSessions) {
      const auto hdl = static_cast<int16_t>((s - 1) * 256 + (Index & 255));
      if (RltnHdlKind(hdl) == THdlKind::Local) return hdl;
    }
    return 0;
  }

  void DispatchRltn(int16_t Code, TTdbFormatter& In, TTdbFormatter& Out) {
    auto r16 = [&](TTdbResult R) { Out.WriteInt16(R.Value()); };
    // These four requests send only an index, the others a full handle that is used as it stands.
    // A new request has to be put on the right side: an index of 5 taken as a handle would mean
    // relation 5 of session 1.
    const bool tableForm = Code == 2000 || Code == 2015 || Code == 2020 || Code == 2030;
    const int16_t sent = In.ReadInt16();
    const int16_t r = tableForm ? RltnOfIndex(sent) : sent;
    // Room for MaxLen characters and the terminator that Text looks for; a negative limit counts
    // as 0.
    auto text = [&](int16_t MaxLen) {
      return std::vector<char16_t>(static_cast<size_t>(std::max<int16_t>(MaxLen, 0)) + 1);
    };
    switch (Code) {
      case 2000: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> name = text(maxLen);
        r16(TdbRltnGetName(r, name, maxLen, In.ReadInt16() != 0));
        return Out.WriteLPWideString(Text(name));
      }
      case 2004: {
        // Carries the same table definition as request 1031 but in another form: the strings are
        // read with GetPWideChar instead of ReadWideString, and the encryption method is a byte
        // instead of an int16. The two readers cannot be merged without changing one of the
        // layouts.
        api::TTdbTableInfo info{};
        TdbSetField(info.FileName, In.GetPWideChar());
        info.Level = In.ReadInt16();
        TdbSetField(info.Language, In.GetPWideChar());
        info.EncryptionMethod = In.ReadByte();
        info.Capacity = In.ReadInt32();
        const std::u16string key = In.GetPWideChar();
        std::vector<api::TTdbFieldSpec> fields;
        std::vector<api::TTdbKeySpec> keys;
        std::vector<api::TTdbCheckSpec> checks;
        std::vector<api::TTdbIntegrityRuleSpec> rules;
        ReadDefinitionLists(In, fields, keys, checks, rules);
        return r16(TdbRltnRestructure(r, info, key, fields, keys, checks, rules, nullptr));
      }
      case 2005:
        return r16(TdbRltnGetCheckCount(r));
      case 2006: {
        api::TTdbCheckSpec spec{};
        r16(TdbRltnGetCheckSpec(r, In.ReadInt16(), spec));
        // Sent as plain memory like the database information of request 1026, whereas requests
        // 2008 and 2018 send their structs field by field.
        return Out.WriteLPData(&spec, sizeof spec);
      }
      case 2007:
        return r16(TdbRltnGetFullTextIndexCount(r));
      case 2008: {
        api::TTdbFullTextIndexSpec spec{};
        r16(TdbRltnGetFulltextIndexSpec(r, In.ReadInt16(), spec));
        Out.WriteZTWideString(TdbFieldText(spec.Name));
        Out.WriteZTWideString(TdbFieldText(spec.Fields));
        Out.WriteZTWideString(TdbFieldText(spec.Separators));
        return Out.WriteZTWideString(TdbFieldText(spec.Dictionary));
      }
      case 2009: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> names = text(maxLen);
        r16(TdbRltnGetIndexNames(r, names, maxLen));
        return Out.WriteLPWideString(Text(names));
      }
      case 2010: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> names = text(maxLen);
        r16(TdbRltnFullTextIndexGetIndexNames(r, names, maxLen));
        // The list holds zeros of its own: it goes up to its closing pair.
        size_t end = 0;
        // Stops at the first of two zeros in a row. For the list A, 0, B, 0, 0 that is position 3.
        // Testing end + 1 keeps the look at the next element inside the buffer when no closing
        // pair is found.
        while (end + 1 < names.size() && (names[end] != 0 || names[end + 1] != 0))
          ++end;
        // Adds the closing pair, so the list above is sent with 5 characters and an empty list
        // with 2, but never more than the limit the client gave.
        end = std::min<size_t>(end + 2, static_cast<size_t>(std::max<int16_t>(maxLen, 0)));
        return Out.WriteLPWideString(std::u16string_view(names.data(), end));
      }
      case 2011: {
        const std::u16string name = In.GetPWideChar();
        const int16_t maxLen = In.ReadInt16();
        const bool readable = In.ReadInt16() != 0;
        std::vector<char16_t> desc = text(maxLen);
        r16(TdbRltnGetIndexDesc(r, name, desc, maxLen, readable, In.ReadInt16() != 0));
        return Out.WriteLPWideString(Text(desc));
      }
      case 2012: {
        const std::u16string name = In.GetPWideChar();
        const std::u16string desc = In.GetPWideChar();
        return r16(TdbRltnCreateIndex(r, name, desc, In.ReadInt16() != 0, 0, nullptr));
      }
      case 2013:
        return r16(TdbRltnDeleteIndex(r, In.GetPWideChar()));
      case 2015: {
        api::TTdbTableInfo info{};
        r16(TdbRltnGetTableInfo(r, info));
        Out.WriteZTWideString(TdbFieldText(info.FileName));
        Out.WriteInt16(info.Level);
        Out.WriteZTWideString(TdbFieldText(info.Language));
        Out.WriteByte(info.EncryptionMethod);
        return Out.WriteInt32(info.Capacity);
      }
      case 2017:
        return r16(TdbRltnGetIntegrityRuleCount(r));
      case 2018: {
        api::TTdbIntegrityRuleSpec spec{};
        const TTdbResult result = TdbRltnGetIntegrityRuleSpec(r, In.ReadInt16(), spec);
        r16(result);
        // After a failure the reply ends with the result code, so the client must test it before
        // it reads on. Request 2015, in contrast, sends its fields in either case.
        if (result.Failed()) return;
        Out.WriteZTWideString(TdbFieldText(spec.Name));
        Out.WriteZTWideString(TdbFieldText(spec.MasterTable));
        Out.WriteZTWideString(TdbFieldText(spec.MasterIndexSpec));
        Out.WriteZTWideString(TdbFieldText(spec.IndexSpec));
        Out.WriteInt16(spec.InsertAction);
        Out.WriteInt16(spec.UpdateAction);
        return Out.WriteInt16(spec.DeleteAction);
      }
      case 2016:
        return r16(TdbRltnDeleteFulltextIndex(r, In.GetPWideChar()));
      case 2022: {
        api::TTdbFullTextDefinition def{};
        TdbSetField(def.IndexTable, In.GetPWideChar());
        TdbSetField(def.Relation, In.GetPWideChar());
        // The names arrive joined by commas: one entry of the list.
        TdbSetField(def.FieldList, In.GetPWideChar());
        TdbSetField(def.ExtendedCharSet, In.GetPWideChar());
        TdbSetField(def.ContraIndex, In.GetPWideChar());
        def.ContraIndexIsAnsi = In.ReadBool();
        TdbSetField(def.MaskField, In.GetPWideChar());
        def.MaxReference = In.ReadInt32();
        def.WorkStep = In.ReadInt32();
        // The flags are read in the order of this list, which is their order in the message.
        // Sorting it differently would give the client's choices to the wrong options without an
        // error.
        for (uint8_t* flag : {&def.UseExistingIndexTable, &def.IncludeNewWords, &def.ScanHtml,
                              &def.ScanRTF, &def.MinimalMode})
          *flag = In.ReadBool();
        def.RecordsRead = In.ReadInt32();
        def.SizeOfIndexTable = In.ReadInt32();
        def.SizeOfRelTable = In.ReadInt32();
        r16(TdbRltnCreateFullTextIndex(r, def, nullptr));
        // The definition goes back after the call, so values that the routine stores in it reach
        // the client.
        return Out.WriteLPData(&def, sizeof def);
      }
      case 2023: {
        const std::u16string name = In.GetPWideChar();
        const std::u16string fields = In.GetPWideChar();
        const std::u16string dictionary = In.GetPWideChar();
        const std::u16string separators = In.GetPWideChar();
        // While the index is built, progress messages of kind 4 may leave on the same connection
        // before the final reply. The client has to accept them until the message of kind 2
        // arrives.
        return r16(TdbRltnCreateFullTextIndex2(r, name, fields, dictionary, separators,
                                               &Conversation::SendProgress, this));
      }
      case 2024:
        return r16(
            TdbRltnRefreshFullTextIndex(r, In.GetPWideChar(), &Conversation::SendProgress, this));
      case 2020:
        return r16(TdbRltnRefreshIndex(r, In.GetPWideChar(), nullptr));
      case 2025:
        return Out.WriteInt32(TdbRltnRecordCount(r));
      case 2026: {
        const int16_t indexHdl = In.ReadInt16();
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> names = text(maxLen);
        r16(TdbRltnFullTextIndexGetRelationNames(r, indexHdl, names, maxLen));
        // Ends with a zero instead of starting with a length, unlike the name list of request
        // 2009.
        return Out.WriteZTWideString(Text(names));
      }
      case 2028:
        return r16(TdbRltnClose(r));
      case 2030: {
        const std::u16string field = In.GetPWideChar();
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> name = text(maxLen);
        r16(TdbRltnGetRelationTableName(r, field, name, maxLen));
        return Out.WriteLPWideString(Text(name));
      }
      case 2033:
        return r16(TdbRltnActivateEditLocks(r, In.ReadByte() != 0));
      default:
        return r16(kTdbrNotSupportedRemote);
    }
  }

  // Statement requests: T is this process's own statement handle.
  void DispatchStmt(int16_t Code, TTdbFormatter& In, TTdbFormatter& Out) {
    auto r16 = [&](TTdbResult R) { Out.WriteInt16(R.Value()); };
    // The handle is read for each statement request, before the number is looked at, so the cases
    // start with the field after it.
    const int16_t t = In.ReadInt16();
    switch (Code) {
      case 4000: {
        int32_t row = 0, col = 0;
        const TTdbResult result = TdbStmtGetErrorPos(t, row, col);
        r16(result);
        // Row and column follow only a success; otherwise the result code is the whole answer.
        if (result.Failed()) return;
        Out.WriteInt32(row);
        return Out.WriteInt32(col);
      }
      case 4003:
        return r16(TdbStmtUnprepare(t));
      case 4004:
        return r16(TdbStmtSetSqlText(t, In.ReadWideString()));
      case 4005: {
        const std::u16string name = In.GetPWideChar();
        const int16_t type = In.ReadInt16();
        return r16(TdbStmtAddParam(t, name, type, In.ReadInt16()));
      }
      case 4006: {
        const std::u16string name = In.GetPWideChar();
        const std::u16string value = In.GetPWideChar();
        return r16(TdbStmtSetParam(t, name, value, In.ReadInt32()));
      }
      case 4007:
        return r16(TdbStmtPrepare(t, In.ReadInt16()));
      case 4008:
        // The only statement request whose first answer is an int32; the others start with 16
        // bits.
        return Out.WriteInt32(TdbStmtExecute(t));
      case 4009:
        return r16(TdbStmtCreateResultTableHdl(t));
      case 4010:
        return r16(TdbStmtDelete(t));
      case 4011:
        return r16(TdbStmtClearParams(t));
      default:
        return r16(kTdbrNotSupportedRemote);
    }
  }

  // Table requests: T is this process's own cursor handle, R its own
  // relation handle.
  void DispatchTable(int16_t Code, TTdbFormatter& In, TTdbFormatter& Out) {
    auto r16 = [&](TTdbResult R) { Out.WriteInt16(R.Value()); };
    const int16_t t = In.ReadInt16();
    switch (Code) {
      case 3000:
        return r16(TdbTableCreate(t, In.GetPWideChar()));
      case 3001:
        return r16(TdbTableDelete(t));
      case 3002:
        return r16(TdbTableAppend(t));
      case 3028:
        return r16(TdbTableAppendLinked(t, In.ReadInt16()));
      case 3003:
        return r16(TdbTableAppendConfirm(t));
      case 3004:
        return r16(TdbTableAppendCancel(t));
      case 3005:
        return r16(TdbTableDeleteRecord(t));
      case 3006:
        return r16(TdbTableEdit(t));
      case 3007:
        return r16(TdbTableEditConfirm(t));
      case 3008:
        return r16(TdbTableEditCancel(t));
      case 3010: {
        // The request sends no limit, so it is fixed: 255 characters and the terminator.
        std::vector<char16_t> name(256);
        r16(TdbTableGetAccess(t, name, 255));
        return Out.WriteLPWideString(Text(name));
      }
      case 3014:
        return r16(TdbTableGetNumFields(t));
      case 3015:
        // Row counts and record numbers go out as int32, because an int16 would end at 32767.
        return Out.WriteInt32(TdbTableGetRowCount(t));
      case 3019:
        return Out.WriteInt32(TdbTableFirst(t));
      case 3020:
        return Out.WriteInt32(TdbTableLast(t));
      case 3021:
        return Out.WriteInt32(TdbTableMoveBy(t, In.ReadInt32()));
      case 3022:
        return Out.WriteInt32(TdbTableGetRecNo(t));
      case 3024:
        return Out.WriteInt32(TdbTableSetRecNo(t, In.ReadInt32()));
      case 3025: {
        api::TTdbFieldSpec spec{};
        r16(TdbTableGetFieldSpec(t, In.ReadInt16(), spec));
        Out.WriteInt16(spec.No);
        Out.WriteZTWideString(TdbFieldText(spec.Name));
        Out.WriteByte(spec.Options);
        Out.WriteZTWideString(TdbFieldText(spec.RangeOrFormula));
        Out.WriteZTWideString(TdbFieldText(spec.SelectOrLink));
        Out.WriteInt16(spec.FldType);
        Out.WriteInt32(spec.Param);
        Out.WriteInt16(spec.InternalPosition);
        return Out.WriteInt16(spec.InternalSize);
      }
      case 3031:
        return r16(TdbTableClearRange(t));
      case 3033: {
        const std::u16string index = In.GetPWideChar();
        const int32_t mark1 = In.ReadInt32();
        return r16(TdbTableCompareBookmarks(t, index, mark1, In.ReadInt32()));
      }
      case 3035: {
        // One size holds for both bounds and comes before them. The same value sets the buffers,
        // the two reads and the call, so they cannot disagree; a negative size counts as 0.
        const int32_t size = std::max(In.ReadInt32(), 0);
        std::vector<uint8_t> lower(static_cast<size_t>(size));
        std::vector<uint8_t> upper(static_cast<size_t>(size));
        In.ReadLPData(lower, size);
        In.ReadLPData(upper, size);
        const int16_t start = In.ReadInt16();
        return r16(TdbTableSetRange(t, lower, upper, size, start, In.ReadInt16()));
      }
      case 3040: {
        const int16_t type = In.ReadInt16();
        return r16(TdbTableLock(t, type, In.ReadInt16()));
      }
      case 3043: {
        const std::u16string path = In.GetPWideChar();
        const int32_t n = std::max(In.ReadInt32(), 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(n) * 2);
        In.ReadLPData(bytes, 2 * n);
        std::vector<int16_t> columns(static_cast<size_t>(n));
        // Joins the pairs with the low byte first: 44 and 1 give 44 + 256 = 300. The bytes are
        // widened to int before the shift, so the high one is not lost.
        for (size_t i = 0; i < columns.size(); ++i)
          columns[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        return Out.WriteInt32(TdbTableExportToTdb(t, path, columns, In.GetPWideChar(), nullptr));
      }
      case 3052:
        return r16(TdbTableGetRltnHdl(t));
      case 3054:
        return Out.WriteInt32(TdbTableGetAutoNo(t));
      case 3059: {
        const std::u16string index = In.GetPWideChar();
        const int32_t size = std::max(In.ReadInt32(), 0);
        std::vector<uint8_t> record(static_cast<size_t>(size));
        In.ReadLPData(record, size);
        const int16_t count = In.ReadInt16();
        // Goes into the call and back to the client. The reply holds the call's result first and
        // then the flag as the call left it, so the flag must not be written before the call.
        bool exact = In.ReadBool();
        Out.WriteInt32(TdbTableLocateRec2(t, index, record, count, exact));
        return Out.WriteBool(exact);
      }
      case 3060: {
        // Kept on the heap, which holds the large user list off the thread's stack. It starts out
        // zeroed, so the user count is 0 if the call does not fill it.
        auto usage = std::make_unique<api::TTdbTableUsage>();
        r16(TdbTableGetUsage(t, *usage));
        // Only the users in the table travel.
        const auto size = static_cast<int32_t>(
            offsetof(api::TTdbTableUsage, UserInfo) +
            sizeof(api::TTdbUserInfo) * static_cast<size_t>(std::clamp(usage->UserCount, 0, 1000)));
        // The size covers the part before the user list and one entry for each user, with the
        // count held between 0 and 1000. Three users thus cost three entries and not the whole
        // list. The client gets the size before the data.
        Out.WriteInt32(size);
        return Out.WriteLPData(usage.get(), size);
      }
      case 3062:
        return r16(TdbTableUnlock(t, In.ReadInt16()));
      case 3064: {
        const int16_t maxLen = In.ReadInt16();
        std::vector<char16_t> name(static_cast<size_t>(std::max<int16_t>(maxLen, 0)) + 1);
        r16(TdbTableGetRltnName(t, name, maxLen, In.ReadInt16() != 0));
        return Out.WriteLPWideString(Text(name));
      }
      case 3066:
        return r16(TdbTableGetFieldNo(t, In.GetPWideChar()));
      case 3074: {
        const int16_t field = In.ReadInt16();
        return r16(TdbTableSetNextRecordId(t, field, In.ReadInt32()));
      }
      case 3075:
        return r16(TdbTableAppendDuplicate(t));
      case kReqGetRecordSize:
        return r16(TdbTableGetRecordSize(t));
      case 3086: {
        const int32_t size = std::clamp(In.ReadInt32(), 0, 1 << 20);
        // Zero-filled, so that after a failed call the reply still has the full size and carries
        // no leftover memory.
        std::vector<uint8_t> record(static_cast<size_t>(size));
        r16(TdbTableGetRecord(t, record, size));
        return Out.WriteLPData(record.data(), size);
      }
      case 3088: {
        const int32_t size = std::max(In.ReadInt32(), 0);
        std::vector<uint8_t> record(static_cast<size_t>(size));
        In.ReadLPData(record, size);
        return r16(TdbTableSetRecord(t, record, size));
      }
      case 3090: {
        const int16_t field = In.ReadInt16();
        return r16(TdbTableGetEnumValue(t, field, In.GetPWideChar()));
      }
      case 3093:
        return r16(TdbTableCanModify(t));
      case 3094:
        return r16(TdbTableGetDataType(t, In.ReadInt16()));
      case 3096:
        return r16(TdbTableSetAutoNo(t, In.ReadInt32()));
      case 3098:
        return r16(TdbTableIsSequenced(t));
      case 3108: {
        const std::u16string index = In.GetPWideChar();
        return r16(TdbTableSetIndex(t, index, In.ReadInt16() != 0));
      }
      case 3110:
        return Out.WriteInt32(TdbTableGetSequenceNo(t));
      case 3111:
        return Out.WriteInt32(TdbTableSetSequenceNo(t, In.ReadInt32()));
      case 3115:
        return r16(TdbTableGetRltnVersion(t));
      case 3117:
        return r16(TdbTableRefresh(t, In.ReadInt16() != 0));
      case 3119:
        return r16(TdbTableSetSortOrder(t, In.GetPWideChar()));
      case 3037: {
        const std::u16string index = In.GetPWideChar();
        const std::u16string words = In.GetPWideChar();
        return r16(TdbTableSetWordFilter(t, index, words, In.ReadInt16()));
      }
      case 3042: {
        const int32_t delta = In.ReadInt32();
        return Out.WriteInt32(TdbTableGotoMark(t, delta, In.ReadInt16() != 0));
      }
      case 3049:
        return r16(TdbTableDeleteMarkedRecs(t, nullptr, In.ReadInt16() != 0));
      case 3063:
        return r16(TdbTableUnmark(t));
      case 3065:
        return r16(TdbTableIsMarked(t, In.ReadInt32()));
      case 3073: {
        const int16_t master = In.ReadInt16();
        const int32_t recNo = In.ReadInt32();
        const std::u16string link = In.GetPWideChar();
        return r16(TdbTableLink(t, master, recNo, link, In.GetPWideChar()));
      }
      case 3070: {
        const int32_t prim = In.ReadInt32();
        const int32_t old = In.ReadInt32();
        return r16(TdbTableChangeRelEntry(t, prim, old, In.ReadInt32()));
      }
      case 3089:
        return r16(TdbTableEmpty(t));
      case 3100:
        return r16(TdbTableActivateFilter(t, In.ReadInt16() != 0));
      case 3109: {
        const std::u16string filter = In.GetPWideChar();
        const int16_t mode = In.ReadInt16();
        return r16(TdbTableSetSQLFilter(t, filter, mode, In.ReadInt16() != 0));
      }
      case 3116: {
        const int16_t field = In.ReadInt16();
        const int32_t id = In.ReadInt32();
        // The limit is raised to 0 at once, so the buffer and the call use the same value.
        const int16_t maxLen = std::max<int16_t>(In.ReadInt16(), 0);
        std::vector<char16_t> text(static_cast<size_t>(maxLen) + 1);
        const TTdbResult result = TdbTableGetLinkInfo1(t, field, id, text, maxLen);
        r16(result);
        // The text follows only a result of exactly 0. For other values, positive ones included,
        // the reply ends with the code, and the client must not look for a text.
        if (result.Value() == 0) Out.WriteLPWideString(Text(text));
        return;
      }
      case 3118: {
        const std::u16string condition = In.GetPWideChar();
        return r16(TdbTableLocateRec3(t, condition, In.ReadInt16()));
      }
      case 3500: {
        const int16_t field = In.ReadInt16();
        uint16_t type = 0;
        // Starts a read transfer: this request loads the value, 3501 hands out parts of it and
        // 3502 drops it. The first call gives the size and the type, and the size is needed before
        // the buffer for the second call can be made.
        const int32_t size = TdbTableInitGetBlob(t, field, In.ReadInt32(), type);
        // The whole value is read now and handed out by the chunks.
        FBlob.assign(static_cast<size_t>(std::max(size, 0)), 0);
        if (size > 0) TdbTablePerformGetBlob(t, FBlob, size);
        Out.WriteInt32(size);
        return Out.WriteWord(type);
      }
      case 3501: {
        // Both values are widened before they are added: an offset and a count of 2,000,000,000
        // each would overflow an int32. With 10 bytes loaded, offset 8 and count 2 is accepted,
        // while count 3 is answered with -110 and no data.
        const int64_t offset = In.ReadInt32();
        const int64_t count = In.ReadInt32();
        const bool inside =
            offset >= 0 && count >= 0 && offset + count <= static_cast<int64_t>(FBlob.size());
        Out.WriteInt16(inside ? 0 : -110);
        if (inside) Out.WriteData(FBlob.data() + offset, static_cast<int32_t>(count));
        return;
      }
      case 3502:
        FBlob.clear();
        return Out.WriteInt16(0);
      case 3503: {
        FBlobField = In.ReadInt16();
        // Starts a write transfer: the field and the total size come once, 3504 fills the buffer
        // and 3505 stores it. The size is held between 0 and 64 MiB, and the buffer starts with
        // zeros, so a part that no chunk covers stays zero.
        FBlob.assign(static_cast<size_t>(std::clamp(In.ReadInt32(), 0, 1 << 26)), 0);
        return Out.WriteInt16(0);
      }
      case 3504: {
        const int64_t offset = In.ReadInt32();
        // Has the chunk size that the client side defines, and ReadLPData is told that limit. Each
        // chunk brings its own offset, so the chunks need not arrive in order.
        std::vector<uint8_t> chunk(TTdbRemoteSession::kSetBlobChunk);
        const int32_t count = In.ReadLPData(chunk, static_cast<int32_t>(chunk.size()));
        // A chunk that would reach outside the announced size is refused as a whole, and what was
        // collected so far stays as it is. The 64-bit offset keeps the sum from overflowing.
        if (offset < 0 || offset + count > static_cast<int64_t>(FBlob.size()))
          return Out.WriteInt16(-110);
        std::copy_n(chunk.begin(), count, FBlob.begin() + offset);
        return Out.WriteInt16(0);
      }
      case 3505: {
        const TTdbResult result =
            TdbTableSetBlob(t, FBlobField, FBlob, static_cast<int32_t>(FBlob.size()));
        // The buffer is emptied after a failure too, so a client that wants to try again has to
        // start over with 3503. Until this request the table has seen nothing of the new value.
        FBlob.clear();
        return r16(result);
      }
      default:
        return r16(kTdbrNotSupportedRemote);
    }
  }

  tvl::pipe::PipeConnection FConnection;
  int16_t FRequestNo = 0;
  // The same buffer serves reading and writing, so a client can have only one transfer at a time;
  // starting another one discards the first.
  std::vector<uint8_t> FBlob;  // the value of the blob transfer under way
  // Set by request 3503 and used by 3505, which does not send the field again.
  int16_t FBlobField = 0;
  // The sessions this client owns. A handle enters on creation and leaves with request 1003; those
  // still here at the end are deleted by the destructor.
  std::set<int16_t> FSessions;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tdb_testserver DIR\n");
    return 2;
  }
  // Has to come before the listener is made, since it sets the directory in which the pipe's
  // socket is created.
  tvl::pipe::SetPipeDirectory(argv[1]);
  TdbStartInterface();
  try {
    tvl::pipe::PipeListener listener(R"(\\.\pipe\)" + dwUtf16ToUtf8(kTdbServerPipeName));
    // Printed only when the listener exists, so a test that waits for this line can connect at
    // once. The flush is needed because output to a pipe is buffered and the loop below never ends
    // normally.
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      std::optional<tvl::pipe::PipeConnection> client = listener.Accept(-1);
      // Accept may come back without a client; the server then simply waits again.
      if (!client) continue;
      // The connection is moved into the thread, which becomes its only owner; the lambda is
      // mutable because it moves the connection on into the Conversation. The thread is detached,
      // so a slow client does not hold up the next one and nobody has to join it.
      std::thread([connection = std::move(*client)]() mutable {
        Conversation(std::move(connection)).Run();
      }).detach();
    }
  } catch (const std::exception& E) {
    // Reached when the listener cannot be set up, or when accepting a client or starting its
    // thread throws. Returning from main ends the process, and with it the conversations still
    // running.
    std::fprintf(stderr, "tdb_testserver: %s\n", E.what());
    return 1;
  }
}
