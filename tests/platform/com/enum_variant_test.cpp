// tests/platform/com/enum_variant_test.cpp: the snapshot enumerator of variants: Next
// with shortfalls, Skip, Reset, Clone at the current place, the copies it owns (object
// references held until the last clone goes) and its pointer rules.
#include "platform/com/enum_variant.h"

#include <gtest/gtest.h>

#include "com_test_objects.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace ondrel::com;
using ondrel::com::testing::MakeTestDispatch;
using ondrel::com::testing::RefCount;
using ondrel::com::testing::TestDispatch;

// Runs CreateEnumVariant over a fixed array of three items: the number 1, the string "two" and a
// counted test object. SetUp fills the array and takes the snapshot; TearDown clears the array,
// drops the enumerator and then expects a single reference to the object. The array, the snapshot
// and a fetched variant hold references of their own, so the count tells who still owns the
// object: it stands at three when a test starts. A test must therefore clear any object variant it
// fetches, or the count in TearDown is off.
class EnumVariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = RuntimeObjectCounter().Objects();
    object = MakeTestDispatch(counter);
    for (VARIANT& item : items) VariantInit(&item);
    items[0].vt = VT_I4;
    items[0].lVal = 1;
    items[1].vt = VT_BSTR;
    items[1].bstrVal = SysAllocString(u"two");
    items[2].vt = VT_DISPATCH;
    // The temporary ComPtr adds a reference and Detach passes it to the variant, so the later
    // VariantClear has one to release.
    items[2].pdispVal = ComPtr<IDispatch>(object).Detach();
    ASSERT_EQ(CreateEnumVariant(items, 3, enumerator.Put()), S_OK);
  }
  void TearDown() override {
    for (VARIANT& item : items) VariantClear(&item);
    enumerator.Reset();
    EXPECT_EQ(RefCount(object.Get()), 1u) << "the snapshot let its references go";
    object.Reset();
    EXPECT_TRUE(counter.CanUnload());
    EXPECT_EQ(RuntimeObjectCounter().Objects(), baseline_) << "enumerators left alive";
  }

  // The next item, which must be there.
  VARIANT NextOne(IEnumVARIANT* from) {
    VARIANT item;
    ULONG fetched = 0;
    EXPECT_EQ(from->Next(1, &item, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    // The string or reference inside the variant passes to the caller, who has to call
    // VariantClear on it.
    return item;
  }

  // Declared first so that it is destroyed last, after the objects that count themselves in it.
  ModuleCounter counter;
  ComPtr<TestDispatch> object;
  VARIANT items[3];
  ComPtr<IEnumVARIANT> enumerator;

 private:
  long baseline_ = 0;
};

TEST_F(EnumVariantTest, NextCopiesOutAndReportsAShortfall) {
  VARIANT out[4];
  ULONG fetched = 0;
  ASSERT_EQ(enumerator->Next(2, out, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(out[0].vt, VT_I4);
  EXPECT_EQ(out[0].lVal, 1);
  ASSERT_EQ(out[1].vt, VT_BSTR);
  EXPECT_NE(out[1].bstrVal, items[1].bstrVal) << "each caller gets a copy of its own";
  EXPECT_EQ(std::u16string(out[1].bstrVal), u"two");

  ASSERT_EQ(enumerator->Next(4, &out[2], &fetched), S_FALSE);
  // Two of the three items are gone, so a request for four yields one. S_FALSE still comes with a
  // filled item that needs clearing.
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(out[2].vt, VT_DISPATCH);
  EXPECT_EQ(out[2].pdispVal, static_cast<IDispatch*>(object.Get()));
  EXPECT_EQ(RefCount(object.Get()), 4u) << "ours, the items', the snapshot's, the one handed out";

  EXPECT_EQ(enumerator->Next(1, &out[3], &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Stops at three because the last call delivered nothing into out[3].
  for (int i = 0; i < 3; ++i) EXPECT_EQ(VariantClear(&out[i]), S_OK);
}

TEST_F(EnumVariantTest, SkipAndReset) {
  EXPECT_EQ(enumerator->Skip(1), S_OK);
  VARIANT item = NextOne(enumerator.Get());
  EXPECT_EQ(item.vt, VT_BSTR);
  VariantClear(&item);
  EXPECT_EQ(enumerator->Skip(5), S_FALSE);
  // Starts at a value other than zero, so the check below proves that Next wrote the count even
  // with nothing to deliver.
  ULONG fetched = 7;
  EXPECT_EQ(enumerator->Next(1, &item, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(enumerator->Reset(), S_OK);
  item = NextOne(enumerator.Get());
  EXPECT_EQ(item.vt, VT_I4);
}

TEST_F(EnumVariantTest, CloneStartsWhereTheOriginalIs) {
  EXPECT_EQ(enumerator->Skip(1), S_OK);
  ComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(enumerator->Clone(clone.Put()), S_OK);
  // Moves the original from index 1 to index 2 after the clone was taken; a shared position would
  // make the clone return the object instead of the string.
  EXPECT_EQ(enumerator->Skip(1), S_OK);

  VARIANT fromClone = NextOne(clone.Get());
  EXPECT_EQ(fromClone.vt, VT_BSTR) << "the clone kept its own place";
  VariantClear(&fromClone);
  VARIANT fromOriginal = NextOne(enumerator.Get());
  EXPECT_EQ(fromOriginal.vt, VT_DISPATCH);
  VariantClear(&fromOriginal);

  enumerator.Reset();
  EXPECT_EQ(RefCount(object.Get()), 3u) << "the clone still holds the shared snapshot";
  EXPECT_EQ(clone->Reset(), S_OK);
  // Reset takes the clone to the start of the snapshot, not to index 1 where it was created.
  VARIANT first = NextOne(clone.Get());
  EXPECT_EQ(first.lVal, 1);
  EXPECT_EQ(clone->Clone(nullptr), E_POINTER);
}

TEST_F(EnumVariantTest, LaterChangesDoNotShow) {
  VariantClear(&items[1]);
  items[1].vt = VT_I4;
  items[1].lVal = 99;
  ASSERT_EQ(enumerator->Skip(1), S_OK);
  VARIANT item = NextOne(enumerator.Get());
  EXPECT_EQ(item.vt, VT_BSTR);
  VariantClear(&item);
}

TEST_F(EnumVariantTest, PointerRules) {
  VARIANT out[2];
  EXPECT_EQ(enumerator->Next(2, out, nullptr), E_POINTER) << "a count needs a place to say it";
  EXPECT_EQ(enumerator->Next(1, nullptr, nullptr), E_POINTER);
  // A null count is accepted when one item is asked for. Getting the first item here also shows
  // that the two refused calls did not advance the enumerator.
  ASSERT_EQ(enumerator->Next(1, out, nullptr), S_OK);
  EXPECT_EQ(out[0].vt, VT_I4);

  ComPtr<IEnumVARIANT> empty;
  // A null array is accepted with a length of zero; with a length of 2, as below, it gives
  // E_POINTER.
  ASSERT_EQ(CreateEnumVariant(counter, nullptr, 0, empty.Put()), S_OK);
  ULONG fetched = 3;
  EXPECT_EQ(empty->Next(2, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Two are the fixture's test object and this empty enumerator; the fixture's own enumerator was
  // created without naming this counter.
  EXPECT_EQ(counter.Objects(), 2) << "counted where it was asked to";
  empty.Reset();

  ComPtr<IEnumVARIANT> none;
  EXPECT_EQ(CreateEnumVariant(nullptr, 2, none.Put()), E_POINTER);
  EXPECT_EQ(CreateEnumVariant(items, 3, nullptr), E_POINTER);
}

}  // namespace
