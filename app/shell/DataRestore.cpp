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
// Tries of the list while another workstation's restore holds it; each
// waits a second at most.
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

bool IsLeftover(const fs::path& Name) {
  const std::u16string name = Name.filename().u16string();
  return name.ends_with(kUnpacked) || name.ends_with(kReplaced);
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
  FinishRestore(dir);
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
  if (!list.Move()) {
    // Taken back whole, the old files stand and the unpacked ones go; a
    // move that will not go back leaves the list for the next start.
    if (!list.Undo()) {
      list.Keep();
      Fail(u"A visszaállítás nem vonható vissza", dir);
    }
    // The unpacked files go only with the list: its moves taken back at
    // the next start would otherwise give an old file the name of one.
    if (list.End()) DropUnpacked(dir, names);
    Fail(u"Az állományok nem tehetők a helyükre", dir);
  }
  if (!list.End()) {
    if (list.Undo() && list.End()) DropUnpacked(dir, names);
    Fail(u"Az állományok nem tehetők a helyükre", dir);
  }
  // The old files may go once the new names are on the device; until
  // then a power loss could bring the list back, and the next start could
  // take the moves back. Kept, they go at the next start.
  if (!list.SyncNames()) return;
  for (const auto& [from, to] : moves) {
    if (!to.ends_with(kReplaced)) continue;
    std::error_code ec;
    fs::remove(fs::path(to), ec);
  }
}

void FinishRestore(std::u16string_view Directory) {
  const std::u16string dir = DirectoryOf(Directory);
  const std::u16string listBase = dir + std::u16string(kListBase);
  int16_t mended = 1;
  for (int tries = 0; mended == 1 && tries < kListTries; ++tries)
    mended = tdb::TTdbFileChange::Mend(listBase);
  if (mended != 0) Fail(u"Egy megszakadt visszaállítás nem fejezhető be", dir);

  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator entry(fs::path(dir), ec), end; !ec && entry != end;
       entry.increment(ec))
    if (IsLeftover(entry->path())) leftovers.push_back(entry->path());
  if (leftovers.empty()) return;
  // Held meanwhile, the list keeps a restore that starts now from moving
  // files aside that these deletions would take; one that holds it already
  // clears them itself.
  tdb::TTdbFileChange hold(listBase);
  if (!hold.Begin({})) return;
  for (const fs::path& file : leftovers)
    fs::remove(file, ec);
  hold.End();
}

}  // namespace tvl::app
