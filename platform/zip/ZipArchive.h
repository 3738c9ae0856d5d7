// ZIP archives of data files: the backup writes one, the restore extracts one.
//
// Archives are standard ZIP files: a local header and the data of each
// member, then the central directory and its end record. Members written
// here are compressed with Deflate and their names stored as UTF-8 (with the
// UTF-8 flag where a name is not plain ASCII); names of members read are
// taken as UTF-8 when flagged or valid, else as code page 437. Nothing of a
// member is held in memory whole: its bytes are streamed from and to disk.
//
// Paths follow FileSystem.h of the os layer: UTF-8, "\" as a delimiter, an
// existing file found whatever the case of its name.
//
// Failures throw EZipError. A ZipArchive is used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::zip {

class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ZipMode { Read, ReadWrite };

class ZipArchive {
 public:
  ZipArchive();
  // An archive still open is discarded: changes since opening are not
  // written. Close to keep them.
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Makes Path an empty file (replacing a file of that name) and opens it as
  // an empty archive for reading and writing. requires: not open.
  void Create(std::string_view Path);
  // Opens the existing archive at Path; for writing, an empty file is an
  // empty archive. requires: not open.
  void Open(std::string_view Path, ZipMode Mode);
  bool IsOpen() const;

  // Adds the file FileName under MemberName, compressed with Deflate,
  // replacing a member of that name. The file must exist now and is read at
  // Close. requires: open for reading and writing.
  void Add(std::string_view FileName, std::string_view MemberName);

  // Writes the archive (when opened for writing: all at once, through a
  // temporary file renamed over the archive), forces it and its directory
  // to the device, and closes it. A failure to write, such as a file added
  // and gone since, throws like any other; the archive is closed either way
  // and the file at Path stays as it was. A failure to force it throws too,
  // and leaves the file at Path empty: no archive. An archive without
  // members is written as the 22-byte empty archive.
  void Close();

  // True when Path opens for reading and the end record of its central
  // directory is found (an empty file has none).
  static bool IsZipFile(std::string_view Path);

  // Writes every member of the archive at Path into Directory under its own
  // name, replacing a file of that name, or writes nothing: on any failure
  // Directory is left as it was. Members are checked before anything is
  // written: a name with a directory part, "." or "..", a drive or control
  // characters, a name Accept refuses (when given) or a name found twice
  // fails the whole extraction, so no file lands outside Directory; so do
  // declared sizes that add up to more than the free space of Directory.
  // Each member goes to a temporary file in Directory; a member that yields
  // more than its declared size is stopped there, and a damaged one (bad
  // CRC, bad data) fails the extraction. Only when every member is complete
  // do they replace the old files.
  static void ExtractAll(std::string_view Path, std::string_view Directory,
                         const std::function<bool(std::string_view)>& Accept = {});

  // Writes every member of the archive at Path into Directory under its own
  // name followed by Suffix (a file of that name is replaced), checked as
  // ExtractAll checks them, each forced to the device and then their names;
  // the files they are to replace are not touched. Returns the members'
  // names, in the archive's order. On any failure none of these files is
  // left; a process killed meanwhile may leave some, for its caller to
  // clear by their suffix.
  static std::vector<std::string> ExtractBeside(
      std::string_view Path, std::string_view Directory, std::string_view Suffix,
      const std::function<bool(std::string_view)>& Accept = {});

 private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace tvl::zip
