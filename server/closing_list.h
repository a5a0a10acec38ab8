// server/closing_list.h: how a connection ends in two steps. Ending it (the connection's
// End) closes its sockets, takes it off the live list and tells the host at once, and
// marks it ending; the object itself is freed later, from the thread's closing list,
// once no dispatch of the message loop is on the stack: right after the outermost
// notification returns, at the start of the next pump when it ended outside any, or
// when the thread's last engine goes. So no code up the stack, nested pumps of a host
// included, ever runs on a freed object: after anything that can reach the host a caller
// asks IsEnding() (server/ask_host.h) and touches nothing more when it is. Host thread only.
#pragma once

#include <cstddef>

namespace ondrel::server {

// An object that the closing list frees. It never deletes itself.
class Closable {
 public:
  Closable(const Closable&) = delete;
  Closable& operator=(const Closable&) = delete;

  // Whether the object has ended: it may still be read, but serves nothing any more and
  // is freed once the current dispatch has returned.
  bool IsEnding() const { return isEnding_; }

 protected:
  Closable() = default;
  virtual ~Closable() = default;

  // Marks the object ending and lists it on the thread's closing list. False, doing
  // nothing, when it was already ending: the end of an object runs once.
  bool BeginEnding();

 private:
  friend class ClosingList;

  bool isEnding_ = false;
  Closable* nextClosing_ = nullptr;  // the closing list is linked through its objects
};

class ClosingList {
 public:
  // The calling thread's list.
  static ClosingList& Current();

  ClosingList() = default;
  ClosingList(const ClosingList&) = delete;
  ClosingList& operator=(const ClosingList&) = delete;
  // Frees what is still listed when the thread ends.
  ~ClosingList();

  // Frees every listed object, those that freeing lists meanwhile included, unless a
  // dispatch is on the stack: then nothing happens and the end of the outermost one
  // frees them.
  void FreeWhenIdle();
  // Objects listed and not yet freed, on this thread and on every thread of the process
  // (the module may not be unloaded while any wait, their code being the module's).
  std::size_t Count() const { return count_; }
  static std::size_t CountInProcess();

 private:
  friend class Closable;

  void Add(Closable* object);
  void FreeAll();
  static void FreeAfterDispatch(void* list);

  Closable* first_ = nullptr;
  Closable* last_ = nullptr;
  std::size_t count_ = 0;
  bool isFreeQueued_ = false;  // the loop will call FreeAfterDispatch
};

}  // namespace ondrel::server
