// automation/virtual_folder.h: VirtualFolder, one local directory grafted into a user's
// tree: its Name, SourcePath and DestinationPath (automation strings, possibly null,
// which counts as empty) and a free Tag. Nothing checks the values. The object takes no
// locks: it is used from one thread at a time. Releasing the Tag may run host code.
#pragma once

#include "automation/type_library.h"
#include "ondrel/ondrel.h"
#include "platform/com/bstring.h"
#include "platform/com/dispatch.h"
#include "platform/com/object_base.h"

namespace ondrel::automation {

// Makes a folder (the class factory's way); E_OUTOFMEMORY leaves *object null.
HRESULT CreateVirtualFolderInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                                    void** object) noexcept;

class VirtualFolder final
    : public com::ObjectBase<VirtualFolder,
                             com::DispatchImpl<IVirtualFolder, &VirtualFolderDescription>,
                             ISupportErrorInfo> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<VirtualFolder, IVirtualFolder>(IID_IVirtualFolder, true),
      com::InterfaceOf<VirtualFolder, IVirtualFolder>(IID_IDispatch),
      com::InterfaceOf<VirtualFolder, ISupportErrorInfo>(IID_ISupportErrorInfo)};

  VirtualFolder() noexcept;

  // A get hands out a copy (null stays null); a put stores a copy of the given string.
  // E_POINTER for a null result place, E_OUTOFMEMORY when the copy cannot be made (the
  // stored value then stays as it was).
  HRESULT get_Name(BSTR* value) override;
  HRESULT put_Name(BSTR value) override;
  HRESULT get_SourcePath(BSTR* value) override;
  HRESULT put_SourcePath(BSTR value) override;
  HRESULT get_DestinationPath(BSTR* value) override;
  HRESULT put_DestinationPath(BSTR value) override;

  // get copies the stored value into *value; put stores a copy of value with a reference
  // followed (VT_BYREF gives the value it points at) and then releases the old one.
  HRESULT get_Tag(VARIANT* value) override;
  HRESULT put_Tag(VARIANT value) override;

 private:
  ~VirtualFolder() override;

  com::BString name_;
  com::BString sourcePath_;
  com::BString destinationPath_;
  VARIANT tag_;
};

}  // namespace ondrel::automation
