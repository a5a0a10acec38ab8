// transfer/data_pump.cpp: the pump runs. Each opens the file by its path, places it at
// the position kept in the data connection once, moves what the socket takes or holds in
// large steps, reading or writing in order from there, and closes the file again, so no
// handle outlives a run. An image send goes straight from the file to the socket where
// the library can. After every step that made progress the position, the counts and the
// user object's BytesTransferred are brought up to date. A file that cannot be opened,
// read or written ends the transfer as failed rather than passing in silence. A run moves
// at most kPumpRunBytes, so one fast client never holds the thread. EndTransfer ends the
// data connection: nothing follows it.
#include "transfer/data_pump.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "net/socket_library.h"
#include "platform/winfs/file_system.h"
#include "platform/winsock/winsock.h"
#include "server/event_arguments.h"
#include "server/limits.h"
#include "transfer/ascii_text.h"
#include "transfer/data_connection.h"

namespace ondrel::transfer {
namespace {

constexpr int kReceiveBytes = static_cast<int>(server::kReceiveBlockBytes);
// The send buffer's share for the file bytes an ASCII chunk is made from.
constexpr std::size_t kTextWindowBytes = server::kTransferBlockBytes - AsciiChunk::kCapacityBytes;

// The user object follows the file position, except for listings.
void ShowPosition(DataConnection& data) {
  if (data.listingTransfer || data.user == nullptr) return;
  (void)data.user->put_BytesTransferred(server::SaturatedLong(data.filePosition));
}

void EndFailed(DataConnection& data) {
  data.transferOk = false;
  data.EndTransfer();
}

void EndComplete(winfs::File& file, DataConnection& data) {
  (void)file.Close();
  data.transferOk = true;
  data.EndTransfer();
}

// Takes sent bytes that moved the position to position as done.
void CountSent(DataConnection& data, std::int64_t position, int sent) {
  data.StampActivity();
  data.filePosition = position;
  data.transferBytesOut += sent;
  ShowPosition(data);
}

// Whether a file send failed because this file or library cannot send from files at
// all, rather than because of the connection: the run goes on reading and sending.
bool IsFileSendUnusable(int error) {
  return error == winsock::WSAEOPNOTSUPP || error == winsock::WSAEINVAL ||
         error == winsock::WSAEBADF;
}

// The read-and-send steps of an image send, for a library that cannot send from files.
// The file is placed at the position on the first step and then read in order; bytes
// read that the socket did not take wait here for the next step of the same run.
class BlockSender {
 public:
  BlockSender(winfs::File& file, DataConnection& data) : file_(file), data_(data) {}

  // One step of at most wanted bytes: what the socket took, -1 when it took nothing,
  // 0 when the file gave nothing (it cannot be read or ended early).
  int Step(std::size_t wanted) {
    if (begin_ == end_ && !Read(wanted)) return 0;
    return data_.Send(buffer_ + begin_, static_cast<int>(end_ - begin_), 0);
  }
  void Consume(int sent) { begin_ += static_cast<std::size_t>(sent); }

 private:
  bool Read(std::size_t wanted) {
    if (buffer_ == nullptr) {
      buffer_ = data_.SendBuffer();
      if (buffer_ == nullptr || !file_.Seek(data_.filePosition, winfs::SeekOrigin::Begin)) return false;
    }
    std::size_t done = 0;
    if (!file_.Read(buffer_, std::min(wanted, server::kTransferBlockBytes), done)) return false;
    begin_ = 0;
    end_ = done;
    return done > 0;
  }

  winfs::File& file_;
  DataConnection& data_;
  char* buffer_ = nullptr;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The file bytes an ASCII send converts next, read ahead in order: one placing per run,
// then plain reads. The byte before the position stays in view, since whether it is a
// CR decides how an LF at the position goes out.
class TextWindow {
 public:
  TextWindow(winfs::File& file, char* buffer) : file_(file), buffer_(buffer) {}

  // Places the file for reading from position; false when it cannot be.
  bool Start(std::int64_t position) {
    begin_ = position > 0 ? position - 1 : 0;
    return file_.Seek(begin_, winfs::SeekOrigin::Begin);
  }
  // Brings into view at least wanted bytes from position (not before the last one given),
  // or every byte up to the end of the file. False when the file cannot be read.
  bool Cover(std::int64_t position, std::size_t wanted) {
    if (Available(position) >= wanted || isAtEnd_) return true;
    const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(position - 1 - begin_, 0));
    std::memmove(buffer_, buffer_ + kept, size_ - kept);
    begin_ += static_cast<std::int64_t>(kept);
    size_ -= kept;
    // Each round reads at least one byte or meets the end of the file.
    while (size_ < kTextWindowBytes && !isAtEnd_) {
      std::size_t done = 0;
      if (!file_.Read(buffer_ + size_, kTextWindowBytes - size_, done)) return false;
      isAtEnd_ = done == 0;
      size_ += done;
    }
    return true;
  }
  const char* At(std::int64_t position) const { return buffer_ + Offset(position); }
  std::size_t Available(std::int64_t position) const {
    return Offset(position) < size_ ? size_ - Offset(position) : 0;
  }
  bool IsAfterCarriageReturn(std::int64_t position) const {
    return position > begin_ && Offset(position) - 1 < size_ && buffer_[Offset(position) - 1] == '\r';
  }
  // Whether the bytes in view reach the end of the file.
  bool IsAtEnd() const { return isAtEnd_; }

 private:
  std::size_t Offset(std::int64_t position) const { return static_cast<std::size_t>(position - begin_); }

  winfs::File& file_;
  char* buffer_;
  std::int64_t begin_ = 0;  // the file position of buffer_[0]
  std::size_t size_ = 0;
  bool isAtEnd_ = false;
};

// Writes all of bytes at the file's place, which is the data connection's position, and
// moves it on. False when the file cannot take them.
bool WriteReceived(winfs::File& file, DataConnection& data, const char* bytes, std::size_t count) {
  if (count == 0) return true;
  std::size_t done = 0;
  if (!file.Write(bytes, count, done) || done != count) return false;
  data.filePosition += static_cast<std::int64_t>(count);
  data.transferBytesIn += static_cast<std::int64_t>(count);
  ShowPosition(data);
  return true;
}

// One receiving run, image or ASCII.
void ReceiveFile(DataConnection& data, bool isAscii) {
  char* const buffer = data.ReceiveBuffer();
  if (buffer == nullptr) {
    EndFailed(data);
    return;
  }
  int received = data.ReceiveBulk(buffer, kReceiveBytes);
  if (received <= 0) return;  // nothing waited: no file is opened for nothing
  winfs::File file = winfs::File::OpenExisting(data.ReceivePath());
  if (!file.IsValid() || !file.Seek(data.filePosition, winfs::SeekOrigin::Begin)) {
    EndFailed(data);
    return;
  }
  char* const converted = buffer + server::kReceiveBlockBytes;
  // Ends once a receive comes back short (the socket held no more) or the run's bound is
  // met; bytes still waiting bring their own read notification, so stopping loses nothing.
  for (std::size_t runBytes = 0;;) {
    const std::size_t count = static_cast<std::size_t>(received);
    const bool isWritten =
        isAscii ? WriteReceived(file, data, converted,
                                ConvertAscii(buffer, count, converted, data.isCarriageReturnHeld))
                : WriteReceived(file, data, buffer, count);
    if (!isWritten) {
      EndFailed(data);
      return;
    }
    runBytes += count;
    if (received < kReceiveBytes || runBytes >= server::kPumpRunBytes) break;
    received = data.ReceiveBulk(buffer, kReceiveBytes);
    if (received <= 0) break;
  }
  if (!file.Close()) EndFailed(data);
}

}  // namespace

void SendFileImage(DataConnection& data) {
  winfs::File file = winfs::File::OpenForRead(data.transferPath);
  std::uint64_t size = 0;
  if (!file.IsValid() || !file.Length(size)) {
    EndFailed(data);
    return;
  }
  BlockSender blocks(file, data);
  // TLS must see every byte: a protected send reads blocks and sends them through it.
  bool canSendFromFile = data.Tls() == nullptr;
  std::size_t runBytes = 0;
  // Ends when the file is sent, the socket takes nothing more, or the run's bound is met.
  while (static_cast<std::uint64_t>(data.filePosition) < size) {
    if (runBytes >= server::kPumpRunBytes) {
      data.PostFurtherSend();  // the socket still takes bytes: go on after the others
      return;
    }
    const std::uint64_t left = size - static_cast<std::uint64_t>(data.filePosition);
    const std::size_t step = canSendFromFile ? server::kFileSendStepBytes : server::kTransferBlockBytes;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, step));
    int sent = 0;
    if (canSendFromFile) {
      sent = data.SendFileRange(file.SystemDescriptor(), data.filePosition, static_cast<int>(wanted));
      if (sent < 0 && IsFileSendUnusable(net::LastError())) {
        canSendFromFile = false;
        continue;
      }
    } else {
      sent = blocks.Step(wanted);
      if (sent > 0) blocks.Consume(sent);
    }
    // A file cut shorter under the transfer gives nothing where bytes were expected.
    if (sent == 0) {
      EndFailed(data);
      return;
    }
    if (sent < 0) return;  // the next write notification goes on from here
    runBytes += static_cast<std::size_t>(sent);
    CountSent(data, data.filePosition + sent, sent);
  }
  EndComplete(file, data);
}

void SendFileAscii(DataConnection& data) {
  winfs::File file = winfs::File::OpenForRead(data.transferPath);
  char* const buffer = data.SendBuffer();
  if (!file.IsValid() || buffer == nullptr) {
    EndFailed(data);
    return;
  }
  TextWindow text(file, buffer + AsciiChunk::kCapacityBytes);
  if (!text.Start(data.filePosition)) {
    EndFailed(data);
    return;
  }
  std::size_t runBytes = 0;
  // Each round sends at least one byte, stops, or reaches the end of the file.
  for (;;) {
    if (runBytes >= server::kPumpRunBytes) {
      data.PostFurtherSend();  // the socket still takes bytes: go on after the others
      return;
    }
    const std::int64_t position = data.filePosition;
    // A chunk is full before it has taken kAsciiChunkBytes file bytes, so with one more in
    // view only the end of the file leaves it short.
    if (!text.Cover(position, server::kAsciiChunkBytes + 1)) {
      EndFailed(data);
      return;
    }
    AsciiChunk chunk(buffer, position, data.isLineFeedOwed, text.IsAfterCarriageReturn(position),
                     server::kAsciiChunkBytes);
    const std::size_t available = text.Available(position);
    const bool hasEnded = chunk.Append(text.At(position), available) == available && text.IsAtEnd();
    if (chunk.Size() > 0) {
      const int sent = data.Send(chunk.Bytes(), static_cast<int>(chunk.Size()), 0);
      if (sent < 1) return;  // the next write notification builds the chunk again
      const AsciiChunk::Progress progress = chunk.After(static_cast<std::size_t>(sent));
      data.isLineFeedOwed = progress.isLineFeedOwed;
      runBytes += static_cast<std::size_t>(sent);
      CountSent(data, progress.position, sent);
      if (static_cast<std::size_t>(sent) < chunk.Size()) continue;
    }
    if (hasEnded) break;
  }
  EndComplete(file, data);
}

void ReceiveFileImage(DataConnection& data) { ReceiveFile(data, false); }

void ReceiveFileAscii(DataConnection& data) { ReceiveFile(data, true); }

bool FinishReceiveAscii(DataConnection& data) {
  if (!data.isCarriageReturnHeld) return true;
  data.isCarriageReturnHeld = false;
  winfs::File file = winfs::File::OpenExisting(data.ReceivePath());
  constexpr char kLoneCarriageReturn = '\r';
  return file.IsValid() && file.Seek(data.filePosition, winfs::SeekOrigin::Begin) &&
         WriteReceived(file, data, &kLoneCarriageReturn, 1) && file.Close();
}

}  // namespace ondrel::transfer
