#include "app/shell/BackupForms.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "app/shell/DataModel.h"
#include "app/shell/DataModule.h"
#include "app/shell/DataRestore.h"
#include "app/shell/FormRegistry.h"
#include "app/shell/Glyphs.h"
#include "app/shell/ShellUtils.h"
#include "app/shell/WindowParts.h"
#include "engine/access/TdbDatabase.h"
#include "engine/access/TdbTable.h"
#include "platform/dataset/SysUtils.h"
#include "platform/locale/CodePages.h"
#include "platform/os/Clock.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StdCtrls.h"
#include "platform/zip/ZipArchive.h"

namespace tvl::app {

namespace {

using namespace tvl::ui;
namespace fs = std::filesystem;

constexpr std::u16string_view kNotChosen = u"Nem megadott.";

fs::path PathOf(std::u16string_view Text) {
  return fs::path(std::u16string(Text));
}

std::string Utf8(std::u16string_view Text) {
  return tvl::db::Utf8Of(Text);
}

// Extensions are compared and shown in upper case; QString knows the case
// of every letter.
std::u16string UpperCase(std::u16string_view Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()))
      .toUpper()
      .toStdU16String();
}

TDataModule2& Data() {
  TDataModule2* data = DataModule2();
  if (data == nullptr) throw std::logic_error("the data module is not made yet");
  return *data;
}

// Every component closes with its filter cleared, in the model's order,
// and then the connection; filters set by other windows are gone after a
// backup or restore.
void CloseAllTables() {
  TDataModule2& data = Data();
  for (const TTableDesc& desc : DataModelTables()) {
    comp::TTdbTable& table = data.tbl(desc.Name);
    table.Close();
    table.SetFilterText(u"");
    table.SetFiltered(false);
  }
  data.CloseTables();
}

// The connection, then the components in the model's order.
void OpenAllTables() {
  Data().OpenTables();
}

// "yyyy.MM.dd. H:mm:ss", the date and time that open a log entry.
std::u16string LogStamp() {
  const double now = tvl::os::Now();
  return DateText(now) + u". " + ClockText(now);
}

// Appends the entry's lines, each ended by CR LF, in the system's ANSI code
// page. A failure to write reaches the caller.
void WriteLog(const std::vector<std::u16string>& Lines) {
  const fs::path path = PathOf(DatabaseDirectory()) / PathOf(kBackupLogName);
  std::string bytes;
  for (const std::u16string& line : Lines)
    bytes += tvl::locale::ToSystemAnsi(line) + "\r\n";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw tvl::db::Exception(u"Nem írható a mentési napló: " + path.u16string());
}

// Appends the entry and then opens the tables again, which the run closed.
// A log that cannot be written still reaches the caller, but only once the
// tables are open: left closed, every window of the program would fail.
void AppendLogAndOpenTables(const std::vector<std::u16string>& Lines) {
  try {
    WriteLog(Lines);
  } catch (...) {
    OpenAllTables();
    throw;
  }
  OpenAllTables();
}

std::u16string SizeText(const std::u16string& Path) {
  std::error_code ec;
  const auto size = fs::file_size(PathOf(Path), ec);
  // An archive gone meanwhile is logged with no size rather than a made-up one.
  return ec ? u"?" : tvl::db::IntToStr(static_cast<int64_t>(size));
}

TLabel& PlaceLabel(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                   int Left, int Top, int Width) {
  TLabel& label = Parent.Create<TLabel>(Name);
  label.SetCaption(Caption);
  label.SetBounds(Left, Top, Width, 18);
  return label;
}

TButton& PlaceButton(TControl& Parent, std::u16string_view Name, std::u16string_view Caption,
                     std::u16string_view Hint, int Left, int Top, int Width) {
  TButton& button = Parent.Create<TButton>(Name);
  button.SetCaption(Caption);
  button.SetHint(Hint);
  button.SetShowHint(true);
  button.SetBounds(Left, Top, Width, 28);
  return button;
}

// The archive windows' shared part: the chosen archive's name and type, and
// the buttons "Befejezés", "Indul" and "Alaphelyzet".
class TArchiveForm : public TForm {
 protected:
  TArchiveForm(std::u16string_view Name, std::u16string_view Caption,
               std::u16string_view GroupCaption, std::u16string_view ChooseHint,
               std::u16string_view RunHint, bool Restore)
      : TForm(Name), FRestore(Restore) {
    SetCaption(Caption);
    SetClientSize(520, Restore ? 170 : 260);
    TGroupBox& group = Create<TGroupBox>(u"GroupBox1");
    group.SetCaption(GroupCaption);
    group.SetBounds(8, 8, 504, 90);
    TButton& choose = PlaceButton(group, u"SpeedButton1", {}, ChooseHint, 10, 22, 32);
    ShowGlyph(choose, TGlyph::OpenFile);
    choose.OnClick = [this](TComponent&) { ChooseArchive(); };
    PlaceLabel(group, u"Label1", u"Név:", 52, 24, 50);
    FLabel2 = &PlaceLabel(group, u"Label2", kNotChosen, 110, 24, 380);
    PlaceLabel(group, u"Label3", u"Típus:", 52, 54, 50);
    FLabel4 = &PlaceLabel(group, u"Label4", kNotChosen, 110, 54, 380);

    const int buttonsTop = Restore ? 120 : 210;
    TButton& close =
        PlaceButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 8, buttonsTop, 110);
    close.OnClick = [this](TComponent&) { Close(); };
    FIndul = &PlaceButton(*this, u"BitBtn2", u"Indul", RunHint, 205, buttonsTop, 110);
    FIndul->SetEnabled(false);
    FIndul->OnClick = [this](TComponent&) { Run(); };
    TButton& reset =
        PlaceButton(*this, u"BitBtn3", u"Alaphelyzet",
                    u"Adatok és értékek alaphelyzetbe állítása !", 402, buttonsTop, 110);
    reset.OnClick = [this](TComponent&) { ResetValues(); };

    FDialog =
        std::make_unique<TFileDialog>(*this, Restore ? u"OpenDialog1" : u"SaveDialog1",
                                      Restore ? TFileDialogKind::Open : TFileDialogKind::Save);
    FDialog->Title = Restore ? u"Tömörítvény kiválasztása:" : u"Létrehozandó archív állomány:";
    FDialog->Filter = u"ZIP állomány|*.zip";

    OnShow = [this](TComponent&) {
      v_prdir = DatabaseDirectory();
      ResetValues();
    };
  }

  virtual void ResetValues() {
    FLabel2->SetCaption(kNotChosen);
    FLabel4->SetCaption(kNotChosen);
    FIndul->SetEnabled(false);
  }
  virtual void Run() = 0;

  std::u16string ArchivePath() const { return FLabel2->Caption(); }

 public:
  // The database directory with a trailing separator, taken at each showing.
  std::u16string v_prdir;

 private:
  void ChooseArchive() {
    FDialog->FileName.clear();
    FDialog->Execute();
    const std::u16string name = FDialog->FileName;
    std::error_code ec;
    if (FRestore && (name.empty() || !fs::exists(PathOf(name), ec))) {
      Application().MessageBox(u"A megadott állomány nem található !!!", u"Hiba:", MB_OK);
      return;
    }
    const std::u16string trimmed(Trim(name));
    if (!trimmed.empty()) {
      const std::u16string ext(Trim(PathOf(trimmed).extension().u16string()));
      if (ext.empty() || ext == u".") {
        FLabel2->SetCaption(name + u".zip");
        FLabel4->SetCaption(u"ZIP állomány.");
      } else {
        FLabel2->SetCaption(name);
        FLabel4->SetCaption(UpperCase(ext.substr(1)) + u" állomány.");
      }
    }
    if (FLabel2->Caption() != kNotChosen) FIndul->SetEnabled(true);
  }

  bool FRestore;
  TLabel* FLabel2 = nullptr;
  TLabel* FLabel4 = nullptr;
  TButton* FIndul = nullptr;
  std::unique_ptr<TFileDialog> FDialog;
};

// A connection of the backup's own on the database that keeps every table
// locked against writers while the archive is written: a workstation that
// writes meanwhile waits for its lock instead of leaving a torn table.
class TBackupLocks {
 public:
  TBackupLocks() {
    FDatabase = std::make_unique<comp::TTdbDatabase>(nullptr);
    FDatabase->SetDatabaseName(u"TvlBackupLocks");
    FDatabase->SetLocation(Data().TdbDatabase1().Location());
    FDatabase->SetLockingTimeout(Data().TdbDatabase1().LockingTimeout());
    FDatabase->Open();
    for (const TTableDesc& desc : DataModelTables()) {
      auto table = std::make_unique<comp::TTdbTable>(nullptr);
      table->SetDatabaseName(u"TvlBackupLocks");
      table->SetTableName(desc.Name);
      table->SetReadOnly(true);
      table->Open();
      table->LockTable(comp::TTdbLockType::tltWriteLock);
      FTables.push_back(std::move(table));
    }
  }
  ~TBackupLocks() {
    for (auto& table : FTables) {
      try {
        table->UnlockTable(comp::TTdbLockType::tltWriteLock);
      } catch (...) {
        // Closing releases the lock all the same.
      }
      table->Close();
    }
    FTables.clear();
    FDatabase->Close();
  }
  TBackupLocks(const TBackupLocks&) = delete;
  TBackupLocks& operator=(const TBackupLocks&) = delete;

 private:
  std::unique_ptr<comp::TTdbDatabase> FDatabase;
  std::vector<std::unique_ptr<comp::TTdbTable>> FTables;
};

class TForm242 : public TArchiveForm {
 public:
  TForm242()
      : TArchiveForm(u"Form242", u" Mentés készítése az adatállományokról:",
                     u" Létrehozandó állomány ",
                     u"Létrehozandó állomány nevének és típusának megadása !",
                     u"Mentési eljárás indítása !", false) {
    TGroupBox& group = Create<TGroupBox>(u"GroupBox2");
    group.SetCaption(u" Eljárás ");
    group.SetBounds(8, 106, 504, 90);
    PlaceLabel(group, u"Label7", u"Akt. állomány:", 10, 24, 100);
    FLabel8 = &PlaceLabel(group, u"Label8", u"-", 120, 24, 370);
    PlaceLabel(group, u"Label9", u"Teljes eljárás:", 10, 54, 100);
    FProgressBar1 = &group.Create<TProgressBar>(u"ProgressBar1");
    FProgressBar1->SetBounds(120, 54, 370, 18);
    FProgressBar1->SetRange(0, 96);
  }

 protected:
  void ResetValues() override {
    TArchiveForm::ResetValues();
    FLabel8->SetCaption(u"0%");
    FProgressBar1->SetPosition(0);
  }

  void Run() override {
    // The window repaints its progress as each file goes in; a click that
    // arrives meanwhile must not start a second run inside this one.
    TInputHeld held(*this);
    // The hourglass goes before any message box and however the run ends.
    std::optional<TBusyCursor> busy(std::in_place);
    CloseAllTables();
    const std::u16string archive = ArchivePath();
    const std::u16string dir = v_prdir;
    int added = 0;
    std::u16string failure;
    {
      // A file of the database or the log is never emptied to become the
      // archive.
      bool created = !IsDatabaseFile(archive);
      if (created)
        created = std::ofstream(PathOf(archive), std::ios::binary | std::ios::trunc).good();
      if (!created) failure = u"Tömörítvény nem hozható létre !!!";
    }
    tvl::zip::ZipArchive zip;
    if (failure.empty()) {
      try {
        zip.Open(Utf8(archive), tvl::zip::ZipMode::ReadWrite);
      } catch (const std::exception&) {
        failure = u"Tömörítvény nem nyitható meg !!!";
      }
    }
    if (failure.empty()) {
      try {
        // The files are read when the archive is written: the locks stay
        // until then.
        TBackupLocks locks;
        const std::vector<std::string> names = DataFileNames();
        for (const std::string& name : names) {
          const std::u16string wide = fs::path(name).u16string();
          FLabel8->SetCaption(wide);
          Repaint();
          Application().ProcessMessages();
          if (!fs::exists(PathOf(dir) / PathOf(wide))) throw tvl::zip::EZipError("missing " + name);
          zip.Add(Utf8(dir) + name, name);
          ++added;
          FProgressBar1->SetPosition(added);
        }
        zip.Close();
      } catch (const std::exception&) {
        failure = u"A tömörítvényhez nem adhatók az állományok !!!";
      }
    }
    if (!failure.empty()) {
      Application().MessageBox(failure, u"Figyelem:", MB_OK);
      busy.reset();
      OpenAllTables();
      return;
    }
    busy.reset();
    FLabel8->SetCaption(u"");
    Application().MessageBox(u"Adatmentés véget ért, az archív állomány elkészült !!!", u"Eljárás:",
                             MB_OK);
    AppendLogAndOpenTables({LogStamp() + u" Mentés készítése az adatállományokról !",
                            u"Cél állomány: " + archive + u"  " + SizeText(archive) + u" byte.",
                            u"Tömörítve: " + tvl::db::IntToStr(added) + u" állomány.", u""});
  }

 private:
  TLabel* FLabel8 = nullptr;
  TProgressBar* FProgressBar1 = nullptr;
};

// The tables of Names that do not open in a connection of their own, each
// exclusively when Exclusive; nullopt when the connection does not open.
std::optional<std::vector<std::u16string>> Unopened(const std::vector<std::u16string>& Names,
                                                    bool Exclusive) {
  comp::TTdbDatabase database(nullptr);
  database.SetDatabaseName(u"TvlRestoreCheck");
  database.SetLocation(Data().TdbDatabase1().Location());
  std::vector<std::unique_ptr<comp::TTdbTable>> tables;
  std::optional<std::vector<std::u16string>> failed(std::in_place);
  try {
    database.Open();
    for (const std::u16string& name : Names) {
      auto table = std::make_unique<comp::TTdbTable>(nullptr);
      table->SetDatabaseName(u"TvlRestoreCheck");
      table->SetTableName(name);
      table->SetExclusive(Exclusive);
      try {
        table->Open();
        tables.push_back(std::move(table));
      } catch (const std::exception&) {
        failed->push_back(name);
      }
    }
  } catch (const std::exception&) {
    failed.reset();
  }
  for (auto& table : tables)
    table->Close();
  tables.clear();
  database.Close();
  return failed;
}

// True when no other workstation uses the database: every table opens
// exclusively. A table that does not open even for shared use, in a
// connection of its own, has its file damaged or gone and shows no other
// user: the restore is there to put it back.
bool SoleUse() {
  std::vector<std::u16string> names;
  for (const TTableDesc& desc : DataModelTables())
    names.emplace_back(desc.Name);
  const auto held = Unopened(names, true);
  if (!held) return false;
  if (held->empty()) return true;
  const auto unusable = Unopened(*held, false);
  return unusable && *unusable == *held;
}

class TForm243 : public TArchiveForm {
 public:
  TForm243()
      : TArchiveForm(u"Form243", u" Mentett adatállományok visszaállítása:", u" Archív állomány ",
                     u"Visszaállítandó állományokat tartalmazó tömörítvény nevének és típusának "
                     u"megadása !",
                     u"Visszaállítási eljárás indítása !", true) {}

 protected:
  void Run() override {
    // The hourglass goes before any message box and however the run ends.
    std::optional<TBusyCursor> busy(std::in_place);
    CloseAllTables();
    const std::u16string archive = ArchivePath();
    bool ok = false;
    if (!SoleUse()) {
      busy.reset();
      Application().MessageBox(
          u"Az adatbázist más munkaállomás is használja, a visszaállítás nem lehetséges !!!",
          u"Figyelem:", MB_OK);
    } else if (tvl::zip::ZipArchive::IsZipFile(Utf8(archive))) {
      try {
        RestoreDataFiles(archive, v_prdir);
        ok = true;
      } catch (const std::exception&) {
        busy.reset();
        Application().MessageBox(u"Hiba az állományok kicsomagolásakor !!!", u"Figyelem:", MB_OK);
      }
    } else {
      busy.reset();
      Application().MessageBox(u"Nem elérhető, vagy hibás a megadott fájl !!!", u"Figyelem:",
                               MB_OK);
    }
    busy.reset();
    if (ok)
      Application().MessageBox(u"Adatállományok visszaállítása megtörtént !", u"Eljárás", MB_OK);
    AppendLogAndOpenTables({LogStamp() + u" Mentett adatállományok visszaállítása !",
                            u"Forrás állomány: " + archive + u"  " + SizeText(archive) + u" byte.",
                            ok ? u"Adatállományok visszaállítása megtörtént."
                               : u"Hiba lépett fel, adatállományok visszaállítása nem történt meg.",
                            u""});
  }
};

class TForm244 : public TForm {
 public:
  TForm244() : TForm(u"Form244") {
    SetCaption(u" Mentési napló megtekintése:");
    SetClientSize(560, 420);
    PlaceLabel(*this, u"Label1", u"Napló sorainak száma", 8, 14, 150);
    FLabel2 = &PlaceLabel(*this, u"Label2", u"0", 165, 14, 80);
    TButton& close = PlaceButton(*this, u"BitBtn1", u"Befejezés", u"Befejezés !", 440, 8, 110);
    close.OnClick = [this](TComponent&) { Close(); };
    FMemo1 = &Create<TMemo>(u"Memo1");
    FMemo1->SetBounds(8, 46, 544, 366);
    FMemo1->SetReadOnly(true);
    FMemo1->SetWordWrap(false);
    OnShow = [this](TComponent&) { Load(); };
  }

 private:
  void Load() {
    TDataModule2* data = DataModule2();
    const fs::path path =
        (data != nullptr ? PathOf(data->TdbDatabase1().Location()) : fs::current_path()) /
        PathOf(kBackupLogName);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Application().MessageBox(u"A mentési napló állomány (M_Naplo.txt) nem található !!!",
                               u"Eljárás végrehajtása:", MB_OK);
      return;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FMemo1->Clear();
    int count = 0;
    const std::u16string text = BackupLogText(bytes, count);
    FMemo1->SetText(text);
    FLabel2->SetCaption(tvl::db::IntToStr(count));
  }

  TLabel* FLabel2 = nullptr;
  TMemo* FMemo1 = nullptr;
};

}  // namespace

std::u16string BackupLogText(std::string_view Bytes, int& Count) {
  std::u16string text;
  Count = 0;
  size_t start = 0;
  while (start < Bytes.size()) {
    size_t end = Bytes.find('\n', start);
    if (end == std::string_view::npos) end = Bytes.size();
    std::string_view line = Bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Count > 0) text += u'\n';
    text += tvl::locale::FromSystemAnsi(line);
    ++Count;
    start = end + 1;
  }
  return text;
}

bool IsDatabaseFile(std::u16string_view Path) {
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(PathOf(Path), ec);
  if (ec || !(file.extension().u16string().starts_with(u".tdb") ||
              file.filename() == PathOf(kBackupLogName)))
    return false;
  const bool inside = fs::equivalent(file.parent_path(), PathOf(DatabaseDirectory()), ec);
  return inside && !ec;
}

std::u16string DatabaseDirectory() {
  std::u16string dir;
  if (TDataModule2* data = DataModule2()) dir = data->TdbDatabase1().Location();
  if (dir.empty()) dir = fs::current_path().u16string();
  if (dir.back() != u'/') dir += u'/';
  return dir;
}

void RegisterBackupForms(TFormRegistry& Registry) {
  Registry.SetFactory(u"TForm242", []() -> TForm& { return Application().CreateForm<TForm242>(); });
  Registry.SetFactory(u"TForm243", []() -> TForm& { return Application().CreateForm<TForm243>(); });
  Registry.SetFactory(u"TForm244", []() -> TForm& { return Application().CreateForm<TForm244>(); });
}

}  // namespace tvl::app
