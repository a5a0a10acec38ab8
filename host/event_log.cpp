// host/event_log.cpp: the event log's line format and its writers.
#include "host/event_log.h"

#include <time.h>

#include <cinttypes>

namespace ondrel::host {

std::string PrintableText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string DescribeTransfer(std::int64_t bytes, std::int64_t elapsedMs) {
  if (bytes < 0) bytes = 0;
  if (elapsedMs < 1) elapsedMs = 1;
  const double perSecond = static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs);
  constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  double rate = perSecond;
  int unit = 0;
  while (rate >= 1024.0 && unit < 3) {
    rate /= 1024.0;
    ++unit;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%" PRId64 " bytes in %" PRId64 ".%03" PRId64 " s (%.1f %s)",
                bytes, elapsedMs / 1000, elapsedMs % 1000, rate, kUnits[unit]);
  return text;
}

std::string WithSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void EventLog::Event(std::string_view address, std::string_view name, std::string_view text) {
  Write(events_, address, name, text);
}

void EventLog::Trace(std::string_view address, std::string_view name, std::string_view text) {
  Write(traces_, address, name, text);
}

void EventLog::Write(std::FILE* out, std::string_view address, std::string_view name,
                     std::string_view text) {
  if (out == nullptr) return;
  const time_t now = time(nullptr);
  struct tm local {};
  char stamp[32] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%F %T", &local);
  // Before PASS a client has neither a name nor a known address.
  const std::string from = PrintableText(address.empty() ? std::string_view("-") : address);
  const std::string who = PrintableText(name.empty() ? std::string_view("-") : name);
  const std::string line =
      std::string(stamp) + " " + from + " " + who + ": " + PrintableText(text) + "\n";
  const std::lock_guard<std::mutex> lock(writing_);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace ondrel::host
