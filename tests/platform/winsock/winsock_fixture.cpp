// tests/platform/winsock/winsock_fixture.cpp: the notification-recording window and the
// start-and-clean-up fixture of the socket-library tests.
#include "tests/platform/winsock/winsock_fixture.h"

#include <algorithm>

#include "tests/support/pump_until.h"

namespace ondrel::winsock::test {
namespace {

constexpr const char* kSinkClass = "WinsockTestSink";

}  // namespace

NotificationSink::NotificationSink() {
  if (!msgloop::IsWindowClassRegistered(kSinkClass)) {
    msgloop::RegisterWindowClass(kSinkClass, &NotificationSink::Procedure);
  }
  window_ = msgloop::CreateWindow(kSinkClass, "winsock test sink");
  msgloop::SetWindowUserData(window_, reinterpret_cast<std::intptr_t>(this));
}

NotificationSink::~NotificationSink() {
  if (window_ != nullptr) msgloop::DestroyWindow(window_);
}

msgloop::LRESULT NotificationSink::Procedure(HWND window, UINT message, msgloop::WPARAM wParam,
                                             msgloop::LPARAM lParam) {
  auto* sink = reinterpret_cast<NotificationSink*>(msgloop::GetWindowUserData(window));
  if (sink == nullptr || message != kNotifyMessage) {
    return msgloop::DefWindowProc(window, message, wParam, lParam);
  }
  sink->notices_.push_back(Notice{static_cast<SOCKET>(wParam), static_cast<long>(lParam & 0xffff),
                                  static_cast<int>((lParam >> 16) & 0xffff)});
  return 0;
}

int NotificationSink::Count(SOCKET s, long event) const {
  return static_cast<int>(std::count_if(notices_.begin(), notices_.end(), [&](const Notice& n) {
    return n.socket == s && n.event == event;
  }));
}

bool NotificationSink::WaitFor(SOCKET s, long event, int count, int timeoutMs) {
  return PumpUntil([&] { return Count(s, event) >= count; }, timeoutMs);
}

int NotificationSink::IndexOf(SOCKET s, long event) const {
  for (std::size_t i = 0; i < notices_.size(); ++i) {
    if (notices_[i].socket == s && notices_[i].event == event) return static_cast<int>(i);
  }
  return -1;
}

int NotificationSink::ErrorOf(SOCKET s, long event) const {
  const int index = IndexOf(s, event);
  return index < 0 ? -1 : notices_[static_cast<std::size_t>(index)].error;
}

void PumpQuietly(int durationMs) {
  PumpUntil([] { return false; }, durationMs);
}

void WinsockTest::SetUp() {
  WSADATA data;
  ASSERT_EQ(WSAStartup(0x0002, &data), 0);
  ASSERT_NE(sink.Window(), nullptr);
}

void WinsockTest::TearDown() {
  for (const SOCKET s : sockets_) closesocket(s);
  sockets_.clear();
  EXPECT_EQ(OpenSocketCount(), 0) << "a socket was left open";
  EXPECT_EQ(msgloop::WatchedDescriptorCount(), 0u) << "a descriptor is still watched";
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(StartupCount(), 0);
}

SOCKET WinsockTest::MakeSocket() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  if (s != INVALID_SOCKET) sockets_.push_back(s);
  return s;
}

SOCKET WinsockTest::MakeListener(int backlog) {
  const SOCKET s = MakeSocket();
  SOCKADDR_IN address = LoopbackAddress(0);
  EXPECT_EQ(bind(s, AsAddress(address), sizeof(address)), 0);
  EXPECT_EQ(listen(s, backlog), 0);
  return s;
}

void WinsockTest::Close(SOCKET s) {
  EXPECT_EQ(closesocket(s), 0);
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), s), sockets_.end());
}

u_short WinsockTest::PortOf(SOCKET s) {
  SOCKADDR_IN address{};
  int length = sizeof(address);
  EXPECT_EQ(getsockname(s, AsAddress(address), &length), 0);
  return ntohs(address.sin_port);
}

SOCKET WinsockTest::AcceptWaiting(SOCKET listener) {
  SOCKET accepted = INVALID_SOCKET;
  PumpUntil([&] {
    accepted = accept(listener, nullptr, nullptr);
    return accepted != INVALID_SOCKET;
  }, kWaitMs);
  EXPECT_NE(accepted, INVALID_SOCKET);
  if (accepted != INVALID_SOCKET) sockets_.push_back(accepted);
  return accepted;
}

SOCKADDR_IN LoopbackAddress(u_short port) {
  SOCKADDR_IN address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(0x7f000001);
  return address;
}

}  // namespace ondrel::winsock::test
