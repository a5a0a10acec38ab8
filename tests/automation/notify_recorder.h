// tests/automation/notify_recorder.h: NotifyRecorder, a host's notification object for the
// server object tests. It records the name of every event it hears, in order, and runs
// the hook a test sets for UserLogin, UserLogout or UserCommand (to judge credentials,
// release the server or stop it inside an event). Its IDispatch side is never used by
// the engine, which calls the function table. Counted in its own module counter, so the
// component's count stays the component's. Test thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ondrel/ondrel.h"
#include "platform/com/object_base.h"

namespace ondrel::test {

inline com::ModuleCounter& HostObjectCounter() {
  static com::ModuleCounter counter;
  return counter;
}

class NotifyRecorder final : public com::ObjectBase<NotifyRecorder, IOndrelObjNotify> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<NotifyRecorder, IOndrelObjNotify>(IID_IOndrelObjNotify),
      com::InterfaceOf<NotifyRecorder, IOndrelObjNotify>(IID_IDispatch)};

  NotifyRecorder() = default;

  std::vector<std::string> events;
  std::function<void(IFtpUser*, VARIANT_BOOL*, BSTR*)> onUserLogin;
  std::function<void(IFtpUser*)> onUserLogout;
  std::function<void(IFtpUser*, BSTR*, BSTR*, VARIANT_BOOL*)> onUserCommand;
  HRESULT userLoginAnswer = S_OK;  // what UserLogin returns after its hook

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT UserLogin(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message) override {
    events.push_back("UserLogin");
    if (onUserLogin) onUserLogin(user, cancel, message);
    return userLoginAnswer;
  }
  HRESULT UserLogout(IFtpUser* user) override {
    events.push_back("UserLogout");
    if (onUserLogout) onUserLogout(user);
    return S_OK;
  }
  HRESULT Debug(IFtpUser*, BSTR) override { return Heard("Debug"); }
  HRESULT ChangeDir(IFtpUser*, BSTR, VARIANT_BOOL*, BSTR*) override { return Heard("ChangeDir"); }
  HRESULT MakeDir(IFtpUser*, BSTR, VARIANT_BOOL*, BSTR*) override { return Heard("MakeDir"); }
  HRESULT RemoveDir(IFtpUser*, BSTR, VARIANT_BOOL*, BSTR*) override { return Heard("RemoveDir"); }
  HRESULT DeleteFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override {
    return Heard("DeleteFile");
  }
  HRESULT RenameFile(IFtpUser*, BSTR, BSTR, VARIANT_BOOL*, BSTR*) override {
    return Heard("RenameFile");
  }
  HRESULT PutFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override { return Heard("PutFile"); }
  HRESULT GetFile(IFtpUser*, BSTR*, VARIANT_BOOL*, BSTR*) override { return Heard("GetFile"); }
  HRESULT TransferFinished(IFtpUser*, BSTR, FtpDirectionEnum, VARIANT_BOOL) override {
    return Heard("TransferFinished");
  }
  HRESULT DirItem(IFtpUser*, BSTR*, LONG) override { return Heard("DirItem"); }
  HRESULT SiteCommand(IFtpUser*, VARIANT_BOOL*, BSTR*) override { return Heard("SiteCommand"); }
  HRESULT UnrecognizedCommand(IFtpUser*, VARIANT_BOOL*, BSTR*, BSTR*) override {
    return Heard("UnrecognizedCommand");
  }
  HRESULT UserCommand(IFtpUser* user, BSTR* command, BSTR* parameters,
                      VARIANT_BOOL* cancel) override {
    events.push_back("UserCommand");
    if (onUserCommand) onUserCommand(user, command, parameters, cancel);
    return S_OK;
  }

 private:
  ~NotifyRecorder() override = default;

  HRESULT Heard(const char* name) {
    events.push_back(name);
    return S_OK;
  }
};

}  // namespace ondrel::test
