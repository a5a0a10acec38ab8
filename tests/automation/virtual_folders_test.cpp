// tests/automation/virtual_folders_test.cpp: VirtualFolders and VirtualFolder through
// their function tables (Add with every form of path argument, Item, Remove, RemoveAll,
// the 16-bit Count, Tag copies, error-information support, host code running while a
// folder is released) and by name through IDispatch. Every test ends with no object alive.
#include "automation/virtual_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "automation/virtual_folder.h"
#include "platform/com/bstring.h"
#include "platform/com/com_ptr.h"

namespace ondrel::automation {
namespace {

using com::BString;
using com::ComPtr;

VARIANT StringArgument(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}
VARIANT LongArgument(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT Omitted() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// A folder's string as UTF-8, or nullopt for a null string.
std::optional<std::string> Read(IVirtualFolder* folder, HRESULT (IVirtualFolder::*get)(BSTR*)) {
  BString text;
  EXPECT_EQ((folder->*get)(text.Put()), S_OK);
  if (text.IsNull()) return std::nullopt;
  return text.Utf8();
}

class VirtualFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        CreateVirtualFoldersInstance(counter_, nullptr, IID_IVirtualFolders, folders_.PutVoid()),
        S_OK);
  }
  void TearDown() override {
    folders_.Reset();
    EXPECT_EQ(counter_.Objects(), 0);
  }

  // Adds a folder with string paths (nullptr: the argument is omitted).
  ComPtr<IVirtualFolder> Add(const char* name, const char* source = nullptr,
                             const char* destination = nullptr) {
    BString nameText = BString::FromUtf8(name);
    BString sourceText = BString::FromUtf8(source == nullptr ? "" : source);
    BString destinationText = BString::FromUtf8(destination == nullptr ? "" : destination);
    ComPtr<IVirtualFolder> folder;
    EXPECT_EQ(folders_->Add(
                  nameText.Get(), source == nullptr ? Omitted() : StringArgument(sourceText.Get()),
                  destination == nullptr ? Omitted() : StringArgument(destinationText.Get()),
                  folder.Put()),
              S_OK);
    return folder;
  }
  SHORT Count() {
    SHORT count = -1;
    EXPECT_EQ(folders_->get_Count(&count), S_OK);
    return count;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (SHORT i = 0; i < Count(); ++i) {
      ComPtr<IVirtualFolder> folder;
      EXPECT_EQ(folders_->get_Item(i, folder.Put()), S_OK);
      names.push_back(Read(folder.Get(), &IVirtualFolder::get_Name).value_or("<null>"));
    }
    return names;
  }

  com::ModuleCounter counter_;
  ComPtr<IVirtualFolders> folders_;
};

TEST_F(VirtualFoldersTest, NewCollectionIsEmpty) {
  EXPECT_EQ(Count(), 0);
  IVirtualFolder* folder = reinterpret_cast<IVirtualFolder*>(this);
  EXPECT_EQ(folders_->get_Item(0, &folder), E_INVALIDARG);
  EXPECT_EQ(folder, nullptr);
  EXPECT_EQ(folders_->get_Item(0, nullptr), E_POINTER);
}

TEST_F(VirtualFoldersTest, AddAppendsAFolderWithItsValues) {
  ComPtr<IVirtualFolder> added = Add("Data", "/", "D:\\share");
  ASSERT_EQ(Count(), 1);
  ComPtr<IVirtualFolder> item;
  ASSERT_EQ(folders_->get_Item(0, item.Put()), S_OK);
  EXPECT_EQ(item.Get(), added.Get());
  EXPECT_EQ(Read(item.Get(), &IVirtualFolder::get_Name), "Data");
  EXPECT_EQ(Read(item.Get(), &IVirtualFolder::get_SourcePath), "/");
  EXPECT_EQ(Read(item.Get(), &IVirtualFolder::get_DestinationPath), "D:\\share");

  // Without a result place the folder is still added.
  BString name = BString::FromUtf8("Quiet");
  EXPECT_EQ(folders_->Add(name.Get(), Omitted(), Omitted(), nullptr), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Data", "Quiet"}));
}

TEST_F(VirtualFoldersTest, PathsAreTakenOnlyFromStrings) {
  BString path = BString::FromUtf8("/pub");
  BSTR pathVariable = path.Get();
  VARIANT stringInVariant = StringArgument(path.Get());
  VARIANT numberInVariant = LongArgument(7);
  LONG numberVariable = 7;
  struct Case {
    const char* name;
    VARTYPE vt;
    void* byref;  // for VT_BYREF forms
    bool taken;
  };
  const Case cases[] = {
      {"string by value", VT_BSTR, nullptr, true},
      {"string by reference", VT_BYREF | VT_BSTR, &pathVariable, true},
      {"string in a variant by reference", VT_BYREF | VT_VARIANT, &stringInVariant, true},
      {"omitted", VT_ERROR, nullptr, false},
      {"empty", VT_EMPTY, nullptr, false},
      {"number", VT_I4, nullptr, false},
      {"number by reference", VT_BYREF | VT_I4, &numberVariable, false},
      {"number in a variant by reference", VT_BYREF | VT_VARIANT, &numberInVariant, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = c.vt;
    if (c.vt == VT_BSTR)
      argument.bstrVal = path.Get();
    else if (c.vt == VT_ERROR)
      argument.scode = DISP_E_PARAMNOTFOUND;
    else if (c.vt == VT_I4)
      argument.lVal = 7;
    else
      argument.byref = c.byref;
    BString name = BString::FromUtf8(c.name);
    ComPtr<IVirtualFolder> folder;
    ASSERT_EQ(folders_->Add(name.Get(), argument, argument, folder.Put()), S_OK);
    const std::optional<std::string> expected =
        c.taken ? std::optional<std::string>("/pub") : std::nullopt;
    EXPECT_EQ(Read(folder.Get(), &IVirtualFolder::get_SourcePath), expected);
    EXPECT_EQ(Read(folder.Get(), &IVirtualFolder::get_DestinationPath), expected);
    EXPECT_EQ(Read(folder.Get(), &IVirtualFolder::get_Name), c.name);
  }
}

TEST_F(VirtualFoldersTest, RemoveDropsOnePositionAndIgnoresOthers) {
  Add("A");
  Add("B");
  Add("C");
  EXPECT_EQ(folders_->Remove(1), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
  for (SHORT outside : {SHORT{5}, SHORT{-1}, SHORT{2}}) {
    EXPECT_EQ(folders_->Remove(outside), S_OK);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
}

TEST_F(VirtualFoldersTest, RemoveAllLeavesHeldFoldersIntact) {
  ComPtr<IVirtualFolder> kept = Add("Kept", "/", "D:\\kept");
  Add("Other");
  EXPECT_EQ(folders_->RemoveAll(), S_OK);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(counter_.Objects(), 2);  // the collection and the folder still held here
  EXPECT_EQ(Read(kept.Get(), &IVirtualFolder::get_DestinationPath), "D:\\kept");
}

TEST_F(VirtualFoldersTest, CountIsTheLowSixteenBits) {
  BString name = BString::FromUtf8("f");
  for (int i = 0; i < 32768; ++i) {
    ASSERT_EQ(folders_->Add(name.Get(), Omitted(), Omitted(), nullptr), S_OK);
  }
  EXPECT_EQ(Count(), -32768);
  ComPtr<IVirtualFolder> last;
  EXPECT_EQ(folders_->get_Item(32767, last.Put()), S_OK);
}

TEST_F(VirtualFoldersTest, TagStoresACopyAndFollowsReferences) {
  ComPtr<IVirtualFolder> folder = Add("Tagged");
  LONG number = 5;
  VARIANT byReference;
  VariantInit(&byReference);
  byReference.vt = VT_BYREF | VT_I4;
  byReference.plVal = &number;
  ASSERT_EQ(folder->put_Tag(byReference), S_OK);
  number = 6;
  VARIANT tag;
  ASSERT_EQ(folder->get_Tag(&tag), S_OK);
  EXPECT_EQ(tag.vt, VT_I4);
  EXPECT_EQ(tag.lVal, 5);

  // An object in the Tag is shared, not copied, and released when the Tag is replaced.
  ComPtr<IVirtualFolders> other;
  ASSERT_EQ(CreateVirtualFoldersInstance(counter_, nullptr, IID_IVirtualFolders, other.PutVoid()),
            S_OK);
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_DISPATCH;
  object.pdispVal = other.Get();
  ASSERT_EQ(folder->put_Tag(object), S_OK);
  ASSERT_EQ(folder->get_Tag(&tag), S_OK);
  EXPECT_EQ(tag.pdispVal, static_cast<IDispatch*>(other.Get()));
  VariantClear(&tag);
  IVirtualFolders* watched = other.Detach();
  ASSERT_EQ(folder->put_Tag(LongArgument(1)), S_OK);  // drops the Tag's reference
  EXPECT_EQ(watched->Release(), 0u);
  EXPECT_EQ(folder->get_Tag(nullptr), E_POINTER);
}

// A Tag object whose destruction adds a folder to the collection, as host code may.
class AddingTag final : public com::ObjectBase<AddingTag, IUnknown> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::InterfaceOf<AddingTag, IUnknown>(IID_IUnknown)};
  explicit AddingTag(IVirtualFolders* collection) : collection_(collection) {}
  ~AddingTag() override {
    BString name = BString::FromUtf8("Late");
    collection_->Add(name.Get(), Omitted(), Omitted(), nullptr);
  }

 private:
  IVirtualFolders* collection_;  // not counted: the collection outlives the test's folders
};

TEST_F(VirtualFoldersTest, HostCodeRunByAReleasedTagSeesAConsistentCollection) {
  for (const bool removeAll : {false, true}) {
    SCOPED_TRACE(removeAll ? "RemoveAll" : "Remove");
    folders_->RemoveAll();
    {
      ComPtr<IVirtualFolder> first = Add("First");
      Add("Second");
      ComPtr<AddingTag> tagObject;
      ASSERT_EQ(com::MakeObject<AddingTag>(counter_, &tagObject, folders_.Get()), S_OK);
      VARIANT tag;
      VariantInit(&tag);
      tag.vt = VT_UNKNOWN;
      tag.punkVal = static_cast<IUnknown*>(tagObject.Get());
      ASSERT_EQ(first->put_Tag(tag), S_OK);
    }  // the collection now holds the only references to the folders and the Tag
    EXPECT_EQ(removeAll ? folders_->RemoveAll() : folders_->Remove(0), S_OK);
    EXPECT_EQ(Names(), removeAll ? (std::vector<std::string>{"Late"})
                                 : (std::vector<std::string>{"Second", "Late"}));
  }
}

TEST_F(VirtualFoldersTest, BothClassesSetErrorInfoForTheirInterface) {
  ComPtr<ISupportErrorInfo> collectionSupport =
      folders_.As<ISupportErrorInfo>(IID_ISupportErrorInfo);
  ASSERT_TRUE(collectionSupport);
  EXPECT_EQ(collectionSupport->InterfaceSupportsErrorInfo(IID_IVirtualFolders), S_OK);
  EXPECT_EQ(collectionSupport->InterfaceSupportsErrorInfo(IID_IOndrelObj), S_FALSE);

  ComPtr<IVirtualFolder> folder;
  ASSERT_EQ(CreateVirtualFolderInstance(counter_, nullptr, IID_IVirtualFolder, folder.PutVoid()),
            S_OK);
  ComPtr<ISupportErrorInfo> folderSupport = folder.As<ISupportErrorInfo>(IID_ISupportErrorInfo);
  ASSERT_TRUE(folderSupport);
  EXPECT_EQ(folderSupport->InterfaceSupportsErrorInfo(IID_IVirtualFolder), S_OK);
}

// ---- By name through IDispatch ----------------------------------------------------------

DISPID IdOf(IDispatch* target, const char16_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  EXPECT_EQ(target->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "name lookup";
  return id;
}

// Invokes with arguments given first to last; a put passes its value named.
HRESULT InvokeByName(IDispatch* target, const char16_t* name, WORD flags,
                     std::vector<VARIANT> arguments, VARIANT* result) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID named = DISPID_PROPERTYPUT;
  const bool isPut = flags == DISPATCH_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), isPut ? &named : nullptr, static_cast<UINT>(reversed.size()),
                    isPut ? 1u : 0u};
  if (result != nullptr) VariantInit(result);
  return target->Invoke(IdOf(target, name), IID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

TEST_F(VirtualFoldersTest, ScriptHostDrivesTheCollectionByName) {
  ComPtr<IDispatch> dispatch = folders_.As<IDispatch>(IID_IDispatch);
  ASSERT_TRUE(dispatch);
  BString data = BString::FromUtf8("Data");
  BString root = BString::FromUtf8("/");
  VARIANT rootVariable = StringArgument(root.Get());  // a script variable, passed by reference
  VARIANT rootReference;
  VariantInit(&rootReference);
  rootReference.vt = VT_BYREF | VT_VARIANT;
  rootReference.pvarVal = &rootVariable;

  VARIANT result;
  ASSERT_EQ(InvokeByName(dispatch.Get(), u"add", DISPATCH_METHOD,
                         {StringArgument(data.Get()), rootReference}, &result),
            S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  ComPtr<IVirtualFolder> added =
      ComPtr<IDispatch>::Adopt(result.pdispVal).As<IVirtualFolder>(IID_IVirtualFolder);
  ASSERT_TRUE(added);
  EXPECT_EQ(Read(added.Get(), &IVirtualFolder::get_SourcePath), "/");
  EXPECT_EQ(Read(added.Get(), &IVirtualFolder::get_DestinationPath), std::nullopt);

  // The folder's own properties by name as well.
  ComPtr<IDispatch> folderDispatch = added.As<IDispatch>(IID_IDispatch);
  BString share = BString::FromUtf8("D:\\share");
  ASSERT_EQ(InvokeByName(folderDispatch.Get(), u"DestinationPath", DISPATCH_PROPERTYPUT,
                         {StringArgument(share.Get())}, nullptr),
            S_OK);
  EXPECT_EQ(Read(added.Get(), &IVirtualFolder::get_DestinationPath), "D:\\share");

  ASSERT_EQ(InvokeByName(dispatch.Get(), u"COUNT", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I2);
  EXPECT_EQ(result.iVal, 1);
}

TEST_F(VirtualFoldersTest, DispatchCallsReportTheCollectionsCodes) {
  Add("Only");
  BString zero = BString::FromUtf8("0");
  BString word = BString::FromUtf8("first");
  struct Case {
    const char* name;
    const char16_t* member;
    WORD flags;
    std::vector<VARIANT> arguments;
    HRESULT expected;
  };
  const Case cases[] = {
      {"item by number text", u"Item", DISPATCH_PROPERTYGET, {StringArgument(zero.Get())}, S_OK},
      {"item past the end",
       u"item",
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {LongArgument(1)},
       E_INVALIDARG},
      {"item by a word",
       u"Item",
       DISPATCH_PROPERTYGET,
       {StringArgument(word.Get())},
       DISP_E_TYPEMISMATCH},
      {"item index beyond 16 bits",
       u"Item",
       DISPATCH_PROPERTYGET,
       {LongArgument(70000)},
       DISP_E_TYPEMISMATCH},
      {"remove without index", u"Remove", DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
      {"add without name", u"Add", DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
      {"count is no method", u"Count", DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {"count cannot be set",
       u"Count",
       DISPATCH_PROPERTYPUT,
       {LongArgument(3)},
       DISP_E_MEMBERNOTFOUND},
  };
  ComPtr<IDispatch> dispatch = folders_.As<IDispatch>(IID_IDispatch);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT result;
    EXPECT_EQ(InvokeByName(dispatch.Get(), c.member, c.flags, c.arguments, &result), c.expected);
    VariantClear(&result);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"Only"}));
}

}  // namespace
}  // namespace ondrel::automation
