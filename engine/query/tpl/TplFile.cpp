/*
 * Gives the procedural language its file access: characters and lines read and written through a
 * stream, file-system operations, and a process-wide list of named memory streams. A file object
 * works on a stream it owns or on one borrowed from that list, and its kind decides how characters
 * become bytes. Calls arrive with their arguments on the interpreter's value stack, where the
 * procedures at the end check and convert them before calling the file object. Methods of a file
 * object answer on that stack; the IO procedures fill a separate result and leave the arguments in
 * place.
 */
#include "engine/query/tpl/TplFile.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwStrUtils.h"
#include "engine/core/dwStreams.h"
#include "engine/core/dwTextUtils.h"
#include "engine/core/dwUnicode.h"
#include "engine/core/dwUtils.h"
#include "platform/locale/CodePages.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

// One error stands for a closed file, a kind that cannot be read and a short read, so a program
// cannot tell these apart by the error.
[[noreturn]] void ReadError() {
  TdbRaise(kTdbeFileReadError, {u""});
}

// The page is looked up on the first call and the pointer kept for the life of the process.
const tvl::locale::SingleByteCodePage& Latin1252() {
  static const tvl::locale::SingleByteCodePage* page = tvl::locale::SingleByteCodePageOf(1252);
  return *page;
}

// A file of the operating system with the file system that opened it.
class TOsFileStream final : public TStream {
 public:
  TOsFileStream(std::u16string_view FileName, int32_t Mode)
      : FStream(std::make_unique<TdwFileSystemStream>(FileName, Mode, FFileSystem)) {}
  int32_t Read(void* Buffer, int32_t Count) override { return FStream->Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override {
    return FStream->Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, uint16_t Origin) override { return FStream->Seek(Offset, Origin); }
  int64_t GetSize() override { return FStream->GetSize(); }
  void SetSize(int64_t NewSize) override { FStream->SetSize(NewSize); }

 private:
  TdwOSFileSystem FFileSystem;  // before the stream, which uses it
  std::unique_ptr<TdwFileSystemStream> FStream;
};

// Case-insensitive names of the memory files.
struct TNameLess {
  bool operator()(const std::u16string& A, const std::u16string& B) const {
    return dwCompareText(A, B) < 0;
  }
};

class TMemoryFiles {
 public:
  TMemoryFiles() { Reset(); }
  TStream* Find(std::u16string_view Name) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FFiles.find(std::u16string(Name));
    return it == FFiles.end() ? nullptr : it->second.get();
  }
  // The lock covers the lookup and the insertion, not later use of the stream. The map holds
  // pointers, so a stream handed out stays at its address while other names are added, until Reset
  // destroys it.
  TStream* FindOrMake(std::u16string_view Name) {
    std::lock_guard<std::mutex> lock(FLock);
    auto& slot = FFiles[std::u16string(Name)];
    if (!slot) slot = std::make_unique<TdwMemoryStream>();
    return slot.get();
  }
  // Destroys the listed streams, so pointers from Find or FindOrMake must not be used afterwards.
  // The constructor calls it too, which is how the first entry gets there.
  void Reset() {
    std::lock_guard<std::mutex> lock(FLock);
    FFiles.clear();
    FFiles[u"RamText"] = std::make_unique<TdwMemoryStream>();
  }

 private:
  std::mutex FLock;
  std::map<std::u16string, std::unique_ptr<TStream>, TNameLess> FFiles;
};

TMemoryFiles& MemoryFiles() {
  static TMemoryFiles files;
  return files;
}

bool IsDelimiter(char16_t C) {
  return C == u'\\' || C == u'/';
}

// Whether the path names a symbolic link itself.
bool IsSymbolicLink(std::u16string_view Path) {
  std::string disk;
  tvl::os::FileStatus status;
  return tvl::os::ResolveNameCase(dwUtf16ToUtf8(Path), disk) &&
         tvl::os::GetFileStatus(disk, status, false) && status.IsSymlink;
}

// Works depth first, because a directory must be empty before it can be removed. Results of the
// inner deletions are dropped; the caller sees just the outcome of removing Directory itself.
bool EraseTree(TdwOSFileSystem& FileSystem, const std::u16string& Directory) {
  TdwFindFileRec rec;
  bool found = FileSystem.FindFirstFile(Directory + u"\\*.*", kFaAnyFile, rec);
  while (found) {
    // Following these two entries would recurse into the same directory or climb out of the tree.
    if (rec.Name != u"." && rec.Name != u"..") {
      const std::u16string path = Directory + u"\\" + rec.Name;
      // A link goes as an entry; what it points to is outside the tree.
      if ((rec.Attr & kFaDirectory) != 0 && (rec.Attr & kFaSymLink) == 0)
        EraseTree(FileSystem, path);
      else
        FileSystem.DeleteFile(path);
    }
    found = FileSystem.FindNextFile(rec);
  }
  // The search ends before its directory is removed, since an open search can keep the directory
  // in use.
  FileSystem.FindFileClose(rec);
  std::this_thread::yield();
  return FileSystem.RemoveDir(Directory);
}

}  // namespace

// FStream is set from FOwned, which relies on FOwned being declared first in the class.
TTplFileObject::TTplFileObject(TTplClass* MyClass, TTplFileKind Kind,
                               std::unique_ptr<TStream> Stream)
    : TTplObject(MyClass), FKind(Kind), FOwned(std::move(Stream)), FStream(FOwned.get()) {}

// FOwned stays empty here, so neither Close nor the destructor frees the shared stream.
TTplFileObject::TTplFileObject(TTplClass* MyClass, TTplFileKind Kind, TStream* Shared)
    : TTplObject(MyClass), FKind(Kind), FStream(Shared) {}

TTplFileObject::~TTplFileObject() = default;

void TTplFileObject::Close() {
  FStream = nullptr;
  FOwned.reset();
}

// The gate for reading and writing: after Close it raises the read error, for writes as well.
TStream& TTplFileObject::Stream() {
  if (FStream == nullptr) ReadError();
  return *FStream;
}

// Reads two bytes or one, depending on the kind. Two bytes are joined low byte first: 0x50 0x01
// gives 0x0150. A file that ends in half a unit raises the error instead of returning a partial
// character.
char16_t TTplFileObject::ReadChar() {
  TStream& s = Stream();
  if (FKind == tfkAuto) ReadError();
  if (FKind == tfkUnicode || FKind == tfkBinary) {
    uint8_t b[2];
    if (s.Read(b, 2) != 2) ReadError();
    return static_cast<char16_t>(b[0] | (b[1] << 8));
  }
  uint8_t b;
  if (s.Read(&b, 1) != 1) ReadError();
  if (FKind == tfkOem) return Latin1252().ToUnicode(dwOemToAnsiChar(b));
  return tvl::locale::SystemAnsiCodePage().ToUnicode(b);
}

// Collects characters until a line end or the size measured at the start. An empty line and the
// end of the file both give an empty text, so a caller needs IsEndOfFile to tell them apart.
std::u16string TTplFileObject::ReadLine() {
  TStream& s = Stream();
  const int64_t size = s.GetSize();
  // Bytes of one character, the distance to step back when the character after a lone CR was read
  // too far. For "A", CR, "B" in a one-byte file the position goes to 3 and back to 2, so "B"
  // starts the next line.
  const int64_t width = FKind == tfkUnicode || FKind == tfkBinary ? 2 : 1;
  std::u16string line;
  while (s.GetPosition() < size) {
    const char16_t c = ReadChar();
    if (c == u'\n') break;
    if (c == u'\r') {
      // CR LF is one line end; a lone CR ends the line by itself, and what
      // follows it belongs to the next line.
      if (s.GetPosition() < size && ReadChar() != u'\n') s.Seek(-width, 1);
      break;
    }
    line += c;
  }
  return line;
}

// Converts the whole text to bytes first and writes them in one go, so a failing conversion leaves
// the file untouched.
void TTplFileObject::WriteString(std::u16string_view Str) {
  if (Str.empty()) return;
  TStream& s = Stream();
  std::string bytes;
  switch (FKind) {
    case tfkOem:
      bytes.reserve(Str.size());
      for (char16_t c : Str)
        bytes += static_cast<char>(Latin1252().FromUnicode(c));
      // The second step works in place on the bytes of code page 1252, the reverse of the order in
      // ReadChar.
      dwAnsiToOemStrA(bytes);
      break;
    case tfkAnsi:
      bytes = tvl::locale::ToSystemAnsi(Str);
      break;
    default:
      bytes.reserve(Str.size() * 2);
      // Low byte first, matching ReadChar: 0x0150 becomes 0x50 0x01. A character outside the basic
      // plane is two units and takes four bytes.
      for (char16_t c : Str) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
      }
      break;
  }
  s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TTplFileObject::WriteLine(std::u16string_view Line) {
  WriteString(Line);
  WriteString(u"\r\n");
}

// A closed file counts as ended, so a loop that reads until the end stops instead of raising.
bool TTplFileObject::IsEndOfFile() {
  if (FStream == nullptr) return true;
  return FStream->GetPosition() >= FStream->GetSize();
}

std::unique_ptr<TTplFileObject> TTplFileObject::CreateFile(TTplClass* TplClass,
                                                           std::u16string_view FilePath,
                                                           TTplFileKind Kind) {
  return std::make_unique<TTplFileObject>(TplClass, Kind,
                                          std::make_unique<TOsFileStream>(FilePath, kFmCreate));
}

std::unique_ptr<TTplFileObject> TTplFileObject::OpenFile(TTplClass* TplClass,
                                                         std::u16string_view FilePath, int32_t Mode,
                                                         TTplFileKind Kind) {
  return std::make_unique<TTplFileObject>(TplClass, Kind,
                                          std::make_unique<TOsFileStream>(FilePath, Mode));
}

bool TTplFileObject::CreateDirectory(std::u16string_view DirPath) {
  return dwForceDirectories(DirPath);
}

bool TTplFileObject::DirectoryExists(std::u16string_view DirPath) {
  return dwDirectoryExists(DirPath);
}

bool TTplFileObject::FileExists(std::u16string_view FilePath) {
  return dwIsExistingFile(FilePath);
}

bool TTplFileObject::EraseFile(std::u16string_view FilePath) {
  TdwOSFileSystem fs;
  return fs.DeleteFile(FilePath);
}

bool TTplFileObject::EraseDirectory(std::u16string_view DirectoryPath, bool Recursively) {
  std::u16string dir(DirectoryPath);
  // A trailing delimiter could make a link resolve to its target, so it is cut before the link
  // test. The size check leaves a path made of a lone delimiter intact.
  while (dir.size() > 1 && IsDelimiter(dir.back()))
    dir.pop_back();
  TdwOSFileSystem fs;
  // Tested before Recursively, because EraseTree checks the entries it finds but not the directory
  // it is given.
  if (IsSymbolicLink(dir)) return fs.DeleteFile(dir);
  if (Recursively) return EraseTree(fs, dir);
  return fs.RemoveDir(dir);
}

TStream* TTplFileObject::FindMemoryFile(std::u16string_view FileName) {
  return MemoryFiles().Find(FileName);
}

std::unique_ptr<TTplFileObject> TTplFileObject::OpenMemoryFile(TTplClass* TplClass,
                                                               std::u16string_view FileName,
                                                               TTplFileKind Kind) {
  TStream* stream = MemoryFiles().FindOrMake(FileName);
  return std::unique_ptr<TTplFileObject>(new TTplFileObject(TplClass, Kind, stream));
}

void TTplFileObject::CreateMemoryFile(TTplClass*, std::u16string_view, TTplFileKind) {}

void TTplFileObject::EraseAllMemoryFiles() {
  MemoryFiles().Reset();
}

// ---- Library procedures.

namespace {

// Delta counts from the top of the stack, -1 being the top item. A value of another type, a null
// object and an object of another class all end in the same error.
TTplFileObject* FileObjectAt(TTplValueStack& Arguments, int32_t Delta) {
  const auto* cls = dynamic_cast<const TTplClass*>(Arguments.GetStackDataType(Delta));
  auto* object =
      cls ? static_cast<TTplObject*>(cls->GetObject(*Arguments.GetStackDataValue(Delta))) : nullptr;
  auto* file = dynamic_cast<TTplFileObject*>(object);
  if (file == nullptr) TdbRaise(kTdbeNonCritical, u"No file object");
  return file;
}

// A null value is read as an empty text; an item without a type raises.
std::u16string TextArgument(TTplValueStack& Arguments, int32_t Delta) {
  const TTdbDataType* type = Arguments.GetStackDataType(Delta);
  if (type == nullptr) TdbRaise(kTdbeNonCritical, u"Missing argument");
  std::u16string text;
  const TTdbDataValue& value = *Arguments.GetStackDataValue(Delta);
  if (!type->IsNull(value)) type->GetWideString(value, text);
  return text;
}

int64_t IntegerArgument(TTplValueStack& Arguments, int32_t Delta) {
  const TTdbDataType* type = Arguments.GetStackDataType(Delta);
  if (type == nullptr) TdbRaise(kTdbeNonCritical, u"Missing argument");
  return type->GetInteger(*Arguments.GetStackDataValue(Delta));
}

// Programs number the kinds from 1, the enumeration from 0: 3 becomes tfkUnicode. The range 1 to 4
// leaves tfkAuto out of a program's reach.
TTplFileKind KindArgument(TTplValueStack& Arguments, int32_t Delta) {
  const int64_t type = IntegerArgument(Arguments, Delta);
  if (type < 1 || type > 4) TdbRaise(kTdbeNonCritical, u"Unknown file type " + dwIntToStr(type));
  return static_cast<TTplFileKind>(type - 1);
}

}  // namespace

// The stack holds a result slot, the object and n arguments. For WriteLine n is 1: the text lies
// at -1, the object at -2 and the slot at -3.
void TTplFileProcedure::ExecuteNonStatic(TTplContext&, TTplValueStack& Arguments) {
  const int32_t n = ParameterCount();
  TTplFileObject* file = FileObjectAt(Arguments, -(n + 1));
  const TTdbDataType* rt = ResultType();
  TTdbDataValue result;
  TTdbDataType::InitValue(result);
  switch (Id()) {
    case 1:
      rt->SetInteger(result, file->IsEndOfFile() ? 1 : 0);
      break;
    case 2:
      rt->SetWideString(result, file->ReadLine());
      break;
    case 3:
      rt->SetWideString(result, std::u16string(1, file->ReadChar()));
      break;
    case 4:
      file->WriteString(TextArgument(Arguments, -1));
      break;
    case 5:
      file->WriteLine(TextArgument(Arguments, -1));
      break;
    case 6:
      file->Close();
      break;
    default:
      break;
  }
  // Removes the object with the arguments, which brings the empty result slot to the top.
  // Arguments must be read before this point.
  Arguments.Pop(n + 1);
  if (rt != nullptr) *Arguments.ReplaceEmptyStackItem(-1, rt) = result;
}

// With n arguments the first lies at -n, the second at 1 - n: for three these are -3, -2 and -1.
// The return value says whether Result was filled, not whether the operation succeeded.
bool TplExecuteIoProcedure(uint16_t Id, TTplContext& Context, TTplValueStack& Arguments,
                           int32_t ArgumentCount, const TTdbDataType* ResultType,
                           TTdbDataValue& Result) {
  const int32_t n = ArgumentCount;
  auto fileResult = [&](std::unique_ptr<TTplFileObject> File) {
    // The plain pointer is taken before ownership moves to Context; the result then refers to an
    // object Context keeps alive.
    TTplFileObject* file = File.get();
    Context.AddObject(std::move(File));
    ResultType->SetObject(Result, file);
    return true;
  };
  // The operation has already run when its answer arrives here, so it takes effect even if no
  // result is wanted.
  auto flag = [&](bool Value) {
    if (ResultType == nullptr) return false;
    ResultType->SetInteger(Result, Value ? 1 : 0);
    return true;
  };
  TTplClass* fileClass = nullptr;
  // The new object needs its class: the declared result type if that is a class, else the
  // library's file class.
  if (Id == 101 || Id == 102) {
    fileClass = dynamic_cast<TTplClass*>(const_cast<TTdbDataType*>(ResultType));
    if (fileClass == nullptr && Context.TplLibrary())
      fileClass = Context.TplLibrary()->GetClass(kTplFileClassId);
  }
  switch (Id) {
    case 101: {
      const std::u16string path = TextArgument(Arguments, -n);
      const TTplFileKind kind = KindArgument(Arguments, 1 - n);
      const auto mode = static_cast<int32_t>(IntegerArgument(Arguments, 2 - n));
      return fileResult(TTplFileObject::OpenFile(fileClass, path, mode, kind));
    }
    case 102: {
      const std::u16string path = TextArgument(Arguments, -n);
      // The kind is checked before CreateFile runs, so an unknown kind raises before an existing
      // file is emptied.
      return fileResult(
          TTplFileObject::CreateFile(fileClass, path, KindArgument(Arguments, 1 - n)));
    }
    case 105:
      return flag(TTplFileObject::FileExists(TextArgument(Arguments, -n)));
    case 106:
      return flag(TTplFileObject::DirectoryExists(TextArgument(Arguments, -n)));
    case 107:
      return flag(TTplFileObject::EraseFile(TextArgument(Arguments, -n)));
    case 108:
      return flag(TTplFileObject::EraseDirectory(TextArgument(Arguments, -n),
                                                 IntegerArgument(Arguments, 1 - n) != 0));
    case 109:
      // The success flag is dropped, as this procedure has no result.
      TTplFileObject::CreateDirectory(TextArgument(Arguments, -n));
      return false;
    default:
      return false;
  }
}

}  // namespace tdb
