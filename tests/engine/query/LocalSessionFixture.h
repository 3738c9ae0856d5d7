// A local session of the process's session table on the test's directory,
// deleted again after the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/TdbServices.h"
#include "engine/core/dwUnicode.h"
#include "engine/query/catalog/TdbCatalog.h"
#include "engine/query/catalog/TdbLocSess.h"
#include "engine/tables/TdbSession.h"
#include "tests/engine/access/DatabaseFixture.h"

namespace tdb::session_test {

class LocalSessionFixture : public DatabaseFixture {
 protected:
  // The session is registered and initialised; no database is open yet.
  void SetUp() override {
    DatabaseFixture::SetUp();
    auto made = std::make_unique<TTdbLocalSession>();
    FSession = made.get();
    std::unique_ptr<TTdbSession> stored = std::move(made);
    FSessHdl = GlobalSessionList.AddSession(stored);
    ASSERT_GT(FSessHdl, 0);
    ASSERT_EQ(FSession->Initialize(FSessHdl), 0);
  }
  void TearDown() override { GlobalSessionList.DeleteSession(FSessHdl); }

  // Opens the database at Location; PrivateDir, when given, takes the
  // session's own files.
  void OpenDatabase(const std::u16string& Location, const std::u16string& PrivateDir = {}) {
    Catalog().SetLocation(Location);
    ASSERT_EQ(FSession->OpenDb(), 0) << dwUtf16ToUtf8(Services().LastErrorMsg());
    if (!PrivateDir.empty()) Services().SetPrivateDir(PrivateDir);
  }
  // The database is the test's directory, which also takes the session's
  // own files.
  void OpenTestDirectory() {
    const std::u16string dir = dwUtf8ToUtf16(FDir.Path());
    OpenDatabase(dir, dir);
  }

  TTdbCatalog& Catalog() { return FSession->Catalog(); }
  TTdbServices& Services() { return FSession->Services(); }

  TTdbLocalSession* FSession = nullptr;
  int16_t FSessHdl = 0;
};

}  // namespace tdb::session_test
