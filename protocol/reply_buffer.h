// protocol/reply_buffer.h: the reply a handler hands back to the interpreter, a text of
// at most kReplyBufferBytes - 1 bytes that starts empty for every command. It is
// finished text: the interpreter sends it as it stands, never as a format. One per
// command, owned by the interpreter's run; host thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/text_convert.h"
#include "server/limits.h"

namespace ondrel::protocol {

class ReplyBuffer {
 public:
  static constexpr std::size_t kCapacityBytes = server::kReplyBufferBytes - 1;

  // Replaces or extends the text; what passes the capacity is cut, never inside a
  // UTF-8 sequence.
  void Assign(std::string_view text) {
    text_.clear();
    Append(text);
  }
  void Append(std::string_view text) {
    text_.append(com::CutUtf8ToBytes(text, kCapacityBytes - text_.size()));
  }
  void Clear() { text_.clear(); }

  std::string_view View() const { return text_; }
  bool IsEmpty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace ondrel::protocol
