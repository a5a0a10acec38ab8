// automation/virtual_folder.cpp: the folder's strings and Tag. Strings are kept as the
// host gave them, null included; every get and put copies, so the host and the folder
// never share a string.
#include "automation/virtual_folder.h"

#include <utility>

namespace ondrel::automation {
namespace {

HRESULT GetCopy(const com::BString& field, BSTR* value) noexcept {
  if (value == nullptr) return E_POINTER;
  com::BString copy = com::BString::Copy(field.Get());
  if (copy.IsNull() && !field.IsNull()) return E_OUTOFMEMORY;
  *value = copy.Detach();
  return S_OK;
}

HRESULT PutCopy(com::BString& field, BSTR value) noexcept {
  com::BString copy = com::BString::Copy(value);
  if (copy.IsNull() && value != nullptr) return E_OUTOFMEMORY;
  field = std::move(copy);
  return S_OK;
}

}  // namespace

HRESULT CreateVirtualFolderInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                                    void** object) noexcept {
  return com::Create<VirtualFolder>(module, outer, iid, object);
}

VirtualFolder::VirtualFolder() noexcept { VariantInit(&tag_); }

VirtualFolder::~VirtualFolder() { VariantClear(&tag_); }

HRESULT VirtualFolder::get_Name(BSTR* value) { return GetCopy(name_, value); }
HRESULT VirtualFolder::put_Name(BSTR value) { return PutCopy(name_, value); }
HRESULT VirtualFolder::get_SourcePath(BSTR* value) { return GetCopy(sourcePath_, value); }
HRESULT VirtualFolder::put_SourcePath(BSTR value) { return PutCopy(sourcePath_, value); }
HRESULT VirtualFolder::get_DestinationPath(BSTR* value) { return GetCopy(destinationPath_, value); }
HRESULT VirtualFolder::put_DestinationPath(BSTR value) { return PutCopy(destinationPath_, value); }

HRESULT VirtualFolder::get_Tag(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  return VariantCopy(value, &tag_);
}

HRESULT VirtualFolder::put_Tag(VARIANT value) {
  VARIANT copy;
  VariantInit(&copy);
  const HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  // The old value goes only once the new one is in place: releasing it may run host
  // code, which then already sees the new Tag.
  VARIANT old = tag_;
  tag_ = copy;
  VariantClear(&old);
  return S_OK;
}

}  // namespace ondrel::automation
