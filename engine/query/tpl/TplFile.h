// The procedural language's File objects: a text or binary file read and
// written line by line or character by character in one of four
// encodings, the file-system operations of class IO, and a small set of
// named memory files.
//
// Encodings (what one character is in the file):
//   tfkOem      1 byte of code page 850. Read: the engine's 850 -> 1252
//               table, then code page 1252. Written: code page 1252, then
//               the engine's 1252 -> 850 table. Both directions agree, so a
//               character of 850 that 1252 also has survives a round trip.
//   tfkAnsi     1 byte of the system ANSI code page (Windows-1250), both
//               ways, so every Hungarian letter survives a round trip.
//   tfkUnicode  one UTF-16 code unit, little-endian, no byte-order mark.
//   tfkBinary   as tfkUnicode.
//   tfkAuto     written as tfkUnicode; nothing can be read (engine error 2).
// A character the code page cannot hold is written as "?". Lines are
// written with CR LF; a line read ends at CR LF, at LF, at a lone CR, or at
// the end of the file.
//
// Paths go through the engine's operating-system file system: "\" is a
// delimiter, and an existing name is found whatever its case.
//
// Threads: a file object is used by the thread of the interpreter that
// holds it. The memory-file list is process-wide and guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/dwStreams.h"
#include "engine/query/tpl/TplBase.h"

namespace tdb {

class TStream;

enum TTplFileKind : uint8_t { tfkOem, tfkAnsi, tfkUnicode, tfkBinary, tfkAuto };

// Class ids of the library (TplSystem.h) that this unit needs.
inline constexpr uint16_t kTplFileClassId = 4;

class TTplFileObject : public TTplObject {
 public:
  // A file object over an open stream, which it owns.
  TTplFileObject(TTplClass* MyClass, TTplFileKind Kind, std::unique_ptr<TStream> Stream);
  // Closes the file.
  ~TTplFileObject() override;

  TTplFileKind Kind() const { return FKind; }
  bool IsOpen() const { return FStream != nullptr; }

  // Releases the stream: a file is closed, a memory file stays in its list.
  // Harmless when closed already.
  void Close();
  // One character; engine error 2 at the end of the file, for tfkAuto, and
  // on a closed file.
  char16_t ReadChar();
  // The characters up to the next line end, without it; at the end of the
  // file the characters read so far (possibly none).
  std::u16string ReadLine();
  // Writes Str in the file's encoding; an empty text writes nothing.
  void WriteString(std::u16string_view Str);
  // Str, then CR LF.
  void WriteLine(std::u16string_view Line);
  // The position is at or beyond the size (true on a closed file).
  bool IsEndOfFile();

  // ---- Class operations.

  // Creates the file (an existing one is emptied). Raises EFCreateError.
  static std::unique_ptr<TTplFileObject> CreateFile(TTplClass* TplClass,
                                                    std::u16string_view FilePath,
                                                    TTplFileKind Kind);
  // Opens an existing file for Mode: 0 read, 1 write, 2 read and write.
  // Raises EFOpenError.
  static std::unique_ptr<TTplFileObject> OpenFile(TTplClass* TplClass, std::u16string_view FilePath,
                                                  int32_t Mode, TTplFileKind Kind);
  // The directory with every missing parent.
  static bool CreateDirectory(std::u16string_view DirPath);
  // Both follow symbolic links.
  static bool DirectoryExists(std::u16string_view DirPath);
  static bool FileExists(std::u16string_view FilePath);
  static bool EraseFile(std::u16string_view FilePath);
  // Removes the directory; with Recursively first its files and
  // subdirectories. A symbolic link is removed itself and never followed,
  // so nothing outside the tree is touched. Whether the removal succeeded.
  static bool EraseDirectory(std::u16string_view DirectoryPath, bool Recursively);

  // ---- Memory files: one process-wide list of named streams, names
  // compared ignoring case. "RamText" is there from the start.

  // The stream of that name; nullptr when there is none.
  static TStream* FindMemoryFile(std::u16string_view FileName);
  // A file object over the memory file of that name, made when missing.
  // Closing the object leaves the stream to the list.
  static std::unique_ptr<TTplFileObject> OpenMemoryFile(TTplClass* TplClass,
                                                        std::u16string_view FileName,
                                                        TTplFileKind Kind);
  // Does nothing: OpenMemoryFile makes what is missing.
  static void CreateMemoryFile(TTplClass* TplClass, std::u16string_view FileName,
                               TTplFileKind Kind);
  // Empties the list; "RamText" comes back empty. requires: no file object
  // over a memory file is in use.
  static void EraseAllMemoryFiles();

 private:
  TTplFileObject(TTplClass* MyClass, TTplFileKind Kind, TStream* Shared);
  TStream& Stream();

  TTplFileKind FKind;
  std::unique_ptr<TStream> FOwned;  // empty for a memory file
  TStream* FStream;                 // nullptr after Close
};

// The methods of class File: IsEndOfFile (1), ReadLine (2), ReadChar (3),
// WriteString (4), WriteLine (5), Close (6). The object lies below the
// arguments; a value that holds no file object raises engine error 9999.
class TTplFileProcedure : public TTplBuiltInProcedure {
 public:
  using TTplBuiltInProcedure::TTplBuiltInProcedure;
  void ExecuteNonStatic(TTplContext& Context, TTplValueStack& Arguments) override;
};

// The IO procedures of the system library that work on files: OpenFile
// (101), CreateFile (102), FileExists (105), DirectoryExists (106),
// EraseFile (107), EraseDirectory (108), CreateDirectory (109). The
// arguments lie on top of Arguments, the first deepest; a new file object
// is owned by Context. Result receives the result of a procedure that has
// one, typed ResultType. False for an id that is none of these.
bool TplExecuteIoProcedure(uint16_t Id, TTplContext& Context, TTplValueStack& Arguments,
                           int32_t ArgumentCount, const TTdbDataType* ResultType,
                           TTdbDataValue& Result);

}  // namespace tdb
