// tests/transfer/ascii_text_test.cpp: the ASCII rule over plain buffers: the send and store
// tables, the chunk edge at 1000 bytes (1001 when an LF becomes CR LF there), a chunk taken
// by the network in parts of every awkward size, stores whose CR LF pairs are split between
// receives, and the round trip of a text sent and stored again.
#include "transfer/ascii_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ondrel::transfer {
namespace {

// The bytes 128 to 255 and every control byte but CR and LF, which pass both ways as they are.
std::string PassingBytes() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte != '\r' && byte != '\n' && (byte < 32 || byte >= 127)) {
      bytes.push_back(static_cast<char>(byte));
    }
  }
  return bytes;
}

// Sends text the way the ASCII pump does, with a network that takes the sizes of takes in
// turn (cycling), and returns what reached the client. Each chunk starts from the position
// the last one reached, and learns from the file byte before it whether that was a CR.
std::string SendThrough(const std::string& text, const std::vector<std::size_t>& takes,
                        std::int64_t start = 0) {
  std::vector<char> buffer(AsciiChunk::kCapacityBytes);
  std::string delivered;
  std::int64_t position = start;
  bool isLineFeedOwed = false;
  std::size_t turn = 0;
  for (int round = 0; round < 1000000; ++round) {
    const auto at = static_cast<std::size_t>(position);
    const bool isAfterCarriageReturn = at > 0 && text[at - 1] == '\r';
    AsciiChunk chunk(buffer.data(), position, isLineFeedOwed, isAfterCarriageReturn);
    (void)chunk.Append(text.data() + at, text.size() - at);
    if (chunk.Size() == 0) return delivered;
    const std::size_t taken = std::min(takes[turn++ % takes.size()], chunk.Size());
    delivered.append(chunk.Bytes(), taken);
    const AsciiChunk::Progress progress = chunk.After(taken);
    EXPECT_GE(progress.position, position);
    position = progress.position;
    isLineFeedOwed = progress.isLineFeedOwed;
  }
  ADD_FAILURE() << "the send never ended";
  return delivered;
}

std::string Send(const std::string& text) { return SendThrough(text, {AsciiChunk::kCapacityBytes}); }

// Stores network text that arrives in receives of the sizes of pieces (cycling), then ends
// the transfer, and returns what the file holds.
std::string StoreThrough(const std::string& network, const std::vector<std::size_t>& pieces) {
  std::string stored;
  bool isCarriageReturnHeld = false;
  std::size_t turn = 0;
  for (std::size_t at = 0; at < network.size();) {
    const std::size_t count = std::min(std::max<std::size_t>(pieces[turn++ % pieces.size()], 1),
                                       network.size() - at);
    std::string output(count + 1, '\0');
    output.resize(ConvertAscii(network.data() + at, count, output.data(), isCarriageReturnHeld));
    stored += output;
    at += count;
  }
  if (isCarriageReturnHeld) stored += '\r';  // the end of the transfer writes it
  return stored;
}

std::string Store(const std::string& network) { return StoreThrough(network, {network.size()}); }

TEST(AsciiSend, TurnsBareLineFeedsIntoCrLfAndPassesEverythingElse) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"Linux text", "one\ntwo\n", "one\r\ntwo\r\n"},
      {"tabs kept", "a\tb\n\tc", "a\tb\r\n\tc"},
      {"CR LF passes unchanged", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"a lone CR passes", "a\rb\r", "a\rb\r"},
      {"CR CR LF: only the last CR belongs to the LF", "\r\r\n", "\r\r\n"},
      {"LF LF", "\n\n", "\r\n\r\n"},
      {"LF CR", "\n\r", "\r\n\r"},
      {"mixed line ends", "a\r\nb\nc\r", "a\r\nb\r\nc\r"},
      {"other bytes pass", PassingBytes(), PassingBytes()},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(c.file), c.expected);
  }
}

TEST(AsciiStore, TurnsCrLfIntoLineFeedsWhereverTheReceivesSplitThem) {
  struct Case {
    const char* name;
    std::string network;
    std::string expected;
  };
  const Case cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"tabs kept", "a\tb\r\n\tc", "a\tb\n\tc"},
      {"a bare LF stays", "a\nb\n", "a\nb\n"},
      {"a lone CR stays", "a\rb", "a\rb"},
      {"CR CR LF", "\r\r\n", "\r\n"},
      {"CR LF LF", "\r\n\n", "\n\n"},
      {"a CR at the very end is written", "text\r", "text\r"},
      {"two CRs at the end", "\r\r", "\r\r"},
      {"only a CR", "\r", "\r"},
      {"other bytes pass", PassingBytes(), PassingBytes()},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Store(c.network), c.expected);
    // Every place a first receive can end, a CR last in it included.
    for (std::size_t split = 1; split < c.network.size(); ++split) {
      SCOPED_TRACE(split);
      EXPECT_EQ(StoreThrough(c.network, {split, c.network.size()}), c.expected);
    }
    EXPECT_EQ(StoreThrough(c.network, {1}), c.expected);
  }
}

TEST(AsciiChunk, StopsAtOneThousandBytesOrOneMoreAfterALineFeedBecameCrLf) {
  std::vector<char> buffer(AsciiChunk::kCapacityBytes);
  {
    SCOPED_TRACE("plain text: 1000 bytes, the rest stays in the file");
    const std::string text(1500, 'a');
    AsciiChunk chunk(buffer.data(), 0, false, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 1000u);
    EXPECT_EQ(chunk.Size(), 1000u);
    EXPECT_EQ(chunk.SourceEnd(), 1000);
  }
  {
    SCOPED_TRACE("the 1000th byte an LF: 1001 bytes, ending CR LF");
    const std::string text = std::string(999, 'a') + "\nbbbb";
    AsciiChunk chunk(buffer.data(), 0, false, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 1000u);
    ASSERT_EQ(chunk.Size(), 1001u);
    EXPECT_EQ(std::string(chunk.Bytes() + 999, 2), "\r\n");
  }
  {
    SCOPED_TRACE("a file CR LF across the edge: the LF starts the next chunk, alone");
    const std::string text = std::string(999, 'a') + "\r\nb";
    AsciiChunk chunk(buffer.data(), 0, false, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 1000u);
    EXPECT_EQ(chunk.Size(), 1000u);
    AsciiChunk next(buffer.data(), 1000, false, true);
    EXPECT_EQ(next.Append(text.data() + 1000, 2), 2u);
    EXPECT_EQ(std::string(next.Bytes(), next.Size()), "\nb");
  }
  {
    SCOPED_TRACE("without a CR before it, an LF first in a chunk becomes CR LF");
    AsciiChunk chunk(buffer.data(), 5, false, false);
    EXPECT_EQ(chunk.Append("\nb", 2), 2u);
    EXPECT_EQ(std::string(chunk.Bytes(), chunk.Size()), "\r\nb");
  }
  {
    SCOPED_TRACE("an owed LF comes first and fills in the chunk");
    const std::string text(1500, 'a');
    AsciiChunk chunk(buffer.data(), 7, true, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 999u);
    EXPECT_EQ(chunk.Bytes()[0], '\n');
    EXPECT_EQ(chunk.SourceEnd(), 7 + 999);
  }
  {
    SCOPED_TRACE("a chunk grows over several appends, as blocks are read");
    const std::string text(600, 'a');
    AsciiChunk chunk(buffer.data(), 0, false, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 600u);
    EXPECT_FALSE(chunk.IsFull());
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 400u);
    EXPECT_TRUE(chunk.IsFull());
  }
}

// A text with line ends of every kind at awkward places: an LF as the 1000th byte, a file
// CR LF across a chunk edge, runs of bare LFs, lone CRs and tabs.
std::string AwkwardText() {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text +=
        std::string(static_cast<std::size_t>(37 + line * 13), static_cast<char>('a' + line % 26));
    text += line % 4 == 0 ? "\r\n" : (line % 4 == 1 ? "\n\t\t" : (line % 4 == 2 ? "\r" : "\n\n"));
  }
  return std::string(999, 'x') + "\n" + std::string(998, 'w') + "\r\n" + text +
         std::string(998, 'y') + "\r\r\n\n" + std::string(50, '\t') + "\n";
}

TEST(AsciiChunk, PartialSendsNeitherRepeatNorDropAByte) {
  const std::string text = AwkwardText();
  const std::string expected = Send(text);
  struct Case {
    const char* name;
    std::vector<std::size_t> takes;
  };
  const Case cases[] = {
      {"one byte at a time", {1}},
      {"all but the last byte", {1000}},
      {"exactly the CR of a pair", {999, 1, 1}},
      {"odd sizes", {7, 333, 1001, 2, 999}},
      {"nothing, then some", {0, 500, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendThrough(text, c.takes), expected);
  }
  // The table above checks parts against the whole; the whole against the rule:
  std::string byRule;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] == '\n' && (index == 0 || text[index - 1] != '\r')) byRule += '\r';
    byRule += text[index];
  }
  EXPECT_EQ(expected, byRule);
}

TEST(AsciiChunk, ProgressNamesTheFilePositionOfWhatWentOut) {
  std::vector<char> buffer(AsciiChunk::kCapacityBytes);
  const std::string text = "ab\n\tc\r\n";  // out: a b CR LF TAB c CR LF
  AsciiChunk chunk(buffer.data(), 10, false, false);
  ASSERT_EQ(chunk.Append(text.data(), text.size()), 7u);
  ASSERT_EQ(chunk.Size(), 8u);
  struct Case {
    std::size_t taken;
    std::int64_t position;
    bool isLineFeedOwed;
  };
  const Case cases[] = {{0, 10, false}, {1, 11, false}, {2, 12, false}, {3, 13, true},
                        {4, 13, false}, {5, 14, false}, {6, 15, false}, {7, 16, false},
                        {8, 17, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    const AsciiChunk::Progress progress = chunk.After(c.taken);
    EXPECT_EQ(progress.position, c.position);
    EXPECT_EQ(progress.isLineFeedOwed, c.isLineFeedOwed);
  }
}

TEST(AsciiChunk, ARestartInsideALineEndGoesOnAsTheWholeSendWould) {
  const std::string text = "ab\r\ncd\nef";
  const std::string whole = Send(text);  // "ab\r\ncd\r\nef"
  struct Case {
    std::int64_t start;
    const char* expected;
  };
  const Case cases[] = {{3, "\ncd\r\nef"}, {4, "cd\r\nef"}, {6, "\r\nef"}, {9, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(SendThrough(text, {AsciiChunk::kCapacityBytes}, c.start), c.expected);
  }
  EXPECT_EQ(whole, "ab\r\ncd\r\nef");
}

// A sent and stored text comes back with each of its CR LF pairs as one LF; a text with
// no CR LF comes back as it was, lone CRs included.
TEST(AsciiRoundTrip, SendThenStoreGivesTheTextWithCrLfAsLf) {
  const char alphabet[] = {'a', '\r', '\n', '\t', '\x80', '\0'};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const std::size_t length = 1 + (round * 37) % 2500;
    for (std::size_t index = 0; index < length; ++index) {
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % sizeof(alphabet)];
    }
    std::string expected;
    for (std::size_t index = 0; index < text.size(); ++index) {
      if (text.compare(index, 2, "\r\n") == 0) continue;  // the pair's LF stays
      expected += text[index];
    }
    const std::string network =
        SendThrough(text, {static_cast<std::size_t>(1 + round % 7), 999, 3});
    EXPECT_EQ(StoreThrough(network, {static_cast<std::size_t>(1 + round % 5), 16384}), expected);
  }
}

}  // namespace
}  // namespace ondrel::transfer
