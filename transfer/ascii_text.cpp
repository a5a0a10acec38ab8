// transfer/ascii_text.cpp: the ASCII rule byte by byte, and the bookkeeping that ties
// each converted byte to the file byte it came from, so that a chunk the network took
// only in part goes on exactly at its first byte not taken, even between the CR and the
// LF that one file LF became.
#include "transfer/ascii_text.h"

#include <algorithm>

namespace ondrel::transfer {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

}  // namespace

std::size_t ConvertAscii(const char* source, std::size_t count, char* output,
                         bool& isCarriageReturnHeld) {
  std::size_t written = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const char byte = source[index];
    if (isCarriageReturnHeld) {
      isCarriageReturnHeld = false;
      // A CR LF pair is one line end; a CR before anything else is a byte of the text.
      if (byte == kLineFeed) {
        output[written++] = kLineFeed;
        continue;
      }
      output[written++] = kCarriageReturn;
    }
    if (byte == kCarriageReturn) {
      isCarriageReturnHeld = true;
      continue;
    }
    output[written++] = byte;
  }
  return written;
}

AsciiChunk::AsciiChunk(char* buffer, std::int64_t position, bool isLineFeedOwed,
                       bool isAfterCarriageReturn, std::size_t limitBytes)
    : buffer_(buffer),
      limitBytes_(std::min(limitBytes, kCapacityBytes - 1)),
      start_(position),
      sourceEnd_(position),
      isAfterCarriageReturn_(isAfterCarriageReturn && !isLineFeedOwed) {
  if (isLineFeedOwed) Put(kLineFeed, true);
}

void AsciiChunk::Put(char byte, bool isOwedLineFeed) {
  buffer_[size_] = byte;
  isOwedLineFeed_[size_] = isOwedLineFeed;
  ++size_;
}

std::size_t AsciiChunk::Append(const char* source, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count && !IsFull()) {
    const char byte = source[taken];
    ++taken;
    ++sourceEnd_;
    if (byte == kLineFeed && !isAfterCarriageReturn_) {
      Put(kCarriageReturn, false);
      Put(kLineFeed, true);
    } else {
      Put(byte, false);
    }
    isAfterCarriageReturn_ = byte == kCarriageReturn;
  }
  return taken;
}

AsciiChunk::Progress AsciiChunk::After(std::size_t taken) const {
  if (taken >= size_) return Progress{sourceEnd_, false};
  // The chunk bytes that went out stand for as many file bytes, less the owed LFs among
  // them. When the CR put before a file LF went out alone, the LF's file byte counts as
  // sent and the LF is owed to the next chunk.
  const std::size_t owedBefore = (isOwedLineFeed_ << (kCapacityBytes - taken)).count();
  const auto fileBytes = static_cast<std::int64_t>(taken - owedBefore);
  return Progress{start_ + fileBytes, isOwedLineFeed_[taken]};
}

}  // namespace ondrel::transfer
