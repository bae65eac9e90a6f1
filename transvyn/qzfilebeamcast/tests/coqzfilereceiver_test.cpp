// The receiver as the command channel delivers it: made from its persisted bytes by class, queued on the
// receive service, registered under its name, run, and retired when its file is in place.
#include "transvyn/testing/beamcasttesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "qzcompressor/coqzcompressor.h"
#include "idl/transvyn.h"
#include "transvyn/qzcommandsupport.h"
#include "qzfilebeamcast/qzinbound.h"
#include "transvyn/testing/receiveservice.h"

// Each test calls this before its first CreateInstance, because the receiver is made by its class
// id.
extern "C" HRESULT DllRegisterServer();  // QZFileBeamcast's, which the test program links

namespace {

using namespace qz::testing;

// OleSaveToStream writes the class id ahead of the object's own data. The seek back to the start
// matters because a loader reads from the current position and needs the class id first.
qz::ComPtr<IStream> Persist(IUnknown* object) {
  qz::ComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  qz::ComPtr<IPersistStream> persist;
  EXPECT_EQ(S_OK, object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
  EXPECT_EQ(S_OK, OleSaveToStream(persist.Get(), stream.Get()));
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Takes one receiver through its whole life: filled in, persisted, rebuilt, queued, fed by a
// transmitter over a multicast group and finally dropped from the register.
TEST(CoQZFileReceiver, ArrivesByClassRunsAndRetires) {
  BEAM_REQUIRE_PRIVATE_NETWORK();
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  // 300000 bytes are 292 full fragments of 1024 and a last one of 992, so the short final fragment
  // is covered too.
  const std::vector<uint8_t> source = RandomBytes(300000, 9);
  WriteWholeFile(DriveD() + "/media/c.bin", source);

  // The sending side fills a receiver in and persists it.
  qz::ComPtr<IQZFileReceiver> sent;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiver, &sent, CLSCTX_INPROC_SERVER));
  qz::ComPtr<IQZSocketProperties> socket;
  ASSERT_EQ(S_OK, sent->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket)));
  // The symbol is stored as it is and resolved on the receiving side, where the file ends up as
  // D:\media\arrived.bin.
  EXPECT_EQ(S_OK, sent->put_DestinationPath(qz::Bstr(u"%Media%\\arrived.bin")));
  EXPECT_EQ(S_OK, sent->put_FileSizeLow(static_cast<DWORD>(source.size())));
  EXPECT_EQ(S_OK, sent->put_FragmentSize(1024));
  // The version becomes the last part of the registered name, hence the _2 expected below.
  EXPECT_EQ(S_OK, sent->put_FileVersion(2));
  EXPECT_EQ(S_OK, sent->put_TransmissionID(5));
  // A refused value must leave the earlier 1024 in place, since the transmitter below cuts the
  // file into fragments of that size.
  EXPECT_EQ(E_INVALIDARG, sent->put_FragmentSize(0));
  EXPECT_EQ(S_OK, socket->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  EXPECT_EQ(S_OK, socket->put_LocalPort(kPort));
  EXPECT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(u"239.7.7.7")));
  // 65535 is the highest port, so 65536 is the first value out of range.
  EXPECT_EQ(E_INVALIDARG, socket->put_RemotePort(65536));
  qz::ComPtr<IStream> stream = Persist(sent.Get());

  // The site rebuilds it from the bytes alone and queues it.
  qz::ComPtr<IQZCommand> command;
  // The class id at the head of the stream decides which object is made; it then loads its
  // properties from the bytes that follow.
  ASSERT_EQ(S_OK, OleLoadFromStream(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&command)));
  ASSERT_EQ(S_OK, service->CommandArrived(command.Get()));
  // With the test's reference gone, the receiver lives on only through what the service holds.
  command = nullptr;
  // Idle means that Run has returned, not that the file has arrived: the receiver stays registered
  // while it waits for fragments. Sending starts only after this, so that something is listening.
  ASSERT_TRUE(service->WaitIdle());
  EXPECT_EQ(service->Registered(), std::vector<std::u16string>{u"QZFileReceiver_arrived.bin_2"});
  EXPECT_EQ(service->RunResults(), std::vector<HRESULT>{S_OK});

  qz::beam::QZFileTransmitter transmitter;
  transmitter.source_path = u"D:\\media\\c.bin";
  transmitter.fragment_size = 1024;
  // Same id as the receiver was given above.
  transmitter.transmission_id = 5;
  AimTransmitter(transmitter);
  ASSERT_EQ(transmitter.Run(), S_OK);
  uint32_t count = 0;
  ASSERT_EQ(transmitter.GetFragmentCount(&count), S_OK);
  // Datagrams may get lost, so the whole file is sent up to five times until the receiver reports
  // completion. Fragments that arrive again must do no harm.
  for (int pass = 0; pass < 5 && service->FinishedNames().empty(); ++pass) {
    SendFragments(transmitter, AllFragments(count));
    WaitUntil([&] { return !service->FinishedNames().empty(); }, std::chrono::seconds(5));
  }
  // Finishing and leaving the register are separate steps, so the second is awaited on its own.
  ASSERT_TRUE(WaitUntil([&] { return service->Registered().empty(); }));
  EXPECT_EQ(service->FinishedNames(), std::vector<std::u16string>{u"QZFileReceiver_arrived.bin_2"});
  EXPECT_EQ(ReadFile(DriveD() + "/media/arrived.bin"), source);
  transmitter.Stop();
}

// A compressed file is decompressed into place by the receive service's compressor, whose completion
// reaches the receiver through a sink of its own; damaged data keeps the inbound file.
TEST(CoQZFileReceiver, CompressedFileGoesThroughTheServiceCompressor) {
  BEAM_REQUIRE_PRIVATE_NETWORK();
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  qz::ComPtr<CoQZCompressor> compressor;
  ASSERT_EQ(S_OK, CoQZCompressor::CreateObject(&compressor));
  // A named string is needed because Create takes a pointer to writable characters.
  std::u16string key = u"SOFTWARE\\Ventry Networks\\Transvyn\\QZCompressor";
  ASSERT_EQ(S_OK, compressor->Create(key.data()));
  // Set before any command arrives, so both receivers find it when their file is complete.
  service->SetCompressor(compressor.Get());
  const std::vector<uint8_t> plain = RandomBytes(50000, 12);
  const std::string packed = DriveD() + "/media/packed.gz";
  gzFile out = gzopen(packed.c_str(), "wb");
  gzwrite(out, plain.data(), static_cast<unsigned>(plain.size()));
  gzclose(out);
  std::vector<uint8_t> damaged = ReadFile(packed);
  // Flipping one byte in the middle keeps the size, so the damaged file is transferred completely
  // and only decompression can notice the change.
  damaged[damaged.size() / 2] ^= 0xFF;
  WriteWholeFile(DriveD() + "/media/damaged.gz", damaged);

  struct Case {
    const char* what;
    std::u16string source;
    std::u16string destination;
    bool arrives;
  };
  const Case cases[] = {{"whole", u"D:\\media\\packed.gz", u"D:\\media\\unpacked.bin", true},
                        {"damaged", u"D:\\media\\damaged.gz", u"D:\\media\\broken.bin", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qz::beam::QZFileTransmitter transmitter;
    transmitter.source_path = c.source;
    transmitter.fragment_size = 1024;
    AimTransmitter(transmitter);
    ASSERT_EQ(transmitter.Run(), S_OK);
    uint32_t count = 0;
    ASSERT_EQ(transmitter.GetFragmentCount(&count), S_OK);
    qz::ComPtr<IQZFileReceiver> receiver;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiver, &receiver, CLSCTX_INPROC_SERVER));
    qz::ComPtr<IQZSocketProperties> socket;
    receiver->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket));
    receiver->put_DestinationPath(qz::Bstr(c.destination));
    // The size is that of the compressed file, because that is what travels; the unpacked 50000
    // bytes are not announced.
    receiver->put_FileSizeLow(static_cast<DWORD>(transmitter.FileSize()));
    receiver->put_FragmentSize(1024);
    receiver->put_CompressionFlag(1);
    socket->put_LocalAddress(qz::Bstr(u"127.0.0.1"));
    socket->put_LocalPort(kPort);
    socket->put_RemoteAddress(qz::Bstr(u"239.7.7.7"));
    // The list of finished names grows across the cases, so completion is recognised by growth
    // over this count rather than by a non-empty list.
    const size_t finished_before = service->FinishedNames().size();
    ASSERT_EQ(S_OK, service->CommandArrived(receiver.Get()));
    ASSERT_TRUE(service->WaitIdle());
    for (int pass = 0; pass < 5 && service->FinishedNames().size() == finished_before; ++pass) {
      SendFragments(transmitter, AllFragments(count));
      WaitUntil([&] { return service->FinishedNames().size() > finished_before; }, std::chrono::seconds(5));
    }
    ASSERT_TRUE(WaitUntil([&] { return service->Registered().empty(); }));
    // Inbound files are looked up by the bare name of the destination, not of the source.
    const std::string inbound = FindInbound(qz::ToUtf8(qz::beam::BareName(c.destination)));
    if (c.arrives) {
      EXPECT_EQ(ReadFile(DriveD() + "/media/unpacked.bin"), plain);
      EXPECT_EQ(inbound, "");
      // The intermediate .unpacked file must be gone as well once the result is in place.
      EXPECT_EQ(FindInbound("unpacked.bin", ".unpacked"), "");
    } else {
      EXPECT_NE(inbound, "");  // kept for a look, not moved
      // Passes when the destination is absent or differs from the plain data; only a full correct
      // copy would contradict the damage.
      EXPECT_FALSE(std::filesystem::exists(DriveD() + "/media/broken.bin") &&
                   ReadFile(DriveD() + "/media/broken.bin") == plain);
    }
    transmitter.Stop();
  }
  // Comes after the loop, since the receivers of both cases reach the compressor through the
  // service.
  compressor->Destroy();
}

// Calls Run directly, without queueing, to check that the reason for a refusal reaches a COM
// caller and not just the HRESULT. No addresses are set, so the path must be refused before they
// matter.
TEST(CoQZFileReceiver, RefusedTransferFailsRunWithItsItem) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  qz::ComPtr<IQZFileReceiver> receiver;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiver, &receiver, CLSCTX_INPROC_SERVER));
  receiver->put_DestinationPath(qz::Bstr(u"D:\\media\\..\\..\\escape.bin"));
  receiver->put_FileSizeLow(4096);
  receiver->put_FragmentSize(1024);
  EXPECT_EQ(E_ACCESSDENIED, receiver->Run());
  qz::ComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the calling thread's error object and clears it, so it has to follow
  // the failed Run on the same thread with no other COM call between them.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
  qz::ComPtr<IQZErrorInfo> item;
  ASSERT_EQ(S_OK, info->QueryInterface(IID_IQZErrorInfo, reinterpret_cast<void**>(&item)));
  FILETIME time{};
  LONG category = 0, code = 0;
  HRESULT hr = S_OK;
  ASSERT_EQ(S_OK, item->GetInfo(&time, &category, &code, &hr));
  EXPECT_EQ(hr, E_ACCESSDENIED);
  // The interface returns the code as a signed LONG; the cast back lets it compare with the
  // unsigned constant.
  EXPECT_EQ(static_cast<uint32_t>(code), qz::beam::kPathOutsideRoot);
  EXPECT_EQ(S_OK, receiver->Stop());
}

// Leaves the file size unset, so the transfer has no fragments and completes as soon as it runs,
// without a transmitter. The class must be registered beforehand.
qz::ComPtr<IQZFileReceiver> EmptyFileReceiver(const std::u16string& destination) {
  qz::ComPtr<IQZFileReceiver> receiver;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiver, &receiver, CLSCTX_INPROC_SERVER));
  receiver->put_DestinationPath(qz::Bstr(destination));
  receiver->put_FragmentSize(1024);
  qz::ComPtr<IQZSocketProperties> socket;
  receiver->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket));
  socket->put_RemoteAddress(qz::Bstr(kGroup));  // only a group's receiver may come from the network
  socket->put_LocalAddress(qz::Bstr(u"127.0.0.1"));
  return receiver;
}

// A receiver carries a command object of a site class, which runs once the file is in place; carried
// objects nest at most four deep, and a class a site may not rebuild is refused.
TEST(CoQZFileReceiver, CarriedCommandRunsOnArrivalWithinTheNestingLimit) {
  BEAM_REQUIRE_PRIVATE_NETWORK();
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  qz::testing::ScopedReceiveService service;
  WriteWholeFile(DriveD() + "/inbound/inner.bin", "");
  // Builds from the inside out and returns the outermost receiver; depth counts the receivers.
  // chain(1) is inner alone, chain(2) is level1 carrying inner, and chain(4) is level3, level2,
  // level1 and inner.
  auto chain = [](int depth) {
    qz::ComPtr<IQZFileReceiver> inner = EmptyFileReceiver(u"D:\\media\\inner.bin");
    for (int level = 1; level < depth; ++level) {
      qz::ComPtr<IQZFileReceiver> outer =
          EmptyFileReceiver(u"D:\\media\\level" + qz::ToUtf16(std::to_string(level)) + u".bin");
      EXPECT_EQ(S_OK, outer->put_Command(inner.Get()));
      inner = outer;
    }
    return inner;
  };
  // Four is the deepest chain accepted and five the first one refused. Building and persisting the
  // chain of five still succeeds; the limit takes effect on loading.
  for (int depth : {4, 5}) {
    SCOPED_TRACE(depth);
    qz::ComPtr<IStream> stream = Persist(chain(depth).Get());
    qz::ComPtr<IQZCommand> loaded;
    const HRESULT hr = qz::beam::LoadSiteCommandObject(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&loaded));
    EXPECT_EQ(hr, depth <= 4 ? S_OK : E_ACCESSDENIED);
  }

  // A fresh stream is needed, as the ones above have been read.
  qz::ComPtr<IStream> stream = Persist(chain(2).Get());
  qz::ComPtr<IQZCommand> outer;
  ASSERT_EQ(S_OK, qz::beam::LoadSiteCommandObject(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&outer)));
  ASSERT_EQ(S_OK, service->CommandArrived(outer.Get()));
  outer = nullptr;
  // Only the outer receiver is handed to the service. The second finished name can appear only if
  // level1, once in place, gets its carried command run.
  ASSERT_TRUE(WaitUntil([&] { return service->FinishedNames().size() == 2; }));
  EXPECT_TRUE(std::filesystem::exists(DriveD() + "/media/level1.bin"));
  EXPECT_TRUE(std::filesystem::exists(DriveD() + "/media/inner.bin"));

  // A command of a class that is no site command stays out.
  qz::ComPtr<IQZFileReceiver> holder = EmptyFileReceiver(u"D:\\media\\holder.bin");
  // Implements both the command and the persistence interface, so put_Command cannot turn it away
  // for lacking either one; what sets it apart is its class id.
  class Stranger : public qz::ComClass<Stranger, IQZCommand, IPersistStream> {
   public:
    HRESULT Run() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT GetClassID(CLSID* id) override {
      *id = QZ_GUID("DABB60FE-1998-11D1-B9E5-00805FCD9693");
      return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream*) override { return S_OK; }
    HRESULT Save(IStream*, BOOL) override { return S_OK; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  };
  qz::ComPtr<Stranger> stranger;
  ASSERT_EQ(S_OK, Stranger::CreateObject(&stranger));
  // The refusal comes when the command is attached, before anything is persisted or run.
  EXPECT_EQ(E_ACCESSDENIED, holder->put_Command(stranger.Get()));
}

}  // namespace
