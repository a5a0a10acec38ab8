// tests/server/live_connection_list_test.cpp: ids and order of the thread's live
// connection list, and the count of every thread's entries, with connections that do nothing. Whether a connection has ended is
// the connection's own question (tests/server/closing_list_test.cpp).
#include "server/live_connection_list.h"

#include <thread>

#include <gtest/gtest.h>

namespace ondrel::server {
namespace {

// The overrides only make the class concrete. The tests never call them and use an instance solely
// for its address, which is compared with the stored pointer.
class SocketOnlyConnection final : public LiveConnection {
 public:
  void Kill() override {}
  void SendText(std::string_view) override {}
  void AbortTransfer() override {}
  std::optional<std::string> RealDirectory(std::string_view) override { return std::nullopt; }
};

// Makes a distinct key, not a usable object: n = 2 gives address 32. The result must never be
// dereferenced, and n must be at least 1, since 0 would give a null pointer.
IFtpUser* FakeUserPointer(std::uintptr_t n) { return reinterpret_cast<IFtpUser*>(n * 16); }

TEST(LiveConnectionList, IdsCountUpAndAreNeverReused) {
  LiveConnectionList list;
  SocketOnlyConnection a, b, c;
  // A fresh list hands out 2 as its first id, so an id is not a position: this entry has id 2 but
  // is At(1).
  EXPECT_EQ(list.Add(&a, FakeUserPointer(1)), 2u);
  EXPECT_EQ(list.Add(&b, FakeUserPointer(2)), 3u);
  list.Remove(3);
  // The newest entry has just left, so an id derived from the highest remaining one would give 3
  // again and let a stale id reach the wrong connection.
  EXPECT_EQ(list.Add(&c, FakeUserPointer(3)), 4u);
  EXPECT_EQ(list.Find(3), nullptr);
  ASSERT_NE(list.Find(4), nullptr);
  EXPECT_EQ(list.Find(4)->connection, &c);
  list.Remove(99);  // unknown ids are ignored
  EXPECT_EQ(list.Count(), 2u);
}

TEST(LiveConnectionList, PositionsCountFromTheOldestAndShiftWhenOneLeaves) {
  LiveConnectionList list;
  SocketOnlyConnection a, b, c;
  const std::uint32_t first = list.Add(&a, FakeUserPointer(1));
  list.Add(&b, FakeUserPointer(2));
  list.Add(&c, FakeUserPointer(3));
  EXPECT_EQ(list.At(0), nullptr);
  EXPECT_EQ(list.At(4), nullptr);
  EXPECT_EQ(list.At(3)->connection, &c);
  // IndexOfUser counts from 0 while At counts from 1: b is At(2) but index 1. That leaves -1 to
  // mean not found.
  EXPECT_EQ(list.IndexOfUser(FakeUserPointer(2)), 1);
  list.Remove(first);
  EXPECT_EQ(list.At(1)->connection, &b);
  EXPECT_EQ(list.IndexOfUser(FakeUserPointer(2)), 0);
  EXPECT_EQ(list.IndexOfUser(FakeUserPointer(1)), -1);
}

TEST(LiveConnectionList, ARemovedEntryIsFoundNeitherByIdNorByUser) {
  LiveConnectionList list;
  SocketOnlyConnection a;
  const std::uint32_t id = list.Add(&a, FakeUserPointer(1));
  ASSERT_NE(list.Find(id), nullptr);
  list.Remove(id);
  EXPECT_EQ(list.Find(id), nullptr);
  EXPECT_EQ(list.IndexOfUser(FakeUserPointer(1)), -1);
  EXPECT_EQ(list.At(1), nullptr);
}

TEST(LiveConnectionList, TheProcessCountAddsUpEveryThreadsEntries) {
  // Compared as differences from this start value, so entries already in the process do not
  // matter.
  const std::size_t atStart = LiveConnectionList::CountInProcess();
  SocketOnlyConnection a, b, c;
  LiveConnectionList& mine = LiveConnectionList::Current();
  const std::uint32_t id = mine.Add(&a, FakeUserPointer(1));
  std::thread([&] {
    LiveConnectionList::Current().Add(&b, FakeUserPointer(2));
    const std::uint32_t removed = LiveConnectionList::Current().Add(&c, FakeUserPointer(3));
    EXPECT_EQ(LiveConnectionList::CountInProcess(), atStart + 3);
    LiveConnectionList::Current().Remove(removed);
    LiveConnectionList::Current().Remove(removed);  // twice: counted once
    EXPECT_EQ(LiveConnectionList::CountInProcess(), atStart + 2);
    // The thread ends with one entry left: its list takes it out of the count.
  }).join();
  // The join comes first, so the other thread's list has already given up its last entry: 3, then
  // 2, now 1 above the start.
  EXPECT_EQ(LiveConnectionList::CountInProcess(), atStart + 1);
  // This thread's list outlives the test, so leaving the entry would keep a pointer to the local
  // a.
  mine.Remove(id);
  EXPECT_EQ(LiveConnectionList::CountInProcess(), atStart);
}

TEST(LiveConnectionList, EachThreadHasItsOwnList) {
  EXPECT_EQ(&LiveConnectionList::Current(), &LiveConnectionList::Current());
  LiveConnectionList* other = nullptr;
  // Only the address is kept for comparison; the list behind it belongs to a thread that has ended
  // by then.
  std::thread([&] { other = &LiveConnectionList::Current(); }).join();
  EXPECT_NE(other, &LiveConnectionList::Current());
}

}  // namespace
}  // namespace ondrel::server
