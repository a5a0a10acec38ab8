// tests/server/closing_list_test.cpp: how objects end in two steps. The closing list
// frees an ended object only once no dispatch is on the stack: after the outermost
// procedure returns, never inside a nested pump or inside the call that ended it, and at
// the next pump for one ended outside any dispatch. Then real connections: a host that
// kills or stops inside an event, and pumps there, finds the connection ended but still
// readable, hears UserLogout once, and the object goes only after the event's dispatch.
#include "server/closing_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/msgloop/message_loop.h"
#include "tests/server/engine_fixture.h"

namespace ondrel::test {
namespace {

using server::ClosingList;

// An object that counts its own destruction.
class Counted final : public server::Closable {
 public:
  explicit Counted(int& freed) : freed_(freed) {}
  ~Counted() override { ++freed_; }
  bool End() { return BeginEnding(); }

 private:
  int& freed_;
};

// A message target whose procedure runs a test's function.
class Target {
 public:
  Target() {
    if (!msgloop::IsWindowClassRegistered(kClassName)) {
      EXPECT_TRUE(msgloop::RegisterWindowClass(kClassName, &Procedure));
    }
    window_ = msgloop::CreateWindow(kClassName, "closing list test");
    EXPECT_NE(window_, nullptr);
    msgloop::SetWindowUserData(window_, reinterpret_cast<std::intptr_t>(this));
  }
  ~Target() { msgloop::DestroyWindow(window_); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Queues one message; its dispatch runs onMessage with the message's wParam.
  void Post(msgloop::WPARAM value) {
    EXPECT_TRUE(msgloop::PostMessage(window_, msgloop::WM_USER, value, 0));
  }

  std::function<void(msgloop::WPARAM)> onMessage;

 private:
  static constexpr const char* kClassName = "ClosingListTestTarget";
  static msgloop::LRESULT Procedure(msgloop::HWND window, msgloop::UINT message,
                                    msgloop::WPARAM wParam, msgloop::LPARAM lParam) {
    auto* const self = reinterpret_cast<Target*>(msgloop::GetWindowUserData(window));
    if (self == nullptr || message != msgloop::WM_USER)
      return msgloop::DefWindowProc(window, message, wParam, lParam);
    if (self->onMessage) self->onMessage(wParam);
    return 0;
  }

  msgloop::HWND window_ = nullptr;
};

TEST(ClosingList, FreesOnlyAfterTheOutermostDispatchReturns) {
  int freed = 0;
  auto* const object = new Counted(freed);
  Target target;
  int freedInNestedDispatch = -1;
  int freedAfterNestedPump = -1;
  int freedBeforeNextMessage = -1;
  target.onMessage = [&](msgloop::WPARAM value) {
    if (value == 2) freedInNestedDispatch = freed;
    if (value == 3) freedBeforeNextMessage = freed;
    if (value != 1) return;
    ASSERT_TRUE(object->End());
    EXPECT_FALSE(object->End()) << "an object ends once";
    ClosingList::Current().FreeWhenIdle();  // inside a dispatch: nothing happens
    target.Post(2);
    EXPECT_EQ(msgloop::PumpMessages(0), 2);  // a host's nested pump: messages 2 and 3
    freedAfterNestedPump = freed;
    EXPECT_TRUE(object->IsEnding()) << "still readable: this dispatch holds it";
  };
  target.Post(1);
  target.Post(3);

  EXPECT_EQ(msgloop::PumpMessages(0), 1);
  EXPECT_EQ(freedInNestedDispatch, 0);
  EXPECT_EQ(freedBeforeNextMessage, 0);
  EXPECT_EQ(freedAfterNestedPump, 0);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(ClosingList::Current().Count(), 0u);
}

TEST(ClosingList, FreesBeforeTheNextMessageOfTheRound) {
  int freed = 0;
  auto* const object = new Counted(freed);
  Target target;
  int freedBeforeSecond = -1;
  target.onMessage = [&](msgloop::WPARAM value) {
    if (value == 1) {
      ASSERT_TRUE(object->End());
    }
    if (value == 2) freedBeforeSecond = freed;
  };
  target.Post(1);
  target.Post(2);
  EXPECT_EQ(msgloop::PumpMessages(0), 2);
  EXPECT_EQ(freedBeforeSecond, 1);
}

TEST(ClosingList, AnObjectEndedOutsideAnyDispatchGoesAtTheNextPumpOrWhenAskedThere) {
  int freed = 0;
  auto* const first = new Counted(freed);
  ASSERT_TRUE(first->End());
  EXPECT_EQ(freed, 0) << "never inside the call that ended it";
  EXPECT_EQ(ClosingList::Current().Count(), 1u);
  EXPECT_GE(ClosingList::CountInProcess(), 1u);
  (void)msgloop::PumpMessages(0);
  EXPECT_EQ(freed, 1);

  auto* const second = new Counted(freed);
  ASSERT_TRUE(second->End());
  ClosingList::Current().FreeWhenIdle();
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(ClosingList::Current().Count(), 0u);
  EXPECT_EQ(msgloop::QueuedAfterDispatchCount(), 0u) << "no call into freed work is left queued";
}

// Real connections: a host that ends one inside an event.
using ClosingConnectionTest = EngineTest;

TEST_F(ClosingConnectionTest,
       KilledInsideAnEventTheConnectionStaysReadableUntilTheDispatchReturns) {
  auto client = ConnectAndLogIn();
  protocol::CFtpConnection* const connection = ConnectionAt(1);
  ASSERT_NE(connection, nullptr);
  std::size_t closingInside = 0;
  std::size_t closingAfterNestedPump = 0;
  bool wasEnding = false;
  events.onUserCommand = [&](IFtpUser* user, BSTR*, BSTR*, VARIANT_BOOL*) {
    EXPECT_EQ(user->Kill(), S_OK);
    EXPECT_EQ(user->Kill(), S_OK) << "a second Kill finds nothing to end";
    wasEnding = connection->IsEnding();
    closingInside = ClosingList::Current().Count();
    // A host that pumps inside its handler: the connection, still on the stack below,
    // must survive the nested dispatches.
    (void)msgloop::PumpMessages(0);
    closingAfterNestedPump = ClosingList::Current().Count();
    EXPECT_FALSE(connection->HasOpenSocket());
  };
  ASSERT_TRUE(client->Send("NOOP\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_TRUE(wasEnding);
  EXPECT_EQ(closingInside, 1u);
  EXPECT_EQ(closingAfterNestedPump, 1u);
  EXPECT_EQ(events.Entries("UserLogout").size(), 1u);
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_EQ(client->Collect(50), "")
      << "no reply follows a command whose host ended the connection";
  EXPECT_EQ(ClosingList::Current().Count(), 0u);
}

TEST_F(ClosingConnectionTest, StopInsideUserLogoutOfAKilledUserEndsTheRestOnce) {
  auto first = ConnectAndLogIn("anna");
  auto second = ConnectAndLogIn("ben");
  ASSERT_TRUE(WaitForLiveCount(2));
  events.onUserLogout = [&](IFtpUser*) {
    engine->Stop();
    (void)msgloop::PumpMessages(0);
  };
  events.onUserCommand = [&](IFtpUser* user, BSTR*, BSTR*, VARIANT_BOOL*) {
    EXPECT_EQ(user->Kill(), S_OK);
  };
  ASSERT_TRUE(first->Send("NOOP\r\n"));
  EXPECT_TRUE(first->WaitForClose());
  EXPECT_TRUE(second->WaitForClose());
  EXPECT_EQ(events.Entries("UserLogout").size(), 2u) << "each logged-in user once";
  EXPECT_EQ(ClosingList::Current().Count(), 0u);
}

TEST_F(ClosingConnectionTest, StopFromTheTopLevelFreesNothingInsideTheCall) {
  auto first = Connect();
  auto second = Connect();
  ASSERT_TRUE(WaitForLiveCount(2));
  protocol::CFtpConnection* const oldest = ConnectionAt(1);
  engine->Stop();
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_EQ(ClosingList::Current().Count(), 2u);
  EXPECT_TRUE(oldest->IsEnding()) << "ended, closed and unlisted at once; freed later";
  EXPECT_FALSE(oldest->HasOpenSocket());
  (void)msgloop::PumpMessages(0);
  EXPECT_EQ(ClosingList::Current().Count(), 0u);
  EXPECT_TRUE(first->WaitForClose());
  EXPECT_TRUE(second->WaitForClose());
}

TEST_F(ClosingConnectionTest, TheThreadsLastEngineFreesWhatHasEnded) {
  auto client = Connect();
  ASSERT_TRUE(WaitForLiveCount(1));
  engine->Stop();
  ASSERT_EQ(ClosingList::Current().Count(), 1u);
  engine.reset();  // no pump in between
  EXPECT_EQ(ClosingList::Current().Count(), 0u);
  EXPECT_EQ(msgloop::QueuedAfterDispatchCount(), 0u);
}

}  // namespace
}  // namespace ondrel::test
