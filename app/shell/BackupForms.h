// Backup and restore of the 96 data files through a ZIP archive, and the
// backup log M_Naplo.txt: the backup window TForm242, the restore window
// TForm243 and the log viewer TForm244.
//
// All three work in the database's location (the data module's connection),
// so the archive always holds the live files and the restore writes them
// back where the program reads them.
//
// Safety beyond the plain copy:
// - while the archive is written, each table is locked against writers
//   through a connection of the backup's own, so no workstation changes a
//   table half-way into the archive;
// - the restore needs the sole use of the database (every table opens
//   exclusively) and unpacks the archive beside the data files first: only
//   an archive of known data-file names that unpacks whole replaces
//   anything, and it replaces them as one change (DataRestore.h).
//
// Used on the user-interface thread only.
#pragma once

#include <string>
#include <string_view>

namespace tvl::app {

class TFormRegistry;

// The log file's name in the database directory.
inline constexpr std::u16string_view kBackupLogName = u"M_Naplo.txt";

// The database directory of the data module with a trailing "/"; the
// current directory's when there is no data module.
std::u16string DatabaseDirectory();

// Whether Path names a file the program keeps in the database directory:
// the tables, indexes, memos and blobs, the control file and the engine's
// companion files (locks, journals, logs), all named with an extension that
// begins with ".tdb", and the backup log. Such a name is refused as the
// backup's archive and as any export's file: both empty the file before
// they write it, and the table would lose its rows or the log its entries.
bool IsDatabaseFile(std::u16string_view Path);

// The log's text as the viewer shows it: its lines in the system's code
// page, each ended by LF or CR LF (the last may lack it), joined by line
// breaks; Count is the number of lines.
std::u16string BackupLogText(std::string_view Bytes, int& Count);

// Gives TForm242, TForm243 and TForm244 their real factories.
void RegisterBackupForms(TFormRegistry& Registry);

}  // namespace tvl::app
