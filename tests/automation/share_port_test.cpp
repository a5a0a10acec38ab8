// tests/automation/share_port_test.cpp: the server object's extension interface and its
// SharePort property: the interface is the same object as IOndrelObj, the property's
// default and rule through the function table and by name, and its effect with server
// objects on threads of their own: both accept clients of the one port, the first sharer
// never joins a port some other socket holds, the port is free again once all stop, and
// ConnectionLimit counts the clients of every thread. Each test ends with no connection,
// socket, window, timer or component object left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "automation/component_module.h"
#include "automation/ftp_server.h"
#include "net/cn_socket.h"
#include "platform/com/com_ptr.h"
#include "platform/msgloop/message_loop.h"
#include "platform/winsock/winsock.h"
#include "server/closing_list.h"
#include "server/live_connection_list.h"
#include "server/shared_ports.h"
#include "tests/automation/server_host_support.h"
#include "tests/support/line_client.h"
#include "tests/support/runtime_baseline.h"
#include "tests/support/variant_values.h"

namespace ondrel::automation {
namespace {

using com::ComPtr;
using test::InvokeByName;
using test::LineClient;
using test::Long;

constexpr char kGreeting[] = "220 Kestova (Ondrel COM Object) server ready.\r\n";
constexpr char kGoodbye[] = "221 Goodbye.\r\n";
constexpr int kServerThreadLifeMs = 60000;  // a server thread ends by itself after this

ComPtr<IOndrelObj> NewServer() {
  ComPtr<IOndrelObj> server;
  EXPECT_EQ(CreateFtpServerInstance(ComponentModuleCounter(), nullptr, IID_IOndrelObj,
                                    server.PutVoid()),
            S_OK);
  return server;
}

ComPtr<IOndrelObj2> Extended(const ComPtr<IOndrelObj>& server) {
  return server.As<IOndrelObj2>(IID_IOndrelObj2);
}

// One server object on a thread of its own, as a host with several message loops runs
// them: made, set and started there, its loop pumped there until the object goes.
class ServerThread {
 public:
  struct Settings {
    std::uint16_t port = 0;
    bool sharesPort = true;
    bool isLimited = false;
  };

  explicit ServerThread(Settings settings) {
    // The promise moves to the thread, which may still be inside set_value when the
    // value is seen here.
    std::promise<bool> started;
    std::future<bool> outcome = started.get_future();
    thread_ = std::thread([this, settings, promise = std::move(started)]() mutable {
      Run(settings, promise);
    });
    isListening_ = outcome.get();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  ~ServerThread() {
    isStopping_ = true;
    thread_.join();
  }

  bool IsListening() const { return isListening_; }
  // The control connections of the thread, as its loop last saw them.
  std::size_t Clients() const { return clients_.load(); }

 private:
  void Run(Settings settings, std::promise<bool>& started) {
    {
      ComPtr<IOndrelObj> server = NewServer();
      ComPtr<IOndrelObj2> extended = server ? Extended(server) : ComPtr<IOndrelObj2>();
      VARIANT_BOOL listening = VARIANT_FALSE;
      const bool isSet = extended && SUCCEEDED(extended->put_SharePort(settings.sharesPort ? 1 : 0)) &&
                         SUCCEEDED(server->put_ConnectionLimit(settings.isLimited ? 1 : 0)) &&
                         SUCCEEDED(server->put_Port(static_cast<SHORT>(settings.port)));
      const bool isListening = isSet && SUCCEEDED(server->Start(&listening)) && listening == VARIANT_TRUE;
      started.set_value(isListening);
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerThreadLifeMs);
      while (isListening && !isStopping_ && std::chrono::steady_clock::now() < end) {
        (void)msgloop::PumpMessages(10);
        clients_ = server::LiveConnectionList::Current().Count();
      }
    }
    // What the released server's connections left behind goes before the thread does.
    (void)msgloop::PumpMessages(0);
  }

  std::thread thread_;
  bool isListening_ = false;
  std::atomic<bool> isStopping_{false};
  std::atomic<std::size_t> clients_{0};
};

class SharePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoRegisterModuleClassObjects(&GetComponentClassObject)));
    runtimeAtStart_ = test::RuntimeBaseline();
  }

  void TearDown() override {
    (void)msgloop::PumpMessages(0);
    EXPECT_EQ(server::LiveConnectionList::CountInProcess(), 0u);
    EXPECT_EQ(server::ClosingList::CountInProcess(), 0u);
    runtimeAtStart_.ExpectRestored();
    EXPECT_EQ(ComponentModuleCounter().Objects(), 0);
    (void)CoRevokeModuleClassObjects(&GetComponentClassObject);
  }

  // A port below 32768 that a sharing server on a thread of its own listens on, with
  // that server; the server is null when no port could be had.
  static std::unique_ptr<ServerThread> StartSharingOnFreePort(std::uint16_t* port,
                                                              bool isLimited = false) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      *port = static_cast<std::uint16_t>(21000 + (getpid() * 13 + attempt * 101) % 11000);
      auto thread = std::make_unique<ServerThread>(ServerThread::Settings{*port, true, isLimited});
      if (thread->IsListening()) return thread;
    }
    return nullptr;
  }

 private:
  test::RuntimeBaseline runtimeAtStart_;
};

TEST_F(SharePortTest, TheExtensionInterfaceIsTheServerObjectItself) {
  ComPtr<IOndrelObj> server = NewServer();
  ComPtr<IOndrelObj2> extended = Extended(server);
  ASSERT_TRUE(extended);
  // One object: the same identity, and IOndrelObj's members through the longer table.
  EXPECT_EQ(extended.As<IUnknown>(IID_IUnknown), server.As<IUnknown>(IID_IUnknown));
  EXPECT_EQ(extended.As<IOndrelObj>(IID_IOndrelObj).Get(), server.Get());
  ASSERT_EQ(extended->put_Port(2345), S_OK);
  SHORT port = 0;
  ASSERT_EQ(server->get_Port(&port), S_OK);
  EXPECT_EQ(port, 2345);
  // It sets error information and is offered safe for untrusted data, as IOndrelObj is.
  ComPtr<ISupportErrorInfo> support = server.As<ISupportErrorInfo>(IID_ISupportErrorInfo);
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IOndrelObj2), S_OK);
  ComPtr<IObjectSafety> safety = server.As<IObjectSafety>(IID_IObjectSafety);
  ASSERT_TRUE(safety);
  DWORD supported = 0;
  DWORD enabled = 0;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IOndrelObj2, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, INTERFACESAFE_FOR_UNTRUSTED_DATA);
}

TEST_F(SharePortTest, SharePortIsZeroAtFirstAndKeepsOneForAnyOtherValue) {
  struct Case {
    SHORT written;
    SHORT readBack;
  };
  constexpr Case kCases[] = {{1, 1}, {0, 0}, {7, 1}, {-1, 1}, {-32768, 1}};
  {
    ComPtr<IOndrelObj2> fresh = Extended(NewServer());
    ASSERT_TRUE(fresh);
    SHORT value = -5;
    ASSERT_EQ(fresh->get_SharePort(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(fresh->get_SharePort(nullptr), E_POINTER);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.written);
    // Through the function table.
    ComPtr<IOndrelObj2> direct = Extended(NewServer());
    ASSERT_TRUE(direct);
    ASSERT_EQ(direct->put_SharePort(c.written), S_OK);
    SHORT value = -5;
    ASSERT_EQ(direct->get_SharePort(&value), S_OK);
    EXPECT_EQ(value, c.readBack);
    // By name, as a script host reaches it from the object's IDispatch, with the number
    // as scripts pass numbers; the default read first.
    ComPtr<IOndrelObj> scripted = NewServer();
    ComPtr<IDispatch> dispatch = scripted.As<IDispatch>(IID_IDispatch);
    ASSERT_TRUE(dispatch);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(InvokeByName(dispatch.Get(), u"sharePORT", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                           &none, &got),
              S_OK);
    ASSERT_EQ(got.vt, VT_I2);
    EXPECT_EQ(got.iVal, 0);
    VARIANT written = Long(c.written);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&written, &named, 1, 1};
    ASSERT_EQ(InvokeByName(dispatch.Get(), u"SharePort", DISPATCH_PROPERTYPUT, &put, nullptr), S_OK);
    VariantInit(&got);
    ASSERT_EQ(InvokeByName(dispatch.Get(), u"SharePort", DISPATCH_PROPERTYGET, &none, &got), S_OK);
    ASSERT_EQ(got.vt, VT_I2);
    EXPECT_EQ(got.iVal, c.readBack);
  }
}

TEST_F(SharePortTest, ServersOnTwoThreadsBothAcceptClientsOfTheOnePort) {
  std::uint16_t port = 0;
  std::unique_ptr<ServerThread> first = StartSharingOnFreePort(&port);
  ASSERT_TRUE(first) << "no free port";
  ServerThread second({port, true, false});
  ASSERT_TRUE(second.IsListening());
  EXPECT_EQ(server::PortShare::ListenersOf(port), 2u);

  // The system spreads new clients over both listeners; each client is greeted by
  // whichever server took it. Clients are added until both servers have one.
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 64 && (first->Clients() == 0 || second.Clients() == 0); ++i) {
    clients.push_back(std::make_unique<LineClient>(port));
    ASSERT_TRUE(clients.back()->IsOpen());
    ASSERT_EQ(clients.back()->ReadLine(), kGreeting);
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (first->Clients() + second.Clients() < clients.size() &&
           std::chrono::steady_clock::now() < settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_GT(first->Clients(), 0u);
  EXPECT_GT(second.Clients(), 0u);
  EXPECT_EQ(first->Clients() + second.Clients(), clients.size());
  EXPECT_EQ(server::LiveConnectionList::CountInProcess(), clients.size());

  // Once the first has gone, the port stays the second's, and a newcomer joins it.
  first.reset();
  EXPECT_EQ(server::PortShare::ListenersOf(port), 1u);
  ServerThread third({port, true, false});
  EXPECT_TRUE(third.IsListening());
}

TEST_F(SharePortTest, TheFirstSharerRefusesAPortThatAnotherSocketHolds) {
  // A listener that is no server of this process's sharing, though it lets others share.
  net::StartupBlock block{};
  net::CNSocket stranger(winsock::kModuleName, &block);
  ASSERT_TRUE(stranger.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_ACCEPT));
  ASSERT_TRUE(stranger.SetReusePort());
  std::uint16_t port = 0;
  bool isBound = false;
  for (int attempt = 0; attempt < 50 && !isBound; ++attempt) {
    port = static_cast<std::uint16_t>(21000 + (getpid() * 17 + attempt * 103) % 11000);
    isBound = stranger.Bind(port, nullptr);
  }
  ASSERT_TRUE(isBound);
  ASSERT_TRUE(stranger.Listen(8));

  {
    ServerThread sharer({port, true, false});
    EXPECT_FALSE(sharer.IsListening());
  }
  EXPECT_EQ(server::PortShare::ListenersOf(port), 0u);
  ASSERT_TRUE(stranger.Close());

  // Free again, the port goes to the sharer; once every sharer has stopped, a server
  // that shares nothing can have it.
  {
    ServerThread sharer({port, true, false});
    ASSERT_TRUE(sharer.IsListening());
    ServerThread joiner({port, true, false});
    EXPECT_TRUE(joiner.IsListening());
    ServerThread loner({port, false, false});
    EXPECT_FALSE(loner.IsListening());
  }
  EXPECT_EQ(server::PortShare::ListenersOf(port), 0u);
  ServerThread loner({port, false, false});
  EXPECT_TRUE(loner.IsListening());
}

TEST_F(SharePortTest, TheConnectionLimitCountsTheClientsOfEveryThread) {
  std::uint16_t port = 0;
  std::unique_ptr<ServerThread> first = StartSharingOnFreePort(&port, true);
  ASSERT_TRUE(first) << "no free port";
  ServerThread second({port, true, true});
  ASSERT_TRUE(second.IsListening());

  LineClient one(port);
  ASSERT_EQ(one.ReadLine(), kGreeting);
  LineClient two(port);
  ASSERT_EQ(two.ReadLine(), kGreeting);
  // However the system spreads the rest, each finds two clients already there: with a
  // limit per thread some would land on a server of fewer and be greeted.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    LineClient turnedAway(port);
    ASSERT_TRUE(turnedAway.IsOpen());
    EXPECT_EQ(turnedAway.ReadLine(), kGoodbye);
    EXPECT_TRUE(turnedAway.WaitForClose());
  }
  EXPECT_GT(first->Clients() + second.Clients(), 0u);
}

}  // namespace
}  // namespace ondrel::automation
