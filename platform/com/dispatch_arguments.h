// platform/com/dispatch_arguments.h: which of the caller's arguments feeds each parameter
// of the member an Invoke calls. Named arguments go to the positions their ids name (the
// ids GetIDsOfNames gives argument names), a put's value to its last parameter; the
// positional rest fill the parameters from the first. Nothing is copied or converted
// here: the map holds indexes into the caller's rgvarg. Pure function, any thread.
#pragma once

#include <cstddef>

#include "ondrel/com.h"
#include "platform/com/type_description.h"

namespace ondrel::com {

// Which caller argument feeds each parameter, by its index in rgvarg (-1: omitted).
struct ArgumentMap {
  int index[kMaxParameters];
  std::size_t callerCount = 0;  // parameters the caller supplies (all but the retval)
};

// Maps params onto member's parameters; Invoke has checked that cNamedArgs is at most
// cArgs and that both arrays are present for their counts.
// - rgvarg[i] for i < cNamedArgs is the argument named rgdispidNamedArgs[i]; the
//   positional ones follow, last first, and fill the parameters from the first.
// - A put takes its value named DISPID_PROPERTYPUT, else DISP_E_PARAMNOTFOUND.
// - More positional arguments than parameters: DISP_E_BADPARAMCOUNT.
// - A named id that is no argument position of the member (a retval, the put's value, a
//   negative id), or one already given by position or by name: DISP_E_PARAMNOTFOUND
//   with *argumentError (when not null) its index in rgvarg.
// - A required parameter left out: DISP_E_BADPARAMCOUNT when only positional arguments
//   are given, DISP_E_PARAMNOTOPTIONAL when any besides a put's value is named.
// Omitted optional parameters map to -1.
HRESULT MapArguments(const MemberDescription& member, const DISPPARAMS& params, ArgumentMap* map,
                     UINT* argumentError) noexcept;

}  // namespace ondrel::com
