// transfer/data_pump.cpp: the pump runs. Each opens the file by its path, seeks to the
// position kept in the data connection, moves what the socket takes or holds, and closes
// the file again, so no handle outlives a run. After every step that made progress the
// position, the counts and the user object's BytesTransferred are brought up to date.
// A file that cannot be opened, read or written ends the transfer as failed rather than
// passing in silence. A run moves at most kPumpRunBytes, so one fast client never holds
// the thread. EndTransfer ends the data connection: nothing follows it.
#include "transfer/data_pump.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/winfs/file_system.h"
#include "server/event_arguments.h"
#include "server/limits.h"
#include "transfer/ascii_text.h"
#include "transfer/data_connection.h"

namespace ondrel::transfer {
namespace {

constexpr int kReceiveBytes = static_cast<int>(server::kReceiveBlockBytes);

// The user object follows the file position, except for listings.
void ShowPosition(DataConnection& data) {
  if (data.listingTransfer || data.user == nullptr) return;
  (void)data.user->put_BytesTransferred(server::SaturatedLong(data.restartOffset));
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

// Builds the next chunk in chunk from the file at the data connection's position, until
// it is full or the file ends (hasEnded). Reading starts one byte early: whether that
// byte is a CR decides how an LF at the position goes out. False when the file cannot be
// read.
bool FillChunk(winfs::File& file, DataConnection& data, std::optional<AsciiChunk>& chunk,
               bool& hasEnded) {
  hasEnded = false;
  const std::int64_t position = data.restartOffset;
  const std::size_t lookBehind = position > 0 ? 1 : 0;
  if (!file.Seek(position - static_cast<std::int64_t>(lookBehind), winfs::SeekOrigin::Begin)) {
    return false;
  }
  std::array<char, server::kTransferBlockBytes> block;
  std::size_t done = 0;
  if (!file.Read(block.data(), block.size(), done)) return false;
  const bool isAfterCarriageReturn = lookBehind == 1 && done > 0 && block[0] == '\r';
  chunk.emplace(data.lineBuffer.get(), position, data.isLineFeedOwed, isAfterCarriageReturn);
  std::size_t offset = std::min(lookBehind, done);
  // Every round converts one block read, or ends at the end of the file.
  for (;;) {
    if (done == offset) {
      hasEnded = true;
      return true;
    }
    const std::size_t taken = chunk->Append(block.data() + offset, done - offset);
    // What the full chunk left of the block is read again for the next chunk.
    if (taken < done - offset || chunk->IsFull()) return true;
    offset = 0;
    if (!file.Read(block.data(), block.size(), done)) return false;
  }
}

// Writes all of bytes at the data connection's position and moves it on. False when
// the file cannot take them.
bool WriteAtPosition(winfs::File& file, DataConnection& data, const char* bytes,
                     std::size_t count) {
  if (count == 0) return true;
  std::size_t done = 0;
  if (!file.Seek(data.restartOffset, winfs::SeekOrigin::Begin) || !file.Write(bytes, count, done) ||
      done != count) {
    return false;
  }
  data.restartOffset += static_cast<std::int64_t>(count);
  data.transferBytesIn += static_cast<std::int64_t>(count);
  ShowPosition(data);
  return true;
}

}  // namespace

void SendFileImage(DataConnection& data) {
  winfs::File file = winfs::File::OpenForRead(data.transferPath);
  std::uint64_t size = 0;
  if (!file.IsValid() || !file.Length(size)) {
    EndFailed(data);
    return;
  }
  char* const block = data.lineBuffer.get();
  std::size_t runBytes = 0;
  // Ends when the file is sent, the socket takes nothing more, or the run's bound is met.
  while (static_cast<std::uint64_t>(data.restartOffset) < size) {
    if (runBytes >= server::kPumpRunBytes) {
      data.PostFurtherSend();  // the socket still takes bytes: go on after the others
      return;
    }
    const std::uint64_t left = size - static_cast<std::uint64_t>(data.restartOffset);
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, server::kTransferBlockBytes));
    std::size_t done = 0;
    // A file cut shorter under the transfer reads nothing where bytes were expected.
    if (!file.Seek(data.restartOffset, winfs::SeekOrigin::Begin) ||
        !file.Read(block, wanted, done) || done == 0) {
      EndFailed(data);
      return;
    }
    const int sent = data.Send(block, static_cast<int>(done), 0);
    if (sent < 1) return;  // the next write notification goes on from here
    data.StampActivity();
    data.restartOffset += sent;
    data.transferBytesOut += sent;
    runBytes += static_cast<std::size_t>(sent);
    ShowPosition(data);
  }
  EndComplete(file, data);
}

void SendFileAscii(DataConnection& data) {
  winfs::File file = winfs::File::OpenForRead(data.transferPath);
  if (!file.IsValid()) {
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
    std::optional<AsciiChunk> chunk;
    bool hasEnded = false;
    if (!FillChunk(file, data, chunk, hasEnded)) {
      EndFailed(data);
      return;
    }
    if (chunk->Size() > 0) {
      const int sent = data.Send(chunk->Bytes(), static_cast<int>(chunk->Size()), 0);
      if (sent < 1) return;  // the next write notification builds the chunk again
      data.StampActivity();
      const AsciiChunk::Progress progress = chunk->After(static_cast<std::size_t>(sent));
      data.restartOffset = progress.position;
      data.isLineFeedOwed = progress.isLineFeedOwed;
      data.transferBytesOut += sent;
      runBytes += static_cast<std::size_t>(sent);
      ShowPosition(data);
      if (static_cast<std::size_t>(sent) < chunk->Size()) continue;
    }
    if (hasEnded) break;
  }
  EndComplete(file, data);
}

void ReceiveFileImage(DataConnection& data) {
  winfs::File file = winfs::File::OpenExisting(data.ReceivePath());
  char* const buffer = data.ReceiveBuffer();
  if (!file.IsValid() || buffer == nullptr) {
    EndFailed(data);
    return;
  }
  // Ends once the socket's buffered bytes are taken (Receive gives 0 then) or the run's
  // bound is met. Bytes still buffered bring their own read notification: Receive posts
  // one while any remain, so stopping at the bound loses nothing.
  for (std::size_t runBytes = 0; runBytes < server::kPumpRunBytes;) {
    const int received = data.Receive(buffer, kReceiveBytes, 0);
    if (received <= 0) break;
    if (!WriteAtPosition(file, data, buffer, static_cast<std::size_t>(received))) {
      EndFailed(data);
      return;
    }
    runBytes += static_cast<std::size_t>(received);
  }
  if (!file.Close()) EndFailed(data);
}

void ReceiveFileAscii(DataConnection& data) {
  winfs::File file = winfs::File::OpenExisting(data.ReceivePath());
  char* const buffer = data.ReceiveBuffer();
  if (!file.IsValid() || buffer == nullptr) {
    EndFailed(data);
    return;
  }
  const int received = data.Receive(buffer, kReceiveBytes, 0);
  char* const converted = buffer + server::kReceiveBlockBytes;
  const std::size_t count =
      received > 0 ? ConvertAscii(buffer, static_cast<std::size_t>(received), converted,
                                  data.isCarriageReturnHeld)
                   : 0;
  if (!WriteAtPosition(file, data, converted, count) || !file.Close()) EndFailed(data);
}

bool FinishReceiveAscii(DataConnection& data) {
  if (!data.isCarriageReturnHeld) return true;
  data.isCarriageReturnHeld = false;
  winfs::File file = winfs::File::OpenExisting(data.ReceivePath());
  constexpr char kLoneCarriageReturn = '\r';
  return file.IsValid() && WriteAtPosition(file, data, &kLoneCarriageReturn, 1) && file.Close();
}

}  // namespace ondrel::transfer
