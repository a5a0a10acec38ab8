// protocol/output_queue.h: OutputQueue, the replies of a control connection that the
// socket has not taken yet, oldest first, and the number of bytes they hold, by which
// the line reader decides to pause (see server::kMaxQueuedReplyBytes). A reply the
// socket took in part keeps its unsent tail at the head. Writing the queue to the
// socket is the connection's (output_queue.cpp). Host thread only.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>

namespace ondrel::protocol {

class OutputQueue {
 public:
  void Push(std::string text) {
    queuedBytes_ += text.size();
    pieces_.push_back(std::move(text));
  }
  // The unsent bytes of the oldest reply; the queue must not be empty.
  std::string_view Front() const { return std::string_view(pieces_.front()).substr(frontSentBytes_); }
  // Takes sentBytes (at most Front().size()) off the front; a reply sent whole leaves.
  void DropSent(std::size_t sentBytes);
  void Clear();

  bool IsEmpty() const { return pieces_.empty(); }
  std::size_t PieceCount() const { return pieces_.size(); }
  // Every unsent byte of every queued reply.
  std::size_t QueuedBytes() const { return queuedBytes_; }

 private:
  // A list, not a deque: an empty one holds no memory, and most connections are idle.
  std::list<std::string> pieces_;
  std::size_t frontSentBytes_ = 0;  // bytes of pieces_.front() already sent
  std::size_t queuedBytes_ = 0;
};

}  // namespace ondrel::protocol
