#include "engine/tables/TdbTransactionCommit.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "engine/core/TdbCommitMarker.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/tables/TdbBaseTable.h"
#include "platform/os/Error.h"

namespace tdb {

// Unique among the markers and links that may stand at once: drawn from
// the system's entropy, not the program's random sequence, whose draws the
// program's own numbers (a result entry's tag) take in turn; apart in each
// process and each commit of it all the same. The entropy is asked once a
// process: opening the source cost more than the rest of a commit's work
// outside the kernel. Each commit's count goes through a mix that maps
// distinct counts to distinct numbers, so that they stay apart in one
// process and unforeseeable between processes.
uint64_t TdbNewCommitId() {
  // A process forked after the first draw shares the seed: its number
  // keeps it apart. Kept, not asked at every commit; a forked child notes
  // its own.
  static std::atomic<uint64_t> process{0};
  static const uint64_t seed = [] {
    process.store(static_cast<uint64_t>(getpid()) << 40);
    ::pthread_atfork(nullptr, nullptr,
                     [] { process.store(static_cast<uint64_t>(getpid()) << 40); });
    std::random_device entropy;
    return (static_cast<uint64_t>(entropy()) << 32) | entropy();
  }();
  static std::atomic<uint64_t> count{0};
  uint64_t mixed = seed + count.fetch_add(1) * 0x9E3779B97F4A7C15u;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
  mixed ^= mixed >> 31;
  const uint64_t id = mixed ^ process.load();
  // 0 stands for no number in a redo record's tie.
  return id != 0 ? id : 1;
}

int16_t TdbWriteScopeMarker(TTdbServices& Services, std::u16string_view Name, uint64_t Id,
                            const std::vector<std::u16string>& Redos, bool Sync) {
  const std::u16string dir = dwExtractFileDir(Name);
  TdwFileSystem* fs = Services.DetermineFileSystem(dir);
  TTdbCommitMarker marker{Id, {}};
  for (const std::u16string& redo : Redos)
    marker.Logs.push_back(TdbCommitStoredName(dir, redo));
  const std::vector<uint8_t> data = TdbEncodeCommitMarker(marker);
  // Its name holds the call's number: no file took it before, and none
  // needs to be looked for under another spelling.
  const bool made =
      fs != nullptr && !data.empty() && TdbWriteCommitFile(*fs, Name, data, Sync, true);
  if (made && (!Sync || fs->SyncDirectory(dir))) return 0;
  if (made) fs->DeleteFile(Name);
  return Services.SetLastError(kTdbeFileWriteError, Name);
}

namespace {

std::u16string FileNamePart(std::u16string_view Name) {
  std::u16string dir, base, ext;
  dwSplitFileName(Name, dir, base, ext);
  return base + ext;
}

// The file system of a file named in a file on Fs in directory Dir: the
// same one when it lies beside it.
TdwFileSystem* FileSystemOf(TTdbServices& Services, TdwFileSystem& Fs, std::u16string_view Dir,
                            std::u16string_view Stored) {
  if (TdbCommitResolvedName(Dir, Stored) != Stored || Dir.empty()) return &Fs;
  return Services.DetermineFileSystem(dwExtractFileDir(Stored));
}

bool ReadLink(TdwFileSystem& Fs, std::u16string_view LinkName, TTdbCommitLink& Link) {
  std::vector<uint8_t> data;
  return TdbReadCommitFile(Fs, LinkName, data) && TdbDecodeCommitLink(data, Link);
}

// The marker a link names, when it stands with the link's number.
bool ReadLinkedMarker(TTdbServices& Services, TdwFileSystem& Fs, std::u16string_view LinkName,
                      const TTdbCommitLink& Link, TTdbCommitMarker& Marker,
                      TdwFileSystem*& MarkerFs, std::u16string& MarkerName) {
  const std::u16string dir = dwExtractFileDir(LinkName);
  MarkerName = TdbCommitResolvedName(dir, Link.Marker);
  MarkerFs = FileSystemOf(Services, Fs, dir, Link.Marker);
  if (MarkerFs == nullptr) return false;
  std::vector<uint8_t> data;
  return TdbReadCommitFile(*MarkerFs, MarkerName, data) && TdbDecodeCommitMarker(data, Marker) &&
         Marker.Id == Link.Id;
}

// One table of a commit over several: its log, link and their file system.
// The link, once written, stays held until it goes or the commit ends.
struct TPart {
  TTdbBaseTable* Table;
  TdwFileSystem* Fs;
  std::u16string Log;
  std::u16string Link;
  int32_t LinkHandle = -1;
  // The log is gone or emptied: the commit no longer needs its link.
  bool LogDone = false;
  bool Linked() const { return TdwFileSystem::IsValidHandle(LinkHandle); }
  // The link goes, held or not; false when it stays.
  bool DeleteLink() { return Fs->DeleteHeldFile(std::exchange(LinkHandle, -1), Link); }
  // The link stays, let go.
  void KeepLink() { Fs->CloseFile(std::exchange(LinkHandle, -1)); }
};

// The marker written, held until it goes.
struct TMarker {
  TdwFileSystem* Fs = nullptr;
  std::u16string Name;
  int32_t Handle = -1;
  bool Delete() { return Fs->DeleteHeldFile(std::exchange(Handle, -1), Name); }
};

// Writes the links and the marker. 0, or the failure with the last error
// set; nothing of it stands then. The renaming of the marker into place
// commits: the operating system keeps the links and the marker's bytes
// before it for a process that dies. Forced to the disk (each file, then
// their directories) only where a table of the commit forces its writes
// or lies on a network file system. The links and the marker are made
// under their names as written: the marker's hold the commit's number,
// which no file took before, and no link of another spelling is left
// beside a log (the log's start looked for one where one could be).
int16_t WriteMarker(TTdbServices& Services, std::vector<TPart>& Parts, TMarker& Marker) {
  const uint64_t id = TdbNewCommitId();
  TdwFileSystem& markerFs = *Parts.front().Fs;
  Marker.Fs = &markerFs;
  Marker.Name = TdbCommitMarkerName(Parts.front().Log, id);
  const std::u16string markerDir = dwExtractFileDir(Marker.Name);
  const std::u16string newName = TdbCommitMarkerNewName(Marker.Name);
  TTdbCommitMarker marker{id, {}};
  std::vector<std::pair<TdwFileSystem*, std::u16string>> dirs{{&markerFs, markerDir}};
  const bool force = std::any_of(Parts.begin(), Parts.end(),
                                 [](const TPart& Part) { return Part.Table->ForcesSideFiles(); });
  bool ok = true;
  for (TPart& part : Parts) {
    marker.Logs.push_back(TdbCommitStoredName(markerDir, part.Log));
    const std::u16string dir = dwExtractFileDir(part.Link);
    const std::vector<uint8_t> link =
        TdbEncodeCommitLink({id, TdbCommitStoredName(dir, Marker.Name)});
    if (ok && !link.empty()) {
      part.LinkHandle = TdbMakeCommitFile(*part.Fs, part.Link, link, force, true);
      // One left under this very name by a commit that could not remove
      // it is written over.
      if (!part.Linked() && part.Fs->GetLastError() == tvl::os::kErrorFileExists)
        part.LinkHandle = TdbMakeCommitFile(*part.Fs, part.Link, link, force, false);
    }
    ok = part.Linked();
    if (std::find(dirs.begin(), dirs.end(), std::make_pair(part.Fs, dir)) == dirs.end())
      dirs.emplace_back(part.Fs, dir);
  }
  const std::vector<uint8_t> data = TdbEncodeCommitMarker(marker);
  if (ok && !data.empty()) Marker.Handle = TdbMakeCommitFile(markerFs, newName, data, force, true);
  bool renamed = TdwFileSystem::IsValidHandle(Marker.Handle) &&
                 markerFs.RenameHeldFile(Marker.Handle, newName, Marker.Name);
  ok = renamed;
  // The links' names and the marker's stand on the disk together.
  for (const auto& [fs, dir] : dirs)
    ok = ok && (!force || fs->SyncDirectory(dir));
  if (ok) return 0;
  // Not committed. A marker renamed into place that cannot be taken away
  // again has made the transaction committed for every other process.
  if (renamed && !Marker.Delete() && markerFs.FileExists(Marker.Name)) return 0;
  if (!renamed && TdwFileSystem::IsValidHandle(Marker.Handle))
    markerFs.DeleteHeldFile(std::exchange(Marker.Handle, -1), newName);
  else
    markerFs.DeleteFile(newName);
  for (TPart& part : Parts)
    if (part.Linked()) part.DeleteLink();
  return Services.SetLastError(kTdbeFileWriteError, Marker.Name);
}

}  // namespace

int16_t TdbCommitTables(TTdbServices& Services, const std::vector<TTdbBaseTable*>& Tables) {
  std::vector<TPart> parts;
  for (TTdbBaseTable* table : Tables)
    if (table->HasRedoLog()) parts.push_back({table, nullptr, table->RedoLogFileName(), {}});
  if (parts.empty()) return 0;
  // One log is one file to erase: its erasure decides alone.
  if (parts.size() == 1) return parts.front().Table->CommitModifications();
  // The names checked after a failure mostly lie in one directory: it is
  // listed once for all.
  const TdwNameLookups lookups;
  int16_t result = 0;
  for (TPart& part : parts) {
    part.Link = TdbCommitLinkName(part.Log);
    part.Fs = Services.DetermineFileSystem(dwExtractFileDir(part.Table->FileName()));
    if (part.Fs == nullptr) result = Services.SetLastError(kTdbeFileWriteError, part.Log);
  }
  // Every table's pages reach their files first; a table that fails takes
  // its own changes back. Whether their files are still at their names is
  // asked of one look at the system's reports: the commit is one write.
  try {
    const TdwSameFileRound round;
    for (size_t i = 0; i < parts.size() && result == 0; ++i)
      result = parts[i].Table->PrepareCommit();
  } catch (const ETdbEngine& E) {
    result = Services.SetLastError(E);
  }
  TMarker marker;
  // However the commit ends, nothing it made stays held.
  struct TLetGo {
    std::vector<TPart>& Parts;
    TMarker& Marker;
    ~TLetGo() {
      // A file system whose close fails has let the files go all the same.
      try {
        for (TPart& part : Parts)
          if (part.Linked()) part.KeepLink();
        if (TdwFileSystem::IsValidHandle(Marker.Handle)) Marker.Fs->CloseFile(Marker.Handle);
      } catch (...) {
      }
    }
  } letGo{parts, marker};
  if (result == 0) result = WriteMarker(Services, parts, marker);
  if (result < 0) {
    // None of it stands: the others are rolled back too, and the first
    // failure is the one reported.
    const std::unique_ptr<ETdbEngine> error = Services.CreateLastErrorExc();
    for (TPart& part : parts) {
      try {
        if (part.Table->HasRedoLog()) part.Table->UndoModifications();
      } catch (const ETdbEngine&) {
      }
    }
    if (error) Services.SetLastError(*error);
    return result;
  }
  // Committed. A log that will not go keeps its link and the marker, and
  // is erased, not rolled back, by whoever takes it up.
  // A log whose erasure was refused is looked for under every spelling,
  // which lists its directory; one that went needs no look.
  // A log emptied and kept for its table's next transaction holds nothing
  // either: its link goes as a gone log's does, or the next transaction,
  // written into that log, would stand on this one's marker.
  bool erased = true;
  for (TPart& part : parts) {
    part.LogDone = part.Table->FinishCommit() || !part.Fs->FileExists(part.Log);
    erased = erased && part.LogDone;
  }
  if (!erased) {
    for (TPart& part : parts)
      if (part.LogDone && !part.DeleteLink()) part.Table->CommitLinkLeft();
    return 0;
  }
  // The marker first: links that outlive it tie nothing to anything, and
  // go before their tables' next logs are made.
  marker.Delete();
  for (TPart& part : parts)
    if (!part.DeleteLink()) part.Table->CommitLinkLeft();
  return 0;
}

bool TdbLogCommitted(TTdbServices& Services, TdwFileSystem& Fs, std::u16string_view LogName) {
  const std::u16string linkName = TdbCommitLinkName(LogName);
  TTdbCommitLink link;
  if (!ReadLink(Fs, linkName, link)) return false;
  TTdbCommitMarker marker;
  TdwFileSystem* markerFs = nullptr;
  std::u16string markerName;
  if (!ReadLinkedMarker(Services, Fs, linkName, link, marker, markerFs, markerName)) return false;
  const std::u16string own = FileNamePart(LogName);
  return std::any_of(marker.Logs.begin(), marker.Logs.end(),
                     [&own](const std::u16string& Log) { return FileNamePart(Log) == own; });
}

void TdbSettleCommitLink(TTdbServices& Services, TdwFileSystem& Fs, std::u16string_view LogName) {
  const std::u16string linkName = TdbCommitLinkName(LogName);
  TTdbCommitLink link;
  const bool read = ReadLink(Fs, linkName, link);
  if (!Fs.DeleteFile(linkName) || !read) return;
  TTdbCommitMarker marker;
  TdwFileSystem* markerFs = nullptr;
  std::u16string markerName;
  if (!ReadLinkedMarker(Services, Fs, linkName, link, marker, markerFs, markerName)) {
    // A marker that never stood: what its writer left of it goes.
    if (markerFs != nullptr) markerFs->DeleteFile(TdbCommitMarkerNewName(markerName));
    return;
  }
  // The marker stays while a link of its transaction is left: that log is
  // still to be erased on its word.
  const std::u16string markerDir = dwExtractFileDir(markerName);
  for (const std::u16string& stored : marker.Logs) {
    TdwFileSystem* fs = FileSystemOf(Services, *markerFs, markerDir, stored);
    TTdbCommitLink other;
    if (fs != nullptr &&
        ReadLink(*fs, TdbCommitLinkName(TdbCommitResolvedName(markerDir, stored)), other) &&
        other.Id == link.Id)
      return;
  }
  markerFs->DeleteFile(markerName);
}

}  // namespace tdb
