#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/zip/ZipArchive.h"
#include "tests/TempDir.h"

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

// Sets bit 0 of the CRC of Member in its local header and in the central
// directory, as a damaged archive would carry it.
void DamageCrc(std::string& Archive, const std::string& Member) {
  const auto u16 = [&](size_t At) {
    return static_cast<size_t>(static_cast<uint8_t>(Archive[At])) |
           static_cast<size_t>(static_cast<uint8_t>(Archive[At + 1])) << 8;
  };
  int patched = 0;
  for (size_t at = 0; at + 46 <= Archive.size(); ++at) {
    if (Archive.compare(at, 4, std::string("PK\3\4", 4)) == 0 &&
        Archive.compare(at + 30, u16(at + 26), Member) == 0) {
      Archive[at + 14] ^= 1;
      ++patched;
    } else if (Archive.compare(at, 4, std::string("PK\1\2", 4)) == 0 &&
               Archive.compare(at + 46, u16(at + 28), Member) == 0) {
      Archive[at + 16] ^= 1;
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2);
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
      {"bad CRC", [](std::string& Bytes) { DamageCrc(Bytes, "b.txt"); }},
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
    EXPECT_EQ(ReadFile(FOut + "/a.txt"), "new a");  // written before the damage
    EXPECT_EQ(ReadFile(FOut + "/b.txt"), "old b");
    EXPECT_EQ(Names(FOut).size(), 2u);
  }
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

}  // namespace
