// tests/platform/msgloop/test_pipe.h: the descriptors the message-loop tests watch: a
// non-blocking pipe closed at the end of the test, and whether a descriptor polls readable.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace ondrel::msgloop::test {

inline bool PollsReadable(int fd, int timeoutMs = 0) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Makes the read end readable, and takes every byte back out.
  void Fill() const { ASSERT_EQ(write(fds[1], "x", 1), 1); }
  void Drain() const {
    char byte = 0;
    while (read(fds[0], &byte, 1) == 1) {
    }
  }
  void CloseWriteEnd() {
    close(fds[1]);
    fds[1] = -1;
  }
  int readEnd() const { return fds[0]; }
  int writeEnd() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

}  // namespace ondrel::msgloop::test
