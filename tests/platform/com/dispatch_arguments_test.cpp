// tests/platform/com/dispatch_arguments_test.cpp: the mapping of an Invoke's arguments
// onto a member's parameters, as a table: positional, named in any order, mixed, a put's
// value named DISPID_PROPERTYPUT, and every fault a script host can make with names
// (an unknown id, a retval's position, a position given twice, a required one left out).
#include "platform/com/dispatch_arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace ondrel::com {
namespace {

constexpr MemberDescription kJoin =
    DispatchMember("Join", 2, InvokeKind::Method,
                   {In("Text", kStringType), In("Count", kShortType), OptionalIn("Suffix"),
                    Retval("pVal", kStringType)},
                   0, "method Join");
constexpr MemberDescription kLabelGet =
    DispatchMember("Label", 5, InvokeKind::PropertyGet,
                   {In("Index", kShortType), Retval("pVal", kStringType)}, 0, "property Label");
constexpr MemberDescription kLabelPut =
    DispatchMember("Label", 5, InvokeKind::PropertyPut,
                   {In("Index", kShortType), In("newVal", kStringType)}, 0, "property Label");

constexpr DISPID kPut = DISPID_PROPERTYPUT;
constexpr int kUntouched = -1;

struct Case {
  const char* name;
  const MemberDescription* member;
  UINT positional;            // arguments after the named ones in rgvarg
  std::vector<DISPID> named;  // rgdispidNamedArgs, for rgvarg[0] onwards
  HRESULT expected;
  std::vector<int> map;            // on success: the rgvarg index of each caller parameter
  int argumentError = kUntouched;  // on failure
};

// rgvarg holds the named arguments first, then the positional ones last first.
const Case kCases[] = {
    {"positional only", &kJoin, 3, {}, S_OK, {2, 1, 0}},
    {"positional, optional left out", &kJoin, 2, {}, S_OK, {1, 0, -1}},
    {"all named, in any order", &kJoin, 0, {2, 0, 1}, S_OK, {1, 2, 0}},
    {"named, optional left out", &kJoin, 0, {1, 0}, S_OK, {1, 0, -1}},
    {"positional, then one named", &kJoin, 1, {1}, S_OK, {1, 0, -1}},
    {"the optional one named after positionals", &kJoin, 2, {2}, S_OK, {2, 1, 0}},
    {"named index of a get", &kLabelGet, 0, {0}, S_OK, {0}},
    {"put: value named, index positional", &kLabelPut, 1, {kPut}, S_OK, {1, 0}},
    {"put: index named after the value", &kLabelPut, 0, {kPut, 0}, S_OK, {1, 0}},
    {"put: value named after the index", &kLabelPut, 0, {0, kPut}, S_OK, {0, 1}},

    {"id of an unknown name", &kJoin, 2, {DISPID_UNKNOWN}, DISP_E_PARAMNOTFOUND, {}, 0},
    {"position of the retval", &kJoin, 2, {3}, DISP_E_PARAMNOTFOUND, {}, 0},
    {"past every parameter", &kJoin, 0, {0, 1, 6}, DISP_E_PARAMNOTFOUND, {}, 2},
    {"one name given twice", &kJoin, 1, {1, 2, 1}, DISP_E_PARAMNOTFOUND, {}, 2},
    {"named and positional", &kJoin, 2, {0}, DISP_E_PARAMNOTFOUND, {}, 0},
    {"property-put id on a method", &kJoin, 2, {kPut}, DISP_E_PARAMNOTFOUND, {}, 0},
    {"first required left out", &kJoin, 0, {1}, DISP_E_PARAMNOTOPTIONAL, {}},
    {"only the optional one named", &kJoin, 0, {2}, DISP_E_PARAMNOTOPTIONAL, {}},
    {"second required left out", &kJoin, 1, {2}, DISP_E_PARAMNOTOPTIONAL, {}},
    {"too few, none named", &kJoin, 1, {}, DISP_E_BADPARAMCOUNT, {}},
    {"too many positional beside a name", &kJoin, 4, {0}, DISP_E_BADPARAMCOUNT, {}},
    {"put: value not named", &kLabelPut, 2, {}, DISP_E_PARAMNOTFOUND, {}},
    {"put: only the index named", &kLabelPut, 1, {0}, DISP_E_PARAMNOTFOUND, {}},
    {"put: value named twice", &kLabelPut, 1, {kPut, kPut}, DISP_E_PARAMNOTFOUND, {}, 1},
    {"put: the value's position named", &kLabelPut, 1, {kPut, 1}, DISP_E_PARAMNOTFOUND, {}, 1},
    {"put: index given twice", &kLabelPut, 1, {kPut, 0}, DISP_E_PARAMNOTFOUND, {}, 1},
    {"put: index left out", &kLabelPut, 0, {kPut}, DISP_E_BADPARAMCOUNT, {}},
};

TEST(MapArguments, NamedAndPositionalArgumentsFindTheirParameters) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<VARIANT> arguments(c.named.size() + c.positional);
    std::vector<DISPID> named = c.named;
    const DISPPARAMS params{arguments.data(), named.data(), static_cast<UINT>(arguments.size()),
                            static_cast<UINT>(named.size())};
    ArgumentMap map;
    UINT argumentError = 12345;
    ASSERT_EQ(MapArguments(*c.member, params, &map, &argumentError), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(std::vector<int>(map.index, map.index + map.callerCount), c.map);
    } else {
      EXPECT_EQ(argumentError,
                c.argumentError == kUntouched ? 12345u : static_cast<UINT>(c.argumentError));
    }
  }
}

TEST(MapArguments, WithoutAPlaceForTheFaultTheStatusStillComes) {
  std::vector<VARIANT> arguments(2);
  DISPID named[] = {0, 0};
  const DISPPARAMS params{arguments.data(), named, 2, 2};
  ArgumentMap map;
  EXPECT_EQ(MapArguments(kJoin, params, &map, nullptr), DISP_E_PARAMNOTFOUND);
}

}  // namespace
}  // namespace ondrel::com
