// Joining the runtime per thread, and the free-threaded marshaler as an aggregated inner object.
#include "com/coinit.h"
#include "com/marshal.h"
#include "com/object.h"

#include <gtest/gtest.h>

#include <thread>

QZ_INTERFACE(IFtmHost, IUnknown, "6F1E0001-0000-4000-8000-000000000005"){};

namespace {

TEST(CoInitialize, CountsPerThread) {
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));  // no apartments: any mode joins
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
  std::thread([] {
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE));
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many: ignored
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  CoUninitialize();

  int reserved = 0;
  EXPECT_EQ(E_INVALIDARG, CoInitializeEx(&reserved, COINIT_MULTITHREADED));
  EXPECT_EQ(E_INVALIDARG, CoInitializeEx(nullptr, 0x100));
  EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));  // failed calls did not count
  CoUninitialize();
}

int g_hosts = 0;

// An object that aggregates the free-threaded marshaler, as the components do.
class Host : public qz::ComClass<Host, IFtmHost> {
 public:
  Host() { ++g_hosts; }
  ~Host() override { --g_hosts; }
  HRESULT FinalConstruct() { return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &marshaler_); }
  void FinalRelease() { marshaler_.Reset(); }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    return iid == IID_IMarshal ? marshaler_->QueryInterface(iid, ppv) : E_NOINTERFACE;
  }

 private:
  qz::ComPtr<IUnknown> marshaler_;
};

TEST(FreeThreadedMarshaler, AggregatedItAnswersIMarshalForTheOuterAndNothingElse) {
  {
    qz::ComPtr<IFtmHost> host;
    ASSERT_EQ(S_OK, Host::CreateInstance(nullptr, IID_IFtmHost, host.ReleaseAndGetVoidAddress()));
    qz::ComPtr<IMarshal> marshal = host.As<IMarshal>();
    ASSERT_TRUE(marshal);
    EXPECT_EQ(host.As<IUnknown>().Get(), marshal.As<IUnknown>().Get());  // one identity
    EXPECT_TRUE(marshal.As<IFtmHost>());
    CLSID clsid{};
    EXPECT_EQ(E_NOTIMPL, marshal->GetUnmarshalClass(IID_IFtmHost, host.Get(), 0, nullptr, 0, &clsid));
    host.Reset();
    EXPECT_EQ(1, g_hosts);  // the IMarshal reference keeps the whole object
  }
  EXPECT_EQ(0, g_hosts);

  qz::ComPtr<IUnknown> alone;
  ASSERT_EQ(S_OK, CoCreateFreeThreadedMarshaler(nullptr, &alone));
  EXPECT_TRUE(alone.As<IMarshal>());
  EXPECT_FALSE(alone.As<IFtmHost>());
  EXPECT_EQ(E_POINTER, CoCreateFreeThreadedMarshaler(nullptr, nullptr));
}

}  // namespace
