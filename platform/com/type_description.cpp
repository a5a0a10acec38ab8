// platform/com/type_description.cpp: lookups over a description, the printed names of
// automation types, and the consistency check that tests run over every described
// interface. Pure functions over immutable data.
#include "platform/com/type_description.h"

namespace ondrel::com {
namespace {

// Folds only A to Z, so other bytes must match exactly. Neither pointer may be null.
bool SameAsciiName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  // The loop ends at the first terminator, so the names are equal only if both end there: "Item"
  // and "Items" differ.
  return *a == *b;
}

// 16-bit integers and booleans share one C++ type, so a thunk cannot tell them apart.
VARTYPE ThunkClass(VARTYPE vt) {
  // The reference bit is set aside for the comparison and put back: VT_BYREF | VT_BOOL becomes
  // VT_BYREF | VT_I2.
  const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
  const VARTYPE byref = static_cast<VARTYPE>(vt & VT_BYREF);
  return static_cast<VARTYPE>(byref | (base == VT_BOOL ? static_cast<VARTYPE>(VT_I2) : base));
}

// A parameter with kParamOut is passed by pointer, so a VT_BOOL retval is expected as VT_BYREF |
// VT_I2 and a plain [in] one as VT_I2.
VARTYPE ExpectedSignature(const ParameterDescription& parameter) {
  const bool isPointer = (parameter.flags & kParamOut) != 0;
  return ThunkClass(static_cast<VARTYPE>(parameter.type.vt | (isPointer ? VT_BYREF : 0)));
}

// Appends a line per fault and goes on, so one parameter may earn several. The member's name must
// not be null, since every message starts with it.
void CheckParameters(const MemberDescription& member, std::string& faults) {
  const std::string where = std::string(member.name) + ": ";
  const std::span<const ParameterDescription> parameters = member.Parameters();
  bool optionalSeen = false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const ParameterDescription& parameter = parameters[i];
    if (parameter.name == nullptr || *parameter.name == '\0') {
      faults += where + "parameter without a name\n";
      // The messages below append the parameter's name, so a nameless one skips the other checks.
      continue;
    }
    const bool optional = (parameter.flags & kParamOptional) != 0;
    if (optional && (parameter.type.vt != VT_VARIANT || (parameter.flags & kParamOut) != 0)) {
      faults += where + parameter.name + " is optional but not an [in] VARIANT\n";
    }
    // A retval may follow optional parameters because callers do not pass it as an argument. The
    // flag is never reset, so each later required parameter is reported.
    if (optionalSeen && !optional && (parameter.flags & kParamRetval) == 0) {
      faults += where + parameter.name + " follows an optional parameter\n";
    }
    optionalSeen = optionalSeen || optional;
    if ((parameter.flags & kParamRetval) != 0 && i + 1 != parameters.size()) {
      faults += where + parameter.name + " is a retval but not last\n";
    }
    if ((parameter.flags & (kParamIn | kParamOut)) == 0) {
      faults += where + parameter.name + " has no direction\n";
    }
    // Looking only at earlier parameters reports a pair once; three equal names give three lines.
    for (std::size_t j = 0; j < i; ++j) {
      if (parameters[j].name != nullptr && SameAsciiName(parameters[j].name, parameter.name)) {
        faults += where + parameter.name + " names two parameters\n";
      }
    }
  }
}

// Named arguments of a property reach its get and its put by one id, their position, so
// an argument name the two share must stand at the same place in both.
void CheckSharedArgumentNames(const MemberDescription& member, const MemberDescription& earlier,
                              std::string& faults) {
  for (std::size_t i = 0; i < member.parameterCount; ++i) {
    const ParameterDescription& parameter = member.parameters[i];
    // A retval is not an argument that callers can name, so its name is free to recur at any
    // position.
    if (parameter.name == nullptr || (parameter.flags & kParamRetval) != 0) continue;
    for (std::size_t j = 0; j < earlier.parameterCount; ++j) {
      const ParameterDescription& other = earlier.parameters[j];
      // With i == j the position agrees, which is what the rule asks for. A get taking (row,
      // column) and a put taking (column, row, value) yield two faults.
      if (other.name == nullptr || (other.flags & kParamRetval) != 0 || i == j) continue;
      if (SameAsciiName(other.name, parameter.name)) {
        faults += std::string(member.name) + ": " + parameter.name +
                  " stands at another position in another member of this name\n";
      }
    }
  }
}

void CheckThunk(const InterfaceDescription& description, const MemberDescription& member,
                std::string& faults) {
  const std::string where = std::string(member.name) + ": ";
  if (member.thunk.call == nullptr) {
    // Members of a dispatch-only interface may lack a thunk; elsewhere a missing one is a fault.
    if ((description.flags & kInterfaceDispatchOnly) == 0) faults += where + "no thunk\n";
    return;
  }
  // Must come before the loop, which indexes the signature by parameterCount and could read past
  // its arity entries.
  if (member.thunk.arity != member.parameterCount) {
    faults += where + "thunk takes " + std::to_string(member.thunk.arity) + " arguments, " +
              std::to_string(member.parameterCount) + " described\n";
    return;
  }
  for (std::size_t i = 0; i < member.parameterCount; ++i) {
    if (ThunkClass(member.thunk.signature[i]) != ExpectedSignature(member.parameters[i])) {
      faults += where + member.parameters[i].name + " does not match the function's type\n";
    }
  }
}

}  // namespace

// A property's get and put share a DISPID, so kinds tells them apart. With several flags set,
// table order decides. The result points into the description's own members.
const MemberDescription* FindMember(const InterfaceDescription& description, DISPID dispId,
                                    WORD kinds) noexcept {
  for (const MemberDescription& member : description.members) {
    if (member.dispId == dispId && (static_cast<WORD>(member.kind) & kinds) != 0) return &member;
  }
  return nullptr;
}

std::string TypeName(const AutomationType& type) {
  // An explicit name wins over vt, so an enumeration prints its own name and not "long".
  if (type.name != nullptr) return type.name;
  switch (type.vt) {
    case VT_I2:
      return "short";
    case VT_I4:
      return "long";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_BSTR:
      return "BSTR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_UNKNOWN:
      return "IUnknown*";
    default:
      // Types without a printed name here show their number: VT_R8 gives "VARTYPE 5".
      return "VARTYPE " + std::to_string(type.vt);
  }
}

std::string CheckDescription(const InterfaceDescription& description) {
  std::string faults;
  const std::span<const MemberDescription> members = description.members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const MemberDescription& member = members[i];
    if (member.name == nullptr || *member.name == '\0') {
      faults += "member without a name\n";
      continue;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const MemberDescription& earlier = members[j];
      const bool sameId = earlier.dispId == member.dispId;
      const bool sameName = SameAsciiName(earlier.name, member.name);
      // Id and name must agree or differ together. A get and a put of Count, both with DISPID 1,
      // pass on to the argument check; Count 1 beside Size 1 shares a DISPID if the kinds differ,
      // and Count 1 beside Count 2 shares a name.
      if (sameId && earlier.kind == member.kind) {
        faults += std::string(member.name) + ": DISPID " + std::to_string(member.dispId) +
                  " given twice for one kind\n";
      } else if (sameId != sameName) {
        faults += std::string(member.name) + " and " + earlier.name +
                  (sameId ? " share a DISPID\n" : " share a name\n");
      } else if (sameId) {
        CheckSharedArgumentNames(member, earlier, faults);
      }
    }
    CheckParameters(member, faults);
    CheckThunk(description, member, faults);
  }
  return faults;
}

}  // namespace ondrel::com
