#include "app/shell/DataRestore.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/shell/DataModel.h"
#include "engine/access/TdbFileChange.h"
#include "platform/dataset/SysUtils.h"
#include "platform/zip/ZipArchive.h"

namespace tvl::app {

namespace {

namespace fs = std::filesystem;

// The suffixes of an unpacked member waiting for its place and of a file
// that a restore moved out of the way.
constexpr std::u16string_view kUnpacked = u".tvlnew";
constexpr std::u16string_view kReplaced = u".tvlold";
// The list's name without its extension, beside the data files.
constexpr std::u16string_view kListBase = u"TvlRestore";
// The name, kept as a list of no moves, that a restore holds from before
// it unpacks the first file until the last is in place: the files under
// the two suffixes are a live restore's while it is held, and a dead
// one's leftovers once it can be taken.
constexpr std::u16string_view kClaimBase = u"TvlRestoring";
// Tries of the list or the claim while another workstation's restore
// holds it; each waits a second at most.
constexpr int kListTries = 30;

// The directory made absolute, with a trailing "/"; the current one when
// empty. The list names its files relative to its own directory.
std::u16string DirectoryOf(std::u16string_view Directory) {
  std::u16string dir = Directory.empty()
                           ? fs::current_path().u16string()
                           : fs::absolute(fs::path(std::u16string(Directory))).u16string();
  if (dir.back() != u'/') dir += u'/';
  return dir;
}

// The files of Dir under the two suffixes.
std::vector<fs::path> Leftovers(const std::u16string& Dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator entry(fs::path(Dir), ec), end; !ec && entry != end;
       entry.increment(ec)) {
    const std::u16string name = entry->path().filename().u16string();
    if (name.ends_with(kUnpacked) || name.ends_with(kReplaced)) found.push_back(entry->path());
  }
  return found;
}

void DeleteAll(const std::vector<fs::path>& Files) {
  std::error_code ec;
  for (const fs::path& file : Files)
    fs::remove(file, ec);
}

bool Exists(const std::u16string& Path) {
  std::error_code ec;
  return fs::exists(fs::path(Path), ec);
}

// A data file's name (plain ASCII) as the paths are kept.
std::u16string Wide(const std::string& Name) {
  return fs::path(Name).u16string();
}

[[noreturn]] void Fail(std::u16string_view What, std::u16string_view Dir) {
  throw tvl::db::Exception(std::u16string(What) + u": " + std::u16string(Dir));
}

// The page journals, logs and redo files that lie in Dir beside the tables
// of which Restored replaces a file. Those of the other tables stay: a
// redo file may hold writes that were acknowledged to a workstation.
std::vector<std::u16string> Journals(const std::u16string& Dir,
                                     const std::vector<std::string>& Restored) {
  std::vector<std::u16string> found;
  for (const TTableDesc& table : DataModelTables()) {
    const std::vector<std::string> files = TableFileNames(table);
    if (std::none_of(files.begin(), files.end(), [&](const std::string& File) {
          return std::find(Restored.begin(), Restored.end(), File) != Restored.end();
        }))
      continue;
    for (const char16_t* ext : {u".tdbj", u".tdbr", u".tdbw"}) {
      const std::u16string journal = Dir + std::u16string(table.Name) + ext;
      if (Exists(journal)) found.push_back(journal);
    }
  }
  return found;
}

// Mends what a dead process left listed at Base in Dir, waiting while a
// live one holds it; raises when it is neither mended nor let go.
void Mend(const std::u16string& Base, const std::u16string& Dir) {
  int16_t mended = 1;
  for (int tries = 0; mended == 1 && tries < kListTries; ++tries)
    mended = tdb::TTdbFileChange::Mend(Base);
  if (mended != 0) Fail(u"Egy megszakadt visszaállítás nem fejezhető be", Dir);
}

// Deletes the unpacked members of Names that wait in Dir.
void DropUnpacked(const std::u16string& Dir, const std::vector<std::string>& Names) {
  for (const std::string& name : Names) {
    std::error_code ec;
    fs::remove(fs::path(Dir + Wide(name) + std::u16string(kUnpacked)), ec);
  }
}

}  // namespace

void RestoreDataFiles(std::u16string_view Archive, std::u16string_view Directory) {
  const std::u16string dir = DirectoryOf(Directory);
  // Held until the end, through every unpacked file and every move: a
  // workstation that starts meanwhile waits for it, and so does another
  // restore, which would unpack over the same names.
  tdb::TTdbFileChange claim(dir + std::u16string(kClaimBase));
  for (int tries = 0; !claim.Begin({}); ++tries) {
    // Begin fails while another holds the claim, or one that died left it:
    // Mend waits for the one and clears the other.
    if (tries + 1 >= kListTries || tdb::TTdbFileChange::Mend(dir + std::u16string(kClaimBase)) < 0)
      Fail(u"A visszaállítás nem kezdhető meg", dir);
  }
  // A restore killed before: its moves stand or go back, and what it left
  // goes, before this one unpacks over it.
  Mend(dir + std::u16string(kListBase), dir);
  DeleteAll(Leftovers(dir));
  const std::vector<std::string> known = DataFileNames();
  const std::vector<std::string> names = tvl::zip::ZipArchive::ExtractBeside(
      tvl::db::Utf8Of(Archive), tvl::db::Utf8Of(dir), tvl::db::Utf8Of(kUnpacked),
      [&](std::string_view Name) {
        return std::find(known.begin(), known.end(), Name) != known.end();
      });

  tdb::TTdbFileChange::TMoves moves;
  const auto aside = [&](const std::u16string& File) {
    moves.emplace_back(File, File + std::u16string(kReplaced));
  };
  for (const std::u16string& journal : Journals(dir, names))
    aside(journal);
  for (const std::string& name : names)
    if (const std::u16string file = dir + Wide(name); Exists(file)) aside(file);
  for (const std::string& name : names) {
    const std::u16string file = dir + Wide(name);
    moves.emplace_back(file + std::u16string(kUnpacked), file);
  }
  if (moves.empty()) return;

  tdb::TTdbFileChange list(dir + std::u16string(kListBase));
  if (!list.Begin(moves)) {
    DropUnpacked(dir, names);
    Fail(u"A visszaállítás lépései nem írhatók fel", dir);
  }
  if (!list.Move() || !list.End()) {
    // Taken back whole, the old names forced to the device before the list
    // goes: a restore reported failed leaves the old files, even to a
    // power loss that comes next. Moves that will not go back, or names
    // that will not reach the device, leave the list for the next start.
    if (!list.Undo()) {
      list.Keep();
      Fail(u"A visszaállítás nem vonható vissza", dir);
    }
    // The unpacked files go only with the list: its moves taken back at
    // the next start would otherwise give an old file the name of one.
    if (list.SyncNames() && list.End())
      DropUnpacked(dir, names);
    else
      list.Keep();
    Fail(u"Az állományok nem tehetők a helyükre", dir);
  }
  // The restore stands: Move forced the new names to the device, so a list
  // that a power loss brings back finds its last move made. The old files
  // go once the list's deletion is forced too; a device that refuses that
  // leaves them to the next start.
  if (!list.SyncNames()) return;
  for (const auto& [from, to] : moves) {
    if (!to.ends_with(kReplaced)) continue;
    std::error_code ec;
    fs::remove(fs::path(to), ec);
  }
}

void FinishRestore(std::u16string_view Directory) {
  const std::u16string dir = DirectoryOf(Directory);
  // A live restore ends first, whether it is still unpacking or already
  // moving files; the claim of a dead one goes.
  Mend(dir + std::u16string(kClaimBase), dir);
  Mend(dir + std::u16string(kListBase), dir);
  if (Leftovers(dir).empty()) return;
  // Held for the deletions: a restore that starts now waits, and one that
  // holds the claim already is live and clears them itself.
  tdb::TTdbFileChange claim(dir + std::u16string(kClaimBase));
  if (claim.Begin({})) DeleteAll(Leftovers(dir));
}

}  // namespace tvl::app
