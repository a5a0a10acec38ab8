// platform/com/variant.cpp: VariantInit, VariantClear, VariantCopy, VariantCopyInd and
// VariantChangeType. A variant owns its BSTR and its interface reference; a VT_BYREF
// variant owns nothing. Each call builds its result aside and replaces the destination
// only on success, so a failure leaves the destination as it was and the destination may
// be the source. Releasing an interface may run its owner's code; the variant is emptied
// first. The numbers themselves are variant_number's. Any thread, no shared state.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <string_view>

#include "ondrel/com.h"
#include "platform/com/variant_number.h"
#include "platform/com/variant_view.h"

namespace {

namespace number = ondrel::com::variant_number;
using number::Number;

// The type of a variant that refers to another variant; DereferenceFrom uses it to refuse a second
// such step.
constexpr VARTYPE kByrefVariant = VT_BYREF | VT_VARIANT;

// Matches the whole type, so any extra bit such as VT_BYREF or VT_ARRAY makes it false.
// VariantChangeType also vets its target with this, and Convert may still refuse a type that
// passes.
bool IsValueType(VARTYPE type) {
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// The types a variant may hold: values, and references to values, variants or decimals.
bool IsValidType(VARTYPE type) {
  if ((type & VT_BYREF) == 0) return IsValueType(type);
  // Only VT_BYREF is taken off; other modifier bits stay in base and fail the tests below.
  const VARTYPE base = type & ~VT_BYREF;
  if (base == VT_VARIANT || base == VT_DECIMAL) return true;
  return base != VT_EMPTY && base != VT_NULL && IsValueType(base);
}

// Callers reach both kinds through punkVal, which works because IDispatch derives from IUnknown
// and the pointers share one slot.
bool IsObjectType(VARTYPE type) { return type == VT_DISPATCH || type == VT_UNKNOWN; }

// Dereference's walk; depth counts the references to variants already followed.
HRESULT DereferenceFrom(const VARIANT* source, VARIANT* view, int depth) {
  *view = *source;
  // For a value the bitwise copy is the whole view. It borrows the source's string or interface
  // without a reference of its own, so a view must not be cleared or used after its source is
  // released.
  if ((source->vt & VT_BYREF) == 0) return S_OK;
  if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
  if (source->byref == nullptr) return E_INVALIDARG;
  const VARTYPE base = source->vt & ~VT_BYREF;
  view->vt = base;
  switch (base) {
    case VT_VARIANT:
      // One step through a variant is allowed, which also stops a variant that refers to itself. A
      // reference to a variant that holds VT_BYREF | VT_I4 is followed at depth 1 and reads as
      // VT_I4; a reference to a variant reference fails.
      if (depth > 0 || source->pvarVal->vt == kByrefVariant) return E_INVALIDARG;
      if (!IsValidType(source->pvarVal->vt)) return DISP_E_BADVARTYPE;
      return DereferenceFrom(source->pvarVal, view, depth + 1);
    // Cases are grouped by width, since only the bits are moved; the type in view->vt decides
    // later whether they are signed.
    case VT_I1:
    case VT_UI1:
      view->bVal = *source->pbVal;
      break;
    case VT_I2:
    case VT_UI2:
      view->iVal = *source->piVal;
      break;
    case VT_BOOL:
      view->boolVal = *source->pboolVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      view->lVal = *source->plVal;
      break;
    case VT_ERROR:
      view->scode = *source->pscode;
      break;
    case VT_R4:
      view->fltVal = *source->pfltVal;
      break;
    case VT_R8:
      view->dblVal = *source->pdblVal;
      break;
    case VT_DATE:
      view->date = *source->pdate;
      break;
    case VT_CY:
    case VT_I8:
    case VT_UI8:
      view->llVal = *source->pllVal;
      break;
    case VT_BSTR:
      view->bstrVal = *source->pbstrVal;
      break;
    case VT_DISPATCH:
      view->pdispVal = *source->ppdispVal;
      break;
    case VT_UNKNOWN:
      view->punkVal = *source->ppunkVal;
      break;
    default:
      return DISP_E_BADVARTYPE;  // decimals are not held by value here
  }
  return S_OK;
}

// A copy of a valid source that owns its own string and reference.
HRESULT CopyValue(VARIANT* destination, const VARIANT& source) {
  *destination = source;
  // Both tests compare the whole type, so a VT_BYREF source matches neither and is copied as a
  // bare pointer. A null string stays null, and copying by length keeps embedded zero units.
  if (source.vt == VT_BSTR && source.bstrVal != nullptr) {
    destination->bstrVal = SysAllocStringLen(source.bstrVal, SysStringLen(source.bstrVal));
    if (destination->bstrVal == nullptr) {
      // Leaves an empty variant, so the caller may drop it or clear it.
      VariantInit(destination);
      return E_OUTOFMEMORY;
    }
  } else if (IsObjectType(source.vt) && source.punkVal != nullptr) {
    source.punkVal->AddRef();
  }
  return S_OK;
}

// Replaces destination by result, which is taken over; on failure result is freed.
HRESULT Replace(VARIANT* destination, VARIANT* result) {
  // The result is complete before this clear, so it no longer depends on a source that the
  // destination owned. The clear fails when the destination holds an invalid type, so the
  // destination must be initialised even though it is about to be overwritten.
  const HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) {
    VariantClear(result);
    return hr;
  }
  *destination = *result;
  // Ownership has moved with the bitwise copy; callers must not clear result afterwards.
  return S_OK;
}

// Borrows the string. The stored length is used, so embedded zero units count as text.
std::u16string_view TextOf(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

// The numeric value of a view; DISP_E_TYPEMISMATCH when it has none.
HRESULT ReadNumber(const VARIANT& view, Number* value) {
  switch (view.vt) {
    case VT_EMPTY:
      *value = number::FromSigned(0);
      return S_OK;
    // bVal is unsigned; the cast brings the sign back, so 0xFF reads as -1 and not 255.
    case VT_I1:
      *value = number::FromSigned(static_cast<signed char>(view.bVal));
      return S_OK;
    case VT_UI1:
      *value = number::FromUnsigned(view.bVal);
      return S_OK;
    case VT_I2:
      *value = number::FromSigned(view.iVal);
      return S_OK;
    case VT_UI2:
      *value = number::FromUnsigned(view.uiVal);
      return S_OK;
    // VARIANT_TRUE reads as -1, not 1.
    case VT_BOOL:
      *value = number::FromSigned(view.boolVal);
      return S_OK;
    case VT_I4:
    case VT_INT:
      *value = number::FromSigned(view.lVal);
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      *value = number::FromUnsigned(view.ulVal);
      return S_OK;
    case VT_I8:
      *value = number::FromSigned(view.llVal);
      return S_OK;
    case VT_UI8:
      *value = number::FromUnsigned(view.ullVal);
      return S_OK;
    case VT_R4:
      *value = number::FromReal(view.fltVal);
      return S_OK;
    // A date is a double in the same storage, so both types are read through dblVal.
    case VT_R8:
    case VT_DATE:
      *value = number::FromReal(view.dblVal);
      return S_OK;
    // The 64-bit integer is the amount times 10,000, so 1.5 is stored as 15000 and needs its own
    // constructor.
    case VT_CY:
      *value = number::FromCurrency(view.llVal);
      return S_OK;
    case VT_BSTR:
      return number::ParseNumber(TextOf(view.bstrVal), value) ? S_OK : DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// The limits of one whole-number type. The lower limit of a signed type is not stored: its
// magnitude is max + 1.
struct WholeRange {
  VARTYPE type;
  bool isSigned;
  std::uint64_t max;  // of the magnitude of positive values
};
// VT_INT and VT_UINT have the same 32-bit limits as VT_I4 and VT_UI4.
constexpr WholeRange kWholeRanges[] = {
    {VT_I1, true, INT8_MAX},     {VT_UI1, false, UINT8_MAX},   {VT_I2, true, INT16_MAX},
    {VT_UI2, false, UINT16_MAX}, {VT_I4, true, INT32_MAX},     {VT_INT, true, INT32_MAX},
    {VT_UI4, false, UINT32_MAX}, {VT_UINT, false, UINT32_MAX}, {VT_I8, true, INT64_MAX},
    {VT_UI8, false, UINT64_MAX},
};

// Null means that the type is not a whole number; Convert then goes on to its other targets.
const WholeRange* WholeRangeOf(VARTYPE type) {
  for (const WholeRange& range : kWholeRanges) {
    if (range.type == type) return &range;
  }
  return nullptr;
}

HRESULT ToWhole(const VARIANT& view, const WholeRange& range, VARIANT* result) {
  Number value;
  HRESULT hr = ReadNumber(view, &value);
  if (FAILED(hr)) return hr;
  bool negative = false;
  std::uint64_t magnitude = 0;
  hr = number::ToWhole(value, &negative, &magnitude);
  if (FAILED(hr)) return hr;
  // For VT_I1 max is 127, so -128 passes with magnitude 128 and -129 overflows. Testing isSigned
  // first matters for VT_UI8, where max + 1 would wrap to 0.
  if (negative && (!range.isSigned || magnitude > range.max + 1)) return DISP_E_OVERFLOW;
  if (!negative && magnitude > range.max) return DISP_E_OVERFLOW;
  // Two's complement: the low bits of the value, stored through the widest member.
  result->vt = range.type;
  // Unsigned subtraction wraps as intended: -5 becomes 0xFFFFFFFFFFFFFFFB, whose low 16 bits,
  // 0xFFFB, are -5 as VT_I2.
  result->ullVal = negative ? 0 - magnitude : magnitude;
  switch (range.type) {
    case VT_I1:
    case VT_UI1:
      result->bVal = static_cast<BYTE>(result->ullVal);
      break;
    case VT_I2:
    case VT_UI2:
      result->uiVal = static_cast<USHORT>(result->ullVal);
      break;
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
      result->ulVal = static_cast<ULONG>(result->ullVal);
      break;
    // The 64-bit types are already in place through ullVal.
    default:
      break;
  }
  return S_OK;
}

HRESULT ToReal(const VARIANT& view, VARTYPE type, VARIANT* result) {
  Number value;
  HRESULT hr = ReadNumber(view, &value);
  if (FAILED(hr)) return hr;
  double real = 0;
  hr = number::ToReal(value, &real);
  if (FAILED(hr)) return hr;
  result->vt = type;
  if (type == VT_R8) {
    result->dblVal = real;
    return S_OK;
  }
  // A finite value beyond FLT_MAX, such as 1e39, is an overflow; infinities and NaN pass through
  // to the float.
  if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return DISP_E_OVERFLOW;
  result->fltVal = static_cast<FLOAT>(real);
  return S_OK;
}

// Only text is folded, so word must be given in lower case.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Text says True or False (any case, blanks around) or holds a number.
HRESULT ToBool(const VARIANT& view, VARIANT* result) {
  result->vt = VT_BOOL;
  if (view.vt == VT_BSTR) {
    std::u16string_view text = TextOf(view.bstrVal);
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
    if (EqualsIgnoringCase(text, u"true") || EqualsIgnoringCase(text, u"false")) {
      // The text is known to be one of the two words here, so its length of 4 is enough to pick
      // True.
      result->boolVal = text.size() == 4 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  // Strings that are neither word arrive here too and are read whole, without the trimming above.
  Number value;
  const HRESULT hr = ReadNumber(view, &value);
  if (FAILED(hr)) return hr;
  result->boolVal = number::IsNonZero(value) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToBstr(const VARIANT& view, USHORT flags, VARIANT* result) {
  std::u16string text;
  // Without VARIANT_ALPHABOOL a boolean goes on to the number branch and is formatted from -1 or
  // 0.
  if (view.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL) != 0) {
    text = view.boolVal != 0 ? u"True" : u"False";
  } else if (view.vt == VT_EMPTY) {
    text.clear();
  } else if (view.vt == VT_DATE || view.vt == VT_BSTR) {
    return DISP_E_TYPEMISMATCH;  // dates have no text form here; strings were copied already
  } else {
    Number value;
    const HRESULT hr = ReadNumber(view, &value);
    if (FAILED(hr)) return hr;
    // Both real types arrive as a Number made by FromReal, so the flag is what tells Format that
    // the source was a VT_R4.
    text = number::Format(value, view.vt == VT_R4);
  }
  result->vt = VT_BSTR;
  // Empty text still gives an allocated, empty string, so null can only mean that memory ran out.
  result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return result->bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT ToObject(const VARIANT& view, VARTYPE type, VARIANT* result) {
  if (!IsObjectType(view.vt)) return DISP_E_TYPEMISMATCH;
  // A null reference just changes its type; there is no object to ask.
  if (view.punkVal == nullptr) {
    result->vt = type;
    result->punkVal = nullptr;
    return S_OK;
  }
  void* object = nullptr;
  // QueryInterface hands back a counted reference, which result takes over without another AddRef.
  const HRESULT hr =
      view.punkVal->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  result->vt = type;
  result->punkVal = static_cast<IUnknown*>(object);
  return S_OK;
}

// Declared early because Convert and ConvertObjectValue call each other.
HRESULT Convert(const VARIANT& view, USHORT flags, VARTYPE type, VARIANT* result);

// An object converts through the value of its default property.
HRESULT ConvertObjectValue(const VARIANT& view, USHORT flags, VARTYPE type, VARIANT* result) {
  if ((flags & VARIANT_NOVALUEPROP) != 0 || view.punkVal == nullptr) return DISP_E_TYPEMISMATCH;
  IDispatch* dispatch = nullptr;
  if (view.vt == VT_DISPATCH) {
    dispatch = view.pdispVal;
    // Matches the reference QueryInterface gives in the other branch, so one Release below serves
    // both, and the object stays alive during the call.
    dispatch->AddRef();
  } else if (FAILED(view.punkVal->QueryInterface(IID_IDispatch,
                                                 reinterpret_cast<void**>(&dispatch)))) {
    return DISP_E_TYPEMISMATCH;
  }
  DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                &noArguments, &value, nullptr, nullptr);
  dispatch->Release();
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  VARIANT valueView;
  // The property may answer with a reference. The view borrows from value, so value is cleared
  // only after Convert has built its own result.
  hr = ondrel::com::Dereference(value, &valueView);
  // The value itself is not asked for its value again: the walk ends here.
  if (SUCCEEDED(hr)) hr = Convert(valueView, flags | VARIANT_NOVALUEPROP, type, result);
  VariantClear(&value);
  return hr;
}

HRESULT Convert(const VARIANT& view, USHORT flags, VARTYPE type, VARIANT* result) {
  // Equal types are copied before anything else, which is how VT_NULL, VT_ERROR, VT_CY and VT_DATE
  // reach their own type although no conversion makes them. ToBstr relies on this for strings.
  if (view.vt == type) return CopyValue(result, view);
  // Must precede the test on the source: an object asked for another interface is queried, not
  // read through its default property.
  if (type == VT_DISPATCH || type == VT_UNKNOWN) return ToObject(view, type, result);
  if (IsObjectType(view.vt)) return ConvertObjectValue(view, flags, type, result);
  if (const WholeRange* range = WholeRangeOf(type)) return ToWhole(view, *range, result);
  switch (type) {
    case VT_R4:
    case VT_R8:
      return ToReal(view, type, result);
    case VT_BOOL:
      return ToBool(view, result);
    case VT_BSTR:
      return ToBstr(view, flags, result);
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_BADVARTYPE;  // currency and dates are not made by conversion
  }
}

}  // namespace

HRESULT ondrel::com::Dereference(const VARIANT& source, VARIANT* view) {
  return DereferenceFrom(&source, view, 0);
}

extern "C" {

// Overwrites without releasing, so it suits only a variant that owns nothing or whose contents
// have been taken over, as in VariantClear.
void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->ullVal = 0;
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  // A variant of an invalid type is left as it is; Replace passes this failure on.
  if (!IsValidType(value->vt)) return DISP_E_BADVARTYPE;
  const VARIANT old = *value;
  VariantInit(value);
  // A VT_BYREF type matches neither branch, so what it refers to is left alone.
  if (old.vt == VT_BSTR) {
    SysFreeString(old.bstrVal);
  } else if (IsObjectType(old.vt) && old.punkVal != nullptr) {
    old.punkVal->Release();
  }
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (destination == source) return S_OK;
  if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  // References are copied as references: a VT_BYREF | VT_I4 source leaves both variants pointing
  // to the same number.
  const HRESULT hr = CopyValue(&result, *source);
  if (FAILED(hr)) return hr;
  return Replace(destination, &result);
}

HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
  // A value copied onto itself needs no work, but a reference does: a VT_BYREF | VT_BSTR variant
  // given as both arguments ends as a VT_BSTR that owns its copy.
  if (destination == source && (source->vt & VT_BYREF) == 0) return S_OK;
  VARIANT view;
  HRESULT hr = ondrel::com::Dereference(*source, &view);
  if (FAILED(hr)) return hr;
  VARIANT result;
  hr = CopyValue(&result, view);
  if (FAILED(hr)) return hr;
  return Replace(destination, &result);
}

HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE type) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
  // References are refused as targets, since a conversion always makes a value.
  if (!IsValueType(type)) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = ondrel::com::Dereference(*source, &view);
  if (FAILED(hr)) return hr;
  VARIANT result;
  // Needed because the failure path clears result, whatever point Convert reached.
  VariantInit(&result);
  try {
    hr = Convert(view, flags, type, &result);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  return Replace(destination, &result);
}

}  // extern "C"
