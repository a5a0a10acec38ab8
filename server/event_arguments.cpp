// server/event_arguments.cpp: the initial values of an event's by-reference strings and
// the reading of the host's reply text. An allocation that fails leaves a null string,
// which every reader takes as empty, so preparing an event never fails.
#include "server/event_arguments.h"

namespace ondrel::server {

EventString::EventString() noexcept : variable_(SysAllocString(u"")) {}

EventString::EventString(std::string_view utf8) noexcept : variable_(com::Utf8ToBstr(utf8)) {}

bool EventString::HoldsAscii(std::string_view ascii) const noexcept {
  // The units are compared, not the pointer: a host may rewrite the string in place.
  if (SysStringLen(variable_) != ascii.size()) return false;
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    const auto byte = static_cast<unsigned char>(ascii[i]);
    if (byte >= 0x80 || variable_[i] != byte) return false;
  }
  return true;
}

std::optional<std::string> RefusalArguments::HostReply() const {
  if (message.IsEmpty()) return std::nullopt;
  return message.Utf8();
}

}  // namespace ondrel::server
