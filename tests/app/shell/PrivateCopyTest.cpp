// Private copies of the data model's tables on builder-made tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/DataModel.h"
#include "app/shell/PrivateCopy.h"
#include "tests/app/shell/ShellFixture.h"

namespace tvl_test {
namespace {

using tvl::app::TPrivateCopy;

// Checks that a private copy of a table has the model's fields in the model's order, lives in a
// file of its own away from the data files, and disappears with its object. It writes to one copy
// and looks at the shared table and a second copy for traces.
class PrivateCopy : public ShellFixture {};

TEST_F(PrivateCopy, HoldsTheMirroredFieldsOutsideTheDatabaseAndGoesWithItsFiles) {
  tvl::app::TDataModule2& data = OpenData();
  // Declared outside the block, as the path is needed after the copy is gone.
  std::filesystem::path file;
  {
    TPrivateCopy copy(data.TdbDatabase1(), u"Motor");
    file = std::filesystem::path(copy.FileName());
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_NE(file.parent_path(), std::filesystem::current_path()) << "not among the data files";
    tdb::components::TTdbTable& table = copy.Table();
    ASSERT_TRUE(table.Active());
    const tvl::app::TTableDesc& motor = *tvl::app::FindTable(u"Motor");
    // The loop below takes its indexes from the model, so the counts must agree first.
    ASSERT_EQ(table.FieldCount(), static_cast<int32_t>(motor.Fields.size()));
    for (size_t i = 0; i < motor.Fields.size(); ++i)
      EXPECT_EQ(table.Fields().Fields(static_cast<int32_t>(i))->FieldName(), motor.Fields[i].Name);

    table.Append();
    table.FieldByName(u"NYSZAM").SetAsString(u"M1");
    table.FieldByName(u"MEGJ").SetAsString(u"Nyomtatásra");
    table.Post();
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(data.tbl(u"Motor_tmp").RecordCount(), 0) << "the shared copy table stays empty";

    TPrivateCopy other(data.TdbDatabase1(), u"Motor");
    EXPECT_NE(other.FileName(), copy.FileName());
    EXPECT_EQ(other.Table().RecordCount(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  // Compares names without extension, so companion files of the table count as leftovers too.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_NE(entry.path().stem(), file.stem()) << entry.path();
}

TEST_F(PrivateCopy, ATableTheModelDoesNotHoldIsRefused) {
  tvl::app::TDataModule2& data = OpenData();
  EXPECT_THROW(TPrivateCopy(data.TdbDatabase1(), u"Nincs"), std::out_of_range);
}

}  // namespace
}  // namespace tvl_test
