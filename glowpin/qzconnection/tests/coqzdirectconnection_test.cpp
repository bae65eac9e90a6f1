// The direct connection: every call in any order answers as the link that is always up, and the text it
// describes itself with.
#include "coqzdirectconnection.h"

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class Call { kCreate, kConnect, kDisconnect, kCheck, kInfo, kDestroy };

HRESULT Expected(Call call) {
  return call == Call::kDisconnect || call == Call::kCheck ? S_CONNECTED : S_OK;
}

HRESULT Make(IQZConnection* c, Call call) {
  switch (call) {
    case Call::kCreate:
      return c->Create(u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Connections\\LAN");
    case Call::kConnect:
      return c->Connect();
    case Call::kDisconnect:
      return c->Disconnect();
    case Call::kCheck:
      return c->CheckStatusOfConnection();
    case Call::kInfo: {
      qz::Bstr info;
      const HRESULT hr = c->GetConnectionInfo(&info);
      EXPECT_EQ(u"This is a direct connection.\n", info.ToU16());
      return hr;
    }
    case Call::kDestroy:
      return c->Destroy();
  }
  return E_UNEXPECTED;
}

TEST(DirectConnectionTest, EveryOrderOfCallsFindsTheLinkUp) {
  using enum Call;
  const std::vector<std::vector<Call>> orders = {
      {kCreate, kConnect, kCheck, kDisconnect, kCheck, kInfo, kDestroy},
      {kInfo, kDisconnect, kDisconnect, kConnect, kConnect, kCheck},  // never created
      {kDestroy, kCreate, kDisconnect, kDestroy, kConnect, kInfo, kCheck, kDestroy, kDestroy},
      {kCreate, kCreate, kDisconnect, kConnect, kDisconnect, kCheck},
  };
  qz::testing::ScopedFakeLogger logger;
  for (const auto& order : orders) {
    qz::ComPtr<CoQZDirectConnection> object;
    ASSERT_EQ(S_OK, CoQZDirectConnection::CreateObject(&object));
    qz::ComPtr<IQZConnection> c = object.As<IQZConnection>();
    ASSERT_TRUE(c);
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(Expected(order[i]), Make(c.Get(), order[i])) << "call " << i;
    }
  }
  EXPECT_TRUE(logger.Items().empty());
}

TEST(DirectConnectionTest, ANullKeyOrOutPointerIsLoggedAndAnswersFail) {
  qz::testing::ScopedFakeLogger logger;
  qz::ComPtr<CoQZDirectConnection> object;
  ASSERT_EQ(S_OK, CoQZDirectConnection::CreateObject(&object));
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_FAIL, object->Create(nullptr));
  EXPECT_EQ(E_FAIL, object->GetConnectionInfo(nullptr));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo()) << "the failure goes to the logger, not the caller";
  const auto items = logger.Items();
  ASSERT_EQ(2u, items.size());
  const auto key = qz::testing::ReadItem(items[0].As<IQZErrorInfo>());
  EXPECT_EQ(0xC000100Du, key.code);
  EXPECT_EQ(E_INVALIDARG, key.hr);
  EXPECT_EQ(u"pwszRegKey", key.Param(u"PARAM"));
  ASSERT_FALSE(key.contexts.empty());
  EXPECT_EQ(CLSID_QZDirectConnection, key.contexts[0].clsid);
  EXPECT_EQ(IID_IQZConnection, key.contexts[0].iid);
  EXPECT_EQ(u"Create", key.contexts[0].function);

  EXPECT_EQ(S_OK, object->Create(u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Connections\\LAN"));
  EXPECT_EQ(u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Connections\\LAN", object->RegKey());
  qz::ComPtr<ISupportErrorInfo> support = object.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZConnection));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
}

}  // namespace
