// tests/host/accounts_test.cpp: users files line by line, crypt(3) hashes, and the
// login check: right and wrong passwords and names, the account's directory, and
// passwords that crypt would read only in part.
#include "host/accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/ftpd_process.h"

namespace {

using ondrel::host::Account;
using ondrel::host::AccountBook;
using ondrel::host::HashPassword;
using ondrel::host::ParseUsersText;

// Hashes made once: each costs a few milliseconds.
const std::string& AliceHash() {
  static const std::string hash = HashPassword("wonderland");
  return hash;
}
const std::string& BobHash() {
  static const std::string hash = HashPassword("builder");
  return hash;
}

TEST(HashPassword, MakesASaltedSha512HashThatOnlyItsPasswordMatches) {
  const std::string again = HashPassword("wonderland");
  // The method's least cost: every login of a command-line account pays for it.
  ASSERT_TRUE(AliceHash().starts_with("$6$rounds=1000$")) << AliceHash();
  EXPECT_NE(again, AliceHash());  // a fresh salt each time
  EXPECT_TRUE(ondrel::host::IsUsableHash(AliceHash()));
  AccountBook book;
  std::string error;
  ASSERT_TRUE(book.Add({"alice", again, ""}, &error));
  EXPECT_NE(book.Check("alice", "wonderland").account, nullptr);
  EXPECT_EQ(book.Check("alice", "Wonderland").account, nullptr);
}

// Made by `openssl passwd -6 -salt saltsalt secret`, and with -5 and -1.
constexpr const char* kOpensslHashes[] = {
    ("$6$saltsalt$TVLlQcbpFVof5W3Yz4DTP6gRstiNuHwwTt6GLc1E5n0U0aDehy0S5knV8wiOQSpT0Y77vwPZN.Pq."
     "H91p5hVO1"),
    "$5$saltsalt$0IyaXrmV7.sGNS6tirgqHLqX/G.FBvgkYA.lpPdS5sA",
    "$1$saltsalt$9xy1btjgzLYfb7hivXtC//",
};

TEST(IsUsableHash, TakesCompleteHashesOfKnownMethodsOnly) {
  struct Case {
    std::string hash;
    bool isUsable;
  };
  const Case kCases[] = {
      {AliceHash(), true},
      {kOpensslHashes[0], true},
      {"$6$saltsalt$", false},  // a setting without its hash
      {"$6$saltsalt", false},
      {"$9$whatever$abc", false},
      {"plain-text-password", false},
      {"*", false},
      {"!" + AliceHash(), false},  // a locked entry
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hash);
    EXPECT_EQ(ondrel::host::IsUsableHash(c.hash), c.isUsable);
  }
}

TEST(AccountBook, HashesMadeByOpensslCheckTheirPassword) {
  for (const char* hash : kOpensslHashes) {
    SCOPED_TRACE(hash);
    std::vector<Account> accounts;
    std::string error;
    ASSERT_TRUE(ParseUsersText(std::string("eve:") + hash + "\n", &accounts, &error)) << error;
    AccountBook book;
    ASSERT_TRUE(book.Add(accounts.at(0), &error));
    EXPECT_NE(book.Check("eve", "secret").account, nullptr);
    EXPECT_EQ(book.Check("eve", "Secret").account, nullptr);
  }
}

TEST(ParseUsersText, ReadsAccountsAndSkipsCommentsAndBlankLines) {
  const std::string text =
      "# accounts of the test\n"
      "\n"
      "alice:" +
      AliceHash() +
      "\n"
      "   # an indented comment\n"
      "bob:" +
      BobHash() +
      ":/srv/ftp/bob:with:colons#and-hash\r\n"
      "  carol:" +
      AliceHash() +
      ":  \t\n"
      "dave:" +
      BobHash();  // no newline at the end
  std::vector<Account> accounts;
  std::string error;
  ASSERT_TRUE(ParseUsersText(text, &accounts, &error)) << error;
  ASSERT_EQ(accounts.size(), 4u);
  EXPECT_EQ(accounts[0].name, "alice");
  EXPECT_EQ(accounts[0].hash, AliceHash());
  EXPECT_EQ(accounts[0].directory, "");
  EXPECT_EQ(accounts[1].name, "bob");
  EXPECT_EQ(accounts[1].hash, BobHash());
  EXPECT_EQ(accounts[1].directory, "/srv/ftp/bob:with:colons#and-hash");
  EXPECT_EQ(accounts[2].name, "carol");
  EXPECT_EQ(accounts[2].directory, "");  // blanks around a line are dropped
  EXPECT_EQ(accounts[3].name, "dave");
}

TEST(ParseUsersText, BadLinesAreRefusedWithTheirNumber) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case kCases[] = {
      {"alice", "line 2: expected NAME:HASH[:DIR]"},
      {":" + AliceHash(), "line 2: the name is empty"},
      {"a-name-of-twenty-byt:" + AliceHash(),
       "line 2: the name 'a-name-of-twenty-byt' is longer than 19 bytes"},
      {"alice:",
       "line 2: the hash of 'alice' is not a crypt(3) hash this system knows (make "
       "one with openssl passwd -6)"},
      {"alice:wonderland:/srv",
       "line 2: the hash of 'alice' is not a crypt(3) hash this system knows (make one with "
       "openssl passwd -6)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    std::vector<Account> accounts;
    std::string error;
    EXPECT_FALSE(
        ParseUsersText("# first\n" + c.line + "\nbob:" + BobHash() + "\n", &accounts, &error));
    EXPECT_EQ(error, c.error);
    // A plain password written where the hash belongs is never repeated.
    EXPECT_EQ(error.find("wonderland"), std::string::npos);
  }
}

TEST(ReadUsersFile, AnUnreadableFileNamesTheSystemsReason) {
  std::vector<Account> accounts;
  std::string error;
  EXPECT_FALSE(ondrel::host::ReadUsersFile("/nonexistent/users", &accounts, &error));
  EXPECT_EQ(error, "cannot read users file /nonexistent/users: No such file or directory");
}

TEST(ReadUsersFile, ABadLineNamesTheFileAndTheLine) {
  ondrel::test::TemporaryDirectory directory;
  const std::string path = (directory.Path() / "users").string();
  ondrel::test::WriteFile(path, "alice:" + AliceHash() + "\nbroken line\n");
  std::vector<Account> accounts;
  std::string error;
  EXPECT_FALSE(ondrel::host::ReadUsersFile(path, &accounts, &error));
  EXPECT_EQ(error, path + ", line 2: expected NAME:HASH[:DIR]");
}

class AccountBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(book_.Add({"alice", AliceHash(), "/srv/alice"}, &error));
    ASSERT_TRUE(book_.Add({"bob", BobHash(), ""}, &error));
  }
  AccountBook book_;
};

TEST_F(AccountBookTest, OnlyTheRightNameWithItsOwnPasswordLogsIn) {
  struct Case {
    const char* name;
    std::string password;
    const char* expected;  // the account's name, nullptr: refused
    bool isKnownName;
  };
  const Case kCases[] = {
      {"alice", "wonderland", "alice", true},
      {"bob", "builder", "bob", true},
      {"alice", "builder", nullptr, true},  // another account's password
      {"alice", "wonderlan", nullptr, true},
      {"alice", "wonderland ", nullptr, true},
      {"alice", std::string("wonderland\0x", 12), nullptr, true},  // crypt would stop at NUL
      {"Alice", "wonderland", nullptr, false},
      {"alic", "wonderland", nullptr, false},
      {"mallory", "wonderland", nullptr, false},
      {"", "wonderland", nullptr, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.password);
    const AccountBook::CheckResult result = book_.Check(c.name, c.password);
    EXPECT_EQ(result.isKnownName, c.isKnownName);
    if (c.expected == nullptr) {
      EXPECT_EQ(result.account, nullptr);
    } else {
      ASSERT_NE(result.account, nullptr);
      EXPECT_EQ(result.account->name, c.expected);
    }
  }
  EXPECT_EQ(book_.Check("alice", "wonderland").account->directory, "/srv/alice");
}

TEST_F(AccountBookTest, ANameGivenTwiceIsRefused) {
  std::string error;
  EXPECT_FALSE(book_.Add({"bob", AliceHash(), ""}, &error));
  EXPECT_EQ(error, "the account 'bob' is given twice");
  EXPECT_EQ(book_.Check("bob", "builder").account->hash, BobHash());
}

TEST(ConstantTimeEqual, ComparesWholeContentsOfAnyLength) {
  using ondrel::host::ConstantTimeEqual;
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("ab", "abc"));
  EXPECT_FALSE(ConstantTimeEqual(std::string("ab\0", 3), "ab"));  // a NUL is a byte like any
}

}  // namespace
