// ondrel/server.hpp: the component for C++20 hosts, header-only over the public
// interfaces. ondrel::Server owns one server object: it loads the module installed
// beside the runtime (or finds the class by its programmatic identifier when that is
// registered), offers the properties as typed setters and getters (strings in UTF-8,
// TimeOut as std::chrono::seconds, ports as int) and the events as std::function
// handlers with typed arguments. The wrapper is the server's notification object itself,
// so no host decodes automation arguments.
//
// Errors: every operation that can fail returns a std::error_code (empty on success):
// an HRESULT of the component in ondrel::hresult_category(), or a std::errc for a value
// the wrapper refuses before asking. Nothing here throws, with one exception: the
// constructor throws std::system_error when no server object can be made, since there
// is then no object to report on. Handlers may throw; an exception never reaches the
// component: it counts as a refusal for the login and is dropped for every other event.
//
// An unset handler keeps the component's default, as a host without a notification
// object sees it: an unset on_login refuses every login (nobody checks the credentials),
// every other event goes on as if nobody listened.
//
// start() makes the wrapper the server's NotificationObject, so sinks connected through
// the connection point (_IOndrelObjEvents) are no longer called; a handler may be set or
// replaced at any time, but not from inside itself.
//
// Like the component, everything here runs on the thread that made the server, which
// drives it with ondrel::run() or ondrel::pump() (the end of this file).
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "ondrel/msgloop.h"
#include "ondrel/ondrel.h"

namespace ondrel {

// ---- Errors -------------------------------------------------------------------------

// HRESULTs as error codes; the value is the HRESULT's bits.
class HresultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ondrel"; }
  std::string message(int value) const override {
    char text[32];
    std::snprintf(text, sizeof text, "HRESULT 0x%08X", static_cast<unsigned>(value));
    return text;
  }
};

inline const std::error_category& hresult_category() {
  static const HresultCategory category;
  return category;
}

// Success is the empty error code; a failed HRESULT keeps its bits.
inline std::error_code make_error_code_from(HRESULT status) {
  if (SUCCEEDED(status)) return std::error_code();
  return std::error_code(static_cast<int>(status), hresult_category());
}

namespace detail {

// UTF-8 and UTF-16 as the runtime converts them: each byte of an invalid UTF-8 sequence
// travels as a lone surrogate U+DC80..U+DCFF and comes back as the same byte, so names
// and passwords survive the round trip byte for byte.
inline std::size_t DecodeUtf8(std::string_view text, char32_t* codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return length;
}

inline void AppendUtf8(char32_t value, std::string* out) {
  if (value < 0x80) {
    out->push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (value >> 6)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (value >> 12)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (value >> 18)));
    out->push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

inline std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t value = 0;
    const std::size_t length = DecodeUtf8(text, &value);
    if (length == 0) {
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[0])));
      text.remove_prefix(1);
      continue;
    }
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    text.remove_prefix(length);
  }
  return out;
}

inline std::string Utf8FromUtf16(std::u16string_view text) {
  // Most text (names, listing lines) is ASCII: that leading run is copied in one pass.
  std::size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  std::string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == text.size()) return out;
  out.reserve(text.size() + (text.size() - ascii) * 2);
  for (std::size_t i = ascii; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
    if (isHigh && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00), &out);
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out.push_back(static_cast<char>(unit - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(0xFFFD, &out);  // any other lone surrogate has no bytes of its own
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

// The text of a BSTR (null counts as empty).
inline std::string Utf8Of(BSTR text) {
  if (text == nullptr) return std::string();
  return Utf8FromUtf16(std::u16string_view(text, SysStringLen(text)));
}

inline BSTR AllocateBstr(std::string_view text) {
  const std::u16string wide = Utf16FromUtf8(text);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// An optional text argument: empty (VT_EMPTY) for "", else a string the caller clears.
inline VARIANT OptionalText(std::string_view text) {
  VARIANT value;
  VariantInit(&value);
  if (!text.empty()) {
    value.vt = VT_BSTR;
    value.bstrVal = AllocateBstr(text);
  }
  return value;
}

// Replaces the engine's string behind a by-reference argument.
inline void ReplaceBstr(BSTR* place, std::string_view text) {
  if (place == nullptr) return;
  SysFreeString(*place);
  *place = AllocateBstr(text);
}

// One owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view text) : text_(AllocateBstr(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }
  BSTR Get() const { return text_; }
  BSTR* Put() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  std::string Utf8() const { return Utf8Of(text_); }

 private:
  BSTR text_ = nullptr;
};

// One owned interface reference.
template <typename Interface>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.held_, nullptr));
    return *this;
  }
  ~Ref() { Reset(); }
  // Takes over a reference the caller already owns.
  static Ref Adopt(Interface* object) {
    Ref ref;
    ref.held_ = object;
    return ref;
  }
  Interface* Get() const { return held_; }
  Interface* operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }
  // Releases what is held and returns the place for a creating call to fill.
  void** PutVoid() {
    Reset();
    return reinterpret_cast<void**>(&held_);
  }
  Interface** Put() {
    Reset();
    return &held_;
  }
  void Reset(Interface* replacement = nullptr) {
    if (Interface* old = std::exchange(held_, replacement)) old->Release();
  }

 private:
  Interface* held_ = nullptr;
};

// A text property read through getter; "" when it cannot be read.
template <typename Object>
std::string ReadText(Object* object, HRESULT (Object::*getter)(BSTR*)) {
  Bstr text;
  if (object == nullptr || FAILED((object->*getter)(text.Put()))) return std::string();
  return text.Utf8();
}

template <typename Object>
std::error_code WriteText(Object* object, HRESULT (Object::*setter)(BSTR), std::string_view value) {
  if (object == nullptr) return make_error_code_from(E_NOINTERFACE);
  const Bstr text(value);
  return make_error_code_from((object->*setter)(text.Get()));
}

// The directory of the loaded runtime, where an installation (and the build) keeps the
// component module beside it.
inline std::filesystem::path RuntimeDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&SysAllocString), &info) == 0 || info.dli_fname == nullptr) {
    return std::filesystem::path();
  }
  std::error_code failure;
  const std::filesystem::path runtime = std::filesystem::canonical(info.dli_fname, failure);
  return failure ? std::filesystem::path() : runtime.parent_path();
}

// Loads the component module once it is found; once loaded it announces its classes.
// The handle stays open for the life of the process, like the objects it makes. False
// when no candidate loads; reasons (when given) then gets each candidate's loader
// message, joined by "; ".
inline bool LoadComponentModule(std::string* reasons = nullptr) {
  const auto tried = [reasons](const char* path) {
    if (dlopen(path, RTLD_NOW | RTLD_LOCAL) != nullptr) return true;
    if (reasons != nullptr) {
      const char* reason = dlerror();
      if (!reasons->empty()) *reasons += "; ";
      *reasons += reason != nullptr ? reason : path;
    }
    return false;
  };
  const std::filesystem::path directory = RuntimeDirectory();
  if (!directory.empty() && tried((directory / "libondrel.so").c_str())) return true;
  return tried("libondrel.so");  // the loader's search path
}

// The longest root directory, announced address or listen address the server keeps; it
// would cut a longer one, so the wrapper refuses it instead.
inline constexpr std::size_t kLongestSettingBytes = 259;

}  // namespace detail

// ---- The user object ----------------------------------------------------------------

// One client as an event shows it. Holds a reference of its own, so a handler may keep
// a copy past the event (the object stays valid; the connection may be gone).
class User {
 public:
  explicit User(IFtpUser* user) : user_(user) {
    if (user_ != nullptr) user_->AddRef();
  }
  User(const User& other) : User(other.user_) {}
  User& operator=(const User&) = delete;
  ~User() {
    if (user_ != nullptr) user_->Release();
  }

  std::string name() const { return detail::ReadText(user_, &IFtpUser::get_Name); }
  // The password the client gave; read it in on_login, and clear your copy after use.
  std::string password() const { return detail::ReadText(user_, &IFtpUser::get_Password); }
  // The client's address, as the server writes it.
  std::string address() const { return detail::ReadText(user_, &IFtpUser::get_Hostname); }
  std::string current_directory() const {
    return detail::ReadText(user_, &IFtpUser::get_CurrentDirectory);
  }
  std::string root_directory() const { return detail::ReadText(user_, &IFtpUser::get_RootDirectory); }
  // The user's own root (a local directory), set in on_login to confine the user there.
  std::error_code set_root_directory(std::string_view directory) {
    return detail::WriteText(user_, &IFtpUser::put_RootDirectory, directory);
  }
  std::string current_filename() const {
    return detail::ReadText(user_, &IFtpUser::get_CurrentFilename);
  }
  std::int32_t bytes_sent() const { return ReadLong(&IFtpUser::get_BytesSent); }
  std::int32_t bytes_received() const { return ReadLong(&IFtpUser::get_BytesReceived); }
  std::int32_t bytes_transferred() const { return ReadLong(&IFtpUser::get_BytesTransferred); }
  std::int32_t connect_time() const { return ReadLong(&IFtpUser::get_ConnectTime); }
  FtpStatesEnum state() const {
    FtpStatesEnum value = FtpStateAuthorizing;
    if (user_ != nullptr) (void)user_->get_State(&value);
    return value;
  }
  int index() const {
    SHORT value = 0;
    if (user_ != nullptr) (void)user_->get_Index(&value);
    return value;
  }
  // Whether the control connection is under TLS (the user object's extension).
  bool is_protected() const {
    detail::Ref<IFtpUser2> extended;
    SHORT protection = 0;
    return user_ != nullptr && SUCCEEDED(user_->QueryInterface(IID_IFtpUser2, extended.PutVoid())) &&
           extended && SUCCEEDED(extended->get_Protected(&protection)) && protection != 0;
  }

  // Ends the client's connection.
  std::error_code kill() { return Call(&IFtpUser::Kill); }
  std::error_code abort_transfer() { return Call(&IFtpUser::AbortTransfer); }
  // Sends text to the client as one line: the server adds CR LF (and cuts a line longer
  // than 1021 characters); an empty text sends nothing.
  std::error_code send_text(std::string_view text) {
    return detail::WriteText(user_, &IFtpUser::SendText, text);
  }
  // The local path a client path maps to; the current directory's for an empty path.
  // "" when the path cannot be mapped.
  std::string real_directory(std::string_view path = {}) const {
    if (user_ == nullptr) return std::string();
    VARIANT argument = detail::OptionalText(path);
    detail::Bstr result;
    const HRESULT status = user_->RealDirectory(argument, result.Put());
    VariantClear(&argument);
    return SUCCEEDED(status) ? result.Utf8() : std::string();
  }

  // The interface itself, for what this class does not offer.
  IFtpUser* raw() const { return user_; }

 private:
  std::int32_t ReadLong(HRESULT (IFtpUser::*getter)(LONG*)) const {
    LONG value = 0;
    if (user_ != nullptr) (void)(user_->*getter)(&value);
    return value;
  }
  std::error_code Call(HRESULT (IFtpUser::*method)()) {
    if (user_ == nullptr) return make_error_code_from(E_NOINTERFACE);
    return make_error_code_from((user_->*method)());
  }

  IFtpUser* user_;
};

// ---- What a handler decides ---------------------------------------------------------
// Each wraps the engine's own by-reference variables for the length of one event; keep
// none past its handler.

// A request the host may refuse: refuse() sets Cancel, and a non-empty message is the
// reply the client sees in place of the server's own refusal.
class Decision {
 public:
  Decision(VARIANT_BOOL* cancel, BSTR* message) : cancel_(cancel), message_(message) {}
  void refuse(std::string_view message = {}) {
    if (cancel_ != nullptr) *cancel_ = VARIANT_TRUE;
    if (!message.empty()) detail::ReplaceBstr(message_, message);
  }
  bool is_refused() const { return cancel_ != nullptr && *cancel_ != VARIANT_FALSE; }

 private:
  VARIANT_BOOL* cancel_;
  BSTR* message_;
};

// on_login's decision. The login goes through unless refused.
class Login : public Decision {
 public:
  using Decision::Decision;
};

// A request on a file (RETR, STOR, APPE, DELE, MFMT): filename() is the client path as the
// client wrote it; set_filename() puts another client path, which the engine maps and uses
// instead, under the same confinement to the root.
class FileRequest : public Decision {
 public:
  FileRequest(BSTR* filename, VARIANT_BOOL* cancel, BSTR* message)
      : Decision(cancel, message), filename_(filename) {}
  std::string filename() const { return filename_ != nullptr ? detail::Utf8Of(*filename_) : ""; }
  void set_filename(std::string_view filename) { detail::ReplaceBstr(filename_, filename); }

 private:
  BSTR* filename_;
};

// One line of a listing about to be written, without its CR LF.
class DirItem {
 public:
  DirItem(BSTR* line, LONG filesLeft) : line_(line), filesLeft_(filesLeft) {}
  std::string line() const { return line_ != nullptr ? detail::Utf8Of(*line_) : ""; }
  void set_line(std::string_view line) { detail::ReplaceBstr(line_, line); }
  // Leaves the entry out of the listing.
  void hide() { set_line({}); }
  // How many of the directory's entries remain after this one.
  int files_left() const { return static_cast<int>(filesLeft_); }

 private:
  BSTR* line_;
  LONG filesLeft_;
};

// A command line (SITE, an unrecognised command, or every line in on_user_command).
// cancel(): for SITE and an unrecognised command, the host has answered (with
// User::send_text) and the engine sends no reply; for on_user_command, the line is
// dropped without a reply. The command and parameters may be rewritten (SITE has only
// its text, as command()).
class Command {
 public:
  Command(VARIANT_BOOL* cancel, BSTR* command, BSTR* parameters)
      : cancel_(cancel), command_(command), parameters_(parameters) {}
  std::string command() const { return command_ != nullptr ? detail::Utf8Of(*command_) : ""; }
  void set_command(std::string_view command) { detail::ReplaceBstr(command_, command); }
  std::string parameters() const {
    return parameters_ != nullptr ? detail::Utf8Of(*parameters_) : "";
  }
  void set_parameters(std::string_view parameters) { detail::ReplaceBstr(parameters_, parameters); }
  void cancel() {
    if (cancel_ != nullptr) *cancel_ = VARIANT_TRUE;
  }
  bool is_cancelled() const { return cancel_ != nullptr && *cancel_ != VARIANT_FALSE; }

 private:
  VARIANT_BOOL* cancel_;
  BSTR* command_;
  BSTR* parameters_;
};

enum class Direction { client_sent = FtpDirectionSend, client_received = FtpDirectionReceive };

// ---- Handlers -----------------------------------------------------------------------

// One handler per event of ondrel_events.def, in its order; each may stay empty.
struct Handlers {
  std::function<void(User&, Login&)> login;
  std::function<void(User&)> logout;
  std::function<void(User&, const std::string& message)> debug;
  std::function<void(User&, const std::string& directory, Decision&)> change_dir;
  std::function<void(User&, const std::string& directory, Decision&)> make_dir;
  std::function<void(User&, const std::string& directory, Decision&)> remove_dir;
  std::function<void(User&, FileRequest&)> delete_file;
  std::function<void(User&, const std::string& oldName, const std::string& newName, Decision&)>
      rename_file;
  std::function<void(User&, FileRequest&)> put_file;
  std::function<void(User&, FileRequest&)> get_file;
  std::function<void(User&, const std::string& filename, Direction, bool successful)>
      transfer_finished;
  std::function<void(User&, DirItem&)> dir_item;
  std::function<void(User&, Command&)> site_command;
  std::function<void(User&, Command&)> unrecognized_command;
  std::function<void(User&, Command&)> user_command;
  // MFMT: time is the new modification time, "YYYYMMDDHHMMSS" in UTC.
  std::function<void(User&, const std::string& time, FileRequest&)> set_file_time;
};

namespace detail {

// The notification object: each event becomes a call of its handler. Counted; the
// server keeps no reference on it, so its Server holds one for as long as it is set.
class Notifier final : public IOndrelObjNotify2 {
 public:
  Handlers handlers;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IOndrelObjNotify ||
        iid == IID_IOndrelObjNotify2) {
      *object = static_cast<IOndrelObjNotify2*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // The engine calls the function table only; the dispatch side knows no names.
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT UserLogin(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* message) override {
    Login login(cancel, message);
    // Nobody to check the credentials refuses, as with no notification object; so does
    // a check that broke.
    if (!handlers.login || !Deliver(handlers.login, user, login)) login.refuse();
    return S_OK;
  }
  HRESULT UserLogout(IFtpUser* user) override { return Fire(handlers.logout, user); }
  HRESULT Debug(IFtpUser* user, BSTR message) override {
    return Fire(handlers.debug, user, Utf8Of(message));
  }
  HRESULT ChangeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) override {
    Decision decision(cancel, message);
    return Fire(handlers.change_dir, user, Utf8Of(directory), decision);
  }
  HRESULT MakeDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) override {
    Decision decision(cancel, message);
    return Fire(handlers.make_dir, user, Utf8Of(directory), decision);
  }
  HRESULT RemoveDir(IFtpUser* user, BSTR directory, VARIANT_BOOL* cancel, BSTR* message) override {
    Decision decision(cancel, message);
    return Fire(handlers.remove_dir, user, Utf8Of(directory), decision);
  }
  HRESULT DeleteFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override {
    FileRequest request(filename, cancel, message);
    return Fire(handlers.delete_file, user, request);
  }
  HRESULT RenameFile(IFtpUser* user, BSTR oldFilename, BSTR newFilename, VARIANT_BOOL* cancel,
                     BSTR* message) override {
    Decision decision(cancel, message);
    return Fire(handlers.rename_file, user, Utf8Of(oldFilename), Utf8Of(newFilename), decision);
  }
  HRESULT PutFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override {
    FileRequest request(filename, cancel, message);
    return Fire(handlers.put_file, user, request);
  }
  HRESULT GetFile(IFtpUser* user, BSTR* filename, VARIANT_BOOL* cancel, BSTR* message) override {
    FileRequest request(filename, cancel, message);
    return Fire(handlers.get_file, user, request);
  }
  HRESULT TransferFinished(IFtpUser* user, BSTR filename, FtpDirectionEnum direction,
                           VARIANT_BOOL successful) override {
    return Fire(handlers.transfer_finished, user, Utf8Of(filename), static_cast<Direction>(direction),
                successful != VARIANT_FALSE);
  }
  HRESULT DirItem(IFtpUser* user, BSTR* fileinfo, LONG filesLeft) override {
    ondrel::DirItem item(fileinfo, filesLeft);
    return Fire(handlers.dir_item, user, item);
  }
  HRESULT SiteCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command) override {
    Command line(cancel, command, nullptr);
    return Fire(handlers.site_command, user, line);
  }
  HRESULT UnrecognizedCommand(IFtpUser* user, VARIANT_BOOL* cancel, BSTR* command,
                              BSTR* parameters) override {
    Command line(cancel, command, parameters);
    return Fire(handlers.unrecognized_command, user, line);
  }
  HRESULT UserCommand(IFtpUser* user, BSTR* command, BSTR* parameters, VARIANT_BOOL* cancel) override {
    Command line(cancel, command, parameters);
    return Fire(handlers.user_command, user, line);
  }
  HRESULT SetFileTime(IFtpUser* user, BSTR* filename, BSTR time, VARIANT_BOOL* cancel,
                      BSTR* message) override {
    FileRequest request(filename, cancel, message);
    return Fire(handlers.set_file_time, user, Utf8Of(time), request);
  }

 private:
  ~Notifier() = default;

  // Calls handler with the user object wrapped; false when it threw.
  template <typename Handler, typename... Arguments>
  static bool Deliver(const Handler& handler, IFtpUser* user, Arguments&&... arguments) {
    User wrapped(user);
    try {
      handler(wrapped, std::forward<Arguments>(arguments)...);
      return true;
    } catch (...) {
      return false;  // a host's exception must not unwind through the component
    }
  }
  template <typename Handler, typename... Arguments>
  static HRESULT Fire(const Handler& handler, IFtpUser* user, Arguments&&... arguments) {
    if (handler) (void)Deliver(handler, user, std::forward<Arguments>(arguments)...);
    return S_OK;
  }

  std::atomic<ULONG> references_{1};
};

}  // namespace detail

// ---- Handing work to the loop's thread -----------------------------------------------

// One thread's loop, named so that other threads can hand it work. Copyable and cheap;
// safe to use from any thread once made. A Loop made on a thread that has not run its
// loop yet gives it one (the runtime makes a thread's loop on first use).
class Loop {
 public:
  // The calling thread's loop; an empty Loop when the loop cannot be made.
  static Loop current() { return Loop(OndrelGetMessageLoopId()); }
  Loop() = default;
  // The loop with that id (from id(), or from OndrelGetMessageLoopId on its thread).
  explicit Loop(OndrelMessageLoopId id) : id_(id) {}
  explicit operator bool() const { return id_ != 0; }
  OndrelMessageLoopId id() const { return id_; }

  // Safe from any thread: queues work to run once on this loop's thread, from its next
  // pump, never inside this call. Posted work runs in posting order; an exception it
  // throws is dropped, as a handler's is. Returns std::errc::no_such_process when the
  // loop's thread is gone (or the Loop is empty), std::errc::resource_unavailable_try_again
  // when 65536 calls already wait there, std::errc::not_enough_memory when the work
  // cannot be queued. Work still queued when the loop's thread exits
  // is never run, and its function object is not freed.
  std::error_code post(std::function<void()> work) const {
    if (!work) return std::make_error_code(std::errc::invalid_argument);
    auto* queued = new (std::nothrow) std::function<void()>(std::move(work));
    if (queued == nullptr) return std::make_error_code(std::errc::not_enough_memory);
    const int status = OndrelPostToMessageLoop(id_, &RunPosted, queued);
    if (status == 0) return std::error_code();
    delete queued;
    return std::make_error_code(status == -2 ? std::errc::resource_unavailable_try_again
                                             : std::errc::no_such_process);
  }

 private:
  static void RunPosted(void* context) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(context));
    try {
      (*work)();
    } catch (...) {
      // work handed over from another thread must not unwind through the loop
    }
  }

  OndrelMessageLoopId id_ = 0;
};

namespace detail {
// The loop of the thread that made the process's first Server: where ondrel::post sends.
inline std::atomic<OndrelMessageLoopId>& ServerLoop() {
  static std::atomic<OndrelMessageLoopId> id{0};
  return id;
}
inline void NoteServerLoop(OndrelMessageLoopId loop) {
  OndrelMessageLoopId none = 0;
  (void)ServerLoop().compare_exchange_strong(none, loop);
}
}  // namespace detail

// Safe from any thread: runs work on the thread that made the first ondrel::Server, from
// its next pump (see Loop::post for the errors). A host with servers on several threads
// takes Loop::current() (or Server::loop()) on each and posts to that.
inline std::error_code post(std::function<void()> work) {
  return Loop(detail::ServerLoop().load()).post(std::move(work));
}

// ---- The server ---------------------------------------------------------------------

class Server {
 public:
  // The server's programmatic identifier, used when it is registered.
  static constexpr char16_t kProgId[] = u"Kestova.OndrelObj";

  // Loads the module and makes the server object; throws std::system_error when it
  // cannot be made.
  Server() : loop_(Loop::current()) {
    (void)detail::LoadComponentModule();
    CLSID clsid = CLSID_CFtpServer;
    if (FAILED(CLSIDFromProgID(kProgId, &clsid))) clsid = CLSID_CFtpServer;  // not registered
    const HRESULT status =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOndrelObj, server_.PutVoid());
    if (FAILED(status) || !server_) {
      server_.Reset();
      throw std::system_error(make_error_code_from(FAILED(status) ? status : E_FAIL),
                              "cannot create the server object");
    }
    (void)server_->QueryInterface(IID_IOndrelObj2, extended_.PutVoid());
    detail::NoteServerLoop(loop_.id());
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Stops the server (logged-in clients leave with on_logout each) and detaches it.
  ~Server() {
    (void)stop();
    (void)server_->put_NotificationObject(nullptr);
    if (notifier_ != nullptr) notifier_->Release();
  }

  // Starts listening. Attaches the handlers first, so every event reaches them. A start
  // the server answers with "not listening" (the port is taken, a bad ListenAddress) is
  // std::errc::io_error; a failed HRESULT (TLS files that do not load) is kept, and
  // error_description() then tells why.
  std::error_code start() {
    if (const std::error_code attached = Attach()) return attached;
    VARIANT_BOOL isListening = VARIANT_FALSE;
    const HRESULT status = server_->Start(&isListening);
    if (FAILED(status)) return make_error_code_from(status);
    if (isListening != VARIANT_TRUE) return std::make_error_code(std::errc::io_error);
    return std::error_code();
  }
  std::error_code stop() { return make_error_code_from(server_->Stop()); }
  // The description of the calling thread's error information, taken ("" when there is
  // none): why the last start() failed to load its TLS files, for one.
  static std::string error_description() {
    detail::Ref<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return std::string();
    detail::Bstr description;
    if (FAILED(info->GetDescription(description.Put()))) return std::string();
    return description.Utf8();
  }

  // ---- Events: one setter per event; an empty function unsets it.
  Server& on_login(std::function<void(User&, Login&)> handler) {
    return Set(&Handlers::login, std::move(handler));
  }
  Server& on_logout(std::function<void(User&)> handler) { return Set(&Handlers::logout, std::move(handler)); }
  Server& on_debug(std::function<void(User&, const std::string&)> handler) {
    return Set(&Handlers::debug, std::move(handler));
  }
  Server& on_change_dir(std::function<void(User&, const std::string&, Decision&)> handler) {
    return Set(&Handlers::change_dir, std::move(handler));
  }
  Server& on_make_dir(std::function<void(User&, const std::string&, Decision&)> handler) {
    return Set(&Handlers::make_dir, std::move(handler));
  }
  Server& on_remove_dir(std::function<void(User&, const std::string&, Decision&)> handler) {
    return Set(&Handlers::remove_dir, std::move(handler));
  }
  Server& on_delete_file(std::function<void(User&, FileRequest&)> handler) {
    return Set(&Handlers::delete_file, std::move(handler));
  }
  Server& on_rename_file(
      std::function<void(User&, const std::string&, const std::string&, Decision&)> handler) {
    return Set(&Handlers::rename_file, std::move(handler));
  }
  Server& on_put_file(std::function<void(User&, FileRequest&)> handler) {
    return Set(&Handlers::put_file, std::move(handler));
  }
  Server& on_get_file(std::function<void(User&, FileRequest&)> handler) {
    return Set(&Handlers::get_file, std::move(handler));
  }
  Server& on_transfer_finished(
      std::function<void(User&, const std::string&, Direction, bool)> handler) {
    return Set(&Handlers::transfer_finished, std::move(handler));
  }
  Server& on_dir_item(std::function<void(User&, DirItem&)> handler) {
    return Set(&Handlers::dir_item, std::move(handler));
  }
  Server& on_site_command(std::function<void(User&, Command&)> handler) {
    return Set(&Handlers::site_command, std::move(handler));
  }
  Server& on_unrecognized_command(std::function<void(User&, Command&)> handler) {
    return Set(&Handlers::unrecognized_command, std::move(handler));
  }
  Server& on_user_command(std::function<void(User&, Command&)> handler) {
    return Set(&Handlers::user_command, std::move(handler));
  }
  Server& on_set_file_time(std::function<void(User&, const std::string&, FileRequest&)> handler) {
    return Set(&Handlers::set_file_time, std::move(handler));
  }

  // ---- Properties of IOndrelObj.
  int port() const {
    SHORT value = 0;
    (void)server_->get_Port(&value);
    return value;
  }
  // The property is signed 16-bit and the server ignores a negative value, so a port
  // above 32767 cannot be set: it is refused here rather than silently kept at the old one.
  // 0 lets the system choose (listening_port() tells which).
  std::error_code set_port(int port) {
    if (port < 0 || port > 32767) return std::make_error_code(std::errc::invalid_argument);
    return make_error_code_from(server_->put_Port(static_cast<SHORT>(port)));
  }
  std::string root_directory() const { return detail::ReadText(server_.Get(), &IOndrelObj::get_RootDirectory); }
  // Longer than 259 bytes is std::errc::filename_too_long.
  std::error_code set_root_directory(std::string_view directory) {
    if (directory.size() > detail::kLongestSettingBytes) {
      return std::make_error_code(std::errc::filename_too_long);
    }
    return detail::WriteText(server_.Get(), &IOndrelObj::put_RootDirectory, directory);
  }
  std::chrono::seconds time_out() const {
    SHORT value = 0;
    (void)server_->get_TimeOut(&value);
    return std::chrono::seconds(value);
  }
  std::error_code set_time_out(std::chrono::seconds timeOut) {
    if (timeOut.count() < 0 || timeOut.count() > 32767) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    return make_error_code_from(server_->put_TimeOut(static_cast<SHORT>(timeOut.count())));
  }
  std::string version() const { return detail::ReadText(server_.Get(), &IOndrelObj::get_Version); }
  bool debug_mode() const { return ReadFlag(&IOndrelObj::get_DebugMode); }
  std::error_code set_debug_mode(bool isOn) { return WriteFlag(&IOndrelObj::put_DebugMode, isOn); }
  bool connection_limit() const { return ReadFlag(&IOndrelObj::get_ConnectionLimit); }
  std::error_code set_connection_limit(bool isOn) {
    return WriteFlag(&IOndrelObj::put_ConnectionLimit, isOn);
  }
  int status() const {
    SHORT value = 0;
    (void)server_->get_Status(&value);
    return value;
  }
  // The address passive replies announce.
  std::string ip() const { return detail::ReadText(server_.Get(), &IOndrelObj::get_IP); }
  std::error_code set_ip(std::string_view address) {
    if (address.size() > detail::kLongestSettingBytes) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    return detail::WriteText(server_.Get(), &IOndrelObj::put_IP, address);
  }
  std::string reply_string(FtpReplyEnum index) const {
    detail::Bstr text;
    if (FAILED(server_->get_ReplyString(index, text.Put()))) return std::string();
    return text.Utf8();
  }
  std::error_code set_reply_string(FtpReplyEnum index, std::string_view text) {
    const detail::Bstr value(text);
    return make_error_code_from(server_->put_ReplyString(index, value.Get()));
  }
  // Whether path mapping follows shell links.
  bool resolve_links() const {
    FtpLinkResolveEnum value = link_resolve::kNever;
    (void)server_->get_ResolveLinks(&value);
    return value != link_resolve::kNever;
  }
  std::error_code set_resolve_links(bool isOn) {
    return make_error_code_from(
        server_->put_ResolveLinks(isOn ? link_resolve::kAlways : link_resolve::kNever));
  }
  // Adds a virtual folder: name as clients see it, source the client directory it
  // appears in, destination the local directory it stands for ("" for the defaults).
  std::error_code add_virtual_folder(std::string_view name, std::string_view source = {},
                                     std::string_view destination = {}) {
    detail::Ref<IVirtualFolders> folders;
    if (const HRESULT status = server_->get_VirtualFolders(folders.Put()); FAILED(status)) {
      return make_error_code_from(status);
    }
    if (!folders) return make_error_code_from(E_POINTER);
    const detail::Bstr folderName(name);
    VARIANT sourceValue = detail::OptionalText(source);
    VARIANT destinationValue = detail::OptionalText(destination);
    IVirtualFolder* added = nullptr;
    const HRESULT status = folders->Add(folderName.Get(), sourceValue, destinationValue, &added);
    VariantClear(&sourceValue);
    VariantClear(&destinationValue);
    if (added != nullptr) added->Release();
    return make_error_code_from(status);
  }

  // ---- Properties of the extension interface IOndrelObj2 (E_NOINTERFACE from a
  // component without it; getters then answer the default).
  bool share_port() const { return ReadExtendedFlag(&IOndrelObj2::get_SharePort); }
  std::error_code set_share_port(bool isOn) { return WriteExtendedFlag(&IOndrelObj2::put_SharePort, isOn); }
  bool extensions() const { return ReadExtendedFlag(&IOndrelObj2::get_Extensions); }
  std::error_code set_extensions(bool isOn) { return WriteExtendedFlag(&IOndrelObj2::put_Extensions, isOn); }
  std::string listen_address() const {
    return detail::ReadText(extended_.Get(), &IOndrelObj2::get_ListenAddress);
  }
  std::error_code set_listen_address(std::string_view address) {
    if (address.size() > detail::kLongestSettingBytes) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    return detail::WriteText(extended_.Get(), &IOndrelObj2::put_ListenAddress, address);
  }
  int passive_port_min() const { return ReadExtendedLong(&IOndrelObj2::get_PassivePortMin); }
  std::error_code set_passive_port_min(int port) {
    return WriteExtendedLong(&IOndrelObj2::put_PassivePortMin, port);
  }
  int passive_port_max() const { return ReadExtendedLong(&IOndrelObj2::get_PassivePortMax); }
  std::error_code set_passive_port_max(int port) {
    return WriteExtendedLong(&IOndrelObj2::put_PassivePortMax, port);
  }
  // The port the started server listens on (the system's choice after set_port(0));
  // 0 while stopped.
  int listening_port() const { return ReadExtendedLong(&IOndrelObj2::get_ListeningPort); }
  std::string tls_certificate_file() const {
    return detail::ReadText(extended_.Get(), &IOndrelObj2::get_TlsCertificateFile);
  }
  std::error_code set_tls_certificate_file(std::string_view path) {
    return detail::WriteText(extended_.Get(), &IOndrelObj2::put_TlsCertificateFile, path);
  }
  std::string tls_key_file() const { return detail::ReadText(extended_.Get(), &IOndrelObj2::get_TlsKeyFile); }
  std::error_code set_tls_key_file(std::string_view path) {
    return detail::WriteText(extended_.Get(), &IOndrelObj2::put_TlsKeyFile, path);
  }
  // 0 none, 1 AUTH TLS allowed, 2 required, 3 implicit.
  int tls_mode() const { return ReadExtendedShort(&IOndrelObj2::get_TlsMode); }
  std::error_code set_tls_mode(int mode) { return WriteExtendedShort(&IOndrelObj2::put_TlsMode, mode); }
  // 12 (TLS 1.2) or 13.
  int tls_minimum_version() const { return ReadExtendedShort(&IOndrelObj2::get_TlsMinimumVersion); }
  std::error_code set_tls_minimum_version(int version) {
    return WriteExtendedShort(&IOndrelObj2::put_TlsMinimumVersion, version);
  }
  bool tls_require_session_reuse() const {
    return ReadExtendedFlag(&IOndrelObj2::get_TlsRequireSessionReuse);
  }
  std::error_code set_tls_require_session_reuse(bool isOn) {
    return WriteExtendedFlag(&IOndrelObj2::put_TlsRequireSessionReuse, isOn);
  }
  bool tls_ready() const { return ReadExtendedFlag(&IOndrelObj2::get_TlsReady); }

  // The loop of the thread that made this server, which runs its events: post work to it
  // from other threads.
  Loop loop() const { return loop_; }

  // The interfaces themselves, for what this class does not offer (null: no extensions).
  IOndrelObj* raw() const { return server_.Get(); }
  IOndrelObj2* raw_extended() const { return extended_.Get(); }

 private:
  detail::Notifier& Notifier() {
    if (notifier_ == nullptr) notifier_ = new detail::Notifier();
    return *notifier_;
  }
  std::error_code Attach() { return make_error_code_from(server_->put_NotificationObject(&Notifier())); }
  template <typename Handler>
  Server& Set(Handler Handlers::*member, Handler handler) {
    Notifier().handlers.*member = std::move(handler);
    return *this;
  }

  bool ReadFlag(HRESULT (IOndrelObj::*getter)(SHORT*)) const {
    SHORT value = 0;
    (void)(server_.Get()->*getter)(&value);
    return value != 0;
  }
  std::error_code WriteFlag(HRESULT (IOndrelObj::*setter)(SHORT), bool isOn) {
    return make_error_code_from((server_.Get()->*setter)(isOn ? 1 : 0));
  }
  int ReadExtendedShort(HRESULT (IOndrelObj2::*getter)(SHORT*)) const {
    SHORT value = 0;
    if (extended_) (void)(extended_.Get()->*getter)(&value);
    return value;
  }
  std::error_code WriteExtendedShort(HRESULT (IOndrelObj2::*setter)(SHORT), int value) {
    if (!extended_) return make_error_code_from(E_NOINTERFACE);
    if (value < -32768 || value > 32767) return std::make_error_code(std::errc::invalid_argument);
    return make_error_code_from((extended_.Get()->*setter)(static_cast<SHORT>(value)));
  }
  bool ReadExtendedFlag(HRESULT (IOndrelObj2::*getter)(SHORT*)) const {
    return ReadExtendedShort(getter) != 0;
  }
  std::error_code WriteExtendedFlag(HRESULT (IOndrelObj2::*setter)(SHORT), bool isOn) {
    return WriteExtendedShort(setter, isOn ? 1 : 0);
  }
  int ReadExtendedLong(HRESULT (IOndrelObj2::*getter)(LONG*)) const {
    LONG value = 0;
    if (extended_) (void)(extended_.Get()->*getter)(&value);
    return static_cast<int>(value);
  }
  std::error_code WriteExtendedLong(HRESULT (IOndrelObj2::*setter)(LONG), int value) {
    if (!extended_) return make_error_code_from(E_NOINTERFACE);
    return make_error_code_from((extended_.Get()->*setter)(static_cast<LONG>(value)));
  }

  Loop loop_;
  detail::Ref<IOndrelObj> server_;
  detail::Ref<IOndrelObj2> extended_;
  detail::Notifier* notifier_ = nullptr;  // one reference, ours, once a handler or start() made it
};

// ---- The loop (see ondrel/msgloop.h) ------------------------------------------------

// Runs the calling thread's loop until quit(); returns quit's code.
inline int run() { return OndrelRunMessageLoop(); }
// Makes the running (or the next) run() return code.
inline void quit(int code = 0) { OndrelPostQuitMessage(code); }
// Waits at most timeout for work (0: none) and dispatches what is ready; the number of
// messages and timer callbacks dispatched, -1 when the thread's loop cannot be made.
// A negative timeout waits until work arrives.
inline int pump(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
  const auto count = timeout.count();
  if (count < 0) return OndrelPumpMessages(-1);
  return OndrelPumpMessages(count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(count));
}
// A descriptor that polls readable while work waits for pump(), for a host's own loop.
inline int loop_fd() { return OndrelGetMessageLoopFd(); }

}  // namespace ondrel
