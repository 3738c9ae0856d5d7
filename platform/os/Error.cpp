/*
 * Keeps a last error number for each thread, turns POSIX errno values into the platform's numbers,
 * and turns those numbers into English text. After a failed call, SetLastErrorFromErrno translates
 * errno through ErrorFromErrno and stores the result, while a caller that knows a better number
 * stores it with SetLastError. ErrorMessage works from the number it is given and reads neither
 * errno nor the stored value.
 */
#include "platform/os/Error.h"

#include <cerrno>
#include <cstdio>

namespace tvl::os {

namespace {

// One slot per thread, so a failure on one thread cannot replace the number another is about to
// read; a new thread starts with success.
thread_local int32_t tLastError = kErrorSuccess;

struct MessageEntry {
  int32_t Code;
  const char* Text;
};

// Searched from the top, so the order is free as long as no code appears twice. A new constant
// without an entry here still gets the numbered text of ErrorMessage.
constexpr MessageEntry kMessages[] = {
    {kErrorSuccess, "The operation completed successfully."},
    {kErrorInvalidFunction, "Incorrect function."},
    {kErrorFileNotFound, "The system cannot find the file specified."},
    {kErrorPathNotFound, "The system cannot find the path specified."},
    {kErrorTooManyOpenFiles, "The system cannot open the file."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {kErrorNotSameDevice, "The system cannot move the file to a different disk drive."},
    {kErrorNoMoreFiles, "There are no more files."},
    {kErrorWriteProtect, "The media is write protected."},
    {kErrorGenFailure, "A device attached to the system is not functioning."},
    {kErrorSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {kErrorLockViolation,
     "The process cannot access the file because another process has locked a portion of the "
     "file."},
    {kErrorHandleEof, "Reached the end of the file."},
    {kErrorNotSupported, "The request is not supported."},
    {kErrorBadNetPath, "The network path was not found."},
    {kErrorFileExists, "The file exists."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorDiskFull, "There is not enough space on the disk."},
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kErrorNegativeSeek,
     "An attempt was made to move the file pointer before the beginning of the file."},
    {kErrorDirNotEmpty, "The directory is not empty."},
    {kErrorNotLocked, "The segment is already unlocked."},
    {kErrorBusy, "The requested resource is in use."},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
    {kErrorFilenameTooLong, "The filename or extension is too long."},
    {kErrorFileTooLarge, "The file size exceeds the limit allowed and cannot be saved."},
    {kErrorDirectory, "The directory name is invalid."},
    {kErrorIoDevice, "The request could not be performed because of an I/O device error."},
    {kErrorNoAssociation,
     "No application is associated with the specified file for this operation."},
    {kErrorNoSystemResources,
     "Insufficient system resources exist to complete the requested service."},
    {kErrorTimeout, "This operation returned because the timeout period expired."},
    {kErrorCantResolveFilename, "The name of the file cannot be resolved by the system."},
};

}  // namespace

int32_t GetLastError() {
  return tLastError;
}

void SetLastError(int32_t Code) {
  tLastError = Code;
}

// Several errno values share one result, so the cause cannot be recovered from it. Callers that
// need a finer distinction test errno first, as File::Lock does to report EACCES from a refused
// lock as a lock violation instead of access denied.
int32_t ErrorFromErrno(int Errno) {
  switch (Errno) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EPERM:
    case EACCES:
    case EISDIR:  // opening a directory as a file
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case ETXTBSY:
      return kErrorSharingViolation;
    case EAGAIN:
    case EDEADLK:
      return kErrorLockViolation;
    // Linux gives EOPNOTSUPP the same value, so it lands here too and cannot have a label of its
    // own.
    case ENOTSUP:
      return kErrorNotSupported;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
    case EFAULT:
    case ESPIPE:
    case EOVERFLOW:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EILSEQ:
      return kErrorInvalidName;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EBUSY:
      return kErrorBusy;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case EFBIG:
      return kErrorFileTooLarge;
    case EIO:
      return kErrorIoDevice;
    case ENOLCK:
      return kErrorNoSystemResources;
    case ETIMEDOUT:
      return kErrorTimeout;
    case ELOOP:
      return kErrorCantResolveFilename;
    default:
      return kErrorGenFailure;
  }
}

// Call it directly after the failure, before another call can change errno. With errno 0 it would
// store success, which is why File::Write sets ENOSPC itself when pwrite returns 0.
int32_t SetLastErrorFromErrno() {
  int32_t code = ErrorFromErrno(errno);
  tLastError = code;
  return code;
}

std::string ErrorMessage(int32_t Code) {
  for (const MessageEntry& entry : kMessages)
    if (entry.Code == Code) return entry.Text;
  // The longest result, for a negative ten-digit number, takes 13 + 11 + 1 characters and the
  // terminator, 26 bytes, so the text is never cut.
  char text[48];
  std::snprintf(text, sizeof text, "System error %d.", static_cast<int>(Code));
  return text;
}

}  // namespace tvl::os
