// tests/protocol/login_commands_test.cpp: USER, PASS, REIN and QUIT end to end over
// loopback: the login state table, the user name rules, refusal without a channel, what
// a UserLogin handler finds on the user object, refusal with and without the host's
// Message, renaming inside UserLogin, the copy of the server's virtual folders, and a
// host that ends the connection inside UserLogin.
#include "tests/protocol/login_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_ptr.h"
#include "protocol/reply_buffer.h"
#include "server/limits.h"

namespace ondrel::test {
namespace {

constexpr const char* kNotLoggedIn = "530 Please login with USER and PASS.\r\n";
constexpr const char* kLoginUserFirst = "503 Login with USER first\r\n";
constexpr const char* kLoginIncorrect = "530 Login incorrect\r\n";
constexpr const char* kNoArguments = "501 Syntax error -  need more arguments\r\n";

TEST_F(LoginTest, FollowsTheLoginStateTable) {
  struct Case {
    const char* name;
    int startState;  // 2 fresh, 1 after USER anna, 0 logged in as anna
    const char* line;
    bool isRefusedByHost;
    const char* reply;
    int loginState;
    FtpStatesEnum userState;
  };
  const Case kCases[] = {
      {"2: USER stores the name", 2, "USER bob", false, "331 Password required for bob.\r\n", 1,
       FtpStateAuthorizing},
      {"2: PASS needs USER first", 2, "PASS pw", false, kLoginUserFirst, 2, FtpStateAuthorizing},
      {"2: REIN needs login", 2, "REIN", false, kNotLoggedIn, 2, FtpStateAuthorizing},
      {"2: other commands need login", 2, "ALLO 10", false, kNotLoggedIn, 2, FtpStateAuthorizing},
      {"1: USER replaces the name", 1, "USER bob", false, "331 Password required for bob.\r\n", 1,
       FtpStateAuthorizing},
      {"1: PASS accepted", 1, "PASS pw", false, "230 User anna logged in.\r\n", 0,
       FtpStateConnected},
      {"1: PASS refused", 1, "PASS pw", true, kLoginIncorrect, 2, FtpStateAuthorizing},
      {"1: PASS without password", 1, "PASS", false, kNoArguments, 1, FtpStateAuthorizing},
      {"1: REIN needs login", 1, "REIN", false, kNotLoggedIn, 1, FtpStateAuthorizing},
      {"1: other commands need login", 1, "ACCT x", false, kNotLoggedIn, 1, FtpStateAuthorizing},
      {"0: USER is refused", 0, "USER bob", false, "550 Access denied\r\n", 0, FtpStateConnected},
      {"0: PASS again", 0, "PASS pw", false, kLoginUserFirst, 0, FtpStateConnected},
      {"0: REIN", 0, "REIN", false, "520 Cannot re-register\r\n", 0, FtpStateConnected},
      {"0: other commands run", 0, "ALLO 10", false, "200 ALLO command successful\r\n", 0,
       FtpStateConnected},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    events.onUserLogin = nullptr;
    std::unique_ptr<LineClient> client = c.startState == 0 ? ConnectAndLogIn() : Connect();
    if (c.startState == 1) {
      ASSERT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
    }
    if (c.isRefusedByHost) {
      events.onUserLogin = [](IFtpUser*, VARIANT_BOOL* cancel, BSTR*) { *cancel = VARIANT_TRUE; };
    }
    EXPECT_EQ(client->Command(c.line), c.reply);
    protocol::CFtpConnection* connection = ConnectionAt(1);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(static_cast<int>(connection->login.loginState), c.loginState);
    EXPECT_EQ(connection->login.userState, c.userState);
    FtpStatesEnum shownState = FtpStateSending;
    ASSERT_EQ(connection->user->get_State(&shownState), S_OK);
    EXPECT_EQ(shownState, c.userState);
    Disconnect(client);
  }
}

TEST_F(LoginTest, UserNameIsCutToNineteenBytesAfterItsBlanks) {
  struct Case {
    const char* line;
    const char* reply;
    const char* name;  // the user object's Name afterwards
  };
  const Case kCases[] = {
      {"USER abcdefghijklmnopqrstuvwxy", "331 Password required for abcdefghijklmnopqrs.\r\n",
       "abcdefghijklmnopqrs"},
      {"USER abcdefghijklmnopqrs", "331 Password required for abcdefghijklmnopqrs.\r\n",
       "abcdefghijklmnopqrs"},
      {"USER    lead", "331 Password required for lead.\r\n", "lead"},
      {"USER two words", "331 Password required for two words.\r\n", "two words"},
      // A two-byte character across the limit is left out whole.
      {"USER abcdefghijklmnopq\xC3\xA9z",
       "331 Password required for abcdefghijklmnopq\xC3\xA9.\r\n", "abcdefghijklmnopq\xC3\xA9"},
      {"USER abcdefghijklmnopqr\xC3\xA9", "331 Password required for abcdefghijklmnopqr.\r\n",
       "abcdefghijklmnopqr"},
      {"USER 100%s", "331 Password required for 100%s.\r\n", "100%s"},
      {"USER", kNoArguments, ""},
      {"USER    ", kNoArguments, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    auto client = Connect();
    EXPECT_EQ(client->Command(c.line), c.reply);
    EXPECT_EQ(ReadUserText(UserAt(1), &IFtpUser::get_Name), c.name);
    EXPECT_EQ(static_cast<int>(ConnectionAt(1)->login.loginState), *c.name == '\0' ? 2 : 1);
    Disconnect(client);
  }
}

TEST_F(LoginTest, WithoutAChannelEveryLoginIsRefused) {
  for (const bool hasEngineEvents : {true, false}) {
    SCOPED_TRACE(hasEngineEvents ? "channel reports no listener" : "no event channel at all");
    events.hasChannel = false;
    engine->events = hasEngineEvents ? &events : nullptr;
    auto client = Connect();
    EXPECT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
    EXPECT_EQ(client->Command("PASS pw"), kLoginIncorrect);
    EXPECT_EQ(static_cast<int>(ConnectionAt(1)->login.loginState), 2);
    EXPECT_EQ(client->Command("PASS pw"), kLoginUserFirst);
    EXPECT_EQ(client->Command("ALLO"), kNotLoggedIn);
    EXPECT_EQ(events.Count("UserLogin"), 0u);
    Disconnect(client);
  }
  engine->events = &events;
}

TEST_F(LoginTest, UserLoginFindsTheUserPreparedForTheLogin) {
  engine->SetRootDirectory("/srv/ftp");
  auto client = Connect();
  IFtpUser* user = UserAt(1);
  protocol::CFtpConnection* connection = ConnectionAt(1);
  // What an earlier session left on the user object.
  WriteUserText(user, &IFtpUser::put_CurrentDirectory, "/old/");
  WriteUserText(user, &IFtpUser::put_RootDirectory, "/elsewhere");
  ASSERT_EQ(user->put_BytesSent(11), S_OK);
  ASSERT_EQ(user->put_BytesReceived(12), S_OK);
  ASSERT_EQ(user->put_ConnectTime(13), S_OK);
  ASSERT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");

  bool didRun = false;
  events.onUserLogin = [&](IFtpUser* seen, VARIANT_BOOL* cancel, BSTR* message) {
    didRun = true;
    EXPECT_EQ(seen, user);
    EXPECT_EQ(*cancel, VARIANT_FALSE);
    EXPECT_EQ(com::BstrToUtf8(*message), "");
    EXPECT_EQ(ReadUserText(seen, &IFtpUser::get_Name), "anna");
    EXPECT_TRUE(ReadUserText(seen, &IFtpUser::get_Password) == " pass word ") << "taken as sent";
    EXPECT_EQ(ReadUserText(seen, &IFtpUser::get_Hostname), "127.0.0.1");
    EXPECT_EQ(ReadUserText(seen, &IFtpUser::get_RootDirectory), "/srv/ftp");
    EXPECT_EQ(ReadUserText(seen, &IFtpUser::get_CurrentDirectory), "/");
    EXPECT_EQ(ReadUserNumber(seen, &IFtpUser::get_BytesSent), 0);
    EXPECT_EQ(ReadUserNumber(seen, &IFtpUser::get_BytesReceived), 0);
    EXPECT_EQ(ReadUserNumber(seen, &IFtpUser::get_ConnectTime), 0);
    EXPECT_EQ(connection->dataChannel.dataHost, "127.0.0.1");
    EXPECT_EQ(connection->dataChannel.dataPort, client->Peer().LocalPort());
    EXPECT_EQ(static_cast<int>(connection->login.loginState), 1);
  };
  EXPECT_EQ(client->Command("PASS  pass word "), "230 User anna logged in.\r\n");
  EXPECT_TRUE(didRun);
  EXPECT_EQ(connection->dataChannel.dataHost, "127.0.0.1");
  EXPECT_EQ(connection->dataChannel.dataPort, 0) << "an active transfer needs a PORT first";
}

TEST_F(LoginTest, RefusalSendsTheHostsMessageOrTheDefault) {
  const std::string kLongRefusal = "530 " + std::string(2 * server::kReplyBufferBytes, 'x');
  const std::string kLongRefusalReply =
      kLongRefusal.substr(0, protocol::ReplyBuffer::kCapacityBytes - 2) + "\r\n";
  struct Case {
    const char* name;
    VARIANT_BOOL cancel;
    const char* message;
    const char* reply;
  };
  const Case kCases[] = {
      {"cancel alone", VARIANT_TRUE, "", kLoginIncorrect},
      {"cancel with a message", VARIANT_TRUE, "530 Go away", "530 Go away\r\n"},
      {"any non-zero value cancels", 1, "530 Not today", "530 Not today\r\n"},
      {"a message is sent as it stands", VARIANT_TRUE, "530 100% %s %ld", "530 100% %s %ld\r\n"},
      {"a message without cancel is ignored", VARIANT_FALSE, "530 No",
       "230 User anna logged in.\r\n"},
      // Cut like every refusal, so that the line still ends in CR LF.
      {"a message too long for the reply buffer", VARIANT_TRUE, kLongRefusal.c_str(),
       kLongRefusalReply.c_str()},
  };
  engine->SetRootDirectory("/srv/ftp");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    events.onUserLogin = [&](IFtpUser*, VARIANT_BOOL* cancel, BSTR* message) {
      *cancel = c.cancel;
      ReplaceString(message, c.message);
    };
    auto client = Connect();
    ASSERT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
    EXPECT_EQ(client->Command("PASS pw"), c.reply);
    const bool isRefused = c.cancel != VARIANT_FALSE;
    EXPECT_EQ(static_cast<int>(ConnectionAt(1)->login.loginState), isRefused ? 2 : 0);
    // A refused login keeps what PASS set up, and the client must give USER again.
    EXPECT_EQ(ReadUserText(UserAt(1), &IFtpUser::get_RootDirectory), "/srv/ftp");
    EXPECT_TRUE(ReadUserText(UserAt(1), &IFtpUser::get_Password) == "pw");
    EXPECT_EQ(client->Command("PASS pw"), kLoginUserFirst);
    Disconnect(client);
  }
}

TEST_F(LoginTest, RenamingTheUserInUserLoginShowsInTheReply) {
  events.onUserLogin = [](IFtpUser* user, VARIANT_BOOL*, BSTR*) {
    WriteUserText(user, &IFtpUser::put_Name, "renamed");
  };
  auto client = Connect();
  ASSERT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
  EXPECT_EQ(client->Command("PASS pw"), "230 User renamed logged in.\r\n");
}

// The folders of a collection as "name|source|destination|tag" lines.
std::vector<std::string> Describe(IVirtualFolders* folders) {
  std::vector<std::string> lines;
  SHORT count = 0;
  EXPECT_EQ(folders->get_Count(&count), S_OK);
  for (SHORT index = 0; index < count; ++index) {
    com::ComPtr<IVirtualFolder> folder;
    EXPECT_EQ(folders->get_Item(index, folder.Put()), S_OK);
    com::BString name;
    com::BString source;
    com::BString destination;
    VARIANT tag;
    VariantInit(&tag);
    EXPECT_EQ(folder->get_Name(name.Put()), S_OK);
    EXPECT_EQ(folder->get_SourcePath(source.Put()), S_OK);
    EXPECT_EQ(folder->get_DestinationPath(destination.Put()), S_OK);
    EXPECT_EQ(folder->get_Tag(&tag), S_OK);
    const std::string tagText = tag.vt == VT_I4      ? std::to_string(tag.lVal)
                                : tag.vt == VT_EMPTY ? "-"
                                                     : "?";
    lines.push_back(name.Utf8() + "|" + source.Utf8() + "|" + destination.Utf8() + "|" + tagText);
    (void)VariantClear(&tag);
  }
  return lines;
}

VARIANT Text(const com::BString& text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text.Get();
  return value;
}

com::ComPtr<IVirtualFolder> AddFolder(IVirtualFolders* folders, const char* name,
                                      const char* source, const char* destination) {
  const com::BString nameText = com::BString::FromUtf8(name);
  const com::BString sourceText = com::BString::FromUtf8(source);
  const com::BString destinationText = com::BString::FromUtf8(destination);
  com::ComPtr<IVirtualFolder> folder;
  EXPECT_EQ(folders->Add(nameText.Get(), Text(sourceText), Text(destinationText), folder.Put()),
            S_OK);
  return folder;
}

com::ComPtr<IVirtualFolders> FoldersOf(IFtpUser* user) {
  com::ComPtr<IVirtualFolders> folders;
  EXPECT_EQ(user->get_VirtualFolders(folders.Put()), S_OK);
  return folders;
}

TEST_F(LoginTest, LoginCopiesTheServersVirtualFoldersAndTheCopyStaysIndependent) {
  IVirtualFolders* server = engine->virtualFolders.Get();
  com::ComPtr<IVirtualFolder> pub = AddFolder(server, "pub", "/srv/pub", "\\pub");
  VARIANT tag;
  VariantInit(&tag);
  tag.vt = VT_I4;
  tag.lVal = 42;
  ASSERT_EQ(pub->put_Tag(tag), S_OK);
  (void)AddFolder(server, "docs", "/srv/docs", "docs");
  const std::vector<std::string> kCopied = {"pub|/srv/pub|\\pub|42", "docs|/srv/docs|docs|-"};

  auto first = Connect();
  IFtpUser* user = UserAt(1);
  (void)AddFolder(FoldersOf(user).Get(), "stale", "/tmp", "stale");  // replaced at login
  events.onUserLogin = [&](IFtpUser* seen, VARIANT_BOOL*, BSTR*) {
    EXPECT_EQ(Describe(FoldersOf(seen).Get()), kCopied) << "the host sees the copy in UserLogin";
  };
  ASSERT_EQ(first->Command("USER anna"), "331 Password required for anna.\r\n");
  ASSERT_EQ(first->Command("PASS pw"), "230 User anna logged in.\r\n");

  // Changes on the server's side after the login stay there, and the other way round.
  const com::BString changed = com::BString::FromUtf8("changed");
  ASSERT_EQ(pub->put_Name(changed.Get()), S_OK);
  (void)AddFolder(server, "late", "/srv/late", "late");
  EXPECT_EQ(Describe(FoldersOf(user).Get()), kCopied);
  com::ComPtr<IVirtualFolder> userDocs;
  ASSERT_EQ(FoldersOf(user)->get_Item(1, userDocs.Put()), S_OK);
  ASSERT_EQ(userDocs->put_Name(changed.Get()), S_OK);
  EXPECT_EQ(Describe(server)[1], "docs|/srv/docs|docs|-");

  // A new login copies the server's folders as they are now.
  events.onUserLogin = nullptr;
  auto second = ConnectAndLogIn("bob");
  EXPECT_EQ(Describe(FoldersOf(UserAt(2)).Get()),
            (std::vector<std::string>{"changed|/srv/pub|\\pub|42", "docs|/srv/docs|docs|-",
                                      "late|/srv/late|late|-"}));
  pub = nullptr;
  userDocs = nullptr;
}

// A host object kept in a Tag; its last Release runs host code.
class ReleaseHook final : public IUnknown {
 public:
  explicit ReleaseHook(std::function<void()> onLastRelease)
      : onLastRelease_(std::move(onLastRelease)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      const std::function<void()> hook = std::move(onLastRelease_);
      delete this;
      hook();
    }
    return left;
  }

 private:
  ~ReleaseHook() = default;
  ULONG references_ = 1;
  std::function<void()> onLastRelease_;
};

TEST_F(LoginTest, HostCodeRunByDroppingTheUsersOldFoldersMayEndTheConnection) {
  auto client = Connect();
  IFtpUser* user = UserAt(1);
  {
    com::ComPtr<IVirtualFolder> stale = AddFolder(FoldersOf(user).Get(), "stale", "/tmp", "stale");
    VARIANT tag;
    VariantInit(&tag);
    tag.vt = VT_UNKNOWN;
    tag.punkVal = new ReleaseHook([user] { EXPECT_EQ(user->Kill(), S_OK); });
    ASSERT_EQ(stale->put_Tag(tag), S_OK);
    (void)VariantClear(&tag);  // the folder holds the only reference now
  }
  ASSERT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
  ASSERT_TRUE(client->Send("PASS pw\r\n"));
  EXPECT_TRUE(client->WaitForClose());
  EXPECT_EQ(client->Collect(0), "");
  EXPECT_EQ(LiveCount(), 0u);
  EXPECT_EQ(events.Count("UserLogin"), 0u);
}

TEST_F(LoginTest, HostEndingTheConnectionInsideUserLoginGetsNoReply) {
  struct Case {
    const char* name;
    std::function<void(IFtpUser*)> act;
  };
  const Case kCases[] = {
      {"Kill", [](IFtpUser* user) { EXPECT_EQ(user->Kill(), S_OK); }},
      {"Stop", [this](IFtpUser*) { engine->Stop(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (engine->Status == 0) {
      ASSERT_TRUE(engine->Start());
    }
    port = engine->ListeningPort();
    events.log.clear();
    events.onUserLogin = [&](IFtpUser* user, VARIANT_BOOL*, BSTR*) { c.act(user); };
    auto client = Connect();
    ASSERT_EQ(client->Command("USER anna"), "331 Password required for anna.\r\n");
    ASSERT_TRUE(client->Send("PASS pw\r\nNOOP\r\n"));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Collect(0), "");
    EXPECT_EQ(LiveCount(), 0u);
    EXPECT_EQ(events.Count("UserLogout"), 0u) << "the user had not logged in";
  }
}

TEST_F(LoginTest, QuitSaysGoodbyeAndCloses) {
  for (const bool isLoggedIn : {false, true}) {
    SCOPED_TRACE(isLoggedIn ? "logged in" : "not logged in");
    events.log.clear();
    auto client = isLoggedIn ? ConnectAndLogIn() : Connect();
    ASSERT_TRUE(client->Send("quit now\r\nNOOP\r\n"));
    EXPECT_EQ(client->ReadLine(), "221 Goodbye.\r\n");
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Collect(0), "") << "nothing after the goodbye";
    EXPECT_TRUE(PumpUntil([] { return LiveCount() == 0; }, kWaitMs));
    EXPECT_EQ(events.Count("UserLogout"), isLoggedIn ? 1u : 0u);
  }
}

}  // namespace
}  // namespace ondrel::test
