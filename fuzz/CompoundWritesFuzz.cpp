// Writes to a single-file database through two clients of one container:
// the input is a script of creates, opens, writes, reads, cuts, closes,
// deletes and renames of a few files. Every read is compared with a model
// of the files' contents, and so is every file once the container has been
// closed and opened afresh; the closed container must check clean.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwUnicode.h"
#include "fuzz/FuzzTempDir.h"

namespace {

// An ordinary function and not a macro, so a call written as its argument, such as DeleteFile,
// runs in every build. The abort is what the fuzzer reports.
void Expect(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "model mismatch: %s\n", What);
  std::abort();
}

// Handle means something only to clients[Client], which gave it. Name is the key into the model
// and cannot go stale, because the script neither deletes nor renames a file that has an open
// handle.
struct THandle {
  int Client;
  int32_t Handle;
  std::u16string Name;
};

class TScript {
 public:
  TScript(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  // Each operation takes at least two bytes, its code and who. What it reads beyond the end comes
  // out as 0, so the last operation still runs.
  bool More() const { return FPos + 2 <= FSize; }
  // 0 once the script has ended.
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  // Low byte first: 0x34 then 0x12 gives 0x1234. Two statements fix the order of the reads, which
  // a single expression would leave open.
  uint32_t Word() {
    const uint32_t low = Byte();
    return low | static_cast<uint32_t>(Byte()) << 8;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// Just six names, f0.dat to f5.dat, so operations often meet on the same file; K = 8 gives f2.dat.
std::u16string FileName(uint8_t K) {
  return u"f" + std::u16string(1, static_cast<char16_t>(u'0' + K % 6)) + u".dat";
}

std::string ReadWhole(tdb::TdwCompoundFileIntf& Fs, const std::u16string& Name) {
  const int32_t h = Fs.OpenFile(Name, tdb::kFmOpenRead);
  Expect(h >= 0, "a file of the model opens");
  std::string text(static_cast<size_t>(Fs.GetFileSize(h)), '\0');
  Expect(Fs.FileRead(h, 0, std::as_writable_bytes(std::span(text))) ==
             static_cast<int32_t>(text.size()),
         "a whole file reads");
  Fs.CloseFile(h);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string path = tdb_fuzz::TempDirectory("tdb_fuzz_compoundwrites") + "/db.tdbd";
  const std::u16string name = tdb::dwUtf8ToUtf16(path);
  {
    tdb::TdwCompoundFileIntf maker;
    maker.SetFileName(name);
    maker.NewFile();
  }
  std::unique_ptr<tdb::TdwCompoundFileIntf> clients[2];
  for (auto& client : clients) {
    client = std::make_unique<tdb::TdwCompoundFileIntf>();
    client->SetFileName(name);
    client->Open();
  }
  std::map<std::u16string, std::string> model;
  std::vector<THandle> handles;
  // Counts the handles of both clients, since a handle held by either one bars creating, deleting
  // and renaming the file.
  auto openCount = [&](const std::u16string& File) {
    int n = 0;
    for (const THandle& h : handles)
      n += h.Name == File ? 1 : 0;
    return n;
  };

  TScript script(Data, Size);
  while (script.More()) {
    const uint8_t op = script.Byte() % 9;
    const uint8_t who = script.Byte();
    const int c = who & 1;
    // Bit 0 of who is the client, the rest the file: 13 is client 1, and 13 >> 1 = 6 gives f0.dat.
    const std::u16string file = FileName(static_cast<uint8_t>(who >> 1));
    tdb::TdwCompoundFileIntf& fs = *clients[c];
    // The byte is taken whatever the operation is, but not while handles is empty, which also
    // keeps the % from dividing by zero.
    const size_t pick = handles.empty() ? 0 : script.Byte() % handles.size();
    switch (op) {
      case 0:    // create (empties a file nobody has open)
      case 1: {  // open
        const bool exists = model.count(file) != 0;
        if (op == 0 && openCount(file) > 0) break;
        if (op == 1 && !exists) break;
        const int32_t h = op == 0 ? fs.CreateFile(file) : fs.OpenFile(file, tdb::kFmOpenReadWrite);
        Expect(h >= 0, "create or open");
        if (op == 0) model[file].clear();
        handles.push_back({c, h, file});
        break;
      }
      case 2:    // write
      case 3: {  // read
        if (handles.empty()) break;
        const THandle& h = handles[pick];
        std::string& content = model[h.Name];
        // Reaches one byte past the end: with 10 bytes pos runs from 0 to 11, and a write at 11
        // leaves a gap of one byte.
        const int64_t pos = script.Word() % (content.size() + 2);
        const size_t length = script.Word() % 20000;
        if (op == 2) {
          const std::string bytes(length, static_cast<char>(script.Byte()));
          const int32_t n =
              clients[h.Client]->FileWrite(h.Handle, pos, std::as_bytes(std::span(bytes)));
          // A write past the end fills the gap with zeros first.
          Expect(n == static_cast<int32_t>(length), "a write writes everything");
          // Grows first, because replace throws when pos lies past the end. With 10 bytes, pos 11
          // and length 5 the model becomes 16 bytes long, byte 10 being zero.
          if (content.size() < pos + length) content.resize(static_cast<size_t>(pos) + length);
          content.replace(static_cast<size_t>(pos), length, bytes);
        } else {
          std::string bytes(length, '\0');
          const int32_t n =
              clients[h.Client]->FileRead(h.Handle, pos, std::as_writable_bytes(std::span(bytes)));
          // With 10 bytes, pos 4 and length 20, 6 bytes are due. At or past the end it is 0,
          // decided before the unsigned subtraction could wrap.
          const size_t expected = pos >= static_cast<int64_t>(content.size())
                                      ? 0
                                      : std::min(length, content.size() - static_cast<size_t>(pos));
          Expect(n == static_cast<int32_t>(expected), "a read's length");
          // Nothing due means no compare, which would throw for a pos past the end.
          Expect(expected == 0 ||
                     bytes.compare(0, expected, content, static_cast<size_t>(pos), expected) == 0,
                 "a read's bytes");
        }
        break;
      }
      case 4: {  // cut
        if (handles.empty()) break;
        const THandle& h = handles[pick];
        std::string& content = model[h.Name];
        const size_t size = script.Word() % (content.size() + 1);
        clients[h.Client]->SetFileSize(h.Handle, static_cast<int64_t>(size));
        content.resize(size);
        Expect(clients[h.Client]->GetFileSize(h.Handle) == static_cast<int64_t>(size), "a cut");
        break;
      }
      case 5:  // close
        if (handles.empty()) break;
        clients[handles[pick].Client]->CloseFile(handles[pick].Handle);
        // CloseFile comes first, because erase moves the later handles down into this place.
        handles.erase(handles.begin() + static_cast<ptrdiff_t>(pick));
        break;
      case 6:  // delete
        if (model.count(file) == 0 || openCount(file) > 0) break;
        Expect(fs.DeleteFile(file), "a delete");
        model.erase(file);
        break;
      case 7: {  // rename
        const std::u16string to = FileName(script.Byte());
        if (model.count(file) == 0 || model.count(to) != 0 || openCount(file) > 0) break;
        Expect(fs.RenameFile(file, to), "a rename");
        // The two names differ here, as a target already in the model was turned away; otherwise
        // the erase would lose the contents.
        model[to] = std::move(model[file]);
        model.erase(file);
        break;
      }
      case 8:  // the other client's view of a whole file
        if (model.count(file) == 0) break;
        // The reading client need not be the one that wrote, so this also checks that one client's
        // writes reach the other, even while handles are open.
        Expect(ReadWhole(fs, file) == model[file], "a whole file");
        break;
    }
  }
  for (const THandle& h : handles)
    clients[h.Client]->CloseFile(h.Handle);
  for (auto& client : clients)
    client->Close();

  {
    // A new object that shares no handle with the two closed clients, so it has to find the files
    // in the container itself.
    tdb::TdwCompoundFileIntf again;
    again.SetFileName(name);
    again.SetSharedAccess(false);
    again.Open();
    for (const auto& [file, content] : model)
      Expect(ReadWhole(again, file) == content, "a file after reopening");
    again.Close();
  }
  tdb::TdwCompoundFileIntf check;
  check.SetFileName(name);
  Expect(check.PerformCheck(nullptr) == 0, "the container checks clean");
  return 0;
}
