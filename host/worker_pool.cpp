// host/worker_pool.cpp: starting, serving and stopping the workers. A worker runs its
// own loop until the main thread posts it the quit; the stop signals stay blocked in
// every worker (they inherit the main thread's mask) and only the main thread reads them.
#include "host/worker_pool.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <system_error>
#include <thread>

#include "host/options.h"

namespace ondrel::host {
namespace {

// How often a stop is offered to a worker whose loop cannot take it at once (1 ms apart).
constexpr int kStopPostAttempts = 5000;

void Signal(int eventFd) {
  const std::uint64_t one = 1;
  // The counter only ever grows from 0, so this write cannot block or fail.
  (void)!write(eventFd, &one, sizeof one);
}

}  // namespace

int UsableCpuCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  const int count = CPU_COUNT(&allowed);
  return count > 0 ? count : 1;
}

bool WorkerPool::Start(int count, std::string* error) {
  Stop();
  if (!OpenDescriptors(error)) return false;
  // Each waits for the one before it, so the first takes the port alone and the rest
  // join it; a failure stops those that run.
  if (!StartFirstWorker(settings_.options->port, count > 1, error)) {
    Stop();
    return false;
  }
  for (int index = 1; index < count; ++index) {
    if (!StartWorker(port_, error)) {
      Stop();
      return false;
    }
  }
  return true;
}

bool WorkerPool::StartFirstWorker(int requested, bool hasOthers, std::string* error) {
  if (!StartWorker(requested, error)) return false;
  if (requested != 0 || !hasOthers || port_ <= kLargestPort) return true;
  // The address takes a port, but the system's choice is out of the other workers'
  // reach: give it back and try free ones below 32768 from a random point.
  StopWorkers();
  const int span = kLargestPort - kLowestChosenPort + 1;
  const int first = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
  for (int attempt = 0; attempt < kChosenPortTries; ++attempt) {
    const int candidate = kLowestChosenPort + (first + attempt * 7919) % span;
    if (StartWorker(candidate, error)) return true;
  }
  return false;
}

bool WorkerPool::StartWorker(int port, std::string* error) {
  std::promise<Started> started;
  std::future<Started> outcome = started.get_future();
  try {
    threads_.emplace_back(&WorkerPool::Run, this, std::move(started), port);
  } catch (const std::system_error& failure) {
    *error = std::string("cannot start a worker thread: ") + failure.what();
    return false;
  }
  const Started result = outcome.get();
  if (!result.error.empty()) {
    threads_.back().join();  // a worker that could not start ends by itself
    threads_.pop_back();
    *error = result.error;
    return false;
  }
  loops_.push_back(result.loop);
  if (threads_.size() == 1) port_ = result.port;
  return true;
}

void WorkerPool::StopWorkers() {
  // A loop whose thread has already ended (its loop failed) takes no more work; a full
  // queue or a moment without memory is tried again, since the join below waits for it.
  for (const ondrel::Loop& loop : loops_) {
    for (int attempt = 0; attempt < kStopPostAttempts; ++attempt) {
      const std::error_code posted = loop.post([] { ondrel::quit(); });
      if (posted != std::errc::resource_unavailable_try_again &&
          posted != std::errc::not_enough_memory) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  loops_.clear();
  port_ = 0;
}

std::string WorkerPool::Failure() {
  const std::lock_guard<std::mutex> lock(failureMutex_);
  return failure_;
}

void WorkerPool::Stop() {
  StopWorkers();
  CloseDescriptors();
}

void WorkerPool::Run(std::promise<Started> started, int port) {
  // So that a thread listing (top -H, /proc) tells the workers apart.
  (void)pthread_setname_np(pthread_self(), kWorkerThreadName);
  ServedServer served(settings_);
  std::string error;
  bool isServing = served.Start(port, true, &error);
  // The quit reaches the worker through its loop's name, so a worker without one stops.
  const ondrel::Loop loop = ondrel::Loop::current();
  if (isServing && !loop) {
    served.Stop();
    isServing = false;
    error = "cannot make a worker's message loop";
  }
  started.set_value(isServing ? Started{std::string(), served.ListeningPort(), loop}
                              : Started{error.empty() ? "cannot start" : error, 0, ondrel::Loop()});
  // The quit's code is 0; the loop answers -1 when it fails.
  if (isServing && ondrel::run() != 0) ReportFailure("the message loop failed");
}

void WorkerPool::ReportFailure(const std::string& message) {
  {
    const std::lock_guard<std::mutex> lock(failureMutex_);
    if (failure_.empty()) failure_ = message;
  }
  Signal(failedFd_);
}

bool WorkerPool::OpenDescriptors(std::string* error) {
  failedFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (failedFd_ >= 0) return true;
  *error = std::string("cannot make the workers' descriptors: ") + strerror(errno);
  return false;
}

void WorkerPool::CloseDescriptors() {
  if (failedFd_ >= 0) close(failedFd_);
  failedFd_ = -1;
  const std::lock_guard<std::mutex> lock(failureMutex_);
  failure_.clear();
}

}  // namespace ondrel::host
