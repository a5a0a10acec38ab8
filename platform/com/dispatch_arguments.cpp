// platform/com/dispatch_arguments.cpp: the mapping of an Invoke's arguments onto a
// member's parameters, by name and by position. Every loop is bounded by the caller's
// counts, and each named argument either takes a free position of at most
// kMaxParameters or ends the mapping, so a hostile DISPPARAMS costs little.
#include "platform/com/dispatch_arguments.h"

namespace ondrel::com {
namespace {

bool IsPut(const MemberDescription& member) {
  return member.kind == InvokeKind::PropertyPut || member.kind == InvokeKind::PropertyPutRef;
}

// The index in rgvarg of the first argument named DISPID_PROPERTYPUT, or -1.
int FindPutValue(const DISPPARAMS& params) {
  for (UINT i = 0; i < params.cNamedArgs; ++i) {
    if (params.rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) return static_cast<int>(i);
  }
  return -1;
}

HRESULT ReportArgument(UINT index, UINT* argumentError) {
  if (argumentError != nullptr) *argumentError = index;
  return DISP_E_PARAMNOTFOUND;
}

}  // namespace

HRESULT MapArguments(const MemberDescription& member, const DISPPARAMS& params, ArgumentMap* map,
                     UINT* argumentError) noexcept {
  const std::span<const ParameterDescription> parameters = member.Parameters();
  std::size_t callerCount = parameters.size();
  if (callerCount > 0 && (parameters.back().flags & kParamRetval) != 0) --callerCount;
  map->callerCount = callerCount;
  for (int& index : map->index) index = -1;

  // A put's value stands last among its parameters, whatever its place in rgvarg.
  const bool isPut = IsPut(member);
  const int putValue = isPut ? FindPutValue(params) : -1;
  if (isPut && (putValue < 0 || callerCount == 0)) return DISP_E_PARAMNOTFOUND;
  if (isPut) map->index[callerCount - 1] = putValue;

  // The parameters the other arguments may fill: all but the retval and a put's value.
  const std::size_t open = isPut ? callerCount - 1 : callerCount;
  const std::size_t positional = params.cArgs - params.cNamedArgs;
  if (positional > open) return DISP_E_BADPARAMCOUNT;
  for (std::size_t i = 0; i < positional; ++i) {
    map->index[i] = static_cast<int>(params.cArgs - 1 - i);
  }

  for (UINT i = 0; i < params.cNamedArgs; ++i) {
    if (static_cast<int>(i) == putValue) continue;
    const DISPID id = params.rgdispidNamedArgs[i];
    if (id < 0 || static_cast<std::size_t>(id) >= open) return ReportArgument(i, argumentError);
    if (map->index[id] >= 0) return ReportArgument(i, argumentError);  // given twice
    map->index[id] = static_cast<int>(i);
  }

  // Only a VARIANT may be left out; a purely positional call that stops short has the
  // wrong count, a call with names has left a gap.
  const bool hasNames = params.cNamedArgs > (isPut ? 1u : 0u);
  for (std::size_t i = 0; i < open; ++i) {
    if (map->index[i] >= 0 || (parameters[i].flags & kParamOptional) != 0) continue;
    return hasNames ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
  }
  return S_OK;
}

}  // namespace ondrel::com
