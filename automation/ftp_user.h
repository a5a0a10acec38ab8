// automation/ftp_user.h: CFtpUser, one client as the host sees it and the place where the
// engine keeps part of that client's state: name, password, address, root and current
// directory, byte counters, state, current file, a free Tag and its own virtual folders.
// Kill, SendText, AbortTransfer, Index and RealDirectory find the client's connection in
// the thread's live connection list and succeed doing nothing without one; Kill, SendText
// and AbortTransfer may reach the host (UserLogout, TransferFinished) and so end the
// connection. Apartment object: host thread only.
#pragma once

#include <array>
#include <cstddef>

#include "automation/type_library.h"
#include "ondrel/ondrel.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/object_base.h"
#include "server/live_connection.h"

namespace ondrel::automation {

// The byte limits of the user object's texts, terminator not counted. A put keeps the
// longest prefix that fits without cutting a UTF-8 sequence.
constexpr std::size_t kUserPathBytes =
    260;  // CurrentDirectory, CurrentFilename, RootDirectory, Hostname
constexpr std::size_t kUserNameBytes = 20;       // Name
constexpr std::size_t kUserPasswordBytes = 100;  // Password
// The longest text SendText sends; CR LF follows, so the line holds at most 1023 bytes.
constexpr std::size_t kSendTextBytes = 1021;

// Makes a user object (the class factory's and the engine's way); its VirtualFolders
// collection is made with it. E_OUTOFMEMORY, or the collection's failure, leaves *object null.
HRESULT CreateFtpUserInstance(com::ModuleCounter& module, IUnknown* outer, REFIID iid,
                              void** object) noexcept;

class CFtpUser final
    : public com::ObjectBase<CFtpUser, com::DispatchImpl<IFtpUser2, &FtpUser2Description>,
                             ISupportErrorInfo> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<CFtpUser, IFtpUser>(IID_IFtpUser, true),
      com::InterfaceOf<CFtpUser, IFtpUser2>(IID_IFtpUser2, true),
      com::InterfaceOf<CFtpUser, IFtpUser>(IID_IDispatch),
      com::InterfaceOf<CFtpUser, ISupportErrorInfo>(IID_ISupportErrorInfo)};

  CFtpUser() noexcept;
  HRESULT FinalConstruct() noexcept;

  // The numbers: plain fields, any value stored.
  HRESULT get_BytesSent(LONG* value) override;
  HRESULT put_BytesSent(LONG value) override;
  HRESULT get_BytesReceived(LONG* value) override;
  HRESULT put_BytesReceived(LONG value) override;
  HRESULT get_ConnectTime(LONG* value) override;
  HRESULT put_ConnectTime(LONG value) override;
  HRESULT get_BytesTransferred(LONG* value) override;
  HRESULT put_BytesTransferred(LONG value) override;
  HRESULT get_State(FtpStatesEnum* value) override;
  HRESULT put_State(FtpStatesEnum value) override;

  // The texts: a null string counts as empty; puts cut to the field's limit.
  HRESULT get_CurrentDirectory(BSTR* value) override;
  HRESULT put_CurrentDirectory(BSTR value) override;
  HRESULT get_Name(BSTR* value) override;
  HRESULT put_Name(BSTR value) override;
  HRESULT get_Password(BSTR* value) override;
  HRESULT put_Password(BSTR value) override;
  HRESULT get_Hostname(BSTR* value) override;
  HRESULT put_Hostname(BSTR value) override;
  HRESULT get_RootDirectory(BSTR* value) override;
  HRESULT put_RootDirectory(BSTR value) override;
  // Reads empty unless State is FtpStateReceiving or FtpStateSending.
  HRESULT get_CurrentFilename(BSTR* value) override;
  HRESULT put_CurrentFilename(BSTR value) override;

  // A put stores a copy of the value, a reference followed to what it points at.
  HRESULT get_Tag(VARIANT* value) override;
  HRESULT put_Tag(VARIANT value) override;
  // The same collection object every time.
  HRESULT get_VirtualFolders(IVirtualFolders** value) override;

  // The acts on the client, through its connection when there is one.
  HRESULT Kill() override;
  HRESULT SendText(BSTR text) override;
  HRESULT AbortTransfer() override;
  // Left unset without a connection.
  HRESULT get_Index(SHORT* value) override;
  // path: a string by value or by reference; anything else means the current directory.
  // Left unset without a connection and for a path the mapping refuses.
  HRESULT RealDirectory(VARIANT path, BSTR* result) override;
  // IFtpUser2: the connection's protection (0, 1 or 2), asked of the connection each
  // time; 0 without one.
  HRESULT get_Protected(SHORT* value) override;

 private:
  ~CFtpUser() override;

  // The position (1 to Count) of the live entry that names this object, or 0.
  std::size_t FindPosition() const;
  // The connection of that entry, or null.
  server::LiveConnection* FindConnection() const;

  LONG bytesSent_ = 0;
  LONG bytesReceived_ = 0;
  LONG connectTime_ = 0;
  LONG bytesTransferred_ = 0;
  FtpStatesEnum state_ = FtpStateAuthorizing;
  std::array<char, kUserPathBytes + 1> currentDirectory_{};
  std::array<char, kUserPathBytes + 1> currentFilename_{};
  std::array<char, kUserPathBytes + 1> rootDirectory_{};
  std::array<char, kUserPathBytes + 1> hostname_{};
  std::array<char, kUserNameBytes + 1> name_{};
  std::array<char, kUserPasswordBytes + 1> password_{};
  VARIANT tag_;
  com::ComPtr<IVirtualFolders> virtualFolders_;
};

}  // namespace ondrel::automation
