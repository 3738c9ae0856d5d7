// The backup, restore and log windows driven as a user does, on the
// program's own tables: the archive written, the log kept, and a restore
// that only ever replaces the data files with a whole, known set.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/BackupForms.h"
#include "app/shell/DataModel.h"
#include "app/shell/DataRestore.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"
#include "platform/os/Clock.h"
#include "platform/os/FaultInjection.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/StdCtrls.h"
#include "platform/zip/ZipArchive.h"
#include "tests/DiskFaults.h"
#include "tests/TestProcess.h"
#include "tests/ZipHeaders.h"
#include "tests/app/shell/ShellFixture.h"

namespace {

using namespace tvl::ui;
using tvl::app::Forms;
using tvl::ui::test::SaveScreenshot;
using tvl::ui::test::Utf8;
namespace fs = std::filesystem;

template <class T>
T& Ctl(TForm& Form, std::u16string_view Name) {
  for (TControl* control : Form.TabOrderList())
    if (control->Name() == Name)
      if (auto* typed = dynamic_cast<T*>(control)) return *typed;
  throw std::runtime_error("no control " + Utf8(Name));
}

void Click(TForm& Form, std::u16string_view Name) {
  tvl::ui::test::ClickOn(Ctl<TButton>(Form, Name));
}

std::u16string Caption(TForm& Form, std::u16string_view Name) {
  return Ctl<TLabel>(Form, Name).Caption();
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ZipMembers(const std::string& Path) {
  std::vector<std::string> names;
  int error = 0;
  zip_t* zip = zip_open(Path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, i, 0, &stat);
    names.push_back(stat.name);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
  }
  zip_close(zip);
  return names;
}

// An archive holding Members (name, bytes) exactly as given.
void WriteZip(const std::string& Path,
              const std::vector<std::pair<std::string, std::string>>& Members) {
  int error = 0;
  zip_t* zip = zip_open(Path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, bytes] : Members) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// The members of the archive at Path and their bytes, by name.
std::map<std::string, std::string> ZipContents(const std::string& Path) {
  std::map<std::string, std::string> members;
  int error = 0;
  zip_t* zip = zip_open(Path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, i, 0, &stat);
    std::string bytes(stat.size, '\0');
    zip_file_t* member = zip_fopen_index(zip, i, 0);
    if (member == nullptr ||
        zip_fread(member, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
      ADD_FAILURE() << "cannot read " << stat.name;
    if (member != nullptr) zip_fclose(member);
    members[stat.name] = bytes;
  }
  zip_close(zip);
  return members;
}

// The restoring process's count of the changes of the armed kind it has
// made so far, and the one before which it is killed or held.
int gRestoreKillAt = 0;
int gRestoreChanges = 0;
bool AtRestoreChange() {
  return ++gRestoreChanges == gRestoreKillAt;
}
void CountRestoreChangeAndKill() {
  if (AtRestoreChange()) raise(SIGKILL);
}

// A restoring process held before one of its changes: it tells the test
// through gHeldFd, then waits until the test writes to gGoFd or kills it
// (its own copy of the writing end, gGoWriteFd, closed first so that a
// test that dies lets it go). gHoldWhen picks the change; it is asked
// before each.
bool (*gHoldWhen)() = nullptr;
int gHeldFd = -1;
int gGoFd = -1;
int gGoWriteFd = -1;
void HoldRestore() {
  if (gHoldWhen == nullptr || !gHoldWhen()) return;
  gHoldWhen = nullptr;
  close(gGoWriteFd);
  char ch = 'h';
  if (write(gHeldFd, &ch, 1) != 1 || read(gGoFd, &ch, 1) != 1) _exit(2);
}

// A disk that has room for no file of this process past Limit bytes: a
// write beyond it fails (EFBIG), whichever layer makes it, as on a disk
// that fills up while the archive or the restored files are written.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Limit) {
    FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &FOld), 0);
    rlimit limit = FOld;
    limit.rlim_cur = Limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldSignal);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  void (*FOldSignal)(int) = SIG_DFL;
};

class BackupRestore : public tvl_test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    OpenData();
    Application().OnException = [](TComponent*, const std::exception& E) {
      ADD_FAILURE() << "unhandled: " << E.what();
    };
    // 2024.04.05 9:08:07
    FNow.SetNow(45387.0 + (9 * 3600 + 8 * 60 + 7) / 86400.0);
  }

  void ShowAndRun(std::u16string_view Name, TUiScript::FormAction Action) {
    Script.OnShowForm(tvl::app::TFormRegistry::InstanceName(Name),
                      [Action = std::move(Action)](TForm& Form) {
                        // The form closes also when the action ends in a failure.
                        struct TCloser {
                          TForm& Shown;
                          ~TCloser() {
                            if (Shown.Showing()) Shown.Close();
                          }
                        } closer{Form};
                        Action(Form);
                      });
    Forms().Form(Name).ShowModal();
  }

  // Chooses File in the window's dialog and presses "Indul", answering the
  // boxes with OK.
  void ChooseAndRun(TForm& Form, const std::string& File, int Boxes) {
    Script.QueueFile(fs::path(File).u16string());
    Click(Form, u"SpeedButton1");
    for (int i = 0; i < Boxes; ++i)
      Script.QueueAnswer(IDOK);
    Click(Form, u"BitBtn2");
  }

  void Backup(const std::string& Archive) {
    ShowAndRun(u"TForm242", [&](TForm& Form) { ChooseAndRun(Form, Archive, 1); });
  }
  void Restore(const std::string& Archive, int Boxes = 1) {
    ShowAndRun(u"TForm243", [&](TForm& Form) { ChooseAndRun(Form, Archive, Boxes); });
  }

  void AddMotorType(std::u16string_view Type) {
    auto& table = FData->tbl(u"T_Mtip");
    table.Append();
    table.FieldByName(u"TIP").SetAsString(Type);
    table.Post();
  }
  std::vector<std::u16string> MotorTypes() {
    auto& table = FData->tbl(u"T_Mtip");
    table.Refresh();
    std::vector<std::u16string> values;
    for (table.First(); !table.Eof(); table.Next())
      values.push_back(table.FieldByName(u"TIP").AsString());
    return values;
  }

  std::string LogText() { return ReadFile(DataPath("M_Naplo.txt")); }
  std::u16string LastBoxText() { return Script.Boxes().empty() ? u"" : Script.Boxes().back().Text; }

  // The bytes of the archived data files, by name.
  std::map<std::string, std::string> DataFiles() {
    std::map<std::string, std::string> files;
    for (const std::string& name : tvl::app::DataFileNames())
      files[name] = ReadFile(DataPath(name));
    return files;
  }
  // The files of Dir that a writer left behind besides Kept.
  static std::vector<std::string> Leftovers(const std::string& Dir,
                                            const std::vector<std::string>& Kept) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(Dir))
      if (std::find(Kept.begin(), Kept.end(), entry.path().filename().string()) == Kept.end())
        left.push_back(entry.path().filename().string());
    return left;
  }

  tvl::os::FixedDateTime FNow{0};
  tvl::os::ScopedDateTimeSource FNowSource{FNow};
  tvl_test::TempDir FOut{"tvl_backup"};
};

TEST_F(BackupRestore, BackupArchivesTheDataFilesInOrderAndLogsIt) {
  auto& motor = FData->tbl(u"Motor");
  motor.SetFilterText(u"NYSZAM='1'");
  motor.SetFiltered(true);
  const std::string archive = FOut.Path() + "/mentes";

  ShowAndRun(u"TForm242", [&](TForm& Form) {
    EXPECT_EQ(Form.Caption(), u" Mentés készítése az adatállományokról:");
    EXPECT_EQ(Caption(Form, u"Label2"), u"Nem megadott.");
    EXPECT_FALSE(Ctl<TButton>(Form, u"BitBtn2").Enabled());
    ChooseAndRun(Form, archive, 1);
    EXPECT_EQ(Caption(Form, u"Label2"), fs::path(archive + ".zip").u16string());
    EXPECT_EQ(Caption(Form, u"Label4"), u"ZIP állomány.");
    EXPECT_EQ(Ctl<TProgressBar>(Form, u"ProgressBar1").Position(), 96);
    EXPECT_EQ(Caption(Form, u"Label8"), u"");
    SaveScreenshot(Form, "shell", "TForm242");
  });
  ASSERT_FALSE(Script.Boxes().empty());
  EXPECT_EQ(Script.Boxes().back().Text, u"Adatmentés véget ért, az archív állomány elkészült !!!");
  EXPECT_EQ(Script.Boxes().back().Caption, u"Eljárás:");

  std::vector<std::string> expected = tvl::app::DataFileNames();
  EXPECT_EQ(ZipMembers(archive + ".zip"), expected);
  EXPECT_EQ(expected[1], "AZ_tmp.tdbt");

  const std::string size = std::to_string(fs::file_size(archive + ".zip"));
  const std::string entry =
      "2024.04.05. 9:08:07 Ment\xe9s k\xe9sz\xedt\xe9se az adat\xe1llom\xe1nyokr\xf3l !\r\n"
      "C\xe9l \xe1llom\xe1ny: " +
      archive + ".zip  " + size +
      " byte.\r\n"
      "T\xf6m\xf6r\xedtve: 96 \xe1llom\xe1ny.\r\n\r\n";
  EXPECT_EQ(LogText(), entry);
  EXPECT_TRUE(motor.Active());
  EXPECT_FALSE(motor.Filtered());
  EXPECT_EQ(motor.Filter(), u"");
  EXPECT_EQ(FData->OpenTableCount(), 39);
}

TEST_F(BackupRestore, AnyExtensionIsTakenAndAnExistingArchiveReplaced) {
  const std::string archive = FOut.Path() + "/mentes.txt";
  { std::ofstream(archive) << "old contents"; }
  ShowAndRun(u"TForm242", [&](TForm& Form) {
    ChooseAndRun(Form, archive, 1);
    EXPECT_EQ(Caption(Form, u"Label2"), fs::path(archive).u16string());
    EXPECT_EQ(Caption(Form, u"Label4"), u"TXT állomány.");
  });
  EXPECT_EQ(ZipMembers(archive).size(), 96u);
}

TEST_F(BackupRestore, AMissingDataFileStopsTheBackupWithoutALogEntry) {
  // The memo file goes while the tables are open; the table cannot reopen
  // without it, and that failure reaches the program's handler.
  fs::remove(DataPath("T_Gyarto_tmp.tdbm"));
  std::vector<std::string> unhandled;
  Application().OnException = [&](TComponent*, const std::exception& E) {
    unhandled.push_back(E.what());
  };
  Backup(FOut.Path() + "/mentes.zip");
  ASSERT_FALSE(Script.Boxes().empty());
  EXPECT_EQ(Script.Boxes().back().Text, u"A tömörítvényhez nem adhatók az állományok !!!");
  EXPECT_EQ(Script.Boxes().back().Caption, u"Figyelem:");
  EXPECT_FALSE(fs::exists(DataPath("M_Naplo.txt")));
  ASSERT_EQ(unhandled.size(), 1u);
  EXPECT_NE(unhandled[0].find("T_Gyarto_tmp"), std::string::npos) << unhandled[0];
  // The tables before it in the opening order are open again.
  EXPECT_TRUE(FData->tbl(u"AZ_tmp").Active());
  EXPECT_TRUE(FData->tbl(u"T_Gyarto").Active());
}

TEST_F(BackupRestore, ARestoreBringsBackTheArchivedRowsAndLogsIt) {
  AddMotorType(u"AM 100");
  AddMotorType(u"AM 112");
  const std::string archive = FOut.Path() + "/mentes.zip";
  Backup(archive);
  AddMotorType(u"AM 132");
  ASSERT_EQ(MotorTypes().size(), 3u);

  ShowAndRun(u"TForm243", [&](TForm& Form) {
    EXPECT_EQ(Form.Caption(), u" Mentett adatállományok visszaállítása:");
    ChooseAndRun(Form, archive, 1);
    SaveScreenshot(Form, "shell", "TForm243");
  });
  EXPECT_EQ(LastBoxText(), u"Adatállományok visszaállítása megtörtént !");
  EXPECT_EQ(Script.Boxes().back().Caption, u"Eljárás");
  EXPECT_EQ(MotorTypes(), (std::vector<std::u16string>{u"AM 100", u"AM 112"}));
  EXPECT_EQ(FData->OpenTableCount(), 39);
  for (const auto& entry : fs::directory_iterator(DataDir()))  // no temporary file left
    EXPECT_NE(entry.path().filename().string().rfind(".tvlzip", 0), 0u) << entry.path();
  const std::string log = LogText();
  EXPECT_NE(
      log.find(
          "Mentett adat\xe1llom\xe1nyok vissza\xe1ll\xedt\xe1sa !\r\nForr\xe1s \xe1llom\xe1ny: " +
          archive + "  " + std::to_string(fs::file_size(archive)) +
          " byte.\r\nAdat\xe1llom\xe1nyok vissza\xe1ll\xedt\xe1sa megt\xf6rt\xe9nt.\r\n\r\n"),
      std::string::npos)
      << log;
}

// A workstation killed in a flush or a transaction leaves its page journal
// and its log beside the table. The restore replaces the files they belong
// to: recovered at the next write, they would put old pages into the
// restored files.
TEST_F(BackupRestore, ARestoreDropsTheJournalsOfTheFilesItReplaces) {
  AddMotorType(u"AM 100");
  const std::string archive = FOut.Path() + "/mentes.zip";
  Backup(archive);
  const fs::path dir(DataDir());
  const char* leftovers[] = {"T_Mtip.tdbj", "T_Mtip.tdbr", "Motor.tdbj"};
  for (const char* name : leftovers)
    std::ofstream(dir / name) << "left by a killed writer";
  Restore(archive);
  ASSERT_EQ(LastBoxText(), u"Adatállományok visszaállítása megtörtént !");
  for (const char* name : leftovers)
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  AddMotorType(u"AM 112");
  EXPECT_EQ(MotorTypes(), (std::vector<std::u16string>{u"AM 100", u"AM 112"}));
}

TEST_F(BackupRestore, ABackupTakenWhileAnotherStationAppendsRestoresWhole) {
  const std::string archive = FOut.Path() + "/mentes.zip";
  {
    tvl_test::HelperProcess writer("tvl_appender", {DataDir()});
    ASSERT_EQ(writer.ReadLine(), "ready");
    Backup(archive);
    EXPECT_EQ(LastBoxText(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
  }
  Restore(archive);
  ASSERT_EQ(LastBoxText(), u"Adatállományok visszaállítása megtörtént !");

  // Every index of the restored table holds every row, and the rows are
  // the writer's first ones without a gap.
  auto& motor = FData->tbl(u"Motor");
  const int32_t count = motor.RecordCount();
  ASSERT_GT(count, 0);
  for (const char16_t* index : {u"NYSZAM", u"GYARSZ", u"RAKTTH", u"TIPSZ"}) {
    SCOPED_TRACE(Utf8(index));
    motor.SetIndexName(index);
    int32_t rows = 0;
    for (motor.First(); !motor.Eof(); motor.Next())
      ++rows;
    EXPECT_EQ(rows, count);
  }
  motor.SetIndexName(u"NYSZAM");
  motor.Last();
  char last[16];
  std::snprintf(last, sizeof last, "P%06d", count);
  EXPECT_EQ(Utf8(motor.FieldByName(u"NYSZAM").AsString()), last);
}

// A workstation dies just after its posts were acknowledged, its last
// rows perhaps only in its redo file. A backup taken then holds every
// acknowledged row: restored, none of them is missing.
TEST_F(BackupRestore, MultiProcessABackupAfterAWorkstationDiedHoldsItsAcknowledgedRows) {
  const std::string acks = FOut.Path() + "/acks.txt";
  {
    tvl_test::HelperProcess writer("tvl_appender", {DataDir(), acks, "post"});
    ASSERT_EQ(writer.ReadLine(), "ready");
    for (int i = 0; i < 5; ++i)
      AddMotorType(u"AM " + tvl::db::IntToStr(i));
  }  // killed
  std::vector<std::string> acknowledged;
  {
    std::ifstream in(acks);
    for (std::string line; std::getline(in, line);)
      acknowledged.push_back(line);
  }
  ASSERT_FALSE(acknowledged.empty());
  const std::string archive = FOut.Path() + "/mentes.zip";
  Backup(archive);
  ASSERT_EQ(LastBoxText(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
  Restore(archive);
  ASSERT_EQ(LastBoxText(), u"Adatállományok visszaállítása megtörtént !");
  auto& motor = FData->tbl(u"Motor");
  motor.Refresh();
  std::vector<std::string> stored;
  for (motor.First(); !motor.Eof(); motor.Next())
    stored.push_back(Utf8(motor.FieldByName(u"NYSZAM").AsString()));
  for (const std::string& key : acknowledged)
    EXPECT_NE(std::find(stored.begin(), stored.end(), key), stored.end()) << key << " is lost";
}

TEST_F(BackupRestore, ARefusedArchiveLeavesTheDatabaseAsItWas) {
  AddMotorType(u"AM 100");
  FData->CloseTables();  // the row reaches the file
  FData->OpenTables();
  const std::string motorFile = ReadFile(DataPath("T_Mtip.tdbt"));
  const std::string good = ReadFile(DataPath("Motor.tdbt"));
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Members;  // empty: no ZIP at all
    std::u16string Message;
    std::function<void(std::string&)> Lie = {};  // changes the archive's bytes
  };
  // Members that declare 4 GB each, more than the free space of the data
  // directory, under names the restore accepts: the database's own files.
  struct statvfs disk;
  ASSERT_EQ(::statvfs(DataDir().c_str(), &disk), 0);
  const uint64_t room = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(DataDir()))
    if (entry.path().extension() == ".tdbt") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  const size_t bombs = static_cast<size_t>(room / 0xFFFFFFF0u) + 2;
  ASSERT_LE(bombs, names.size()) << "a disk too large for this case";
  names.resize(bombs);
  std::vector<std::pair<std::string, std::string>> tooLarge;
  for (const std::string& name : names)
    tooLarge.emplace_back(name, "x");
  const std::vector<Case> cases = {
      {"not a zip", {}, u"Nem elérhető, vagy hibás a megadott fájl !!!"},
      {"more than the disk holds", tooLarge, u"Hiba az állományok kicsomagolásakor !!!",
       [&](std::string& Bytes) {
         for (const std::string& name : names)
           tvl_test::DeclareZipSize(Bytes, name, 0xFFFFFFF0u);
       }},
      {"escaping name",
       {{"T_Mtip.tdbt", "x"}, {"../tvl68_escape", "x"}},
       u"Hiba az állományok kicsomagolásakor !!!"},
      {"foreign member",
       {{"T_Mtip.tdbt", "x"}, {"notes.txt", "x"}},
       u"Hiba az állományok kicsomagolásakor !!!"},
      {"member longer than it declares",
       {{"T_Mtip.tdbt", "x"}, {"Motor.tdbt", std::string(500000, 'M')}},
       u"Hiba az állományok kicsomagolásakor !!!",
       [](std::string& Bytes) { tvl_test::DeclareZipSize(Bytes, "Motor.tdbt", 4096); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string archive = FOut.Path() + "/bad.zip";
    if (c.Members.empty())
      std::ofstream(archive) << "no archive";
    else
      WriteZip(archive, c.Members);
    if (c.Lie) {
      std::string bytes = ReadFile(archive);
      c.Lie(bytes);
      std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    }
    Restore(archive);
    EXPECT_EQ(LastBoxText(), c.Message);
    EXPECT_EQ(Script.Boxes().back().Caption, u"Figyelem:");
    EXPECT_NE(LogText().rfind("Hiba l\xe9pett fel, adat\xe1llom\xe1nyok vissza\xe1ll\xedt\xe1sa "
                              "nem t\xf6rt\xe9nt meg."),
              std::string::npos);
    EXPECT_TRUE(ReadFile(DataPath("T_Mtip.tdbt")) == motorFile)
        << ReadFile(DataPath("T_Mtip.tdbt")).size();
    EXPECT_FALSE(fs::exists(fs::path(DataDir()).parent_path() / "tvl68_escape"));
    EXPECT_FALSE(fs::exists(DataPath("notes.txt")));
    EXPECT_EQ(MotorTypes(), std::vector<std::u16string>{u"AM 100"});
  }
  EXPECT_TRUE(ReadFile(DataPath("Motor.tdbt")) == good);
}

TEST_F(BackupRestore, ARestoreIsRefusedWhileAnotherStationUsesTheDatabase) {
  const std::string archive = FOut.Path() + "/mentes.zip";
  Backup(archive);
  AddMotorType(u"AM 100");
  const auto refused = [&] {
    Restore(archive);
    EXPECT_EQ(LastBoxText(),
              u"Az adatbázist más munkaállomás is használja, a visszaállítás nem lehetséges !!!");
    EXPECT_EQ(Script.Boxes().back().Caption, u"Figyelem:");
    EXPECT_EQ(MotorTypes(), std::vector<std::u16string>{u"AM 100"});
    EXPECT_NE(LogText().rfind("nem t\xf6rt\xe9nt meg.\r\n\r\n"), std::string::npos);
  };
  {
    SCOPED_TRACE("another process");
    tvl_test::HelperProcess station("tvl_appender", {DataDir()});
    ASSERT_EQ(station.ReadLine(), "ready");
    refused();
  }
  {
    SCOPED_TRACE("another session of this process");
    tdb::components::TTdbDatabase other(nullptr);
    other.SetDatabaseName(u"OtherStation");
    other.SetLocation(FData->TdbDatabase1().Location());
    other.Open();
    tdb::components::TTdbTable motor(nullptr);
    motor.SetDatabaseName(u"OtherStation");
    motor.SetTableName(u"Motor");
    motor.Open();
    refused();
    motor.Close();
    other.Close();
  }
}

TEST_F(BackupRestore, TheRestoreInsistsOnAnExistingFile) {
  ShowAndRun(u"TForm243", [&](TForm& Form) {
    Script.QueueFileCancel();
    Script.QueueAnswer(IDOK);
    Click(Form, u"SpeedButton1");
    EXPECT_EQ(LastBoxText(), u"A megadott állomány nem található !!!");
    EXPECT_EQ(Script.Boxes().back().Caption, u"Hiba:");
    EXPECT_FALSE(Ctl<TButton>(Form, u"BitBtn2").Enabled());
  });
}

TEST_F(BackupRestore, TheLogViewerShowsTheLogOrSaysItIsMissing) {
  Script.QueueAnswer(IDOK);
  ShowAndRun(u"TForm244", [&](TForm&) {});
  ASSERT_FALSE(Script.Boxes().empty());
  EXPECT_EQ(Script.Boxes().back().Text,
            u"A mentési napló állomány (M_Naplo.txt) nem található !!!");

  Backup(FOut.Path() + "/mentes.zip");
  ShowAndRun(u"TForm244", [&](TForm& Form) {
    EXPECT_EQ(Form.Caption(), u" Mentési napló megtekintése:");
    EXPECT_EQ(Caption(Form, u"Label2"), u"4");
    auto& memo = Ctl<TMemo>(Form, u"Memo1");
    EXPECT_EQ(memo.Line(2), u"Tömörítve: 96 állomány.");
    SaveScreenshot(Form, "shell", "TForm244");
  });
}

// The disk fills up while the archive is written, at its start, midway or
// at its very end. The backup says it failed and logs nothing; what it
// leaves is nothing a restore takes for a backup, and no half-written file
// of its own; the tables are open again. With room again the same backup
// is made whole.
TEST_F(BackupRestore, ABackupThatRunsOutOfRoomIsNeitherDoneNorRestorable) {
  AddMotorType(u"AM 100");
  FData->CloseTables();  // nothing of the tables waits to be written meanwhile
  FData->OpenTables();
  const std::string whole = FOut.Path() + "/whole.zip";
  Backup(whole);
  ASSERT_EQ(LastBoxText(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
  const auto size = static_cast<rlim_t>(fs::file_size(whole));
  AddMotorType(u"AM 112");
  FData->CloseTables();
  FData->OpenTables();
  const std::map<std::string, std::string> before = DataFiles();

  const std::string archive = FOut.Path() + "/mentes.zip";
  const struct {
    const char* Name;
    rlim_t Room;
  } cases[] = {{"room for a tenth", size / 10},
               {"room for half", size / 2},
               {"room for all but the end", size - 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string log = LogText();
    {
      TFileSizeLimit full(c.Room);
      Backup(archive);
    }
    EXPECT_EQ(LastBoxText(), u"A tömörítvényhez nem adhatók az állományok !!!");
    EXPECT_EQ(Script.Boxes().back().Caption, u"Figyelem:");
    EXPECT_EQ(LogText(), log);
    EXPECT_EQ(FData->OpenTableCount(), 39);
    EXPECT_EQ(Leftovers(FOut.Path(), {"whole.zip", "mentes.zip"}), std::vector<std::string>{});
    Restore(archive);
    EXPECT_EQ(LastBoxText(), u"Nem elérhető, vagy hibás a megadott fájl !!!");
    EXPECT_TRUE(DataFiles() == before);
    EXPECT_EQ(MotorTypes(), (std::vector<std::u16string>{u"AM 100", u"AM 112"}));
  }
  Backup(archive);
  EXPECT_EQ(LastBoxText(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
  Restore(whole);
  ASSERT_EQ(LastBoxText(), u"Adatállományok visszaállítása megtörtént !");
  Restore(archive);
  ASSERT_EQ(LastBoxText(), u"Adatállományok visszaállítása megtörtént !");
  EXPECT_EQ(MotorTypes(), (std::vector<std::u16string>{u"AM 100", u"AM 112"}));
}

// The device refuses to force a file or a directory to it, each sync of
// the backup in turn. A backup that says it is done holds an archive forced
// to the device; where the archive's own sync was refused, the backup says
// it failed and logs nothing, and leaves nothing a restore takes for a
// backup; the tables are open again either way.
TEST_F(BackupRestore, ABackupWhoseArchiveCannotBeForcedToTheDeviceFails) {
  AddMotorType(u"AM 100");
  FData->CloseTables();  // nothing of the tables waits to be written meanwhile
  FData->OpenTables();
  const std::map<std::string, std::string> before = DataFiles();
  const std::string archive = FOut.Path() + "/mentes.zip";
  bool refusedOnce = false;
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE("sync " + std::to_string(n));
    const std::string log = LogText();
    bool injected = false;
    {
      tvl::os::ScopedFault refused({tvl::os::FaultOperation::Sync, n, EIO, false, false});
      Backup(archive);
      injected = tvl::os::FaultsInjected() > 0;
    }
    EXPECT_EQ(FData->OpenTableCount(), 39);
    if (LastBoxText() == u"Adatmentés véget ért, az archív állomány elkészült !!!") {
      EXPECT_TRUE(tvl::zip::ZipArchive::IsZipFile(archive));
      EXPECT_NE(LogText(), log);
    } else {
      EXPECT_TRUE(injected);
      EXPECT_EQ(LastBoxText(), u"A tömörítvényhez nem adhatók az állományok !!!");
      EXPECT_EQ(LogText(), log);
      refusedOnce = true;
      Restore(archive);
      EXPECT_EQ(LastBoxText(), u"Nem elérhető, vagy hibás a megadott fájl !!!");
      EXPECT_TRUE(DataFiles() == before);
    }
    if (HasFailure() || !injected) break;
    ASSERT_LT(n, 200) << "the backup keeps syncing";
  }
  EXPECT_TRUE(refusedOnce) << "no sync of the archive was refused";
}

// The disk fills up while the restore writes the data files. The restore
// says and logs that it failed, every data file is as it was and no file of
// the unpacking is left beside them: the tables open and read as before.
// With room again the same archive restores.
TEST_F(BackupRestore, ARestoreThatRunsOutOfRoomLeavesTheDataFilesAsTheyWere) {
  AddMotorType(u"AM 100");
  const std::string archive = FOut.Path() + "/mentes.zip";
  Backup(archive);
  ASSERT_EQ(LastBoxText(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
  AddMotorType(u"AM 112");
  FData->CloseTables();
  FData->OpenTables();
  const std::map<std::string, std::string> before = DataFiles();
  std::vector<std::string> present;
  for (const auto& entry : fs::directory_iterator(DataDir()))
    present.push_back(entry.path().filename().string());

  {
    // Less than a table file: the first of them fills the disk.
    TFileSizeLimit full(8192);
    Restore(archive);
  }
  EXPECT_EQ(LastBoxText(), u"Hiba az állományok kicsomagolásakor !!!");
  EXPECT_EQ(Script.Boxes().back().Caption, u"Figyelem:");
  EXPECT_NE(LogText().rfind("Hiba l\xe9pett fel, adat\xe1llom\xe1nyok vissza\xe1ll\xedt\xe1sa "
                            "nem t\xf6rt\xe9nt meg."),
            std::string::npos);
  EXPECT_TRUE(DataFiles() == before);
  EXPECT_EQ(Leftovers(DataDir(), present), std::vector<std::string>{});
  EXPECT_EQ(FData->OpenTableCount(), 39);
  EXPECT_EQ(MotorTypes(), (std::vector<std::u16string>{u"AM 100", u"AM 112"}));

  Restore(archive);
  EXPECT_EQ(LastBoxText(), u"Adatállományok visszaállítása megtörtént !");
  EXPECT_EQ(MotorTypes(), std::vector<std::u16string>{u"AM 100"});
}

// The data files before a restore and the ones it brings back, with the
// page journal and the log that a workstation killed in a write left
// beside two tables: they belong to the old files only. The archive holds
// the files of three tables of a backup (the motors' with their blob and
// memo files among them), so that a walk over every change of the restore
// stays short.
class InterruptedRestore : public BackupRestore {
 protected:
  void SetUp() override {
    BackupRestore::SetUp();
    AddMotorType(u"AM 100");
    const std::string backup = FOut.Path() + "/mentes.zip";
    Backup(backup);
    ASSERT_EQ(LastBoxText(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
    const std::map<std::string, std::string> backedUp = ZipContents(backup);
    ASSERT_EQ(backedUp.size(), 96u);
    AddMotorType(u"AM 112");
    FData->CloseTables();
    FOld = DataFiles();
    FRestored = FOld;
    std::vector<std::pair<std::string, std::string>> members;
    for (const std::string& name : tvl::app::DataFileNames())
      for (const char16_t* table : {u"T_Mtip", u"Motor", u"Bevizsg"}) {
        const std::vector<std::string> files =
            tvl::app::TableFileNames(*tvl::app::FindTable(table));
        if (std::find(files.begin(), files.end(), name) == files.end()) continue;
        members.emplace_back(name, backedUp.at(name));
        FRestored[name] = backedUp.at(name);
      }
    ASSERT_EQ(members.size(), 14u);
    FMembers = members.size();
    WriteZip(FArchive, members);
    ASSERT_FALSE(FOld == FRestored);
    for (const auto& entry : fs::directory_iterator(DataDir()))
      FPresent.push_back(entry.path().filename().string());
  }

  // The old data files and the journals beside them, the tables closed as
  // the restore has them.
  void PutOldFiles() {
    for (const auto& [name, bytes] : FOld)
      std::ofstream(DataPath(name), std::ios::binary | std::ios::trunc) << bytes;
    for (const char* name : kJournals)
      std::ofstream(DataPath(name), std::ios::binary | std::ios::trunc)
          << "left by a killed writer";
  }

  // Finishes the restore as the next start does before it opens a table,
  // and checks that the old files stand with their journals, or the
  // restored ones without them, and that nothing of the restore is left in
  // the directory; then, where the set differs from the one found last
  // time, that the tables open and read its rows (the bytes of every file
  // are compared each time). Restored: which of the two was expected, when
  // known.
  void ExpectOldOrRestored(std::optional<bool> Restored = std::nullopt) {
    tvl::app::FinishRestore(fs::path(DataDir()).u16string());
    const std::map<std::string, std::string> files = DataFiles();
    const bool restored = files == FRestored;
    EXPECT_TRUE(restored || files == FOld) << "a mix of old and restored files";
    if (Restored) {
      EXPECT_EQ(restored, *Restored);
    }
    for (const char* name : kJournals)
      EXPECT_EQ(fs::exists(DataPath(name)), !restored) << name;
    std::vector<std::string> kept = FPresent;
    if (!restored) kept.insert(kept.end(), std::begin(kJournals), std::end(kJournals));
    EXPECT_EQ(Leftovers(DataDir(), kept), std::vector<std::string>{});
    if (FLastSeen == restored) return;
    FLastSeen = restored;
    FData->OpenTables();
    const std::vector<std::u16string> types =
        restored ? std::vector<std::u16string>{u"AM 100"}
                 : std::vector<std::u16string>{u"AM 100", u"AM 112"};
    EXPECT_EQ(MotorTypes(), types);
    FData->CloseTables();
  }

  // Restores FArchive into the data directory in a child process, Hook
  // called before each of its changes of the kind Op (to kill or hold it
  // there). The child ends with 0 when the restore returned, 3 when it
  // raised.
  pid_t RestoreInChild(tvl::os::FaultOperation Op, void (*Hook)()) {
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("no child process");
    if (child != 0) return child;
    tvl::os::SetFaultHook(Hook);
    // Never met: armed for its hook alone.
    tvl::os::ArmFault({Op, int64_t{1} << 40, EIO, false, false});
    try {
      tvl::app::RestoreDataFiles(fs::path(FArchive).u16string(), fs::path(DataDir()).u16string());
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }

  // RestoreInChild, held before the first change of the kind Op for which
  // When answers true; returns once the child stands there. Release lets
  // it go on.
  pid_t HoldRestoreInChild(tvl::os::FaultOperation Op, bool (*When)()) {
    int held[2], go[2];
    if (pipe(held) != 0 || pipe(go) != 0) throw std::runtime_error("no pipe");
    gHoldWhen = When;
    gHeldFd = held[1];
    gGoFd = go[0];
    gGoWriteFd = go[1];
    const pid_t child = RestoreInChild(Op, HoldRestore);
    gHoldWhen = nullptr;
    close(held[1]);
    close(go[0]);
    if (FGo >= 0) close(FGo);
    FGo = go[1];
    char ch = 0;
    const bool stands = read(held[0], &ch, 1) == 1;
    close(held[0]);
    if (!stands) throw std::runtime_error("the restore ended before it was held");
    return child;
  }
  void Release() {
    const char ch = 'g';
    EXPECT_EQ(write(FGo, &ch, 1), 1);
  }
  void TearDown() override {
    if (FGo >= 0) close(FGo);
    BackupRestore::TearDown();
  }

  // The child's way out: 0, 3, or the signal that killed it negated.
  static int Ending(pid_t Child) {
    int status = 0;
    if (waitpid(Child, &status, 0) != Child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  static constexpr const char* kJournals[] = {"T_Mtip.tdbj", "T_Mtip.tdbr", "Motor.tdbj"};
  const std::string FArchive = FOut.Path() + "/harom.zip";
  size_t FMembers = 0;                           // in FArchive
  std::map<std::string, std::string> FRestored;  // the data files once it is restored
  std::map<std::string, std::string> FOld;
  std::vector<std::string> FPresent;  // the files of the directory before
  std::optional<bool> FLastSeen;      // whether the last check found the restored set
  int FGo = -1;                       // lets a held child go on
};

// The restoring process is killed before each of its writes, syncs and
// renames in turn. The next start finds every data file old, with the
// journals that belong to them, or every one restored, without them; the
// tables read the rows of that set, and nothing of the restore is left.
TEST_F(InterruptedRestore, MultiProcessARestoreKilledAtEveryChangeLeavesTheOldOrTheRestoredFiles) {
  using tvl::os::FaultOperation;
  for (const FaultOperation op :
       {FaultOperation::Write, FaultOperation::Sync, FaultOperation::Rename})
    for (int k = 1;; ++k) {
      SCOPED_TRACE("operation kind " + std::to_string(static_cast<int>(op)) + ", killed at " +
                   std::to_string(k));
      PutOldFiles();
      gRestoreKillAt = k;
      gRestoreChanges = 0;
      const int ending = Ending(RestoreInChild(op, CountRestoreChangeAndKill));
      const bool survived = ending >= 0;
      EXPECT_EQ(ending, survived ? 0 : -SIGKILL);
      ExpectOldOrRestored(survived ? std::optional<bool>(true) : std::nullopt);
      if (HasFailure() || survived) break;
      ASSERT_LT(k, 1000) << "the restore keeps changing files";
    }
}

// An archive that holds the files of one table replaces only those: the
// journals of the other tables stay, for a redo file may hold writes
// acknowledged to a workstation that died.
TEST_F(InterruptedRestore, ARestoreKeepsTheJournalsOfTheTablesItDoesNotReplace) {
  PutOldFiles();
  const std::string archive = FOut.Path() + "/T_Mtip.zip";
  WriteZip(archive, {{"T_Mtip!TIP.tdbi", FRestored["T_Mtip!TIP.tdbi"]},
                     {"T_Mtip.tdbt", FRestored["T_Mtip.tdbt"]}});
  tvl::app::RestoreDataFiles(fs::path(archive).u16string(), fs::path(DataDir()).u16string());
  for (const auto& [name, bytes] : DataFiles())
    EXPECT_TRUE(bytes == (name.starts_with("T_Mtip") ? FRestored[name] : FOld[name])) << name;
  EXPECT_FALSE(fs::exists(DataPath("T_Mtip.tdbj")));
  EXPECT_FALSE(fs::exists(DataPath("T_Mtip.tdbr")));
  EXPECT_EQ(ReadFile(DataPath("Motor.tdbj")), "left by a killed writer");
}

// A restore killed once every old file is moved out of the way, before the
// first restored one takes its place: the data module's open brings the
// old files back before any table opens, so the program starts on them.
TEST_F(InterruptedRestore, MultiProcessTheDataModuleTakesBackAKilledRestoreBeforeTheTablesOpen) {
  PutOldFiles();
  // The three journals and the old files go aside before the first
  // restored file moves.
  gRestoreKillAt = static_cast<int>(3 + FMembers + 1);
  gRestoreChanges = 0;
  ASSERT_EQ(Ending(RestoreInChild(tvl::os::FaultOperation::Rename, CountRestoreChangeAndKill)),
            -SIGKILL);
  EXPECT_FALSE(fs::exists(DataPath("T_Mtip.tdbt")));
  FData->OpenTables();
  EXPECT_EQ(FData->OpenTableCount(), 39);
  EXPECT_EQ(MotorTypes(), (std::vector<std::u16string>{u"AM 100", u"AM 112"}));
  FData->CloseTables();
  EXPECT_TRUE(DataFiles() == FOld);
}

// A workstation starts while another one's restore has moved every old
// file aside and stands still there. The start waits for that restore
// instead of deleting the old files or taking the moves back under it;
// once the restoring process is killed, the start takes them back and the
// old files stand.
TEST_F(InterruptedRestore, MultiProcessAStartWaitsForARestoreThatIsStillMovingFiles) {
  PutOldFiles();
  gRestoreKillAt = static_cast<int>(3 + FMembers + 1);
  gRestoreChanges = 0;
  const pid_t child = HoldRestoreInChild(tvl::os::FaultOperation::Rename, AtRestoreChange);

  std::atomic<bool> finished = false;
  std::string failure;
  std::thread start([&] {
    try {
      tvl::app::FinishRestore(fs::path(DataDir()).u16string());
    } catch (const std::exception& E) {
      failure = E.what();
    }
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(finished);
  EXPECT_FALSE(fs::exists(DataPath("T_Mtip.tdbt")));
  EXPECT_TRUE(fs::exists(DataPath("T_Mtip.tdbt.tvlold")));
  EXPECT_TRUE(fs::exists(DataPath("T_Mtip.tdbt.tvlnew")));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  EXPECT_EQ(Ending(child), -SIGKILL);
  start.join();
  EXPECT_EQ(failure, "");
  ExpectOldOrRestored(false);
}

// A workstation starts, or restores the archive itself, while another
// one's restore is still unpacking it beside the data files, before any
// file of it moves. Neither takes the unpacked files for leftovers, opens a
// table or unpacks over them until that restore has put its last file in
// place; the restore then stands, and the tables read its rows.
TEST_F(InterruptedRestore, MultiProcessAStartWaitsForARestoreThatIsStillUnpacking) {
  static std::string unpackedIn;
  unpackedIn = DataDir();
  static const auto unpacked = [] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(unpackedIn))
      count += entry.path().filename().string().ends_with(".tvlnew");
    return count;
  };
  const struct {
    const char* Name;
    std::function<void()> Start;
  } starts[] = {
      {"the tables open", [&] { FData->OpenTables(); }},
      {"a second restore",
       [&] {
         tvl::app::RestoreDataFiles(fs::path(FArchive).u16string(),
                                    fs::path(DataDir()).u16string());
         FData->OpenTables();
       }},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.Name);
    PutOldFiles();
    // Held before a write once two members wait unpacked.
    const pid_t child =
        HoldRestoreInChild(tvl::os::FaultOperation::Write, [] { return unpacked() >= 2; });
    std::atomic<bool> released = false;
    int unpackedMeanwhile = 0;
    std::thread restoreGoesOn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      unpackedMeanwhile = unpacked();
      released = true;
      Release();
    });
    std::string failure;
    try {
      start.Start();
    } catch (const std::exception& E) {
      failure = E.what();
    }
    const bool waited = released;
    restoreGoesOn.join();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(waited) << "it went on while the restore was unpacking";
    EXPECT_GE(unpackedMeanwhile, 2);
    EXPECT_EQ(Ending(child), 0);
    EXPECT_EQ(FData->OpenTableCount(), 39);
    EXPECT_EQ(MotorTypes(), std::vector<std::u16string>{u"AM 100"});
    FData->CloseTables();
    ExpectOldOrRestored(true);
  }
}

// The disk refuses each write, sync or rename of the restore in turn, or
// every sync from each one on. A restore that raises leaves every old file
// and its journals; one that returns has put back every file of the
// archive; nothing of it is left either way.
TEST_F(InterruptedRestore, ARestoreOnAFailingDiskLeavesTheOldOrTheRestoredFiles) {
  using tvl::os::FaultOperation;
  const tvl_test::TDiskFault faults[] = {
      {"full disk", {FaultOperation::Write, 1, ENOSPC, true, true}},
      {"failing device", {FaultOperation::Write, 1, EIO, true, false}},
      {"failing sync", {FaultOperation::Sync, 1, EIO, false, false}},
      // The moves taken back cannot be forced either: the list stays for
      // the next start.
      {"device that stops syncing", {FaultOperation::Sync, 1, EIO, true, false}},
      {"refused rename", {FaultOperation::Rename, 1, EIO, false, false}},
  };
  tvl_test::WalkDiskFaults<std::exception>(
      faults, [&] { PutOldFiles(); },
      [&] {
        tvl::app::RestoreDataFiles(fs::path(FArchive).u16string(), fs::path(DataDir()).u16string());
      },
      [&](const tvl_test::TFaultRun& Run) {
        EXPECT_TRUE(Run.Injected || !Run.Failed);
        ExpectOldOrRestored(!Run.Failed);
      });
}

// The log cannot be written (here a directory stands in its place) after a
// backup or a restore. The failure reaches the program's handler, and the
// tables are open again all the same: the program goes on working.
TEST_F(BackupRestore, ALogThatCannotBeWrittenLeavesTheTablesOpen) {
  const std::string archive = FOut.Path() + "/mentes.zip";
  Backup(archive);
  ASSERT_EQ(LastBoxText(), u"Adatmentés véget ért, az archív állomány elkészült !!!");
  fs::remove(DataPath("M_Naplo.txt"));
  fs::create_directory(DataPath("M_Naplo.txt"));
  const struct {
    const char* Name;
    std::u16string Done;
    std::function<void()> Run;
    std::u16string Type;  // a row the tables take afterwards
  } cases[] = {
      {"backup", u"Adatmentés véget ért, az archív állomány elkészült !!!",
       [&] { Backup(archive); }, u"AM 100"},
      {"restore", u"Adatállományok visszaállítása megtörtént !", [&] { Restore(archive); },
       u"AM 112"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> unhandled;
    Application().OnException = [&](TComponent*, const std::exception& E) {
      unhandled.push_back(E.what());
    };
    c.Run();
    EXPECT_EQ(LastBoxText(), c.Done);
    ASSERT_EQ(unhandled.size(), 1u);
    EXPECT_NE(unhandled[0].find("M_Naplo.txt"), std::string::npos) << unhandled[0];
    EXPECT_EQ(FData->OpenTableCount(), 39);
    // The tables take a row again.
    const std::u16string type = c.Type;
    AddMotorType(type);
    const std::vector<std::u16string> types = MotorTypes();
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end());
  }
}

}  // namespace
