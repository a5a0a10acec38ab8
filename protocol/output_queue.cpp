// protocol/output_queue.cpp: the reply queue of a control connection. A reply is queued
// first and written when the socket allows, so replies leave in the order they were
// queued; a piece the socket took only in part keeps its unsent tail at the head of the
// queue. The queue is bounded by pausing the line reader, not by dropping replies: the
// reader stops while the queue is past its limit, and the write that brings it back
// restarts the reader. Debug traces the first line of each reply, which lets host code
// run in the middle of sending: the connection may have ended afterwards.
#include "protocol/ftp_connection.h"

#include <algorithm>
#include <limits>

#include "platform/msgloop/message_loop.h"
#include "protocol/command_line.h"
#include "server/ask_host.h"
#include "server/event_arguments.h"
#include "server/limits.h"

namespace ondrel::protocol {

void OutputQueue::DropSent(std::size_t sentBytes) {
  queuedBytes_ -= sentBytes;
  frontSentBytes_ += sentBytes;
  if (frontSentBytes_ < pieces_.front().size()) return;
  pieces_.pop_front();
  frontSentBytes_ = 0;
}

void OutputQueue::Clear() {
  pieces_.clear();
  frontSentBytes_ = 0;
  queuedBytes_ = 0;
}

bool CFtpConnection::SendReply(FtpReplyEnum index, server::ReplyArgument argument) {
  if (!HasOpenSocket()) return false;
  return QueueAndTrace(server::FormatReply(ReplyText(index), argument));
}

bool CFtpConnection::SendFinishedText(std::string_view text) {
  if (!HasOpenSocket()) return false;
  return QueueAndTrace(server::CutReplyText(text, ReplyBuffer::kCapacityBytes));
}

bool CFtpConnection::SendTableReply(FtpReplyEnum index) { return SendReply(index); }

bool CFtpConnection::QueueAndTrace(std::string text) {
  if (!text.empty()) {
    const std::optional<std::string_view> firstLine = protocol::LineText(text);
    const std::string traced(firstLine.value_or(std::string_view()));
    replies.outputQueue.Push(std::move(text));
    if (engine.DebugMode == 1 && IsControlRole()) {
      const server::EventString message(traced);
      if (!server::AskHost(*this, [&](server::EngineEvents& events, IFtpUser* asked) {
            events.FireDebug(asked, message.Get());
          })) {
        return false;
      }
    }
  }
  FlushOutput();
  return true;
}

void CFtpConnection::SendText(std::string_view line) {
  if (!HasOpenSocket() || line.empty()) return;
  replies.outputQueue.Push(std::string(line));
  FlushOutput();
}

void CFtpConnection::FlushOutput() {
  lastActivity = msgloop::GetTickCount();
  while (!replies.outputQueue.IsEmpty() && replies.canSend) {
    const std::string_view piece = replies.outputQueue.Front();
    const int length = static_cast<int>(std::min<std::size_t>(piece.size(), std::numeric_limits<int>::max()));
    const int sent = Send(piece.data(), length, 0);
    if (sent <= 0) {
      replies.canSend = false;  // the socket reports when it can take more
      break;
    }
    replies.outputQueue.DropSent(static_cast<std::size_t>(sent));
  }
  ResumeReadingWhenDrained();
  if (replies.outputQueue.IsEmpty() && isClosePending) RequestCloseOnce();
  // AUTH's 234 has left in plain text; TLS starts before any further byte.
  if (replies.outputQueue.IsEmpty() && security.isTlsStartPending && !isCloseRequested) StartPendingTls();
}

bool CFtpConnection::IsOutputOverLimit() const {
  return replies.outputQueue.QueuedBytes() > server::kMaxQueuedReplyBytes;
}

void CFtpConnection::ResumeReadingWhenDrained() {
  if (!isReadPaused || IsOutputOverLimit()) return;
  isReadPaused = false;
  // The reader waits for a notification, and no new bytes need to arrive for one: lines
  // may already be held here or in the socket's buffer.
  RequestFurtherRead();
  if (isCloseDeferred) {
    isCloseDeferred = false;
    RequestClose();
  }
}

void CFtpConnection::CloseWhenSent() {
  isClosePending = true;
  if (replies.outputQueue.IsEmpty()) RequestCloseOnce();
}

void CFtpConnection::RequestCloseOnce() {
  if (isCloseRequested) return;
  isCloseRequested = true;
  RequestClose();
}

}  // namespace ondrel::protocol
