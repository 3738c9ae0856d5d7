// The fixture of the shell's tests: a working directory of its own with the
// 39 empty tables (DataFilesFixture.h), made the process's current
// directory for the test (the program takes it as its database), the
// engine's interface started, and a UI script that answers the boxes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/DataModule.h"
#include "app/shell/FormRegistry.h"
#include "engine/access/TdbEng.h"
#include "tests/app/shell/DataFilesFixture.h"
#include "tests/app/shell/ScriptParts.h"
#include "tests/app/shell/StandInForms.h"
#include "tests/platform/ui/GuiTest.h"

namespace tvl_test {

class ShellFixture : public DataFilesFixture {
 protected:
  void SetUp() override {
    DataFilesFixture::SetUp();
    FPreviousDir = std::filesystem::current_path();
    std::filesystem::current_path(DataDir());
    tdb::TdbStartInterface();
    // Windows of modules this program does not link; a module's fixture
    // registers its own over them.
    tvl::app::test::UseStandIns();
  }
  void TearDown() override {
    tvl::ui::Application().OnException = nullptr;
    tvl::ui::Application().DestroyForms();
    FData.reset();
    tvl::app::Forms().Reset();
    tdb::TdbStopInterface();
    std::filesystem::current_path(FPreviousDir);
    DataFilesFixture::TearDown();
  }

  // The data module on the working directory, its tables open.
  tvl::app::TDataModule2& OpenData() {
    FData = std::make_unique<tvl::app::TDataModule2>(std::filesystem::current_path().u16string());
    FData->OpenTables();
    return *FData;
  }

  // The message boxes shown since the last call (or the test's start), as
  // "caption text".
  std::vector<std::string> TakeBoxes() { return tvl::app::test::BoxesSince(Script, FSeenBoxes); }

  tvl::ui::TUiScript Script;
  std::unique_ptr<tvl::app::TDataModule2> FData;

 private:
  std::filesystem::path FPreviousDir;
  size_t FSeenBoxes = 0;
};

}  // namespace tvl_test
