// transfer/ascii_text.h: the ASCII rule of transfers, the same both ways: bytes 32 to 255
// pass unchanged, a CR passes followed by an LF, and every other control byte (LF and TAB
// among them) is dropped. AsciiChunk builds one send chunk and says where the file
// position stands after any part of it went out; ConvertAscii converts received bytes.
// Pure code over caller buffers; no file, socket or host. Safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/limits.h"

namespace ondrel::transfer {

// Converts count bytes of source into output, which has room for twice count, and
// returns how many bytes it wrote.
std::size_t ConvertAscii(const char* source, std::size_t count, char* output);

// One chunk of converted file bytes in a buffer of kCapacityBytes that the caller owns.
// The chunk stops growing once it holds kAsciiChunkBytes bytes or more, which is one past
// when the last byte taken was a CR.
class AsciiChunk {
 public:
  static constexpr std::size_t kCapacityBytes = server::kAsciiChunkBytes + 1;

  // Where the file stands after some leading bytes of the chunk went out.
  struct Progress {
    std::int64_t position = 0;    // just past the file bytes those chunk bytes came from
    bool isLineFeedOwed = false;  // the last byte out was a CR whose LF stayed behind
  };

  // An empty chunk whose first file byte is at position; an owed LF is its first byte.
  AsciiChunk(char* buffer, std::int64_t position, bool isLineFeedOwed);

  // Converts file bytes that follow those already taken, until the chunk is full;
  // returns how many of them it took.
  std::size_t Append(const char* source, std::size_t count);

  bool IsFull() const { return size_ >= server::kAsciiChunkBytes; }
  const char* Bytes() const { return buffer_; }
  std::size_t Size() const { return size_; }
  // The file position just past the last file byte taken.
  std::int64_t SourceEnd() const { return sourceEnd_; }
  // The progress once the first taken bytes of the chunk (at most Size()) went out.
  Progress After(std::size_t taken) const;

 private:
  void Put(char byte);

  char* buffer_;
  std::size_t size_ = 0;
  std::int64_t start_;
  std::int64_t sourceEnd_;
  // For each chunk byte, the file position just past the file byte it came from.
  std::array<std::int64_t, kCapacityBytes> sourceAfter_{};
};

}  // namespace ondrel::transfer
