// tests/platform/shelllink/link_name_test.cpp: IsLinkFileName over the spellings a client
// can give a link file, and names that only look close to one.
#include "platform/shelllink/link_name.h"

#include <gtest/gtest.h>

namespace ondrel::shelllink {
namespace {

TEST(IsLinkFileName, KnowsEverySpellingOfALinkFile) {
  struct Case {
    const char* name;
    bool isLink;
  };
  constexpr Case kCases[] = {
      {"x.lnk", true},
      {"/srv/ftp/pub/x.lnk", true},
      {"x.LNK", true},
      {"x.LnK", true},
      {".lnk", true},
      {"x.lnk/", true},
      {"sub\\x.lnk\\", true},
      {"\"x.lnk\"", true},
      {"\"x.lnk\"//", true},
      {"x.lnk.txt", false},
      {"x.lnk/y", false},
      {"xlnk", false},
      {"lnk", false},
      {"x.ln", false},
      {"x.lnk ", false},  // a different name on this file system, never read as a link
      {"", false},
      {"///", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsLinkFileName(c.name), c.isLink);
  }
}

}  // namespace
}  // namespace ondrel::shelllink
