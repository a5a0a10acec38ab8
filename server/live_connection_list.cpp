// server/live_connection_list.cpp: the thread's list of control connections. Entries
// stay in order of arrival, so their ids increase along the vector and Find is a
// binary search: the tick and the user objects' look-ups stay cheap with many connections.
#include "server/live_connection_list.h"

#include <algorithm>
#include <atomic>

namespace ondrel::server {
namespace {

// The entries of every thread's list.
std::atomic<std::size_t> entriesInProcess{0};

}  // namespace

LiveConnectionList& LiveConnectionList::Current() {
  thread_local LiveConnectionList list;
  return list;
}

LiveConnectionList::~LiveConnectionList() { entriesInProcess.fetch_sub(entries_.size()); }

std::size_t LiveConnectionList::CountInProcess() { return entriesInProcess.load(); }

std::uint32_t LiveConnectionList::Add(LiveConnection* connection, IFtpUser* user) {
  const std::uint32_t id = nextId_++;
  entries_.push_back(LiveEntry{connection, user, id});
  entriesInProcess.fetch_add(1);
  return id;
}

void LiveConnectionList::Remove(std::uint32_t id) {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const LiveEntry& entry, std::uint32_t key) { return entry.id < key; });
  if (it == entries_.end() || it->id != id) return;
  entries_.erase(it);
  entriesInProcess.fetch_sub(1);
}

const LiveEntry* LiveConnectionList::Find(std::uint32_t id) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const LiveEntry& entry, std::uint32_t key) { return entry.id < key; });
  return it != entries_.end() && it->id == id ? &*it : nullptr;
}

const LiveEntry* LiveConnectionList::At(std::size_t position) const {
  if (position < 1 || position > entries_.size()) return nullptr;
  return &entries_[position - 1];
}

std::ptrdiff_t LiveConnectionList::IndexOfUser(const IFtpUser* user) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].user == user) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::uint32_t& IdleTimeoutMs() {
  thread_local std::uint32_t timeoutMs = 0;
  return timeoutMs;
}

}  // namespace ondrel::server
