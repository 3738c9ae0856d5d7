#include "engine/core/TdbServices.h"

#include <algorithm>

#include "engine/core/TdbDate.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbSorter.h"
#include "engine/core/TdbStack.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwUnicode.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace tdb {

namespace {

constexpr int16_t kMaxLogLevel = 4;
constexpr int32_t kLogGenerations = 5;

bool IsDelimiter(char16_t C) {
  return C == u'\\' || C == u'/';
}

std::u16string TabsToBlanks(std::u16string_view Text) {
  std::u16string result(Text);
  std::replace(result.begin(), result.end(), u'\t', u' ');
  return result;
}

uint16_t ToWord(int64_t Value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(Value, 0, 65535));
}

// The template of Code formatted with Args. Codes without a template keep
// the first argument as their message, so that nothing stored is empty.
std::u16string ErrorMessage(int16_t Code, std::span<const FormatArg> Args) {
  std::u16string_view pattern = TdbErrorTemplate(Code);
  if (pattern.empty()) {
    if (!Args.empty() && Args[0].GetKind() == FormatArg::Kind::Str)
      return std::u16string(Args[0].AsStr());
    return {};
  }
  std::u16string message;
  if (!TryFormat(pattern, Args, message))
    message = u"Invalid error message: " + std::u16string(pattern);
  return message;
}

// The local date and time of a log line.
std::u16string LogTimeText() {
  TTdbTimeStamp now;
  try {
    TdbDateTimeToTimeStamp(now, TdbNow());
  } catch (const ETdbEngine&) {
    return u"?";
  }
  int32_t year, month, day, hour, minute, msec, second;
  TdbDecodeDate(now.Date, year, month, day);
  TdbDecodeTimeMSec(now.Time, hour, minute, msec, second);
  return Format(u"%.4d.%.2d.%.2d. %d:%.2d:%.2d", {year, month, day, hour, minute, second});
}

// Where the session's own tables live in memory: below the process
// information of the system, where no file can ever be made, so the name
// stands for no file on disk.
constexpr std::u16string_view kMemoryDirectory = u"/proc/self/tdb-memory";
// What the session's tables may hold in memory together before a table
// moves to disk.
constexpr int64_t kMemoryBound = int64_t{32} << 20;

bool FileExists(const std::string& Path) {
  tvl::os::FileStatus status;
  return tvl::os::GetFileStatus(Path, status, false) && !status.IsDirectory;
}

}  // namespace

TTdbServices::TTdbServices(int16_t SessionHdl)
    : FSessionHdl(SessionHdl),
      FStack(std::make_unique<TTdbStack>()),
      FSorter(std::make_unique<TTdbSorter>(FStack.get())),
      FMemoryFileSystem(std::make_unique<TdwMemoryFileSystem>(
          kMemoryDirectory, dwUtf8ToUtf16(tvl::os::TempDirectory()), kMemoryBound)) {}

TTdbServices::~TTdbServices() {
  try {
    if (FLogLevel > 0) SetLogLevel(0);
  } catch (...) {
    CloseLog();
  }
}

TTdbIndexFindOptions TTdbServices::AutoCreateIndexesOption() const {
  return FAutoCreateIndexes ? TdbOptionBit(tifoCreate) : TTdbIndexFindOptions{0};
}

void TTdbServices::SetPrivateDir(std::u16string_view Value) {
  std::u16string dir(Value);
  if (dir.empty()) dir = dwUtf8ToUtf16(tvl::os::TempDirectory());
  if (dir.empty() || !IsDelimiter(dir.back())) {
    // Keep the style of the path: a Linux path gets "/", any other "\".
    const bool slashes =
        dir.find(u'/') != std::u16string::npos && dir.find(u'\\') == std::u16string::npos;
    dir += slashes ? u'/' : u'\\';
  }
  FPrivateDir = std::move(dir);
  FMemoryFileSystem->SetSpillDirectory(FPrivateDir);
}

void TTdbServices::SetLockFileSystem(std::unique_ptr<TdwFileSystem> Value) {
  FLockFileSystem = std::move(Value);
}

TdwFileSystem* TTdbServices::DetermineFileSystem(std::u16string_view Directory) const {
  if (FMemoryFileSystem->Holds(Directory)) return FMemoryFileSystem.get();
  if (!Directory.empty() && IsDelimiter(Directory.back())) Directory.remove_suffix(1);
  return Directory.empty() ? FDataFileSystem : FOSFileSystem;
}

// ---------------------------------------------------------------------------
// Last error.

bool TTdbServices::StoreError(int16_t Code, std::u16string_view Message) {
  // 9999 points at the error stored before; only when there is none does it
  // stand for itself, so that the failure is not answered as success.
  if (Code == kTdbeNonCritical && FLastErrorCode != 0) return false;
  FLastErrorCode = Code;
  FLastErrorMsg = Message.empty() && Code == kTdbeNonCritical
                      ? std::u16string(TdbErrorTemplate(kTdbeNonCritical))
                      : std::u16string(Message);
  if (Code != kTdbeRecordNotFound) {
    // The error is stored whatever becomes of its log line: this runs where
    // an operation turns its failure into a result and must not raise.
    try {
      LogMessage(2, Format(u"Error %d", {Code}), FLastErrorMsg);
    } catch (const Exception&) {
    }
  }
  return true;
}

int16_t TTdbServices::SetLastError(int16_t Code, std::u16string_view Description) {
  if (Code == kTdbeNonCritical) {
    StoreError(Code, Description);
    return Result();
  }
  const FormatArg arg(Description);
  StoreError(Code, ErrorMessage(Code, std::span<const FormatArg>(&arg, 1)));
  return Result();
}

int16_t TTdbServices::SetLastError(int16_t Code, std::span<const FormatArg> Args) {
  StoreError(Code, ErrorMessage(Code, Args));
  return Result();
}

int16_t TTdbServices::SetLastError(const ETdbEngine& Exc) {
  if (const auto* compilerError = dynamic_cast<const ETdbCompilerError*>(&Exc))
    return SetLastCompilerError(*compilerError);
  StoreError(Exc.Code(), Exc.Message());
  return Result();
}

int16_t TTdbServices::SetLastCompilerError(const ETdbCompilerError& Exc) {
  if (StoreError(Exc.Code(), Exc.Message())) {
    FLastErrorUnitName = Exc.ErrorUnitName();
    FLastErrorLine = TabsToBlanks(Exc.ErrorLine());
    FLastErrorLineNo = ToWord(Exc.ErrorLineNo());
    FLastErrorPos = ToWord(Exc.ErrorCharNo());
  }
  return Result();
}

void TTdbServices::SetErrorPlace(int32_t Position, std::u16string_view Expression) {
  FLastErrorLine = TabsToBlanks(Expression);
  FLastErrorPos = ToWord(Position);
}

int16_t TTdbServices::SetLastErrorMsgPos(int16_t Code, std::u16string_view Msg, int32_t Position,
                                         std::u16string_view Expression) {
  if (StoreError(Code, Msg)) SetErrorPlace(Position, Expression);
  return Result();
}

int16_t TTdbServices::SetLastErrorPos(int16_t Code, std::u16string_view Description,
                                      int32_t Position, std::u16string_view Expression,
                                      bool /*Overwrite*/) {
  std::u16string message(Description);
  if (Code != kTdbeNonCritical) {
    const FormatArg arg(Description);
    message = ErrorMessage(Code, std::span<const FormatArg>(&arg, 1));
  }
  if (StoreError(Code, message)) SetErrorPlace(Position, Expression);
  return Result();
}

void TTdbServices::ClearLastError() {
  FLastErrorCode = 0;
  FLastErrorMsg.clear();
  FLastErrorLine.clear();
  FLastErrorPos = 0;
}

std::unique_ptr<ETdbEngine> TTdbServices::CreateLastErrorExc() const {
  if (FLastErrorCode <= 0) return nullptr;
  return std::make_unique<ETdbEngine>(ETdbEngine::CreateMsg(FLastErrorCode, FLastErrorMsg));
}

// ---------------------------------------------------------------------------
// Session log.

std::u16string TTdbServices::LogFileName(int32_t Generation) const {
  return FPrivateDir + Format(u"TdbLog%d_%.2d.txt", {static_cast<int64_t>(FStation), Generation});
}

int16_t TTdbServices::SetLogLevel(int16_t Value) {
  if (FLogLevel == 0 && Value > 0) {
    for (int32_t generation = kLogGenerations; generation >= 1; --generation) {
      const std::string name = dwUtf16ToUtf8(LogFileName(generation));
      if (!FileExists(name)) continue;
      if (generation == kLogGenerations)
        tvl::os::DeleteFile(name);
      else
        tvl::os::RenameFile(name, dwUtf16ToUtf8(LogFileName(generation + 1)));
    }
    const std::u16string current = LogFileName(1);
    auto file = std::make_unique<tvl::os::File>();
    if (!file->Open(dwUtf16ToUtf8(current), tvl::os::FileAccess::ReadWrite,
                    tvl::os::FileCreate::CreateAlways))
      return SetLastError(kTdbeFileWriteError, current);
    FLogFile = std::move(file);
    FLogSize = 0;
    FLogLevel = std::min(Value, kMaxLogLevel);
    try {
      LogMessage(1, u"Services", u"DuzudOZ log file opened");
    } catch (const EInOutError&) {
      CloseLog();
      return SetLastError(kTdbeFileWriteError, current);
    }
    return 0;
  }
  if (FLogLevel > 0 && Value <= 0) {
    try {
      LogMessage(1, u"Services", u"DuzudOZ log file closed");
    } catch (...) {
      CloseLog();
      throw;
    }
    CloseLog();
    return 0;
  }
  FLogLevel = std::clamp<int16_t>(Value, 0, kMaxLogLevel);
  return 0;
}

void TTdbServices::CloseLog() {
  FLogLevel = 0;
  FLogFile.reset();
  FLogSize = 0;
}

void TTdbServices::LogMessage(int16_t Level, std::u16string_view SubSystem,
                              std::u16string_view MsgText) {
  if (FLogLevel <= 0 || FLogLevel < Level || !FLogFile) return;
  const std::u16string line = Format(
      u"%12s %2d %20s %s\r\n", {LogTimeText(), static_cast<int32_t>(Level), SubSystem, MsgText});
  const std::string bytes = tvl::locale::ToSystemAnsi(line);
  const int32_t written =
      FLogFile->Write(FLogSize, std::as_bytes(std::span(bytes.data(), bytes.size())));
  if (written != static_cast<int32_t>(bytes.size())) {
    const int32_t code = written < 0 ? tvl::os::GetLastError() : tvl::os::kErrorDiskFull;
    throw EInOutError(Format(u"I/O error %d", {code}), code);
  }
  FLogSize += written;
}

// ---------------------------------------------------------------------------
// Factories and call-backs.

std::unique_ptr<TTdbCalculation> TTdbServices::CreateCalculation(TTdbExpressionSyntax Kind,
                                                                 std::u16string_view Source) {
  if (!OnCreateCalculation) TdbRaise(kTdbeFeatureNotSupported, u"calculations");
  return OnCreateCalculation(Kind, Source);
}

std::unique_ptr<TTdbCondition> TTdbServices::CreateCondition(TTdbExpressionSyntax Kind,
                                                             std::u16string_view Source) {
  if (!OnCreateCondition) TdbRaise(kTdbeFeatureNotSupported, u"conditions");
  return OnCreateCondition(Kind, Source);
}

namespace {

// The syntax and text of a stored expression of a table level.
TTdbExpressionSyntax StoredSyntax(std::u16string_view& Source, int16_t TableLevel) {
  if (TableLevel <= 4) return tesVuzezIV;
  if (!Source.empty() && Source.front() == u'@') {
    Source.remove_prefix(1);
    return tesVuzezIV;
  }
  return tesZidarAZE;
}

std::u16string StoredForm(TTdbExpressionSyntax Syntax, const std::u16string& Source,
                          int16_t TableLevel) {
  if (TableLevel > 4 && Syntax == tesVuzezIV) return u"@" + Source;
  return Source;
}

}  // namespace

std::unique_ptr<TTdbCalculation> TTdbServices::CreateCalculation(std::u16string_view Source,
                                                                 int16_t TableLevel) {
  const TTdbExpressionSyntax kind = StoredSyntax(Source, TableLevel);
  return CreateCalculation(kind, Source);
}

std::unique_ptr<TTdbCondition> TTdbServices::CreateCondition(std::u16string_view Source,
                                                             int16_t TableLevel) {
  const TTdbExpressionSyntax kind = StoredSyntax(Source, TableLevel);
  return CreateCondition(kind, Source);
}

std::u16string TTdbServices::GetCalculationDef(const TTdbCalculation* Calculation,
                                               int16_t TableLevel) {
  if (!Calculation) return {};
  return StoredForm(Calculation->Kind(), Calculation->Source(), TableLevel);
}

std::u16string TTdbServices::GetConditionDef(const TTdbCondition* Condition, int16_t TableLevel) {
  if (!Condition) return {};
  return StoredForm(Condition->Syntax(), Condition->Source(), TableLevel);
}

TTdbRltnIdx TTdbServices::FindRltnIdx(std::u16string_view TableName) {
  if (!OnFindRltnIdx) TdbRaise(kTdbeFeatureNotSupported, u"relation lookup");
  return OnFindRltnIdx(TableName);
}

int16_t TTdbServices::CalcRltnHdl(TTdbRltnIdx RltnIdx) {
  if (!OnCalcRltnHdl) TdbRaise(kTdbeFeatureNotSupported, u"relation handles");
  return OnCalcRltnHdl(RltnIdx);
}

// ---------------------------------------------------------------------------
// Others.

// Keys given to the session are handled differently from a table's cryptor
// (TdwCryptor::CreateEncryption): temProtection gives no object here (the
// cryptor's check-only method gives a pass-through one), and temClassic
// above level 3 is keyed with the hash of the whole key text, where the
// cryptor's emClassic5 hashes only the code after the last ";"; up to
// level 3 the text after the first ";" is hashed, where the cryptor's
// emClassic1 takes the code after the last ";" as the key itself. An
// object made here therefore does not decipher what a cryptor of the same
// key text enciphered with a classic method; table files are always read
// through their cryptor.
std::unique_ptr<TTdbEncryption> TTdbServices::CreateEncryption(
    TTdbEncryptionMethod EncryptionMethod, std::u16string_view Key, int16_t Level) {
  if (EncryptionMethod != temNone && Key.empty()) return nullptr;
  switch (EncryptionMethod) {
    case temNone:
      return std::make_unique<TTdbNoEncryption>();
    case temClassic: {
      if (Level > 3) return std::make_unique<TTdbFastEncryption>(dwKeyHash(Key));
      const size_t separator = Key.find(u';');
      if (separator == std::u16string_view::npos) return nullptr;
      return std::make_unique<TTdbFastEncryption>(dwKeyHash(Key.substr(separator + 1)));
    }
    case temFastEncrypt:
      return std::make_unique<TTdbFastEncryption>(dwKeyHash(Key));
    case temBlowfish:
      return std::make_unique<TTdbBlowfishEncryption>(Key);
    case temRijndael:
      return std::make_unique<TTdbRijndaelEncryption>(Key);
    default:  // temProtection (no cipher object), temDefault, unknown
      return nullptr;
  }
}

std::string TTdbServices::MaximumStringL(int32_t Len) {
  return std::string(static_cast<size_t>(std::max(Len, 0)), '\x7F');
}

std::u16string TTdbServices::MaximumStringW(int32_t Len, bool /*Unicode*/) {
  return std::u16string(static_cast<size_t>(std::max(Len, 0)), u'\x7F');
}

}  // namespace tdb
