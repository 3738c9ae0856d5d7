// Paths, files, byte-range locks and time: the engine's thin layer over the
// operating system (platform/os).
//
// Paths are handled as the original platform's paths: "\" is the delimiter
// and "/" is accepted wherever a delimiter is looked for; a drive part is a
// letter and a colon ("C:") or a network share ("\\server\share"). A path is
// absolute when it starts with a delimiter or has a drive part, so a Linux
// path such as "/home/data" is absolute too. Where a routine adds a delimiter
// it adds "\"; the disk layer turns every "\" into "/". A drive or share path
// keeps its meaning for the path arithmetic but names nothing on a Linux
// disk: routines that reach the disk find no such file or directory there
// and create nothing ("path not found", 3, or "network path not found", 53).
//
// Open files are tvl::os::File objects (an owned descriptor); the engine
// routines below take them by reference. Positions are byte offsets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvl::os {
class File;
}

namespace tdb {

// ---------------------------------------------------------------------------
// Path arithmetic. These never raise and never touch the disk.

// The part up to the last delimiter or colon; that delimiter is dropped
// unless it follows another delimiter or a colon or starts the path, so
// "C:\" stays "C:\", "C:\a\b.dat" gives "C:\a" and "a.dat" gives "".
std::u16string dwExtractFileDir(std::u16string_view Path);

// True when Path starts with a delimiter or has a drive part; false for "".
bool dwIsAbsolutePath(std::u16string_view Path);

// FileName resolved against the directory Base: an empty FileName gives Base
// with a trailing delimiter; an absolute FileName is returned unchanged;
// otherwise one leading ".\" is dropped and each leading "..\" climbs one
// directory of Base (never above a root; a relative Base that runs out keeps
// the remaining "..\"), and the rest is appended with a delimiter.
std::u16string dwExpandRelativePath(std::u16string_view Base, std::u16string_view FileName);

// Splits Path into its directory with the trailing delimiter (or colon), the
// base name and the extension from the last "." of the file-name part, dot
// included (empty without a dot).
void dwSplitFileName(std::u16string_view Path, std::u16string& Dir, std::u16string& BaseName,
                     std::u16string& Ext);
// The base name of dwSplitFileName.
std::u16string dwExtractFileBaseName(std::u16string_view Path);
// Dir with a trailing delimiter (nothing when Dir is empty), the base name of
// FileName, then Ext.
std::u16string dwComposeFileName(std::u16string_view Dir, std::u16string_view FileName,
                                 std::u16string_view Ext);

// ---------------------------------------------------------------------------
// Directories. Failures leave the reason in the thread's last error.

// Path exists and is a directory (a link to a directory counts).
bool dwDirectoryExists(std::u16string_view Path);
// Name exists and is not a directory.
bool dwIsExistingFile(std::u16string_view Name);

// Creates Dir and its missing parents; true when Dir exists afterwards. An
// empty path, a root or a drive alone gives true without creating anything.
bool dwForceDirectories(std::u16string_view Dir);

// Deletes the files of Dir, and with Recurse its subdirectories with their
// contents; Dir itself stays. Returns false, deleting nothing, for a relative
// or empty path, a root (also one written as "/tmp/.." or "//"), a drive
// alone and a directory that does not exist or cannot be listed. Names
// starting with "." are hidden and left alone. A symbolic link inside Dir is
// removed as an entry (with Recurse only when it leads to a directory); what
// it points to is never touched. Dir itself may be a link: the caller named
// it. Raises EInOutError "Cannot delete file "%s"." or "Cannot remove
// directory "%s"." with the entry's name on disk when it cannot be removed.
bool dwClearDirectory(std::u16string_view Dir, bool Recurse);

// ---------------------------------------------------------------------------
// Open-file primitives.

// The file's size. Raises EInOutError "Windows cannot determine file size
// (%d)." with the system error code when the system cannot tell.
int64_t dwGetFileSize(const tvl::os::File& Handle);

// Sets the end of the file at Size (cutting or extending it); true on success.
bool dwSetFileSize(const tvl::os::File& Handle, int64_t Size);

// Locks bytes StartPos..EndPos-1 for this handle without waiting; false when
// another handle (of this or another process) holds any of them, when this
// handle holds one of them already, and for a range that is empty, ends
// before it starts or starts below 0 (last error 87). Every lock is
// exclusive; WriteLock has no effect.
bool dwLockFile(tvl::os::File& Handle, int32_t StartPos, int32_t EndPos, bool WriteLock);
// Releases a range locked with exactly these bounds; true on success.
bool dwUnlockFile(tvl::os::File& Handle, int32_t StartPos, int32_t EndPos, bool WriteLock);

// The calling thread's last system error code (the original platform's
// numbers: 2 file not found, 33 lock violation, 183 already exists, ...).
int32_t dwGetLastError();
void dwSetLastError(int32_t Code);

// ---------------------------------------------------------------------------
// Time.

// Milliseconds since the system started, wrapping after about 49.7 days.
uint32_t dwGetTickCount();
// Suspends the calling thread.
void dwSleep(uint32_t Milliseconds);

}  // namespace tdb
