// tests/platform/com/connection_point_test.cpp: connection points embedded in an owner
// object: finding points, advise order and cookies, refusals, the references held on
// sinks and on the owner, enumeration snapshots, and sinks that advise or unadvise while
// an event is being fired to a snapshot.
#include "platform/com/connection_point.h"

#include <gtest/gtest.h>

#include <vector>

#include "com_test_objects.h"
#include "platform/com/object_base.h"

namespace {

using namespace ondrel::com;
using ondrel::com::testing::DIID_TestEvents;
using ondrel::com::testing::MakeTestDispatch;
using ondrel::com::testing::RefCount;
using ondrel::com::testing::TestDispatch;

inline constexpr IID DIID_OtherEvents = {
    0x6A1D2C02, 0x1E2F, 0x4A3B, {0x9C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

// An event source with one connection point, as the server object has.
class Source final : public ObjectBase<Source, IConnectionPointContainer> {
 public:
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<Source, IConnectionPointContainer>(IID_IConnectionPointContainer),
  };

  HRESULT FinalConstruct() { return points.AddPoint(ControllingUnknown(), DIID_TestEvents); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** result) override {
    return points.EnumConnectionPoints(result);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return points.FindConnectionPoint(iid, point);
  }

  // Fires one event to every sink of the snapshot, in order.
  void Fire(DISPID dispId) {
    std::vector<ComPtr<IDispatch>> sinks;
    ASSERT_EQ(points.SnapshotSinks(DIID_TestEvents, &sinks), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (const ComPtr<IDispatch>& sink : sinks) {
      sink->Invoke(dispId, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr,
                   nullptr);
    }
  }

  ConnectionPointContainer points;
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MakeObject<Source>(counter, &source), S_OK);
    ASSERT_EQ(source->FindConnectionPoint(DIID_TestEvents, point.Put()), S_OK);
  }
  void TearDown() override {
    point.Reset();
    source.Reset();
    EXPECT_TRUE(counter.CanUnload()) << "objects left alive";
  }

  DWORD Advise(TestDispatch* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    return cookie;
  }

  ModuleCounter counter;
  ComPtr<Source> source;
  ComPtr<IConnectionPoint> point;
};

TEST_F(ConnectionPointTest, FindsOnlyItsPoints) {
  ComPtr<IConnectionPoint> other;
  EXPECT_EQ(source->FindConnectionPoint(DIID_OtherEvents, other.Put()), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(other);
  EXPECT_EQ(source->FindConnectionPoint(DIID_TestEvents, nullptr), E_POINTER);

  IID iid{};
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_TestEvents);

  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(point->GetConnectionPointContainer(container.Put()), S_OK);
  EXPECT_EQ(container.As<IUnknown>(IID_IUnknown), source.As<IUnknown>(IID_IUnknown));

  ComPtr<IUnknown> pointIdentity = point.As<IUnknown>(IID_IUnknown);
  EXPECT_NE(pointIdentity, source.As<IUnknown>(IID_IUnknown)) << "a point is an object of its own";
  EXPECT_FALSE(point.As<IConnectionPointContainer>(IID_IConnectionPointContainer));
  EXPECT_EQ(source->points.AddPoint(source.Get(), DIID_TestEvents), E_INVALIDARG);
}

TEST_F(ConnectionPointTest, APointHeldKeepsItsOwnerAlive) {
  EXPECT_EQ(RefCount(source.Get()), 2u) << "the point handed out counts on its owner";
  source.Reset();
  EXPECT_EQ(counter.Objects(), 1);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  point.Reset();
  EXPECT_EQ(counter.Objects(), 0);
}

TEST_F(ConnectionPointTest, SinksKeepAdviseOrderAndCookiesOnlyGrow) {
  ComPtr<TestDispatch> a = MakeTestDispatch(counter);
  ComPtr<TestDispatch> b = MakeTestDispatch(counter);
  ComPtr<TestDispatch> c = MakeTestDispatch(counter);
  EXPECT_EQ(Advise(a.Get()), 1u);
  EXPECT_EQ(Advise(b.Get()), 2u);
  EXPECT_EQ(Advise(c.Get()), 3u);
  EXPECT_EQ(point->Unadvise(2), S_OK);
  EXPECT_EQ(Advise(b.Get()), 4u) << "a cookie is never given twice";
  EXPECT_EQ(source->points.SinkCount(DIID_TestEvents), 3u);

  std::vector<ComPtr<IDispatch>> sinks;
  ASSERT_EQ(source->points.SnapshotSinks(DIID_TestEvents, &sinks), S_OK);
  ASSERT_EQ(sinks.size(), 3u);
  EXPECT_EQ(sinks[0].Get(), static_cast<IDispatch*>(a.Get()));
  EXPECT_EQ(sinks[1].Get(), static_cast<IDispatch*>(c.Get()));
  EXPECT_EQ(sinks[2].Get(), static_cast<IDispatch*>(b.Get()));
  ASSERT_EQ(source->points.SnapshotSinks(DIID_OtherEvents, &sinks), S_OK);
  EXPECT_TRUE(sinks.empty());
}

TEST_F(ConnectionPointTest, RefusesWhatCannotConnect) {
  DWORD cookie = 77;
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(cookie, 0u);
  ComPtr<TestDispatch> deaf = MakeTestDispatch(counter, /*answersEvents=*/false);
  cookie = 77;
  EXPECT_EQ(point->Advise(static_cast<IDispatch*>(deaf.Get()), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(RefCount(deaf.Get()), 1u) << "a refused sink is not held";
  EXPECT_EQ(point->Advise(static_cast<IDispatch*>(deaf.Get()), nullptr), E_POINTER);

  EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(99), CONNECT_E_NOCONNECTION);
  ComPtr<TestDispatch> sink = MakeTestDispatch(counter);
  const DWORD advised = Advise(sink.Get());
  EXPECT_EQ(point->Unadvise(advised), S_OK);
  EXPECT_EQ(point->Unadvise(advised), CONNECT_E_NOCONNECTION) << "only once";
}

TEST_F(ConnectionPointTest, SinksAreHeldFromAdviseToUnadviseOrTheOwnersEnd) {
  ComPtr<TestDispatch> kept = MakeTestDispatch(counter);
  ComPtr<TestDispatch> dropped = MakeTestDispatch(counter);
  const DWORD cookie = Advise(kept.Get());
  Advise(dropped.Get());
  EXPECT_EQ(RefCount(kept.Get()), 2u);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(RefCount(kept.Get()), 1u);

  dropped.Reset();
  EXPECT_EQ(counter.Objects(), 3) << "source, kept, and the advised sink";
  point.Reset();
  source.Reset();
  EXPECT_EQ(counter.Objects(), 1) << "the owner's end releases its sinks";
}

TEST_F(ConnectionPointTest, EnumConnectionsIsASnapshot) {
  ComPtr<TestDispatch> a = MakeTestDispatch(counter);
  ComPtr<TestDispatch> b = MakeTestDispatch(counter);
  Advise(a.Get());
  const DWORD second = Advise(b.Get());
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.Put()), S_OK);
  EXPECT_EQ(point->Unadvise(second), S_OK);

  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, 1u);
  EXPECT_EQ(data[1].dwCookie, second);
  EXPECT_EQ(data[1].pUnk, static_cast<IUnknown*>(static_cast<IDispatch*>(b.Get())));
  EXPECT_EQ(RefCount(b.Get()), 3u) << "the snapshot and the handed-out item hold it";
  for (ULONG i = 0; i < fetched; ++i) ComPtr<IUnknown>::Adopt(data[i].pUnk);
  connections.Reset();
  EXPECT_EQ(RefCount(b.Get()), 1u);
}

TEST_F(ConnectionPointTest, EnumConnectionPointsListsThePoint) {
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(source->EnumConnectionPoints(points.Put()), S_OK);
  ComPtr<IConnectionPoint> first;
  ASSERT_EQ(points->Next(1, first.Put(), nullptr), S_OK);
  EXPECT_EQ(first, point);
  ComPtr<IConnectionPoint> second;
  ULONG fetched = 9;
  EXPECT_EQ(points->Next(1, second.Put(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_FALSE(second);
}

TEST_F(ConnectionPointTest, UnadviseDuringAnEventSparesTheSnapshot) {
  ComPtr<TestDispatch> a = MakeTestDispatch(counter);
  ComPtr<TestDispatch> b = MakeTestDispatch(counter);
  ComPtr<TestDispatch> c = MakeTestDispatch(counter);
  const DWORD cookieA = Advise(a.Get());
  const DWORD cookieB = Advise(b.Get());
  Advise(c.Get());
  IConnectionPoint* raw = point.Get();
  a->onInvoke = [raw, cookieA, cookieB](DISPID) {
    EXPECT_EQ(raw->Unadvise(cookieB), S_OK);
    EXPECT_EQ(raw->Unadvise(cookieA), S_OK);
  };
  b.Reset();  // now only the point and the snapshot hold b

  source->Fire(5);
  EXPECT_EQ(a->calls, std::vector<DISPID>{5});
  EXPECT_EQ(c->calls, std::vector<DISPID>{5});
  EXPECT_EQ(source->points.SinkCount(DIID_TestEvents), 1u);
  EXPECT_EQ(counter.Objects(), 3) << "b went with the snapshot";

  source->Fire(6);
  EXPECT_EQ(a->calls, std::vector<DISPID>{5});
  EXPECT_EQ(c->calls, (std::vector<DISPID>{5, 6}));
}

TEST_F(ConnectionPointTest, AdviseDuringAnEventWaitsForTheNext) {
  ComPtr<TestDispatch> a = MakeTestDispatch(counter);
  ComPtr<TestDispatch> late = MakeTestDispatch(counter);
  Advise(a.Get());
  IConnectionPoint* raw = point.Get();
  IDispatch* lateSink = late.Get();
  a->onInvoke = [raw, lateSink](DISPID) {
    DWORD cookie = 0;
    EXPECT_EQ(raw->Advise(lateSink, &cookie), S_OK);
  };
  source->Fire(1);
  EXPECT_TRUE(late->calls.empty());
  a->onInvoke = nullptr;
  source->Fire(2);
  EXPECT_EQ(late->calls, std::vector<DISPID>{2});
}

}  // namespace
