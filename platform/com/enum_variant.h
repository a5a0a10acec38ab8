// platform/com/enum_variant.h: snapshot enumerators of variants (IEnumVARIANT), as a
// collection's _NewEnum hands out. The enumerator keeps its own copies of the variants
// (strings copied, object references added) until its last clone goes, so the collection
// may change or vanish meanwhile. Never throws; the enumerator belongs to one thread at a time.
#pragma once

#include <cstddef>

#include "ondrel/com.h"
#include "platform/com/object_base.h"

namespace ondrel::com {

// An enumerator over copies of items[0..count), counted in counter. E_POINTER for a null
// result (or null items with a count), E_OUTOFMEMORY without memory; *result is null then.
HRESULT CreateEnumVariant(ModuleCounter& counter, const VARIANT* items, std::size_t count,
                          IEnumVARIANT** result) noexcept;
// The same, counted among the runtime's own objects.
HRESULT CreateEnumVariant(const VARIANT* items, std::size_t count, IEnumVARIANT** result) noexcept;

}  // namespace ondrel::com
