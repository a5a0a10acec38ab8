// tests/platform/com/object_base_test.cpp: the object base and the smart pointer: reference
// counts and the module's count of objects and locks, QueryInterface identity, aggregation
// (delegation to the outer object, the non-delegating identity, refusal of other
// interfaces), ISupportErrorInfo from the table, failed construction, and atomic counts.
#include "platform/com/object_base.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "com_test_objects.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace ondrel::com;
using ondrel::com::testing::RefCount;

// Exercises ObjectBase, Create, MakeObject and ComPtr with small classes whose lifetime can be
// watched. Widget offers two interfaces and sets a flag when it is destroyed, ThrowingWidget fails
// in its constructor, and Outer aggregates a Widget and exposes part of it. Tests create these
// against the fixture's counter, then compare reference counts, object counts and the destruction
// flag after each step. In the aggregate, references taken through the inner IWidget land on the
// outer object, and dropping the last of them takes both objects down.
inline constexpr IID IID_IWidget = {
    0x3F6E1A10, 0x0B2C, 0x4D5E, {0x8F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67}};
inline constexpr IID IID_IGadget = {
    0x3F6E1A11, 0x0B2C, 0x4D5E, {0x8F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67}};
inline constexpr IID IID_IOuterThing = {
    0x3F6E1A12, 0x0B2C, 0x4D5E, {0x8F, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67}};

struct IWidget : IUnknown {
  virtual int Size() = 0;

 protected:
  // Protected and not virtual, so code holding an interface pointer cannot delete through it and
  // has to end its use with Release.
  ~IWidget() = default;
};
struct IGadget : IUnknown {
  virtual int Weight() = 0;

 protected:
  ~IGadget() = default;
};
struct IOuterThing : IUnknown {
  virtual int Answer() = 0;

 protected:
  ~IOuterThing() = default;
};

// A widget that reports its destruction and can be told to fail its FinalConstruct.
class Widget final : public ObjectBase<Widget, IWidget, IGadget, ISupportErrorInfo> {
 public:
  // The flag on IWidget is what makes InterfaceSupportsErrorInfo answer S_OK for it; IGadget,
  // listed without the flag, gets S_FALSE.
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<Widget, IWidget>(IID_IWidget, true),
      InterfaceOf<Widget, IGadget>(IID_IGadget),
      InterfaceOf<Widget, ISupportErrorInfo>(IID_ISupportErrorInfo),
  };

  explicit Widget(bool* destroyed = nullptr, HRESULT finalResult = S_OK)
      : destroyed_(destroyed), finalResult_(finalResult) {}
  ~Widget() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  // Runs after the constructor. A failing code makes Create and MakeObject destroy the object and
  // return that same code.
  HRESULT FinalConstruct() { return finalResult_; }

  int Size() override { return 3; }
  int Weight() override { return 7; }

 private:
  bool* destroyed_;
  HRESULT finalResult_;
};

class ThrowingWidget final : public ObjectBase<ThrowingWidget, IWidget> {
 public:
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<ThrowingWidget, IWidget>(IID_IWidget)};
  // Stands in for an allocation failure; Create has to turn the exception into E_OUTOFMEMORY
  // instead of letting it reach the caller.
  ThrowingWidget() { throw std::bad_alloc(); }
  int Size() override { return 0; }
};

// An outer object that aggregates a Widget and exposes its IWidget as its own. It keeps
// the inner IWidget pointer the usual way: the reference that pointer took on the outer
// object is given back at once and taken again before the pointer is dropped.
class Outer final : public ObjectBase<Outer, IOuterThing> {
  // Lookup function for the IWidget entry in the table below. It returns the kept pointer without
  // adding a reference, so the lookup that calls it has to add the one the caller receives.
  static IUnknown* InnerWidget(void* self) { return static_cast<Outer*>(self)->widget_; }

 public:
  static constexpr InterfaceEntry kInterfaces[] = {
      InterfaceOf<Outer, IOuterThing>(IID_IOuterThing),
      {&IID_IWidget, &InnerWidget, false},
  };

  explicit Outer(bool* innerDestroyed) : innerDestroyed_(innerDestroyed) {}
  // The AddRef restores the reference that FinalConstruct gave back, because the Release on
  // widget_ is counted on this outer object. This happens in the destructor body, before the
  // member inner_ is destroyed and lets the inner Widget go.
  ~Outer() override {
    if (widget_ != nullptr) {
      ControllingUnknown()->AddRef();
      widget_->Release();
    }
  }
  HRESULT FinalConstruct() {
    // An aggregated object may be asked for IUnknown and nothing else at creation. What comes back
    // is its non-delegating identity, which owns the inner object without touching the outer
    // count.
    HRESULT hr = Create<Widget>(Counter(), ControllingUnknown(), IID_IUnknown, inner_.PutVoid(),
                                innerDestroyed_, S_OK);
    // Returns with widget_ still null, which the destructor takes as a sign that there is no
    // reference to restore.
    if (FAILED(hr)) return hr;
    hr = inner_->QueryInterface(IID_IWidget, reinterpret_cast<void**>(&widget_));
    // Without this the outer object would hold a reference to itself through widget_ and its count
    // could never reach zero.
    if (SUCCEEDED(hr)) ControllingUnknown()->Release();
    return hr;
  }
  int Answer() override { return 11; }

  // Lends the pointer without adding a reference; it stays valid while the outer object lives.
  IUnknown* Inner() const { return inner_.Get(); }

 private:
  bool* innerDestroyed_;
  ComPtr<IUnknown> inner_;     // the inner object's non-delegating IUnknown
  IWidget* widget_ = nullptr;  // not counted, see above
};

class ObjectBaseTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, so the body's local smart pointers have already
  // released their objects.
  void TearDown() override { EXPECT_TRUE(counter.CanUnload()) << "objects left alive"; }

  ModuleCounter counter;
};

TEST_F(ObjectBaseTest, CreateCountsTheObjectUntilItsLastRelease) {
  bool destroyed = false;
  ComPtr<IWidget> widget;
  ASSERT_EQ(Create<Widget>(counter, nullptr, IID_IWidget, widget.PutVoid(), &destroyed, S_OK),
            S_OK);
  EXPECT_EQ(counter.Objects(), 1);
  EXPECT_FALSE(counter.CanUnload());
  EXPECT_EQ(RefCount(widget.Get()), 1u);
  // AddRef and Release return the new count, here from 1 to 2 and back to 1.
  EXPECT_EQ(widget->AddRef(), 2u);
  EXPECT_EQ(widget->Release(), 1u);
  widget.Reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(counter.Objects(), 0);
}

TEST_F(ObjectBaseTest, LocksKeepTheModuleToo) {
  counter.Lock();
  EXPECT_FALSE(counter.CanUnload());
  EXPECT_EQ(counter.Locks(), 1);
  counter.Unlock();
  EXPECT_TRUE(counter.CanUnload());
}

TEST_F(ObjectBaseTest, QueryInterfaceKeepsOneIdentity) {
  ComPtr<IWidget> widget;
  ASSERT_EQ(Create<Widget>(counter, nullptr, IID_IWidget, widget.PutVoid()), S_OK);
  ComPtr<IGadget> gadget = widget.As<IGadget>(IID_IGadget);
  ASSERT_TRUE(gadget);
  EXPECT_EQ(gadget->Weight(), 7);
  EXPECT_EQ(RefCount(widget.Get()), 2u) << "both pointers count on the same object";

  // IWidget and IGadget are separate bases of the same object, so their addresses do not prove
  // identity. COM guarantees that for the pointers obtained by asking for IUnknown, which is why
  // both are queried before comparing.
  ComPtr<IUnknown> fromWidget = widget.As<IUnknown>(IID_IUnknown);
  ComPtr<IUnknown> fromGadget = gadget.As<IUnknown>(IID_IUnknown);
  ASSERT_TRUE(fromWidget);
  EXPECT_EQ(fromWidget, fromGadget);
  EXPECT_EQ(fromWidget.As<IWidget>(IID_IWidget), widget);

  // Points at itself to be non-null, so the null check below proves that a failed query clears its
  // result.
  void* none = &none;
  EXPECT_EQ(widget->QueryInterface(IID_IOuterThing, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(widget->QueryInterface(IID_IGadget, nullptr), E_POINTER);
}

TEST_F(ObjectBaseTest, SupportErrorInfoAnswersFromTheTable) {
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(Create<Widget>(counter, nullptr, IID_ISupportErrorInfo, support.PutVoid()), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IWidget), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IGadget), S_FALSE);
  // An interface missing from the table altogether gets S_FALSE too, not an error.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(ObjectBaseTest, FailedCreationLeavesNothing) {
  bool destroyed = false;
  void* result = &result;
  // First failure: FinalConstruct refuses. The object already exists by then, so Create has to
  // destroy it, clear the result and pass the code on.
  EXPECT_EQ(Create<Widget>(counter, nullptr, IID_IWidget, &result, &destroyed, E_ACCESSDENIED),
            E_ACCESSDENIED);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(result, nullptr);

  destroyed = false;
  result = &result;
  // Second failure: construction succeeds but the class lacks the requested interface, so the
  // finished object has to go as well.
  EXPECT_EQ(Create<Widget>(counter, nullptr, IID_IOuterThing, &result, &destroyed, S_OK),
            E_NOINTERFACE);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(result, nullptr);

  result = &result;
  // Third failure: the constructor throws, so there is never a complete object to release, yet the
  // module count must still come back to zero.
  EXPECT_EQ(Create<ThrowingWidget>(counter, nullptr, IID_IWidget, &result), E_OUTOFMEMORY);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(Create<Widget>(counter, nullptr, IID_IWidget, nullptr), E_POINTER);
  EXPECT_EQ(counter.Objects(), 0);
}

TEST_F(ObjectBaseTest, MakeObjectHandsOutTheClass) {
  ComPtr<Widget> widget;
  ASSERT_EQ(MakeObject<Widget>(counter, &widget), S_OK);
  EXPECT_EQ(widget->Size(), 3);
  EXPECT_EQ(counter.Objects(), 1);
  // The conversion adds a reference, which gives two together with the original pointer.
  ComPtr<IWidget> asInterface = widget;  // the class converts to its interfaces
  EXPECT_EQ(RefCount(asInterface.Get()), 2u);

  ComPtr<Widget> failed;
  // The trailing arguments go to Widget's constructor, which makes FinalConstruct return E_FAIL.
  EXPECT_EQ(MakeObject<Widget>(counter, &failed, nullptr, E_FAIL), E_FAIL);
  EXPECT_FALSE(failed);
}

TEST_F(ObjectBaseTest, AggregationAsksForIUnknownOnly) {
  ComPtr<IUnknown> outer;
  // A plain Widget is enough as the outer object, because the request is refused whatever the
  // outer object is.
  ASSERT_EQ(Create<Widget>(counter, nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
  void* result = &result;
  EXPECT_EQ(Create<Widget>(counter, outer.Get(), IID_IWidget, &result), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(result, nullptr);
  // The one object counted is the outer Widget; the refused creation left none behind.
  EXPECT_EQ(counter.Objects(), 1);
}

TEST_F(ObjectBaseTest, AggregatedObjectSpeaksThroughItsOuterObject) {
  bool innerDestroyed = false;
  ComPtr<IOuterThing> outer;
  ASSERT_EQ(Create<Outer>(counter, nullptr, IID_IOuterThing, outer.PutVoid(), &innerDestroyed),
            S_OK);
  // The outer object and the Widget inside it are counted separately.
  EXPECT_EQ(counter.Objects(), 2);
  EXPECT_EQ(RefCount(outer.Get()), 1u) << "the kept inner pointer does not count";

  ComPtr<IWidget> widget = outer.As<IWidget>(IID_IWidget);
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->Size(), 3);
  EXPECT_EQ(RefCount(outer.Get()), 2u) << "the inner interface counts on the outer object";

  ComPtr<IUnknown> identity = outer.As<IUnknown>(IID_IUnknown);
  // A query on the inner IWidget is passed to the outer object, so it yields the outer identity
  // and can even reach IOuterThing, which Widget does not implement.
  EXPECT_EQ(widget.As<IUnknown>(IID_IUnknown), identity) << "one identity: the outer object's";
  EXPECT_EQ(widget.As<IOuterThing>(IID_IOuterThing), outer) << "queries go to the outer object";
  // Widget does implement IGadget, but Outer's table does not list it, so the query fails.
  EXPECT_FALSE(outer.As<IGadget>(IID_IGadget)) << "the outer object shows only what it chose";

  // The non-delegating IUnknown is the inner object's own identity.
  auto* self = static_cast<Outer*>(outer.Get());
  ComPtr<IUnknown> innerIdentity;
  ASSERT_EQ(self->Inner()->QueryInterface(IID_IUnknown, innerIdentity.PutVoid()), S_OK);
  EXPECT_EQ(innerIdentity.Get(), self->Inner());
  EXPECT_NE(innerIdentity, identity);
  // This reference counts on the inner object directly. If it were kept, the Widget would survive
  // the outer object and the destruction check at the end would fail.
  innerIdentity.Reset();

  // Both this pointer and outer must go before the next check, so that widget alone is left
  // holding the aggregate.
  identity.Reset();
  outer.Reset();
  EXPECT_FALSE(innerDestroyed) << "the widget pointer still holds the aggregate";
  // The release lands on the outer object and brings its count to zero; destroying it drops
  // inner_, and with that the Widget.
  widget.Reset();
  EXPECT_TRUE(innerDestroyed);
  EXPECT_EQ(counter.Objects(), 0);
}

TEST_F(ObjectBaseTest, CountsStayExactAcrossThreads) {
  ComPtr<IWidget> widget;
  ASSERT_EQ(Create<Widget>(counter, nullptr, IID_IWidget, widget.PutVoid()), S_OK);
  auto churn = [&widget] {
    // Each pass takes and drops two references, so the two threads together make 80,000 additions
    // and as many releases on one count. A single lost update would leave it at something other
    // than 1.
    for (int i = 0; i < 20000; ++i) {
      ComPtr<IWidget> copy = widget;
      ComPtr<IWidget> another = copy;
    }
  };
  std::thread first(churn);
  std::thread second(churn);
  first.join();
  second.join();
  EXPECT_EQ(RefCount(widget.Get()), 1u);
}

TEST_F(ObjectBaseTest, ComPtrOwnsExactlyOneReference) {
  ComPtr<IWidget> widget;
  EXPECT_TRUE(widget == nullptr);
  ASSERT_EQ(Create<Widget>(counter, nullptr, IID_IWidget, widget.PutVoid()), S_OK);
  EXPECT_TRUE(widget != nullptr);

  ComPtr<IWidget> copy = widget;
  EXPECT_EQ(RefCount(widget.Get()), 2u);
  ComPtr<IWidget> moved = std::move(copy);
  EXPECT_EQ(RefCount(widget.Get()), 2u) << "a move hands the reference over";
  EXPECT_FALSE(copy);  // NOLINT: a moved-from pointer is empty

  // Ownership moves to the raw pointer while the count stays at 2; Attach below takes the same
  // reference back.
  IWidget* raw = moved.Detach();
  EXPECT_FALSE(moved);
  EXPECT_EQ(RefCount(widget.Get()), 2u);
  moved.Attach(raw);
  EXPECT_EQ(RefCount(widget.Get()), 2u) << "attach adopts without adding";

  ComPtr<IWidget> explicitCopy(raw);
  EXPECT_EQ(RefCount(widget.Get()), 3u) << "construction from a raw pointer adds one";
  // Assigning null releases the extra reference, bringing the count from 3 to 2 before Put lowers
  // it to 1.
  explicitCopy = nullptr;
  (void)moved.Put();
  EXPECT_FALSE(moved);
  EXPECT_EQ(RefCount(widget.Get()), 1u) << "Put releases what was held";

  IWidget* out = nullptr;
  ASSERT_EQ(widget.CopyTo(&out), S_OK);
  // CopyTo has added a reference for the raw pointer and Adopt takes it over without another, so
  // the total is two. Constructing from the raw pointer would add a third that nobody releases.
  ComPtr<IWidget> adopted = ComPtr<IWidget>::Adopt(out);
  EXPECT_EQ(adopted, widget);
  EXPECT_EQ(RefCount(widget.Get()), 2u);

  ComPtr<IGadget> none;
  // With no object to query, an empty pointer answers E_POINTER, which sets it apart from an
  // object that lacks the interface.
  EXPECT_EQ(ComPtr<IWidget>().As(IID_IGadget, &none), E_POINTER);
  EXPECT_EQ(widget.As(IID_IOuterThing, &none), E_NOINTERFACE);
  EXPECT_FALSE(none);
}

}  // namespace
