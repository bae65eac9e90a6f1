// The TCP transmitter's component class: registration, option rows, its persisted form, and a file streamed
// to the TCP receiver that the site runs.
#include "transvyn/testing/beamcasttesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"
#include "registry/classes.h"
#include "testing/itemreader.h"
#include "transvyn/testing/receiveservice.h"

extern "C" HRESULT DllRegisterServer();  // QZFileBeamcastTCP's

namespace {

using namespace qz::testing;

qz::ComPtr<IQZFileTransmitter> NewTransmitter() {
  qz::ComPtr<IQZFileTransmitter> tx;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileTransmitterTCP, &tx, CLSCTX_INPROC_SERVER));
  return tx;
}

std::u16string Take(BSTR text) {
  qz::Bstr owned;
  owned.Attach(text);
  return owned.ToU16();
}

std::vector<uint8_t> Saved(IUnknown* object) {
  auto persist = As<IPersistStream>(object, IID_IPersistStream);
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(S_OK, persist->Save(stream.Get(), TRUE));
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

HRESULT Load(IUnknown* object, const std::vector<uint8_t>& bytes) {
  auto persist = As<IPersistStream>(object, IID_IPersistStream);
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return persist->Load(stream.Get());
}

TEST(CoQZFileTransmitterTCP, RegisteredWithItsInterfaces) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  for (const char16_t* progid : {u"Transvyn.QZFileTransmitterTCP", u"Transvyn.QZFileTransmitterTCP.1"}) {
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid, &clsid));
    EXPECT_EQ(CLSID_QZFileTransmitterTCP, clsid);
  }
  auto tx = NewTransmitter();
  ASSERT_TRUE(tx);
  qz::ComPtr<IUnknown> any;
  for (const IID* iid : {&IID_IQZFileTransmitterTCP, &IID_IQZCommand, &IID_IQZMessage, &IID_IQZSocketProperties,
                         &IID_IQZTelePrompterAccess, &IID_IPersistStream, &IID_IMarshal}) {
    EXPECT_EQ(S_OK, tx->QueryInterface(*iid, reinterpret_cast<void**>(&any)));
    any = nullptr;
  }
  EXPECT_EQ(E_NOINTERFACE, tx->QueryInterface(IID_IQZRegisterWithRxSvc, reinterpret_cast<void**>(&any)));
  auto support = As<ISupportErrorInfo>(tx.Get(), IID_ISupportErrorInfo);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZFileTransmitter));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZTelePrompterAccess));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZFileTransmitterTCP));
}

TEST(CoQZFileTransmitterTCP, PropertyChecks) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  auto tx = NewTransmitter();
  auto socket = As<IQZSocketProperties>(tx.Get(), IID_IQZSocketProperties);
  EXPECT_EQ(E_INVALIDARG, tx->put_FragmentSize(0));
  EXPECT_EQ(S_OK, tx->put_FragmentSize(65537));  // refused later, when a chunk is sent
  EXPECT_EQ(E_INVALIDARG, socket->put_RemotePort(65536));
  EXPECT_EQ(qz::testing::TakeThreadItem().Param(u"PARAM"), u"nPort > 65535");
  EXPECT_EQ(E_INVALIDARG, socket->put_RemotePort(-1));
  EXPECT_EQ(qz::testing::TakeThreadItem().Param(u"PARAM"), u"nPort < 0");
  EXPECT_EQ(E_INVALIDARG, socket->put_MulticastScope(-1));
  EXPECT_EQ(S_OK, socket->put_LocalPort(65536));  // only the low 16 bits are kept
  LONG port = -1;
  socket->get_LocalPort(&port);
  EXPECT_EQ(port, 0);
  // Addresses stay the texts given, resolved only when the socket is set up.
  EXPECT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(u"no.such.host.invalid")));
  BSTR text = nullptr;
  socket->get_RemoteAddress(&text);
  EXPECT_EQ(Take(text), u"no.such.host.invalid");
  auto tcp = As<IQZFileTransmitterTCP>(tx.Get(), IID_IQZFileTransmitterTCP);
  EXPECT_TRUE(FAILED(tcp->InitiateSocket()));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(item.contexts.back().description, u"Failed to Initiate socket");
  EXPECT_EQ(E_POINTER, tx->get_SourcePath(nullptr));
  EXPECT_EQ(S_OK, tx->Stop());
}

TEST(CoQZFileTransmitterTCP, OptionRowsConfigureIt) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  WriteWholeFile(DriveD() + "/media/a.bin", RandomBytes(3000, 1));
  WriteWholeFile(DriveD() + "/media/b.bin", RandomBytes(10, 2));
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    HRESULT expected;
    std::u16string missing;  // "Param Names" of a refusal for missing options
    std::u16string source;
    DWORD fragment_size;
    LONG port;
  };
  const Case cases[] = {
      {"all, any case, first wins",
       {{u"sourcepath", u"D:\\media\\a.bin"}, {u"SOURCEPATH", u"D:\\media\\b.bin"}, {u"DataAddress", u"127.0.0.1"},
        {u"dataport", u"5000"}, {u"FragmentSize", u"512"}, {u"Unknown", u"x"}},
       S_OK, u"", u"D:\\media\\a.bin", 512, 5000},
      {"no fragment size keeps the default",
       {{u"SourcePath", u"D:\\media\\b.bin"}, {u"DataAddress", u"h"}, {u"DataPort", u"1"}},
       S_OK, u"", u"D:\\media\\b.bin", 65536, 1},
      {"no source, no port", {{u"DataAddress", u"127.0.0.1"}}, E_FAIL, u"SourcePath; DataPort", u"", 65536, 0},
      {"nothing", {}, E_FAIL, u"SourcePath; DataAddress; DataPort", u"", 65536, 0},
      {"port too large", {{u"DataPort", u"70000"}}, DISP_E_OVERFLOW, u"", u"", 65536, 0},
      {"port negative", {{u"DataPort", u"-1"}}, DISP_E_OVERFLOW, u"", u"", 65536, 0},
      {"fragment size zero", {{u"FragmentSize", u"0"}}, E_INVALIDARG, u"", u"", 65536, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<OptionRows> table;
    ASSERT_EQ(S_OK, OptionRows::CreateObject(&table));
    table->rows = c.rows;
    auto tx = NewTransmitter();
    auto access = As<IQZTelePrompterAccess>(tx.Get(), IID_IQZTelePrompterAccess);
    const HRESULT hr = access->SetData(table.Get());
    if (c.expected == DISP_E_OVERFLOW) {
      EXPECT_TRUE(FAILED(hr));
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(item.code, 0xC0001057u);
    } else {
      EXPECT_EQ(hr, c.expected);
    }
    if (!c.missing.empty()) {
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(item.code, 0xC0003048u);
      EXPECT_EQ(item.Param(u"Param Names"), c.missing);
    }
    BSTR text = nullptr;
    tx->get_SourcePath(&text);
    EXPECT_EQ(Take(text), c.source);
    DWORD size = 0;
    tx->get_FragmentSize(&size);
    EXPECT_EQ(size, c.fragment_size);
    LONG port = -1;
    As<IQZSocketProperties>(tx.Get(), IID_IQZSocketProperties)->get_RemotePort(&port);
    EXPECT_EQ(port, c.port);
  }
}

TEST(CoQZFileTransmitterTCP, PersistedFormRoundTrips) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  WriteWholeFile(DriveD() + "/media/p.bin", RandomBytes(2500, 5));
  auto tx = NewTransmitter();
  auto socket = As<IQZSocketProperties>(tx.Get(), IID_IQZSocketProperties);
  // A missing file fails and leaves the path set.
  EXPECT_TRUE(FAILED(tx->put_SourcePath(qz::Bstr(u"D:\\media\\none.bin"))));
  BSTR kept = nullptr;
  tx->get_SourcePath(&kept);
  EXPECT_EQ(Take(kept), u"D:\\media\\none.bin");
  ASSERT_EQ(S_OK, tx->put_SourcePath(qz::Bstr(u"D:\\media\\p.bin")));
  tx->put_FragmentSize(1024);
  tx->put_TransmissionID(-2);
  socket->put_MulticastScope(3);
  socket->put_LocalPort(0x1234);
  socket->put_RemotePort(0x5678);
  socket->put_LocalAddress(qz::Bstr(u"a"));
  socket->put_RemoteAddress(qz::Bstr(u"bc"));
  const std::vector<uint8_t> golden = {
      0x55, 0xAA, 0x01, 0x00,                          // header
      0x03, 0x00, 0x00, 0x00,                          // FragmentCount: 2500 / 1024 rounded up
      0x00, 0x04, 0x00, 0x00,                          // FragmentSize
      0xC4, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // FileSize 2500
      0x03, 0x00, 0x00, 0x00,                          // MulticastScope
      0xFE, 0xFF, 0xFF, 0xFF,                          // TransmissionID
      0x34, 0x12, 0x78, 0x56,                          // LocalPort, RemotePort
      0x04, 0x00, 0x00, 0x00, 'a', 0x00, 0x00, 0x00,   // LocalAddress
      0x06, 0x00, 0x00, 0x00, 'b', 0x00, 'c', 0x00, 0x00, 0x00,  // RemoteAddress
  };
  std::vector<uint8_t> expected = golden;
  const std::u16string source = u"D:\\media\\p.bin";
  const uint32_t bytes = static_cast<uint32_t>(source.size() * 2 + 2);
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(bytes >> (8 * i)));
  for (char16_t ch : source) {
    expected.push_back(static_cast<uint8_t>(ch));
    expected.push_back(static_cast<uint8_t>(ch >> 8));
  }
  expected.push_back(0);
  expected.push_back(0);
  const std::vector<uint8_t> saved = Saved(tx.Get());
  EXPECT_EQ(saved, expected);

  auto copy = NewTransmitter();
  ASSERT_EQ(S_OK, Load(copy.Get(), saved));
  EXPECT_EQ(Saved(copy.Get()), saved);
  DWORD low = 0;
  copy->get_FileSizeLow(&low);
  EXPECT_EQ(low, 2500u);
  BSTR text = nullptr;
  As<IQZSocketProperties>(copy.Get(), IID_IQZSocketProperties)->get_RemoteAddress(&text);
  EXPECT_EQ(Take(text), u"bc");

  // A damaged header is refused with the header's own reports.
  struct Bad {
    const char* what;
    size_t at;
    uint8_t value;
    DWORD code;
  };
  for (const Bad& bad : {Bad{"cookie", 0, 0x54, 0xC000305D}, Bad{"version 0", 2, 0, 0xC000305C},
                         Bad{"version 2", 2, 2, 0xC000305A}}) {
    SCOPED_TRACE(bad.what);
    std::vector<uint8_t> damaged = saved;
    damaged[bad.at] = bad.value;
    auto other = NewTransmitter();
    EXPECT_TRUE(FAILED(Load(other.Get(), damaged)));
    EXPECT_EQ(qz::testing::TakeThreadItem().code, bad.code);
  }
  tx->Stop();
  copy->Stop();
}

// The whole exchange on loopback: the transmitter listens, the site runs the receiver that names its port,
// and the chunks sent (whatever their numbers) arrive in file order.
TEST(CoQZFileTransmitterTCP, StreamsAFileToTheSiteReceiver) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  const std::vector<uint8_t> source = RandomBytes(100000, 9);
  WriteWholeFile(DriveD() + "/media/send.bin", source);

  auto tx = NewTransmitter();
  auto tx_socket = As<IQZSocketProperties>(tx.Get(), IID_IQZSocketProperties);
  ASSERT_EQ(S_OK, tx->put_SourcePath(qz::Bstr(u"D:\\media\\send.bin")));
  tx_socket->put_LocalAddress(qz::Bstr(u"127.0.0.1"));
  tx_socket->put_LocalPort(80);  // has no effect: the system chooses the port
  ASSERT_EQ(S_OK, As<IQZFileTransmitterTCP>(tx.Get(), IID_IQZFileTransmitterTCP)->InitiateSocket());
  LONG port = 0;
  tx_socket->get_LocalPort(&port);
  EXPECT_NE(port, 0);
  EXPECT_NE(port, 80);
  DWORD low = 0, high = 1, count = 0;
  tx->get_FileSizeLow(&low);
  tx->get_FileSizeHigh(&high);
  tx->get_FragmentCount(&count);
  EXPECT_EQ(low, source.size());
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(count, 2u);

  qz::ComPtr<IQZFileReceiver> rx;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiverTCP, &rx, CLSCTX_INPROC_SERVER));
  rx->put_DestinationPath(qz::Bstr(u"%Media%\\got.bin"));
  rx->put_FileSizeLow(low);
  rx->put_FileSizeHigh(high);
  rx->put_FileVersion(2);
  auto rx_socket = As<IQZSocketProperties>(rx.Get(), IID_IQZSocketProperties);
  rx_socket->put_RemoteAddress(qz::Bstr(u"127.0.0.1"));
  rx_socket->put_RemotePort(port);
  ASSERT_EQ(S_OK, tx->Run());
  ASSERT_EQ(S_OK, service->CommandArrived(As<IQZCommand>(rx.Get(), IID_IQZCommand).Get()));
  rx = nullptr;
  rx_socket = nullptr;
  ASSERT_TRUE(service->WaitIdle());
  for (DWORD number : {7u, 0u, 3u}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(S_OK, tx->SendFragment(number));  // the third sends nothing: the file has ended
  }
  EXPECT_EQ(S_OK, tx->Stop());
  ASSERT_TRUE(WaitUntil([&] { return service->Registered().empty(); }));
  EXPECT_EQ(service->FinishedNames(), std::vector<std::u16string>{u"QZFileReceiverTCP_got.bin_2"});
  EXPECT_EQ(ReadFile(DriveD() + "/media/got.bin"), source);
  // Once stopped, no chunk can be sent.
  EXPECT_TRUE(FAILED(tx->SendFragment(0)));
  EXPECT_EQ(qz::testing::TakeThreadItem().Param(u"PARAM"), u"Working socket was not connected");
}

TEST(CoQZFileTransmitterTCP, OversizedFragmentIsRefusedWhenSent) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  WriteWholeFile(DriveD() + "/media/big.bin", RandomBytes(70000, 3));
  auto tx = NewTransmitter();
  ASSERT_EQ(S_OK, tx->put_SourcePath(qz::Bstr(u"D:\\media\\big.bin")));
  ASSERT_EQ(S_OK, tx->put_FragmentSize(65537));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), tx->SendFragment(0));
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(item.code, 0xC000101Du);
  EXPECT_EQ(item.Param(u"PARAM"), u"BufferSize >= m_dwFragmentSize");
  EXPECT_EQ(S_OK, tx->Stop());
}

}  // namespace
