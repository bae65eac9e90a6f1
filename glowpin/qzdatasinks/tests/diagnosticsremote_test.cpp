// The diagnostics registry, its enumeration and the monitor probe called in another process through their
// remote descriptions: names and nested names cross as terminated texts, an enumeration's records bring their
// objects (one of this process's own comes home as itself), and a count no stub may allocate is refused.
#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzcommon.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qz::ComPtr;

constexpr CLSID kProbe = QZ_GUID("6B1E0C42-3F7A-4D19-8E25-9A7C3D5B1F60");

class Local : public qz::ComClass<Local, IQZMonitor> {
 public:
  HRESULT QueryStatus(LONG, DWORD, LONG* status, DWORD* elapsed) override {
    *status = 42;
    *elapsed = 0;
    return S_OK;
  }
};

TEST(DiagnosticsAcrossProcesses, RegistryEnumerationAndProbeCross) {
  qz::testing::LoadRegistry(
      "[HKEY_CLASSES_ROOT\\CLSID\\{6B1E0C42-3F7A-4D19-8E25-9A7C3D5B1F60}\\LocalServer32]\n@=\"" +
      qz::testing::BinDir() + "/qzdatasinks_testprobe\"\n");
  ComPtr<IQZDiagnostics> registry;
  ASSERT_EQ(S_OK, CoCreateInstance(kProbe, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZDiagnostics,
                                   registry.ReleaseAndGetVoidAddress()));

  // A nested name reaches the registry two levels down.
  ComPtr<IQZMonitor> inner;
  ASSERT_EQ(S_OK, registry->GetObject(u"a-nested/a-inner", IID_IQZMonitor, inner.ReleaseAndGetVoidAddress()));
  LONG status = 0;
  DWORD elapsed = 0;
  ASSERT_EQ(S_OK, inner->QueryStatus(1, 1000, &status, &elapsed));
  EXPECT_EQ(5, status);

  ComPtr<IQZMonitor> local;
  ASSERT_EQ(S_OK, Local::CreateInstance(nullptr, IID_IQZMonitor, local.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, registry->AddObject(u"added", local.Get()));

  ComPtr<IQZEnumObjects> objects;
  ASSERT_EQ(S_OK, registry->EnumObjects(objects.GetAddressOf()));
  std::vector<tagQZOBJECTDATA> records(32);
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, objects->Next(32, records.data(), &fetched));  // fewer than asked for were left
  ASSERT_EQ(21u, fetched);
  std::vector<std::u16string> names;
  for (ULONG i = 0; i < fetched; ++i) {
    names.emplace_back(records[i].wszName);
    ASSERT_NE(nullptr, records[i].pIUnknown);
    if (names.back() == u"added") {
      ComPtr<IUnknown> identity;
      local->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress());
      EXPECT_EQ(identity.Get(), records[i].pIUnknown);  // this process's object, not a proxy of it
    }
    records[i].pIUnknown->Release();
  }
  for (ULONG i = fetched; i < records.size(); ++i) EXPECT_EQ(nullptr, records[i].pIUnknown);
  EXPECT_EQ(u"a-nested", names.front());
  EXPECT_EQ(u"added", names[1]);
  EXPECT_EQ(u"h13", names.back());

  // Counts a stub may not allocate are refused; the enumeration still works.
  ASSERT_EQ(S_OK, objects->Reset());
  std::vector<tagQZOBJECTDATA> many(5000);
  EXPECT_EQ(E_INVALIDARG, objects->Next(5000, many.data(), &fetched));
  tagQZOBJECTDATA one{};
  EXPECT_EQ(S_OK, objects->Next(1, &one, &fetched));
  EXPECT_EQ(std::u16string(u"a-nested"), one.wszName);
  one.pIUnknown->Release();

  EXPECT_EQ(S_OK, registry->ReleaseObject(u"added"));
  ComPtr<IUnknown> gone;
  EXPECT_TRUE(FAILED(registry->GetObject(u"added", IID_IUnknown, gone.ReleaseAndGetVoidAddress())));
}

}  // namespace
