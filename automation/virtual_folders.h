// automation/virtual_folders.h: VirtualFolders, the ordered collection of virtual folders
// that the server object and every user object own. Add makes each folder itself; the
// collection holds one reference on each, oldest first. The engine uses it through
// IVirtualFolders (RemoveAll, Item, Add). No locks: one thread at a time. Remove and
// RemoveAll may run host code (a folder's Tag released), and the collection is
// consistent whenever that happens.
#pragma once

#include <vector>

#include "automation/type_library.h"
#include "ondrel/ondrel.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/object_base.h"

namespace ondrel::automation {

// Makes an empty collection (the class factory's, the server's and each user's way);
// E_OUTOFMEMORY leaves *object null.
HRESULT CreateVirtualFoldersInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                                     void** object) noexcept;

class VirtualFolders final
    : public com::ObjectBase<VirtualFolders,
                             com::DispatchImpl<IVirtualFolders, &VirtualFoldersDescription>,
                             ISupportErrorInfo> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<VirtualFolders, IVirtualFolders>(IID_IVirtualFolders, true),
      com::InterfaceOf<VirtualFolders, IVirtualFolders>(IID_IDispatch),
      com::InterfaceOf<VirtualFolders, ISupportErrorInfo>(IID_ISupportErrorInfo)};

  VirtualFolders() noexcept = default;

  // The number of folders, as its low 16 bits.
  HRESULT get_Count(SHORT* value) override;
  // Drops every folder, first to last. Always succeeds.
  HRESULT RemoveAll() override;
  // The folder at the zero-based index, with a reference of the caller's own.
  // E_POINTER for a null result place, E_INVALIDARG for an index outside the list.
  HRESULT get_Item(SHORT index, IVirtualFolder** result) override;
  // Drops the folder at the index; the later ones move down. Outside the list nothing
  // happens. Always succeeds.
  HRESULT Remove(SHORT index) override;
  // Makes a folder named name and appends it. Each path is taken when its variant holds
  // a string by value, by reference, or in a variant passed by reference; anything else,
  // an omitted argument included, leaves it null. *result (when asked for) receives the
  // folder with a reference of its own. E_OUTOFMEMORY changes nothing.
  HRESULT Add(BSTR name, VARIANT sourcePath, VARIANT destinationPath,
              IVirtualFolder** result) override;

 private:
  ~VirtualFolders() override = default;

  std::vector<com::ComPtr<IVirtualFolder>> folders_;
};

}  // namespace ondrel::automation
