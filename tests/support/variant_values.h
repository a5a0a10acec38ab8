// tests/support/variant_values.h: the argument variants that tests of late-bound calls
// build by hand. None of them owns anything: a number, a flag and the missing-optional
// marker hold no resource, and Text borrows its string.
#pragma once

#include "ondrel/com.h"
#include "platform/com/bstring.h"

namespace ondrel::test {

inline VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// What a caller passes for an optional argument it leaves out.
inline VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// The caller keeps text alive while the variant is used, and never clears the variant.
inline VARIANT Text(const com::BString& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text.Get();
  return v;
}

}  // namespace ondrel::test
