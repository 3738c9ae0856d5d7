// Whether open files are still the files their names name, told cheaply.
//
// Comparing an open file with the file at its name costs two status calls.
// A writer asks it of every file it changed before it acknowledges a write,
// and almost always nothing happened. A FileWatch asks the kernel to report
// what could make a name name another file: the file's link count changing
// (a delete, a rename over it, a new hard link), the file moved, and each
// directory above it moved. Once a file was found at its name, it counts as
// still there as long as nothing of that kind was reported; anything
// reported (a chmod or a touch too) makes the next question compare again.
// A file is watched from the second question about it on: one asked about
// once is not worth a watch.
// Writes are never reported: other workstations write these files all the
// time.
//
// Where the kernel cannot report (no watch to be had, a file system whose
// files other machines change, a name through a symbolic link or a relative
// one), every question compares, as File::IsAt does.
//
// Every operation may be called from several threads at once. A process
// forked from the owner's starts afresh: it never reads or removes the
// parent's watches.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace tvl::os {

class File;

class FileWatch {
 public:
  // With UseEvents false nothing is watched and every question compares.
  explicit FileWatch(bool UseEvents = true);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // True when Path names the very file AFile has open, as AFile.IsAt(Path)
  // answers it. Key names the open file to this watch; it must stay the
  // same while the file is open and must not be given to another file
  // before Forget.
  bool IsAt(int64_t Key, const File& AFile, std::string_view Path);
  // Stops watching the file of Key. requires: called before the file
  // closes, so that its watch never outlives it.
  void Forget(int64_t Key);

  // How often IsAt compared a file with the file at its name.
  int64_t Comparisons() const;

  // While a Round lives on a thread, the questions asked there look at the
  // kernel's reports of each watch once, not once per question: the files
  // of one write are asked about together. A round must not outlast the
  // questions that belong together.
  class Round {
   public:
    Round();
    ~Round();
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;
  };

 private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace tvl::os
