// tests/platform/com/creation_test.cpp: creation by class and by name. A fake module
// announces its class objects as a loaded module does; names and module paths come from
// a registry in a fresh temporary file. Loading a real module from the registry is
// driven by tests/automation/module_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ondrel/com.h"
#include "ondrel/registry.h"
#include "platform/com/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/com/module_file.h"
#include "platform/com/object_base.h"

namespace {

namespace fs = std::filesystem;
using ondrel::com::ComPtr;
using ondrel::com::ModuleCounter;

// The protected, non-virtual destructor keeps a test from deleting through an IFake pointer, so a
// reference ends through Release.
struct IFake : IUnknown {
  virtual int Value() = 0;

 protected:
  ~IFake() = default;
};
constexpr IID IID_IFake = {
    0x1D3C1F0A, 0x55E2, 0x4B8E, {0x9A, 0x61, 0x0B, 0x7E, 0x21, 0x3C, 0x44, 0x01}};
// In registry text the first two bytes of the array form the fourth group and the other six the
// last, so this id reads {1D3C1F0A-55E2-4B8E-9A61-0B7E213C440A}. The tests below spell it out by
// hand, and both forms must change together.
constexpr CLSID CLSID_FakeA = {
    0x1D3C1F0A, 0x55E2, 0x4B8E, {0x9A, 0x61, 0x0B, 0x7E, 0x21, 0x3C, 0x44, 0x0A}};
constexpr CLSID CLSID_FakeB = {
    0x1D3C1F0A, 0x55E2, 0x4B8E, {0x9A, 0x61, 0x0B, 0x7E, 0x21, 0x3C, 0x44, 0x0B}};
// Neither fake module accepts this id, so creating it depends on what the registry holds.
constexpr CLSID CLSID_Unknown = {
    0x1D3C1F0A, 0x55E2, 0x4B8E, {0x9A, 0x61, 0x0B, 0x7E, 0x21, 0x3C, 0x44, 0xFF}};

template <int kValue>
class FakeObject final : public ondrel::com::ObjectBase<FakeObject<kValue>, IFake> {
 public:
  static constexpr ondrel::com::InterfaceEntry kInterfaces[] = {
      ondrel::com::InterfaceOf<FakeObject, IFake>(IID_IFake)};
  int Value() override { return kValue; }
};

// GetClassFactory is handed a pointer to one instance of this template. The value is fixed in the
// instance, so Value() later tells which module's class was created.
template <int kValue>
HRESULT CreateFake(ModuleCounter& module, IUnknown* outer, REFIID iid, void** object) {
  return ondrel::com::Create<FakeObject<kValue>>(module, outer, iid, object);
}

// Two fake modules, each with one class.
ModuleCounter moduleA;
// Each module has its own counter, so a test can see which of the two an object or a lock keeps in
// use.
ModuleCounter moduleB;

// The place for the result is checked and cleared before the class is compared, so a refusal
// leaves null behind.
HRESULT GetClassObjectA(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // This status lets the search go on: asked for CLSID_FakeB, this module declines and the other
  // one is still reached. E_NOINTERFACE from a module that knows the class ends the search
  // instead.
  if (clsid != CLSID_FakeA) return CLASS_E_CLASSNOTAVAILABLE;
  return ondrel::com::GetClassFactory(moduleA, &CreateFake<1>, iid, object);
}

HRESULT GetClassObjectB(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_FakeB) return CLASS_E_CLASSNOTAVAILABLE;
  return ondrel::com::GetClassFactory(moduleB, &CreateFake<2>, iid, object);
}

// An outer object that aggregates one inner object and hands out its IFake.
class Outer final : public IUnknown {
 public:
  // IUnknown is answered here, which makes the outer object the identity of the whole. Other
  // interfaces go to the inner object, and there is none until the factory has filled inner.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner.Get() != nullptr ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  // Nothing is deleted at zero, because the test keeps the object on its stack. The count starts
  // at 1 for the test itself.
  ULONG Release() override { return --references; }

  ULONG references = 1;
  ComPtr<IUnknown> inner;
};

class CreationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and it holds
    // the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "ondrel-creation-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    OndrelSetRegistryPath((directory_ / "registry.reg").c_str());
    ASSERT_EQ(CoRegisterModuleClassObjects(&GetClassObjectA), S_OK);
    ASSERT_EQ(CoRegisterModuleClassObjects(&GetClassObjectB), S_OK);
  }
  void TearDown() override {
    // The results are not checked, because a test may have revoked a module itself; a second
    // revocation answers E_INVALIDARG.
    CoRevokeModuleClassObjects(&GetClassObjectA);
    CoRevokeModuleClassObjects(&GetClassObjectB);
    // The pointers local to a test body are gone by now, so a count that is still held means a
    // leaked reference.
    EXPECT_TRUE(moduleA.CanUnload());
    EXPECT_TRUE(moduleB.CanUnload());
    OndrelSetRegistryPath(nullptr);
    fs::remove_all(directory_);
  }

  // A null value name addresses the key's default value, and RegCreateKey makes missing parent
  // keys too. A failed assertion here leaves this helper, not the test that called it.
  static void SetDefault(const std::string& path, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, path.c_str(), &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValue(key, nullptr, data.c_str()), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  fs::path directory_;
};

constexpr const char* kFakeBKey = "CLSID\\{1D3C1F0A-55E2-4B8E-9A61-0B7E213C440B}";

TEST_F(CreationTest, EveryAnnouncedModuleIsAsked) {
  ComPtr<IFake> a;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeA, nullptr, CLSCTX_INPROC_SERVER, IID_IFake, a.PutVoid()),
            S_OK);
  ComPtr<IFake> b;
  ASSERT_EQ(CoCreateInstance(CLSID_FakeB, nullptr, CLSCTX_ALL, IID_IFake, b.PutVoid()), S_OK);
  EXPECT_EQ(a->Value(), 1);
  EXPECT_EQ(b->Value(), 2);
  // A class object counts as well, so exactly 1 shows that the factory used for the creation has
  // been let go.
  EXPECT_EQ(moduleA.Objects(), 1);
  a.Reset();
  EXPECT_TRUE(moduleA.CanUnload());

  // The module that knows the class has the last word, also when it refuses.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_FakeB, nullptr, CLSCTX_ALL, IID_IDispatch, &object),
            E_NOINTERFACE);
  // The pointer started as a non-null dummy, so null here proves that the failing call cleared it.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoGetClassObject(CLSID_FakeA, CLSCTX_ALL, nullptr, IID_IDispatch, &object),
            E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLSID_FakeA, nullptr, CLSCTX_ALL, IID_IFake, nullptr), E_POINTER);
}

TEST_F(CreationTest, AnnouncingAndRevoking) {
  EXPECT_EQ(CoRegisterModuleClassObjects(&GetClassObjectA), S_FALSE);  // already there
  EXPECT_EQ(CoRegisterModuleClassObjects(nullptr), E_POINTER);
  ASSERT_EQ(CoRevokeModuleClassObjects(&GetClassObjectB), S_OK);
  EXPECT_EQ(CoRevokeModuleClassObjects(&GetClassObjectB), E_INVALIDARG);
  ComPtr<IFake> b;
  // With the second module revoked and nothing about the class in the fresh registry, no source
  // for it is left.
  EXPECT_EQ(CoCreateInstance(CLSID_FakeB, nullptr, CLSCTX_ALL, IID_IFake, b.PutVoid()),
            REGDB_E_CLASSNOTREG);
  ComPtr<IFake> a;
  EXPECT_EQ(CoCreateInstance(CLSID_FakeA, nullptr, CLSCTX_ALL, IID_IFake, a.PutVoid()), S_OK);
}

TEST_F(CreationTest, ClassFactoryAggregatesAndLocks) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_FakeA, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.PutVoid()),
            S_OK);
  EXPECT_EQ(moduleA.Objects(), 1);  // a held class object keeps its module in use

  Outer outer;
  void* object = nullptr;
  // An aggregating caller must ask for IUnknown first. That pointer is the one through which it
  // controls the inner object; other interfaces count on the outer object.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IFake, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.inner.PutVoid()), S_OK);
  ComPtr<IFake> fake;
  ASSERT_EQ(outer.QueryInterface(IID_IFake, fake.PutVoid()), S_OK);
  EXPECT_EQ(outer.references, 2u);  // the inner object's interface counts on the outer one
  ComPtr<IUnknown> identity;
  // The query on the inner interface travels to the outer object and gives its address. The count
  // goes from 2 to 3 here and back to 1 through the next two resets.
  ASSERT_EQ(fake->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
  identity.Reset();
  fake.Reset();
  // The inner object goes last: fake points into it, but its reference counts on the outer object
  // and would not keep the inner one alive.
  outer.inner.Reset();
  EXPECT_EQ(outer.references, 1u);

  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(moduleA.Locks(), 1);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);  // one unlock too many changes nothing
  EXPECT_EQ(moduleA.Locks(), 0);
  factory.Reset();
  EXPECT_TRUE(moduleA.CanUnload());
}

TEST_F(CreationTest, UnknownClassesAndUnusableModules) {
  struct Case {
    const char* name;
    const char* inprocServer;  // null: no InprocServer32 key
    HRESULT expected;
  };
  // The module that contains RegOpenKey serves as a real library that loads but has no
  // DllGetClassObject.
  const std::string runtime =
      ondrel::com::ModuleFileName(reinterpret_cast<const void*>(&RegOpenKey));
  ASSERT_FALSE(runtime.empty());
  const std::string notLibrary = (directory_ / "text.so").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // anything tries to load it.
  std::ofstream(notLibrary) << "plain text";
  const Case kCases[] = {
      {"not registered", nullptr, REGDB_E_CLASSNOTREG},
      {"no such file", "/nonexistent/libnothing.so", CO_E_DLLNOTFOUND},
      {"empty path", "", CO_E_DLLNOTFOUND},
      {"not a library", notLibrary.c_str(), CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", runtime.c_str(), CO_E_ERRORINDLL},
  };
  const std::string key = "CLSID\\{1D3C1F0A-55E2-4B8E-9A61-0B7E213C44FF}";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the key of the case before. The first has nothing to delete, so the
    // result is ignored.
    RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
    if (c.inprocServer != nullptr) SetDefault(key + "\\InprocServer32", c.inprocServer);
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid()),
              c.expected);
    EXPECT_FALSE(object);
  }
  // Only servers inside the process exist here.
  ComPtr<IUnknown> object;
  // The class is announced and would be found with CLSCTX_ALL, so the refusal comes from the
  // context alone.
  EXPECT_EQ(
      CoCreateInstance(CLSID_FakeA, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.PutVoid()),
      REGDB_E_CLASSNOTREG);
}

TEST_F(CreationTest, ProgrammaticIdentifiersFollowCurVer) {
  SetDefault("Kestova.Fake.2\\CLSID", "{1D3C1F0A-55E2-4B8E-9A61-0B7E213C440B}");
  SetDefault("Kestova.Fake\\CLSID", "{1D3C1F0A-55E2-4B8E-9A61-0B7E213C440A}");
  SetDefault("Kestova.Fake\\CurVer", "Kestova.Fake.2");
  SetDefault("Kestova.Old\\CLSID", "{1D3C1F0A-55E2-4B8E-9A61-0B7E213C440A}");
  SetDefault("Kestova.Old\\CurVer", "Kestova.Missing.1");  // leads nowhere: own CLSID counts
  SetDefault("Kestova.Broken\\CLSID", "not a guid");
  // This back link from class to name is written for CLSID_FakeB but not for CLSID_FakeA, which is
  // why the second ProgIDFromCLSID below fails.
  SetDefault(std::string(kFakeBKey) + "\\ProgID", "Kestova.Fake.2");

  struct Case {
    const char* name;
    const char16_t* progId;
    HRESULT expected;
    const CLSID* clsid;
  };
  const Case kCases[] = {
      {"through CurVer", u"Kestova.Fake", S_OK, &CLSID_FakeB},
      {"current, any case", u"kestova.fake.2", S_OK, &CLSID_FakeB},
      {"CurVer leads nowhere", u"Kestova.Old", S_OK, &CLSID_FakeA},
      {"braced text", u"{1D3C1F0A-55E2-4B8E-9A61-0B7E213C44FF}", S_OK, &CLSID_Unknown},
      {"unknown", u"Kestova.Nothing", CO_E_CLASSSTRING, &GUID_NULL},
      {"bad CLSID value", u"Kestova.Broken", CO_E_CLASSSTRING, &GUID_NULL},
      {"bad braced text", u"{not a guid}", CO_E_CLASSSTRING, &GUID_NULL},
      {"empty", u"", CO_E_CLASSSTRING, &GUID_NULL},
      {"a path, not a name", u"Kestova.Fake\\CurVer", CO_E_CLASSSTRING, &GUID_NULL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A real id is the starting value, so GUID_NULL after a failure shows that the call overwrote
    // it.
    CLSID clsid = CLSID_FakeA;
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.expected);
    EXPECT_EQ(clsid, *c.clsid);
  }
  EXPECT_EQ(CLSIDFromProgID(nullptr, nullptr), E_INVALIDARG);

  ComPtr<IFake> fake;
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kestova.Fake", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IFake, fake.PutVoid()), S_OK);
  // The CLSID under Kestova.Fake itself belongs to the class with value 1; a 2 shows that CurVer
  // was followed to Kestova.Fake.2.
  EXPECT_EQ(fake->Value(), 2);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_FakeB, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), u"Kestova.Fake.2");
  // The returned name belongs to the caller and is task memory.
  CoTaskMemFree(progId);
  progId = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_FakeA, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

}  // namespace
