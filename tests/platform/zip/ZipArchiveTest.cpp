#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/Error.h"
#include "platform/os/FaultInjection.h"
#include "platform/zip/ZipArchive.h"
#include "tests/DiskFaults.h"
#include "tests/TempDir.h"
#include "tests/ZipHeaders.h"

namespace fs = std::filesystem;
using tvl::zip::EZipError;
using tvl::zip::ZipMode;

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

void WriteFile(const std::string& Path, const std::string& Content) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Content;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Names(const std::string& Directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Directory))
    names.insert(entry.path().filename().string());
  return names;
}

// Bytes that Deflate cannot shrink, more than one copy buffer's worth.
std::string Noise(size_t Size) {
  std::mt19937 random(7);
  std::string text(Size, '\0');
  for (char& c : text)
    c = static_cast<char>(random());
  return text;
}

class ZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FDir.empty());
    fs::create_directories(FSource);
    fs::create_directories(FOut);
  }

  // An archive at FArchive of the members, each added from a file of FSource.
  void MakeArchive(const Members& Items) const {
    tvl::zip::ZipArchive archive;
    archive.Create(FArchive);
    for (size_t i = 0; i < Items.size(); ++i) {
      const std::string file = FSource + "/file" + std::to_string(i);
      WriteFile(file, Items[i].second);
      archive.Add(file, Items[i].first);
    }
    archive.Close();
  }

  // The disk refuses a sync, or fills up, at each sync or growing write of
  // Extract in turn (Prepare puts the files back before each run); Check
  // sees each run, which is to fail exactly when the fault was met.
  void WalkDiskFaults(const std::function<void()>& Prepare, const std::function<void()>& Extract,
                      const std::function<void(const tvl_test::TFaultRun&)>& Check) {
    const tvl_test::TDiskFault faults[] = {
        {"refused sync", {tvl::os::FaultOperation::Sync, 1, EIO, false, false}},
        {"full disk", {tvl::os::FaultOperation::Write, 1, ENOSPC, true, true}},
    };
    tvl_test::WalkDiskFaults<EZipError>(faults, Prepare, Extract,
                                        [&](const tvl_test::TFaultRun& Run) {
                                          EXPECT_EQ(Run.Failed, Run.Injected);
                                          Check(Run);
                                        });
  }

  // First member: removed after everything that may still use it.
  tvl_test::TempDir FTemp{"tvl_zip"};
  const std::string FDir = FTemp.Path();
  const std::string FSource = FDir + "/source";
  const std::string FOut = FDir + "/out";
  const std::string FArchive = FDir + "/backup.zip";
};

TEST_F(ZipArchive, FilesRoundTripDeflatedAndReplaceFilesOfTheirName) {
  std::string table;
  for (int i = 0; i < 5000; ++i)
    table += "Motor " + std::to_string(i) + ";";
  const Members items = {
      {"Motor.tdbt", table},
      {"Motor!NYSZAM.tdbi", Noise(200000)},
      {"Le\u00edr\u00e1s.txt", "\xe1rv\xedzt\xfbr\xf5 t\xfck\xf6rf\xfar\xf3g\xe9p"}};
  MakeArchive(items);
  ASSERT_TRUE(tvl::zip::ZipArchive::IsZipFile(FArchive));

  int code = 0;
  zip_t* raw = zip_open(FArchive.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(raw, nullptr);
  ASSERT_EQ(zip_get_num_entries(raw, 0), 3);
  for (zip_uint64_t i = 0; i < 3; ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(raw, i, 0, &stat), 0);
    EXPECT_EQ(stat.name, items[i].first);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
  }
  zip_discard(raw);

  WriteFile(FOut + "/Motor.tdbt", "old table");
  WriteFile(FOut + "/Cimtar.tdbt", "not in the archive");
  tvl::zip::ZipArchive::ExtractAll(FArchive, FOut);
  for (const auto& [name, content] : items)
    EXPECT_EQ(ReadFile(FOut + "/" + name), content) << name;
  EXPECT_EQ(ReadFile(FOut + "/Cimtar.tdbt"), "not in the archive");
  EXPECT_EQ(Names(FOut).size(), 4u);  // no temporary file left behind
}

TEST_F(ZipArchive, CreateReplacesAFileAndReopeningAddsToTheArchive) {
  WriteFile(FArchive, "an older file of that name");
  {
    tvl::zip::ZipArchive archive;
    archive.Create(FArchive);
    archive.Close();
  }
  // Without members it is still an archive, not a vanished file.
  EXPECT_EQ(fs::file_size(FArchive), 22u);
  EXPECT_TRUE(tvl::zip::ZipArchive::IsZipFile(FArchive));

  MakeArchive({{"a.txt", "first"}});
  WriteFile(FSource + "/b", "second");
  tvl::zip::ZipArchive archive;
  archive.Open(FArchive, ZipMode::ReadWrite);
  archive.Add(FSource + "/b", "b.txt");
  archive.Close();
  tvl::zip::ZipArchive::ExtractAll(FArchive, FOut);
  EXPECT_EQ(ReadFile(FOut + "/a.txt"), "first");
  EXPECT_EQ(ReadFile(FOut + "/b.txt"), "second");
}

TEST_F(ZipArchive, MembersWithPathsAreRefusedBeforeAnythingIsWritten) {
  for (const std::string bad : {"../x", "a/b", "/x", "..", "c:x", "a\\b", "dir/"}) {
    SCOPED_TRACE(bad);
    MakeArchive({{"good.txt", "fine"}, {bad, "escaped"}});
    EXPECT_THROW(tvl::zip::ZipArchive::ExtractAll(FArchive, FOut), EZipError);
    EXPECT_TRUE(Names(FOut).empty());
    EXPECT_EQ(Names(FDir), (std::set<std::string>{"backup.zip", "out", "source"}));
  }
}

TEST_F(ZipArchive, DamagedOrMissingArchivesAreNoZip) {
  MakeArchive({{"a.txt", std::string(1000, 'a')}, {"b.txt", "b"}});
  const std::string good = ReadFile(FArchive);
  const std::string damaged = FDir + "/damaged.zip";
  struct Case {
    const char* Name;
    std::function<void()> Make;
  };
  const Case cases[] = {
      {"end record cut off", [&] { WriteFile(damaged, good.substr(0, good.size() - 10)); }},
      {"cut in half", [&] { WriteFile(damaged, good.substr(0, good.size() / 2)); }},
      {"empty file", [&] { WriteFile(damaged, ""); }},
      {"text file", [&] { WriteFile(damaged, "PROGRAM NAME    : Tervalin\r\n"); }},
      {"missing", [&] { fs::remove(damaged); }},
      {"directory", [&] { fs::create_directory(damaged); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(damaged);
    c.Make();
    EXPECT_FALSE(tvl::zip::ZipArchive::IsZipFile(damaged));
    EXPECT_THROW(tvl::zip::ZipArchive::ExtractAll(damaged, FOut), EZipError);
  }
  EXPECT_TRUE(Names(FOut).empty());
}

TEST_F(ZipArchive, DamagedMemberLeavesTheOldFileAsItWas) {
  const std::string text(100000, 'z');
  struct Case {
    const char* Name;
    std::function<void(std::string&)> Damage;
  };
  const Case cases[] = {
      {"bad CRC", [](std::string& Bytes) { tvl_test::DamageZipCrc(Bytes, "b.txt"); }},
      {"bad Deflate data",
       [](std::string& Bytes) {
         // The last member's data ends just before the central directory.
         const size_t first = Bytes.find(std::string("PK\1\2", 4));
         ASSERT_NE(first, std::string::npos);
         for (size_t i = first - 8; i < first; ++i)
           Bytes[i] = static_cast<char>(0xFF);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeArchive({{"a.txt", "new a"}, {"b.txt", text}});
    std::string bytes = ReadFile(FArchive);
    c.Damage(bytes);
    WriteFile(FArchive, bytes);
    ASSERT_TRUE(tvl::zip::ZipArchive::IsZipFile(FArchive));
    WriteFile(FOut + "/a.txt", "old a");
    WriteFile(FOut + "/b.txt", "old b");
    EXPECT_THROW(tvl::zip::ZipArchive::ExtractAll(FArchive, FOut), EZipError);
    // Nothing is replaced, not even the good member before the damage.
    EXPECT_EQ(ReadFile(FOut + "/a.txt"), "old a");
    EXPECT_EQ(ReadFile(FOut + "/b.txt"), "old b");
    EXPECT_EQ(Names(FOut).size(), 2u);
  }
}

// Archives that would expand to more than they say or than there is room
// for are stopped before they fill the disk, and the directory keeps its
// files as they were.
TEST_F(ZipArchive, ArchivesThatExpandTooFarLeaveTheDirectoryAsItWas) {
  // Enough members declaring 4 GB each to exceed the free space here.
  struct statvfs disk;
  ASSERT_EQ(::statvfs(FOut.c_str(), &disk), 0);
  const uint64_t room = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  const size_t bombs = static_cast<size_t>(room / 0xFFFFFFF0u) + 2;
  struct Case {
    const char* Name;
    Members Items;
    std::function<void(std::string&)> Lie;
    std::string Why;  // found in the failure's message
  };
  const std::string zeros(300000, '\0');  // a few hundred bytes deflated
  Members many = {{"a.txt", "new a"}};
  for (size_t i = 0; i < bombs; ++i)
    many.push_back({"bomb" + std::to_string(i), "x"});
  const Case cases[] = {
      {"longer than declared",
       {{"a.txt", "new a"}, {"b.txt", zeros}},
       [](std::string& Bytes) { tvl_test::DeclareZipSize(Bytes, "b.txt", 1000); },
       "longer than it declares"},
      {"declared sizes beyond the free space", many,
       [&](std::string& Bytes) {
         for (size_t i = 0; i < bombs; ++i)
           tvl_test::DeclareZipSize(Bytes, "bomb" + std::to_string(i), 0xFFFFFFF0u);
       },
       "more than there is room for"},
      {"shorter than declared",
       {{"a.txt", "new a"}, {"b.txt", "short"}},
       [](std::string& Bytes) { tvl_test::DeclareZipSize(Bytes, "b.txt", 6); },
       "b.txt"},
      {"twice the same name",
       {{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "again"}},
       [](std::string& Bytes) {
         for (size_t at = Bytes.find("c.txt"); at != std::string::npos; at = Bytes.find("c.txt"))
           Bytes[at] = 'b';
       },
       "twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeArchive(c.Items);
    std::string bytes = ReadFile(FArchive);
    c.Lie(bytes);
    WriteFile(FArchive, bytes);
    WriteFile(FOut + "/a.txt", "old a");
    WriteFile(FOut + "/b.txt", "old b");
    std::string why;
    try {
      tvl::zip::ZipArchive::ExtractAll(FArchive, FOut);
    } catch (const EZipError& E) {
      why = E.what();
    }
    EXPECT_NE(why.find(c.Why), std::string::npos) << why;
    EXPECT_EQ(ReadFile(FOut + "/a.txt"), "old a");
    EXPECT_EQ(ReadFile(FOut + "/b.txt"), "old b");
    EXPECT_EQ(Names(FOut), (std::set<std::string>{"a.txt", "b.txt"}));
  }
}

// The disk fills up part way through the members: the declared sizes fit
// the free space, but each small member takes a whole page of a small
// file system. The restore fails and the directory keeps its files as they
// were, with no temporary file left. Mounting the small file system needs
// root; the mount lives in a namespace of this process only.
TEST_F(ZipArchive, ADiskThatFillsPartWayLeavesTheDirectoryAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
  const std::string small = FDir + "/small";
  fs::create_directories(small);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k"), 0) << std::strerror(errno);
  WriteFile(small + "/a.txt", "old a");
  WriteFile(small + "/b.txt", "old b");
  struct statvfs disk;
  ASSERT_EQ(::statvfs(small.c_str(), &disk), 0);
  const uint64_t room = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  const uint64_t pages = room / disk.f_frsize;
  // One page more than there is room for, each declaring a tenth of a page.
  const size_t memberSize = static_cast<size_t>(disk.f_frsize / 10);
  Members items = {{"a.txt", "new a"}};
  for (uint64_t i = 0; i <= pages; ++i)
    items.push_back({"m" + std::to_string(i), Noise(memberSize)});
  items.push_back({"b.txt", "new b"});
  ASSERT_LT(memberSize * items.size(), room);
  MakeArchive(items);
  std::string why;
  try {
    tvl::zip::ZipArchive::ExtractAll(FArchive, small);
  } catch (const EZipError& E) {
    why = E.what();
  }
  const std::string full = tvl::os::ErrorMessage(tvl::os::ErrorFromErrno(ENOSPC));
  EXPECT_NE(why.find(full), std::string::npos) << why;
  EXPECT_EQ(ReadFile(small + "/a.txt"), "old a");
  EXPECT_EQ(ReadFile(small + "/b.txt"), "old b");
  EXPECT_EQ(Names(small), (std::set<std::string>{"a.txt", "b.txt"}));
  // The room is back: the same archive without its filler goes in whole.
  MakeArchive({{"a.txt", "new a"}, {"b.txt", "new b"}});
  tvl::zip::ZipArchive::ExtractAll(FArchive, small);
  EXPECT_EQ(ReadFile(small + "/a.txt"), "new a");
  EXPECT_EQ(ReadFile(small + "/b.txt"), "new b");
  EXPECT_EQ(Names(small), (std::set<std::string>{"a.txt", "b.txt"}));
  ::umount2(small.c_str(), MNT_DETACH);
}
TEST_F(ZipArchive, OnlyAcceptedNamesAreExtracted) {
  MakeArchive({{"a.txt", "new a"}, {"notes.txt", "foreign"}});
  WriteFile(FOut + "/a.txt", "old a");
  const auto onlyA = [](std::string_view Name) { return Name == "a.txt"; };
  EXPECT_THROW(tvl::zip::ZipArchive::ExtractAll(FArchive, FOut, onlyA), EZipError);
  EXPECT_EQ(Names(FOut), std::set<std::string>{"a.txt"});
  EXPECT_EQ(ReadFile(FOut + "/a.txt"), "old a");
  MakeArchive({{"a.txt", "new a"}});
  tvl::zip::ZipArchive::ExtractAll(FArchive, FOut, onlyA);
  EXPECT_EQ(ReadFile(FOut + "/a.txt"), "new a");
}

TEST_F(ZipArchive, WriteFailuresAreReported) {
  WriteFile(FSource + "/a", "a");
  {
    tvl::zip::ZipArchive archive;
    EXPECT_THROW(archive.Create(FDir + "/missing/backup.zip"), EZipError);
    EXPECT_THROW(archive.Create(FOut), EZipError);  // a directory
    EXPECT_THROW(archive.Open(FDir + "/none.zip", ZipMode::ReadWrite), EZipError);
    EXPECT_FALSE(archive.IsOpen());
  }
  {
    tvl::zip::ZipArchive archive;
    archive.Create(FArchive);
    EXPECT_THROW(archive.Add(FSource + "/missing", "m.txt"), EZipError);
    EXPECT_THROW(archive.Add(FSource, "dir"), EZipError);
    // libzip reads the added files when it writes the archive, at Close.
    archive.Add(FSource + "/a", "a.txt");
    fs::remove(FSource + "/a");
    EXPECT_THROW(archive.Close(), EZipError);
    EXPECT_FALSE(archive.IsOpen());
  }
  // No temporary file of the failed write is left beside the archive.
  EXPECT_EQ(Names(FDir), (std::set<std::string>{"backup.zip", "out", "source"}));
  MakeArchive({{"a.txt", "a"}});
  {
    tvl::zip::ZipArchive archive;
    archive.Open(FArchive, ZipMode::Read);
    EXPECT_THROW(archive.Add(FSource + "/a", "a.txt"), EZipError);
  }
  EXPECT_THROW(tvl::zip::ZipArchive::ExtractAll(FArchive, FDir + "/missing"), EZipError);
}

// A backup is taken for whole once Close returns, so the archive's bytes and
// its name in the directory reach the device first. Each of those syncs
// refused in turn: Close fails, and what it leaves is no archive at all.
TEST_F(ZipArchive, CloseForcesTheArchiveToTheDeviceOrFails) {
  WriteFile(FSource + "/a", "a");
  const tvl_test::TDiskFault refused[] = {
      {"refused sync", {tvl::os::FaultOperation::Sync, 1, EIO, false, false}}};
  for (const bool members : {true, false}) {
    SCOPED_TRACE(members ? "members" : "empty");
    std::optional<tvl::zip::ZipArchive> archive;
    tvl_test::WalkDiskFaults<EZipError>(
        refused,
        [&] {
          archive.emplace();
          archive->Create(FArchive);
          if (members) archive->Add(FSource + "/a", "a.txt");
        },
        [&] { archive->Close(); },
        [&](const tvl_test::TFaultRun& Run) {
          EXPECT_FALSE(archive->IsOpen());
          EXPECT_EQ(Run.Failed, Run.Injected);
          EXPECT_EQ(tvl::zip::ZipArchive::IsZipFile(FArchive), !Run.Failed);
          if (!Run.Injected) {
            EXPECT_EQ(Run.Candidates, 2) << "the archive and its directory";
          }
        });
    if (HasFailure()) return;
  }
}

// A restore is believed done once ExtractAll returns, so each file and then
// the directory with the new names reach the device first. The disk refuses
// a sync, or fills up, at each of them in turn: the extraction fails and
// every old file is as it was, with nothing of the extraction beside them.
TEST_F(ZipArchive, ExtractAllForcesTheFilesToTheDeviceOrLeavesTheOldOnes) {
  MakeArchive({{"a.txt", "new a"}, {"b.txt", Noise(100000)}});
  WalkDiskFaults(
      [&] {
        WriteFile(FOut + "/a.txt", "old a");
        WriteFile(FOut + "/b.txt", "old b");
      },
      [&] { tvl::zip::ZipArchive::ExtractAll(FArchive, FOut); },
      [&](const tvl_test::TFaultRun& Run) {
        EXPECT_EQ(Names(FOut), (std::set<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(ReadFile(FOut + "/a.txt"), Run.Failed ? "old a" : "new a");
        EXPECT_EQ(ReadFile(FOut + "/b.txt").size(), Run.Failed ? 5u : 100000u);
        if (!Run.Injected && Run.Operation == tvl::os::FaultOperation::Sync) {
          EXPECT_EQ(Run.Candidates, 3) << "each file and the directory";
        }
      });
}

// The members unpacked beside the files they are to replace, as a restore
// does before it swaps them in: the disk refuses a sync, or fills up, at
// each write and sync in turn. The old files are never touched; the
// unpacked ones are there, whole, when the call returns, and none of them
// is left when it fails.
TEST_F(ZipArchive, ExtractBesideLeavesTheOldFilesAndForcesTheNewOnesOrLeavesNone) {
  MakeArchive({{"a.txt", "new a"}, {"b.txt", Noise(100000)}});
  std::vector<std::string> names;
  WalkDiskFaults(
      [&] {
        fs::remove(FOut + "/a.txt.new");
        fs::remove(FOut + "/b.txt.new");
        WriteFile(FOut + "/a.txt", "old a");
        WriteFile(FOut + "/b.txt", "old b");
        names.clear();
      },
      [&] { names = tvl::zip::ZipArchive::ExtractBeside(FArchive, FOut, ".new"); },
      [&](const tvl_test::TFaultRun& Run) {
        EXPECT_EQ(ReadFile(FOut + "/a.txt"), "old a");
        EXPECT_EQ(ReadFile(FOut + "/b.txt"), "old b");
        if (Run.Failed) {
          EXPECT_EQ(Names(FOut), (std::set<std::string>{"a.txt", "b.txt"}));
        } else {
          EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
          EXPECT_EQ(ReadFile(FOut + "/a.txt.new"), "new a");
          EXPECT_EQ(ReadFile(FOut + "/b.txt.new").size(), 100000u);
          EXPECT_EQ(Names(FOut).size(), 4u);
        }
      });
}

}  // namespace
