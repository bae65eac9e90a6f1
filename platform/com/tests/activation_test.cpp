// Activation: classes of libraries in the process (linked, or loaded by dlopen), published class objects,
// the resolver and local-server hooks, libraries loaded and unloaded by activation, and the four exports of
// a real deliverable (qzcom_testserver) including its registration through a registrar.
#include "com/activation.h"
#include "com/classinfo.h"
#include "com/exports.h"
#include "base/utf.h"
#include "testserver/testserver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" HRESULT DllCanUnloadNow();  // qzcom_testlinked's, which the test program links

namespace {

constexpr CLSID CLSID_Nowhere = QZ_GUID("6F1DC0FF-0000-4000-8000-000000000004");
const std::string kServerPath = QZCOM_TESTSERVER_PATH;

bool ServerLoaded() {
  void* h = dlopen(kServerPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Installs hooks for one test and removes them after it.
class Activation : public ::testing::Test {
 protected:
  void TearDown() override {
    qz::SetInprocServerResolver(nullptr);
    qz::SetLocalServerActivator(nullptr);
    qz::SetLocalServerPublisher(nullptr);
    qz::SetClassRegistrar(nullptr);
  }
};

// A resolver that knows the test server's classes only.
HRESULT ResolveTestServer(REFCLSID clsid, std::string* path) {
  if (clsid != CLSID_TestServerThing && clsid != CLSID_TestServerSingleton) return REGDB_E_CLASSNOTREG;
  *path = kServerPath;
  return S_OK;
}

TEST_F(Activation, ClassOfALinkedLibraryIsFound) {
  qz::ComPtr<ITestServerThing> thing;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_TestLinkedThing, &thing));
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  thing.Reset();
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST_F(Activation, FailuresWithoutHooks) {
  struct Case {
    const char* what;
    CLSID clsid;
    DWORD clsctx;
    HRESULT expected;
  } cases[] = {
      {"unknown class", CLSID_Nowhere, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
      {"loaded class asked out of process only", CLSID_TestLinkedThing, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"handler only", CLSID_TestLinkedThing, CLSCTX_INPROC_HANDLER, REGDB_E_CLASSNOTREG},
      {"no context", CLSID_TestLinkedThing, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, CoCreateInstance(c.clsid, nullptr, c.clsctx, IID_ITestServerThing, &p));
    EXPECT_EQ(nullptr, p);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, CoGetClassObject(c.clsid, c.clsctx, nullptr, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
  }
  EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_TestLinkedThing, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr));
  COSERVERINFO remote{0, const_cast<LPWSTR>(u"elsewhere"), nullptr, 0};
  void* p = nullptr;
  EXPECT_EQ(E_NOTIMPL, CoGetClassObject(CLSID_TestLinkedThing, CLSCTX_ALL, &remote, IID_IClassFactory, &p));
}

// A class object the test publishes; counts its creations.
class Published : public qz::ComClass<Published, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** ppv) override {
    ++created;
    return qz::ComPtr<IUnknown>(GetUnknown())->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  int created = 0;
};

TEST_F(Activation, PublishedClassObjectIsFoundUntilRevoked) {
  qz::ComPtr<Published> published;
  ASSERT_EQ(S_OK, Published::CreateObject(&published));
  DWORD first = 0, second = 0;
  // It takes precedence over the linked library's class of the same CLSID.
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_TestLinkedThing, published->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &first));
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Nowhere, published->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &second));
  EXPECT_NE(0u, first);
  EXPECT_NE(first, second);

  qz::ComPtr<IUnknown> got;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_TestLinkedThing, &got));
  EXPECT_EQ(1, published->created);
  // A multiple-use local-server registration serves in-process requests too.
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_Nowhere, &got, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(2, published->created);
  EXPECT_EQ(S_OK, qz::GetRegisteredClassObject(CLSID_Nowhere, CLSCTX_LOCAL_SERVER, &got));
  EXPECT_EQ(CO_E_OBJNOTREG, qz::GetRegisteredClassObject(CLSID_TestLinkedThing, CLSCTX_LOCAL_SERVER, &got));

  EXPECT_EQ(S_OK, CoRevokeClassObject(first));
  EXPECT_EQ(CO_E_OBJNOTREG, CoRevokeClassObject(first));
  EXPECT_EQ(CO_E_OBJNOTREG, CoRevokeClassObject(0));
  qz::ComPtr<ITestServerThing> thing;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_TestLinkedThing, &thing));  // the library's class again
  EXPECT_EQ(2, published->created);
  EXPECT_EQ(S_OK, CoRevokeClassObject(second));
  got.Reset();
  EXPECT_EQ(1u, published->RefCount());  // every reference the table took was released
}

TEST_F(Activation, SingleUseLocalRegistrationIsNotServedInProcess) {
  qz::ComPtr<Published> published;
  ASSERT_EQ(S_OK, Published::CreateObject(&published));
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Nowhere, published->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                        REGCLS_SINGLEUSE, &cookie));
  qz::ComPtr<IUnknown> got;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, qz::CreateInstance(CLSID_Nowhere, &got, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_Nowhere, &got, CLSCTX_LOCAL_SERVER));
  CoRevokeClassObject(cookie);
  EXPECT_EQ(E_INVALIDARG, CoRegisterClassObject(CLSID_Nowhere, nullptr, CLSCTX_INPROC_SERVER, 0, &cookie));
  EXPECT_EQ(0u, cookie);
}

TEST_F(Activation, LocalServerRegistrationsAreOfferedToThePublisher) {
  static std::vector<std::pair<DWORD, bool>> seen;  // (cookie, publish)
  static HRESULT answer;
  qz::SetLocalServerPublisher([](REFCLSID clsid, DWORD cookie, bool publish) {
    EXPECT_EQ(CLSID_Nowhere, clsid);
    seen.emplace_back(cookie, publish);
    return answer;
  });
  qz::ComPtr<Published> published;
  ASSERT_EQ(S_OK, Published::CreateObject(&published));
  DWORD in_process = 0, local = 0;
  answer = S_OK;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Nowhere, published->GetUnknown(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &in_process));
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Nowhere, published->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &local));
  EXPECT_EQ((std::vector<std::pair<DWORD, bool>>{{local, true}}), seen);
  EXPECT_EQ(S_OK, CoRevokeClassObject(local));
  EXPECT_EQ(S_OK, CoRevokeClassObject(in_process));
  EXPECT_EQ((std::vector<std::pair<DWORD, bool>>{{local, true}, {local, false}}), seen);

  // A registration the publisher refuses fails and leaves nothing published.
  answer = E_ACCESSDENIED;
  EXPECT_EQ(E_ACCESSDENIED, CoRegisterClassObject(CLSID_Nowhere, published->GetUnknown(), CLSCTX_LOCAL_SERVER,
                                                  REGCLS_MULTIPLEUSE, &local));
  EXPECT_EQ(0u, local);
  EXPECT_EQ(3u, seen.size());  // refused, so never told to withdraw it
  qz::ComPtr<IUnknown> got;
  EXPECT_EQ(CO_E_OBJNOTREG, qz::GetRegisteredClassObject(CLSID_Nowhere, CLSCTX_LOCAL_SERVER, &got));
  EXPECT_EQ(1u, published->RefCount());
}

TEST_F(Activation, ResolverLoadsTheLibraryAndUnusedLibrariesAreFreed) {
  ASSERT_FALSE(ServerLoaded());
  qz::ComPtr<ITestServerThing> thing;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, qz::CreateInstance(CLSID_TestServerThing, &thing));

  qz::SetInprocServerResolver(&ResolveTestServer);
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_TestServerThing, &thing));
  EXPECT_TRUE(ServerLoaded());
  // Its other classes are now found among the loaded libraries, even without the resolver.
  qz::SetInprocServerResolver(nullptr);
  qz::ComPtr<ITestServerThing> solo;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_TestServerSolo, &solo));
  solo.Reset();

  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());  // an object of the library is alive
  thing.Reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
  EXPECT_EQ(REGDB_E_CLASSNOTREG, qz::CreateInstance(CLSID_TestServerSolo, &solo));

  // Activation loads it again when needed.
  qz::SetInprocServerResolver(&ResolveTestServer);
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_TestServerThing, &thing));
  LONG live = 0;
  thing->LiveObjects(&live);
  EXPECT_EQ(1, live);
}

TEST_F(Activation, SingletonOfALoadedLibraryLivesUntilTheLibraryUnloads) {
  qz::SetInprocServerResolver(&ResolveTestServer);
  qz::ComPtr<ITestServerThing> a, b;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_TestServerSingleton, &a));
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_TestServerSingleton, &b));
  EXPECT_EQ(a.Get(), b.Get());
  b.Reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());  // a client holds the singleton
  a.Reset();
  CoFreeUnusedLibraries();  // only the library's own class object holds it now
  EXPECT_FALSE(ServerLoaded());
}

TEST_F(Activation, ResolverFailuresAndTheLocalServerFallback) {
  static HRESULT resolver_result;
  static std::string resolved_path;
  static int local_calls;
  qz::SetInprocServerResolver([](REFCLSID, std::string* path) {
    *path = resolved_path;
    return resolver_result;
  });
  qz::SetLocalServerActivator([](REFCLSID, DWORD, REFIID, void** ppv) {
    ++local_calls;
    *ppv = nullptr;
    return CO_E_SERVER_EXEC_FAILURE;
  });
  struct Case {
    const char* what;
    HRESULT resolver;
    std::string path;
    DWORD clsctx;
    HRESULT expected;
    int local_calls;
  } cases[] = {
      {"library outside the allowed directories", E_ACCESSDENIED, "", CLSCTX_ALL, E_ACCESSDENIED, 0},
      {"no in-process server: local server asked", REGDB_E_CLASSNOTREG, "", CLSCTX_ALL, CO_E_SERVER_EXEC_FAILURE, 1},
      {"no in-process server, in-process only", REGDB_E_CLASSNOTREG, "", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG, 0},
      {"missing library file", S_OK, "/nonexistent/qz_missing.so", CLSCTX_ALL, CO_E_DLLNOTFOUND, 0},
      {"relative library path", S_OK, "qzcom_testserver.so", CLSCTX_ALL, CO_E_DLLNOTFOUND, 0},
      {"file that is not a library", S_OK, "/proc/self/status", CLSCTX_ALL, CO_E_ERRORINDLL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    resolver_result = c.resolver;
    resolved_path = c.path;
    local_calls = 0;
    qz::ComPtr<IUnknown> got;
    EXPECT_EQ(c.expected, qz::CreateInstance(CLSID_Nowhere, &got, c.clsctx));
    EXPECT_EQ(c.local_calls, local_calls);
  }
  // A library that does not serve the class says so.
  resolver_result = S_OK;
  resolved_path = kServerPath;
  qz::ComPtr<IUnknown> got;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, qz::CreateInstance(CLSID_Nowhere, &got, CLSCTX_INPROC_SERVER));
}

TEST_F(Activation, LibraryOpenedByHandIsUsableThroughItsExportsAndByCLSID) {
  void* lib = dlopen(kServerPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto get = reinterpret_cast<qz::DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  auto can_unload = reinterpret_cast<qz::DllCanUnloadNowFn>(dlsym(lib, "DllCanUnloadNow"));
  ASSERT_TRUE(get && can_unload);

  EXPECT_EQ(S_OK, can_unload());
  qz::ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, get(CLSID_TestServerThing, IID_IClassFactory, factory.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_FALSE, can_unload());
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, get(CLSID_TestLinkedThing, IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);

  // Aggregation through the library's factories.
  qz::ComPtr<ITestServerThing> outer;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_TestLinkedThing, &outer));
  qz::ComPtr<IUnknown> inner;
  EXPECT_EQ(S_OK, factory->CreateInstance(outer, IID_IUnknown, inner.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_TestServerSolo, outer, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, inner.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_TestServerSingleton, outer, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, inner.ReleaseAndGetVoidAddress()));
  inner.Reset();

  // Its classes are found by CLSID, with no resolver installed.
  qz::ComPtr<ITestServerThing> thing;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_TestServerThing, &thing, CLSCTX_INPROC_SERVER));
  factory.Reset();
  EXPECT_EQ(S_FALSE, can_unload());
  thing.Reset();
  EXPECT_EQ(S_OK, can_unload());
  EXPECT_EQ(0, dlclose(lib));
  EXPECT_FALSE(ServerLoaded());
  EXPECT_EQ(REGDB_E_CLASSNOTREG, qz::CreateInstance(CLSID_TestServerThing, &thing));
}

// A registrar that records its calls and fails for one CLSID.
struct RecordingRegistrar {
  static inline std::vector<std::pair<std::u16string, std::u16string>> calls;  // (progid or "-", path)
  static inline std::vector<CLSID> order;
  static inline CLSID failing{};
  static HRESULT Record(const qz::ClassInfo& info, std::u16string_view path) {
    order.push_back(info.clsid);
    calls.emplace_back(info.progid ? info.progid : u"-", std::u16string(path));
    return info.clsid == failing ? REGDB_E_WRITEREGDB : S_OK;
  }
  static constexpr qz::ClassRegistrar kTable{&Record, &Record};
};

TEST_F(Activation, RegistrationRunsThroughTheRegistrarInMapOrder) {
  void* lib = dlopen(kServerPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib);
  auto reg = reinterpret_cast<qz::DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<qz::DllUnregisterServerFn>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg);

  // Without a registrar nothing can be written, and neither call claims success.
  EXPECT_EQ(REGDB_E_WRITEREGDB, reg());
  EXPECT_EQ(REGDB_E_WRITEREGDB, unreg());

  qz::SetClassRegistrar(&RecordingRegistrar::kTable);
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(kServerPath.c_str(), real));
  std::u16string path = qz::ToUtf16(real);

  EXPECT_EQ(S_OK, reg());
  ASSERT_EQ(3u, RecordingRegistrar::calls.size());
  EXPECT_EQ((std::vector<CLSID>{CLSID_TestServerThing, CLSID_TestServerSingleton, CLSID_TestServerSolo}),
            RecordingRegistrar::order);
  EXPECT_EQ(u"QZTest.ServerThing.1", RecordingRegistrar::calls[0].first);
  EXPECT_EQ(path, RecordingRegistrar::calls[0].second);

  // Registration stops at the first failure; unregistration goes on past it and reports it.
  RecordingRegistrar::failing = CLSID_TestServerSingleton;
  RecordingRegistrar::order.clear();
  EXPECT_EQ(REGDB_E_WRITEREGDB, reg());
  EXPECT_EQ((std::vector<CLSID>{CLSID_TestServerThing, CLSID_TestServerSingleton}), RecordingRegistrar::order);
  RecordingRegistrar::order.clear();
  EXPECT_EQ(REGDB_E_WRITEREGDB, unreg());
  EXPECT_EQ(3u, RecordingRegistrar::order.size());
  RecordingRegistrar::failing = CLSID{};
  EXPECT_EQ(S_OK, unreg());
  dlclose(lib);
}

// A library's own registration step, as QZ_IMPLEMENT_DLL_EXPORTS_WITH names it: recorded in the registrar's
// order under a marker CLSID.
struct ExtraStep {
  static constexpr CLSID kMarker = QZ_GUID("5A7E0E01-0000-4000-8000-0000000000E1");
  static inline HRESULT result = S_OK;
  static HRESULT Run() {
    RecordingRegistrar::order.push_back(kMarker);
    return result;
  }
};

TEST_F(Activation, AnExtraRegistrationStepFollowsTheClassesAndIsUndoneBeforeThem) {
  qz::SetClassRegistrar(&RecordingRegistrar::kTable);
  RecordingRegistrar::failing = CLSID{};
  RecordingRegistrar::order.clear();
  ASSERT_EQ(S_OK, qz::RegisterThisModule(&ExtraStep::Run));
  ASSERT_GE(RecordingRegistrar::order.size(), 2u);  // this program's classes, then the step
  EXPECT_EQ(ExtraStep::kMarker, RecordingRegistrar::order.back());
  const CLSID firstClass = RecordingRegistrar::order.front();
  RecordingRegistrar::order.clear();
  ASSERT_EQ(S_OK, qz::UnregisterThisModule(&ExtraStep::Run));
  EXPECT_EQ(ExtraStep::kMarker, RecordingRegistrar::order.front());

  struct Case {
    const char* what;
    CLSID failingClass;
    HRESULT step;
    HRESULT registered;
    bool stepRan;  // on registration
    HRESULT unregistered;
  } cases[] = {
      {"a class fails", firstClass, S_OK, REGDB_E_WRITEREGDB, false, REGDB_E_WRITEREGDB},
      {"the step fails", CLSID{}, E_ACCESSDENIED, E_ACCESSDENIED, true, E_ACCESSDENIED},
      {"both fail", firstClass, E_ACCESSDENIED, REGDB_E_WRITEREGDB, false, REGDB_E_WRITEREGDB},
  };
  for (const Case& c : cases) {
    RecordingRegistrar::failing = c.failingClass;
    ExtraStep::result = c.step;
    RecordingRegistrar::order.clear();
    EXPECT_EQ(c.registered, qz::RegisterThisModule(&ExtraStep::Run)) << c.what;
    EXPECT_EQ(c.stepRan, RecordingRegistrar::order.back() == ExtraStep::kMarker) << c.what;
    EXPECT_EQ(c.unregistered, qz::UnregisterThisModule(&ExtraStep::Run)) << c.what;
  }
  RecordingRegistrar::failing = CLSID{};
  ExtraStep::result = S_OK;
}

}  // namespace
