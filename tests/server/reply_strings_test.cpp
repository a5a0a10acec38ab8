// tests/server/reply_strings_test.cpp: the reply formatter and the reply table: what a
// placeholder becomes, that a host's text can never make the formatter read what is not
// there, the cut that keeps CR LF, and the table's defaults and limits.
#include "server/reply_format.h"
#include "server/reply_table.h"

#include <gtest/gtest.h>

#include "ondrel/ondrel.h"

namespace ondrel::server {
namespace {

// The argument holds a text, a 64-bit number or nothing (std::monostate). A text is only viewed,
// so its characters must outlive the case; the literals used here do.
struct FormatCase {
  const char* name;
  const char* format;
  ReplyArgument argument;
  const char* expected;
};

// The argument's own type decides how it is written, not the letters after the percent sign. The
// first %s or %ld uses it up, and later ones become empty. 5000000000 does not fit in 32 bits, so
// it shows that the number is not narrowed.
const FormatCase kFormatCases[] = {
    {"text", "200 %s command successful\r\n", std::string_view("NOOP"), "200 NOOP command successful\r\n"},
    {"64-bit number", "350 Restarting at %ld - send\r\n", std::int64_t{5000000000},
     "350 Restarting at 5000000000 - send\r\n"},
    {"negative number", "n=%ld", std::int64_t{-7}, "n=-7"},
    {"number for %s", "at %s", std::int64_t{12}, "at 12"},
    {"text for %ld", "at %ld", std::string_view("x"), "at x"},
    {"no placeholder ignores the argument", "211 End of status\r\n", std::string_view("x"), "211 End of status\r\n"},
    {"no argument", "227 Entering Passive Mode (%s)\r\n", std::monostate{}, "227 Entering Passive Mode ()\r\n"},
    {"percent pair", "100%% sure %s", std::string_view("x"), "100% sure x"},
    {"second placeholder is empty", "%s and %s and %ld", std::string_view("a"), "a and  and "},
    {"unknown sequences stay", "%d %x %n %5s %l %", std::string_view("a"), "%d %x %n %5s %l %"},
    {"argument is not a format", "550 %s: No such file\r\n", std::string_view("%s%n%ld"),
     "550 %s%n%ld: No such file\r\n"},
};

TEST(FormatReply, FillsOnlyItsOwnPlaceholders) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatReply(c.format, c.argument), c.expected);
  }
}

TEST(FormatReply, CutKeepsTheLineEndAndWholeCharacters) {
  const std::string longName(2000, 'n');
  const std::string cut = FormatReply("550 %s: No such file or directory.\r\n", std::string_view(longName));
  EXPECT_EQ(cut.size(), kMaxReplyBytes);
  // The code and its space take 4 bytes and CR LF takes 2, which leaves kMaxReplyBytes - 6 for the
  // name. The cut falls in the text before the line end, because a reply without CR LF would leave
  // the client waiting for the rest of the line.
  EXPECT_EQ(cut, "550 " + std::string(kMaxReplyBytes - 6, 'n') + "\r\n");

  // 1017 bytes of text leave room for 2 of the 3-byte characters, not a part of the third.
  const std::string wide = std::string(1014, 'a') + "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
  // The expected reply holds 1014 + 2 * 3 + 2 = 1022 bytes. Cutting by bytes alone could split the
  // third character and send invalid UTF-8.
  EXPECT_EQ(FormatReply("%s\r\n", std::string_view(wide)),
            std::string(1014, 'a') + "\xE2\x82\xAC\xE2\x82\xAC" + "\r\n");

  // With no CR LF at the end there is nothing to reserve, so the text fills the whole limit.
  EXPECT_EQ(FormatReply("%s", std::string_view(longName)), std::string(kMaxReplyBytes, 'n'));
}

TEST(ReplyTable, DefaultsAreTheServersVocabulary) {
  const ReplyTable table;
  EXPECT_EQ(table.Text(FtpReplyGREETING), "220 Kestova (Ondrel COM Object) server ready.");
  EXPECT_EQ(table.Text(FtpReplyIMPLEMENTEDCOMMANDS), "211-The following commands are recognized: ");
  // The table keeps placeholders as they are; filling them is FormatReply's work.
  EXPECT_EQ(table.Text(FtpReplyCURRENTDIR), "257 \"%s\" is current directory.");
  EXPECT_EQ(table.Text(FtpReplyRESTARTTRANSFER),
            "350 Restarting at %ld - send STORE or RETRIEVE to initiate transfer");
  EXPECT_EQ(table.Text(FtpReplyCANNOTOPENCONNECTION), "425 Can't build data connection: Unknown connection.");
  EXPECT_EQ(table.Text(FtpReplyCANNOTRENAME), "553 Cannot rename to %s");
  for (int index = 0; index < kReplyCount; ++index) {
    SCOPED_TRACE(index);
    const std::string& text = table.Text(index);
    // Stops the test before text[3] is read from a shorter text. That byte follows the three-digit
    // code: a space ends a reply, a hyphen announces more lines.
    ASSERT_GE(text.size(), 4u);
    EXPECT_TRUE(text[3] == ' ' || text[3] == '-');
    // Texts are stored without a line end and ReplyText appends it, so a replacement text should
    // not bring its own final CR LF.
    EXPECT_EQ(table.ReplyText(index), text + "\r\n");
  }
  // An index outside the table gives a wholly empty string, without even CR LF.
  EXPECT_EQ(table.ReplyText(-1), "");
  EXPECT_EQ(table.ReplyText(kReplyCount), "");
  EXPECT_EQ(DefaultReplyText(kReplyCount), "");
}

TEST(ReplyTable, ReplacedTextsAreCutSoTheLineEndStays) {
  ReplyTable table;
  EXPECT_TRUE(table.SetText(FtpReplyINVALIDDIRECTORY, "550 Nope"));
  EXPECT_EQ(table.ReplyText(FtpReplyINVALIDDIRECTORY), "550 Nope\r\n");
  // A text that is too long is accepted and shortened, not refused: of the 1500 letters,
  // kMaxReplyBytes - 2 remain in the finished line.
  EXPECT_TRUE(table.SetText(FtpReplyGOODBYE, std::string(1500, 'g')));
  const std::string line = table.ReplyText(FtpReplyGOODBYE);
  EXPECT_EQ(line.size(), kMaxReplyBytes);
  EXPECT_TRUE(line.ends_with("g\r\n"));
  // kReplyCount is one past the last valid index, so both ends of the range are tried.
  EXPECT_FALSE(table.SetText(kReplyCount, "x"));
  EXPECT_FALSE(table.SetText(-1, "x"));
}

}  // namespace
}  // namespace ondrel::server
