// tests/automation/server_object_fixture.h: the fixture base of the server object tests:
// the component's classes announced to the object runtime, a new server object asked for
// the test's interface, and the check at the end that no connection, socket, window,
// timer, component object or host object is left. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include "automation/component_module.h"
#include "automation/ftp_server.h"
#include "ondrel/ondrel.h"
#include "platform/com/com_ptr.h"
#include "platform/msgloop/message_loop.h"
#include "server/closing_list.h"
#include "server/live_connection_list.h"
#include "tests/automation/notify_recorder.h"
#include "tests/support/runtime_baseline.h"

namespace ondrel::test {

// server_ is a new server object as Interface (whose IID the derived fixture gives);
// a derived TearDown releases what else it holds before calling this one.
template <class Interface>
class ServerObjectFixture : public ::testing::Test {
 protected:
  explicit ServerObjectFixture(const IID& iid) : iid_(iid) {}

  void SetUp() override {
    // User objects and collections are made through the runtime by class.
    ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&automation::GetComponentClassObject)));
    runtimeAtStart_ = RuntimeBaseline();
    ASSERT_EQ(automation::CreateFtpServerInstance(automation::ComponentModuleCounter(), nullptr,
                                                  iid_, server_.PutVoid()),
              S_OK);
    ASSERT_TRUE(server_);
  }

  void TearDown() override {
    server_.Reset();
    (void)msgloop::PumpMessages(0);  // drops what is still queued for destroyed windows
    EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
    EXPECT_EQ(server::ClosingList::Current().Count(), 0u);
    runtimeAtStart_.ExpectRestored();
    EXPECT_EQ(automation::ComponentModuleCounter().Objects(), 0);
    EXPECT_EQ(HostObjectCounter().Objects(), 0);
    (void)CoRevokeModuleClassObjects(&automation::GetComponentClassObject);
  }

  com::ComPtr<Interface> server_;

 private:
  IID iid_;
  RuntimeBaseline runtimeAtStart_;
};

}  // namespace ondrel::test
