// transfer/ascii_text.h: the ASCII rule of transfers, between the local text form (LF line
// ends) and the network form (CR LF). Sending, an LF not preceded by a CR goes out as CR LF;
// storing, CR LF comes in as LF; every other byte (TAB, a lone CR, bytes from 128 up)
// passes unchanged. AsciiChunk builds one send chunk and says where the file position
// stands after any part of it went out; ConvertAscii converts received bytes, holding a
// CR that ends them until the next bytes show whether an LF follows. Pure code over
// caller buffers; no file, socket or host. Safe on any thread.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "server/limits.h"

namespace ondrel::transfer {

// Converts count received bytes into output, which has room for count + 1, and returns
// how many bytes it wrote. isCarriageReturnHeld carries a CR that ended the previous
// bytes: it comes out as LF when source begins with LF, else as the CR it was. A CR that
// ends source is held (not written) and isCarriageReturnHeld set; at the end of the
// transfer a held CR is written as it is.
std::size_t ConvertAscii(const char* source, std::size_t count, char* output,
                         bool& isCarriageReturnHeld);

// One chunk of converted file bytes in a buffer that the caller owns, of limitBytes + 1.
// The chunk stops growing once it holds limitBytes bytes or more, which is one past when
// the last byte taken was an LF that became CR LF.
class AsciiChunk {
 public:
  // The largest limit, which the send pumps use; a buffer of kCapacityBytes fits any chunk.
  static constexpr std::size_t kCapacityBytes = server::kAsciiChunkBytes + 1;
  // The limit of a chunk made without one: small pieces, as for a line of text.
  static constexpr std::size_t kDefaultLimitBytes = 1000;

  // Where the file stands after some leading bytes of the chunk went out.
  struct Progress {
    std::int64_t position = 0;    // just past the file bytes those chunk bytes came from
    bool isLineFeedOwed = false;  // the last byte out was the CR put before an LF
  };

  // An empty chunk whose first file byte is at position; an owed LF is its first byte.
  // isAfterCarriageReturn: the file byte before position is a CR, so an LF at position
  // passes alone (ignored when an LF is owed, whose file byte was an LF).
  // limitBytes is at most kCapacityBytes - 1.
  AsciiChunk(char* buffer, std::int64_t position, bool isLineFeedOwed,
             bool isAfterCarriageReturn, std::size_t limitBytes = kDefaultLimitBytes);

  // Converts file bytes that follow those already taken, until the chunk is full;
  // returns how many of them it took.
  std::size_t Append(const char* source, std::size_t count);

  bool IsFull() const { return size_ >= limitBytes_; }
  const char* Bytes() const { return buffer_; }
  std::size_t Size() const { return size_; }
  // The file position just past the last file byte taken.
  std::int64_t SourceEnd() const { return sourceEnd_; }
  // The progress once the first taken bytes of the chunk (at most Size()) went out.
  Progress After(std::size_t taken) const;

 private:
  // Puts one chunk byte; isOwedLineFeed marks the LF whose CR was put before it.
  void Put(char byte, bool isOwedLineFeed);

  char* buffer_;
  std::size_t limitBytes_;
  std::size_t size_ = 0;
  std::int64_t start_;
  std::int64_t sourceEnd_;
  bool isAfterCarriageReturn_;
  // The chunk bytes that are the LF of a CR LF made from one file LF. Every other chunk
  // byte stands for one file byte (the CR put before such an LF stands for the LF's), so
  // these marks alone tie chunk bytes to file positions.
  std::bitset<kCapacityBytes> isOwedLineFeed_;
};

}  // namespace ondrel::transfer
