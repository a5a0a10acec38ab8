// platform/msgloop/window_registry.cpp: target classes, targets and the posted-message
// queue: RegisterWindowClass, CreateWindow, DestroyWindow, the user-data slot,
// PostMessage and RemovePostedMessages. Dispatch itself lives in pump.cpp. The class
// table and the handle counter are process-wide (guarded by a mutex and an atomic);
// targets and queues belong to the thread that made them.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/msgloop/loop_state.h"

namespace ondrel::msgloop {
namespace {

// Handle values come from one process-wide counter and are never handed out twice, so
// a stale handle can never name a newer target, on any thread.
std::atomic<std::uintptr_t> nextWindowHandle{0x10000};

// Classes are registered once per process and never removed.
struct ClassTable {
  std::mutex mutex;
  std::unordered_map<std::string, WNDPROC> procedures;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable();  // never freed: usable during exit
  return *table;
}

WNDPROC FindClassProcedure(const char* className) {
  if (className == nullptr || *className == '\0') return nullptr;
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.procedures.find(className);
  return found == table.procedures.end() ? nullptr : found->second;
}

std::uintptr_t HandleValue(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

}  // namespace

namespace detail {

Window* FindWindow(Loop& loop, HWND window) {
  const auto found = loop.windows.find(HandleValue(window));
  return found == loop.windows.end() ? nullptr : &found->second;
}

}  // namespace detail

bool RegisterWindowClass(const char* className, WNDPROC procedure) {
  if (className == nullptr || *className == '\0' || procedure == nullptr) return false;
  try {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.procedures.emplace(className, procedure).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool IsWindowClassRegistered(const char* className) {
  return FindClassProcedure(className) != nullptr;
}

HWND CreateWindow(const char* className, const char* /*title*/) {
  const WNDPROC procedure = FindClassProcedure(className);
  if (procedure == nullptr) return nullptr;
  try {
    detail::Loop& loop = detail::CurrentLoop();
    const std::uintptr_t value = nextWindowHandle.fetch_add(1, std::memory_order_relaxed);
    loop.windows.emplace(value, detail::Window{procedure, 0});
    return reinterpret_cast<HWND>(value);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool DestroyWindow(HWND window) {
  detail::Loop* loop = detail::FindLoop();
  if (loop == nullptr || loop->windows.erase(HandleValue(window)) == 0) return false;
  // Nothing queued or timed for the target may outlive it.
  std::erase_if(loop->queue, [window](const detail::Message& m) { return m.window == window; });
  loop->UpdateQueueSignal();
  std::erase_if(loop->timers, [window](const auto& entry) { return entry.first.first == window; });
  loop->ArmTimerFd();
  return true;
}

bool IsWindow(HWND window) {
  detail::Loop* loop = detail::FindLoop();
  return loop != nullptr && detail::FindWindow(*loop, window) != nullptr;
}

std::intptr_t SetWindowUserData(HWND window, std::intptr_t value) {
  detail::Loop* loop = detail::FindLoop();
  detail::Window* target = loop == nullptr ? nullptr : detail::FindWindow(*loop, window);
  if (target == nullptr) return 0;
  return std::exchange(target->userData, value);
}

std::intptr_t GetWindowUserData(HWND window) {
  detail::Loop* loop = detail::FindLoop();
  detail::Window* target = loop == nullptr ? nullptr : detail::FindWindow(*loop, window);
  return target == nullptr ? 0 : target->userData;
}

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  detail::Loop* loop = detail::FindLoop();
  if (loop == nullptr || detail::FindWindow(*loop, window) == nullptr) return false;
  try {
    loop->queue.push_back(detail::Message{window, message, wParam, lParam, loop->nextSeq++});
  } catch (const std::bad_alloc&) {
    return false;
  }
  loop->UpdateQueueSignal();
  return true;
}

std::size_t RemovePostedMessages(HWND window, UINT message, WPARAM wParam) {
  detail::Loop* loop = detail::FindLoop();
  if (loop == nullptr) return 0;
  const std::size_t removed = std::erase_if(loop->queue, [&](const detail::Message& m) {
    return m.window == window && m.message == message && m.wParam == wParam;
  });
  loop->UpdateQueueSignal();
  return removed;
}

LRESULT DefWindowProc(HWND /*window*/, UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  return 0;
}

std::size_t LiveWindowCount() {
  const detail::Loop* loop = detail::FindLoop();
  return loop == nullptr ? 0 : loop->windows.size();
}

std::size_t QueuedMessageCount() {
  const detail::Loop* loop = detail::FindLoop();
  return loop == nullptr ? 0 : loop->queue.size();
}

}  // namespace ondrel::msgloop
