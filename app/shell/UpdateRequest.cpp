/*
 * Hands the program over to a separate updater: it writes an encoded request file, starts the
 * updater on it and then ends the application. The request is a series of padded key and value
 * lines, each encoded on its own. The file is complete and closed before the updater starts, and a
 * failure at any step raises before the application is told to terminate.
 */
#include "app/shell/UpdateRequest.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/dataset/Classes.h"
#include "platform/dataset/SysUtils.h"
#include "platform/os/Shell.h"
#include "platform/ui/Forms.h"
#include "platform/uue/Uue.h"

namespace tvl::app {

namespace {

namespace fs = std::filesystem;

// The program file's own name, which the updater starts when it is done.
std::u16string ProgramFileName() {
  // The error code form does not throw on a failed link read; the fixed name is used then.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? u"tervalin" : self.filename().u16string();
}

std::u16string Line(std::u16string_view Key, std::u16string_view Value) {
  std::u16string line(Key);
  // Pads the key to 16 characters, so "PROXY PORT" gets six blanks and its value starts after 18.
  // A longer key would be cut; the longest here has 15.
  line.resize(16, u' ');
  line += u": ";
  line += Value;
  return line;
}

}  // namespace

std::vector<std::u16string> UpdateRequestLines() {
  // A setting that is not set reads "Nil".
  return {
      Line(u"PROGRAM NAME", u"Tervalin"),
      Line(u"PROGRAM VERSION", u"2.0.0.0"),
      Line(u"PROGRAM TYPE", u"Linux"),
      Line(u"SERVER DIR", u"anon_ftp/updatesb"),
      Line(u"SERVER INF FILE", u"Tervalin.inf"),
      Line(u"AFTER RUN", ProgramFileName()),
      Line(u"PROXY USING", u"0"),
      Line(u"PROXY HOST", u"Nil"),
      Line(u"PROXY USER", u"Nil"),
      Line(u"PROXY PASSWORD", u"Nil"),
      Line(u"PROXY PORT", u"Nil"),
      Line(u"PROXY TYPE", u"Nil"),
  };
}

void WriteUpdateRequest(std::u16string_view Directory) {
  const fs::path path = fs::path(std::u16string(Directory)) / fs::path(kUpdateRequestName);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw tvl::db::EFCreateError(u"Cannot create file \"" + path.u16string() + u"\"");
  for (const std::u16string& line : UpdateRequestLines()) {
    const std::string encoded = tvl::uue::UueEncode(line);
    out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  }
  out.close();
  // Checked after close, since buffered data may fail only when flushed.
  if (!out) throw tvl::db::EWriteError(u"Stream write error");
}

void RequestUpdate(std::u16string_view Directory) {
  fs::current_path(fs::path(std::u16string(Directory)));
  WriteUpdateRequest(Directory);
  if (!tvl::os::ShellOpen(tvl::db::Utf8Of(kUpdaterName), tvl::db::Utf8Of(kUpdateRequestName)))
    throw tvl::db::EFOpenError(u"A frissítő program (Update) nem indítható !!!");
  // Reached only once the updater was started; otherwise the program keeps running.
  tvl::ui::Application().Terminate();
}

}  // namespace tvl::app
