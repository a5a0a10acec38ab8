// platform/com/variant_view.h: Dereference, the one way the object runtime reads through a
// variant's references, shared by the variant functions and the dispatch engine. The view
// borrows what the source points at: it owns nothing and must not be cleared. Any thread,
// no shared state.
#pragma once

#include "ondrel/com.h"

namespace ondrel::com {

// A shallow by-value view of what source holds, its references followed: a reference to a
// variant that itself holds a reference is followed once more, never further. S_OK with a
// view; DISP_E_BADVARTYPE for a type a variant cannot hold (or a decimal, which is not held
// by value here); E_INVALIDARG for a null reference or a reference to a variant that holds
// another reference to a variant. A source without a reference is its own view.
HRESULT Dereference(const VARIANT& source, VARIANT* view);

}  // namespace ondrel::com
