#include "engine/tables/TdbFileMoves.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/TdbErrorCodes.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "engine/tables/TdbRelation.h"
#include "platform/os/Clock.h"
#include "platform/os/Error.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

constexpr std::string_view kListHead = "tdb file moves 1\n";
constexpr std::string_view kRowsListHead = "tdb file moves 2\n";
constexpr std::string_view kRowsLine = "catalog\t";
constexpr std::string_view kListEnd = "end\n";
// Tries of the open of a list that a live session holds, one each
// kListWaitMs: a move of a table's files takes milliseconds.
constexpr int32_t kListTries = 100;
constexpr uint32_t kListWaitMs = 10;

// The lists this process holds now, by expanded name: the operation opens
// the table itself before its moves stand (a restructure its new table, a
// rename under the new name), and that open must neither wait for the list
// nor take its moves back.
std::mutex& HeldMutex() {
  static std::mutex held;
  return held;
}
std::set<std::u16string>& HeldLists() {
  static std::set<std::u16string> held;
  return held;
}
bool HeldHere(const std::u16string& Key) {
  std::lock_guard guard(HeldMutex());
  return HeldLists().contains(Key);
}

bool KeepsList(TdwFileSystem& Fs) {
  return dynamic_cast<TdwOSFileSystem*>(&Fs) != nullptr;
}

// A name as the list stores it: without its directory when that is the
// list's own.
std::string StoredName(std::u16string_view Dir, std::u16string_view Name) {
  std::u16string dir, base, ext;
  dwSplitFileName(Name, dir, base, ext);
  // The same directory may end in either delimiter.
  const auto same = [](char16_t A, char16_t B) {
    const auto delimiter = [](char16_t C) { return C == u'/' || C == u'\\'; };
    return A == B || (delimiter(A) && delimiter(B));
  };
  const bool own = std::equal(dir.begin(), dir.end(), Dir.begin(), Dir.end(), same);
  return dwUtf16ToUtf8(own ? base + ext : std::u16string(Name));
}

// A name the list stores, in the list's directory; false for any other. A
// table's files all lie in its directory, and the list lies beside them,
// where any workstation sharing the directory can write: a name elsewhere
// would let such a list move files of the user who opens the table.
bool ListedName(std::u16string_view Dir, std::string_view Stored, std::u16string& Name) {
  Name = dwUtf8ToUtf16(Stored);
  if (Name.empty() || Name == u"." || Name == u".." ||
      Name.find_first_of(u"/\\") != std::u16string::npos)
    return false;
  Name.insert(0, Dir);
  return true;
}

// A table name as the list holds it: one that a line can hold.
bool ListableTableName(std::string_view Name) {
  return !Name.empty() && Name.find_first_of("\t\n") == std::string_view::npos;
}

// The moves and the catalog names of a list, or false for a list cut short
// or not of this kind.
bool ParseList(std::string_view Text, std::u16string_view Dir, TTdbFileMoves::TMoves& Moves,
               TTdbFileMoves::TCatalogRenames& Rows) {
  const bool rows = Text.starts_with(kRowsListHead);
  if (!(rows || Text.starts_with(kListHead)) || !Text.ends_with(kListEnd) ||
      Text.size() < kListHead.size() + kListEnd.size())
    return false;
  Text = Text.substr(kListHead.size(), Text.size() - kListHead.size() - kListEnd.size());
  // A list of this kind names at least one pair of catalog names.
  while (rows && (Rows.empty() || Text.starts_with(kRowsLine))) {
    const size_t eol = Text.find('\n');
    if (!Text.starts_with(kRowsLine) || eol == std::string_view::npos) return false;
    const std::string_view names = Text.substr(kRowsLine.size(), eol - kRowsLine.size());
    const size_t tab = names.find('\t');
    if (tab == std::string_view::npos || !ListableTableName(names.substr(0, tab)) ||
        !ListableTableName(names.substr(tab + 1)))
      return false;
    TTdbFileMoves::TCatalogNames pair{dwUtf8ToUtf16(names.substr(0, tab)),
                                      dwUtf8ToUtf16(names.substr(tab + 1))};
    // Bytes that are no text may read as no name.
    if (pair.Old.empty() || pair.New.empty()) return false;
    Rows.push_back(std::move(pair));
    Text = Text.substr(eol + 1);
  }
  while (!Text.empty()) {
    const size_t eol = Text.find('\n');
    const size_t tab = Text.find('\t');
    // Names hold no tab: a line with a second one is not a move (as a
    // catalog line among the moves is not).
    if (eol == std::string_view::npos || tab == std::string_view::npos || tab > eol ||
        Text.substr(tab + 1, eol - tab - 1).find('\t') != std::string_view::npos)
      return false;
    std::u16string from, to;
    if (!ListedName(Dir, Text.substr(0, tab), from) ||
        !ListedName(Dir, Text.substr(tab + 1, eol - tab - 1), to))
      return false;
    Moves.emplace_back(std::move(from), std::move(to));
    Text = Text.substr(eol + 1);
  }
  return true;
}

// Deletes the list file held open through Handle: the file system's own
// deletion is refused while the file is open anywhere, and closing it first
// would let another session take back moves that are to stand.
bool UnlinkHeld(TdwFileSystem& Fs, std::u16string_view Name) {
  std::string path;
  if (!tvl::os::ResolveNameCase(dwUtf16ToUtf8(Fs.ExpandFileName(Name)), path)) return false;
  return tvl::os::DeleteFile(path) || tvl::os::GetLastError() == tvl::os::kErrorFileNotFound;
}

}  // namespace

TTdbFileMoves::TCatalogRenames TTdbFileMoves::Reversed(std::span<const TCatalogNames> Rows) {
  TCatalogRenames back;
  for (auto pair = Rows.rbegin(); pair != Rows.rend(); ++pair)
    back.push_back({pair->New, pair->Old});
  return back;
}

std::u16string TTdbFileMoves::ListFileName(std::u16string_view TablePath) {
  std::u16string dir, base, ext;
  dwSplitFileName(TablePath, dir, base, ext);
  return dir + base + u".tdbn";
}

int16_t TTdbFileMoves::Mend(TdwFileSystem& Fs, std::u16string_view TablePath,
                            const TRowsRenamer& Rows) {
  if (!KeepsList(Fs)) return 0;
  const std::u16string list = ListFileName(TablePath);
  if (HeldHere(Fs.ExpandFileName(list))) return 0;
  int32_t handle = -1;
  for (int32_t tries = 0;; ++tries) {
    if (!Fs.FileExists(list)) return 0;
    handle = Fs.OpenFile(list, kFmOpenReadWrite | kFmShareExclusive);
    if (TdwFileSystem::IsValidHandle(handle)) break;
    if (Fs.GetLastError() != tvl::os::kErrorSharingViolation) {
      // Gone in between: taken back by another session.
      return Fs.FileExists(list) ? TdbFailure(kTdbeFileReadError) : int16_t{0};
    }
    if (tries + 1 >= kListTries) return 1;
    tvl::os::Sleep(kListWaitMs);
  }
  int16_t result = 0;
  try {
    std::string text(static_cast<size_t>(std::max<int64_t>(Fs.GetFileSize(handle), 0)), '\0');
    const bool read =
        text.empty() || Fs.FileRead(handle, 0, std::as_writable_bytes(std::span(text))) ==
                            static_cast<int32_t>(text.size());
    std::u16string dir, base, ext;
    dwSplitFileName(list, dir, base, ext);
    TMoves moves;
    TCatalogRenames rows;
    bool stays = false;
    if (!read) {
      result = TdbFailure(kTdbeFileReadError);
    } else if (!ParseList(text, dir, moves, rows) || moves.empty()) {
      // A list cut short was never followed by a move: it goes as it is.
    } else if (Fs.FileExists(moves.back().second) && !Fs.FileExists(moves.back().first)) {
      // With the last move made every file has its new name, and the table
      // may be open there already: the moves stand, and the catalog rows
      // follow them.
      if (!rows.empty()) {
        if (!Rows)
          stays = true;
        else if (!Rows(rows))
          result = TdbFailure(kTdbeFileWriteError);
      }
    } else {
      // Otherwise they go back, and so do the rows: renamed once the moves
      // were all made, they were left so by an operation whose renaming
      // back failed or was cut off while it took the moves back. Asked the
      // other way round, the renamer renames none that were never renamed.
      for (auto move = moves.rbegin(); move != moves.rend() && result == 0; ++move)
        if (!Fs.FileExists(move->first) && Fs.FileExists(move->second) &&
            !Fs.RenameFile(move->second, move->first))
          result = TdbFailure(kTdbeFileWriteError);
      // The names the moves got back stand before the list goes.
      if (result == 0 && !Fs.SyncDirectory(dir)) result = TdbFailure(kTdbeFileWriteError);
      if (result == 0 && !rows.empty()) {
        if (!Rows)
          stays = true;
        else if (!Rows(Reversed(rows)))
          result = TdbFailure(kTdbeFileWriteError);
      }
    }
    if (result == 0 && !stays && !UnlinkHeld(Fs, list)) result = TdbFailure(kTdbeFileNotDeleted);
  } catch (const std::exception&) {
    result = TdbFailure(kTdbeFileReadError);
  }
  Fs.CloseFile(handle);
  return result;
}

int16_t TTdbFileMoves::MendDirectory(TdwFileSystem& Fs, std::u16string_view Dir,
                                     const TRowsRenamer& Rows) {
  if (!KeepsList(Fs)) return 0;
  TdwFindFileRec rec;
  std::vector<std::u16string> lists;
  for (bool found = Fs.FindFirstFile(dwExpandRelativePath(Dir, u"*.tdbn"), 0, rec); found;
       found = Fs.FindNextFile(rec))
    lists.push_back(dwExpandRelativePath(Dir, rec.Name));
  Fs.FindFileClose(rec);
  int16_t result = 0;
  for (const std::u16string& list : lists)
    if (const int16_t mended = Mend(Fs, list, Rows); result == 0) result = mended;
  return result;
}

int16_t TTdbFileMoves::MendTable(TdwFileSystem& Fs, std::u16string_view TablePath,
                                 const TRowsRenamer& Rows, bool OwnerMended) {
  if (!OwnerMended && KeepsList(Fs)) {
    if (TTdbRelation::IsRelTableName(TablePath))
      return MendDirectory(Fs, dwExtractFileDir(Fs.ExpandFileName(TablePath)), Rows);
  }
  return Mend(Fs, TablePath, Rows);
}

TTdbFileMoves::TTdbFileMoves(TdwFileSystem& Fs, std::u16string_view TablePath)
    : FFs(Fs),
      FTablePath(TablePath),
      FListFile(ListFileName(TablePath)),
      FKey(Fs.ExpandFileName(FListFile)),
      FKeeps(KeepsList(Fs)) {}

TTdbFileMoves::~TTdbFileMoves() {
  if (End()) return;
  // A list that will not go stays for Mend to judge.
  FFs.CloseFile(FHandle);
  std::lock_guard guard(HeldMutex());
  HeldLists().erase(FKey);
}

bool TTdbFileMoves::Begin(TMoves Moves, TCatalogRenames Rows) {
  FMoves = std::move(Moves);
  FDone = 0;
  if (!FKeeps) return true;
  std::u16string dir, base, ext;
  dwSplitFileName(FFs.ExpandFileName(FListFile), dir, base, ext);
  std::string text(Rows.empty() ? kListHead : kRowsListHead);
  for (const TCatalogNames& pair : Rows) {
    const std::string oldName = dwUtf16ToUtf8(pair.Old);
    const std::string newName = dwUtf16ToUtf8(pair.New);
    if (!ListableTableName(oldName) || !ListableTableName(newName)) return false;
    text += std::string(kRowsLine) + oldName + '\t' + newName + '\n';
  }
  for (const auto& [from, to] : FMoves) {
    const std::string oldName = StoredName(dir, FFs.ExpandFileName(from));
    const std::string newName = StoredName(dir, FFs.ExpandFileName(to));
    // A name the list cannot hold would be read back as another, and one in
    // another directory would not be taken back.
    std::u16string listed;
    if ((oldName + newName).find_first_of("\t\n") != std::string::npos ||
        !ListedName(dir, oldName, listed) || !ListedName(dir, newName, listed))
      return false;
    text += oldName + '\t' + newName + '\n';
  }
  text += kListEnd;
  if (FFs.FileExists(FListFile)) return false;
  {
    std::lock_guard guard(HeldMutex());
    if (!HeldLists().insert(FKey).second) return false;
    FHeld = true;
  }
  FHandle = FFs.CreateFile(FListFile);
  bool written = TdwFileSystem::IsValidHandle(FHandle);
  try {
    written = written &&
              FFs.FileWrite(FHandle, 0, std::as_bytes(std::span(text))) ==
                  static_cast<int32_t>(text.size()) &&
              FFs.SyncFile(FHandle) && FFs.SyncDirectory(dir);
  } catch (const std::exception&) {
    written = false;
  }
  if (!written) {
    // Nothing moved: a list half written goes, or is taken for one cut short.
    if (TdwFileSystem::IsValidHandle(FHandle)) UnlinkHeld(FFs, FListFile);
    FFs.CloseFile(FHandle);
    FHandle = -1;
    End();
    return false;
  }
  return true;
}

bool TTdbFileMoves::Move() {
  while (FDone < FMoves.size() && FFs.RenameFile(FMoves[FDone].first, FMoves[FDone].second))
    ++FDone;
  return FDone == FMoves.size() && SyncNames();
}

bool TTdbFileMoves::Undo() {
  bool all = true;
  while (FDone > 0) {
    --FDone;
    if (!FFs.RenameFile(FMoves[FDone].second, FMoves[FDone].first)) all = false;
  }
  return all;
}

bool TTdbFileMoves::End() {
  if (TdwFileSystem::IsValidHandle(FHandle)) {
    if (!UnlinkHeld(FFs, FListFile)) return false;
    FFs.CloseFile(FHandle);
    FHandle = -1;
  }
  if (FHeld) {
    std::lock_guard guard(HeldMutex());
    HeldLists().erase(FKey);
    FHeld = false;
  }
  return true;
}

void TTdbFileMoves::Keep() {
  FFs.CloseFile(FHandle);
  FHandle = -1;
  if (FHeld) {
    std::lock_guard guard(HeldMutex());
    HeldLists().erase(FKey);
    FHeld = false;
  }
}

bool TTdbFileMoves::SyncNames() {
  return !FKeeps || FFs.SyncDirectory(dwExtractFileDir(FListFile));
}

}  // namespace tdb
