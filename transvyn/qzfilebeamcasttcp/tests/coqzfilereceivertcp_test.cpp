// The TCP receiver as the command channel delivers it: rebuilt from its bytes, run by the receive service,
// retired under the name it was registered with, and carrying a command object to run when its file is in.
#include "transvyn/testing/beamcasttesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"
#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"
#include "transvyn/qzcommandsupport.h"
#include "transvyn/testing/receiveservice.h"

extern "C" HRESULT DllRegisterServer();  // QZFileBeamcastTCP's

namespace {

using namespace qz::testing;

// A transmitter of `source` on loopback, running (under ASSERT_NO_FATAL_FAILURE).
void StartTransmitter(qz::beam::QZFileTransmitterTCP& tx, const std::u16string& source) {
  ASSERT_EQ(tx.PutSourcePath(source), S_OK);
  tx.local_address = u"127.0.0.1";
  ASSERT_EQ(tx.InitiateSocket(), S_OK);
  ASSERT_EQ(tx.Run(), S_OK);
}

qz::ComPtr<IQZFileReceiver> ReceiverFrom(uint16_t port, const std::u16string& destination, uint64_t size) {
  qz::ComPtr<IQZFileReceiver> receiver;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiverTCP, &receiver, CLSCTX_INPROC_SERVER));
  receiver->put_DestinationPath(qz::Bstr(destination));
  receiver->put_FileSizeLow(static_cast<DWORD>(size));
  qz::ComPtr<IQZSocketProperties> socket;
  receiver->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket));
  socket->put_RemoteAddress(qz::Bstr(u"127.0.0.1"));
  socket->put_RemotePort(port);
  return receiver;
}

qz::ComPtr<IStream> Persist(IUnknown* object) {
  qz::ComPtr<IPersistStream> persist;
  EXPECT_EQ(S_OK, object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(S_OK, OleSaveToStream(persist.Get(), stream.Get()));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::vector<uint8_t> Bytes(IStream* stream) {
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

TEST(CoQZFileReceiverTCP, ArrivesByClassRunsAndRetires) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  const std::vector<uint8_t> source = RandomBytes(100000, 4);
  WriteWholeFile(DriveD() + "/media/source.bin", source);
  qz::beam::QZFileTransmitterTCP tx;
  ASSERT_NO_FATAL_FAILURE(StartTransmitter(tx, u"D:\\media\\source.bin"));

  qz::ComPtr<IQZFileReceiver> sent = ReceiverFrom(tx.local_port, u"%Media%\\tcp.bin", source.size());
  ASSERT_TRUE(sent);
  sent->put_FileVersion(1);
  // Values out of range are refused and leave the receiver as it was.
  qz::ComPtr<IQZSocketProperties> socket;
  ASSERT_EQ(S_OK, sent->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket)));
  EXPECT_EQ(E_INVALIDARG, sent->put_FragmentSize(0));
  EXPECT_EQ(E_INVALIDARG, socket->put_RemotePort(65536));
  EXPECT_EQ(E_INVALIDARG, socket->put_LocalPort(-1));
  qz::ComPtr<IStream> stream = Persist(sent.Get());

  qz::ComPtr<IQZCommand> command;
  ASSERT_EQ(S_OK, OleLoadFromStream(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&command)));
  ASSERT_EQ(S_OK, service->CommandArrived(command.Get()));
  command = nullptr;
  ASSERT_TRUE(service->WaitIdle());
  EXPECT_EQ(service->Registered(), std::vector<std::u16string>{u"QZFileReceiverTCP_tcp.bin_1"});
  EXPECT_EQ(tx.SendFragment(0), S_OK);
  EXPECT_EQ(tx.SendFragment(1), S_OK);
  tx.Stop();
  ASSERT_TRUE(WaitUntil([&] { return service->Registered().empty(); }));
  EXPECT_EQ(service->FinishedNames(), std::vector<std::u16string>{u"QZFileReceiverTCP_tcp.bin_1"});
  EXPECT_EQ(ReadFile(DriveD() + "/media/tcp.bin"), source);
}

// The receiver carries a command object through the command channel and runs it once its file is in place:
// here a second receiver, which then fetches its own file. A carried object lives as long as its holder, so
// the test keeps the holder until both files are in.
TEST(CoQZFileReceiverTCP, CarriedCommandTravelsAndRunsOnArrival) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  const std::vector<uint8_t> first = RandomBytes(70000, 11), second = RandomBytes(5000, 12);
  WriteWholeFile(DriveD() + "/media/first.bin", first);
  WriteWholeFile(DriveD() + "/media/second.bin", second);
  qz::beam::QZFileTransmitterTCP tx1, tx2;
  ASSERT_NO_FATAL_FAILURE(StartTransmitter(tx1, u"D:\\media\\first.bin"));
  ASSERT_NO_FATAL_FAILURE(StartTransmitter(tx2, u"D:\\media\\second.bin"));
  qz::ComPtr<IQZFileReceiver> outer = ReceiverFrom(tx1.local_port, u"%Media%\\outer.bin", first.size());
  qz::ComPtr<IQZFileReceiver> inner = ReceiverFrom(tx2.local_port, u"%Media%\\inner.bin", second.size());
  EXPECT_EQ(E_INVALIDARG, outer->put_Command(nullptr));
  ASSERT_EQ(S_OK, outer->put_Command(inner.Get()));
  inner = nullptr;

  qz::ComPtr<IStream> stream = Persist(outer.Get());
  outer = nullptr;
  qz::ComPtr<IQZCommand> arrived;
  ASSERT_EQ(S_OK, qz::beam::LoadSiteCommandObject(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&arrived)));
  // What arrived saves as it came, command object included.
  EXPECT_EQ(Bytes(Persist(arrived.Get()).Get()), Bytes(stream.Get()));
  ASSERT_EQ(S_OK, arrived->Run());
  EXPECT_EQ(tx1.SendFragment(0), S_OK);
  EXPECT_EQ(tx1.SendFragment(1), S_OK);
  tx1.Stop();
  // The carried receiver connects only once the first file is in place; its transmitter waits for it.
  EXPECT_EQ(tx2.SendFragment(0), S_OK);
  tx2.Stop();
  ASSERT_TRUE(WaitUntil([&] { return service->FinishedNames().size() == 2; }));
  EXPECT_EQ(service->FinishedNames(),
            (std::vector<std::u16string>{u"QZFileReceiverTCP_outer.bin", u"QZFileReceiverTCP_inner.bin"}));
  EXPECT_EQ(ReadFile(DriveD() + "/media/outer.bin"), first);
  EXPECT_EQ(ReadFile(DriveD() + "/media/inner.bin"), second);
  EXPECT_EQ(S_OK, arrived->Stop());
}

// What may follow a receiver's form: nothing, an object of a class this site lacks (left out, the receiver
// still loads), or an object of a class the site has but may not rebuild from the network (refused).
TEST(CoQZFileReceiverTCP, CarriedObjectsThatCannotBeRebuilt) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::ComPtr<IQZFileReceiver> plain = ReceiverFrom(1000, u"D:\\media\\x.bin", 10);
  const std::vector<uint8_t> form = Bytes(Persist(plain.Get()).Get());
  ASSERT_EQ(form.back(), 0);
  struct Case {
    const char* what;
    CLSID carried;
    HRESULT expected;
  };
  const Case cases[] = {
      {"class unknown here", QZ_GUID("DABB60FD-1998-11D1-B9E5-00805FCD9693"), S_OK},
      {"class not a site command", CLSID_QZFileTransmitterTCP, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = form;
    bytes.back() = 1;
    const auto* id = reinterpret_cast<const uint8_t*>(&c.carried);
    bytes.insert(bytes.end(), id, id + sizeof(CLSID));
    bytes.insert(bytes.end(), {0x55, 0xAA, 0x01, 0x00});  // the start of some form of its own
    qz::ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ULONG written = 0;
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    qz::ComPtr<IQZCommand> loaded;
    EXPECT_EQ(c.expected,
              qz::beam::LoadSiteCommandObject(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&loaded)));
    if (loaded) {
      // Nothing is carried any more.
      EXPECT_EQ(Bytes(Persist(loaded.Get()).Get()).back(), 0);
    }
  }
  // Only a class a site may rebuild can be put in.
  qz::ComPtr<IQZFileTransmitter> stranger;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileTransmitterTCP, &stranger, CLSCTX_INPROC_SERVER));
  qz::ComPtr<IQZCommand> as_command;
  ASSERT_EQ(S_OK, stranger->QueryInterface(IID_IQZCommand, reinterpret_cast<void**>(&as_command)));
  EXPECT_EQ(E_ACCESSDENIED, plain->put_Command(as_command.Get()));
}

}  // namespace
