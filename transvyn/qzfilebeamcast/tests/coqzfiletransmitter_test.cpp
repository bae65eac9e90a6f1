// The transmitter's component class: options from option rows, its persisted form, and a fragment sent.
#include "transvyn/testing/beamcasttesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"

#include <arpa/inet.h>
#include <poll.h>

extern "C" HRESULT DllRegisterServer();  // QZFileBeamcast's

namespace {

using namespace qz::testing;

qz::ComPtr<IQZFileTransmitter> NewTransmitter() {
  qz::ComPtr<IQZFileTransmitter> tx;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileTransmitter, &tx, CLSCTX_INPROC_SERVER));
  return tx;
}

std::u16string SourcePath(IQZFileTransmitter* tx) {
  BSTR text = nullptr;
  tx->get_SourcePath(&text);
  qz::Bstr owned;
  owned.Attach(text);
  return std::u16string(owned, owned.Length());
}

TEST(CoQZFileTransmitter, OptionRowsConfigureIt) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    HRESULT expected;
    std::u16string source;
    LONG port;
  };
  const Case cases[] = {
      {"all, any case, first wins",
       {{u"sourcepath", u"D:\\media\\a"}, {u"SOURCEPATH", u"D:\\media\\b"}, {u"DataAddress", u"239.1.2.3"},
        {u"dataport", u"5000"}, {u"FragmentSize", u"512"}},
       S_OK, u"D:\\media\\a", 5000},
      {"no address", {{u"sourcepath", u"D:\\media\\a"}, {u"DATAPORT", u"6000"}}, S_FALSE, u"D:\\media\\a", 6000},
      {"port too large", {{u"DataPort", u"70000"}}, E_FAIL, u"", 0},
      {"fragment size zero", {{u"FragmentSize", u"0"}}, E_INVALIDARG, u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<OptionRows> table;
    ASSERT_EQ(S_OK, OptionRows::CreateObject(&table));
    table->rows = c.rows;
    auto tx = NewTransmitter();
    qz::ComPtr<IQZTelePrompterAccess> access;
    ASSERT_EQ(S_OK, tx->QueryInterface(IID_IQZTelePrompterAccess, reinterpret_cast<void**>(&access)));
    const HRESULT hr = access->SetData(table.Get());
    if (c.expected == E_FAIL) {
      EXPECT_TRUE(FAILED(hr));
    } else {
      EXPECT_EQ(hr, c.expected);
    }
    EXPECT_EQ(SourcePath(tx.Get()), c.source);
    qz::ComPtr<IQZSocketProperties> socket;
    tx->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket));
    LONG port = -1;
    socket->get_RemotePort(&port);
    EXPECT_EQ(port, c.port);
  }
}

TEST(CoQZFileTransmitter, PersistsAndSends) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  const std::vector<uint8_t> file = RandomBytes(2500, 3);
  WriteWholeFile(DriveD() + "/media/f.bin", file);
  int catcher = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(catcher, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  getsockname(catcher, reinterpret_cast<sockaddr*>(&at), &size);

  auto sent = NewTransmitter();
  sent->put_SourcePath(qz::Bstr(u"D:\\media\\f.bin"));
  sent->put_FragmentSize(1024);
  sent->put_TransmissionID(77);
  qz::ComPtr<IQZSocketProperties> socket_props;
  sent->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket_props));
  socket_props->put_LocalAddress(qz::Bstr(u"127.0.0.1"));
  socket_props->put_RemoteAddress(qz::Bstr(u"127.0.0.1"));
  socket_props->put_RemotePort(ntohs(at.sin_port));
  qz::ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  qz::ComPtr<IPersistStream> persist;
  sent->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
  ASSERT_EQ(S_OK, OleSaveToStream(persist.Get(), stream.Get()));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  qz::ComPtr<IQZFileTransmitter> tx;
  ASSERT_EQ(S_OK, OleLoadFromStream(stream.Get(), IID_IQZFileTransmitter, reinterpret_cast<void**>(&tx)));

  LONG id = 0;
  tx->get_TransmissionID(&id);
  EXPECT_EQ(id, 77);
  DWORD count = 0;
  EXPECT_EQ(E_POINTER, tx->get_FragmentCount(nullptr));
  ASSERT_EQ(S_OK, tx->Run());
  ASSERT_EQ(S_OK, tx->get_FragmentCount(&count));
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(S_OK, tx->SendFragment(2));
  uint8_t datagram[2048];
  pollfd ready{catcher, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  EXPECT_EQ(recv(catcher, datagram, sizeof datagram, 0), 468);
  EXPECT_NE(S_OK, tx->SendFragment(3));
  EXPECT_EQ(S_OK, tx->Stop());
  close(catcher);
}

}  // namespace
