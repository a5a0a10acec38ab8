// server/live_connection_list.h: the list of every control connection of the thread's
// server objects, oldest first, each paired with its user object and given an id that
// counts up from 2 and is never reused. A connection leaves it the moment it ends, so
// the list is what the host sees (Users, a user's Index, Kill); whether a connection
// the caller holds has ended is asked of the connection itself (IsEnding, see
// server/closing_list.h). Walks re-read the list at every step (At, Count), because
// host code run from inside a walk may add or remove entries. The list holds no
// references: the connection owns one on its user object. One list per thread; host
// thread only, but for the count of the whole process's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ondrel/ondrel.h"
#include "server/live_connection.h"

namespace ondrel::server {

struct LiveEntry {
  LiveConnection* connection = nullptr;
  IFtpUser* user = nullptr;
  std::uint32_t id = 0;
};

class LiveConnectionList {
 public:
  // The calling thread's list.
  static LiveConnectionList& Current();
  // The entries of every thread's list together; safe on any thread.
  static std::size_t CountInProcess();

  LiveConnectionList() = default;
  LiveConnectionList(const LiveConnectionList&) = delete;
  LiveConnectionList& operator=(const LiveConnectionList&) = delete;
  // A thread that ends with entries left takes them out of the process's count.
  ~LiveConnectionList();

  // Appends an entry and returns its id (2, 3, ... never reused).
  std::uint32_t Add(LiveConnection* connection, IFtpUser* user);
  void Remove(std::uint32_t id);
  // The entry with this id, or null. The pointer is valid until the list next changes.
  const LiveEntry* Find(std::uint32_t id) const;
  std::size_t Count() const { return entries_.size(); }
  // Positions 1 to Count, oldest first; null outside.
  const LiveEntry* At(std::size_t position) const;
  // Zero-based position of the entry whose user object is user, or -1.
  std::ptrdiff_t IndexOfUser(const IFtpUser* user) const;

 private:
  std::vector<LiveEntry> entries_;
  std::uint32_t nextId_ = 2;
};

// The idle time-out in milliseconds shared by the thread's engines: 0 at start, 180000
// once any engine is made, TimeOut x 1000 whenever TimeOut is written; 0 switches it off.
std::uint32_t& IdleTimeoutMs();

}  // namespace ondrel::server
