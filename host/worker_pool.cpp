// host/worker_pool.cpp: starting, serving and stopping the workers. A worker pumps its
// own loop waiting for the stop descriptor inside the loop's wait, the way the
// single-threaded program waits for its signal descriptor; the stop signals stay
// blocked in every worker (they inherit the main thread's mask) and only the main thread
// reads them.
#include "host/worker_pool.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "host/stop_signals.h"
#include "ondrel/com.h"
#include "ondrel/msgloop.h"

namespace ondrel::host {
namespace {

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
  for (int index = 0; index < count; ++index) {
    // Each waits for the one before it, so the first takes the port alone and the rest
    // join it; a failure stops those that run.
    std::promise<std::string> started;
    std::future<std::string> outcome = started.get_future();
    try {
      threads_.emplace_back(&WorkerPool::Run, this, std::move(started));
    } catch (const std::system_error& failure) {
      *error = std::string("cannot start a worker thread: ") + failure.what();
      Stop();
      return false;
    }
    const std::string message = outcome.get();
    if (!message.empty()) {
      *error = message;
      Stop();
      return false;
    }
  }
  return true;
}

std::string WorkerPool::Failure() {
  const std::lock_guard<std::mutex> lock(failureMutex_);
  return failure_;
}

void WorkerPool::Stop() {
  if (stopFd_ >= 0) Signal(stopFd_);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  CloseDescriptors();
}

void WorkerPool::Run(std::promise<std::string> started) {
  // So that a thread listing (top -H, /proc) tells the workers apart.
  (void)pthread_setname_np(pthread_self(), kWorkerThreadName);
  CoInitialize(nullptr);
  {
    ServedServer served(settings_);
    std::string error;
    const bool isServing = served.Start(true, &error);
    started.set_value(isServing ? std::string() : (error.empty() ? "cannot start" : error));
    if (isServing && !PumpUntilReadable(stopFd_, &error)) ReportFailure(error);
  }
  CoUninitialize();
}

void WorkerPool::ReportFailure(const std::string& message) {
  {
    const std::lock_guard<std::mutex> lock(failureMutex_);
    if (failure_.empty()) failure_ = message;
  }
  Signal(failedFd_);
}

bool WorkerPool::OpenDescriptors(std::string* error) {
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  failedFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ >= 0 && failedFd_ >= 0) return true;
  *error = std::string("cannot make the workers' descriptors: ") + strerror(errno);
  CloseDescriptors();
  return false;
}

void WorkerPool::CloseDescriptors() {
  for (int* descriptor : {&stopFd_, &failedFd_}) {
    if (*descriptor >= 0) close(*descriptor);
    *descriptor = -1;
  }
  const std::lock_guard<std::mutex> lock(failureMutex_);
  failure_.clear();
}

}  // namespace ondrel::host
