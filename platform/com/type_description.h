// platform/com/type_description.h: the static description of a type library: its
// attributes, enumerations, interfaces (members, DISPIDs, parameters, flags, help
// strings) and classes. Descriptions are constexpr data built with the helpers below;
// the dispatch engine (dispatch.h) drives IDispatch from them and tools print them.
// A member of a dual interface carries the thunk that reaches its function-table entry
// (dispatch_thunk.h). Immutable data: safe to read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "ondrel/com.h"

namespace ondrel::com {

// The automation type of a parameter: the variant type it travels as, the name it is
// printed with (null: the usual name of vt) and, for a specific interface, its IID.
// Enumerations travel as VT_I4 under their own name.
struct AutomationType {
  VARTYPE vt;
  const char* name = nullptr;
  const IID* iid = nullptr;
};

inline constexpr AutomationType kShortType{VT_I2};
inline constexpr AutomationType kLongType{VT_I4};
inline constexpr AutomationType kBoolType{VT_BOOL};
inline constexpr AutomationType kStringType{VT_BSTR};
inline constexpr AutomationType kVariantType{VT_VARIANT};
inline constexpr AutomationType kDispatchType{VT_DISPATCH};
inline constexpr AutomationType kUnknownType{VT_UNKNOWN};
constexpr AutomationType EnumType(const char* name) { return {VT_I4, name, nullptr}; }
constexpr AutomationType InterfaceType(const char* name, const IID& iid) {
  return {VT_DISPATCH, name, &iid};
}

// Parameter flags.
inline constexpr std::uint8_t kParamIn = 0x1;
inline constexpr std::uint8_t kParamOut = 0x2;
inline constexpr std::uint8_t kParamRetval = 0x4;    // with kParamOut: the call's result
inline constexpr std::uint8_t kParamOptional = 0x8;  // VARIANT only: may be omitted

struct ParameterDescription {
  const char* name = nullptr;
  AutomationType type{VT_EMPTY};
  std::uint8_t flags = 0;
};

constexpr ParameterDescription In(const char* name, AutomationType type) {
  return {name, type, kParamIn};
}
constexpr ParameterDescription OptionalIn(const char* name) {
  return {name, kVariantType, kParamIn | kParamOptional};
}
constexpr ParameterDescription InOut(const char* name, AutomationType type) {
  return {name, type, kParamIn | kParamOut};
}
constexpr ParameterDescription Retval(const char* name, AutomationType type) {
  return {name, type, kParamOut | kParamRetval};
}

// How Invoke reaches a member; the values are the DISPATCH_ flags that select it.
enum class InvokeKind : std::uint8_t {
  Method = DISPATCH_METHOD,
  PropertyGet = DISPATCH_PROPERTYGET,
  PropertyPut = DISPATCH_PROPERTYPUT,
  PropertyPutRef = DISPATCH_PROPERTYPUTREF,
};

// Member flags.
inline constexpr std::uint8_t kMemberRestricted = 0x1;  // not offered to the host's language
inline constexpr std::uint8_t kMemberHidden = 0x2;      // not shown in browsers
inline constexpr std::uint8_t kMemberDefault = 0x4;     // the default member (DISPID 0)

// A member's entry point: it unpacks the prepared argument slots (forward order, one per
// parameter, see dispatch_thunk.h) and calls the function-table entry on object.
using DispatchThunk = HRESULT (*)(void* object, VARIANT* slots);

// The thunk with the shape of the function it calls, so a description can be checked
// against the C++ interface: one VARTYPE per argument, VT_BYREF for pointers.
struct MemberThunk {
  DispatchThunk call = nullptr;
  const VARTYPE* signature = nullptr;
  std::uint8_t arity = 0;
};

// The most parameters a member of a described interface takes.
inline constexpr std::size_t kMaxParameters = 6;

struct MemberDescription {
  const char* name = nullptr;
  DISPID dispId = DISPID_UNKNOWN;
  InvokeKind kind = InvokeKind::Method;
  std::array<ParameterDescription, kMaxParameters> parameters{};
  std::uint8_t parameterCount = 0;
  std::uint8_t flags = 0;
  const char* helpString = nullptr;
  MemberThunk thunk{};

  constexpr std::span<const ParameterDescription> Parameters() const {
    return {parameters.data(), parameterCount};
  }
};

// One member. More than kMaxParameters parameters is a compile-time error in a
// constant initialiser.
constexpr MemberDescription DispatchMember(const char* name, DISPID dispId, InvokeKind kind,
                                           std::initializer_list<ParameterDescription> params,
                                           std::uint8_t flags, const char* helpString,
                                           MemberThunk thunk = {}) {
  MemberDescription member{name, dispId, kind, {}, 0, flags, helpString, thunk};
  if (params.size() > kMaxParameters) throw "too many parameters";
  for (const ParameterDescription& parameter : params) {
    member.parameters[member.parameterCount++] = parameter;
  }
  return member;
}

// Interface flags.
inline constexpr std::uint8_t kInterfaceDual = 0x1;
inline constexpr std::uint8_t kInterfaceDispatchOnly = 0x2;
inline constexpr std::uint8_t kInterfaceAutomation = 0x4;     // automation-compatible types
inline constexpr std::uint8_t kInterfaceNonExtensible = 0x8;  // no members beyond these

struct InterfaceDescription {
  const char* name;
  const IID* iid;
  std::uint8_t flags;
  const char* helpString;
  std::span<const MemberDescription> members;  // in function-table order
};

struct EnumValueDescription {
  const char* name;
  LONG value;
  const char* helpString;
};

struct EnumerationDescription {
  const char* name;
  std::span<const EnumValueDescription> values;
};

// Class flags.
inline constexpr std::uint8_t kClassCreatable = 0x1;

struct ClassDescription {
  const char* name;
  const CLSID* clsid;
  std::uint8_t flags;
  const char* helpString;
  const InterfaceDescription* defaultInterface;
  const InterfaceDescription* defaultSource;  // null when the class fires no events
};

struct LibraryDescription {
  const char* name;
  const GUID* libid;
  WORD majorVersion;
  WORD minorVersion;
  LCID locale;
  const char* helpString;
  std::span<const EnumerationDescription> enumerations;
  std::span<const InterfaceDescription* const> interfaces;
  std::span<const ClassDescription> classes;
};

// The first member with this DISPID whose kind is one of the DISPATCH_ flags in kinds,
// or null.
const MemberDescription* FindMember(const InterfaceDescription& description, DISPID dispId,
                                    WORD kinds) noexcept;

// The type as a declaration prints it ("BSTR", "FtpReplyEnum", "IVirtualFolder*").
std::string TypeName(const AutomationType& type);

// The faults of a description, one line each, empty when it is sound: repeated or
// missing names, a DISPID given to two members of one kind or to members of different
// names, optional parameters that are not trailing VARIANTs, a retval that is not last,
// a parameter name given twice in a member or at two positions in the get and put of one
// property (named arguments could not tell them apart), and a thunk whose signature
// does not match the parameters. Checking may allocate.
std::string CheckDescription(const InterfaceDescription& description);

}  // namespace ondrel::com
