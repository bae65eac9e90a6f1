#include "coqzcmdreceiver.h"
#include "base/clock.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/persist.h"
#include "com/variant.h"
#include "base/utf.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzsitecaller.h"
#include "transvyn/qzallowedsenders.h"
#include "transvyn/qzbytes.h"
#include "transvyn/qzcommandsupport.h"
#include "transvyn/qzsockethandler.h"
#include "registry/regvalue.h"
#include "registry/store.h"
#include "registry/scopedregkey.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr char16_t kCmdRxKey[] = u"Software\\Ventry Networks\\Transvyn\\CmdRx";
constexpr DWORD kCommandsDropped = 0xC0003093;
constexpr DWORD kCommandsNotStored = 0xC0003094;

std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// The batch of registry writes an applying thread is carrying commands out in, and how many registry commands it
// carried out in it since the batch was last put on the disk. Set by the applying thread for its own use alone.
struct AppliedBatch {
  qz::RegistryWriteBatch writes;
  uint64_t commands = 0;
};
thread_local AppliedBatch* tApplying = nullptr;

}  // namespace

// The socket side: one datagram per completed receive, on the handler's thread.
class CoQZCmdReceiver::Engine : public qz::beam::QZSocketHandlerImpl {
 public:
  explicit Engine(CoQZCmdReceiver* owner) : QZSocketHandlerImpl(u"QZCmdReceiver"), owner_(owner) {}
  ~Engine() override {
    Destroy();
    StopApplying();
  }

  // The datagrams are read into commands, routed and carried out in arrival order on a thread of their own, so
  // the socket is read as fast as datagrams come and touches nothing else: a command that is slow to apply (a
  // write to a busy store, which also holds up the store's readers) no longer leaves the kernel to drop the
  // datagrams behind it unseen. At most kMaxWaiting wait; past that a datagram is dropped. The drops are told in
  // one record ("Commands dropped", 0xC0003093) when the queue next takes one, at most one such record a second
  // while the drops go on (the next counts those since the last), and when the receiver stops: those of the queue
  // and those the socket's buffer dropped before they were read (a flood faster than the socket is read),
  // parameters Dropped (all of them), DroppedBySocket (the socket's) and Waiting (kMaxWaiting).
  //
  // The registry commands waiting are applied as one batch of registry writes (qz::RegistryWriteBatch), up to
  // kMaxBatch datagrams: each command is carried out and answers as it would alone, and the disk is waited for
  // once a batch rather than once a command. The batch is put on the disk before any other command is carried out
  // or handed to the service, so nothing after a registry command acts on a write that is not stored yet. When the
  // disk fails the batch, its commands that had succeeded are told in one record ("Registry commands not stored",
  // 0xC0003094, parameters Commands and Error).
  static constexpr size_t kMaxWaiting = 16384;
  static constexpr size_t kMaxBatch = 512;

  void StartApplying() {
    std::lock_guard hold(apply_lock_);
    if (applier_.joinable()) return;
    apply_stop_ = false;
    applier_ = std::thread([this] { Apply(); });
  }
  // Carries out what is still waiting, then ends the thread.
  void StopApplying() {
    {
      std::lock_guard hold(apply_lock_);
      if (!applier_.joinable()) return;
      apply_stop_ = true;
    }
    apply_changed_.notify_all();
    applier_.join();
    {
      std::lock_guard hold(apply_lock_);
      applier_ = std::thread();
    }
    ReportDropped();
    CLSID latest{};
    if (const uint64_t held = unknown_records_.TakeHeld(&latest)) {
      CQZMethodContext ctx(CLSID_QZCmdReceiver, u"HandleData");
      qz::ErrorItem(ctx, qz::beam::kReadObjectFailed, REGDB_E_CLASSNOTREG, u"Reading new object from stream")
          .Param(u"CLSID", latest)
          .Param(u"Datagrams", static_cast<DWORD>(held))
          .Log();
    }
  }

  qz::ComPtr<IQZReceiveService> service;

  // Reads Buffers, FragmentSize and the listening rules from CmdRx and creates the receive side. Without a
  // sender list nothing is created: *refusal then says which setting to write.
  HRESULT RuntimeSocketSetup(qz::beam::LogReport* refusal) {
    DWORD buffers = 6, fragment_size = 1024, value = 0;
    interfaces.clear();
    if (!qz::beam::ReadAllowedSenders(kCmdRxKey, &allowed_senders, refusal)) return refusal->hr;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kCmdRxKey) == ERROR_SUCCESS) {
      if (qz::RegReadDword(key.Get(), u"Buffers", &value) == ERROR_SUCCESS) buffers = value;
      if (qz::RegReadDword(key.Get(), u"FragmentSize", &value) == ERROR_SUCCESS) fragment_size = value;
      std::vector<std::u16string> list;
      if (qz::RegReadMultiString(key.Get(), u"Interfaces", &list) == ERROR_SUCCESS) interfaces = list;
    }
    fragment_size_ = fragment_size;
    return Create(0, static_cast<int32_t>(buffers), 0, static_cast<int32_t>(fragment_size), -1);
  }

 protected:
  HRESULT OnReceive(qz::beam::CQZSocketBuffer* buffer, bool ok) override {
    // A failed receive while running is a datagram longer than the buffer: it is dropped, and said so.
    if (!ok && !Stopping()) ReportOversize(buffer);
    if (ok) {
      std::vector<uint8_t> datagram(buffer->data.get(), buffer->data.get() + buffer->data_length);
      if (!Queue(std::move(datagram))) Process(datagram);
    }
    return Repost(buffer);
  }

  void Log(const qz::beam::LogReport& report) override {
    CQZMethodContext ctx(CLSID_QZCmdReceiver, u"QZCmdReceiver");
    qz::beam::LogReportItem(ctx, report);
  }

 private:
  // One datagram, read into a command and routed.
  void Process(std::vector<uint8_t>& datagram) {
    CQZMethodContext ctx(CLSID_QZCmdReceiver, u"OnReceive");
    const HRESULT hr = qz::LoggingFrame(ctx, [&] {
      qz::ChainIfFailed(HandleData(datagram), ctx, u"Processing command from incoming data");
    });
    (void)hr;
  }

  HRESULT HandleData(std::vector<uint8_t>& datagram) {
    CQZMethodContext ctx(CLSID_QZCmdReceiver, u"HandleData");
    return qz::FunctionFrame(ctx, [&] {
      qz::ComPtr<IQZStreamBuffer> stream_buffer;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZStreamBuffer, &stream_buffer, u"Create instance of QZStreamBuffer");
      // The stream covers the bytes this datagram brought, never what an earlier, longer one left behind.
      qz::ChainIfFailed(stream_buffer->SetDataPtr(datagram.data(), static_cast<DWORD>(datagram.size())),
                        stream_buffer, ctx, u"Setting existing memory pointer as buffer in QZStreamBuffer");
      qz::ComPtr<IStream> stream;
      HRESULT hr = stream_buffer->QueryInterface(&stream);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IStream from IQZStreamBuffer")
            .Param(u"IID", IID_IStream)
            .Throw();
      }
      // A class this machine does not know at all is reported as such; every other class goes through the
      // rules for classes that arrive from the network.
      if (datagram.size() >= 16) {
        qz::beam::ByteReader head(datagram.data(), 16);
        CLSID clsid{};
        head.U32(reinterpret_cast<uint32_t*>(&clsid.Data1));
        head.U16(&clsid.Data2);
        head.U16(&clsid.Data3);
        for (auto& b : clsid.Data4) head.U8(&b);
        qz::ScopedRegKey known;
        const std::u16string key = u"CLSID\\" + qz::GuidToString(clsid);
        if (known.OpenForRead(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS) {
          // A stream of them is told once a minute, each record counting the datagrams it stands for.
          uint64_t count = 0;
          if (!unknown_records_.Admit(clsid, &count)) return;
          qz::ErrorItem(ctx, qz::beam::kReadObjectFailed, REGDB_E_CLASSNOTREG, u"Reading new object from stream")
              .Param(u"CLSID", clsid)
              .Param(u"Datagrams", static_cast<DWORD>(count))
              .Throw();
        }
      }
      qz::ComPtr<IQZCommand> command;
      hr = qz::beam::LoadSiteCommandObject(stream.Get(), QZ_IID_PPV_ARGS(&command));
      if (FAILED(hr)) {
        qz::ChainIfFailed(hr, ctx, u"Reading new object from stream");
      }
      stream = nullptr;
      stream_buffer = nullptr;
      Route(ctx, command.Get());
    });
  }

  void Route(const CQZMethodContext& ctx, IQZCommand* command) {
    qz::ComPtr<IQZImmediateCommand> immediate;
    qz::ComPtr<IQZRegistryCmd> registry;
    AppliedBatch* batch = tApplying;
    const bool carried_out = SUCCEEDED(command->QueryInterface(&immediate));
    const bool batched = batch && carried_out && SUCCEEDED(command->QueryInterface(&registry));
    if (batch && !batched) CommitBatch(batch);
    if (!carried_out) {
      qz::ChainIfFailed(service->CommandArrived(command), service, ctx, u"Passing new IQZCommand to receive service");
      return;
    }
    // Counted before it is carried out: one that fails halfway may have written too, and its writes are stored
    // (or not) with the batch's.
    if (batched) ++batch->commands;
    CarryOut(ctx, command);
  }

  // Puts the registry writes of the batch so far on the disk; a failure is told for the commands they came from.
  void CommitBatch(AppliedBatch* batch) {
    const LONG rc = batch->writes.Commit();
    const uint64_t commands = std::exchange(batch->commands, 0);
    if (rc == ERROR_SUCCESS || commands == 0) return;
    Log({3, kCommandsNotStored, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Registry commands not stored",
         {{u"Commands", qz::ToUtf16(std::to_string(commands))},
          {u"Error", qz::ToUtf16(qz::RegistryErrorText(rc))}}});
  }

  // Hands the datagram to the thread that carries commands out; false when there is none (not running).
  bool Queue(std::vector<uint8_t>&& datagram) {
    bool report = false;
    {
      std::lock_guard hold(apply_lock_);
      if (!applier_.joinable() || apply_stop_) return false;
      if (waiting_.size() >= kMaxWaiting) {
        ++dropped_;
        return true;
      }
      waiting_.push_back(std::move(datagram));
      if (dropped_ != 0 || SocketDroppedPending()) {
        // The socket's thread writes at most one record a second, however long the flood lasts.
        const uint64_t now = qz::MonotonicNanos();
        report = !dropped_reported_ || now - last_dropped_report_ >= kDroppedReportNanos;
        if (report) {
          dropped_reported_ = true;
          last_dropped_report_ = now;
        }
      }
    }
    if (report) ReportDropped();
    apply_changed_.notify_one();
    return true;
  }

  void Apply() {
    for (;;) {
      std::vector<std::vector<uint8_t>> datagrams;
      {
        std::unique_lock hold(apply_lock_);
        apply_changed_.wait(hold, [&] { return apply_stop_ || !waiting_.empty(); });
        if (waiting_.empty()) break;
        while (!waiting_.empty() && datagrams.size() < kMaxBatch) {
          datagrams.push_back(std::move(waiting_.front()));
          waiting_.pop_front();
        }
      }
      AppliedBatch batch;
      tApplying = &batch;
      for (std::vector<uint8_t>& datagram : datagrams) Process(datagram);
      CommitBatch(&batch);
      tApplying = nullptr;
    }
  }

  void ReportDropped() {
    uint64_t dropped = 0;
    {
      std::lock_guard hold(apply_lock_);
      dropped = std::exchange(dropped_, 0);
    }
    const uint64_t by_socket = TakeSocketDropped();
    if (dropped == 0 && by_socket == 0) return;
    Log({3, kCommandsDropped, E_OUTOFMEMORY, u"Commands dropped",
         {{u"Dropped", qz::ToUtf16(std::to_string(dropped + by_socket))},
          {u"DroppedBySocket", qz::ToUtf16(std::to_string(by_socket))},
          {u"Waiting", qz::ToUtf16(std::to_string(kMaxWaiting))}}});
  }

  void CarryOut(const CQZMethodContext& ctx, IQZCommand* command) {
    qz::ComPtr<IQZClockUpdateCmd> clock;
    if (SUCCEEDED(command->QueryInterface(&clock))) {
      qz::ComPtr<IQZClockUpdater> updater;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZClockUpdater, &updater, u"Create instance of clock updater object");
      qz::ChainIfFailed(updater->SetTime(clock.Get()), updater, ctx, u"Passing clock command to clock updater");
      return;
    }
    qz::ComPtr<IQZStopCmd> stop;
    if (SUCCEEDED(command->QueryInterface(&stop))) {
      qz::Bstr name;
      IQZCommand* object = nullptr;
      stop->get_CommandName(name.GetAddress());
      stop->get_CommandObject(&object);
      const bool empty = name.Empty() && !object;
      if (object) object->Release();
      if (empty) {
        qz::ChainIfFailed(NotifyFinished(), ctx, u"Notify service that I should shut down");
        return;
      }
    }
    qz::ChainIfFailed(command->Run(), command, ctx, u"Running immediate command");
  }

  HRESULT NotifyFinished() {
    CQZMethodContext ctx(CLSID_QZCmdReceiver, u"NotifyFinished");
    return qz::FunctionFrame(ctx, [&] {
      qz::Bstr name;
      qz::ChainIfFailed(owner_->MyName(name.GetAddress()), ctx, u"Getting my name");
      qz::ChainIfFailed(service->CommandFinished(name.Get()), service, ctx,
                        u"Notifying Catchbay that command is finished");
    });
  }

  // Logged as the file receivers log a malformed fragment, at most once a minute: a flood of long datagrams
  // must not become a flood of records.
  void ReportOversize(const qz::beam::CQZSocketBuffer* buffer) {
    uint64_t count = 0;
    if (!oversize_records_.Admit(buffer->source.sin_addr, &count)) return;
    char sender[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &buffer->source.sin_addr, sender, sizeof sender);
    Log({3, qz::beam::kMalformedFragment, S_OK, u"Malformed fragment",
         {{u"Reason", u"datagram longer than a fragment"},
          {u"Sender", qz::ToUtf16(sender)},
          {u"FragmentSize", qz::ToUtf16(std::to_string(fragment_size_))}}});
  }

  CoQZCmdReceiver* owner_;
  DWORD fragment_size_ = 1024;         // set by RuntimeSocketSetup before the socket thread starts
  std::mutex apply_lock_;
  std::condition_variable apply_changed_;
  std::deque<std::vector<uint8_t>> waiting_;     // guarded by apply_lock_: datagrams not read into commands yet
  uint64_t dropped_ = 0;                         // guarded by apply_lock_: dropped since the last record
  static constexpr uint64_t kDroppedReportNanos = 1000000000;  // a second between records of drops
  bool dropped_reported_ = false;                // guarded by apply_lock_: a record of drops was written
  uint64_t last_dropped_report_ = 0;             // guarded by apply_lock_: when (qz::MonotonicNanos)
  bool apply_stop_ = false;                      // guarded by apply_lock_
  std::thread applier_;                          // started and joined by Run, Stop and the destructor
  qz::beam::RecordLimiter<in_addr> oversize_records_;
  qz::beam::RecordLimiter<CLSID> unknown_records_;  // datagrams of a class this machine does not know
};

CoQZCmdReceiver::CoQZCmdReceiver() : engine_(std::make_unique<Engine>(this)) {}
CoQZCmdReceiver::~CoQZCmdReceiver() = default;

void CoQZCmdReceiver::FinalRelease() {
  CQZErrorInfoKeeper keep;
  engine_.reset();
}

HRESULT CoQZCmdReceiver::Run() {
  return Method(u"Run", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    if (!engine_->service) {
      qz::CreateInstanceOrRaise(ctx, CLSID_QZCatchbay, &engine_->service,
                                u"Create instance of singleton receive service");
    }
    qz::beam::LogReport refusal;
    HRESULT hr = engine_->RuntimeSocketSetup(&refusal);
    if (refusal.code != 0) qz::beam::ThrowReportItem(ctx, refusal);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Calling Create in parent, QZSocketHandlerImpl").Throw();
    }
    engine_->StartApplying();
    hr = engine_->Start();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Starting socket reception").Throw();
  });
}

HRESULT CoQZCmdReceiver::Stop() {
  return Method(u"Stop", [&](const CQZMethodContext& ctx) {
    qz::RequireSiteCaller(ctx);
    HRESULT hr = engine_->Stop();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Stoping socket reception").Throw();
    hr = engine_->Destroy();
    // What came before the socket closed is still carried out.
    engine_->StopApplying();
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::beam::kSocketCallFailed, hr, u"Calling Destroy on parent, QZSocketHandlerImpl").Throw();
  });
}

HRESULT CoQZCmdReceiver::SetData(IQZTelePrompter* pTelePrompter) {
  return MethodOf<IQZTelePrompterAccess>(u"SetData", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pTelePrompter, u"pTelePrompter");
    LONG rows = 0;
    qz::ChainIfFailed(pTelePrompter->GetRowCount(&rows), pTelePrompter, ctx, u"Transfer option count");
    qz::Bstr address, port;
    bool have_address = false, have_port = false;
    for (LONG row = 0; row < rows && !(have_address && have_port); ++row) {
      BSTR raw = nullptr;
      qz::ChainIfFailed(pTelePrompter->GetBSTRValue(u"tro_name", row, &raw), pTelePrompter, ctx,
                        u"GetValueFromTelePrompterBSTR - Name");
      qz::Bstr name;
      name.Attach(raw);
      const std::u16string_view row_name = name.View();
      if (!have_address) {
        qz::beam::CheckAndGetOption(ctx, pTelePrompter, row_name, u"DataAddress", row, std::addressof(address), &have_address,
                                  u"CheckAndGetOption");
      }
      if (!have_port) {
        qz::beam::CheckAndGetOption(ctx, pTelePrompter, row_name, u"DataPort", row, std::addressof(port), &have_port,
                                  u"CheckAndGetOption");
      }
    }
    if (!have_address || !have_port) {
      std::u16string missing = have_address ? u"" : u"DataAddress";
      if (!have_port) missing += missing.empty() ? u"DataPort" : u"; DataPort";
      qz::ErrorItem(ctx, qz::beam::kMissingParamsWarning, S_OK, u"Missing Command Params", qz::kCategoryStatus)
          .Param(u"Param Names", missing)
          .Log();
      return E_FAIL;
    }
    qz::Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(port.Get() ? port.Get() : u"");
    const HRESULT hr = VariantChangeType(&value, &value, 0, VT_UI2);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgVariantChangeType, hr, u"VariantChangeType").Throw();
    qz::ChainIfFailed(put_RemoteAddress(address.Get()), ctx, u"Setting remote address");
    qz::ChainIfFailed(put_LocalPort(value.uiVal), ctx, u"Setting local port");
    return S_OK;
  });
}

HRESULT CoQZCmdReceiver::MyName(BSTR* pbstrName) {
  return MethodOf<IQZRegisterWithRxSvc>(u"MyName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    // The name says what the receiver hears: the local interface, the port it binds and the group it joins.
    // The remote port plays no part in that, so it is always written as 0: two receivers that would hear the
    // same datagrams carry the same name, and the receive service runs only one of them.
    const std::u16string name = u"QZCmdReceiver_" + engine_->local_address.AddressText() + u":" +
                                qz::ToUtf16(std::to_string(engine_->local_address.Port())) + u"_" +
                                engine_->remote_address.AddressText() + u":0";
    *pbstrName = qz::Bstr(name).Detach();
  });
}

HRESULT CoQZCmdReceiver::put_LocalAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_LocalAddress", [&](const CQZMethodContext& ctx) {
    if (!engine_->local_address.SetAddress(Text(bstrAddress))) {
      qz::ErrorItem(ctx, qz::beam::kAddressRefused, E_FAIL, u"Setting local address", 3).Throw();
    }
  });
}
HRESULT CoQZCmdReceiver::get_LocalAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_LocalAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->local_address.AddressText()).Detach();
  });
}
HRESULT CoQZCmdReceiver::put_LocalPort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0 && nPort <= 65535, u"nPort");
    engine_->local_address.SetPort(static_cast<uint16_t>(nPort));
  });
}
HRESULT CoQZCmdReceiver::get_LocalPort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_LocalPort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = engine_->local_address.Port();
  });
}
HRESULT CoQZCmdReceiver::put_RemoteAddress(BSTR bstrAddress) {
  return MethodOf<IQZSocketProperties>(u"put_RemoteAddress", [&](const CQZMethodContext& ctx) {
    if (!engine_->remote_address.SetAddress(Text(bstrAddress))) {
      qz::ErrorItem(ctx, qz::beam::kAddressRefused, E_FAIL, u"Setting remote address", 3).Throw();
    }
  });
}
HRESULT CoQZCmdReceiver::get_RemoteAddress(BSTR* pbstrAddress) {
  return MethodOf<IQZSocketProperties>(u"get_RemoteAddress", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrAddress, u"pbstrAddress");
    *pbstrAddress = qz::Bstr(engine_->remote_address.AddressText()).Detach();
  });
}
HRESULT CoQZCmdReceiver::put_RemotePort(LONG nPort) {
  return MethodOf<IQZSocketProperties>(u"put_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nPort >= 0 && nPort <= 65535, u"nPort");
    engine_->remote_address.SetPort(static_cast<uint16_t>(nPort));
  });
}
HRESULT CoQZCmdReceiver::get_RemotePort(LONG* pnPort) {
  return MethodOf<IQZSocketProperties>(u"get_RemotePort", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnPort, u"pnPort");
    *pnPort = engine_->remote_address.Port();
  });
}
HRESULT CoQZCmdReceiver::put_MulticastScope(LONG nTTL) {
  return MethodOf<IQZSocketProperties>(u"put_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nTTL >= 0, u"nTTL");
    engine_->multicast_scope = nTTL;
  });
}
HRESULT CoQZCmdReceiver::get_MulticastScope(LONG* pnTTL) {
  return MethodOf<IQZSocketProperties>(u"get_MulticastScope", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnTTL, u"pnTTL");
    *pnTTL = engine_->multicast_scope;
  });
}

HRESULT CoQZCmdReceiver::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZCmdReceiver, IID_IPersistStream, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    // The form is the socket part alone (44 bytes); the stream is left just past it.
    qz::beam::LoadForm(pStm, ctx, [&](qz::beam::ByteReader& in) { return engine_->LoadSocketPart(in); });
  });
}

HRESULT CoQZCmdReceiver::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZCmdReceiver, IID_IPersistStream, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    qz::beam::ByteWriter out;
    engine_->SaveSocketPart(out);
    ULONG written = 0;
    qz::ChainIfFailed(pStm->Write(out.Bytes().data(), static_cast<ULONG>(out.Bytes().size()), &written), ctx,
                      u"Writing");
  });
}
