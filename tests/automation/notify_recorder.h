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
#include "server/engine_events.h"

namespace ondrel::test {

inline com::ModuleCounter& HostObjectCounter() {
  static com::ModuleCounter counter;
  return counter;
}

// The notification interface with every event noted by name through Heard, whose status
// the event returns; a recorder overrides the events a test hooks.
class NamedNotify : public IOndrelObjNotify {
 public:
#define ONDREL_EVENT(name, dispId, parameters, arguments, names) \
  HRESULT name parameters override {                             \
    server::IgnoreEventArguments arguments;                        \
    return Heard(#name);                                           \
  }
#include "ondrel/ondrel_events.def"

 protected:
  ~NamedNotify() = default;
  virtual HRESULT Heard(const char* event) = 0;
};

class NotifyRecorder final : public com::ObjectBase<NotifyRecorder, NamedNotify> {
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
  HRESULT UserCommand(IFtpUser* user, BSTR* command, BSTR* parameters,
                      VARIANT_BOOL* cancel) override {
    events.push_back("UserCommand");
    if (onUserCommand) onUserCommand(user, command, parameters, cancel);
    return S_OK;
  }

 private:
  ~NotifyRecorder() override = default;

  HRESULT Heard(const char* event) override {
    events.push_back(event);
    return S_OK;
  }
};

}  // namespace ondrel::test
