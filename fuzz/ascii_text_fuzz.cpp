// fuzz/ascii_text_fuzz.cpp: the ASCII rule over any bytes, against plain references of
// both directions (sending, an LF not after a CR becomes CR LF; storing, CR LF becomes LF).
// Received bytes cut anywhere (the input chooses where) store as the whole stream would,
// a CR held across the cut. A file sent in chunks that the network takes only in part
// goes out exactly as the whole file converted at once: every chunk is the conversion of
// the file bytes it took, and After() names the file position and owed LF to go on from.
// Storing what was sent gives the text back, each CR LF of it read as LF.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "transfer/ascii_text.h"

namespace {

using namespace ondrel;
using fuzz::Require;
using transfer::AsciiChunk;

// The network form of text whose byte before it is a CR when isAfterCarriageReturn.
std::string SentForm(std::string_view text, bool isAfterCarriageReturn) {
  std::string out;
  bool isAfterCr = isAfterCarriageReturn;
  for (const char byte : text) {
    if (byte == '\n' && !isAfterCr) out += '\r';
    out += byte;
    isAfterCr = byte == '\r';
  }
  return out;
}

// The local form of received bytes: each CR LF read as LF.
std::string StoredForm(std::string_view received) {
  std::string out;
  for (std::size_t i = 0; i < received.size(); ++i) {
    if (received[i] == '\r' && i + 1 < received.size() && received[i + 1] == '\n') continue;
    out += received[i];
  }
  return out;
}

// Stores received in pieces the input chooses, as the receiving pump does: a CR that ends
// one piece is held for the next, and one still held at the end is written as it is.
std::string StoreInPieces(std::string_view received, FuzzedDataProvider& choices) {
  std::string stored;
  bool isHeld = false;
  std::size_t from = 0;
  for (int piece = 0; piece < 100000 && from < received.size(); ++piece) {
    const std::size_t count =
        choices.remaining_bytes() > 0
            ? std::min(received.size() - from, choices.ConsumeIntegralInRange<std::size_t>(1, 4096))
            : received.size() - from;
    std::string out(count + 1, '\0');
    const std::size_t wrote = transfer::ConvertAscii(received.data() + from, count, out.data(), isHeld);
    Require(wrote <= count + 1, "a store writes at most one byte more than it received");
    stored.append(out.data(), wrote);
    from += count;
  }
  Require(from == received.size(), "received bytes are stored in a bounded number of pieces");
  if (isHeld) stored += '\r';
  return stored;
}

// Sends file from its start in chunks. Returns what went out.
// isAfterCarriageReturn: the file byte before start is a CR (an owed LF came from an LF).
std::string SendInChunks(std::string_view file, std::int64_t start, bool isLineFeedOwed,
                         bool isAfterCarriageReturn, FuzzedDataProvider& choices) {
  std::array<char, AsciiChunk::kCapacityBytes> buffer{};
  std::string out;
  std::size_t from = 0;  // the first file byte the next chunk takes
  bool isOwed = isLineFeedOwed;
  for (int round = 0; round < 100000; ++round) {
    const std::int64_t chunkStart = start + static_cast<std::int64_t>(from);
    // The byte before the file's start is an LF when an LF was owed at the start.
    const bool isAfterCr =
        from > 0 ? file[from - 1] == '\r' : isAfterCarriageReturn && !isLineFeedOwed;
    AsciiChunk chunk(buffer.data(), chunkStart, isOwed, isAfterCr);
    std::size_t taken = from;
    while (!chunk.IsFull() && taken < file.size()) {
      const std::size_t offered =
          std::min(file.size() - taken, choices.ConsumeIntegralInRange<std::size_t>(1, 2048));
      const std::size_t took = chunk.Append(file.data() + taken, offered);
      Require(took <= offered, "a chunk takes no more than offered");
      Require(took == offered || chunk.IsFull(), "a chunk stops taking only when full");
      taken += took;
    }
    Require(chunk.Size() <= AsciiChunk::kCapacityBytes, "a chunk fits its buffer");
    Require(chunk.SourceEnd() == start + static_cast<std::int64_t>(taken),
            "SourceEnd is past the bytes taken");
    const std::string_view bytes(chunk.Bytes(), chunk.Size());
    Require(bytes == (isOwed ? "\n" : "") + SentForm(file.substr(from, taken - from), isAfterCr),
            "a chunk is the conversion of the file bytes it took");

    std::int64_t lastPosition = chunkStart;
    for (std::size_t k = 0; k <= chunk.Size(); ++k) {
      const AsciiChunk::Progress progress = chunk.After(k);
      Require(progress.position >= lastPosition && progress.position <= chunk.SourceEnd(),
              "progress positions are monotone within the chunk");
      lastPosition = progress.position;
    }
    const AsciiChunk::Progress whole = chunk.After(chunk.Size());
    Require(whole.position == chunk.SourceEnd() && !whole.isLineFeedOwed,
            "a whole chunk sent owes nothing");

    const std::size_t wentOut = choices.remaining_bytes() > 0
                                    ? choices.ConsumeIntegralInRange<std::size_t>(0, chunk.Size())
                                    : chunk.Size();
    const AsciiChunk::Progress progress = chunk.After(wentOut);
    const std::size_t next = static_cast<std::size_t>(progress.position - start);
    Require((isOwed ? "\n" : "") + SentForm(file.substr(from, next - from), isAfterCr) ==
                std::string(bytes.substr(0, wentOut)) + (progress.isLineFeedOwed ? "\n" : ""),
            "After() names the file bytes and owed LF of what went out");
    out.append(bytes.substr(0, wentOut));
    from = next;
    isOwed = progress.isLineFeedOwed;
    if (from == file.size() && !isOwed) return out;
  }
  Require(false, "a file is sent in a bounded number of chunks");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool isLineFeedOwed = input.ConsumeBool();
  const bool isAfterCarriageReturn = input.ConsumeBool();
  const std::int64_t start = input.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 40);
  const std::size_t fileBytes =
      input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes());
  const std::vector<char> fileData = input.ConsumeBytes<char>(fileBytes);
  const std::string_view file(fileData.data(), fileData.size());

  const std::string sent = SendInChunks(file, start, isLineFeedOwed, isAfterCarriageReturn, input);
  const bool isAfterCr = isAfterCarriageReturn && !isLineFeedOwed;
  Require(sent == (isLineFeedOwed ? "\n" : "") + SentForm(file, isAfterCr),
          "a file sent in parts goes out as the whole file converted");
  Require(StoreInPieces(file, input) == StoredForm(file),
          "bytes stored in pieces come out as the whole stream stored");
  // What a client receives and sends back is stored as the text read with CR LF as LF,
  // so a text without CR LF comes back exactly, lone CRs included.
  const std::string roundTrip = StoredForm(SentForm(file, false));
  Require(roundTrip == StoredForm(file), "storing what was sent gives the text back");
  if (file.find("\r\n") == std::string_view::npos) {
    Require(roundTrip == file, "a text without CR LF survives sending and storing exactly");
  }
  return 0;
}
