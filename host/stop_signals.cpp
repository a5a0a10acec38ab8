// host/stop_signals.cpp: the signalfd, waited for inside the component's message loop.
#include "host/stop_signals.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "ondrel/msgloop.h"

namespace ondrel::host {
namespace {

// Pumps the calling thread's message loop, waiting for fd inside the loop's own wait,
// until fd polls readable: true then, with fd out of the loop's set again; false with a
// message when pumping fails.
bool PumpUntilReadable(int fd, std::string* error) {
  // The loop ends only once fd is readable, or on a failure.
  for (;;) {
    int isReadable = 0;
    if (OndrelPumpMessagesWatching(fd, -1, &isReadable) < 0) {
      *error = "the message loop failed";
      return false;
    }
    if (isReadable != 0) {
      OndrelPumpMessagesWatching(-1, 0, &isReadable);  // the descriptor leaves the loop's set
      return true;
    }
  }
}

}  // namespace

StopSignals::~StopSignals() {
  if (descriptor_ >= 0) close(descriptor_);
}

bool StopSignals::Open(std::string* error) {
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &stopping, nullptr) != 0) {
    *error = std::string("cannot block the stop signals: ") + strerror(errno);
    return false;
  }
  descriptor_ = signalfd(-1, &stopping, SFD_CLOEXEC | SFD_NONBLOCK);
  if (descriptor_ < 0) {
    *error = std::string("cannot open a signal descriptor: ") + strerror(errno);
    return false;
  }
  return true;
}

int StopSignals::WaitForSignal(int watched, std::string* error) {
  for (;;) {
    pollfd descriptors[2] = {{descriptor_, POLLIN, 0}, {watched, POLLIN, 0}};
    if (poll(descriptors, 2, -1) < 0) {
      if (errno == EINTR) continue;
      *error = std::string("poll failed: ") + strerror(errno);
      return -1;
    }
    if ((descriptors[0].revents & POLLIN) != 0) {
      signalfd_siginfo received{};
      if (read(descriptor_, &received, sizeof received) == sizeof received) {
        return static_cast<int>(received.ssi_signo);
      }
    }
    if ((descriptors[1].revents & POLLIN) != 0) return 0;
  }
}

int StopSignals::PumpUntilSignal(std::string* error) {
  // A server runs until it is told to stop: the loop ends only by a signal or a failure.
  for (;;) {
    if (!PumpUntilReadable(descriptor_, error)) return -1;
    signalfd_siginfo received{};
    if (read(descriptor_, &received, sizeof received) == sizeof received) {
      return static_cast<int>(received.ssi_signo);
    }
  }
}

}  // namespace ondrel::host
