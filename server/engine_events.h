// server/engine_events.h: the events the engine raises towards its host, one call per
// event with the arguments of the host's notification interface (by-reference
// arguments as addresses of the caller's variables). The server object's event source
// implements it and delivers each call to the notification object or to the advised
// sinks. Every call runs host code that may re-enter the engine (Kill, Stop, pumping):
// callers note liveId first and run the liveness test afterwards. Host thread only.
#pragma once

#include "ondrel/ondrel.h"

namespace ondrel::server {

class EngineEvents {
 public:
  // Whether any channel is attached (a notification object or at least one sink); a
  // login is refused without one.
  virtual bool HasChannel() const = 0;

  virtual void FireUserLogin(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FireUserLogout(IFtpUser* user) = 0;
  virtual void FireDebug(IFtpUser* user, BSTR message) = 0;
  virtual void FireChangeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FireMakeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FireRemoveDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FireDeleteFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FireRenameFile(IFtpUser* user, BSTR oldFilename, BSTR newFilename,
                              VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FirePutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FireGetFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) = 0;
  virtual void FireTransferFinished(IFtpUser* user, BSTR filename, FtpDirectionEnum direction,
                                    VARIANT_BOOL successful) = 0;
  virtual void FireDirItem(IFtpUser* user, BSTR* fileinfo, LONG filesLeft) = 0;
  virtual void FireSiteCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command) = 0;
  virtual void FireUnrecognizedCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command,
                                       BSTR* parameters) = 0;
  virtual void FireUserCommand(IFtpUser* user, BSTR* command, BSTR* parameters,
                               VARIANT_BOOL* cancel) = 0;

 protected:
  ~EngineEvents() = default;
};

}  // namespace ondrel::server
