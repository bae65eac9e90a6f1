// CoQZAutomationChannel: see coqzautomationchannel.h.
#include "coqzautomationchannel.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/variant.h"
#include "commandtext.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzplugin.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "qzautomationcommand.h"
#include "qzcommandparser.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

#include <algorithm>
#include <vector>

using qz::ErrorItem;
using namespace qz::automation;

namespace {

// Names and values of the whole subtree (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET).
constexpr DWORD kChangeFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

// A failure that says the relay's process is gone (the server is unavailable, the call failed, or the proxy
// was cut off).
bool RelayGone(HRESULT hr) {
  if (hr == RPC_E_DISCONNECTED) return true;
  const DWORD code = static_cast<DWORD>(hr) & 0xFFFF;
  return FAILED(hr) && (code == RPC_S_SERVER_UNAVAILABLE || code == RPC_S_CALL_FAILED || code == 1727);
}

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

bool CoQZAutomationChannel::NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return Fold(x) < Fold(y); });
}

void CoQZAutomationChannel::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();  // the worker uses this object's members; an abandoned one is waited for here
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"FinalRelease");
  qz::LoggingFrame(ctx, [&] {
    qz::LogIfFailed(DisconnectDataRelay(), ctx, u"Disconnect to our data relay.");
    Dismantle(ctx);
  });
}

// ---- IQZAutomationChannel ---------------------------------------------------------------------------------

HRESULT CoQZAutomationChannel::Create(IUnknown* pIUnkAutomationTarget, LPCWSTR pwsRegistryKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIUnkAutomationTarget != nullptr, u"pIUnkAutomationTarget");
    qz::CheckParameter(ctx, pwsRegistryKey != nullptr && *pwsRegistryKey != u'\0', u"pwsRegistryKey");
    {
      std::lock_guard lock(queue_lock_);
      if (created_ || closed_) ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Check Status").Throw();
    }
    try {
      commands_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!commands_event_) ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Commands Available Event").Throw();
      registry_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!registry_event_) ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Registry Changed Event").Throw();
      target_ = pIUnkAutomationTarget;
      key_path_ = std::u16string(pwsRegistryKey) + u"\\Automation Channel";
      const LONG opened = channel_key_.OpenForRead(HKEY_LOCAL_MACHINE, key_path_.c_str());
      if (opened != ERROR_SUCCESS) {
        ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(opened), u"Open Automation Channel key")
            .Param(u"RegKey", key_path_)
            .Throw();
      }
      qz::ChainIfFailed(SetRegistryChangeNotify(), ctx, u"Set registry change notification.");
      qz::ChainIfFailed(ConnectDataRelay(), ctx, u"Connect to the data relay.");
      qz::ChainIfFailed(LoadCommandClassObjects(), ctx, u"Load command class objects.");
      next_relay_check_ = qz::MonotonicNanos() + uint64_t{kRelayCheckIntervalMs} * 1000000u;
      worker_running_ = true;
      if (Start() != S_OK) {
        worker_running_ = false;
        ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
      }
      created_ = true;
    } catch (...) {
      // A failed Create leaves nothing behind: no subscription keeps the object alive, no command object
      // lives on, and a later Create starts afresh.
      CQZErrorInfoKeeper keep;
      CQZMethodContext undo(CLSID_QZAutomationChannel, u"Create");
      qz::LoggingFrame(undo, [&] {
        qz::LogIfFailed(DisconnectDataRelay(), undo, u"Disconnect to our data relay.");
        Dismantle(undo);
        target_.Reset();
      });
      throw;
    }
  });
}

HRESULT CoQZAutomationChannel::Destroy() {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, IID_IQZAutomationChannel, u"Destroy");
  qz::LoggingFrame(ctx, [&] {
    {
      std::lock_guard lock(queue_lock_);
      closed_ = true;  // from here on both entry points refuse
      for (const std::u16string& text : queue_) NoLongerWaiting(text);
      queue_.clear();
    }
    qz::LogIfFailed(DisconnectDataRelay(), ctx, u"Disconnect to our data relay.");
    Stop();
    if (worker_running_) {
      // A command still runs after the wait: the map and the handles stay for the worker, and FinalRelease
      // waits for it before it lets them go.
      ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Stop Thread").Log();
      return;
    }
    Dismantle(ctx);
  });
  qz::DiscardErrorInfo();
  return S_OK;
}

void CoQZAutomationChannel::Dismantle(const CQZMethodContext& ctx) {
  if (channel_key_) {
    const LONG closed = channel_key_.Close();
    if (closed != ERROR_SUCCESS) ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Automation Channel key").Log();
  }
  {
    std::lock_guard lock(queue_lock_);
    if (commands_event_ && !CloseHandle(commands_event_)) {
      ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Close commands available event.").Log();
    }
    commands_event_ = nullptr;
  }
  if (registry_event_ && !CloseHandle(registry_event_)) {
    ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Close registry changed event.").Log();
  }
  registry_event_ = nullptr;
  qz::LogIfFailed(UnloadCommandClassObjects(), ctx, u"Unload our command class objects.");
}

HRESULT CoQZAutomationChannel::ExecuteCommand(VARIANT varCommand) {
  return MethodOf<IQZAutomationChannel2>(u"ExecuteCommand",
                                          [&](const CQZMethodContext& ctx) { Enqueue(ctx, varCommand); });
}

HRESULT CoQZAutomationChannel::OnSendData(VARIANT, VARIANT varData) {
  return MethodOf<IQZRelayEvents>(u"OnSendData", [&](const CQZMethodContext& ctx) { Enqueue(ctx, varData); });
}

void CoQZAutomationChannel::Enqueue(const CQZMethodContext& ctx, const VARIANT& text) {
  std::lock_guard lock(queue_lock_);
  if (closed_ || !commands_event_) {
    ErrorItem(ctx, qz::kMsgSetEvent, E_FAIL, u"Setting Exec Event").Throw();
  }
  if (text.vt != VT_BSTR) return;  // only texts are commands
  const std::u16string_view value = qz::BstrView(text.bstrVal);
  const size_t waiting_chars = waiting_chars_.load(std::memory_order_acquire);
  const bool too_many = waiting_texts_.load(std::memory_order_acquire) >= kMaxQueuedTexts;
  if (too_many || value.size() > kMaxQueuedChars - waiting_chars) {
    ErrorItem full(ctx, kMsgCommandQueueFull, E_OUTOFMEMORY, u"Command Queue Full", qz::kCategoryStatus);
    full.Param(u"LIMIT", too_many ? u"1000 texts" : u"8388608 characters");
    if (!full_reported_) {
      full_reported_ = true;
      if (const qz::ComPtr<IQZErrorInfo> item = full.Get()) LogErrorItem(item.Get());
    }
    full.Throw();
  }
  const bool wake = queue_.empty();  // else the worker has been woken and has yet to find the queue empty
  queue_.emplace_back(value);
  waiting_texts_.fetch_add(1, std::memory_order_release);
  waiting_chars_.fetch_add(value.size(), std::memory_order_release);
  full_reported_ = false;
  if (wake && !SetEvent(commands_event_)) {
    NoLongerWaiting(queue_.back());
    queue_.pop_back();
    ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(), u"Setting Exec Event").Throw();
  }
}

void CoQZAutomationChannel::NoLongerWaiting(const std::u16string& text) {
  waiting_chars_.fetch_sub(text.size(), std::memory_order_release);
  waiting_texts_.fetch_sub(1, std::memory_order_release);
}

// ---- internal operations ----------------------------------------------------------------------------------

HRESULT CoQZAutomationChannel::SetRegistryChangeNotify() {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"SetRegistryChangeNotify");
  return qz::FunctionFrame(ctx, [&] {
    for (;;) {
      const LONG rc = RegNotifyChangeKeyValue(channel_key_.Get(), TRUE, kChangeFilter, registry_event_, TRUE);
      if (rc != ERROR_SUCCESS) {
        ErrorItem(ctx, qz::kMsgRegistryNotification, HRESULT_FROM_WIN32(rc),
                  u"Setting up notification for automation channel registry changes.")
            .Param(u"RegKey", key_path_)
            .Throw();
      }
      // A change between the last reload and the arming is caught by the event: consume it and arm again.
      if (WaitForSingleObject(registry_event_, 0) != WAIT_OBJECT_0) return;
    }
  });
}

HRESULT CoQZAutomationChannel::ConnectDataRelay() {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"ConnectDataRelay");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(relay_lock_);
    qz::Bstr held;
    if (relay_) {
      const HRESULT hr = relay_->get_Name(&held);
      if (RelayGone(hr)) {
        // The relay's service went away: its subscription went with it.
        qz::DiscardErrorInfo();
        DropRelay(ctx, false);
      } else {
        qz::ChainIfFailed(hr, relay_, ctx, u"");
      }
    }
    std::u16string name;
    if (qz::RegReadString(channel_key_.Get(), u"Relay Name", &name) != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Query Relay Name")
          .Param(u"RegKey", key_path_)
          .Param(u"RegValue", u"Relay Name")
          .Throw();
    }
    if (relay_ && held.View() == name) return;  // exact: case counts
    if (relay_) qz::ChainedStep(ctx, u"Disconnect data relay.", [&] { DropRelay(ctx, true); });
    if (name.empty()) return;
    {
      std::lock_guard queue(queue_lock_);
      if (closed_) return;  // Destroy has begun: no new subscription
    }
    qz::ComPtr<IQZRelayServer> server;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZRelayServer, &server, u"CoCreate CLSID_QZRelayServer Object",
                              CLSCTX_LOCAL_SERVER);
    qz::ComPtr<IQZRelay> relay;
    qz::ChainIfFailed(server->GetRelay(qz::Bstr(name), relay.GetAddressOf()), server, ctx, u"Get relay from server");
    qz::ComPtr<IConnectionPointContainer> container;
    qz::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    HRESULT hr = relay->QueryInterface(&container);
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZRelayEvents, point.GetAddressOf());
    if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IQZRelayEvents*>(this), &cookie);
    if (FAILED(hr)) {
      // The relay is not kept: the next reload tries again.
      ErrorItem(ctx, qz::kMsgAdvise, hr, u"Advising relay events connection point").Throw();
    }
    relay_ = relay;
    relay_cp_ = point;
    relay_cookie_ = cookie;
  });
}

HRESULT CoQZAutomationChannel::DisconnectDataRelay() {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"DisconnectDataRelay");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(relay_lock_);
    DropRelay(ctx, true);
  });
}

void CoQZAutomationChannel::DropRelay(const CQZMethodContext& ctx, bool unadvise) {
  if (!relay_) return;
  if (unadvise && relay_cp_) {
    const HRESULT hr = relay_cp_->Unadvise(relay_cookie_);
    if (FAILED(hr)) ErrorItem(ctx, qz::kMsgUnadvise, hr, u"Unadvising relay events connection point").Log();
  }
  relay_cp_.Reset();
  relay_cookie_ = 0;
  relay_.Reset();
}

HRESULT CoQZAutomationChannel::LoadCommandClassObjects() {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"LoadCommandClassObjects");
  return qz::FunctionFrame(ctx, [&] {
    if (!commands_.empty()) qz::ChainIfFailed(UnloadCommandClassObjects(), ctx, u"Unload class command objects.");
    const std::u16string class_path = key_path_ + u"\\Command Classes\\";
    qz::ScopedRegKey classes;
    const LONG opened = classes.OpenForRead(channel_key_.Get(), u"Command Classes");
    if (opened != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Command Classes key").Param(u"RegKey", class_path).Throw();
    }
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
      char16_t name[256];
      DWORD length = 256;
      const LONG rc = RegEnumKeyExW(classes.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        ErrorItem(ctx, qz::kMsgEnumRegistryKey, HRESULT_FROM_WIN32(rc), u"Enumerate Command Classes")
            .Param(u"RegKey", class_path)
            .Throw();
      }
      names.emplace_back(name, length);
    }
    for (const std::u16string& name : names) {
      qz::LoggingFrame(ctx, [&] {
        const std::u16string path = class_path + name;
        qz::ScopedRegKey key;
        const LONG rc = key.OpenForRead(classes.Get(), name.c_str());
        if (rc != ERROR_SUCCESS) {
          ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(rc), u"Open Command Class Key")
              .Param(u"RegKey", path)
              .Throw();
        }
        std::u16string text;
        if (qz::RegReadString(key.Get(), u"CLSID", &text) != ERROR_SUCCESS) {
          ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Query Command Class CLSID")
              .Param(u"RegKey", path)
              .Param(u"RegValue", u"CLSID")
              .Throw();
        }
        CLSID clsid{};
        const HRESULT converted = CLSIDFromString(text.c_str(), &clsid);
        if (FAILED(converted)) {
          ErrorItem(ctx, qz::kMsgConvertToClsid, converted, u"Convert value to CLSID").Param(u"CLSID", text).Throw();
        }
        // A registry value alone never makes the engine load an arbitrary class.
        qz::CheckPluginCategory(ctx, clsid, CATID_HalvoraObjects);
        qz::ComPtr<IQZAutomationCommand> command;
        qz::CreateInstanceOrRaise(ctx, clsid, &command, u"CoCreate sCLSID Object");
        qz::ChainIfFailed(command->Create(target_.Get(), path.c_str()), command, ctx, u"Create Command object");
        commands_[name] = command;
      });
    }
  });
}

HRESULT CoQZAutomationChannel::UnloadCommandClassObjects() {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"UnloadCommandClassObjects");
  return qz::FunctionFrame(ctx, [&] {
    for (auto& [name, command] : commands_) {
      CQZErrorInfoKeeper keep;
      command->Destroy();  // its result is not looked at
    }
    commands_.clear();
  });
}

HRESULT CoQZAutomationChannel::ProcessCommand(std::u16string_view line) {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"ProcessCommand");
  return qz::FunctionFrame(ctx, [&] {
    std::u16string object, method;
    qz::Variant args;
    try {
      QZCommandParser().Parse(line, &object, &method, &args);
    } catch (const QZCommandParserException& e) {
      ErrorItem(ctx, kMsgParseCommand, E_FAIL, u"Parse automation command.", qz::kCategoryStatus)
          .Param(u"Command", line)
          .Param(u"Error", e.GetMessage())
          .Throw();
    }
    if (object.empty()) return;  // an empty line
    const auto found = commands_.find(object);
    if (found == commands_.end()) {
      ErrorItem(ctx, kMsgFindCommandObject, E_FAIL, u"Find automation command class object.", qz::kCategoryStatus)
          .Param(u"Command", line)
          .Throw();
    }
    const qz::ComPtr<IQZAutomationCommand> command = found->second;
    qz::ChainIfFailed(command->Execute(method.c_str(), args), command, ctx, u"Execute command object");
  });
}

// ---- the worker thread ------------------------------------------------------------------------------------

DWORD CoQZAutomationChannel::RunThread() {
  CQZMethodContext ctx(CLSID_QZAutomationChannel, u"RunThread");
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    const HANDLE stop = GetStopEvent();
    const HANDLE handles[] = {stop, commands_event_, registry_event_};
    for (;;) {
      const DWORD woke = qz::WaitForMultipleObjectsUntil(3, handles, FALSE, next_relay_check_);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 1) {
        DrainQueue(ctx, stop);
      } else if (woke == WAIT_OBJECT_0 + 2) {
        Reload(ctx);
      } else if (woke != WAIT_TIMEOUT) {
        ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Throw();
      }
      if (qz::MonotonicNanos() >= next_relay_check_) {
        CheckRelay(ctx);
        next_relay_check_ = qz::MonotonicNanos() + uint64_t{kRelayCheckIntervalMs} * 1000000u;
      }
    }
  });
  worker_running_ = false;
  return static_cast<DWORD>(hr);
}

void CoQZAutomationChannel::DrainQueue(const CQZMethodContext& ctx, HANDLE stop) {
  auto stopping = [&] { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; };
  std::deque<std::u16string> taken;
  for (;;) {
    {
      std::lock_guard lock(queue_lock_);
      if (queue_.empty()) return;
      taken.swap(queue_);
    }
    for (size_t i = 0; i < taken.size(); ++i) {
      if (stopping()) {  // texts not begun are dropped
        for (size_t j = i; j < taken.size(); ++j) NoLongerWaiting(taken[j]);
        return;
      }
      NoLongerWaiting(taken[i]);
      RunText(ctx, stop, taken[i]);
    }
    taken.clear();
  }
}

void CoQZAutomationChannel::RunText(const CQZMethodContext& ctx, HANDLE stop, const std::u16string& text) {
  // Lines end at every "|" and carriage return; the text after a trailing separator is one empty line.
  // The stop event was looked at just before the text began.
  size_t begin = 0;
  for (;;) {
    if (begin != 0 && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;  // lines not begun are dropped
    const size_t end = LineEnd(text, begin);
    qz::LogIfFailed(ProcessCommand(std::u16string_view(text).substr(begin, end - begin)), ctx,
                    u"Process received command");
    if (end == text.size()) break;
    begin = end + 1;
  }
}

void CoQZAutomationChannel::Reload(const CQZMethodContext& ctx) {
  qz::LogIfFailed(SetRegistryChangeNotify(), ctx, u"Reset registry change notification.");
  qz::LogIfFailed(ConnectDataRelay(), ctx, u"Connect to the data relay.");
  qz::LogIfFailed(LoadCommandClassObjects(), ctx, u"Load command class objects.");
}

void CoQZAutomationChannel::CheckRelay(const CQZMethodContext& ctx) {
  {
    std::lock_guard lock(relay_lock_);
    if (relay_) {
      qz::Bstr name;
      const HRESULT hr = relay_->get_Name(&name);
      qz::DiscardErrorInfo();
      if (!RelayGone(hr)) return;
    }
  }
  // ConnectDataRelay finds the relay gone and subscribes afresh; a subscription that failed before (the
  // relay's service could not be reached at a reload) is tried again here, and no name means none is wanted.
  qz::LogIfFailed(ConnectDataRelay(), ctx, u"Connect to the data relay.");
}
