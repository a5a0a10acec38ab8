// tests/net/cn_socket_accept_test.cpp: taking connections from a listening socket
// object, into another object or into the listener itself, the events an accepted
// socket inherits until it chooses its own, failed accepts, and the accept in place that
// takes only the wanted client and turns every other away.
#include "net/cn_socket.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket_library.h"
#include "platform/winsock/winsock.h"
#include "tests/net/socket_test_support.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pump_until.h"

namespace ondrel::net::test {
namespace {

using ondrel::test::LoopbackPeer;

// Gives each test a listener on a free loopback port that has chosen FD_ACCEPT and FD_CLOSE only.
// Tests set onAccept, connect peers and pump; accepts happen inside that callback.
class AcceptTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    // Counted after the base set-up and before the listener is made, so tests expect openAtStart
    // plus one for the listener and one for each connection held.
    openAtStart = winsock::OpenSocketCount();
    listener = std::make_unique<TestSocket>();
    ASSERT_TRUE(listener->Create(0, winsock::SOCK_STREAM, winsock::FD_ACCEPT | winsock::FD_CLOSE, "127.0.0.1"));
    ASSERT_TRUE(listener->Listen(5));
    std::string address;
    // Port 0 was requested, so the port actually bound is read back for the peers to connect to.
    ASSERT_TRUE(listener->GetSockName(address, port));
  }
  void TearDown() override {
    // The sockets are closed before the base class tears down what it set up.
    accepted.clear();
    listener.reset();
    SocketTest::TearDown();
  }

  std::unique_ptr<TestSocket> listener;
  // An accepted socket keeps the listener's choice (here FD_ACCEPT and FD_CLOSE), so
  // data on it raises nothing until its owner adds FD_READ.
  void ExpectNoReadUntilReadIsChosen(bool isIntoItself);

  int openAtStart = 0;
  winsock::u_short port = 0;
  // Keeps accepted connections alive after the callback returns; otherwise each would be destroyed
  // at the end of onAccept.
  std::vector<std::unique_ptr<TestSocket>> accepted;
};

TEST_F(AcceptTest, IntoAnotherObjectWhichChoosesItsOwnEvents) {
  std::vector<winsock::u_short> acceptedPorts;
  listener->onAccept = [&](TestSocket& self, int) {
    auto connection = std::make_unique<TestSocket>();
    // Gives the object a socket of its own first, to show that Accept replaces and closes it.
    ASSERT_TRUE(connection->Create(0, winsock::SOCK_STREAM, winsock::FD_READ | winsock::FD_CLOSE));
    winsock::SOCKADDR_IN from{};
    // In and out: the buffer's size going in, the length of the address coming back.
    int fromLength = sizeof from;
    ASSERT_TRUE(connection->Accept(self, reinterpret_cast<winsock::SOCKADDR*>(&from), &fromLength));
    acceptedPorts.push_back(winsock::ntohs(from.sin_port));
    // Needed after Accept, because the new socket starts with the listener's events and not with
    // those given to Create.
    ASSERT_TRUE(connection->SelectEvents(winsock::FD_READ | winsock::FD_CLOSE));
    accepted.push_back(std::move(connection));
  };
  LoopbackPeer first = LoopbackPeer::Connect(port, kWaitMs);
  LoopbackPeer second = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(first.IsOpen() && second.IsOpen());
  ASSERT_TRUE(PumpUntil([&] { return accepted.size() == 2; }, kWaitMs));
  // Compares ports in host byte order, which also shows that clients are accepted in the order
  // they connected.
  EXPECT_EQ(acceptedPorts, (std::vector<winsock::u_short>{first.LocalPort(), second.LocalPort()}));
  EXPECT_EQ(winsock::OpenSocketCount(), openAtStart + 3) << "the listener and two connections; the made sockets were closed";

  ASSERT_TRUE(first.Send("one", kWaitMs));
  ASSERT_TRUE(second.Send("two", kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return accepted[0]->received == "one" && accepted[1]->received == "two"; }, kWaitMs));
  // Data on the connections must be reported to their own objects and not to the listener they
  // came from.
  EXPECT_FALSE(listener->HasSeen(Event::Receive));
}

void AcceptTest::ExpectNoReadUntilReadIsChosen(bool isIntoItself) {
  auto connection = std::make_unique<TestSocket>();
  // The object that ends up with the connection: the listener itself, or a separate one.
  TestSocket* owner = isIntoItself ? listener.get() : connection.get();
  if (!isIntoItself) {
    // This FD_READ belongs to the socket that Accept discards, so it must not carry over to the
    // accepted one.
    ASSERT_TRUE(connection->Create(0, winsock::SOCK_STREAM, winsock::FD_READ));
  }
  listener->onAccept = [owner](TestSocket& self, int) { EXPECT_TRUE(owner->Accept(self, nullptr, nullptr)); };
  LoopbackPeer peer = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  // Sent before the loop is pumped, and therefore before the accept, so the data already waits
  // when the connection gets its owner.
  ASSERT_TRUE(peer.Send("waiting data", kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return listener->HasSeen(Event::Accept); }, kWaitMs));
  // Lets any stray notification arrive first; the checks for absence below would prove little
  // without it.
  PumpUntilIdle();
  EXPECT_FALSE(owner->HasSeen(Event::Receive));
  EXPECT_FALSE(listener->HasSeen(Event::Receive));

  // Choosing FD_READ while data waits raises the notification for it, so nothing sent earlier is
  // lost.
  ASSERT_TRUE(owner->SelectEvents(winsock::FD_READ | winsock::FD_CLOSE));
  EXPECT_TRUE(PumpUntil([&] { return owner->received == "waiting data"; }, kWaitMs));
  peer.Close();
  EXPECT_TRUE(PumpUntil([&] { return owner->HasSeen(Event::Close); }, kWaitMs));
  // Error 0 marks an orderly close by the peer.
  EXPECT_EQ(owner->notifications.back().error, 0);
}

TEST_F(AcceptTest, IntoAnotherObjectReadsNothingUntilItChoosesRead) { ExpectNoReadUntilReadIsChosen(false); }

TEST_F(AcceptTest, FromItselfReadsNothingUntilItChoosesRead) { ExpectNoReadUntilReadIsChosen(true); }

TEST_F(AcceptTest, FromItselfClosesTheListeningSocket) {
  // Kept to show later that the object holds a different socket, while the open count shows that
  // the old one was closed and not leaked.
  const winsock::SOCKET listening = listener->SocketHandle();
  listener->onAccept = [](TestSocket& self, int) { EXPECT_TRUE(self.Accept(self, nullptr, nullptr)); };
  LoopbackPeer peer = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(PumpUntil([&] { return listener->HasSeen(Event::Accept); }, kWaitMs));
  EXPECT_NE(listener->SocketHandle(), listening);
  EXPECT_NE(listener->SocketHandle(), winsock::INVALID_SOCKET);
  EXPECT_EQ(winsock::OpenSocketCount(), openAtStart + 1);
  EXPECT_FALSE(LoopbackPeer::Connect(port, kWaitMs).IsOpen()) << "nothing listens on the port any more";

  std::string address;
  winsock::u_short peerPort = 0;
  // A peer name can be had only from a connected socket, and its port ties the connection to this
  // very client.
  ASSERT_TRUE(listener->GetPeerName(address, peerPort));
  EXPECT_EQ(peerPort, peer.LocalPort());
  // Replaces the inherited choice, after which the former listener is used as an ordinary
  // connection.
  ASSERT_TRUE(listener->SelectEvents(winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE));
  EXPECT_EQ(listener->Send("back", 4, 0), 4);
  EXPECT_EQ(peer.ReadExactly(4, kWaitMs), "back");
}

TEST_F(AcceptTest, AClientGoneBeforeTheAcceptIsReportedToItsNewOwnerOnly) {
  listener->onAccept = [&](TestSocket& self, int) {
    // Unlike the earlier test there is no Create, so the accept has no old socket to replace.
    auto connection = std::make_unique<TestSocket>();  // no socket of its own before
    ASSERT_TRUE(connection->Accept(self, nullptr, nullptr));
    ASSERT_TRUE(connection->SelectEvents(winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE));
    accepted.push_back(std::move(connection));
  };
  LoopbackPeer peer = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  // The accept runs only while the loop is pumped, so closing here puts the client's departure
  // before it.
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return accepted.size() == 1 && accepted[0]->HasSeen(Event::Close); }, kWaitMs));
  EXPECT_EQ(winsock::OpenSocketCount(), openAtStart + 2) << "only the listener and the connection";
  // Leaves time for a second close to show up before the count is required to be exactly one.
  PumpUntilIdle();
  EXPECT_EQ(accepted[0]->Count(Event::Close), 1);
  EXPECT_FALSE(listener->HasSeen(Event::Close)) << "the connection's close is not the listener's";
}

TEST_F(AcceptTest, FailedAcceptLeavesTheReceiverWithoutSocketAndTheListenerListening) {
  TestSocket connection;
  ASSERT_TRUE(connection.CreateUnbound(winsock::SOCK_STREAM, winsock::FD_READ));
  // Includes the receiver's own socket, so one fewer after the failure shows that Accept gives it
  // up even when nothing waits.
  const int open = winsock::OpenSocketCount();
  EXPECT_FALSE(connection.Accept(*listener, nullptr, nullptr)) << "nothing waits";
  EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
  EXPECT_EQ(connection.SocketHandle(), winsock::INVALID_SOCKET);
  EXPECT_EQ(winsock::OpenSocketCount(), open - 1);

  const winsock::SOCKET listening = listener->SocketHandle();
  // Accepting into itself is the exception: a failed attempt must not cost the object its
  // listening socket.
  EXPECT_FALSE(listener->Accept(*listener, nullptr, nullptr));
  EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
  EXPECT_EQ(listener->SocketHandle(), listening) << "its own listener keeps listening";

  LoopbackPeer peer = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  EXPECT_TRUE(PumpUntil([&] { return listener->HasSeen(Event::Accept); }, kWaitMs));
  // The receiver lost its socket in the failed attempt and can still take a connection now.
  EXPECT_TRUE(connection.Accept(*listener, nullptr, nullptr));
}

// Takes each waiting client in place while isWanted says so, recording what was asked
// and what came of it.
class InPlaceAcceptTest : public AcceptTest {
 protected:
  void SetUp() override {
    AcceptTest::SetUp();
    listening = listener->SocketHandle();
    // The question is put during the accept and the outcome stored after it returns. isWanted is
    // read at each call, so a test can change its mind between two clients.
    listener->onAccept = [this](TestSocket& self, int) {
      outcomes.push_back(self.AcceptInPlaceIf([this](const std::string& from) {
        asked.push_back(from);
        return isWanted;
      }));
    };
  }
  // Whether the object holds its listening socket still and nothing else is open.
  bool IsStillListening() const {
    return listener->SocketHandle() == listening && winsock::OpenSocketCount() == openAtStart + 1;
  }
  // Returns 0 when the object is not connected, a port no peer has.
  winsock::u_short ConnectedPeerPort() {
    std::string address;
    winsock::u_short peerPort = 0;
    return listener->GetPeerName(address, peerPort) ? peerPort : 0;
  }

  winsock::SOCKET listening = winsock::INVALID_SOCKET;
  bool isWanted = true;
  // The address text given with each question; an empty list means nobody was asked about.
  std::vector<std::string> asked;
  std::vector<AcceptOutcome> outcomes;
};

TEST_F(InPlaceAcceptTest, AWantedClientTakesTheListeningSocketsPlace) {
  LoopbackPeer peer = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(peer.IsOpen());
  ASSERT_TRUE(peer.Send("waiting data", kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return !outcomes.empty(); }, kWaitMs));
  // Gives a second outcome or an unwanted read the chance to appear before the checks below.
  PumpUntilIdle();
  EXPECT_EQ(outcomes, (std::vector<AcceptOutcome>{AcceptOutcome::Taken}));
  // The question carries the client's address as text, without its port.
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_NE(listener->SocketHandle(), listening);
  EXPECT_EQ(winsock::OpenSocketCount(), openAtStart + 1) << "the listening socket was closed";
  EXPECT_EQ(ConnectedPeerPort(), peer.LocalPort());
  EXPECT_FALSE(LoopbackPeer::Connect(port, kWaitMs).IsOpen()) << "nothing listens on the port any more";
  EXPECT_FALSE(listener->HasSeen(Event::Receive)) << "the listener's choice of events holds";

  // The data sent before the accept is still waiting and is delivered once reading is chosen.
  ASSERT_TRUE(listener->SelectEvents(winsock::FD_READ | winsock::FD_WRITE | winsock::FD_CLOSE));
  EXPECT_TRUE(PumpUntil([&] { return listener->received == "waiting data"; }, kWaitMs));
  EXPECT_EQ(listener->Send("back", 4, 0), 4);
  EXPECT_EQ(peer.ReadExactly(4, kWaitMs), "back");
  peer.Close();
  EXPECT_TRUE(PumpUntil([&] { return listener->HasSeen(Event::Close); }, kWaitMs));
}

TEST_F(InPlaceAcceptTest, AnUnwantedClientIsClosedAndTheNextOneIsStillAccepted) {
  isWanted = false;
  LoopbackPeer intruder = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(intruder.IsOpen());
  // Unread data from a client turned away must not surface on the listener, which is checked
  // below.
  ASSERT_TRUE(intruder.Send("let me in", kWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return !outcomes.empty(); }, kWaitMs));
  EXPECT_EQ(outcomes.front(), AcceptOutcome::Refused);
  // The refused connection is closed by the time the outcome is recorded, so the count is back to
  // the listener alone.
  EXPECT_TRUE(IsStillListening());
  EXPECT_TRUE(intruder.WaitForClose(kWaitMs)) << "turned away at once";
  PumpUntilIdle();
  EXPECT_EQ(outcomes.size(), 1u) << "the closed connection raises nothing more";
  EXPECT_FALSE(listener->HasSeen(Event::Receive));
  EXPECT_FALSE(listener->HasSeen(Event::Close));

  // The accept re-enabled the listener's notification, so the next client is reported.
  isWanted = true;
  LoopbackPeer client = LoopbackPeer::Connect(port, kWaitMs);
  ASSERT_TRUE(client.IsOpen());
  // Two outcomes in all: the earlier refusal and this client.
  ASSERT_TRUE(PumpUntil([&] { return outcomes.size() == 2; }, kWaitMs));
  EXPECT_EQ(outcomes.back(), AcceptOutcome::Taken);
  EXPECT_EQ(ConnectedPeerPort(), client.LocalPort());
}

TEST_F(InPlaceAcceptTest, FailsWithoutAWaitingClientOrASocketAndAsksNothing) {
  // Would accept anyone, so the failures below cannot come from the answer; the empty list at the
  // end shows it was never consulted.
  const auto wanted = [this](const std::string& from) {
    asked.push_back(from);
    return true;
  };
  // With no client waiting the accept fails as would-block, and the listening socket stays in
  // place.
  EXPECT_EQ(listener->AcceptInPlaceIf(wanted), AcceptOutcome::Failed);
  EXPECT_EQ(LastError(), winsock::WSAEWOULDBLOCK);
  EXPECT_TRUE(IsStillListening());

  // Never created, so the failure is a different one: there is no socket to accept from.
  TestSocket unmade;
  EXPECT_EQ(unmade.AcceptInPlaceIf(wanted), AcceptOutcome::Failed);
  EXPECT_EQ(LastError(), winsock::WSAENOTSOCK);
  EXPECT_EQ(unmade.SocketHandle(), winsock::INVALID_SOCKET);
  EXPECT_TRUE(asked.empty());
}

// An address the library cannot put into words is nobody's: the client is refused unasked.
char* UnnamedAddress(winsock::IN_ADDR /*address*/) { return nullptr; }

using UnnamedPeerTest = SocketTest;

TEST_F(UnnamedPeerTest, AClientWhoseAddressHasNoTextIsRefusedUnasked) {
  // Starts from the test's socket exports and replaces just inet_ntoa, so everything else works as
  // before while the swap lasts.
  std::vector<module::ModuleExport> exports = SocketExports();
  ReplaceExport(exports, "inet_ntoa", reinterpret_cast<module::FARPROC>(&UnnamedAddress));
  SocketModuleSwap swap(exports);
  ASSERT_TRUE(swap.IsInstalled());
  bool isAsked = false;
  // Declared outside the block, so the results can be checked after the listener and the peer are
  // gone.
  std::vector<AcceptOutcome> outcomes;
  {
    TestSocket listener;
    ASSERT_TRUE(listener.Create(0, winsock::SOCK_STREAM, winsock::FD_ACCEPT, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen(5));
    winsock::SOCKADDR_IN bound{};
    int boundLength = sizeof bound;
    // Called directly for the binary address: only the port is needed, and addresses have no text
    // while the swap is in force.
    ASSERT_EQ(winsock::getsockname(listener.SocketHandle(), reinterpret_cast<winsock::SOCKADDR*>(&bound),
                                   &boundLength),
              0);
    listener.onAccept = [&](TestSocket& self, int) {
      // An assignment on purpose: it records the call and answers true. Had the question been put,
      // the client would have been taken, so Refused together with a false isAsked shows the
      // missing text decided it.
      outcomes.push_back(self.AcceptInPlaceIf([&](const std::string&) { return isAsked = true; }));
    };
    LoopbackPeer peer = LoopbackPeer::Connect(winsock::ntohs(bound.sin_port), kWaitMs);
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(PumpUntil([&] { return !outcomes.empty(); }, kWaitMs));
    EXPECT_TRUE(peer.WaitForClose(kWaitMs));
  }
  EXPECT_EQ(outcomes, (std::vector<AcceptOutcome>{AcceptOutcome::Refused}));
  EXPECT_FALSE(isAsked);
}

}  // namespace
}  // namespace ondrel::net::test
