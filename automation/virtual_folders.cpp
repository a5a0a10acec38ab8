// automation/virtual_folders.cpp: the collection's list. A folder leaves the list before
// its reference is dropped, because the drop may destroy the folder and release its Tag,
// which can run host code that uses this collection again.
#include "automation/virtual_folders.h"

#include <new>
#include <utility>

#include "automation/virtual_folder.h"

namespace ondrel::automation {
namespace {

// Whether a path argument holds a string (by value, by reference, or in a variant passed
// by reference), and which.
bool StringArgument(const VARIANT& path, BSTR* text) noexcept {
  if (path.vt == VT_BSTR) {
    *text = path.bstrVal;
    return true;
  }
  if (path.vt == (VT_BYREF | VT_BSTR) && path.pbstrVal != nullptr) {
    *text = *path.pbstrVal;
    return true;
  }
  if (path.vt == (VT_BYREF | VT_VARIANT) && path.pvarVal != nullptr &&
      path.pvarVal->vt == VT_BSTR) {
    *text = path.pvarVal->bstrVal;
    return true;
  }
  return false;
}

}  // namespace

HRESULT CreateVirtualFoldersInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                                     void** object) noexcept {
  return com::Create<VirtualFolders>(module, outer, iid, object);
}

HRESULT VirtualFolders::get_Count(SHORT* value) {
  if (value == nullptr) return E_POINTER;
  *value = static_cast<SHORT>(folders_.size());
  return S_OK;
}

HRESULT VirtualFolders::RemoveAll() {
  std::vector<com::ComPtr<IVirtualFolder>> leaving;
  leaving.swap(folders_);
  for (com::ComPtr<IVirtualFolder>& folder : leaving) folder.Reset();
  return S_OK;
}

HRESULT VirtualFolders::get_Item(SHORT index, IVirtualFolder** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (index < 0 || static_cast<std::size_t>(index) >= folders_.size()) return E_INVALIDARG;
  return folders_[static_cast<std::size_t>(index)].CopyTo(result);
}

HRESULT VirtualFolders::Remove(SHORT index) {
  if (index < 0 || static_cast<std::size_t>(index) >= folders_.size()) return S_OK;
  const auto position = folders_.begin() + index;
  com::ComPtr<IVirtualFolder> leaving = std::move(*position);
  folders_.erase(position);
  leaving.Reset();
  return S_OK;
}

HRESULT VirtualFolders::Add(BSTR name, VARIANT sourcePath, VARIANT destinationPath,
                            IVirtualFolder** result) {
  if (result != nullptr) *result = nullptr;
  com::ComPtr<VirtualFolder> folder;
  HRESULT hr = com::MakeObject<VirtualFolder>(Counter(), &folder);
  if (FAILED(hr)) return hr;
  BSTR text = nullptr;
  if (StringArgument(sourcePath, &text)) hr = folder->put_SourcePath(text);
  if (SUCCEEDED(hr) && StringArgument(destinationPath, &text)) {
    hr = folder->put_DestinationPath(text);
  }
  if (SUCCEEDED(hr)) hr = folder->put_Name(name);
  if (FAILED(hr)) return hr;
  try {
    folders_.emplace_back(folder);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (result != nullptr) *result = folder.Detach();
  return S_OK;
}

}  // namespace ondrel::automation
