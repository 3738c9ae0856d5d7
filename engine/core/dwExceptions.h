// The run-time library's exceptions as the engine raises them. `Exception`
// stands for the library's base exception: a message and nothing else. The
// named platform exceptions keep their platform's messages (the thrower
// supplies them).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace tdb {

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  ~Exception() override = default;

  const std::u16string& Message() const noexcept { return FMessage; }
  // The message as UTF-8.
  const char* what() const noexcept override { return FWhat.c_str(); }

 protected:
  void SetMessage(std::u16string message);

 private:
  std::u16string FMessage;
  std::string FWhat;
};

#define TDB_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {              \
   public:                                \
    using Base::Base;                     \
  }

TDB_DECLARE_EXCEPTION(EListError, Exception);
TDB_DECLARE_EXCEPTION(EConvertError, Exception);
TDB_DECLARE_EXCEPTION(EOutOfMemory, Exception);
TDB_DECLARE_EXCEPTION(EStreamError, Exception);
TDB_DECLARE_EXCEPTION(EReadError, EStreamError);
TDB_DECLARE_EXCEPTION(EWriteError, EStreamError);
TDB_DECLARE_EXCEPTION(EFCreateError, EStreamError);
TDB_DECLARE_EXCEPTION(EFOpenError, EStreamError);

// Input/output failure with the operating system's error code.
class EInOutError : public Exception {
 public:
  EInOutError(std::u16string message, int32_t errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  int32_t ErrorCode;
};

#undef TDB_DECLARE_EXCEPTION

// Raises EListError "List index out of bounds (%d)".
[[noreturn]] void dwListIndexError(int32_t index);

}  // namespace tdb
