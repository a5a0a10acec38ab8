// platform/com/error_info.h: helpers for members that refuse a call with rich error
// information. The flat SetErrorInfo/GetErrorInfo/CreateErrorInfo of ondrel/com.h keep one
// error object per thread; these helpers fill one in and store it. They never throw and
// reach no host code: the error object is only stored, never called back.
#pragma once

#include "ondrel/com.h"

namespace ondrel::com {

// Stores an error object for the calling thread with the description, the programmatic
// identifier registered for source as its source (none when the class is not registered),
// and iid as its interface identifier, then returns code. When the object cannot be made
// the thread's error information is cleared and code is still returned.
HRESULT ReportError(REFCLSID source, REFIID iid, const char* descriptionUtf8,
                    HRESULT code) noexcept;

// The same with the source given as text (null or empty: no source).
HRESULT ReportErrorWithSource(const char* sourceUtf8, REFIID iid, const char* descriptionUtf8,
                              HRESULT code) noexcept;

}  // namespace ondrel::com
