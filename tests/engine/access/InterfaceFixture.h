// The procedural interface started for one test, with the sessions the
// test made deleted and the interface stopped afterwards, and a stand-in
// for what the cursor table and the statement list hold.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/access/TdbEng.h"
#include "engine/access/TdbEngSess.h"
#include "tests/engine/access/DatabaseFixture.h"

namespace tdb::session_test {

class FakeHandleObject : public ITdbHandleObject {
 public:
  explicit FakeHandleObject(int16_t Session) : FSession(Session) {}
  int16_t SessionHdl() const override { return FSession; }

 private:
  int16_t FSession;
};

inline std::unique_ptr<ITdbHandleObject> Fake(int16_t Session) {
  return std::make_unique<FakeHandleObject>(Session);
}

class InterfaceFixture : public DatabaseFixture {
 protected:
  void SetUp() override {
    DatabaseFixture::SetUp();
    TdbStartInterface();
  }
  void TearDown() override {
    for (int16_t handle : FSessions)
      TdbSessDelete(handle);
    TdbStopInterface();
  }
  // A local session the test deletes at its end.
  int16_t NewSession() {
    const int16_t handle = TdbCreateSession(u"").Value();
    EXPECT_GT(handle, 0);
    FSessions.push_back(handle);
    return handle;
  }

  std::vector<int16_t> FSessions;
};

}  // namespace tdb::session_test
