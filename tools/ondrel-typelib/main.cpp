// tools/ondrel-typelib/main.cpp: prints the component's type library as IDL-like text:
// the library's attributes, every enumeration with its values and help strings, every
// interface with its attributes and its members in function-table order (DISPID, kind,
// parameters with direction and optionality, flags, help string), and the classes.
// Takes no arguments; writes to standard output and returns 0.
#include <cstdio>
#include <string>

#include "automation/type_library.h"

namespace {

using ondrel::com::ClassDescription;
using ondrel::com::EnumerationDescription;
using ondrel::com::InterfaceDescription;
using ondrel::com::InvokeKind;
using ondrel::com::MemberDescription;
using ondrel::com::ParameterDescription;

std::string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Joins attributes into "[a, b, c]".
class AttributeList {
 public:
  void Add(const std::string& attribute) {
    text_ += text_.empty() ? "[" : ", ";
    text_ += attribute;
  }
  std::string Text() const { return text_.empty() ? "" : text_ + "]"; }

 private:
  std::string text_;
};

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

std::string ParameterText(const ParameterDescription& parameter) {
  using namespace ondrel::com;
  AttributeList attributes;
  if ((parameter.flags & kParamIn) != 0) attributes.Add("in");
  if ((parameter.flags & kParamOut) != 0) attributes.Add("out");
  if ((parameter.flags & kParamRetval) != 0) attributes.Add("retval");
  if ((parameter.flags & kParamOptional) != 0) attributes.Add("optional");
  std::string type = TypeName(parameter.type);
  if ((parameter.flags & kParamOut) != 0) type += "*";
  return attributes.Text() + " " + type + " " + parameter.name;
}

void PrintMember(const MemberDescription& member, bool isDispatchOnly) {
  using namespace ondrel::com;
  AttributeList attributes;
  attributes.Add("id(" + std::to_string(member.dispId) + ")");
  if (member.kind == InvokeKind::PropertyGet) attributes.Add("propget");
  if (member.kind == InvokeKind::PropertyPut) attributes.Add("propput");
  if (member.kind == InvokeKind::PropertyPutRef) attributes.Add("propputref");
  if ((member.flags & kMemberRestricted) != 0) attributes.Add("restricted");
  if ((member.flags & kMemberHidden) != 0) attributes.Add("hidden");
  if ((member.flags & kMemberDefault) != 0) attributes.Add("defaultmember");
  attributes.Add("helpstring(" + Quoted(member.helpString) + ")");
  std::string parameters;
  for (const ParameterDescription& parameter : member.Parameters()) {
    if (!parameters.empty()) parameters += ", ";
    parameters += ParameterText(parameter);
  }
  std::printf("    %s\n    %s %s(%s);\n", attributes.Text().c_str(),
              isDispatchOnly ? "void" : "HRESULT", member.name, parameters.c_str());
}

void PrintInterface(const InterfaceDescription& description) {
  using namespace ondrel::com;
  const bool isDispatchOnly = (description.flags & kInterfaceDispatchOnly) != 0;
  AttributeList attributes;
  if (!isDispatchOnly) attributes.Add("object");
  attributes.Add("uuid(" + GuidText(*description.iid) + ")");
  if ((description.flags & kInterfaceDual) != 0) attributes.Add("dual");
  if ((description.flags & kInterfaceAutomation) != 0) attributes.Add("oleautomation");
  if ((description.flags & kInterfaceNonExtensible) != 0) attributes.Add("nonextensible");
  attributes.Add("helpstring(" + Quoted(description.helpString) + ")");
  std::printf("  %s\n", attributes.Text().c_str());
  if (isDispatchOnly) {
    std::printf("  dispinterface %s\n  {\n   properties:\n   methods:\n", description.name);
  } else {
    std::printf("  interface %s : IDispatch\n  {\n", description.name);
  }
  for (const MemberDescription& member : description.members) {
    PrintMember(member, isDispatchOnly);
  }
  std::printf("  };\n\n");
}

void PrintEnumeration(const EnumerationDescription& enumeration) {
  std::printf("  typedef enum %s\n  {\n", enumeration.name);
  for (std::size_t i = 0; i < enumeration.values.size(); ++i) {
    const auto& value = enumeration.values[i];
    std::printf("    [helpstring(%s)] %s = %ld%s\n", Quoted(value.helpString).c_str(), value.name,
                static_cast<long>(value.value), i + 1 < enumeration.values.size() ? "," : "");
  }
  std::printf("  } %s;\n\n", enumeration.name);
}

void PrintClass(const ClassDescription& description) {
  using namespace ondrel::com;
  AttributeList attributes;
  attributes.Add("uuid(" + GuidText(*description.clsid) + ")");
  if ((description.flags & kClassCreatable) == 0) attributes.Add("noncreatable");
  attributes.Add("helpstring(" + Quoted(description.helpString) + ")");
  std::printf("  %s\n  coclass %s\n  {\n", attributes.Text().c_str(), description.name);
  std::printf("    [default] interface %s;\n", description.defaultInterface->name);
  if (description.defaultSource != nullptr) {
    std::printf("    [default, source] dispinterface %s;\n", description.defaultSource->name);
  }
  std::printf("  };\n\n");
}

}  // namespace

int main() {
  const ondrel::com::LibraryDescription& library = ondrel::automation::TypeLibrary();
  std::printf("[\n  uuid(%s),\n  version(%u.%u),\n  lcid(%u),\n  helpstring(%s)\n]\n",
              GuidText(*library.libid).c_str(), library.majorVersion, library.minorVersion,
              library.locale, Quoted(library.helpString).c_str());
  std::printf("library %s\n{\n  importlib(\"stdole2.tlb\");\n\n", library.name);
  for (const EnumerationDescription& enumeration : library.enumerations) {
    PrintEnumeration(enumeration);
  }
  for (const InterfaceDescription* description : library.interfaces) {
    PrintInterface(*description);
  }
  for (const ClassDescription& description : library.classes) PrintClass(description);
  std::printf("};\n");
  return 0;
}
