// CoQZCatchbay: which receive channels run (see coqzcatchbay.h). The database's channels win and are kept
// in the registry as the last-known list; without them the last-known list runs; without that the emergency
// channel. Receivers are only queued here; the worker registers, runs and stops them.
#include "coqzcatchbay.h"

#include "ado/ado.h"
#include "base/utf.h"
#include "com/bstr.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <string>

namespace {

constexpr char16_t kPreviousAddresses[] = u"PreviousAddresses";

HRESULT FromRegistry(LONG rc) { return HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

void AddUnique(std::vector<CoQZCatchbay::Channel>* set, const CoQZCatchbay::Channel& channel) {
  if (std::find(set->begin(), set->end(), channel) == set->end()) set->push_back(channel);
}

}  // namespace

// ---- receivers --------------------------------------------------------------------------------------------------

void CoQZCatchbay::MakeReceiver(const CQZMethodContext& ctx, const Channel& channel, qz::ComPtr<IQZCommand>& receiver,
                                std::u16string* name) {
  qz::CreateInstanceOrRaise(ctx, CLSID_QZCmdReceiver, &receiver, u"Create QZCmdReceiver object");
  qz::ComPtr<IQZSocketProperties> socket;
  HRESULT hr = receiver->QueryInterface(&socket);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IQZSocketProperties from QZCmdReceiver")
        .Param(u"IID", IID_IQZSocketProperties)
        .Throw();
  }
  qz::ChainIfFailed(socket->put_RemoteAddress(qz::Bstr(channel.address)), socket, ctx,
                    u"Putting multicast address value in socket");
  qz::ChainIfFailed(socket->put_LocalPort(static_cast<LONG>(channel.port)), socket, ctx,
                    u"Putting local port value in socket");
  qz::ComPtr<IQZRegisterWithRxSvc> named;
  hr = receiver->QueryInterface(&named);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IQZRegisterWithRxSvc from QZCmdReceiver")
        .Param(u"IID", IID_IQZRegisterWithRxSvc)
        .Throw();
  }
  qz::Bstr text;
  qz::ChainIfFailed(named->MyName(text.GetAddress()), named, ctx, u"Getting name from command receiver");
  *name = text.ToU16();
}

HRESULT CoQZCatchbay::CreateCommandReceiver(const Channel& channel) {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"CreateCommandReceiver");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZCommand> receiver;
    std::u16string name;
    MakeReceiver(ctx, channel, receiver, &name);
    // Queued as CommandArrived queues, marked as one of the service's own: it is outside the bound on
    // receivers from the network.
    const HRESULT queued = qz::FunctionFrame(ctx, [&] { QueueArrival(ctx, receiver.Get(), true); });
    qz::LogIfFailed(queued, ctx, u"Notifying self of new command receiver");
  });
}

HRESULT CoQZCatchbay::ClearCommandFromContainers(const Channel& channel) {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"ClearCommandFromContainers");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZCommand> scratch;  // never run: it only tells the name a receiver of this channel carries
    std::u16string name;
    MakeReceiver(ctx, channel, scratch, &name);
    const HRESULT queued = qz::FunctionFrame(ctx, [&] { QueueCompletion(ctx, name, true); });
    qz::LogIfFailed(queued, ctx, u"Notifying self to stop command receiver");
  });
}

// ---- sources of channels -------------------------------------------------------------------------------------

HRESULT CoQZCatchbay::ReadAddressesFromRegistry(bool collect) {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"ReadAddressesFromRegistry");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    const std::u16string path = std::u16string(kServiceKey) + u"\\" + kPreviousAddresses;
    qz::ScopedRegKey list;
    LONG rc = list.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
    if (rc != ERROR_SUCCESS) {
      if (collect) return S_FALSE;
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, FromRegistry(rc), u"Open Catchbay addresses key")
          .Param(u"RegKey", path)
          .Throw();
    }
    size_t channels = 0;
    for (DWORD index = 0;; ++index) {
      char16_t sub_name[257] = {};
      DWORD chars = 257;
      rc = RegEnumKeyExW(list.Get(), index, sub_name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, FromRegistry(rc), u"Enumerate Transvyn key")
            .Param(u"RegKey", path)
            .Throw();
      }
      const std::u16string sub_path = path + u"\\" + sub_name;
      qz::ScopedRegKey sub;
      rc = sub.OpenForRead(HKEY_LOCAL_MACHINE, sub_path.c_str());
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, FromRegistry(rc), u"Open Address key")
            .Param(u"RegKey", sub_name)
            .Log();
        continue;
      }
      Channel channel;
      HRESULT hr = QueryStringFromRegistry(CLSID_QZCatchbay, sub.Get(), sub_path.c_str(), u"Address", &channel.address,
                                           kMaxAddressChars);
      if (FAILED(hr)) {
        qz::DiscardErrorInfo();
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, hr, u"Read address")
            .Param(u"Key", sub_path)
            .Param(u"Value", u"Address")
            .Log();
        continue;
      }
      hr = QueryDWORDFromRegistry(CLSID_QZCatchbay, sub.Get(), sub_path.c_str(), u"Port", &channel.port);
      if (FAILED(hr)) {
        qz::DiscardErrorInfo();
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, hr, u"Read port")
            .Param(u"Key", sub_path)
            .Param(u"Value", u"Port")
            .Log();
        continue;
      }
      ++channels;
      if (collect) {
        std::lock_guard lock(address_sets_lock_);
        AddUnique(&previous_addresses_, channel);
      } else {
        qz::LogIfFailed(CreateCommandReceiver(channel), ctx, u"Starting command receiver");
      }
    }
    // A key without a channel that can be read (an empty key, as a new site has) lists none.
    return channels ? S_OK : S_FALSE;
  });
}

std::vector<CoQZCatchbay::Channel> CoQZCatchbay::QueryDatabaseChannels(const CQZMethodContext& ctx) {
  std::u16string dsn;
  {
    std::lock_guard lock(parts_lock_);
    dsn = data_source_;
  }
  qz::ComPtr<IQZDBConnectionPool2> pool;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &pool, u"CoCreate CLSID_QZDBConnectionPool Object");
  qz::ComPtr<IUnknown> connection;
  LONG connection_id = 0;
  qz::ChainIfFailed(pool->RequestConnectionEx(dsn.c_str(), 3, &connection, &connection_id), pool, ctx, u"Get Conn");

  std::vector<Channel> rows;
  try {
    qz::ComPtr<_Connection> ado;
    HRESULT hr = connection->QueryInterface(&ado);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI ADO").Param(u"IID", IID__Connection).Throw();
    qz::ComPtr<IQZTelePrompter> table;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"Create Teleprompter");
    qz::ChainIfFailed(table->LoadDBWithConn(ado.Get(), kAddressQuery), table, ctx,
                      u"Loading teleprompter with address information");
    LONG count = 0;
    qz::ChainIfFailed(table->GetRowCount(&count), table, ctx, u"Getting row count from teleprompter");
    // Every row is read before anything changes: a row that cannot be read leaves the channels as they were.
    for (LONG row = 0; row < count; ++row) {
      qz::Bstr ip;
      LONG port = 0;
      qz::ChainIfFailed(table->GetBSTRValue(u"ip", row, ip.GetAddress()), table, ctx, u"Getting ip address from teleprompter");
      qz::ChainIfFailed(table->GetLongValue(u"port", row, &port), table, ctx, u"Getting ip port from teleprompter");
      rows.push_back({ip.ToU16(), static_cast<DWORD>(port)});
    }
  } catch (...) {
    CQZErrorInfoKeeper keep;
    connection = nullptr;
    const HRESULT released = pool->ReleaseConnection(connection_id);
    if (FAILED(released)) qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(released, pool, ctx, u"Release Conn"); });
    throw;
  }
  connection = nullptr;
  qz::ChainIfFailed(pool->ReleaseConnection(connection_id), pool, ctx, u"Release Conn");
  return rows;
}

void CoQZCatchbay::WritePreviousAddresses(const CQZMethodContext& ctx, const std::vector<Channel>& rows) {
  const std::u16string key_path = kServiceKey;
  qz::ScopedRegKey key;
  // Taking the old list away needs the right to delete besides reading and writing.
  LONG rc = key.Open(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_READ | KEY_WRITE | DELETE);
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, FromRegistry(rc), u"Open Transvyn Key")
        .Param(u"RegKey", key_path)
        .Throw();
  }
  // Entries of a longer earlier list must not outlive it: without the old list gone nothing is written.
  rc = RegDeleteTreeW(key.Get(), kPreviousAddresses);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromRegistry(rc), u"Delete previous addresses")
        .Param(u"RegKey", kPreviousAddresses)
        .Throw();
  }
  qz::ScopedRegKey list;
  rc = list.Create(key.Get(), kPreviousAddresses, KEY_READ | KEY_WRITE);
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, FromRegistry(rc), u"Open Transvyn Key")
        .Param(u"RegKey", kPreviousAddresses)
        .Log();
    return;
  }
  for (size_t n = 0; n < rows.size(); ++n) {
    const std::u16string sub_name = qz::ToUtf16(std::to_string(n));
    qz::ScopedRegKey sub;
    if (sub.Create(list.Get(), sub_name.c_str(), KEY_READ | KEY_WRITE) != ERROR_SUCCESS) continue;
    qz::RegWriteString(sub.Get(), u"Address", rows[n].address);
    qz::RegWriteDword(sub.Get(), u"Port", rows[n].port);
  }
}

HRESULT CoQZCatchbay::ReadAddressesFromDB() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"ReadAddressesFromDB");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    const std::vector<Channel> rows = QueryDatabaseChannels(ctx);
    if (rows.empty()) return S_FALSE;
    {
      std::lock_guard lock(address_sets_lock_);
      for (const Channel& channel : rows) AddUnique(&database_addresses_, channel);
    }
    WritePreviousAddresses(ctx, rows);
    for (const Channel& channel : rows) qz::LogIfFailed(CreateCommandReceiver(channel), ctx, u"Starting command receiver");
    if (!emergency_.address.empty()) {
      const Channel emergency = emergency_;
      emergency_ = {};
      qz::ChainIfFailed(ClearCommandFromContainers(emergency), ctx, u"Stopping the emergency channel");
    }
    return S_OK;
  });
}

HRESULT CoQZCatchbay::CompareRegistryToDB() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"CompareRegistryToDB");
  return qz::FunctionFrame(ctx, [&] {
    std::vector<Channel> retired;
    {
      std::lock_guard lock(address_sets_lock_);
      if (previous_addresses_.empty() || database_addresses_.empty()) return;
      for (const Channel& channel : previous_addresses_) {
        if (std::find(database_addresses_.begin(), database_addresses_.end(), channel) == database_addresses_.end())
          retired.push_back(channel);
      }
    }
    for (const Channel& channel : retired) {
      qz::LogIfFailed(ClearCommandFromContainers(channel), ctx, u"Compare Registry and Database command received");
    }
  });
}

HRESULT CoQZCatchbay::ClearContainers() {
  std::lock_guard lock(address_sets_lock_);
  previous_addresses_.clear();
  database_addresses_.clear();
  return S_OK;
}

HRESULT CoQZCatchbay::ReadEmergencyAddresses() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"ReadEmergencyAddresses");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string key_path = kServiceKey;
    qz::ScopedRegKey key;
    const LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str());
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, FromRegistry(rc), u"Open Transvyn Key")
          .Param(u"RegKey", key_path)
          .Throw();
    }
    Channel channel;
    HRESULT hr = QueryStringFromRegistry(CLSID_QZCatchbay, key.Get(), key_path.c_str(), u"EmergencyChannelAddress",
                                         &channel.address, kMaxAddressChars);
    if (FAILED(hr)) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, hr, u"Read emergency address")
          .Param(u"Key", key_path)
          .Param(u"Value", u"EmergencyChannelAddress")
          .Throw();
    }
    hr = QueryDWORDFromRegistry(CLSID_QZCatchbay, key.Get(), key_path.c_str(), u"EmergencyChannelPort", &channel.port);
    if (FAILED(hr)) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, hr, u"Read emergency port")
          .Param(u"Key", key_path)
          .Param(u"Value", u"EmergencyChannelPort")
          .Throw();
    }
    emergency_ = channel;  // remembered even when its receiver cannot be started
    qz::ChainIfFailed(CreateCommandReceiver(channel), ctx, u"Starting command receiver");
  });
}

HRESULT CoQZCatchbay::StartReceiveChannels() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"StartReceiveChannels");
  std::lock_guard one_run(channels_run_lock_);
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::LogIfFailed(ReadAddressesFromRegistry(true), ctx, u"Reading previous addresses from Registry");
    const HRESULT from_db = ReadAddressesFromDB();
    qz::LogIfFailed(from_db, ctx, u"Reading addresses from database");
    if (from_db == S_OK) {
      qz::LogIfFailed(CompareRegistryToDB(), ctx, u"Compare previous addresses from Registry to Database ");
      return;
    }
    const HRESULT from_registry = ReadAddressesFromRegistry(false);
    if (from_registry != S_OK) {
      qz::LogIfFailed(from_registry, ctx, u"Reading previous addresses from Registry");
      qz::ChainIfFailed(ReadEmergencyAddresses(), ctx, u"Reading emergency address from Registry");
    }
  });
  // The sets belong to this run alone, whichever way it ended.
  CQZErrorInfoKeeper keep;
  ClearContainers();
  return hr;
}
