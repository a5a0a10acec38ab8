// tests/server/event_string_test.cpp: EventString::HoldsAscii, which lets the command
// interpreter keep its own text when the host left UserCommand's strings alone. It must
// say false whenever converting back could give other bytes: a string the host rewrote
// in place or replaced, or text that is not 7-bit.
#include <gtest/gtest.h>

#include <string_view>

#include "server/event_arguments.h"

namespace ondrel::server {
namespace {

TEST(EventStringTest, HoldsAsciiOnlyWhatConvertsBackUnchanged) {
  struct Case {
    const char* name;
    std::string_view sent;
    void (*host)(BSTR* variable);  // what the host does to the variable
    std::string_view asked;
    bool holds;
  };
  const Case cases[] = {
      {"left alone", "RETR", [](BSTR*) {}, "RETR", true},
      {"empty left alone", "", [](BSTR*) {}, "", true},
      {"rewritten in place", "RETR", [](BSTR* v) { (*v)[3] = u'X'; }, "RETR", false},
      {"replaced, longer", "RETR", [](BSTR* v) {
         SysFreeString(*v);
         *v = SysAllocString(u"RETRX");
       }, "RETR", false},
      {"replaced, shorter", "RETR", [](BSTR* v) {
         SysFreeString(*v);
         *v = SysAllocString(u"RET");
       }, "RETR", false},
      {"set to null", "RETR", [](BSTR* v) {
         SysFreeString(*v);
         *v = nullptr;
       }, "RETR", false},
      {"null asked as empty", "RETR", [](BSTR* v) {
         SysFreeString(*v);
         *v = nullptr;
       }, "", true},
      {"not 7-bit", "caf\xc3\xa9", [](BSTR*) {}, "caf\xc3\xa9", false},
      {"a stray 8-bit byte", "a\xff", [](BSTR*) {}, "a\xff", false},
  };
  for (const Case& c : cases) {
    EventString text(c.sent);
    c.host(text.Address());
    EXPECT_EQ(text.HoldsAscii(c.asked), c.holds) << c.name;
    if (c.holds) {
      EXPECT_EQ(text.Utf8(), c.asked) << c.name << ": the conversion it saves";
    }
  }
}

}  // namespace
}  // namespace ondrel::server
