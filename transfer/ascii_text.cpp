// transfer/ascii_text.cpp: the ASCII rule byte by byte, and the bookkeeping that ties
// each converted byte to the file byte it came from, so that a chunk the network took
// only in part goes on exactly at its first byte not taken.
#include "transfer/ascii_text.h"

namespace ondrel::transfer {
namespace {

constexpr unsigned char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr unsigned char kFirstPrintable = 32;

}  // namespace

std::size_t ConvertAscii(const char* source, std::size_t count, char* output) {
  std::size_t written = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const auto byte = static_cast<unsigned char>(source[index]);
    if (byte >= kFirstPrintable) {
      output[written++] = source[index];
    } else if (byte == kCarriageReturn) {
      output[written++] = source[index];
      output[written++] = kLineFeed;
    }
  }
  return written;
}

AsciiChunk::AsciiChunk(char* buffer, std::int64_t position, bool isLineFeedOwed)
    : buffer_(buffer), start_(position), sourceEnd_(position) {
  if (isLineFeedOwed) Put(kLineFeed);
}

void AsciiChunk::Put(char byte) {
  buffer_[size_] = byte;
  sourceAfter_[size_] = sourceEnd_;
  ++size_;
}

std::size_t AsciiChunk::Append(const char* source, std::size_t count) {
  std::size_t taken = 0;
  while (taken < count && !IsFull()) {
    const auto byte = static_cast<unsigned char>(source[taken]);
    ++taken;
    ++sourceEnd_;
    if (byte >= kFirstPrintable) {
      Put(static_cast<char>(byte));
    } else if (byte == kCarriageReturn) {
      Put(static_cast<char>(byte));
      Put(kLineFeed);
    }
  }
  return taken;
}

AsciiChunk::Progress AsciiChunk::After(std::size_t taken) const {
  if (taken >= size_) return Progress{sourceEnd_, false};
  // Every LF of a chunk is the one that follows a CR, so an LF first in line means the
  // CR before it went out alone.
  const std::int64_t position = taken == 0 ? start_ : sourceAfter_[taken - 1];
  return Progress{position, buffer_[taken] == kLineFeed};
}

}  // namespace ondrel::transfer
