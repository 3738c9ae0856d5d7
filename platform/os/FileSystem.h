// Paths, directories and file status.
//
// Paths are UTF-8. A backslash is taken as a delimiter and becomes "/" on
// disk, so "data\Motor.dat" and "data/Motor.dat" name the same file. A path
// that begins with a drive ("C:") names a drive this system does not have and
// fails with "path not found"; one that begins with two delimiters of which
// one is a backslash names a network share ("\\server\share") and fails with
// "network path not found". Relative paths are taken from the process's
// current directory. Failures return false and leave the reason in the
// thread's last error (Error.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvl::os {

// The path as the disk knows it; false (with the last error) for an empty
// path, a drive or share path, or a path with a zero byte.
bool ToNativePath(std::string_view Path, std::string& Native);

struct FileStatus {
  bool IsDirectory = false;
  bool IsSymlink = false;    // the name itself is a symbolic link
  int64_t Size = 0;          // bytes; 0 for directories
  int64_t ModifiedTime = 0;  // seconds since 1970-01-01 UTC
};

// Status of what Path names. With FollowLinks a symbolic link reports its
// target (and IsSymlink stays false); without it the link itself.
// requires: nothing; false with "file not found" or "path not found" when
// there is no such entry.
bool GetFileStatus(std::string_view Path, FileStatus& Status, bool FollowLinks = true);

struct DirEntry {
  std::string Name;          // without its directory
  bool IsDirectory = false;  // the entry leads to a directory (through a link too)
  bool IsSymlink = false;    // the entry itself is a symbolic link
  int64_t Size = 0;
  int64_t ModifiedTime = 0;  // seconds since 1970-01-01 UTC
};

// The entries of Directory, without "." and "..", in no particular order.
// Without FollowLink a Directory that is itself a symbolic link is refused
// ("The directory name is invalid."), so that a walk never leaves the tree
// it started in.
bool ListDirectory(std::string_view Directory, std::vector<DirEntry>& Entries,
                   bool FollowLink = true);
// The names of Directory's entries alone, as ListDirectory finds them but
// without asking for each entry's status: for a search by name in a large
// directory.
bool ListDirectoryNames(std::string_view Directory, std::vector<std::string>& Names);

// Creates one directory; "already exists" (183) when the name exists, "path
// not found" when its parent is missing.
bool CreateDirectory(std::string_view Path);
// Removes an empty directory; "directory not empty" (145) otherwise.
bool RemoveDirectory(std::string_view Path);
// Deletes a file; a symbolic link is removed, never its target. A directory
// is refused with "access denied".
bool DeleteFile(std::string_view Path);
// Gives a file or directory a new name; "already exists" (183) when NewPath
// exists, which is left untouched.
bool RenameFile(std::string_view OldPath, std::string_view NewPath);
// Gives a file NewPath as a second name; "already exists" (183) when NewPath
// exists. A file system without hard links refuses it.
bool LinkFile(std::string_view Path, std::string_view NewPath);
// Gives a file a new name in one step, replacing the file of that name when
// there is one: NewPath names the old file or the new one, never neither.
bool ReplaceFile(std::string_view OldPath, std::string_view NewPath);
// Forces the entries of Directory (names made, renamed or deleted in it) to
// the device: a rename or a new file survives a power loss only once its
// directory is synchronised. Empty Directory: the current one.
bool SyncDirectory(std::string_view Directory);

// The directory for temporary files: $TMPDIR when it is set and not empty,
// else "/tmp"; without a trailing delimiter (except the root itself).
std::string TempDirectory();

// The id of this process. Names of temporary files carry it: processes
// running at once never draw the same name then, whatever their random
// numbers.
int32_t ProcessId();

// The form in which the original platform's file system compared names: each
// character mapped to its upper case (Unicode simple mapping), so that two
// names with equal keys name the same file there. UTF-8 in and out; bytes
// that are not UTF-8 are kept as they are.
std::string NameCaseKey(std::string_view Name);

// Path as the disk spells it. A component that does not exist as written but
// whose directory holds an entry differing from it only in case takes that
// entry's spelling (the first in byte order when several do); from the first
// component without any such entry on, the rest stays as written. So an
// existing file is found whatever the case of its name, and a new one keeps
// the case it is given. OnDisk uses "/" as delimiter. False (with the last
// error) only for a path that ToNativePath refuses.
bool ResolveNameCase(std::string_view Path, std::string& OnDisk);

// The packed local date and time of the original platform's file system:
// date in the high word (years since 1980 << 9 | month << 5 | day), time in
// the low word (hour << 11 | minute << 5 | second / 2). Times before 1980
// give 1980-01-01 00:00:00.
int32_t DosDateTime(int64_t UnixTime);

}  // namespace tvl::os
