// The TCP receiver as the command channel delivers it: rebuilt from its bytes, run by the receive service,
// and retired under the name it was registered with.
#include "beamcasttesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "idl/transvyn.h"
#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"
#include "testing/receiveservice.h"

extern "C" HRESULT DllRegisterServer();  // QZFileBeamcastTCP's

namespace {

using namespace beamtest;

TEST(CoQZFileReceiverTCP, ArrivesByClassRunsAndRetires) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  const std::vector<uint8_t> source = RandomBytes(100000, 4);
  WriteFile(DriveD() + "/media/source.bin", source);
  qzbeam::QZFileTransmitterTCP tx;
  ASSERT_EQ(tx.PutSourcePath(u"D:\\media\\source.bin"), S_OK);
  tx.local_address = u"127.0.0.1";
  ASSERT_EQ(tx.InitiateSocket(), S_OK);
  ASSERT_EQ(tx.Run(), S_OK);

  qz::ComPtr<IQZFileReceiver> sent;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiverTCP, &sent, CLSCTX_INPROC_SERVER));
  qz::ComPtr<IQZSocketProperties> socket;
  ASSERT_EQ(S_OK, sent->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket)));
  sent->put_DestinationPath(qz::Bstr(u"%Media%\\tcp.bin"));
  sent->put_FileSizeLow(static_cast<DWORD>(source.size()));
  sent->put_FileVersion(1);
  EXPECT_EQ(E_INVALIDARG, sent->put_FragmentSize(0));
  EXPECT_EQ(E_INVALIDARG, socket->put_RemotePort(65536));
  EXPECT_EQ(E_INVALIDARG, socket->put_LocalPort(-1));
  socket->put_RemoteAddress(qz::Bstr(u"127.0.0.1"));
  socket->put_RemotePort(tx.local_port);
  qz::ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  qz::ComPtr<IPersistStream> persist;
  sent->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
  ASSERT_EQ(S_OK, OleSaveToStream(persist.Get(), stream.Get()));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);

  qz::ComPtr<IQZCommand> command;
  ASSERT_EQ(S_OK, OleLoadFromStream(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&command)));
  ASSERT_EQ(S_OK, service->CommandArrived(command.Get()));
  command = nullptr;
  ASSERT_TRUE(service->WaitIdle());
  EXPECT_EQ(service->Registered(), std::vector<std::u16string>{u"QZFileReceiverTCP_tcp.bin_1"});
  EXPECT_EQ(tx.SendFragment(0), S_OK);
  EXPECT_EQ(tx.SendFragment(1), S_OK);
  tx.Stop();
  ASSERT_TRUE(WaitFor([&] { return service->Registered().empty(); }));
  EXPECT_EQ(service->FinishedNames(), std::vector<std::u16string>{u"QZFileReceiverTCP_tcp.bin_1"});
  EXPECT_EQ(ReadFile(DriveD() + "/media/tcp.bin"), source);
}

}  // namespace
