// Moves of a table's files to other names that a process killed half way
// through must not leave split between the names.
//
// Before the first file moves, the list of moves goes into a small file
// beside the table, named after it with the extension ".tdbn" (as
// "motors.tdbn"), written whole, synchronised with its directory, and held
// open exclusively for as long as its moves run; the moves done, the
// directory is synchronised again and the list file deleted while it is
// still held: that deletion is the point from which the new names stand.
// Held open, nobody else can open it; once its process is gone, anybody
// can. So the list found on opening the table, and openable, was left by a
// process that died before its moves stood. When the last of them was made
// (its new name exists and its old one does not), every file has its new
// name (the data file moves last) and the table may be open there already:
// the moves stand and the list goes. Otherwise they are taken back, latest
// first, each one made, and the table is whole under the names it had
// before, as an operation that never got its answer leaves it.
//
// A table that a managed database lists in its catalog tables has its rows
// there renamed with its files: once the last move is made and before the
// list goes, and taken back before the first move goes back. Moves that
// stand may leave them under the old name, and moves taken back under the
// new one (their renaming back refused or cut off): the list names them,
// and whoever mends it with the catalog at hand renames them the way the
// files went; without it, the list stays for a session that has it (the
// files are whole under their names meanwhile). A
// table that takes the place of another renames two tables' rows at once
// (the old table's to a spare name, its own to the old table's): the list
// names every pair.
//
// List file, UTF-8 text: the line "tdb file moves 1", then one line per
// move, old and new name separated by a tab, each without its directory,
// which is the list file's own, then the line "end". A list that renames
// catalog rows starts "tdb file moves 2" and has one line "catalog", the
// old and the new table name, separated by tabs, per pair of names, before
// the moves. A list without its last line was cut short before any move
// was made, and goes; so does one that names a file elsewhere, which no
// operation writes.
//
// Only the operating system's file systems keep a list: other file systems
// die with their process (memory) or keep their names in one file of their
// own (compound file).
//
// Threads: one object belongs to one thread; Mend may run in any number at
// once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tdb {

class TdwFileSystem;

class TTdbFileMoves {
 public:
  // (old, new) file names, in the order they are made.
  using TMoves = std::vector<std::pair<std::u16string, std::u16string>>;

  // The table names of catalog rows renamed with the files.
  struct TCatalogNames {
    std::u16string Old;
    std::u16string New;
  };
  // Every pair renamed with the files, in the order listed; empty when
  // there are none.
  using TCatalogRenames = std::vector<TCatalogNames>;
  // Renames, all at once, the catalog rows of each pair's Old table to its
  // New; false when they cannot all be renamed. Asked again after a stop
  // anywhere in a former try, it renames what that try left (a name freed
  // by one pair and taken by another must not move twice).
  using TRowsRenamer = std::function<bool(std::span<const TCatalogNames> Renames)>;

  // The file that lists the moves of the table whose data file (or base
  // name) is TablePath.
  static std::u16string ListFileName(std::u16string_view TablePath);
  // The renames that take Rows back: each pair turned round, the last first.
  static TCatalogRenames Reversed(std::span<const TCatalogNames> Rows);

  // Takes back the moves that a process which died left listed for the
  // table TablePath. 0 when none were left or all are taken back, and when
  // this process makes them now (its operation opens the table before they
  // stand); 1 when a live process makes them at this moment, after waiting
  // a second at most for it to end; a
  // negative code when a file cannot be given its name back, the list
  // cannot be read, or Rows fails: the list then stays for the next try.
  // Rows renames the catalog rows the way the files went (for moves taken
  // back, with the pairs Reversed); without it such a list stays, and the
  // answer is 0. Never raises.
  static int16_t Mend(TdwFileSystem& Fs, std::u16string_view TablePath,
                      const TRowsRenamer& Rows = {});
  // Mend for every list in the directory Dir: 0 when all are mended, else
  // the first answer that is not.
  static int16_t MendDirectory(TdwFileSystem& Fs, std::u16string_view Dir,
                               const TRowsRenamer& Rows = {});
  // Mend for the table TablePath before a look at it. A relation table
  // named after its owner (as "motors!rel_Parts") moves in the list of its
  // owner, which is named after the owner's old name: looked at by its own
  // name, under either name, only every list of its directory is sure to
  // hold its moves. OwnerMended: its owner's open has just mended them.
  static int16_t MendTable(TdwFileSystem& Fs, std::u16string_view TablePath,
                           const TRowsRenamer& Rows, bool OwnerMended = false);

  TTdbFileMoves(TdwFileSystem& Fs, std::u16string_view TablePath);
  // Ends what Begin started, as End does; a list that will not go is left
  // to Mend.
  ~TTdbFileMoves();
  TTdbFileMoves(const TTdbFileMoves&) = delete;
  TTdbFileMoves& operator=(const TTdbFileMoves&) = delete;

  // Lists Moves before any of them is made. False when a move leaves the
  // table's directory, when the list cannot be written and synchronised, or a list left by another
  // operation is still there (Mend did not take it back): no file may move then.
  // Rows names the catalog rows that the caller renames once Move made
  // every move, and takes back before Undo.
  bool Begin(TMoves Moves, TCatalogRenames Rows = {});
  // Makes the listed moves in order, then synchronises their directory.
  // False when a move fails (Done() tells how many were made) or the names
  // cannot be synchronised; the caller then takes them back with Undo.
  bool Move();
  // Moves made so far.
  size_t Done() const { return FDone; }
  const TMoves& Moves() const { return FMoves; }
  // Takes back the moves made, latest first; false when one of them cannot
  // be taken back.
  bool Undo();
  // Ends the operation: the list file goes, so that its moves stand (or,
  // after Undo, so that nothing is left to take back). False when it will
  // not go: it stays held, and its moves could still be taken back, so the
  // caller takes them back itself (Undo) and ends again.
  bool End();
  // Leaves the list to Mend, for moves that could not all be taken back:
  // the next open of the table tries again.
  void Keep();
  // Synchronises the directory of the moved names: after End, a power loss
  // can bring the list back until this succeeded, and nothing that the
  // moves replaced may be deleted before. True when the file system keeps
  // no list.
  bool SyncNames();

 private:
  TdwFileSystem& FFs;
  std::u16string FTablePath;
  std::u16string FListFile;
  std::u16string FKey;  // the list file's expanded name, as this process knows it held
  TMoves FMoves;
  size_t FDone = 0;
  int32_t FHandle = -1;
  bool FKeeps = false;  // the file system keeps a list
  bool FHeld = false;   // FKey is listed as held by this object
};

}  // namespace tdb
