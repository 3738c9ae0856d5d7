// Makers, their motors (by MakerCode) and the motors' parts (by MotorId),
// made and opened through a catalog, with the rules' actions chosen by the
// test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/TdbDefinitions.h"
#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/tables/TdbBaseTable.h"
#include "tests/TestProcess.h"
#include "tests/engine/tables/BaseTableFixture.h"

namespace tdb::catalog_test {

namespace df = datafile_test;

// Another session with a catalog of its own, in a process of its own (the
// tdb_cataloghelper program), driven line by line.
class CatalogProcess : public tvl_test::HelperProcess {
 public:
  explicit CatalogProcess(uint32_t Station)
      : HelperProcess("tdb_cataloghelper", {std::to_string(Station)}),
        FReady(ReadLine() == "ready") {}
  bool Ready() const { return FReady; }
  std::string Ask(const std::string& Command) {
    Send(Command);
    return ReadLine();
  }

 private:
  bool FReady;
};

struct TRules {
  TTdbReferentialAction MotorUpdate = traNone;
  TTdbReferentialAction MotorDelete = traNone;
  TTdbReferentialAction PartDelete = traNone;
};

class IntegrityTables : public basetable_test::BaseTableFixture {
 protected:
  // Column numbers.
  static constexpr int16_t kMakerCode = 2, kMakerRank = 3;
  static constexpr int16_t kMotorId = 1, kMotorMaker = 2, kMotorName = 3;
  static constexpr int16_t kPartMotor = 2;

  void Make(const TRules& Rules) {
    const TTdbNamedDefs none;
    basetable_test::TSchema makers;
    df::AddRecordId(makers, u"Nr", 6);
    df::Add(makers, u"Code", df::Type(kTdbColLongInt, false, 6));
    df::Add(makers, u"Rank", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    makers.Keys.Add(std::make_unique<TTdbCandidateKeyDef>(u"", u"Code", true));
    ASSERT_EQ(FCatalog.CreateTable(Path(u"makers.tdbt"), u"", temNone, u"", 6, 100, makers.Columns,
                                   makers.Keys, none, none, none),
              0);
    basetable_test::TSchema motors;
    df::AddRecordId(motors, u"Id", 6);
    df::Add(motors, u"MakerCode", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    df::AddString(motors, u"Name", 1, 40, u"", false, 6);
    motors.ForeignKeys.Add(TTdbForeignKeyDef::CreateStr(
        u"ToMaker", u"MakerCode", u"makers", u"Code", Rules.MotorUpdate, Rules.MotorDelete));
    ASSERT_EQ(FCatalog.CreateTable(Path(u"motors.tdbt"), u"", temNone, u"", 6, 100, motors.Columns,
                                   none, none, motors.ForeignKeys, none),
              0);
    basetable_test::TSchema parts;
    df::AddRecordId(parts, u"Id", 6);
    df::Add(parts, u"MotorId", df::Type(kTdbColLongInt, true, 6), kTdbColOptNullable);
    parts.ForeignKeys.Add(TTdbForeignKeyDef::CreateStr(u"ToMotor", u"MotorId", u"motors", u"Id",
                                                       traNone, Rules.PartDelete));
    ASSERT_EQ(FCatalog.CreateTable(Path(u"parts.tdbt"), u"", temNone, u"", 6, 100, parts.Columns,
                                   none, none, parts.ForeignKeys, none),
              0);
    OpenParts();
  }
  // Make, with the unlock thread running and another process that has
  // opened the parts with their parents.
  void Share(const TRules& Rules) {
    Make(Rules);
    FCatalog.StartUnlockThread();
    FOther = std::make_unique<CatalogProcess>(77);
    ASSERT_TRUE(FOther->Ready());
    ASSERT_EQ(FOther->Ask("open " + Disk(u"parts.tdbt")), "ok 1");
  }
  void TearDown() override {
    FOther.reset();
    FCatalog.StopUnlockThread();
    BaseTableFixture::TearDown();
  }
  // Closes every table and removes the files, for the next Make.
  void Reset() {
    FCatalog.CloseRelations(FCatalog.LegalFiles());
    for (const auto& entry : std::filesystem::directory_iterator(FDir.Path()))
      std::filesystem::remove_all(entry.path());
  }
  // Closes every table and opens them again from their files.
  void Reopen() {
    FCatalog.CloseRelations(FCatalog.LegalFiles());
    OpenParts();
  }
  // Opens the parts, which open their parents through their rules.
  void OpenParts() {
    ASSERT_GE(FCatalog.OpenTable(Path(u"parts.tdbt"), u"", 15, false, false, false), 1)
        << dwUtf16ToUtf8(FSession.Services.LastErrorMsg());
    Makers = Table(u"makers");
    Motors = Table(u"motors");
    Parts = Table(u"parts");
    ASSERT_NE(Makers, nullptr);
    ASSERT_NE(Motors, nullptr);
  }
  TTdbBaseTable* Table(std::u16string_view Name) {
    return dynamic_cast<TTdbBaseTable*>(FCatalog.GetRelation(FCatalog.FindRltnIdx(Name)));
  }
  std::vector<uint8_t> NewRecord(TTdbBaseTable& T) {
    std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()), 0);
    EXPECT_EQ(T.InitRecord(rec, true), 0);
    return rec;
  }
  int32_t AppendMaker(int32_t Code) {
    std::vector<uint8_t> rec = NewRecord(*Makers);
    Makers->SetInt32(rec, kMakerCode, Code, false);
    return Makers->AppendRecord(rec, nullptr);
  }
  // MakerCode 0 stands for null.
  int32_t AppendMotor(int32_t MakerCode) {
    std::vector<uint8_t> rec = NewRecord(*Motors);
    Motors->SetInt32(rec, kMotorMaker, MakerCode, MakerCode == 0);
    return Motors->AppendRecord(rec, nullptr);
  }
  // Maker 7 with motors 1 and 2.
  void AppendMakerWithTwoMotors() {
    ASSERT_EQ(AppendMaker(7), 1);
    ASSERT_EQ(AppendMotor(7), 1);
    ASSERT_EQ(AppendMotor(7), 2);
  }
  int32_t AppendPart(int32_t MotorId) {
    std::vector<uint8_t> rec = NewRecord(*Parts);
    Parts->SetInt32(rec, kPartMotor, MotorId, false);
    return Parts->AppendRecord(rec, nullptr);
  }
  // The Int32 column of each record in record order; -1 for null.
  static std::vector<int32_t> Column(TTdbBaseTable& T, int16_t FieldNo) {
    std::vector<int32_t> values;
    std::vector<uint8_t> rec(static_cast<size_t>(T.RecordSize()), 0);
    for (int32_t r = 1; r <= T.RecordCount(); ++r) {
      EXPECT_EQ(T.ReadRecord(r, rec), 0);
      int32_t v = 0;
      values.push_back(T.GetInt32(rec, FieldNo, v) ? v : -1);
    }
    return values;
  }
  // The maker whose Code is From gets the code To; the replace's result.
  int16_t Rekey(int32_t RecordNo, int32_t To) {
    std::vector<uint8_t> old(static_cast<size_t>(Makers->RecordSize()), 0);
    EXPECT_EQ(Makers->ReadRecord(RecordNo, old), 0);
    std::vector<uint8_t> rec = old;
    Makers->SetInt32(rec, kMakerCode, To, false);
    return Makers->ReplaceRecord(rec, old, nullptr, RecordNo);
  }
  int16_t DeleteMaker(int32_t RecordNo) {
    std::vector<uint8_t> rec(static_cast<size_t>(Makers->RecordSize()), 0);
    EXPECT_EQ(Makers->ReadRecord(RecordNo, rec), 0);
    return Makers->DeleteRecord(rec, RecordNo);
  }
  std::string Disk(std::u16string_view Name) const { return dwUtf16ToUtf8(Path(Name)); }
  std::string LastError() { return dwUtf16ToUtf8(FSession.Services.LastErrorMsg()); }

  TTdbCatalog FCatalog{FSession.Services};
  TTdbBaseTable* Makers = nullptr;
  TTdbBaseTable* Motors = nullptr;
  TTdbBaseTable* Parts = nullptr;
  std::unique_ptr<CatalogProcess> FOther;
};

}  // namespace tdb::catalog_test
