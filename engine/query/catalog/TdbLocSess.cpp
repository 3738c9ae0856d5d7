/*
 * Implements a session that runs inside the process and turns the location stored in its catalog
 * into an open database. Initialize builds the services, interpreter, program and catalog, which
 * last until Uninitialize; OpenDb adds what belongs to one open database (file systems, expression
 * environment, run-time context) and CloseDb takes just that away again. The data and OS file
 * systems are borrowed from the process-wide page manager under resolved paths, so sessions
 * working on the same place share one object. Creating a managed database and deleting one work
 * through the same OpenDb and CloseDb, after storing the location in the catalog.
 */
#include "engine/query/catalog/TdbLocSess.h"

#include <atomic>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <typeinfo>

#include "engine/core/TdbData.h"
#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbError.h"
#include "engine/core/TdbErrorCodes.h"
#include "engine/core/TdbFieldCodec.h"
#include "engine/core/TdbPageMan.h"
#include "engine/core/TdbResultCodes.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwCompoundFileIntf.h"
#include "engine/core/dwExceptions.h"
#include "engine/core/dwFileSystem.h"
#include "engine/core/dwFiles.h"
#include "engine/core/dwFormat.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/tpl/TplBase.h"
#include "engine/query/tpl/TplCompiler.h"
#include "engine/query/tpl/TplDatabase.h"
#include "engine/query/tpl/TplInterpreter.h"
#include "engine/query/tpl/TplSystem.h"
#include "platform/os/Random.h"

namespace tdb {

namespace {

// Not owned. Atomic because one thread may install a source while sessions on other threads poll
// it in UserBreak.
std::atomic<TTdbBreakSource*> GBreakSource{nullptr};

std::u16string ExtensionOf(std::u16string_view Path) {
  std::u16string dir, base, ext;
  dwSplitFileName(Path, dir, base, ext);
  return ext;
}

}  // namespace

// The swap is one atomic step, so the caller can put the returned source back later. A thread
// inside UserBreak may have loaded the old pointer just before the swap, so the old source must
// not be destroyed while such a call can still run.
TTdbBreakSource* TdbSetBreakSource(TTdbBreakSource* Source) {
  return GBreakSource.exchange(Source);
}

// With working directory "/srv", "Parts\..\Stock\" becomes "/srv/Parts/../Stock/" and ends as
// "/srv/Stock" when no links are involved. An empty path gives the working directory, which is how
// an empty catalog location opens a directory database there.
std::u16string TdbResolvePath(std::u16string_view Path) {
  namespace fs = std::filesystem;
  std::string text = dwUtf16ToUtf8(Path);
  // Done before the path object is built: on POSIX systems a backslash is an ordinary character
  // and would not separate components.
  for (char& c : text)
    if (c == '\\') c = '/';
  std::error_code ec;
  fs::path path(text);
  if (!path.is_absolute()) path = fs::current_path(ec) / path;
  // The weak form accepts a path whose last parts do not exist yet, which CreateDatabaseStorage
  // needs for a container still to be written. If it fails, the fallback only tidies the text and
  // leaves symbolic links unresolved.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path.lexically_normal();
  std::string result = resolved.string();
  // The size test keeps the root "/" from shrinking to an empty string.
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return dwUtf8ToUtf16(result);
}

TTdbLocalSession* GetLocalSession(int16_t SessionHdl) {
  TTdbSession* session = GetSessionByHandle(SessionHdl);
  if (session == nullptr) return nullptr;
  // The pointer form of the cast yields nullptr on a mismatch, so the exception is raised by hand;
  // nullptr stays reserved for an empty slot.
  auto* local = dynamic_cast<TTdbLocalSession*>(session);
  if (local == nullptr) throw std::bad_cast();
  return local;
}

TTdbLocalSession::TTdbLocalSession() = default;

TTdbLocalSession::~TTdbLocalSession() {
  Uninitialize();
}

// Turns true within OpenFileSystems, as soon as the data file system is set, and so before the
// catalog itself has been opened.
bool TTdbLocalSession::IsOpen() {
  return FServices && FServices->DataFileSystem() != nullptr;
}

int16_t TTdbLocalSession::Initialize(int16_t SessionHdl) {
  FConnectionId = -1;
  FHandle = SessionHdl;
  FServices = std::make_unique<TTdbServices>(SessionHdl);
  const int32_t station = GlobalSessionList.ClaimConnectionId(
      *this, [] { return static_cast<int32_t>(tvl::os::Random(2147483647)); });
  FServices->SetStationId(static_cast<uint32_t>(station));
  FServices->SetStationName(dwUtf8ToUtf16(std::to_string(station)));
  FServices->SetLogLevel(0);
  // Both factories capture this and read the environment and context when they are called, not
  // now. An expression made while no database is open therefore gets null for both.
  FServices->OnCreateCalculation = [this](TTdbExpressionSyntax Syntax, std::u16string_view Source) {
    return DoCreateCalculation(Syntax, Source);
  };
  FServices->OnCreateCondition = [this](TTdbExpressionSyntax Syntax, std::u16string_view Source) {
    return DoCreateCondition(Syntax, Source);
  };
  TplEnsureSystemLibrary();
  FProgram = std::make_unique<TTPlProgram>();
  FInterpreter = std::make_unique<TTplInterpreter>();
  // The catalog keeps a reference to the services, so they are created before it and must be freed
  // after it.
  FCatalog = std::make_unique<TTdbCatalog>(*FServices);
  return 0;
}

void TTdbLocalSession::CompileProgram(std::vector<TTplUnitSource>& UnitList,
                                      std::u16string_view SearchPath, std::u16string_view) {
  // A run or a job may still refer to the old code.
  FInterpreter->Reset();
  FProgram->Clear();
  // Stands in while no database is open: it knows the system library but has no catalog. It lives
  // on the stack, so the pointer chosen below is good only for this call.
  TTplDbEnvironment standalone(&GetSystemLibrary(), nullptr);
  TTplDbEnvironment* environment = FDbEnvironment ? FDbEnvironment.get() : &standalone;
  // Refreshed on each compile because the set of legal relations changes as tables are opened,
  // closed or moved to another slot.
  if (FDbEnvironment) environment->SetAvailableRltnIdxs(FCatalog->LegalFiles());
  // The session's environment outlives this call and is handed to expressions as well, so the
  // value is set each time rather than assumed. Relation indexes start at 1, so 0 names none.
  environment->SetPrimaryRltnIdx(0);
  TTplCompiler compiler;
  compiler.Compile(UnitList, SearchPath, *FProgram, environment);
}

// The new object works with the session's environment and context without owning them, which is
// why CloseDb closes the catalog's relations before it frees those two. Callers must expect
// nullptr for a syntax not handled here.
std::unique_ptr<TTdbCalculation> TTdbLocalSession::DoCreateCalculation(TTdbExpressionSyntax Syntax,
                                                                       std::u16string_view Source) {
  if (Syntax == tesVuzezIV)
    return std::make_unique<TTdbTplCalculation>(std::u16string(Source), FDbEnvironment.get(),
                                                FDbContext.get());
  if (Syntax != tesZidarAZE) return nullptr;
  return std::make_unique<TTdbSqlCalculation>(std::u16string(Source), FDbEnvironment.get(),
                                              FDbContext.get());
}

// Chooses by syntax exactly as DoCreateCalculation does; a syntax added to one belongs in the
// other too.
std::unique_ptr<TTdbCondition> TTdbLocalSession::DoCreateCondition(TTdbExpressionSyntax Syntax,
                                                                   std::u16string_view Source) {
  if (Syntax == tesVuzezIV)
    return std::make_unique<TTdbTplCondition>(std::u16string(Source), FDbEnvironment.get(),
                                              FDbContext.get());
  if (Syntax != tesZidarAZE) return nullptr;
  return std::make_unique<TTdbSqlCondition>(std::u16string(Source), FDbEnvironment.get(),
                                            FDbContext.get());
}

// CloseDb comes first because it still uses the interpreter, the catalog and the services.
// FServices goes last and doubles as the "initialized" mark, so the destructor's call after an
// explicit one returns at once.
void TTdbLocalSession::Uninitialize() {
  if (!FServices) return;
  CloseDb();
  FInterpreter.reset();
  FProgram.reset();
  FCatalog.reset();
  FServices.reset();
}

int16_t TTdbLocalSession::OpenDb() {
  // Opening over an open database would lose its file system references.
  CloseDb();
  // Read after CloseDb, so closing the catalog has to leave its location and settings in place.
  std::u16string location = FCatalog->Location();
  bool singleFile = false;
  // For example, "Parts/Parts.tdbd" holding the control text is no compound file and opens
  // directory "Parts". "Stock", naming nothing that exists, becomes the single file "Stock.tdbd";
  // if that is missing too, the error comes from opening the container in OpenFileSystems.
  if (!location.empty() && dwIsExistingFile(location)) {
    singleFile = TdwCompoundFileIntf::IsCompoundFile(location);
    if (!singleFile) location = dwExtractFileDir(location);
  } else if (!location.empty() && !dwDirectoryExists(location)) {
    if (!ExtensionOf(location).empty())
      return FServices->SetLastError(kTdbeFileNotFoundOrDenied, location);
    location += u".tdbd";
    singleFile = true;
  }
  // On failure OpenFileSystems has already given back what it took, and nothing else has been made
  // yet, so a plain return is enough.
  int16_t result = OpenFileSystems(location, singleFile);
  if (result < 0) return result;
  // Expressions bound to a relation read it through the catalog's own
  // accessor of that relation.
  FDbEnvironment = std::make_unique<TTplDbEnvironment>(&GetSystemLibrary(), FCatalog.get());
  FDbContext = std::make_unique<TTplContext>(&GetSystemLibrary(), &FCatalog->AccessorSet());
  try {
    FCatalog->Open();
  } catch (const ETdbEngine& E) {
    result = FServices->SetLastError(E);
  }
  if (result < 0) CloseDb();
  return result;
}

// Fills the services with three file systems: OS, data and lock files. Each borrowed one is stored
// in the services right after its look-up, so that CloseServices can undo a failure at a later
// step.
int16_t TTdbLocalSession::OpenFileSystems(std::u16string_view Location, bool SingleFile) {
  TTdbPageManager& cache = TdbGetPageManager();
  const std::u16string key = TdbResolvePath(Location);
  // A single file uses the OS file system registered under the empty key, without a base
  // directory; a directory database uses one based at the directory itself.
  const std::u16string osKey = SingleFile ? std::u16string() : key;

  TdwFileSystem* os = cache.GetFileSystem(osKey);
  if (os == nullptr) {
    auto made = std::make_unique<TdwOSFileSystem>();
    made->SetBaseDirectory(osKey);
    // Another session may register the same key meanwhile; then its entry
    // is the one fetched.
    cache.AddFileSystem(osKey, std::move(made));
    os = cache.GetFileSystem(osKey);
  }
  FServices->SetOSFileSystem(os);

  // For a directory database both keys are equal, so this finds the entry fetched above: one
  // object serves as OS and data file system and holds two references, which CloseServices gives
  // back one by one. For "/srv/Stock.tdbd" the keys differ, and a miss leads to opening the
  // container below.
  TdwFileSystem* data = cache.GetFileSystem(key);
  if (data != nullptr && SingleFile) {
    // The container is open in this process already: it is shared, except
    // that neither side may have it exclusively.
    auto* compound = dynamic_cast<TdwCompoundFileIntf*>(data);
    if (FCatalog->Exclusive() || (compound != nullptr && compound->Exclusive())) {
      // Released by hand because the services do not know this reference yet, so CloseServices
      // would not give it back.
      cache.ReleaseFileSystem(data);
      CloseServices();
      return FServices->SetLastError(kTdbeFileInUse, u"");
    }
  }
  if (data == nullptr) {
    auto compound = std::make_unique<TdwCompoundFileIntf>();
    compound->SetFileName(key);
    compound->SetReadOnly(FCatalog->ReadOnly());
    compound->SetExclusive(FCatalog->Exclusive());
    try {
      compound->Open();
    } catch (...) {
      CloseServices();
      return FServices->SetLastError(kTdbeFileNotFoundOrDenied, Location);
    }
    // Registered only after Open succeeded, so no other session can look up a container that is
    // not open. Until then the local pointer owns it and frees it on failure.
    cache.AddFileSystem(key, std::move(compound));
    data = cache.GetFileSystem(key);
  }
  FServices->SetDataFileSystem(data);

  // Belongs to this session alone and never enters the registry; the services take ownership. For
  // "/srv/Stock.tdbd" its base is "/srv", for a directory database the directory itself.
  auto lockFs = std::make_unique<TdwOSFileSystem>();
  if (SingleFile) {
    FServices->SetDatabaseType(dbtSingleFile);
    lockFs->SetBaseDirectory(dwExtractFileDir(key));
    FServices->SetLockFileSystem(std::move(lockFs));
  } else {
    FServices->SetDatabaseType(dbtDbDirectory);
    lockFs->SetBaseDirectory(key);
    FServices->SetLockFileSystem(std::move(lockFs));
    // Needs the data file system set above, through which the file is written.
    WriteControlFile(key);
  }
  return 0;
}

void TTdbLocalSession::WriteControlFile(std::u16string_view Directory) {
  std::u16string dir, base, ext;
  dwSplitFileName(Directory, dir, base, ext);
  TdwFileSystem* fs = FServices->DataFileSystem();
  const std::u16string name = base + u".tdbd";
  // An existing file is kept whatever it contains.
  if (fs->FileExists(name)) return;
  const int32_t handle = fs->CreateFile(name);
  if (!TdwFileSystem::IsValidHandle(handle)) return;  // the control file is a convenience only
  fs->FileWrite(handle, 0, std::as_bytes(std::span(kTdbControlFileText)));
  fs->CloseFile(handle);
}

// The order matters: the interpreter lets go of the context, the catalog closes its relations
// while their expressions and file systems still exist, and only then are those taken away.
int16_t TTdbLocalSession::CloseDb() {
  if (!FServices) return 0;
  // A procedure stopped at a break would go on in the context freed here.
  if (FInterpreter) FInterpreter->Reset();
  FCatalog->Close();
  FDbContext.reset();
  FDbEnvironment.reset();
  CloseServices();
  return 0;
}

// Also runs on a half-opened session, hence the test of each pointer. Each pointer is cleared
// before its release, since giving back the last reference may destroy the object; a second call
// then finds nothing to do.
void TTdbLocalSession::CloseServices() {
  TTdbPageManager& cache = TdbGetPageManager();
  if (TdwFileSystem* data = FServices->DataFileSystem()) {
    FServices->SetDataFileSystem(nullptr);
    cache.ReleaseFileSystem(data);
  }
  FServices->SetLockFileSystem(nullptr);
  if (TdwFileSystem* os = FServices->OSFileSystem()) {
    FServices->SetOSFileSystem(nullptr);
    cache.ReleaseFileSystem(os);
  }
}

int16_t TTdbLocalSession::CreateDatabase(TTdbDatabaseType DatabaseType,
                                         std::u16string_view DatabaseName,
                                         TTdbManagementLevel ManagementLevel,
                                         TTdbEncryptionMethod EncryptionMethod,
                                         std::u16string_view Key) {
  if (IsOpen()) throw Exception(u"Session must not be open to create a new database.");
  const int16_t made = CreateDatabaseStorage(DatabaseType, DatabaseName);
  // An unmanaged database is finished here, without being opened and without touching the
  // catalog's location.
  if (made != 0 || ManagementLevel != tmlManaged) return made;
  // The name is stored as given. For a single file "Stock", OpenDb adds the same ".tdbd" that
  // CreateDatabaseStorage added, provided nothing is called plain "Stock".
  FCatalog->SetLocation(std::u16string(DatabaseName));
  OpenDb();
  CreateCatalogTables(EncryptionMethod, Key);
  CloseDb();
  return 0;
}

void TTdbLocalSession::CreateCatalogTables(TTdbEncryptionMethod EncryptionMethod,
                                           std::u16string_view Key) {
  // Nullable goes into both the data type and the option bits, so the two always agree. "Key"
  // below gets options 16 alone, "Table" just the nullable bit.
  auto wide = [](TTdbColumnDefs& Defs, const char16_t* Name, int32_t Length, bool Nullable,
                 uint16_t Options) {
    Defs.Add(TTdbColumnDef::CreateStringColumnDef(
        Name, TTdbDataType::GetStringType(kTdbColWideString, Nullable, Length, u"", 6),
        static_cast<uint16_t>(Options | (Nullable ? kTdbColOptNullable : 0)), u""));
  };
  auto number = [](TTdbColumnDefs& Defs, const char16_t* Name, int16_t Type) {
    Defs.Add(TTdbColumnDef::CreateColumnDef(Name, TTdbDataType::GetDataType(Type, true, 6),
                                            kTdbColOptNullable));
  };
  // Passed for the key, check, foreign key and index definitions alike: the catalog tables have
  // none of these.
  const TTdbNamedDefs none;
  TTdbColumnDefs tables;
  wide(tables, u"Name", 44, false, 0);
  wide(tables, u"FileName", 255, false, 0);
  wide(tables, u"Key", 40, false, 16);
  FCatalog->CreateTable(FCatalog->CalcTableFileName(u"sys_UserTables", 6, false), u"",
                        EncryptionMethod, Key, 0, 1000, tables, none, none, none, none);
  TTdbColumnDefs columns;
  wide(columns, u"Table", 44, true, 0);
  wide(columns, u"Name", 40, true, 0);
  number(columns, u"DataType", kTdbColInt16);
  number(columns, u"Param", kTdbColLongInt);
  for (const char16_t* name : {u"SelectOfLink", u"RangeOrFormula", u"Default"})
    wide(columns, name, 128, true, 0);
  FCatalog->CreateTable(FCatalog->CalcTableFileName(u"sys_UserColumns", 6, false), u"",
                        EncryptionMethod, Key, 0, 10000, columns, none, none, none, none);
}

// Failures share one result code; the specific cause and the name are left in the services' last
// error.
int16_t TTdbLocalSession::CreateDatabaseStorage(TTdbDatabaseType DatabaseType,
                                                std::u16string_view DatabaseName) {
  if (DatabaseType == dbtSingleFile) {
    std::u16string name(DatabaseName);
    // Added before the existence test, so "Stock" collides with an existing "Stock.tdbd" and not
    // with a directory "Stock".
    if (ExtensionOf(name).empty()) name += u".tdbd";
    if (dwIsExistingFile(name) || dwDirectoryExists(name)) {
      FServices->SetLastError(kTdbeFileExists, name);
      return kTdbrCannotCreateDatabase.Value();
    }
    if (!dwForceDirectories(dwExtractFileDir(name))) {
      FServices->SetLastError(kTdbeCreateFileDenied, name);
      return kTdbrCannotCreateDatabase.Value();
    }
    try {
      // A local object outside the page manager's registry; it is gone before CreateDatabase opens
      // the file through OpenDb.
      TdwCompoundFileIntf compound;
      compound.SetFileName(TdbResolvePath(name));
      compound.SetPageSize(8192);
      compound.NewFile();
    } catch (const std::exception&) {
      FServices->SetLastError(kTdbeCreateFileDenied, name);
      return kTdbrCannotCreateDatabase.Value();
    }
    return 0;
  }
  if (!dwForceDirectories(DatabaseName)) {
    FServices->SetLastError(kTdbeCreateFileDenied, DatabaseName);
    return kTdbrCannotCreateDatabase.Value();
  }
  return 0;
}

// Location, key and the three settings stay changed in the catalog after the call, whether it
// succeeds or not.
int16_t TTdbLocalSession::DeleteDatabase(std::u16string_view DatabasePath,
                                         std::u16string_view Key) {
  FCatalog->SetLocation(std::u16string(DatabasePath));
  FCatalog->SetKey(std::u16string(Key));
  FCatalog->SetExclusive(true);
  FCatalog->SetReadOnly(false);
  FCatalog->SetDeepFlush(false);
  if (const int16_t opened = OpenDb(); opened != 0) return opened;
  FCatalog->OpenAllTables();

  const int32_t count = FCatalog->RelationCount();
  // Normally one pass empties the catalog. Another follows only if relations remain although no
  // deletion reported an error, and the starting count bounds the passes. Slots are tested one by
  // one because deleting a table can take its relation tables along.
  for (int32_t pass = 0; pass < count && FCatalog->RelationCount() > 0; ++pass) {
    // Keeps the first error of the pass while the remaining tables are still tried.
    int16_t failed = 0;
    for (TTdbRltnIdx i = kTdbMaxRltnIdx; i >= 1; --i)
      if (FCatalog->GetRelation(i) != nullptr)
        if (const int16_t r = FCatalog->DeleteTable(i, rfmAll, {}, true); r < 0 && failed == 0)
          failed = r;
    // Any table left behind fails the deletion, not only the last one tried.
    if (failed < 0) return failed;
  }
  // Tables that did not even open (a foreign key, damage) are still there.
  std::vector<std::u16string> left;
  FCatalog->GetTableNames(left);
  if (!left.empty()) return FServices->SetLastError(kTdbeFileNotDeleted, left.front());

  const bool singleFile = FServices->DatabaseType() == dbtSingleFile;
  // Type and paths are taken before CloseDb, which detaches the data file system. The cast relies
  // on OpenFileSystems setting dbtSingleFile only together with a compound file.
  const std::u16string container =
      singleFile ? static_cast<TdwCompoundFileIntf*>(FServices->DataFileSystem())->FileName()
                 : std::u16string();
  const std::u16string directory =
      singleFile ? std::u16string() : FServices->DataFileSystem()->GetBaseDirectory();
  if (const int16_t closed = CloseDb(); closed != 0) return closed;

  std::u16string target;
  if (singleFile) {
    target = container;
  } else {
    // Must build the name as WriteControlFile does: "/srv/Parts" gives "/srv/Parts/Parts.tdbd",
    // "/srv/a.b" gives "/srv/a.b/a.tdbd".
    std::u16string dir, base, ext;
    dwSplitFileName(directory, dir, base, ext);
    target = directory + u"/" + base + u".tdbd";
  }
  std::error_code ec;
  const std::filesystem::path path(dwUtf16ToUtf8(target));
  // A file that is not there counts as deleted. One that exists and cannot be removed raises an
  // exception instead of giving a status.
  if (std::filesystem::is_regular_file(path, ec) && !std::filesystem::remove(path, ec))
    throw Exception(Format(u"Cannot delete file \"%s\".", {FormatArg(target)}));
  return 0;
}

int16_t TTdbLocalSession::AddTable(std::u16string_view TableName, std::u16string_view Key,
                                   uint16_t Rights, bool Force) {
  // The file's name and the open ask after the same directory.
  const TdwNameLookups lookups;
  return FCatalog->AddTable(TableFileName(TableName), Key.empty() ? FCatalog->Key() : Key, Rights,
                            Force);
}

std::u16string TTdbLocalSession::TableFileName(std::u16string_view Name) {
  TdwFileSystem* fs = FServices->DataFileSystem();
  if (fs == nullptr) return std::u16string(Name);
  const std::u16string base =
      FServices->DatabaseType() == dbtSingleFile ? u"\\" : fs->GetBaseDirectory();
  std::u16string path = dwExpandRelativePath(base, Name);
  // Anything the splitter takes for an extension counts, so "a.b" is used as it stands and gets no
  // ".tdbt". Whether the file exists is not checked.
  if (!ExtensionOf(Name).empty()) return path;
  // In directory "/srv/Parts", "Stock" gives "/srv/Parts/Stock.dat" if that file exists, else
  // "/srv/Parts/Stock.tdbt", even when neither does.
  if (fs->FileExists(path + u".dat")) return path + u".dat";
  return path + u".tdbt";
}

bool TTdbLocalSession::UserBreak() {
  // Tested first, so no keyboard message is consumed when the flag is set. The flag is not cleared
  // here and keeps answering true until someone resets it.
  if (CtrlU) return true;
  // Loaded once, so the null test and the call see the same source even if another thread swaps it
  // in between.
  TTdbBreakSource* source = GBreakSource.load();
  return source != nullptr && source->TakeBreakKey();
}

}  // namespace tdb
