// tests/automation/x11/x11_host_test.cpp: a host that includes <X11/Xlib.h> before the
// public headers, as an X11 application embedding the server does. It proves that
// ondrel.h compiles there, that X11's macros keep their meaning after it, and that the
// link-resolution values reach the server object under their scoped names and, with
// the macro set aside, under the short ones. Public headers only; the component is the
// module the test loads. Test thread only.
// GoogleTest comes first only because it declares a type named None, another X11 macro.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <type_traits>

#include <X11/Xlib.h>

#include "ondrel/com.h"
#include "ondrel/ondrel.h"

// X11's own names are untouched by the header.
static_assert(Always == 2);
static_assert(True == 1 && False == 0 && None == 0L);
static_assert(std::is_same_v<Status, int> && std::is_same_v<Bool, int>);

// The scoped names are the enumeration's own values.
static_assert(std::is_same_v<decltype(ondrel::link_resolve::kNever), const FtpLinkResolveEnum>);
static_assert(std::is_same_v<decltype(ondrel::link_resolve::kAlways), const FtpLinkResolveEnum>);
static_assert(ondrel::link_resolve::kNever == 0 && ondrel::link_resolve::kAlways == 1);

// The short names are still declared: a host can reach them by setting the macro aside.
#pragma push_macro("Always")
#undef Always
static_assert(::Never == ondrel::link_resolve::kNever);
static_assert(::Always == ondrel::link_resolve::kAlways);
#pragma pop_macro("Always")
static_assert(Always == 2);

namespace {

// The server object of the loaded module; the module announces its classes when loaded.
class X11HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(ONDREL_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    ASSERT_EQ(CoCreateInstance(CLSID_CFtpServer, nullptr, CLSCTX_INPROC_SERVER, IID_IOndrelObj,
                               reinterpret_cast<void**>(&server_)),
              S_OK);
  }

  void TearDown() override {
    if (server_ != nullptr) server_->Release();
    // The module stays loaded: the thread's loop may still hold its code until exit.
  }

  FtpLinkResolveEnum ReadResolveLinks() {
    FtpLinkResolveEnum value = static_cast<FtpLinkResolveEnum>(-1);
    EXPECT_EQ(server_->get_ResolveLinks(&value), S_OK);
    return value;
  }

  void* module_ = nullptr;
  IOndrelObj* server_ = nullptr;
};

TEST_F(X11HostTest, ScopedNamesSetAndReadResolveLinks) {
  EXPECT_EQ(ReadResolveLinks(), ondrel::link_resolve::kNever);
  ASSERT_EQ(server_->put_ResolveLinks(ondrel::link_resolve::kAlways), S_OK);
  EXPECT_EQ(ReadResolveLinks(), ondrel::link_resolve::kAlways);
  ASSERT_EQ(server_->put_ResolveLinks(ondrel::link_resolve::kNever), S_OK);
  EXPECT_EQ(ReadResolveLinks(), ondrel::link_resolve::kNever);
}

TEST_F(X11HostTest, ShortNamesWorkWithTheMacroSetAside) {
#pragma push_macro("Always")
#undef Always
  ASSERT_EQ(server_->put_ResolveLinks(Always), S_OK);
  EXPECT_EQ(ReadResolveLinks(), Always);
  ASSERT_EQ(server_->put_ResolveLinks(Never), S_OK);
  EXPECT_EQ(ReadResolveLinks(), Never);
#pragma pop_macro("Always")
}

}  // namespace
