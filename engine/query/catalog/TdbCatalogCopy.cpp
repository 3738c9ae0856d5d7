/*
 * Copies an open database into a new backup, either one compound file or a directory, and has a
 * single-file database compress itself. BackupDatabase flushes the tables, takes read locks and
 * copies file by file through the file system interface, so source and target may be different
 * kinds of storage. The locks last until the target is closed, and a failure removes what was
 * created. BackupDatabase reports failure by exception, CompressDatabase by result code.
 */
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/query/catalog/TdbCatalog.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "engine/core/TdbError.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalogInternal.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbBaseTable.h"

namespace tdb {

using catalog_internal::TableDirectory;

namespace {

// Copies the whole of Source (read through its file system without sharing
// restrictions) into a new file of the same base name in Target.
void CopyTableFile(TdwFileSystem& SourceFs, std::u16string_view Source, TdwFileSystem& Target,
                   std::u16string_view TargetName) {
  const int32_t out = Target.CreateFile(TargetName);
  if (out < 0) throw ETdbEngine(kTdbeFileWriteError, Source);
  // Closes a handle on every way out of the function. The catch is needed because an exception
  // leaving a destructor would end the program.
  struct TClose {
    TdwFileSystem& Fs;
    int32_t Handle;
    ~TClose() {
      try {
        Fs.CloseFile(Handle);
      } catch (...) {
        // The copy's own failure is the one that counts.
      }
    }
  } closeOut{Target, out};
  // The target's guard already exists here, so a source that does not open still gets the target
  // handle closed.
  const int32_t in = SourceFs.OpenFile(Source, kFmOpenRead | kFmShareDenyNone);
  if (in < 0) throw ETdbEngine(kTdbeFileReadError, Source);
  TClose closeIn{SourceFs, in};
  std::vector<std::byte> buffer(1 << 16);
  // Reads and writes share one position. With full reads, a file of 150000 bytes takes blocks of
  // 65536, 65536 and 18928, and the next read returns 0 and ends the loop.
  for (int64_t pos = 0;;) {
    const int32_t got = SourceFs.FileRead(in, pos, buffer);
    if (got < 0) throw ETdbEngine(kTdbeFileReadError, Source);
    if (got == 0) break;
    // A short write counts as a failure too, since going on would leave a hole in the copy.
    if (Target.FileWrite(out, pos, std::span<const std::byte>(buffer.data(), got)) != got)
      throw ETdbEngine(kTdbeFileWriteError, Source);
    pos += got;
  }
}

}  // namespace

void TTdbCatalog::BackupDatabase(TTdbDatabaseType DatabaseType,
                                 std::u16string_view BackupFilePath) {
  // The copy loop sees only relations that are registered and active, so tables not yet open would
  // be left out of the backup.
  if (FManagementLevel == tmlUnmanaged) OpenAllTables();
  // Kept for the whole run, so that the locks released are the ones acquired.
  const TTdbRltnIdxVector order = FAccessorSet->RltnIdxVector();
  // Cached pages reach the files before anything is copied. A table whose
  // flush fails has files without what it acknowledged (that waits in its
  // redo file, which is not copied): no backup is made of it.
  for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i)
    if (auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(i)); table && !table->Temporary)
      if (table->Flush(false) < 0) {
        // The flush's own cause, where it set one.
        if (const std::unique_ptr<ETdbEngine> cause = FServices.CreateLastErrorExc(); cause)
          throw *cause;
        throw ETdbEngine(kTdbeFileWriteError, table->StdName());
      }
  if (AcquireReadLocks(order) < 0) throw ETdbEngine(kTdbeNonCritical);
  std::unique_ptr<TdwFileSystem> target;
  std::filesystem::path created;  // what a failure removes again
  try {
    std::filesystem::path path(dwUtf16ToUtf8(BackupFilePath));
    if (DatabaseType == dbtSingleFile) {
      // "Backup" becomes "Backup.tdbd", while a name with an extension stays as given.
      if (!path.has_extension()) path += ".tdbd";
      const std::u16string name = dwUtf8ToUtf16(path.string());
      // Tested while created is still empty, so the handler does not delete a file that was there
      // before.
      if (std::filesystem::exists(path)) throw ETdbEngine(kTdbeFileExists, name);
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
      auto compound = std::make_unique<TdwCompoundFileIntf>();
      compound->SetFileName(name);
      compound->SetPageSize(8192);
      // Set before NewFile, so that a file it leaves half written is removed as well.
      created = path;
      compound->NewFile();
      target = std::move(compound);
    } else {
      if (std::filesystem::exists(path)) throw ETdbEngine(kTdbeFileExists, BackupFilePath);
      std::filesystem::create_directories(path);
      created = path;
      auto dir = std::make_unique<TdwOSFileSystem>();
      dir->SetBaseDirectory(BackupFilePath);
      target = std::move(dir);
    }
    target->Open();
    for (TTdbRltnIdx i = 1; i <= kTdbMaxRltnIdx; ++i) {
      auto* table = dynamic_cast<TTdbBaseTable*>(GetRelation(i));
      if (table == nullptr || !table->Active() || table->Temporary) continue;
      TStringList files;
      table->GetFileNames(files);
      TdwFileSystem* source = FServices.DetermineFileSystem(TableDirectory(*table));
      if (source == nullptr) source = FServices.DataFileSystem();
      for (int32_t f = 0; f < files.Count(); ++f) {
        // The table may list names for which no file exists; those are passed over.
        if (!source->FileExists(files[f])) continue;
        std::u16string dir, base, ext;
        dwSplitFileName(files[f], dir, base, ext);
        // Only base name and extension are kept, so files from different source directories all
        // land directly under the backup's root.
        CopyTableFile(*source, files[f], *target,
                      dwExpandRelativePath(DatabaseType == dbtSingleFile ? u"\\" : BackupFilePath,
                                           base + ext));
      }
    }
    // Closed inside the try block: a target that fails to close is treated as a failed backup.
    target->Close();
  } catch (...) {
    ReleaseReadLocks(order);
    try {
      if (target) target->Close();
    } catch (...) {
    }
    // Destroyed before the removal, because a file still held open can refuse deletion on some
    // platforms.
    target.reset();
    // No partial copy may pose as a backup.
    std::error_code ignored;
    // This overload reports trouble through the error code, so the original exception is the one
    // rethrown. Parent directories made along the way stay.
    if (!created.empty()) std::filesystem::remove_all(created, ignored);
    throw;
  }
  ReleaseReadLocks(order);
}

int16_t TTdbCatalog::CompressDatabase() {
  auto* compound = dynamic_cast<TdwCompoundFileIntf*>(FServices.DataFileSystem());
  // Other storage has nothing to compress, which counts as success.
  if (FServices.DatabaseType() != dbtSingleFile || compound == nullptr) return 0;
  CloseUnneededTables(false, true);
  try {
    compound->Compress();
  } catch (const EInOutError&) {
    // The comma discards what SetLastError returns: the detail stays in the services object and
    // the caller gets the general engine error.
    return FServices.SetLastError(kTdbeFileWriteError, {FormatArg(compound->FileName())}),
           kTdbrEngineError.Value();
  } catch (const EdwCompoundFileError&) {
    return FServices.SetLastError(kTdbeFileWriteError, {FormatArg(compound->FileName())}),
           kTdbrEngineError.Value();
  } catch (const ETdbEngine& E) {
    return FServices.SetLastError(E), kTdbrEngineError.Value();
  }
  return 0;
}

}  // namespace tdb
