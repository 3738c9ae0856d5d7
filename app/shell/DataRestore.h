// The restore's change of the data files: the members of a backup archive
// put in place of the database's files as one change. A process killed, or
// a disk that refuses a write, at any point leaves either every old file
// or every restored one, never a table restored in part.
//
// The members are unpacked first beside the files they replace, each under
// its own name followed by ".tvlnew" and forced to the device. Then one
// list of moves, the one of engine/tables/TdbFileMoves.h, kept as
// "TvlRestore.tdbn" in the data directory, names in order: each page
// journal, log and redo file (".tdbj", ".tdbr", ".tdbw") left beside a
// table of which a file is restored, and each old file that a member
// replaces, to its name followed by ".tvlold"; then each unpacked file to
// its own name. The journals go with the old files: recovered at the next
// write they would put old pages into the restored files. Once the last
// move is made the restore stands; a list found with its last move not
// made is taken back whole, and the old files stand. What remains under
// the two suffixes afterwards belongs to no file and is deleted.
//
// The list is held open exclusively while its moves run, and two that find
// a killed restore's list do not both mend it. Before the first file is
// unpacked the restore takes a claim, "TvlRestoring.tdbn" (a list of no
// moves held the same way), and holds it until its last file is in place:
// a workstation that starts meanwhile waits for it before it deletes a
// file or opens a table, as does another restore; files under the two
// suffixes are leftovers only once the claim can be taken.
#pragma once

#include <string_view>

namespace tvl::app {

// Replaces the data files of Directory with the members of the ZIP archive
// Archive, all of them data files by name. Finishes a restore that was
// killed first. Raises when the archive is refused or a file cannot be
// written or moved; the files of Directory are then as they were.
void RestoreDataFiles(std::u16string_view Archive, std::u16string_view Directory);

// Waits for a restore that another workstation runs in Directory, then
// finishes what a restore killed part-way left there (its moves stand or
// are taken back) and deletes its left-over files. Called before any table
// of the database opens. Raises when the moves can be neither finished nor
// taken back, or another workstation's restore does not end: no table may
// open on a mix of old and restored files.
void FinishRestore(std::u16string_view Directory);

}  // namespace tvl::app
