// tests/transfer/ascii_text_test.cpp: the ASCII rule over plain buffers: the conversion
// table, the chunk edge at 1000 bytes (1001 after a CR), and a chunk taken by the network
// in parts of every awkward size, which must give the converted file exactly once.
#include "transfer/ascii_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel::transfer {
namespace {

std::string Convert(const std::string& text) {
  std::string output(text.size() * 2, '\0');
  output.resize(ConvertAscii(text.data(), text.size(), output.data()));
  return output;
}

TEST(ConvertAscii, KeepsPrintableBytesAndCrLfAndDropsOtherControls) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  std::string high;
  for (int byte = 128; byte < 256; ++byte) high.push_back(static_cast<char>(byte));
  const Case cases[] = {
      {"tab and bare LF vanish", "a\tb\r\nc\n", "ab\r\nc"},
      {"store text", "x\r\ny\n", "x\r\ny"},
      {"CR LF line ends pass unchanged", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"a lone CR gains its LF", "a\rb\r\r", "a\r\nb\r\n\r\n"},
      {"zero and escape dropped",
       std::string("a\0b\x1b"
                   "c",
                   5),
       "abc"},
      {"bytes 128 to 255 kept", high, high},
      {"blank and tilde kept", " ~\x7f", " ~\x7f"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Convert(c.input), c.expected);
  }
}

TEST(AsciiChunk, StopsAtOneThousandBytesOrOneMoreAfterACarriageReturn) {
  std::vector<char> buffer(AsciiChunk::kCapacityBytes);
  {
    SCOPED_TRACE("plain text: 1000 bytes, the rest stays in the file");
    const std::string text(1500, 'a');
    AsciiChunk chunk(buffer.data(), 0, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 1000u);
    EXPECT_EQ(chunk.Size(), 1000u);
    EXPECT_EQ(chunk.SourceEnd(), 1000);
  }
  {
    SCOPED_TRACE("the 1000th byte a CR: 1001 bytes, ending CR LF");
    const std::string text = std::string(999, 'a') + "\rbbbb";
    AsciiChunk chunk(buffer.data(), 0, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 1000u);
    ASSERT_EQ(chunk.Size(), 1001u);
    EXPECT_EQ(std::string(chunk.Bytes() + 999, 2), "\r\n");
  }
  {
    SCOPED_TRACE("dropped bytes do not count towards the chunk");
    const std::string text = std::string(500, '\n') + std::string(1200, 'a');
    AsciiChunk chunk(buffer.data(), 0, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 1500u);
    EXPECT_EQ(chunk.Size(), 1000u);
  }
  {
    SCOPED_TRACE("an owed LF comes first and fills in the chunk");
    const std::string text(1500, 'a');
    AsciiChunk chunk(buffer.data(), 7, true);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 999u);
    EXPECT_EQ(chunk.Bytes()[0], '\n');
    EXPECT_EQ(chunk.SourceEnd(), 7 + 999);
  }
  {
    SCOPED_TRACE("a chunk grows over several appends, as blocks are read");
    const std::string text(600, 'a');
    AsciiChunk chunk(buffer.data(), 0, false);
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 600u);
    EXPECT_FALSE(chunk.IsFull());
    EXPECT_EQ(chunk.Append(text.data(), text.size()), 400u);
    EXPECT_TRUE(chunk.IsFull());
  }
}

// Sends text the way the ASCII pump does, with a network that takes the sizes of takes
// in turn (cycling), and returns what reached the client.
std::string SendThrough(const std::string& text, const std::vector<std::size_t>& takes) {
  std::vector<char> buffer(AsciiChunk::kCapacityBytes);
  std::string delivered;
  std::int64_t position = 0;
  bool isLineFeedOwed = false;
  std::size_t turn = 0;
  for (int round = 0; round < 1000000; ++round) {
    AsciiChunk chunk(buffer.data(), position, isLineFeedOwed);
    (void)chunk.Append(text.data() + position, text.size() - static_cast<std::size_t>(position));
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

TEST(AsciiChunk, PartialSendsNeitherRepeatNorDropAByte) {
  // CR at the chunk edge, CRs split from their LFs, runs of dropped bytes, bare LFs.
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text +=
        std::string(static_cast<std::size_t>(37 + line * 13), static_cast<char>('a' + line % 26));
    text += line % 3 == 0 ? "\r\n" : (line % 3 == 1 ? "\n\t\t" : "\r");
  }
  text = std::string(999, 'x') + "\r\n" + text + std::string(998, 'y') + "\r\r\r" +
         std::string(50, '\t');
  const std::string expected = Convert(text);
  struct Case {
    const char* name;
    std::vector<std::size_t> takes;
  };
  const Case cases[] = {
      {"whole chunks", {5000}},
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
}

TEST(AsciiChunk, ProgressNamesTheFilePositionOfWhatWentOut) {
  std::vector<char> buffer(AsciiChunk::kCapacityBytes);
  const std::string text = "ab\r\tc";  // out: a b CR LF c
  AsciiChunk chunk(buffer.data(), 10, false);
  ASSERT_EQ(chunk.Append(text.data(), text.size()), 5u);
  ASSERT_EQ(chunk.Size(), 5u);
  struct Case {
    std::size_t taken;
    std::int64_t position;
    bool isLineFeedOwed;
  };
  const Case cases[] = {{0, 10, false}, {1, 11, false}, {2, 12, false},
                        {3, 13, true},  {4, 13, false}, {5, 15, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    const AsciiChunk::Progress progress = chunk.After(c.taken);
    EXPECT_EQ(progress.position, c.position);
    EXPECT_EQ(progress.isLineFeedOwed, c.isLineFeedOwed);
  }
}

}  // namespace
}  // namespace ondrel::transfer
