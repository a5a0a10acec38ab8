// examples/example_helpers.h: what the examples need beyond ondrel/server.hpp: a stop on
// SIGINT or SIGTERM that makes ondrel::run() return 0, and a password comparison whose
// time does not tell how much of a guess was right. Header-only, so each example
// stays one program; copy it beside your own host.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "ondrel/server.hpp"

namespace examples {

// Blocks SIGINT and SIGTERM and starts a thread that waits for the first of them and then
// asks the calling thread's loop to quit, so that its ondrel::run() returns 0. A signal
// handler may not touch the loop, but any thread may post to it (ondrel::Loop::post).
// Call it on the loop's thread before anything makes another thread: threads inherit the
// blocked set, so none of them takes the signals in the waiting thread's place. False when
// the signals cannot be blocked or the thread cannot be made.
inline bool QuitOnStopSignal() {
  const ondrel::Loop loop = ondrel::Loop::current();
  if (!loop) return false;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return false;
  try {
    std::thread([stops, loop] {
      int received = 0;
      if (sigwait(&stops, &received) == 0) (void)loop.post([] { ondrel::quit(0); });
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Whether given equals expected, in a time that depends on their lengths only: every byte
// is compared, so a client cannot learn a password byte by byte from the reply's delay.
inline bool EqualInConstantTime(std::string_view given, std::string_view expected) {
  const std::size_t length = given.size() > expected.size() ? given.size() : expected.size();
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

// Whether the user logging in is the account name with password (null: no account), the
// name compared as usual and the password in constant time.
inline bool IsAccount(const ondrel::User& user, std::string_view name, const char* password) {
  std::string given = user.password();
  const bool isRight =
      password != nullptr && user.name() == name && EqualInConstantTime(given, password);
  explicit_bzero(given.data(), given.size());  // no copy of the password outlives its check
  return isRight;
}

}  // namespace examples
