// server/event_arguments.h: what the caller of an event prepares before it fires and
// reads back afterwards: the by-reference variables with their initial values (Cancel
// false, Message empty, the client's texts), 8-bit text to and from automation strings,
// and the reading of Cancel (any non-zero value, except in UserCommand, where only
// VARIANT_TRUE cancels) and of Message (a non-empty one replaces the reply); also the
// host's forms of booleans and of 64-bit counts. Firing is the caller's, through
// server::AskHost (server/ask_host.h). Nothing here reaches the host. Host thread only.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "ondrel/com.h"
#include "platform/com/text_convert.h"

namespace ondrel::server {

// An automation string the caller owns for the length of one event: the value of an in
// argument, or the variable behind a by-reference one, which the host may free and
// replace (or set to null, which reads as empty).
class EventString {
 public:
  // An empty string (not null, for hosts that do not expect null).
  EventString() noexcept;
  // The 8-bit text as an automation string; without memory it reads as empty.
  explicit EventString(std::string_view utf8) noexcept;

  // For an in argument.
  BSTR Get() const noexcept { return variable_; }
  // For a by-reference argument: the address of the variable itself.
  BSTR* Address() noexcept { return &variable_; }
  // What the host left, as 8-bit text; null counts as empty. Throws std::bad_alloc only.
  std::string Utf8() const { return com::BstrToUtf8(variable_); }
  bool IsEmpty() const noexcept { return SysStringLen(variable_) == 0; }
  // Whether the variable still holds exactly ascii, which must be 7-bit text, so that a
  // caller whose host left the string alone keeps its own text without converting it
  // back. False for any other text, so the caller then converts (Utf8).
  bool HoldsAscii(std::string_view ascii) const noexcept;

  EventString(const EventString&) = delete;
  EventString& operator=(const EventString&) = delete;
  ~EventString() { SysFreeString(variable_); }

 private:
  // The by-reference convention hands the host the variable itself, so the string is a
  // plain BSTR, freed in whatever form the host left it.
  BSTR variable_ = nullptr;
};

// Cancel of the events that offer the host a refusal. It starts false.
struct CancelFlag {
  VARIANT_BOOL value = VARIANT_FALSE;

  VARIANT_BOOL* Address() noexcept { return &value; }
  // Every event but UserCommand: any non-zero value cancels.
  bool IsSet() const noexcept { return value != VARIANT_FALSE; }
  // UserCommand: only VARIANT_TRUE (all sixteen bits set) cancels; 1 lets the line go on.
  bool CancelsUserCommand() const noexcept { return value == VARIANT_TRUE; }
};

// Cancel and Message of the events that let the host refuse an action and word the
// reply (UserLogin, ChangeDir, MakeDir, RemoveDir, DeleteFile, RenameFile, PutFile,
// GetFile).
struct RefusalArguments {
  CancelFlag cancel;
  EventString message;

  bool IsCancelled() const noexcept { return cancel.IsSet(); }
  // The host's own reply, exactly as written and without CR LF, when Message is not
  // empty; none keeps the default reply.
  std::optional<std::string> HostReply() const;
};

// A boolean as the host's variants and notification methods carry it: -1 or 0.
constexpr VARIANT_BOOL ToVariantBool(bool value) noexcept {
  return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// A 64-bit size or count as the host's signed 32-bit properties hold it (BytesSent,
// BytesReceived, BytesTransferred): saturated at the 32-bit bounds instead of wrapping.
constexpr LONG SaturatedLong(std::int64_t value) noexcept {
  if (value > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (value < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(value);
}

}  // namespace ondrel::server
