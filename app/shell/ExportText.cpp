/*
 * Turns numbers and UTF-16 text into the bytes of an export file and raises EInOutError as soon as
 * the stream fails. The constructor opens the file, Write encodes each text into the reused
 * buffer, one byte per UTF-16 unit, and Close ends the work with a last check.
 */
#include "app/shell/ExportText.h"

#include <cerrno>
#include <string>

#include "app/shell/BackupForms.h"
#include "platform/dataset/SysUtils.h"
#include "platform/locale/CodePages.h"

namespace tvl::app {

std::u16string FloatText(double Value) {
  return tvl::db::FloatToStr(Value);
}

std::u16string PadRight(std::u16string_view Text, size_t Width) {
  std::u16string padded(Text);
  if (padded.size() < Width) padded.append(Width - padded.size(), u' ');
  return padded;
}

namespace {

[[noreturn]] void RaiseIo(const std::filesystem::path& FileName, int Code) {
  const std::string code = std::to_string(Code);
  throw tvl::db::EInOutError(
      u"I/O error " + std::u16string(code.begin(), code.end()) + u": " + FileName.u16string(),
      Code);
}

}  // namespace

TExportWriter::TExportWriter(const std::filesystem::path& FileName) : FFileName(FileName) {
  // A file of the database is never emptied to become an export; the clerk
  // hears of it as of any file that cannot be created.
  if (IsDatabaseFile(FileName.u16string())) RaiseIo(FFileName, EACCES);
  // Cleared first so that a failed open reports its own code rather than one left by an earlier
  // call; EIO stands in when none is set.
  errno = 0;
  // Binary mode keeps the CR LF of WriteLine as written; text mode on Windows would make it CR CR
  // LF.
  FStream.open(FileName, std::ios::binary | std::ios::trunc);
  if (!FStream) RaiseIo(FFileName, errno != 0 ? errno : EIO);
}

TExportWriter::~TExportWriter() = default;

void TExportWriter::Write(std::u16string_view Text) {
  const tvl::locale::SingleByteCodePage& page = tvl::locale::SystemAnsiCodePage();
  FBuffer.clear();
  FBuffer.reserve(Text.size());
  for (char16_t c : Text)
    FBuffer.push_back(static_cast<char>(page.FromUnicode(c)));
  FStream.write(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
  Check();
}

void TExportWriter::WriteLine(std::u16string_view Text) {
  Write(Text);
  FStream.write("\r\n", 2);
  Check();
}

void TExportWriter::Close() {
  // A second Close does nothing.
  if (!FStream.is_open()) return;
  FStream.flush();
  Check();
  FStream.close();
  if (FStream.fail()) RaiseIo(FFileName, EIO);
}

void TExportWriter::Check() {
  if (!FStream) RaiseIo(FFileName, errno != 0 ? errno : EIO);
}

}  // namespace tvl::app
