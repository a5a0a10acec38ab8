// fuzz/ascii_text_fuzz.cpp: the ASCII rule over any bytes. ConvertAscii keeps within its
// bounds and leaves only CR LF pairs as control bytes. A file sent in chunks that the
// network takes only in part (how much each time is the input's choice) goes out exactly
// as the whole file converted at once: every chunk is the conversion of the file bytes it
// took, and After() names the file position and owed LF to go on from.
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

std::string Converted(std::string_view bytes) {
  std::string out(2 * bytes.size(), '\0');
  out.resize(transfer::ConvertAscii(bytes.data(), bytes.size(), out.data()));
  return out;
}

void CheckConverted(std::string_view source, std::string_view out) {
  Require(out.size() <= 2 * source.size(), "conversion at most doubles the bytes");
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte == '\r') {
      Require(i + 1 < out.size() && out[i + 1] == '\n', "every CR goes out with its LF");
    } else if (byte == '\n') {
      Require(i > 0 && out[i - 1] == '\r', "every LF follows a CR");
    } else {
      Require(byte >= 32, "no other control byte goes out");
    }
  }
}

// The place of the round trip. Today's rule drops LF, so only this holds: converting
// converted text changes nothing. Once sending turns LF into CR LF and receiving turns
// CR LF back into LF, assert here that receiving what was sent gives text back unchanged
// for every text without a bare CR.
void CheckRoundTrip(std::string_view text) {
  const std::string once = Converted(text);
  Require(Converted(once) == once, "converting converted text changes nothing");
}

// Sends file from its start in chunks. Returns what went out.
std::string SendInChunks(std::string_view file, std::int64_t start, bool isLineFeedOwed,
                         FuzzedDataProvider& choices) {
  std::array<char, AsciiChunk::kCapacityBytes> buffer{};
  std::string out;
  std::size_t from = 0;  // the first file byte the next chunk takes
  bool isOwed = isLineFeedOwed;
  for (int round = 0; round < 100000; ++round) {
    const std::int64_t chunkStart = start + static_cast<std::int64_t>(from);
    AsciiChunk chunk(buffer.data(), chunkStart, isOwed);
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
    Require(bytes == (isOwed ? "\n" : "") + Converted(file.substr(from, taken - from)),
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
    Require((isOwed ? "\n" : "") + Converted(file.substr(from, next - from)) ==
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
  const std::int64_t start = input.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 40);
  const std::size_t fileBytes =
      input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes());
  const std::vector<char> fileData = input.ConsumeBytes<char>(fileBytes);
  const std::string_view file(fileData.data(), fileData.size());

  CheckConverted(file, Converted(file));
  CheckRoundTrip(file);
  const std::string expected = (isLineFeedOwed ? "\n" : "") + Converted(file);
  Require(SendInChunks(file, start, isLineFeedOwed, input) == expected,
          "a file sent in parts goes out as the whole file converted");
  return 0;
}
