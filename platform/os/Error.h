// Error numbers of the original platform. Every operation of this layer that
// fails leaves one of these in the calling thread's last error, whatever the
// POSIX call below it reported, so that callers test the same numbers and show
// the same texts as on the original platform.
#pragma once

#include <cstdint>
#include <string>

namespace tvl::os {

inline constexpr int32_t kErrorSuccess = 0;
inline constexpr int32_t kErrorInvalidFunction = 1;
inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorPathNotFound = 3;
inline constexpr int32_t kErrorTooManyOpenFiles = 4;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorInvalidHandle = 6;
inline constexpr int32_t kErrorNotEnoughMemory = 8;
inline constexpr int32_t kErrorNotSameDevice = 17;
inline constexpr int32_t kErrorNoMoreFiles = 18;
inline constexpr int32_t kErrorWriteProtect = 19;
inline constexpr int32_t kErrorGenFailure = 31;
inline constexpr int32_t kErrorSharingViolation = 32;
inline constexpr int32_t kErrorLockViolation = 33;
inline constexpr int32_t kErrorHandleEof = 38;
inline constexpr int32_t kErrorNotSupported = 50;
inline constexpr int32_t kErrorBadNetPath = 53;
inline constexpr int32_t kErrorFileExists = 80;
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorDiskFull = 112;
inline constexpr int32_t kErrorInvalidName = 123;
inline constexpr int32_t kErrorNegativeSeek = 131;
inline constexpr int32_t kErrorDirNotEmpty = 145;
inline constexpr int32_t kErrorNotLocked = 158;
inline constexpr int32_t kErrorBusy = 170;
inline constexpr int32_t kErrorAlreadyExists = 183;
inline constexpr int32_t kErrorFilenameTooLong = 206;
inline constexpr int32_t kErrorFileTooLarge = 223;
inline constexpr int32_t kErrorDirectory = 267;
inline constexpr int32_t kErrorIoDevice = 1117;
inline constexpr int32_t kErrorNoAssociation = 1155;
inline constexpr int32_t kErrorNoSystemResources = 1450;
inline constexpr int32_t kErrorTimeout = 1460;
inline constexpr int32_t kErrorCantResolveFilename = 1921;

// The calling thread's last error. Operations of this layer set it when they
// fail and leave it alone when they succeed.
int32_t GetLastError();
void SetLastError(int32_t Code);

// The platform's number for a POSIX errno value. ENOENT gives "file not
// found"; callers that know a directory of the path is missing say "path not
// found" themselves. Values without a counterpart give kErrorGenFailure.
int32_t ErrorFromErrno(int Errno);

// Sets the last error from errno and returns it.
int32_t SetLastErrorFromErrno();

// The platform's text for Code, e.g. "The system cannot find the file
// specified." for 2; "System error %d." for a number it has no text for.
std::string ErrorMessage(int32_t Code);

}  // namespace tvl::os
