// host/stop_signals.h: the host program's own event loop. SIGINT, SIGTERM and SIGHUP are
// blocked and read from a signalfd, which the component's message loop waits for beside
// its own work (OndrelPumpMessagesWatching), so each round of the loop is one wait. Host thread
// only; the signals stay blocked for the life of the process.
#pragma once

#include <string>

namespace ondrel::host {

class StopSignals {
 public:
  StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // Blocks SIGINT, SIGTERM and SIGHUP and opens their descriptor; false with a message.
  // Call before anything can make a thread, so that no thread receives them instead. A
  // hang-up (the terminal closed, or a supervisor's stop) stops the server as SIGTERM does.
  bool Open(std::string* error);

  // Pumps the message loop until one of the three arrives: the signal's number, or -1
  // with a message when polling or pumping fails.
  int PumpUntilSignal(std::string* error);
  // Waits, pumping nothing, until one of the three arrives or watched polls readable:
  // the signal's number, 0 for watched, or -1 with a message when polling fails. The
  // program waits so while its workers pump their own loops.
  int WaitForSignal(int watched, std::string* error);

 private:
  int descriptor_ = -1;
};

}  // namespace ondrel::host
