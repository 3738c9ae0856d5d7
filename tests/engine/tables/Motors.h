// The motors of the write suites and of the load writer (tools/): a record
// id, a name, a power, a unique code, a memo and a blob, made into a record
// of the table by value.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/tables/TdbBaseTable.h"

namespace tdb::basetable_test {

// Column numbers of the motors.
enum : int16_t { kId = 1, kName, kPower, kCode, kNotes, kPhoto };

struct TMotor {
  std::string Name;
  int32_t Power = 0;
  std::string Code;
  std::string Notes;
  std::string Photo;
  friend bool operator==(const TMotor&, const TMotor&) = default;
};

// For the failure messages of the tests.
inline void PrintTo(const TMotor& M, std::ostream* Out) {
  *Out << M.Code << " " << M.Name << " " << M.Power << " notes " << M.Notes.size() << " photo "
       << M.Photo.size();
}

// The I-th motor of a test: its code "M<I>"; every third one with values
// of several memo and blob blocks.
inline TMotor SampleMotor(int I) {
  const bool big = I % 3 == 0;
  return TMotor{"Motor" + std::to_string(I), I * 10, "M" + std::to_string(I),
                std::string(big ? 3000 : 20, static_cast<char>('a' + I % 26)),
                std::string(big ? 2000 : 10, static_cast<char>('A' + I % 26))};
}

// M as a new record of Table, its memo and blob values in Blobs.
inline std::vector<uint8_t> MotorRecord(TTdbBaseTable& Table, const TMotor& M,
                                        TTdbBlobDataList& Blobs) {
  std::vector<uint8_t> rec(static_cast<size_t>(Table.RecordSize()), 0);
  Table.InitRecord(rec, false);
  Table.SetAnsiString(rec, kName, M.Name, false);
  Table.SetInt32(rec, kPower, M.Power, false);
  Table.SetAnsiString(rec, kCode, M.Code, false);
  Blobs.assign(2, TTdbBlobData{});
  Blobs[0].FieldNo = kNotes;
  Blobs[0].AnsiData = M.Notes;
  Blobs[1].FieldNo = kPhoto;
  Blobs[1].AnsiData = M.Photo;
  return rec;
}

// Rec, a record of the table, made the new values of a record of Old: it
// keeps the record's id and its memo and blob chains.
inline void KeepIdAndChains(TTdbBaseTable& Table, std::span<const uint8_t> Old,
                            std::span<uint8_t> Rec) {
  for (int16_t c : {kId, kNotes, kPhoto})
    std::copy_n(Old.begin() + Table.GetFieldPos(c), 4, Rec.begin() + Table.GetFieldPos(c));
}

}  // namespace tdb::basetable_test
