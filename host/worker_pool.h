// host/worker_pool.h: the worker threads of ondrel-ftpd. Each worker runs a message loop
// of its own (ondrel::run) with one ServedServer on the program's port, shared with the
// others (the system spreads new clients among them). The first worker starts alone, so
// a port held by anyone else fails the program's start as it always did; the rest then
// join it. Stopping posts ondrel::quit to every worker's loop (ondrel::Loop::post); a
// worker whose loop fails makes the failure descriptor readable, so the main thread can
// stop the program. Port 0 asks for a free port, which the workers after the first must
// be able to name through their Port property (signed 16-bit): when the system's choice
// lies above 32767, the pool takes a free port below it instead.
// Made, started and stopped from one thread (the main thread).
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/served_server.h"

namespace ondrel::host {

// The name each worker thread carries.
inline constexpr char kWorkerThreadName[] = "ondrel-worker";
// Where the pool looks for a free port of its own choice, and how often.
inline constexpr int kLowestChosenPort = 10000;
inline constexpr int kChosenPortTries = 64;

// How many CPUs this process may run on (its affinity mask), at least 1.
int UsableCpuCount();

class WorkerPool {
 public:
  // settings must outlive the pool.
  explicit WorkerPool(const ServeSettings& settings) : settings_(settings) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { Stop(); }

  // Starts count workers on the options' port, one after the other, each serving once
  // its server listens. False with the first failure's message ("cannot listen on port
  // N", ...), every worker already started then stopped again.
  bool Start(int count, std::string* error);
  // The port every worker listens on; 0 while none runs.
  int Port() const { return port_; }
  // Readable once a worker's loop has failed; Failure() then says why.
  int FailureDescriptor() const { return failedFd_; }
  std::string Failure();
  // Ends every worker's loop and waits until each has stopped its server (its clients
  // logging out) and ended. Nothing when no worker runs.
  void Stop();

 private:
  // What a worker's start reports: "" with the port it listens on and its loop, or the
  // failure.
  struct Started {
    std::string error;
    int port = 0;
    ondrel::Loop loop;
  };
  // Starts one more worker on port and waits for its outcome; false with its message, a
  // worker that failed already joined again.
  bool StartWorker(int port, std::string* error);
  // The first worker, on requested or, for port 0 with others to follow, on a port
  // they can name.
  bool StartFirstWorker(int requested, bool hasOthers, std::string* error);
  // Ends every worker's loop and waits for each.
  void StopWorkers();
  // One worker's whole life on its thread. Reports the start's outcome through started,
  // then serves until its loop is told to quit. The promise is the thread's own, so
  // Start may drop its future as soon as the value is there.
  void Run(std::promise<Started> started, int port);
  void ReportFailure(const std::string& message);
  bool OpenDescriptors(std::string* error);
  void CloseDescriptors();

  const ServeSettings& settings_;
  std::vector<std::thread> threads_;
  std::vector<ondrel::Loop> loops_;  // each running worker's loop, in the order of threads_
  int failedFd_ = -1;                // an eventfd, written by a worker whose loop failed
  std::mutex failureMutex_;
  std::string failure_;  // the first failure's message
  int port_ = 0;         // the workers' port once the first listens
};

}  // namespace ondrel::host
