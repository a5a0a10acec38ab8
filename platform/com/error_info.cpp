// platform/com/error_info.cpp: the error object (ICreateErrorInfo to fill in, IErrorInfo to
// read), the calling thread's current error information, and the ReportError helpers.
// Each thread keeps at most one error object; GetErrorInfo hands it over and leaves none.
// Error objects count in the runtime's own counter and may move between threads.
#include "platform/com/error_info.h"

#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object_base.h"

namespace ondrel::com {
namespace {

class ErrorInfo final : public ObjectBase<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
 public:
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<ErrorInfo, IErrorInfo>(IID_IErrorInfo),
      InterfaceOf<ErrorInfo, ICreateErrorInfo>(IID_ICreateErrorInfo),
  };

  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return CopyOut(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return CopyOut(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return CopyOut(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (helpContext == nullptr) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override { return Store(source, &source_); }
  HRESULT SetDescription(LPOLESTR description) override {
    return Store(description, &description_);
  }
  HRESULT SetHelpFile(LPOLESTR helpFile) override { return Store(helpFile, &helpFile_); }
  HRESULT SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

 private:
  // A fresh copy for the caller, who frees it; a text never set comes out null.
  static HRESULT CopyOut(const BString& text, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    BString copy = BString::Copy(text.Get());
    if (copy.IsNull() && !text.IsNull()) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    *out = copy.Detach();
    return S_OK;
  }
  static HRESULT Store(LPOLESTR text, BString* field) {
    BString copy = BString::Adopt(SysAllocString(text));
    if (copy.IsNull() && text != nullptr) return E_OUTOFMEMORY;
    *field = std::move(copy);
    return S_OK;
  }

  GUID guid_ = GUID_NULL;
  BString source_;
  BString description_;
  BString helpFile_;
  DWORD helpContext_ = 0;
};

// The calling thread's current error information.
thread_local ComPtr<IErrorInfo> currentErrorInfo;

HRESULT Report(LPOLESTR source, REFIID iid, const char* descriptionUtf8, HRESULT code) {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.Put()))) {
    SetErrorInfo(0, nullptr);  // stale information must not pass for this failure
    return code;
  }
  const BString description = BString::FromUtf8(descriptionUtf8 == nullptr ? "" : descriptionUtf8);
  create->SetGUID(iid);
  create->SetDescription(description.Get());
  if (source != nullptr && source[0] != 0) create->SetSource(source);
  SetErrorInfo(0, create.As<IErrorInfo>(IID_IErrorInfo).Get());
  return code;
}

}  // namespace

HRESULT ReportError(REFCLSID source, REFIID iid, const char* descriptionUtf8,
                    HRESULT code) noexcept {
  LPOLESTR progId = nullptr;
  if (FAILED(ProgIDFromCLSID(source, &progId))) progId = nullptr;
  const HRESULT result = Report(progId, iid, descriptionUtf8, code);
  CoTaskMemFree(progId);
  return result;
}

HRESULT ReportErrorWithSource(const char* sourceUtf8, REFIID iid, const char* descriptionUtf8,
                              HRESULT code) noexcept {
  const BString source = BString::FromUtf8(sourceUtf8 == nullptr ? "" : sourceUtf8);
  return Report(source.Get(), iid, descriptionUtf8, code);
}

}  // namespace ondrel::com

extern "C" {

HRESULT SetErrorInfo(ULONG /*reserved*/, IErrorInfo* info) {
  // The old object goes after the new one is in place, so that its release sees the
  // thread's information already replaced.
  ondrel::com::ComPtr<IErrorInfo> old = std::move(ondrel::com::currentErrorInfo);
  ondrel::com::currentErrorInfo = ondrel::com::ComPtr<IErrorInfo>(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG /*reserved*/, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = ondrel::com::currentErrorInfo.Detach();
  return *info != nullptr ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  return ondrel::com::Create<ondrel::com::ErrorInfo>(ondrel::com::RuntimeObjectCounter(), nullptr,
                                                     IID_ICreateErrorInfo,
                                                     reinterpret_cast<void**>(info));
}

}  // extern "C"
