// tests/fs/connection_paths_test.cpp: the mapping of a real control connection with the
// component's own user object: settings read afresh from the user and the engine at each
// call, each result kept in its own buffer, refusals emptying it, the chain of the
// listing commands over aliased buffers, RealDirectory through the user object, which
// must leave the buffers of a command being handled alone, and the transfer commands'
// mapping that brings the user's root along.
#include "fs/connection_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "automation/command_wiring.h"
#include "automation/component_module.h"
#include "ondrel/ondrel.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "server/live_connection_list.h"
#include "server/server_engine.h"
#include "tests/fs/temp_tree.h"

namespace ondrel::fs {
namespace {

using com::BString;
using com::ComPtr;

VARIANT StringArgument(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

class ConnectionPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registered_ = CoRegisterModuleClassObjects(&automation::GetComponentClassObject);
    ASSERT_TRUE(SUCCEEDED(registered_));
    engine_ = std::make_unique<server::ServerEngine>();
    connection_ = new protocol::CFtpConnection(*engine_, automation::ComponentWiring(),
                                               protocol::CFtpConnection::Role::Control);
    ASSERT_TRUE(connection_->HasUser());
    user_ = connection_->user.Get();
    SetRoot("/srv/ftp");
    SetCurrent("/pub/");
  }
  void TearDown() override {
    if (connection_ != nullptr) connection_->End();
    engine_.reset();
    EXPECT_EQ(server::LiveConnectionList::Current().Count(), 0u);
    if (registered_ == S_OK) (void)CoRevokeModuleClassObjects(&automation::GetComponentClassObject);
  }

  void SetRoot(const std::string& root) {
    BString text = BString::FromUtf8(root);
    ASSERT_EQ(user_->put_RootDirectory(text.Get()), S_OK);
  }
  void SetCurrent(const std::string& current) {
    BString text = BString::FromUtf8(current);
    ASSERT_EQ(user_->put_CurrentDirectory(text.Get()), S_OK);
  }
  void AddFolder(const char* name, const char* source, const char* destination) {
    ComPtr<IVirtualFolders> folders;
    ASSERT_EQ(user_->get_VirtualFolders(folders.Put()), S_OK);
    BString nameText = BString::FromUtf8(name);
    BString sourceText = BString::FromUtf8(source);
    BString destinationText = BString::FromUtf8(destination);
    ComPtr<IVirtualFolder> added;
    ASSERT_EQ(folders->Add(nameText.Get(), StringArgument(sourceText.Get()),
                           StringArgument(destinationText.Get()), added.Put()),
              S_OK);
  }
  // The user object's RealDirectory; "(unset)" when it left its result alone.
  std::string AskRealDirectory(const char* path) {
    BString text = BString::FromUtf8(path == nullptr ? "" : path);
    VARIANT argument;
    VariantInit(&argument);
    if (path != nullptr) argument = StringArgument(text.Get());
    BSTR result = nullptr;
    EXPECT_EQ(user_->RealDirectory(argument, &result), S_OK);
    if (result == nullptr) return "(unset)";
    BString owned = BString::Adopt(result);
    return owned.Utf8();
  }

  HRESULT registered_ = E_FAIL;
  std::unique_ptr<server::ServerEngine> engine_;
  protocol::CFtpConnection* connection_ = nullptr;
  IFtpUser* user_ = nullptr;  // owned by the connection
};

TEST_F(ConnectionPathsTest, RealDirectoryMapsThroughTheUserObject) {
  EXPECT_EQ(AskRealDirectory(nullptr), "/srv/ftp/pub");
  SetCurrent("/pub");  // as the host may write it
  EXPECT_EQ(AskRealDirectory(nullptr), "/srv/ftp/pub");
  EXPECT_EQ(AskRealDirectory(""), "/srv/ftp/pub");
  EXPECT_EQ(AskRealDirectory("a.txt"), "/srv/ftp/pub/a.txt");
  EXPECT_EQ(AskRealDirectory(".."), "/srv/ftp/");
  AddFolder("Data", "/", "D:\\Store");
  EXPECT_EQ(AskRealDirectory("/DATA/y.txt"), "/Store/y.txt");
  // A refused path leaves the result unset, as for a user without a connection.
  EXPECT_EQ(AskRealDirectory("../.."), "(unset)");
  EXPECT_EQ(AskRealDirectory(("/" + std::string(300, 'n')).c_str()), "(unset)");
}

TEST_F(ConnectionPathsTest, MapClientPathGivesTheRootFromTheSameSettings) {
  struct Case {
    const char* name;
    const char* clientPath;
    const char* localPath;  // nullptr: refused
  };
  const Case kCases[] = {
      {"relative file", "a.txt", "/srv/ftp/pub/a.txt"},
      {"absolute file", "/b.txt", "/srv/ftp/b.txt"},
      {"the current directory", "", "/srv/ftp/pub"},
      {"above the root", "../../x", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<protocol::MappedPath> alone =
        MapClientPath(*connection_, c.clientPath, false);
    const std::optional<protocol::MappedPath> withRoot =
        MapClientPath(*connection_, c.clientPath, true);
    if (c.localPath == nullptr) {
      EXPECT_FALSE(alone.has_value());
      EXPECT_FALSE(withRoot.has_value());
      continue;
    }
    ASSERT_TRUE(alone.has_value() && withRoot.has_value());
    EXPECT_EQ(alone->localPath, c.localPath);
    EXPECT_EQ(alone->localRoot, "") << "the root only when asked for";
    EXPECT_EQ(withRoot->localPath, c.localPath);
    EXPECT_EQ(withRoot->localRoot, AskRealDirectory("/"));
    EXPECT_EQ(withRoot->localPath, AskRealDirectory(c.clientPath));
  }
  // The root is resolved as every path is: a link in place of the root leads both away.
  test::TempTree tree;
  tree.MakeDirectory("outside/pub");
  tree.MakeSymlink(tree.Path("outside"), "root.lnk");
  SetRoot(tree.Path("root"));
  engine_->ResolveLinks = Always;
  const std::optional<protocol::MappedPath> linked = MapClientPath(*connection_, "a.txt", true);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->localPath, tree.Path("outside/pub/a.txt"));
  EXPECT_EQ(linked->localRoot, tree.Path("outside/"));
  // A mapping that cannot read the user's settings refuses both.
  ComPtr<IFtpUser> kept = connection_->user;
  connection_->user = nullptr;
  EXPECT_EQ(MapClientPath(*connection_, "a.txt", true), std::nullopt);
  connection_->user = kept;
}

TEST_F(ConnectionPathsTest, RealDirectoryLeavesTheCommandBuffersAlone) {
  ASSERT_EQ(ComposeLocalPath(*connection_, "a.txt"), "/srv/ftp/pub/a.txt");
  ASSERT_EQ(ResolvePath(*connection_, connection_->paths.composedPath), "/srv/ftp/pub/a.txt");
  ASSERT_EQ(ResolveShellLinks(*connection_, connection_->paths.composedPath), "/srv/ftp/pub/a.txt");
  EXPECT_EQ(AskRealDirectory("/other"), "/srv/ftp/other");
  EXPECT_EQ(connection_->paths.composedPath, "/srv/ftp/pub/a.txt");
  EXPECT_EQ(connection_->paths.resolvedPath, "/srv/ftp/pub/a.txt");
  EXPECT_EQ(connection_->paths.linkResolvedPath, "/srv/ftp/pub/a.txt");
}

TEST_F(ConnectionPathsTest, KeepsEachResultInItsBufferAndEmptiesItOnRefusal) {
  AddFolder("data", "/pub", "/store");
  const std::optional<std::string_view> composed = ComposeLocalPath(*connection_, "Data/x");
  ASSERT_EQ(composed, "/srv/ftp/pub/Data/x");
  EXPECT_EQ(composed->data(), connection_->paths.composedPath.data());
  const std::optional<std::string_view> resolved = ResolvePath(*connection_, *composed);
  ASSERT_EQ(resolved, "/store/x");
  EXPECT_EQ(resolved->data(), connection_->paths.resolvedPath.data());
  EXPECT_EQ(connection_->paths.composedPath, "/srv/ftp/pub/Data/x");  // untouched by ResolvePath

  EXPECT_EQ(ComposeLocalPath(*connection_, "../../x"), std::nullopt);
  EXPECT_EQ(connection_->paths.composedPath, "");
  EXPECT_EQ(ComposeLocalPath(*connection_, std::nullopt), "/srv/ftp/pub");
  EXPECT_EQ(ClientPathOf(*connection_, "/srv/ftp/pub/new.txt"), "/pub/new.txt");
}

TEST_F(ConnectionPathsTest, HearsTheHostsChangesAtTheNextMapping) {
  EXPECT_EQ(ComposeLocalPath(*connection_, "a"), "/srv/ftp/pub/a");
  SetRoot("C:\\home\\ftp\\");
  SetCurrent("docs");
  EXPECT_EQ(ComposeLocalPath(*connection_, "a"), "/home/ftp/docs/a");
  EXPECT_EQ(ClientPathOf(*connection_, "/home/ftp/docs/"), "/docs/");
  EXPECT_EQ(ResolvePath(*connection_, "/home/ftp/data/a"), "/home/ftp/data/a");
  AddFolder("Data", "/", "\\alias");
  EXPECT_EQ(ResolvePath(*connection_, "/home/ftp/data/a"), "/home/ftp/alias/a");
  ComPtr<IVirtualFolders> folders;
  ASSERT_EQ(user_->get_VirtualFolders(folders.Put()), S_OK);
  ASSERT_EQ(folders->RemoveAll(), S_OK);
  EXPECT_EQ(ResolvePath(*connection_, "/home/ftp/data/a"), "/home/ftp/data/a");
}

TEST_F(ConnectionPathsTest, FollowsLinksOnlyWithResolveLinksAlways) {
  test::TempTree tree;
  tree.MakeDirectory("root/pub");
  tree.MakeDirectory("outside/docs");
  tree.MakeSymlink(tree.Path("outside/docs"), "root/pub/docs.lnk");
  SetRoot(tree.Path("root"));
  AddFolder("docs", "/pub", "/store");

  // Never: the folder applies and the link is an ordinary file.
  std::optional<std::string_view> composed = ComposeLocalPath(*connection_, "docs/x");
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(ResolvePath(*connection_, *composed), "/store/x");
  EXPECT_EQ(ResolveShellLinks(*connection_, *composed), tree.Path("root/pub/docs/x"));

  // Always: the link is followed and the folder takes no part. The listing chain hands
  // each step the buffer the step before filled, including ResolvePath its own input.
  engine_->ResolveLinks = Always;
  connection_->paths.resolvedPath = "untouched";
  composed = ComposeLocalPath(*connection_, "docs/x");
  ASSERT_TRUE(composed.has_value());
  const std::optional<std::string_view> linked = ResolveShellLinks(*connection_, *composed);
  ASSERT_EQ(linked, tree.Path("outside/docs/x"));
  EXPECT_EQ(ResolvePath(*connection_, *linked), tree.Path("outside/docs/x"));
  EXPECT_EQ(connection_->paths.linkResolvedPath, tree.Path("outside/docs/x"));
  EXPECT_EQ(connection_->paths.resolvedPath, "untouched");
  EXPECT_EQ(AskRealDirectory("docs/x"), tree.Path("outside/docs/x"));
}

TEST_F(ConnectionPathsTest, RefusesEverythingWithoutAUserObject) {
  ComPtr<IFtpUser> kept = connection_->user;  // the live entry still names it
  connection_->user = nullptr;
  EXPECT_EQ(ComposeLocalPath(*connection_, "a"), std::nullopt);
  EXPECT_EQ(ResolvePath(*connection_, "/srv/ftp/a"), std::nullopt);
  EXPECT_EQ(MapClientPath(*connection_, "", false), std::nullopt);
  EXPECT_EQ(ClientPathOf(*connection_, "/srv/ftp/a"), "");
  connection_->user = kept;
}

}  // namespace
}  // namespace ondrel::fs
