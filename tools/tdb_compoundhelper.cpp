// Helper process for multi-process tests of single-file databases. Each
// subcommand opens the container FILE as a compound file system, prints one
// line and then, unless said otherwise, keeps what it holds until it is
// killed.
//
//   tdb_compoundhelper open FILE             prints "opened"
//   tdb_compoundhelper read FILE             holds a read bracket: "reading" or "refused"
//   tdb_compoundhelper write FILE            holds a write bracket: "writing" or "refused"
//   tdb_compoundhelper put FILE NAME TEXT    writes TEXT as NAME, prints "written" and
//                                            stays idle with the file system open
//   tdb_compoundhelper get FILE NAME         prints the content of NAME (or "missing",
//                                            "refused") and ends
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwUnicode.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tdb_compoundhelper open|read|write FILE\n"
               "       tdb_compoundhelper put FILE NAME TEXT\n"
               "       tdb_compoundhelper get FILE NAME\n");
  return 64;
}

void Say(const std::string& Line) {
  std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void Hold(const std::string& Line) {
  Say(Line);
  for (;;)
    ::pause();
}

int Run(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  tdb::TdwCompoundFileIntf fs;
  fs.SetFileName(tdb::dwUtf8ToUtf16(argv[2]));
  fs.Open();
  if (argc == 3 && command == "open") Hold("opened");
  if (argc == 3 && command == "read") Hold(fs.BeginRead() ? "reading" : "refused");
  if (argc == 3 && command == "write") Hold(fs.BeginWrite() ? "writing" : "refused");
  if (argc == 5 && command == "put") {
    int32_t handle = fs.CreateFile(tdb::dwUtf8ToUtf16(argv[3]));
    if (handle < 0) Hold("refused");
    std::string text = argv[4];
    fs.FileWrite(handle, 0, std::as_bytes(std::span(text.data(), text.size())));
    fs.CloseFile(handle);
    Hold("written");
  }
  if (argc == 4 && command == "get") {
    int32_t handle = fs.OpenFile(tdb::dwUtf8ToUtf16(argv[3]), tdb::kFmOpenRead);
    if (handle < 0) {
      Say(fs.GetLastError() == 32 ? "refused" : "missing");
      return 0;
    }
    std::string text(static_cast<size_t>(fs.GetFileSize(handle)), '\0');
    fs.FileRead(handle, 0, std::as_writable_bytes(std::span(text.data(), text.size())));
    fs.CloseFile(handle);
    Say(text);
    return 0;
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    Say(std::string("error ") + e.what());
    return 1;
  }
}
