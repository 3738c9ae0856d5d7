// Moves of files in one directory of the operating system's file system
// that stand together or not at all, for a program that puts a set of
// files in place of others as one change (a restore of a database's files
// from a backup). It is the engine's list of file moves (the one a table's
// copies and renames keep, engine/tables/TdbFileMoves.h), kept under a
// name of the caller's choosing: written whole and synchronised before the
// first move, held exclusively while the moves run, deleted once the last
// one is made. A list a dead process left is mended by Mend: its moves
// stand when the last was made, else they are taken back.
//
// Threads: one object belongs to one thread; Mend may run in any number at
// once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdb {

class TTdbFileChange {
 public:
  // (old, new) paths, in the order they are made, all in the list's
  // directory.
  using TMoves = std::vector<std::pair<std::u16string, std::u16string>>;

  // ListBase: the list file's path without its extension.
  explicit TTdbFileChange(std::u16string_view ListBase);
  // Ends what Begin started; a list that will not go is left to Mend.
  ~TTdbFileChange();
  TTdbFileChange(const TTdbFileChange&) = delete;
  TTdbFileChange& operator=(const TTdbFileChange&) = delete;

  // As the table's list of moves answers them (TdbFileMoves.h): Begin
  // lists Moves before any is made (an empty list only holds the list's
  // name against other changes); Move makes them; Undo takes back those
  // made; End deletes the list, from which point the moves stand; Keep
  // leaves the list for Mend; SyncNames makes the new names durable.
  bool Begin(TMoves Moves);
  bool Move();
  bool Undo();
  bool End();
  void Keep();
  bool SyncNames();

  // Mends what a dead process left listed at ListBase: 0 when nothing is
  // left to mend, 1 when a live process holds the list (after waiting a
  // second at most), a negative code when the moves can neither stand nor
  // be taken back.
  static int16_t Mend(std::u16string_view ListBase);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace tdb
