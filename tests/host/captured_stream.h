// tests/host/captured_stream.h: a FILE* that writes to memory, for the tests that read
// back what the program's event log printed.
#pragma once

#include <stdio.h>

#include <cstdlib>
#include <string>

namespace ondrel::test {

class CapturedStream {
 public:
  CapturedStream() : stream_(open_memstream(&buffer_, &size_)) {}
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  ~CapturedStream() {
    if (stream_ != nullptr) fclose(stream_);
    std::free(buffer_);
  }
  FILE* Get() { return stream_; }
  // Everything written so far.
  std::string Text() {
    fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

}  // namespace ondrel::test
