// ondrel/com.h: the object runtime that hosts and the component share: status codes,
// identifiers, automation strings and variants, the standard interfaces (each an
// abstract class whose virtual functions stand in function-table order), error
// information, connection points and creation of objects by class or by name. The flat
// functions live in libondrel-runtime.so with C linkage. Apartment objects belong to the
// thread that made them; nothing here takes locks except the module counts.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Basic types ------------------------------------------------------------------
using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT = int;
using UINT = unsigned int;
using BOOL = int;
using FLOAT = float;
using DOUBLE = double;
using DATE = double;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;

// Automation strings: UTF-16, length-prefixed, terminated; a null BSTR counts as empty.
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

using VARIANT_BOOL = SHORT;
// True has all sixteen bits set, so ~VARIANT_TRUE is VARIANT_FALSE. A C++ true converts to 1,
// which is not VARIANT_TRUE; compare with VARIANT_FALSE when testing a flag that came from
// outside.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The sign bit alone decides, so S_FALSE passes as success. The cast matters for an unsigned
// argument: 0x80004005 held in a DWORD would otherwise be compared as a large positive number.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// Failure codes do not fit a positive 32-bit signed integer, so the cast wraps them: 0x80004005
// becomes -2147467259. Being constexpr, the results can serve as case labels.
constexpr HRESULT MakeHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }

// ---- Status codes -----------------------------------------------------------------
constexpr HRESULT S_OK = 0;
// A success code for "done, but the answer is no or incomplete". Where that difference counts,
// compare with S_OK, since SUCCEEDED accepts both.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = MakeHresult(0x80040152);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHresult(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHresult(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHresult(0x80040202);
constexpr HRESULT CONNECT_E_OVERRIDDEN = MakeHresult(0x80040203);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = MakeHresult(0x8002000C);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000F);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHresult(0x8002801D);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);
constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHresult(0x8002801C);
// This and the next code have the same values as CONNECT_E_NOCONNECTION and CONNECT_E_ADVISELIMIT.
// The number means something only together with the call that returned it, and one switch cannot
// hold both names as cases.
constexpr HRESULT SELFREG_E_TYPELIB = MakeHresult(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);
// "Invalid property array index", the server object's refusal of a reply index.
constexpr HRESULT CTL_E_INVALIDPROPERTYARRAYINDEX = MakeHresult(0x800A017D);

// ---- Identifiers ------------------------------------------------------------------
struct GUID {
  // The fields add up to 16 bytes without padding. Data1 to Data3 are integers in the machine's
  // byte order, while Data4 is plain bytes in the order the text form shows them.
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compared field by field because memcmp cannot be used in a constant expression.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
// This identifier and those of IClassFactory, IDispatch and IEnumVARIANT differ in Data1 alone, so
// a wrong digit there can name another real interface.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The four connection identifiers run on from each other in the last digit of Data1, from 84 to
// 87, with everything else equal.
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_IObjectSafety = {
    0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

// ---- Variants ---------------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_USERDEFINED = 29,
  // VT_ARRAY and VT_BYREF are bits combined with an element type, not types by themselves.
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  // Strips the two modifier bits: VT_BYREF | VT_BSTR is 0x4008, and masking it leaves 8, VT_BSTR.
  // Comparing an unmasked vt with VT_BSTR misses a string passed by reference.
  VT_TYPEMASK = 0x0FFF,
};

// An omitted optional argument: VT_ERROR with this code.
constexpr SCODE DISP_E_PARAMNOTFOUND_SCODE = DISP_E_PARAMNOTFOUND;

struct IUnknown;
struct IDispatch;

// A tagged value: vt says which union member may be read. The four 16-bit words put the union at
// offset 8, so it is aligned for 64-bit numbers and pointers, and this layout must match in every
// module that exchanges variants.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    BYTE bVal;
    char cVal;
    SHORT iVal;
    USHORT uiVal;
    INT intVal;
    UINT uintVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    // Sixteen bits wide; writing lVal for a VT_BOOL would touch bytes outside this member.
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    // Owned by the variant when vt is VT_BSTR, as is the counted reference in punkVal or pdispVal
    // for the object types. Copying the struct by assignment duplicates the pointer without a new
    // string or reference; VariantCopy makes a proper copy.
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    // From here on the members go with VT_BYREF and point at storage that belongs to someone else,
    // which must outlive the variant. Clearing the variant does not free what they point to.
    BYTE* pbVal;
    SHORT* piVal;
    USHORT* puiVal;
    LONG* plVal;
    ULONG* pulVal;
    LONGLONG* pllVal;
    INT* pintVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
// Asks for booleans to become words rather than the numbers -1 and 0 when they are converted to a
// string.
constexpr USHORT VARIANT_ALPHABOOL = 0x02;

// ---- Dispatch ---------------------------------------------------------------------
constexpr WORD DISPATCH_METHOD = 0x1;
// These flags are bits and may arrive combined, for instance 0x3 from a script that cannot tell a
// call from a property read. Test them with &, not with ==.
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
// GetIDsOfNames stores this for a name it does not recognise.
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
// The member a For Each loop asks for; it yields an object that is then queried for IEnumVARIANT.
constexpr DISPID DISPID_NEWENUM = -4;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Positional argument n, counted from 0, sits at rgvarg[cArgs - 1 - n]: for f(a, b, c), c is
// rgvarg[0] and a is rgvarg[2]. Named arguments come first in the array, so in a property put the
// new value is rgvarg[0] and any indexes follow it. The caller owns the arrays and their contents.
struct DISPPARAMS {
  VARIANTARG* rgvarg;          // arguments in reverse order
  DISPID* rgdispidNamedArgs;   // DISPID_PROPERTYPUT for the value of a put
  UINT cArgs;
  UINT cNamedArgs;
};

// Filled in by Invoke when it returns DISP_E_EXCEPTION. Either wCode or scode carries the error,
// the other being 0, and the caller frees the three strings.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When set, the caller runs this before reading the strings, which the callee may have left for
  // later to save work.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// An entry handed out by IEnumConnections::Next carries a reference in pUnk that the receiver must
// release; dwCookie is the value Unadvise takes.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

// ---- Standard interfaces (function-table order) -----------------------------------
struct ITypeInfo;  // not provided: GetTypeInfo answers E_NOTIMPL

struct IUnknown {
  // On success the returned pointer already carries a reference for the caller to release. Asking
  // any interface of one object for IID_IUnknown must give the same pointer, which is how object
  // identity is tested.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  // The returned count is fit for diagnostics; once it reaches 0 the object may be gone, so the
  // pointer must not be used again.
  virtual ULONG Release() = 0;

 protected:
  // Protected, so that deleting through an interface pointer does not compile and Release stays
  // the way to let go. Not virtual, because a virtual destructor would add function-table entries
  // and shift the slots of every derived interface.
  ~IUnknown() = default;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) = 0;
  // names[0] is the member and any further names are its parameters, with one identifier written
  // for each.
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT nameCount, LCID locale,
                                DISPID* dispIds) = 0;
  // result may be null when the caller wants no value. For a type mismatch, argumentError receives
  // an index into rgvarg, which counts from the last argument.
  virtual HRESULT Invoke(DISPID dispId, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  // With a non-null outer the new object is aggregated, and iid must then be IID_IUnknown, so that
  // the outer object obtains the inner one's own IUnknown.
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

struct IConnectionPointContainer;

struct IEnumConnections : IUnknown {
  // Returns S_FALSE when fewer than count items were left, so read fetched rather than relying on
  // SUCCEEDED. A null fetched is acceptable only for a count of 1.
  virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** copy) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The point queries sink for its own interface and keeps a reference until Unadvise gets the
  // cookie back. A sink that also holds the source forms a cycle, which keeps both alive until
  // then.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  // Each pointer written to items carries a reference that the caller releases.
  virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

struct ISupportErrorInfo : IUnknown {
  // The answer no is S_FALSE, a success code, so compare with S_OK.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

struct IErrorInfo : IUnknown {
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

// The writing side of an error object. After filling it in, query it for IErrorInfo and pass that
// to SetErrorInfo.
struct ICreateErrorInfo : IUnknown {
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

struct IObjectSafety : IUnknown {
  virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
  // mask selects the options to change and enabled gives their new values: mask 0x3 with enabled
  // 0x1 turns the first option on and the second off.
  virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

struct IEnumVARIANT : IUnknown {
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// ---- Creation ---------------------------------------------------------------------
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
// 0x17 is the three bits above, 0x7, together with 0x10, which has no constant here.
constexpr DWORD CLSCTX_ALL = 0x17;

// The entry a module hands out its class objects through.
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

extern "C" {

// Automation strings. SysAllocString(nullptr) gives null; lengths count UTF-16 units.
BSTR SysAllocString(const OLECHAR* text);
// The length is stored with the string, so embedded zero characters survive; code that scans for
// the terminator would cut such a string short.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: zero-filled
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Replaces the string in *target and frees the old one, so *target must be null or a valid BSTR
// beforehand. The result is 0 on failure, not an HRESULT.
int SysReAllocString(BSTR* target, const OLECHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);  // 0 for null
// Twice SysStringLen for ordinary text: 3 and 6 for "abc". The two can disagree for a string made
// from an odd number of bytes.
UINT SysStringByteLen(BSTR text);

// Variants.
void VariantInit(VARIANT* value);
// Frees or releases what vt says is held and leaves VT_EMPTY. The value must have been
// initialised, since a random vt could make it free a random pointer.
HRESULT VariantClear(VARIANT* value);
// Clears the destination first, so that too must already be a valid variant.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source);  // follows VT_BYREF
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags,
                          VARTYPE type);

// Error information of the calling thread.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);  // S_FALSE and null when none; takes it
HRESULT CreateErrorInfo(ICreateErrorInfo** info);

// Apartments: counted, nothing else to do on this platform.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD model);
// Call once for each successful initialisation on the thread, including one that returned S_FALSE.
void CoUninitialize();

void* CoTaskMemAlloc(std::size_t bytes);
// For blocks from CoTaskMemAlloc; a BSTR goes to SysFreeString instead, as its pointer lies past
// the length prefix.
void CoTaskMemFree(void* block);

// Identifiers as text, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);  // characters written with the terminator, 0 if too small
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// Creation. The class objects of modules loaded in the process are asked first, then
// the registry, whose InprocServer32 entry names the module to load.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object);
// Obtains the class factory, creates one object and lets the factory go. To make many objects,
// hold the factory from CoGetClassObject and spare the repeated lookup.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);   // follows CurVer
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // free with CoTaskMemFree

// A module announces its class objects when it is loaded and withdraws them when it is
// unloaded, so that creation finds classes of modules already in the process.
HRESULT CoRegisterModuleClassObjects(DllGetClassObjectFunction getClassObject);
// Pass the same function that was registered, and do so before the module's code is unmapped, or a
// later creation could call an address that is gone.
HRESULT CoRevokeModuleClassObjects(DllGetClassObjectFunction getClassObject);

}  // extern "C"
